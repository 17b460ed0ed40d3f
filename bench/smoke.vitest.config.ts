// Every bench of the headless host once at a small size, one file after another; the test
// command runs it so that a broken bench fails there. Figures printed mean nothing here.
//   npx vitest run --config bench/smoke.vitest.config.ts
import { defineConfig } from 'vitest/config';
import { alias, buildSettings } from '../vite.config.ts';

export default defineConfig({
  resolve: { alias },
  define: { __QUORVA_BUILD__: JSON.stringify(buildSettings) },
  test: {
    root: '.',
    include: ['bench/*.bench.ts'],
    environment: 'node',
    env: { QUORVA_BENCH_SMOKE: '1' },
    testTimeout: 300_000,
    hookTimeout: 300_000,
    pool: 'forks',
    fileParallelism: false,
    setupFiles: ['web/host/testing-setup.ts'],
  },
});
