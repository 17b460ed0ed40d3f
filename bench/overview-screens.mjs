// Screenshots of the overview screens and drawers over fixed data in both themes and the narrow
// layout, for looking at them: builds bench/overview-preview, serves it on loopback and opens each screen in
// the WebKitGTK MiniBrowser through WebKitWebDriver under Xvfb.
// Usage: node bench/overview-screens.mjs [out-folder] [screen,screen,...]
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve } from 'node:path';
import { repoRoot, startXvfb, waitFor } from '../e2e/harness.mjs';

const out = resolve(process.argv[2] ?? '/tmp/overview-screens');
const only = process.argv[3]?.split(',');
const dist = join(repoRoot, 'bench/.out/overview-preview');
const browser = process.env.QUORVA_MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
mkdirSync(out, { recursive: true });
execFileSync(
  'npx',
  ['vite', 'build', '--config', 'bench/overview-preview/vite.config.ts', '--logLevel', 'warn'],
  {
    cwd: repoRoot,
    stdio: 'inherit',
  },
);

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^([/\\])+/, '');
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
  const shots = [
    'screen=summary',
    'screen=analytics',
    'screen=accounts',
    'screen=detail',
    'screen=budgets',
    'screen=budgets&blank=1',
    'screen=cashback',
    'screen=cashback&blank=1',
    'screen=categories',
    'screen=counterparties',
    'screen=counterparties&grouped=1',
    'screen=account-drawer',
    'screen=budget-drawer',
    'screen=cashback-drawer',
    'screen=category-drawer',
    'screen=counterparty-drawer',
    'screen=operations',
    'screen=tx-drawer',
    'screen=tx-drawer&edit=1',
    'screen=planned-drawer',
  ].filter((q) => !only || only.some((o) => q === `screen=${o}` || q.startsWith(`screen=${o}&`)));
  for (const [width, layout] of [
    [1280, 'wide'],
    [740, 'narrow'],
  ]) {
    await s('POST', '/window/rect', { width, height: 1000 });
    for (const theme of ['light', 'dark']) {
      for (const q of shots) {
        await s('POST', '/url', { url: `${site}/index.html?${q}&theme=${theme}` });
        try {
          await waitFor(
            () =>
              s('POST', '/execute/sync', {
                script:
                  'return !!document.querySelector("[data-testid$=screen], [data-testid=account-detail], [role=dialog]")',
                args: [],
              }),
            { what: q },
          );
        } catch (e) {
          const page = await s('POST', '/execute/sync', {
            script: 'return location.href + " " + document.documentElement.outerHTML.slice(0, 800)',
            args: [],
          });
          throw new Error(`${e.message}; page: ${page}`);
        }
        // The count-up figures run 1.2 s; two frames after that the picture is the settled one.
        await s('POST', '/execute/async', {
          script:
            'const done = arguments[0]; setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))), 1400);',
          args: [],
        });
        const png = await s('GET', '/screenshot');
        const name = `${q.replace(/[=&]/g, '-')}-${theme}-${layout}.png`;
        writeFileSync(join(out, name), Buffer.from(png, 'base64'));
      }
    }
  }
  await s('DELETE', '');
  console.log(`screenshots in ${out}`);
} finally {
  try {
    process.kill(-driver.pid, 'SIGTERM');
  } catch {}
  await xvfb.stop();
  server.close();
}
