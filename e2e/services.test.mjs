// The host services seen from the application's own page: an allowed and a refused command,
// a secret that lands in the desktop keyring, and a second start with a deep link.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { appBinary, startApp, startXvfb, waitFor } from './harness.mjs';

/** Every regular file below `dir`. */
function filesBelow(dir) {
  if (!existsSync(dir)) return [];
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    const st = statSync(p, { throwIfNoEntry: false });
    if (!st) continue;
    if (st.isDirectory()) out.push(...filesBelow(p));
    else if (st.isFile()) out.push(p);
  }
  return out;
}

/** The session bus address of the application process started on this display. */
function busOfApp(display) {
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      if (cmdline[0] !== appBinary) continue;
      const env = Object.fromEntries(
        readFileSync(`/proc/${pid}/environ`, 'utf8')
          .split('\0')
          .filter(Boolean)
          .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]),
      );
      if (env.DISPLAY === display && env.DBUS_SESSION_BUS_ADDRESS) return env.DBUS_SESSION_BUS_ADDRESS;
    } catch {}
  }
  return null;
}

describe('host services from the page', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.close();
  });

  it('runs an allowed command and refuses an unlisted one', async () => {
    assert.deepEqual(await app.session.hostCommand('plugin:app|version'), { ok: '1.0.3' });
    assert.deepEqual(await app.session.hostCommand('plugin:window|set_size', { width: 10, height: 10 }), {
      error: 'command plugin:window|set_size not allowed: not in the permission manifest',
    });
    const outside = await app.session.hostCommand('plugin:fs|read_text_file', { path: '/etc/passwd' });
    assert.deepEqual(outside, {
      error: "path not allowed: /etc/passwd is outside the application's folders",
    });
    assert.deepEqual(await app.session.hostCommand('open_external_url', { url: 'mailto:a@b.c' }), {
      error: 'scheme `mailto` is not allowed',
    });
  });

  it('delivers host events to the page', async () => {
    await app.session.execute(`
      const previous = window.__quorvaEvents;
      window.__seenEvents = [];
      window.__quorvaEvents = {
        dispatch(name, payload) {
          window.__seenEvents.push([name, payload]);
          previous?.dispatch(name, payload);
        },
      };`);
    const url = 'quorva://oauth/return#access_token=a';
    assert.deepEqual(
      await app.session.hostCommand('plugin:event|emit', { event: 'deep-link://new-url', payload: [url] }),
      {
        ok: null,
      },
    );
    const seen = await waitFor(async () => {
      const events = await app.session.execute('return window.__seenEvents');
      return events.length > 0 && events;
    });
    assert.deepEqual(seen, [['deep-link://new-url', [url]]]);
  });

  it('shows the native dialogs and answers null when they are dismissed', async () => {
    const env = { ...process.env, DISPLAY: app.display };
    const dismiss = async (title, key) => {
      const win = await waitFor(
        () => {
          try {
            return execFileSync('xdotool', ['search', '--name', `^${title}$`], { env })
              .toString()
              .trim()
              .split('\n')[0];
          } catch {
            return null;
          }
        },
        { what: `the dialog "${title}"` },
      );
      // Found before it is mapped, the dialog refuses the focus (BadMatch): try again until it takes it.
      await waitFor(
        () => {
          try {
            execFileSync('xdotool', ['windowfocus', '--sync', win, 'key', key], {
              env,
              timeout: 10000,
              stdio: 'pipe',
            });
            return true;
          } catch {
            return false;
          }
        },
        { what: `the key ${key} in the dialog "${title}"` },
      );
    };
    const picked = app.session.hostCommand('plugin:dialog|open', {
      title: 'Прикрепить файлы',
      multiple: true,
      filters: [{ name: 'CSV', extensions: ['csv', 'txt'] }],
    });
    await dismiss('Прикрепить файлы', 'Escape');
    assert.deepEqual(await picked, { ok: null });
    const shown = app.session.hostCommand('plugin:dialog|message', { title: 'Note', message: 'Готово' });
    await dismiss('Note', 'Return');
    assert.deepEqual(await shown, { ok: null });
  });

  it('keeps a secret in the desktop keyring and in no file of the application', async () => {
    const bus = busOfApp(app.display);
    assert.ok(bus, 'the application runs on a session bus');
    const env = { ...app.env, DBUS_SESSION_BUS_ADDRESS: bus, HOME: app.env.XDG_DATA_HOME };
    // A fresh login keyring with an empty password (one empty line), unlocked, on the
    // application's bus; its file lies beside the application's folders.
    execFileSync('gnome-keyring-daemon', ['--replace', '--unlock', '--components=secrets'], {
      env,
      input: '\n',
    });
    const secret = `tok-${process.pid}-${Date.now()}`;
    assert.deepEqual(
      await app.session.hostCommand('plugin:secret|set', { key: 'sync.cloud_session', value: secret }),
      {
        ok: { persisted: true },
      },
    );
    assert.deepEqual(await app.session.hostCommand('plugin:secret|get', { key: 'sync.cloud_session' }), {
      ok: secret,
    });
    const found = execFileSync(
      'secret-tool',
      ['lookup', 'application', 'Quorva', 'key', 'sync.cloud_session'],
      {
        env,
      },
    ).toString();
    assert.equal(found, secret);
    const folders = ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME'].map((k) =>
      join(app.env[k], 'Quorva'),
    );
    for (const file of folders.flatMap(filesBelow)) {
      assert.ok(!readFileSync(file).includes(secret), `the secret is not in ${file}`);
    }
    assert.deepEqual(await app.session.hostCommand('plugin:secret|delete', { key: 'sync.cloud_session' }), {
      ok: null,
    });
  });
});

