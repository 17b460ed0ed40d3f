import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { alias, buildSettings } from '../vite.config.ts';

// One script holding the business benchmark, injected into the application's page by
// bench/business.webview.mjs; with BUSINESS_BENCH_ENTRY and BUSINESS_BENCH_OUT, another entry (the
// loaders of an earlier commit, timed beside the current ones).
const entry =
  process.env.BUSINESS_BENCH_ENTRY ?? fileURLToPath(new URL('./business-bench.tsx', import.meta.url));
const outDir =
  process.env.BUSINESS_BENCH_OUT ?? fileURLToPath(new URL('./.out/business-bench', import.meta.url));

export default defineConfig({
  resolve: { alias },
  define: { __QUORVA_BUILD__: JSON.stringify(buildSettings), 'process.env.NODE_ENV': '"production"' },
  publicDir: false,
  build: {
    outDir,
    emptyOutDir: true,
    target: 'es2022',
    cssCodeSplit: false,
    lib: {
      entry,
      formats: ['iife'],
      name: 'businessBench',
      fileName: () => 'business-bench.js',
    },
    minify: false,
  },
});
