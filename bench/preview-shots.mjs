// The one runner behind the preview screenshot scripts: builds a preview page
// (bench/<name>-preview), serves it on loopback and opens each shot in the WebKitGTK MiniBrowser
// through WebKitWebDriver under Xvfb, wide and at the narrow layout (which the application's
// window, 960 px at least, never reaches), in both themes.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';
import { repoRoot, screenshotWhilePainting, startXvfb, waitFor } from '../e2e/harness.mjs';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };

/**
 * options: name (the preview folder's stem), shots (query strings), out (folder), height (window
 * height), ready (a page expression true once the shot rendered), settleMs (wait for animations),
 * prepare (async (exec, query) => void, run after ready, before settling).
 */
export async function shootPreview({ name, shots, out, height = 1000, ready, settleMs = 1200, prepare }) {
  const folder = resolve(out ?? `/tmp/${name}-screens`);
  const dist = join(repoRoot, `bench/.out/${name}-preview`);
  const browser = process.env.QUORVA_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
  mkdirSync(folder, { recursive: true });
  execFileSync(
    'npx',
    ['vite', 'build', '--config', `bench/${name}-preview/vite.config.ts`, '--logLevel', 'warn'],
    {
      cwd: repoRoot,
      stdio: 'inherit',
    },
  );

  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(
      /^([/\\])+/,
      '',
    );
    const file = join(dist, path === '' ? 'index.html' : path);
    if (!file.startsWith(dist)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = readFileSync(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const site = `http://127.0.0.1:${server.address().port}`;

  const xvfb = await startXvfb();
  const port = 4444 + Math.floor(Math.random() * 1000);
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, DISPLAY: xvfb.display, NO_AT_BRIDGE: '1' },
    stdio: 'ignore',
    detached: true,
  });
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, path, body) => {
    const r = await fetch(base + path, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const j = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${j.value?.message}`);
    return j.value;
  };
  try {
    await waitFor(async () => (await call('GET', '/status')).ready, { what: 'WebKitWebDriver' });
    const { sessionId } = await call('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: browser, args: ['--automation'] } },
      },
    });
    const s = (method, path, body) => call(method, `/session/${sessionId}${path}`, body);
    const exec = (script) => s('POST', '/execute/sync', { script, args: [] });
    for (const [width, layout] of [
      [1280, 'wide'],
      [740, 'narrow'],
    ]) {
      await s('POST', '/window/rect', { width, height });
      for (const theme of ['light', 'dark']) {
        for (const q of shots) {
          await s('POST', '/url', { url: `${site}/index.html?${q}&theme=${theme}` });
          try {
            await waitFor(() => exec(`return !!(${ready})`), { what: q });
          } catch (e) {
            const page = await exec(
              'return location.href + " " + document.documentElement.outerHTML.slice(0, 800)',
            );
            throw new Error(`${e.message}; page: ${page}`);
          }
          if (prepare) await prepare(exec, q);
          // Animations settle first; two frames after that the picture is the settled one.
          await s('POST', '/execute/async', {
            script: `const done = arguments[0]; setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))), ${settleMs});`,
            args: [],
          });
          const png = await screenshotWhilePainting(exec, () => s('GET', '/screenshot'));
          writeFileSync(join(folder, `${q.replace(/[=&]/g, '-')}-${theme}-${layout}.png`), png);
        }
      }
    }
    await s('DELETE', '');
    console.log(`screenshots in ${folder}`);
  } finally {
    try {
      process.kill(-driver.pid, 'SIGTERM');
    } catch {}
    await xvfb.stop();
    server.close();
  }
}
