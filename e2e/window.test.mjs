// The main window, the built-in pages and their policy, and the command round trip, driven
// through WebDriver against the real executable.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { repoRoot, startApp, waitFor } from './harness.mjs';
import { windowProcesses } from './window-processes.mjs';

const run = promisify(execFile);

/** What the window's web process has for `name` in its environment (null when none). */
function webProcessEnv(app, name) {
  const web = windowProcesses(app.env.XDG_RUNTIME_DIR).find((p) => p.kind === 'web');
  assert.ok(web, 'a web process of the window');
  const entry = readFileSync(`/proc/${web.pid}/environ`, 'utf8')
    .split('\0')
    .find((kv) => kv.startsWith(`${name}=`));
  return entry === undefined ? null : entry.slice(name.length + 1);
}

describe('main window', () => {
  let app;
  let s;
  before(async () => {
    app = await startApp();
    s = app.session;
    await waitFor(async () => (await s.execute('return document.readyState')) === 'complete', {
      what: 'page load',
    });
  });
  after(async () => {
    await app?.close();
  });

  it('opens titled квор.ва at 1200 x 760 and cannot be made smaller than 960 x 600', async () => {
    assert.equal(await s.title(), 'квор.ва');
    const { stdout } = await run('xdotool', ['search', '--name', '^квор\\.ва$', 'getwindowname'], {
      env: { ...process.env, DISPLAY: app.display },
    });
    assert.equal(stdout.trim().split('\n')[0], 'квор.ва');

    const rect = await s.windowRect();
    assert.deepEqual([rect.width, rect.height], [1200, 760]);
    await s.setWindowRect({ width: 500, height: 300 });
    const small = await waitFor(
      async () => {
        const r = await s.windowRect();
        return r.width !== 1200 ? r : null;
      },
      { what: 'the resize', timeoutMs: 3000 },
    ).catch(() => s.windowRect());
    assert.deepEqual([small.width, small.height], [960, 600]);
    await s.setWindowRect({ width: 1300, height: 800 });
    const big = await s.windowRect();
    assert.deepEqual([big.width, big.height], [1300, 800]);
    await s.setWindowRect({ width: 1200, height: 760 });
  });

  it("carries the brand mark as its icon, not the toolkit's generic one", async () => {
    const env = { ...process.env, DISPLAY: app.display };
    const { stdout: ids } = await run('xdotool', ['search', '--name', '^квор\\.ва$'], { env });
    const { stdout } = await run('xprop', ['-id', ids.trim().split('\n')[0], '_NET_WM_ICON'], { env });
    for (const size of [32, 64, 128]) assert.match(stdout, new RegExp(`Icon \\(${size} x ${size}\\)`));
  });

  it('serves the entry page with its policy: the global script hashes and its own', async () => {
    const scripts = readdirSync(join(repoRoot, 'dist', 'assets')).filter((f) => f.endsWith('.js'));
    const page = await s.executeAsync(`const done = arguments[0];
      fetch('/index.html').then(async (r) => done({
        status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'),
      }), (e) => done({ failed: String(e) }));`);
    assert.equal(page.status, 200);
    assert.equal(page.type, 'text/html; charset=utf-8');
    const directives = page.csp.split('; ');
    assert.deepEqual(
      directives.map((d) => d.split(' ')[0]),
      [
        'default-src',
        'script-src',
        'style-src',
        'img-src',
        'connect-src',
        'font-src',
        'frame-src',
        'frame-ancestors',
        'base-uri',
        'form-action',
        'object-src',
      ],
    );
    const scriptSrc = directives[1].split(' ');
    assert.equal(scriptSrc[1], "'self'");
    assert.equal(scriptSrc.filter((x) => /^'sha256-[A-Za-z0-9+/]{43}='$/.test(x)).length, scripts.length + 1);
    assert.equal(directives[2], "style-src 'self' 'unsafe-inline'");
    assert.ok(!page.csp.includes('nonce'));

    const script = await s.executeAsync(
      `const done = arguments[1];
       fetch(arguments[0]).then(async (r) => done({ type: r.headers.get('content-type'),
         csp: r.headers.get('content-security-policy'), head: (await r.text()).length }));`,
      [`/assets/${scripts[0]}`],
    );
    assert.equal(script.type, 'text/javascript; charset=utf-8');
    assert.equal(script.csp, null);
    assert.ok(script.head > 0);
  });

  it('does not run a script that is not among the hashes', async () => {
    const outcome = await s.executeAsync(`const done = arguments[0];
      document.addEventListener('securitypolicyviolation', (e) => {
        done({ ran: window.__injected === 1, violation: e.violatedDirective });
      }, { once: true });
      const el = document.createElement('script');
      el.textContent = 'window.__injected = 1;';
      document.head.appendChild(el);`);
    assert.deepEqual(outcome, { ran: false, violation: 'script-src-elem' });
  });

  it('refuses other origins for fetches and frames, and loads data: and blob: images', async () => {
    const got = await s.executeAsync(`const done = arguments[0];
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const image = (src) => new Promise((res) => {
        const img = new Image();
        img.onload = () => res('loaded');
        img.onerror = () => res('failed');
        img.src = src;
      });
      const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
      const blob = new Blob([Uint8Array.from(atob(png), (c) => c.charCodeAt(0))], { type: 'image/png' });
      (async () => {
        const elsewhere = await fetch('https://example.org/').then(() => 'reached', () => 'refused');
        const dataImage = await image('data:image/png;base64,' + png);
        const blobImage = await image(URL.createObjectURL(blob));
        const frame = document.createElement('iframe');
        frame.src = 'https://example.org/';
        document.body.appendChild(frame);
        // The frame's refusal is reported on its own time; the driver's script timeout bounds it.
        while (!violations.includes('frame-src')) await new Promise((r) => requestAnimationFrame(r));
        frame.remove();
        done({
          elsewhere, dataImage, blobImage,
          connect: violations.includes('connect-src'), frame: violations.includes('frame-src'),
        });
      })();`);
    assert.deepEqual(got, {
      elsewhere: 'refused',
      dataImage: 'loaded',
      blobImage: 'loaded',
      connect: true,
      frame: true,
    });
  });

  it('answers a path that is not in the table with the entry page', async () => {
    const bodies = await s.executeAsync(`const done = arguments[0];
      Promise.all(['/index.html', '/favicon.svg', '/operations/42'].map((p) => fetch(p).then((r) => r.text())))
        .then(done, (e) => done(String(e)));`);
    assert.equal(bodies[1], bodies[0]);
    assert.equal(bodies[2], bodies[0]);
    await s.navigate('/no/such/route');
    assert.equal(await s.title(), 'квор.ва');
    assert.equal(await s.execute("return !!document.getElementById('root')"), true);
  });

  it('paints the stored theme first: dark from app.theme, light otherwise', async () => {
    const cases = [
      ['dark', 'dark', 'rgb(27, 23, 20)'],
      ['light', 'light', 'rgb(250, 247, 242)'],
      ['blue', 'light', 'rgb(250, 247, 242)'],
    ];
    for (const [stored, theme, background] of cases) {
      await s.execute("localStorage.setItem('app.theme', arguments[0])", [stored]);
      await s.navigate('/');
      const got = await s.execute(`const el = document.documentElement;
        return [el.getAttribute('data-theme'), getComputedStyle(el).backgroundColor];`);
      assert.deepEqual(got, [theme, background], `stored ${stored}`);
    }
    await s.execute("localStorage.removeItem('app.theme')");
  });

  it('answers a host command through the page transport', async () => {
    assert.deepEqual(await s.hostCommand('plugin:app|version'), { ok: '1.0.3' });
    const refused = await s.hostCommand('no_such_command');
    assert.equal(typeof refused.error, 'string');
    assert.match(refused.error, /no_such_command/);
  });

  it("sizes the page's script heaps as for 256 MB and leaves out the engine's top tier, unless the environment says otherwise", async () => {
    assert.equal(webProcessEnv(app, 'JSC_forceRAMSize'), '268435456');
    assert.equal(webProcessEnv(app, 'JSC_useFTLJIT'), 'false');
    const own = await startApp({ env: { JSC_forceRAMSize: '1073741824', JSC_useFTLJIT: 'true' } });
    try {
      await waitFor(async () => (await own.session.execute('return document.readyState')) === 'complete', {
        what: 'page load',
      });
      assert.equal(webProcessEnv(own, 'JSC_forceRAMSize'), '1073741824');
      assert.equal(webProcessEnv(own, 'JSC_useFTLJIT'), 'true');
    } finally {
      await own.close();
    }
  });

  it('never navigates away from its own pages', async () => {
    await s.navigate('/');
    // The host logs each navigation it refuses: the line says the decision was taken.
    const refusals = () => app.output().split('navigation refused: https://example.com').length;
    const before = refusals();
    await s.execute("location.href = 'https://example.com/'");
    await waitFor(() => refusals() > before, { what: 'the refused navigation' });
    assert.match(await s.url(), /^quorva-app:\/\/localhost\//);
    assert.equal(await s.execute("return window.open('https://example.com/')"), null);
  });
});

describe('website data', () => {
  it('keeps local storage in the application folder across restarts', async () => {
    const dataHome = mkdtempSync(join(tmpdir(), 'quorva-e2e-data-'));
    try {
      const first = await startApp({ dataHome });
      await first.session.execute("localStorage.setItem('app.theme', 'dark')");
      await first.close();
      assert.ok(existsSync(join(dataHome, 'Quorva', 'webview')));

      const second = await startApp({ dataHome });
      try {
        await second.session.navigate('/');
        assert.equal(await second.session.execute("return localStorage.getItem('app.theme')"), 'dark');
        assert.equal(await second.session.execute('return document.documentElement.dataset.theme'), 'dark');
      } finally {
        await second.close();
      }
    } finally {
      rmSync(dataHome, { recursive: true, force: true });
    }
  });
});
