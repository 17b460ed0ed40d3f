// Runs the start-up reads benchmark through the headless host:
//   npx vitest run --config bench/book-load.vitest.config.ts
// (QUORVA_HEADLESS or BUILD_DIR choose the host binary, as for the web tests.)
import { defineConfig } from 'vitest/config';
import { alias, buildSettings } from '../vite.config.ts';

export default defineConfig({
  resolve: { alias },
  define: { __QUORVA_BUILD__: JSON.stringify(buildSettings) },
  test: {
    root: '.',
    include: ['bench/book-load.bench.ts'],
    environment: 'node',
    testTimeout: 600_000,
    hookTimeout: 600_000,
    pool: 'forks',
    setupFiles: ['web/host/testing-setup.ts'],
  },
});
