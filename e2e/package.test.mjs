// The Debian package as installed: unpacked into a scratch root, the executable its menu entry
// starts opens the window under the class and icon the entry names, and the updater of that copy
// knows it came from the package (its file list read inside the scratch root) and hands the
// release to the package tool. Needs scripts/package.sh to have run (the test command does).
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { inflateSync } from 'node:zlib';
import { repoRoot, startApp, waitFor } from './harness.mjs';
import { makeCa, sign, startUpdateServer } from './update-server.mjs';

const run = promisify(execFile);
const literal = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const packageDir = join(repoRoot, process.env.BUILD_DIR ?? 'build', 'package');

/** The keys of a desktop entry's "Desktop Entry" group. */
function desktopEntry(file) {
  const keys = {};
  let group = '';
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    if (line.startsWith('[')) group = line;
    else if (group === '[Desktop Entry]' && line.includes('=')) {
      const at = line.indexOf('=');
      keys[line.slice(0, at)] = line.slice(at + 1);
    }
  }
  return keys;
}

/** An 8-bit RGBA, non-interlaced PNG file as { width, height, rgba }. */
function readPng(file) {
  const data = readFileSync(file);
  const width = data.readUInt32BE(16);
  const height = data.readUInt32BE(20);
  assert.deepEqual([data[24], data[25], data[28]], [8, 6, 0], `${file}: 8-bit RGBA, not interlaced`);
  const idat = [];
  for (let at = 8; at < data.length; ) {
    const length = data.readUInt32BE(at);
    if (data.toString('latin1', at + 4, at + 8) === 'IDAT') idat.push(data.subarray(at + 8, at + 8 + length));
    at += length + 12;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * 4;
  const rgba = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= 4 ? rgba[y * stride + x - 4] : 0;
      const b = y > 0 ? rgba[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? rgba[(y - 1) * stride + x - 4] : 0;
      const p = a + b - c;
      const paeth =
        Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c)
          ? a
          : Math.abs(p - b) <= Math.abs(p - c)
            ? b
            : c;
      const predicted = [0, a, b, (a + b) >> 1, paeth][filter];
      rgba[y * stride + x] = (v + predicted) & 0xff;
    }
  }
  return { width, height, rgba };
}

/** The window's _NET_WM_ICON as [{ width, height, rgba }], read through xprop. */
async function windowIcons(display, id) {
  const { stdout } = await run(
    'xprop',
    ['-id', id, '-notype', '-f', '_NET_WM_ICON', '32c', ' $0+', '_NET_WM_ICON'],
    {
      env: { ...process.env, DISPLAY: display },
      maxBuffer: 1 << 26,
    },
  );
  const values = stdout
    .slice(stdout.indexOf(' ') + 1)
    .split(',')
    .map((v) => Number(v.trim()));
  const icons = [];
  for (let at = 0; at + 2 <= values.length; ) {
    const [width, height] = values.slice(at, at + 2);
    const rgba = Buffer.alloc(width * height * 4);
    values.slice(at + 2, at + 2 + width * height).forEach((argb, i) => {
      rgba.writeUInt32BE(((argb << 8) | (argb >>> 24)) >>> 0, i * 4);
    });
    icons.push({ width, height, rgba });
    at += 2 + width * height;
  }
  return icons;
}

