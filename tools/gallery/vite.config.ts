import { fileURLToPath } from 'node:url';
import { previewConfig } from '../preview-config.ts';

// The gallery is a development page of the UI kit, built on its own and never part of the application.
export default previewConfig(fileURLToPath(new URL('.', import.meta.url)), 'dist');
