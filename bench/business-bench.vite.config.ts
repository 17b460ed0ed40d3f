import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { alias, buildSettings } from '../vite.config.ts';

// One script holding the business benchmark, injected into the application's page by
// bench/business.webview.mjs.
export default defineConfig({
  resolve: { alias },
  define: { __QUORVA_BUILD__: JSON.stringify(buildSettings), 'process.env.NODE_ENV': '"production"' },
  publicDir: false,
  build: {
    outDir: fileURLToPath(new URL('./.out/business-bench', import.meta.url)),
    emptyOutDir: true,
    target: 'es2022',
    cssCodeSplit: false,
    lib: {
      entry: fileURLToPath(new URL('./business-bench.tsx', import.meta.url)),
      formats: ['iife'],
      name: 'businessBench',
      fileName: () => 'business-bench.js',
    },
    minify: false,
  },
});
