// Runs the business loaders' benchmark through the headless host:
//   npx vitest run --config bench/business.vitest.config.ts
import { defineConfig } from 'vitest/config';
import { alias, buildSettings } from '../vite.config.ts';

export default defineConfig({
  resolve: { alias },
  define: { __QUORVA_BUILD__: JSON.stringify(buildSettings) },
  test: {
    root: '.',
    include: ['bench/business.bench.ts'],
    environment: 'node',
    testTimeout: 600_000,
    hookTimeout: 600_000,
    pool: 'forks',
    setupFiles: ['web/host/testing-setup.ts'],
  },
});
