import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { alias, buildSettings } from '../../vite.config.ts';

// The gallery is a development page of the UI kit, built on its own and never part of the application.
export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  base: './',
  publicDir: false,
  resolve: { alias },
  define: { __QUORVA_BUILD__: JSON.stringify(buildSettings) },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: false,
    chunkSizeWarningLimit: 4096,
  },
});
