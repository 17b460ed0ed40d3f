import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { alias, buildSettings } from '../../vite.config.ts';

// A page that shows the sync and family screens over fixed data, for looking at them in both themes
// and the narrow layout; built on its own, never part of the application.
export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: './',
  publicDir: false,
  resolve: { alias },
  define: { __QUORVA_BUILD__: JSON.stringify(buildSettings) },
  build: {
    outDir: '../.out/sync-preview',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: false,
    chunkSizeWarningLimit: 4096,
  },
});