// Under a driver the application never claims the single-instance name, so the second start
// is tried on an instance started the ordinary way.
describe('second start', () => {
  let root;
  let xvfb;
  let first;
  let bus;
  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'quorva-e2e-second-'));
    xvfb = await startXvfb();
    first = spawn(
      'dbus-run-session',
      ['--', 'sh', '-c', 'printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$ROOT/bus"; exec "$APP"'],
      {
        env: {
          ...process.env,
          ROOT: root,
          APP: appBinary,
          DISPLAY: xvfb.display,
          HOME: root,
          XDG_DATA_HOME: join(root, 'data'),
          XDG_CONFIG_HOME: join(root, 'config'),
          XDG_CACHE_HOME: join(root, 'cache'),
          NO_AT_BRIDGE: '1',
          DBUS_SESSION_BUS_ADDRESS: '',
        },
        stdio: 'ignore',
        detached: true,
      },
    );
    bus = await waitFor(() => existsSync(join(root, 'bus')) && readFileSync(join(root, 'bus'), 'utf8'), {
      what: 'the first instance on its bus',
    });
    await waitFor(
      () => logText().includes('[quorva]') || filesBelow(join(root, 'data', 'Quorva', 'logs')).length,
      {
        what: 'the first instance log',
      },
    );
  });
  after(async () => {
    if (first && first.exitCode === null) {
      try {
        process.kill(-first.pid, 'SIGTERM');
      } catch {}
      await waitFor(() => first.exitCode !== null || first.signalCode !== null, {
        what: 'the first instance ended',
        timeoutMs: 5000,
      }).catch(() => {});
    }
    await xvfb?.stop();
    rmSync(root, { recursive: true, force: true });
  });

  function logText() {
    return filesBelow(join(root, 'data', 'Quorva', 'logs'))
      .map((f) => readFileSync(f, 'utf8'))
      .join('');
  }

  it('hands a quorva:// link to the running instance and logs it without query or fragment', async () => {
    const xenv = { ...process.env, DISPLAY: xvfb.display };
    const visible = () => {
      try {
        return execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'квор.ва'], { env: xenv })
          .toString()
          .trim()
          .split('\n');
      } catch {
        return [];
      }
    };
    const [window] = await waitFor(() => visible().length === 1 && visible(), { what: 'the first window' });
    // Hidden, so that the second start has something to show and focus.
    execFileSync('xdotool', ['windowunmap', '--sync', window], { env: xenv, timeout: 10000 });
    assert.deepEqual(visible(), []);
    const link = 'quorva://oauth/return?state=STATE123#access_token=TOKEN123&refresh_token=REFRESH123';
    const second = execFileSync(appBinary, ['--some-flag', link], {
      env: {
        ...process.env,
        DISPLAY: xvfb.display,
        HOME: root,
        XDG_DATA_HOME: join(root, 'data'),
        XDG_CONFIG_HOME: join(root, 'config'),
        XDG_CACHE_HOME: join(root, 'cache'),
        NO_AT_BRIDGE: '1',
        DBUS_SESSION_BUS_ADDRESS: bus,
      },
      timeout: 20000,
    });
    assert.ok(second !== undefined, 'the second start ended');
    const log = await waitFor(
      () => {
        const text = logText();
        return text.includes('emitting deep-link://new-url') && text;
      },
      { what: 'the deep-link line in the log' },
    );
    assert.match(log, /\[quorva\] single-instance callback: 3 argv, cwd=/);
    assert.match(log, /\[quorva\] single-instance argv\[2\]=quorva:\/\/oauth\/return\?…#…/);
    assert.match(
      log,
      /\[quorva\] single-instance: emitting deep-link:\/\/new-url for quorva:\/\/oauth\/return\?…#…/,
    );
    for (const secret of ['STATE123', 'TOKEN123', 'REFRESH123']) assert.ok(!log.includes(secret), secret);
    // The running window is shown and focused again; the second start opened none of its own.
    await waitFor(() => visible().length === 1, { what: 'the window shown again' });
    assert.deepEqual(visible(), [window]);
    const focused = execFileSync('xdotool', ['getwindowfocus'], { env: xenv }).toString().trim();
    assert.equal(focused, window);
  });
});

// The driven instance keeps the single-instance name here, so a second start on the same
// private bus reaches it and the page sees the link.
describe('second start under a driver', () => {
  let app;
  before(async () => {
    app = await startApp({ env: { QUORVA_AUTOMATION_UNIQUE: '1' } });
  });
  after(async () => {
    await app?.close();
  });

  it('delivers exactly the link of the second start to the page', async () => {
    // The page installs its event bridge with its first host command; wrap it only after that.
    await waitFor(async () => app.session.execute("return typeof window.__quorvaEvents === 'object'"));
    await app.session.execute(`
      const previous = window.__quorvaEvents;
      window.__seenEvents = [];
      window.__quorvaEvents = {
        dispatch(name, payload) {
          window.__seenEvents.push([name, payload]);
          previous?.dispatch(name, payload);
        },
      };`);
    const link = 'quorva://oauth/return?state=s1#access_token=t1';
    execFileSync(appBinary, [link], {
      env: { ...app.env, DBUS_SESSION_BUS_ADDRESS: app.busAddress() },
      timeout: 20000,
    });
    const seen = await waitFor(async () => {
      const events = await app.session.execute('return window.__seenEvents');
      return events.length > 0 && events;
    });
    assert.deepEqual(seen, [['deep-link://new-url', [link]]]);
  });
});
