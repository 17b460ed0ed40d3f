// The web view of the real executable: what the policy lets a test run's page reach, and what
// happens when the web process dies under the window.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startApp, waitFor } from './harness.mjs';

/** Pids of the processes named `comm` that run on this X display. */
function processesOnDisplay(comm, display) {
  const pids = [];
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() !== comm) continue;
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (env.includes(`DISPLAY=${display}`)) pids.push(Number(pid));
    } catch {}
  }
  return pids;
}

function logText(app) {
  const dir = join(app.env.XDG_DATA_HOME, 'Quorva', 'logs');
  if (!existsSync(dir)) return '';
  return readdirSync(dir)
    .map((f) => readFileSync(join(dir, f), 'utf8'))
    .join('');
}

describe('policy of a start for automation', () => {
  let app;
  let server;
  let port;
  before(async () => {
    server = createServer((req, res) => {
      res.writeHead(200, { 'content-type': 'text/plain', 'access-control-allow-origin': '*' });
      res.end(`pong ${req.url}`);
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    port = server.address().port;
    app = await startApp();
    await waitFor(async () => (await app.session.execute('return document.readyState')) === 'complete', {
      what: 'page load',
    });
  });
  after(async () => {
    await app?.close();
    server?.close();
  });

  it('reaches a loopback server on any port, and no other loopback name', async () => {
    const got = await app.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const port = arguments[0];
       const attempt = (url) => fetch(url).then((r) => r.text(), () => 'refused');
       Promise.all([attempt('http://127.0.0.1:' + port + '/ping'), attempt('http://localhost:' + port + '/ping')])
         .then(done);`,
      [port],
    );
    assert.deepEqual(got, ['pong /ping', 'refused']);
  });
});

// The driver ends its session when the page's process dies, so what follows is read from the
// window on the display and from the host's log.
describe('a web process that dies', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.close();
  });

  const kill = async (before) => {
    const pids = await waitFor(
      () => {
        const found = processesOnDisplay('WebKitWebProces', app.display).filter((p) => !before.includes(p));
        return found.length > 0 && found;
      },
      { what: 'a web process' },
    );
    for (const pid of pids) process.kill(pid, 'SIGKILL');
    return pids;
  };
  const count = (text, what) => text.split(what).length - 1;
  const windows = () => {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^квор\\.ва$'], {
        env: { ...process.env, DISPLAY: app.display },
      })
        .toString()
        .trim()
        .split('\n');
    } catch {
      return [];
    }
  };

  it('is replaced by loading the page again once, then by a short page naming the log folder', async () => {
    await waitFor(async () => (await app.session.execute('return document.readyState')) === 'complete', {
      what: 'page load',
    });
    const window = windows();
    assert.equal(window.length, 1);
    assert.equal(count(logText(app), 'web view: loaded /index.html'), 1);

    const first = await kill([]);
    const reloaded = await waitFor(
      () => {
        const log = logText(app);
        return count(log, 'web view: loaded /index.html') === 2 && log;
      },
      { what: 'the page loaded again', timeoutMs: 20000 },
    );
    assert.match(reloaded, /web process ended[^\n]*\n[^\n]*loading the page again/);
    assert.ok(!reloaded.includes('crash page'));

    // A second crash within a minute does not loop: the window shows the short page instead.
    await kill(first);
    const crashed = await waitFor(
      () => {
        const log = logText(app);
        return log.includes('web view: loaded /crashed') && log;
      },
      { what: 'the crash page', timeoutMs: 20000 },
    );
    assert.match(crashed, /showing the crash page/);
    assert.equal(count(crashed, 'web view: loaded /index.html'), 2);
    assert.deepEqual(windows(), window);
  });
});
