// The first push and the first pull of large books, through headless hosts and the stand-in:
//   npx vitest run --config bench/sync-scale.vitest.config.ts
// (QUORVA_BENCH_SCALE="10000,30000" picks the sizes.)
import { defineConfig } from 'vitest/config';
import { alias, buildSettings } from '../vite.config.ts';

export default defineConfig({
  resolve: { alias },
  define: { __QUORVA_BUILD__: JSON.stringify(buildSettings) },
  test: {
    root: '.',
    include: ['bench/sync-scale.bench.ts'],
    environment: 'node',
    testTimeout: 3_600_000,
    hookTimeout: 600_000,
    pool: 'forks',
    fileParallelism: false,
    setupFiles: ['web/host/testing-setup.ts'],
  },
});
