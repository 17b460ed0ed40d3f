import { defineConfig, type UserConfig } from 'vite';
import { alias, buildSettings } from '../vite.config.ts';

/**
 * The build of a page that shows screens over fixed data, built on its own and never part of the
 * application: `root` is the page's folder, `outDir` where it is written (relative to it).
 */
export function previewConfig(root: string, outDir: string): UserConfig {
  return defineConfig({
    root,
    base: './',
    publicDir: false,
    resolve: { alias },
    define: { __QUORVA_BUILD__: JSON.stringify(buildSettings) },
    build: {
      outDir,
      emptyOutDir: true,
      target: 'es2022',
      modulePreload: false,
      chunkSizeWarningLimit: 4096,
    },
  });
}
