// End-to-end harness: the real executable under Xvfb and a private session bus, driven by
// WebKitWebDriver over the W3C WebDriver protocol. Each started app gets fresh XDG folders.
//
//   const app = await startApp({ env: { ... }, args: [...] });
//   await app.session.execute('return document.title');
//   await app.close();
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const appBinary =
  process.env.QUORVA_BIN ?? join(repoRoot, process.env.BUILD_DIR ?? 'build', 'bin', 'quorva');
export const ORIGIN = 'quorva-app://localhost';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `fn` until it returns a truthy value; fails after `timeoutMs`. */
export async function waitFor(fn, { timeoutMs = 10000, intervalMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline)
      throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await sleep(intervalMs);
  }
}

/**
 * Resolves once the page has drawn two frames: what a key or a script just did has been handled
 * and rendered, so a check that nothing changed looks after the change would have shown.
 */
export const painted = (session) =>
  session.executeAsync(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
  );

function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', rej);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

// Children still running when this process ends (a crashed test) go with it.
const live = new Set();
process.on('exit', () => {
  for (const child of live) {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {}
  }
});
function track(child) {
  live.add(child);
  child.once('exit', () => live.delete(child));
  return child;
}

function killGroup(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((res) => {
    const timer = setTimeout(() => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {}
      res();
    }, 3000);
    child.once('exit', () => {
      clearTimeout(timer);
      res();
    });
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      clearTimeout(timer);
      res();
    }
  });
}

/** Starts an X server on a free display; resolves to { display, stop }. */
export async function startXvfb() {
  const child = track(
    spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1400x900x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
      detached: true,
    }),
  );
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  const display = await new Promise((res, rej) => {
    let out = '';
    child.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) res(`:${out.trim()}`);
    });
    child.once('exit', (code) => rej(new Error(`Xvfb ended (${code}): ${stderr}`)));
  });
  return { display, stop: () => killGroup(child) };
}

class WebDriverError extends Error {}