describe('the installed package', () => {
  let dir;
  let root;
  let entry;
  let server;
  let app;
  let s;

  before(async () => {
    const debs = existsSync(packageDir) ? readdirSync(packageDir).filter((f) => f.endsWith('.deb')) : [];
    assert.equal(debs.length, 1, `one package in ${packageDir}: run scripts/package.sh first`);
    const deb = join(packageDir, debs[0]);
    dir = mkdtempSync(join(tmpdir(), 'quorva-e2e-package-'));
    root = join(dir, 'root');
    execFileSync('dpkg', ['-x', deb, root]);
    // What dpkg would write on installing it: every path of the package, from "/".
    const paths = execFileSync('sh', ['-c', 'dpkg-deb --fsys-tarfile "$0" | tar -t', deb], {
      encoding: 'utf8',
    })
      .split('\n')
      .filter(Boolean)
      .map((p) => (p === './' ? '/.' : p.replace(/^\./, '').replace(/\/$/, '')));
    mkdirSync(join(root, 'var/lib/dpkg/info'), { recursive: true });
    writeFileSync(join(root, 'var/lib/dpkg/info/quorva-desktop.list'), `${paths.join('\n')}\n`);
    entry = desktopEntry(join(root, 'usr/share/applications/app.quorva.Quorva.desktop'));

    makeCa(dir);
    execFileSync('minisign', ['-G', '-W', '-p', `${dir}/release.pub`, '-s', `${dir}/release.key`], {
      stdio: 'ignore',
    });
    const release = join(dir, 'quorva-desktop_1.0.4_amd64.deb');
    writeFileSync(release, 'a package the package tool refuses\n');
    const signature = sign(
      `${dir}/release.key`,
      release,
      'timestamp:1764578400\tfile:quorva-desktop_1.0.4_amd64.deb\tversion:1.0.4',
    );
    server = await startUpdateServer(dir);
    // Only a package's entry: a copy that does not know it was installed from one finds nothing.
    server.setRoutes({
      '/stable/linux-x86_64/1.0.3/latest.json': {
        body: JSON.stringify({
          version: '1.0.4',
          platforms: {
            'linux-x86_64-deb': {
              url: `${server.base}/files/quorva-desktop_1.0.4_amd64.deb`,
              signature: Buffer.from(signature).toString('base64'),
            },
          },
        }),
        headers: { 'content-type': 'application/json' },
      },
      '/files/quorva-desktop_1.0.4_amd64.deb': { bodyFile: release },
    });

    const program = entry.Exec.split(' ')[0];
    assert.equal(program, 'quorva', 'the entry starts the packaged executable from the path');
    app = await startApp({
      binary: join(root, 'usr/bin', program),
      env: {
        QUORVA_DPKG_ROOT: root,
        QUORVA_UPDATE_PUBKEY: Buffer.from(readFileSync(`${dir}/release.pub`)).toString('base64'),
        SSL_CERT_FILE: `${dir}/ca.pem`,
        SSL_CERT_DIR: '',
        https_proxy: '',
        HTTPS_PROXY: '',
        all_proxy: '',
        ALL_PROXY: '',
      },
    });
    s = app.session;
    await waitFor(async () => (await s.execute('return document.readyState')) === 'complete', {
      what: 'page load',
    });
  });
  after(async () => {
    await app?.close();
    server?.stop();
    if (dir && !process.env.QUORVA_E2E_KEEP) rmSync(dir, { recursive: true, force: true });
  });

  it('opens its window under the class and with the icon its menu entry names', async () => {
    const env = { ...process.env, DISPLAY: app.display };
    const { stdout: ids } = await run('xdotool', ['search', '--name', '^квор\\.ва$'], { env });
    const id = ids.trim().split('\n')[0];
    const { stdout } = await run('xprop', ['-id', id, 'WM_CLASS'], { env });
    assert.equal(stdout.trim(), `WM_CLASS(STRING) = "quorva", "${entry.StartupWMClass}"`);

    // Each size the window carries is in the icon theme under the entry's name, pixel for pixel.
    const icons = await windowIcons(app.display, id);
    assert.deepEqual(
      icons.map((i) => i.width),
      [32, 64, 128],
    );
    for (const icon of icons) {
      const file = join(root, `usr/share/icons/hicolor/${icon.width}x${icon.height}/apps/${entry.Icon}.png`);
      const png = readPng(file);
      assert.deepEqual([png.width, png.height], [icon.width, icon.height]);
      assert.ok(png.rgba.equals(icon.rgba), `${file} holds the window's icon`);
    }
    assert.ok(existsSync(join(root, `usr/share/icons/hicolor/scalable/apps/${entry.Icon}.svg`)));

    // The link handler the copy registers starts it unquoted, with the same icon.
    const handler = desktopEntry(join(app.env.XDG_DATA_HOME, 'applications/quorva-handler.desktop'));
    assert.equal(handler.Exec, `${join(root, 'usr/bin/quorva')} %u`);
    assert.equal(handler.Icon, entry.Icon);
  });

  it('finds the release of its package and hands it to the package tool', async () => {
    const check = await s.hostCommand('check_update_for_channel', {
      options: { channel: 'stable', baseUrl: server.base },
    });
    assert.equal(check.ok?.available, true, JSON.stringify(check));
    assert.equal(check.ok.downloadUrl, `${server.base}/files/quorva-desktop_1.0.4_amd64.deb`);

    const install = await s.hostCommand('install_update_for_channel', { channel: 'stable' });
    // No administrator here to install it: the tool or its authorisation fails, after the command
    // was built.
    assert.match(String(install.error ?? JSON.stringify(install)), /^update install failed: /);
    const log = readFileSync(join(app.env.XDG_DATA_HOME, 'Quorva/logs/quorva.log'), 'utf8');
    assert.match(
      log,
      new RegExp(
        `updater: installing the package: /usr/bin/pkexec /usr/bin/dpkg --root=${literal(root)} -i \\S+/quorva-update-\\w{6}/update\\.deb\\n`,
      ),
    );
  });
});

// A build after a version change: the README installs `quorva-desktop_*.deb`, so an older
// release's package left beside the new one would be installed with it.
describe('a second package run', () => {
  it('leaves only the package of this version', async () => {
    const stale = join(packageDir, 'quorva-desktop_0.0.1_amd64.deb');
    writeFileSync(stale, 'an older release\n');
    try {
      await run(join(repoRoot, 'scripts/package.sh'), [], {
        cwd: repoRoot,
        env: { ...process.env, QUORVA_PACKAGE_NO_BUILD: '1' },
      });
      const version = readFileSync(join(packageDir, '../packaging/version'), 'utf8').trim();
      const arch = execFileSync('dpkg', ['--print-architecture'], { encoding: 'utf8' }).trim();
      assert.deepEqual(
        readdirSync(packageDir).filter((f) => f.endsWith('.deb')),
        [`quorva-desktop_${version}_${arch}.deb`],
      );
    } finally {
      rmSync(stale, { force: true });
    }
  });
});
