import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { alias, buildSettings } from '../../vite.config.ts';

// A page that shows the export dialog in each of its states, for looking at it in both themes
// and the narrow layout; built on its own, never part of the application.
export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: './',
  publicDir: false,
  resolve: { alias },
  define: { __QUORVA_BUILD__: JSON.stringify(buildSettings) },
  build: {
    outDir: '../.out/exchange-preview',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: false,
    chunkSizeWarningLimit: 4096,
  },
});