/** A W3C WebDriver session. */
export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async cmd(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
      signal: AbortSignal.timeout(30000),
    });
    const json = await res.json();
    if (!res.ok) throw new WebDriverError(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
    return json.value;
  }

  navigate(url) {
    return this.cmd('POST', '/url', { url: url.startsWith('/') ? ORIGIN + url : url });
  }
  url() {
    return this.cmd('GET', '/url');
  }
  title() {
    return this.cmd('GET', '/title');
  }
  /** Runs `script` as a function body in the page; `arguments` holds `args`. */
  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  /** As execute; the script calls its last argument with the result. */
  executeAsync(script, args = []) {
    return this.cmd('POST', '/execute/async', { script, args });
  }
  /** Calls a host command the way the page does (the reply is JSON text); answers {ok} or {error}. */
  hostCommand(cmd, args = {}) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.quorva.postMessage(JSON.stringify({ cmd: arguments[0], args: arguments[1] }))
         .then((r) => done(typeof r === 'string' ? JSON.parse(r) : r), (e) => done({ rejected: String(e) }));`,
      [cmd, args],
    );
  }
  /** The window as PNG bytes (see screenshotWhilePainting). */
  screenshot() {
    return screenshotWhilePainting(
      (script) => this.execute(script),
      () => this.cmd('GET', '/screenshot'),
    );
  }
  windowRect() {
    return this.cmd('GET', '/window/rect');
  }
  setWindowRect(rect) {
    return this.cmd('POST', '/window/rect', rect);
  }
}

/**
 * A WebDriver screenshot taken while the page keeps painting: without a GPU the web view paints
 * without GL compositing, and WebKit answers a screenshot only after the page's next paint, which
 * an idle page never makes. A one-pixel mark near-transparent keeps it painting while the command
 * runs. execute(script) runs a script in the page; take() sends the screenshot command.
 */
export async function screenshotWhilePainting(execute, take) {
  await execute(`
    if (window.__quorvaShotTick) return;
    const el = document.createElement('div');
    el.setAttribute('aria-hidden', 'true');
    el.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647;background:#000';
    document.documentElement.append(el);
    let odd = false;
    window.__quorvaShotTick = true;
    const tick = () => {
      if (!window.__quorvaShotTick) return el.remove();
      el.style.opacity = (odd = !odd) ? '0.01' : '0.02';
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);`);
  try {
    return Buffer.from(await take(), 'base64');
  } finally {
    await execute('window.__quorvaShotTick = false;').catch(() => {});
  }
}

/**
 * Starts the application through WebKitWebDriver and opens a session on its window.
 * options: env (added to the application's environment), args (extra arguments), dataHome
 * (use this XDG_DATA_HOME instead of a fresh one; it is then kept), binary (another copy of the
 * executable to start).
 */
export async function startApp({ env = {}, args = [], dataHome, binary = appBinary } = {}) {
  if (!existsSync(binary)) throw new Error(`no application at ${binary}: build it first`);
  const root = mkdtempSync(join(tmpdir(), 'quorva-e2e-'));
  const xvfb = await startXvfb();
  const port = await freePort();
  const busFile = join(root, 'bus');
  const appEnv = {
    ...process.env,
    DISPLAY: xvfb.display,
    XDG_DATA_HOME: dataHome ?? join(root, 'data'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_RUNTIME_DIR: join(root, 'runtime'),
    NO_AT_BRIDGE: '1',
    ...env,
  };
  delete appEnv.DBUS_SESSION_BUS_ADDRESS;
  mkdirSync(appEnv.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  // The driver starts the application itself, so both live on the same private session bus.
  const driver = track(
    spawn(
      'dbus-run-session',
      [
        '--',
        'sh',
        '-c',
        `printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$0"; exec WebKitWebDriver --port=${port}`,
        busFile,
      ],
      {
        env: appEnv,
        stdio: ['ignore', 'pipe', 'pipe'],
        detached: true,
      },
    ),
  );
  let output = '';
  const keep = (d) => {
    output += d;
    if (output.length > 200000) output = output.slice(-100000);
  };
  driver.stdout.on('data', keep);
  driver.stderr.on('data', keep);
  const base = `http://127.0.0.1:${port}`;

  const stop = async () => {
    await killGroup(driver);
    await xvfb.stop();
    if (!process.env.QUORVA_E2E_KEEP) rmSync(root, { recursive: true, force: true });
  };

  try {
    await waitFor(
      async () => {
        const r = await fetch(`${base}/status`, { signal: AbortSignal.timeout(1000) });
        return (await r.json()).value?.ready;
      },
      { what: 'WebKitWebDriver', timeoutMs: 15000 },
    );
    // The driver starts the application on this request: the start-up benchmark counts from here.
    const requestedAt = Date.now();
    const res = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } },
        },
      }),
      signal: AbortSignal.timeout(30000),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`starting a session: ${json.value?.error}: ${json.value?.message}`);
    const session = new Session(base, json.value.sessionId);
    return {
      session,
      display: xvfb.display,
      env: appEnv,
      /** The private session bus the driver and the application share. */
      busAddress: () => readFileSync(busFile, 'utf8'),
      requestedAt,
      output: () => output,
      async close() {
        try {
          await fetch(`${base}/session/${session.id}`, {
            method: 'DELETE',
            signal: AbortSignal.timeout(10000),
          });
        } catch {}
        await stop();
      },
    };
  } catch (e) {
    await stop();
    throw new Error(`${e?.message ?? e}\n--- driver and application output ---\n${output.slice(-20000)}`, {
      cause: e,
    });
  }
}

/**
 * A fresh login keyring (empty password), unlocked, on the application's private bus, so secret
 * store calls answer at once instead of waiting for an unlock prompt nobody answers.
 */
export function unlockKeyring(app) {
  const env = { ...app.env, DBUS_SESSION_BUS_ADDRESS: app.busAddress(), HOME: app.env.XDG_DATA_HOME };
  execFileSync('gnome-keyring-daemon', ['--replace', '--unlock', '--components=secrets'], {
    env,
    input: '\n',
  });
  return env;
}
