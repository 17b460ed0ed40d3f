import { fileURLToPath } from 'node:url';
import { previewConfig } from '../../tools/preview-config.ts';

// A page that shows the export dialog in each of its states, for looking at it in both themes
// and the narrow layout; built on its own, never part of the application.
export default previewConfig(fileURLToPath(new URL('.', import.meta.url)), '../.out/exchange-preview');
