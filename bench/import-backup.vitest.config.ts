// Runs the benchmark of an import with its backup before it through the headless host:
//   npx vitest run --config bench/import-backup.vitest.config.ts
// (QUORVA_HEADLESS or BUILD_DIR choose the host binary, as for the web tests.)
import { defineConfig } from 'vitest/config';
import { alias, buildSettings } from '../vite.config.ts';

export default defineConfig({
  resolve: { alias },
  define: { __QUORVA_BUILD__: JSON.stringify(buildSettings) },
  test: {
    root: '.',
    include: ['bench/import-backup.bench.ts'],
    environment: 'node',
    testTimeout: 900_000,
    hookTimeout: 900_000,
    pool: 'forks',
    setupFiles: ['web/host/testing-setup.ts'],
  },
});
