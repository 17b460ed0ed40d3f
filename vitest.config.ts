import { defineConfig } from 'vitest/config';
import { alias, buildSettings } from './vite.config.ts';

export default defineConfig({
  resolve: { alias },
  define: { __QUORVA_BUILD__: JSON.stringify(buildSettings) },
  test: {
    include: ['web/**/*.test.{ts,tsx}', 'tools/**/*.test.{ts,mjs}'],
    environment: 'node',
    testTimeout: 20000,
    // Stylesheets stay empty in tests, but for the text a module reads of one (the design tokens).
    css: { include: [/\.css\?raw$/] },
    pool: 'forks',
    // Stops the headless host a test file started.
    setupFiles: ['web/host/testing-setup.ts'],
  },
});
