import { fileURLToPath } from 'node:url';
import { previewConfig } from '../../tools/preview-config.ts';

// A page that shows the sync and family screens over fixed data, for looking at them in both themes
// and the narrow layout; built on its own, never part of the application.
export default previewConfig(fileURLToPath(new URL('.', import.meta.url)), '../.out/sync-preview');
