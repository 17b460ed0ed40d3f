// Leaving the application while an update downloads: the process ends promptly and hands the
// single-instance name back, so the next start opens a window of its own.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { appBinary, startApp, waitFor } from './harness.mjs';

const quiet = { stdio: 'ignore', timeout: 20000 };

/** A throw-away CA with a certificate for 127.0.0.1, and a minisign key pair. */
function makeKeys(dir) {
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  execFileSync(
    'openssl',
    [
      ...['req', '-x509', ...ec, '-keyout', join(dir, 'ca.key'), '-out', join(dir, 'ca.pem'), '-days', '2'],
      ...['-subj', '/CN=quorva-e2e-ca', '-addext', 'basicConstraints=critical,CA:TRUE'],
      ...['-addext', 'keyUsage=critical,keyCertSign,cRLSign'],
    ],
    quiet,
  );
  execFileSync(
    'openssl',
    [
      ...['req', ...ec, '-keyout', join(dir, 'server.key'), '-out', join(dir, 'server.csr')],
      ...['-subj', '/CN=127.0.0.1'],
    ],
    quiet,
  );
  writeFileSync(join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\n');
  execFileSync(
    'openssl',
    [
      ...['x509', '-req', '-in', join(dir, 'server.csr'), '-CA', join(dir, 'ca.pem')],
      ...['-CAkey', join(dir, 'ca.key'), '-CAcreateserial', '-days', '2', '-out', join(dir, 'server.pem')],
      ...['-extfile', join(dir, 'ext.cnf')],
    ],
    quiet,
  );
  execFileSync(
    'minisign',
    ['-G', '-W', '-p', join(dir, 'release.pub'), '-s', join(dir, 'release.key')],
    quiet,
  );
  return {
    key: readFileSync(join(dir, 'server.key')),
    cert: readFileSync(join(dir, 'server.pem')),
    ca: join(dir, 'ca.pem'),
    pubkey: readFileSync(join(dir, 'release.pub')).toString('base64'),
  };
}

/** Pid of the application process on this display, or null once it is gone or a zombie. */
function appPid(display, binary) {
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] !== binary) continue;
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`DISPLAY=${display}`)) continue;
      const state = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.[0];
      if (state !== 'Z') return Number(pid);
    } catch {}
  }
  return null;
}

describe('exit during a download', () => {
  let root;
  let keys;
  let server;
  let app;
  let second;
  let binary;
  let downloads = 0;
  const trickles = new Set();
  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'quorva-e2e-exit-'));
    keys = makeKeys(root);
    server = createServer({ key: keys.key, cert: keys.cert }, (req, res) => {
      const base = `https://127.0.0.1:${server.address().port}`;
      if (req.url === '/beta/linux-x86_64/1.0.3/latest.json') {
        const entry = {
          url: `${base}/dl/Quorva.AppImage`,
          signature: Buffer.from('unsigned').toString('base64'),
        };
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(
          JSON.stringify({
            version: '1.0.4',
            platforms: { 'linux-x86_64-appimage': entry, 'linux-x86_64': entry },
          }),
        );
        return;
      }
      if (req.url === '/dl/Quorva.AppImage') {
        // A large file that arrives a byte at a time, for at most a minute.
        downloads += 1;
        res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': 50_000_000 });
        let sent = 0;
        const timer = setInterval(() => {
          if (++sent > 300) {
            clearInterval(timer);
            res.destroy();
            return;
          }
          res.write('x');
        }, 200);
        trickles.add(timer);
        res.on('close', () => clearInterval(timer));
        return;
      }
      res.writeHead(404);
      res.end();
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const appimage = join(root, 'Quorva.AppImage');
    writeFileSync(appimage, 'the running build', { mode: 0o755 });
    // Running "from an AppImage": the executable inside the folder the runtime mounted, which holds
    // AppRun; an install is refused anywhere else.
    const mount = join(root, 'mount');
    mkdirSync(join(mount, 'usr', 'bin'), { recursive: true });
    writeFileSync(join(mount, 'AppRun'), '#!/bin/sh\nexec "$APPDIR/usr/bin/quorva" "$@"\n', { mode: 0o755 });
    binary = join(mount, 'usr', 'bin', 'quorva');
    copyFileSync(appBinary, binary);
    chmodSync(binary, 0o755);
    app = await startApp({
      binary,
      env: {
        QUORVA_AUTOMATION_UNIQUE: '1',
        QUORVA_UPDATE_PUBKEY: keys.pubkey,
        SSL_CERT_FILE: keys.ca,
        SSL_CERT_DIR: '',
        https_proxy: '',
        HTTPS_PROXY: '',
        all_proxy: '',
        ALL_PROXY: '',
        // As the AppImage runtime sets them: an install replaces this file.
        APPIMAGE: appimage,
        APPDIR: mount,
      },
    });
  });
  after(async () => {
    if (second && second.exitCode === null) {
      try {
        process.kill(-second.pid, 'SIGKILL');
      } catch {}
    }
    await app?.close();
    for (const t of trickles) clearInterval(t);
    server?.closeAllConnections?.();
    server?.close();
    rmSync(root, { recursive: true, force: true });
  });

  it('ends within 5 s and a new start opens a window', async () => {
    const s = app.session;
    const base = `https://127.0.0.1:${server.address().port}`;
    const check = await s.hostCommand('check_update_for_channel', {
      options: { channel: 'beta', baseUrl: base },
    });
    assert.equal(check.ok?.available, true, JSON.stringify(check));
    assert.equal(check.ok.latestVersion, '1.0.4');

    // The install waits for the trickling download; the exit is asked while it runs.
    await s.execute(
      "window.webkit.messageHandlers.quorva.postMessage(JSON.stringify({ cmd: 'install_update_for_channel', args: { channel: 'beta' } }))",
    );
    await waitFor(() => downloads === 1, { what: 'the download to start' });
    const pid = appPid(app.display, binary);
    assert.ok(pid, 'the application runs');
    const asked = Date.now();
    // The driver may see the page go before this returns.
    await s
      .execute(
        "window.webkit.messageHandlers.quorva.postMessage(JSON.stringify({ cmd: 'plugin:process|exit', args: {} }))",
      )
      .catch(() => {});
    await waitFor(() => appPid(app.display, binary) === null, {
      what: 'the application to end',
      timeoutMs: 15000,
    });
    const took = Date.now() - asked;
    assert.ok(took < 5000, `the exit took ${took} ms`);
    assert.equal(readFileSync(join(root, 'Quorva.AppImage'), 'utf8'), 'the running build');

    // A plain start on the same session bus gets the name and shows its own window.
    second = spawn(binary, [], {
      env: { ...app.env, DBUS_SESSION_BUS_ADDRESS: app.busAddress() },
      stdio: 'ignore',
      detached: true,
    });
    const xenv = { ...process.env, DISPLAY: app.display };
    await waitFor(
      () => {
        try {
          return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^квор\\.ва$'], { env: xenv })
            .toString()
            .trim();
        } catch {
          return '';
        }
      },
      { what: 'the new start to show a window', timeoutMs: 20000 },
    );
    assert.equal(second.exitCode, null, 'the new start keeps running with its window');
  });
});
