// Builds the gallery as one script and one stylesheet, for pages that cannot load it from a server:
// the end-to-end tests and the screenshots inject it into the application's own web view.
import { fileURLToPath } from 'node:url';
import { build, loadConfigFromFile } from 'vite';

const entry = fileURLToPath(new URL('./main.tsx', import.meta.url));

/** { js, css } of the gallery, built once per process. */
let cached;
export function galleryBundle() {
  cached ??= (async () => {
    const app = await loadConfigFromFile(
      { command: 'build', mode: 'production' },
      fileURLToPath(new URL('../../vite.config.ts', import.meta.url)),
      undefined,
      'silent',
    );
    const out = await build({
      configFile: false,
      logLevel: 'warn',
      resolve: { alias: app?.config.resolve?.alias },
      define: { ...app?.config.define, 'process.env.NODE_ENV': '"production"' },
      build: {
        write: false,
        target: 'es2022',
        minify: true,
        cssCodeSplit: false,
        lib: { entry, formats: ['iife'], name: 'QuorvaGallery', fileName: () => 'gallery.js' },
      },
    });
    const result = Array.isArray(out) ? out[0] : out;
    let js = '';
    let css = '';
    for (const f of result.output) {
      if (f.type === 'chunk') js += f.code;
      else if (String(f.fileName).endsWith('.css'))
        css += typeof f.source === 'string' ? f.source : Buffer.from(f.source).toString('utf8');
    }
    return { js, css };
  })();
  return cached;
}

/** Script for WebDriver's execute: puts the stylesheet and the gallery into the current page. */
export async function injectGallery(session, params = '') {
  const { js, css } = await galleryBundle();
  await session.execute(
    `window.__galleryParams = arguments[0];
     const style = document.createElement('style');
     style.textContent = arguments[1];
     document.head.appendChild(style);
     document.body.replaceChildren();`,
    [params, css],
  );
  await session.execute(js);
}
