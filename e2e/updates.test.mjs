// The updater on the real executable against a loopback HTTPS update server whose release is
// signed by a key made here: the automatic check finds the release and shows its notes (sanitised in the
// real engine), a release whose signature does not verify is refused and leaves the running file
// as it was, and a good one replaces the file and the restart starts that new file.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { appBinary, startApp, waitFor } from './harness.mjs';
import {
  click,
  clickText,
  dataFolder,
  exists,
  NO_LANGUAGE,
  shot,
  text,
  type,
  waitReady,
} from './settings-helpers.mjs';
import { seedBook, setSetting } from './shell-seed.mjs';
import { pointAtStandin, startStandin } from './standin.mjs';
import { makeCa, sign, startUpdateServer } from './update-server.mjs';

const run = (cmd, args, opts = {}) =>
  execFileSync(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'], ...opts });

const NOTES =
  '# Квор.ва 1.0.4\n\nНовая **панель** обновлений. Подробности [на сайте](https://quorva.example/1.0.4).\n\n' +
  '<img src="x" onerror="window.__pwned = 1"> <script>window.__pwned = 2</script> [bad](javascript:window.__pwned=3)';

describe('updates', () => {
  let dir;
  let server;
  let app;
  let s;
  let appimage;
  let marker;
  let goodSig;
  let badSig;
  const oldBuild = '#!/bin/sh\necho old build\n';

  const feed = (signature) => ({
    '/stable/linux-x86_64/1.0.3/latest.json': {
      body: JSON.stringify({
        version: '1.0.4',
        notes: NOTES,
        pub_date: '2026-03-05T09:30:00Z',
        platforms: {
          'linux-x86_64': {
            url: `${server.base}/files/Quorva.AppImage`,
            signature: Buffer.from(signature).toString('base64'),
          },
        },
      }),
      headers: { 'content-type': 'application/json' },
    },
    '/files/Quorva.AppImage': { bodyFile: join(dir, 'Quorva.AppImage') },
  });

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'quorva-e2e-updates-'));
    makeCa(dir);
    run('minisign', ['-G', '-W', '-p', `${dir}/release.pub`, '-s', `${dir}/release.key`]);
    run('minisign', ['-G', '-W', '-p', `${dir}/other.pub`, '-s', `${dir}/other.key`]);
    marker = join(dir, 'restarted.txt');
    // The new release: a file that tells it was started, and with which arguments.
    writeFileSync(join(dir, 'Quorva.AppImage'), `#!/bin/sh\necho "$@" > '${marker}'\n`);
    const trusted = 'timestamp:1764578400\tfile:Quorva.AppImage\tversion:1.0.4';
    goodSig = sign(`${dir}/release.key`, join(dir, 'Quorva.AppImage'), trusted);
    // Signed by a key the build does not trust.
    badSig = sign(`${dir}/other.key`, join(dir, 'Quorva.AppImage'), trusted);
    appimage = join(dir, 'installed', 'Quorva.AppImage');
    execFileSync('mkdir', ['-p', dirname(appimage)]);
    writeFileSync(appimage, oldBuild);
    chmodSync(appimage, 0o755);
    server = await startUpdateServer(dir);
    server.setRoutes(feed(badSig));
    // Running "from an AppImage": the executable lies inside the folder the runtime mounted, which
    // holds AppRun.
    const mount = join(dir, 'mount');
    mkdirSync(join(mount, 'usr', 'bin'), { recursive: true });
    writeFileSync(join(mount, 'AppRun'), '#!/bin/sh\nexec "$APPDIR/usr/bin/quorva" "$@"\n');
    chmodSync(join(mount, 'AppRun'), 0o755);
    const binary = join(mount, 'usr', 'bin', 'quorva');
    copyFileSync(appBinary, binary);
    chmodSync(binary, 0o755);

    const dataHome = await dataFolder(async (h) => {
      await seedBook(h, { name: 'Домашняя книга', operations: 2 });
      await setSetting(h, 'app.language', 'ru');
      await setSetting(h, 'app.theme', 'light');
    });
    app = await startApp({
      binary,
      dataHome,
      env: {
        ...NO_LANGUAGE,
        QUORVA_UPDATE_PUBKEY: Buffer.from(readFileSync(`${dir}/release.pub`)).toString('base64'),
        SSL_CERT_FILE: `${dir}/ca.pem`,
        SSL_CERT_DIR: '',
        https_proxy: '',
        HTTPS_PROXY: '',
        all_proxy: '',
        ALL_PROXY: '',
        APPIMAGE: appimage,
        APPDIR: mount,
      },
    });
    s = app.session;
    await waitReady(s);
    await s.execute('sessionStorage.setItem("quorva.e2e.update-base", arguments[0]);', [server.base]);
    await click(s, '[data-testid=nav-settings]');
    await waitFor(() => exists(s, '[data-testid=settings-screen]'), { what: 'the settings screen' });
    await click(s, '[data-testid=settings-tab-about]');
    await waitFor(() => exists(s, '[data-testid=updater-panel]'), { what: 'the updater panel' });
  });
  after(async () => {
    await app?.close();
    server?.stop();
  });

  const status = () => text(s, '[data-testid=updater-status]');
  const check = async () => {
    await click(s, '[data-testid=updater-check]');
    await waitFor(async () => (await status())?.startsWith('Доступна версия'), {
      what: 'the found release',
      timeoutMs: 20000,
    });
  };

  it('the automatic check finds the release half a minute after the start and shows its notes, sanitised', async () => {
    await waitFor(async () => (await status())?.startsWith('Доступна версия'), {
      what: 'the automatic check',
      timeoutMs: 60000,
      intervalMs: 500,
    });
    assert.match(await status(), /^Доступна версия 1\.0\.4 \(05\.03\.2026 \d\d:30\)\.$/);
    assert.equal(await text(s, '[data-testid=updater-install]'), 'Установить 1.0.4');
    const notes = await waitFor(
      () =>
        s.execute(
          'const el = document.querySelector("[data-testid=release-notes-md]"); return el && el.innerHTML;',
        ),
      {
        what: 'the release notes',
      },
    );
    assert.match(notes, /Новая <strong>панель<\/strong> обновлений/);
    // Markup written into the notes shows as its text; no element of it, nor a handler, is made.
    assert.doesNotMatch(notes, /<h1|<img|<script|javascript:/i);
    assert.equal(
      await s.execute(
        `return [...document.querySelectorAll('[data-testid=release-notes-md] *')]
           .filter((el) => [...el.attributes].some((a) => /^on/i.test(a.name))).length;`,
      ),
      0,
    );
    assert.equal(await s.execute('return window.__pwned ?? null;'), null);
    const feedRequest = server.requests().find((r) => r.url.endsWith('/latest.json'));
    assert.equal(feedRequest.headers['user-agent'], 'quorva-updater/1.0.3 (linux; x86_64)');
    await shot(s, 'updates-available-light');
    await s.execute('document.querySelector("[data-testid=feedback-form]").scrollIntoView();');
    await shot(s, 'updates-feedback-light');
    await s.execute('document.querySelector("[data-testid=updater-panel]").scrollIntoView();');
  });

  it('refuses a release whose signature does not verify and leaves the running file alone', async () => {
    await click(s, '[data-testid=updater-install]');
    await waitFor(async () => (await status())?.startsWith('Ошибка:'), {
      what: 'the refused install',
      timeoutMs: 30000,
    });
    assert.match(
      await status(),
      /^Ошибка: update install failed: the update is signed with key [0-9A-F]+, not with the verification key [0-9A-F]+$/,
    );
    assert.equal(readFileSync(appimage, 'utf8'), oldBuild);
    assert.equal(existsSync(marker), false);
    await shot(s, 'updates-refused-light');
  });

  it('sends feedback to the cloud as multipart and shows a failure with its text', async () => {
    const cloud = await startStandin();
    try {
      await pointAtStandin(s, cloud.url);
      await click(s, '[data-testid=feedback-type-idea]');
      await type(s, '[data-testid=feedback-message]', 'Хочу видеть обновления прямо в боковой панели');
      await s.execute(
        `const dt = new DataTransfer();
         dt.items.add(new File(['PNGDATA'], 'screen.png', { type: 'image/png' }));
         dt.items.add(new File(['{"ok":true}'], 'state.json', { type: 'application/json' }));
         dt.items.add(new File(['PNGDATA'], 'screen.png', { type: 'image/png' }));
         const input = document.querySelector('[data-testid=feedback-input]');
         input.files = dt.files;
         input.dispatchEvent(new Event('change', { bubbles: true }));`,
      );
      await waitFor(
        async () =>
          (await s.execute('return document.querySelectorAll("[data-testid=feedback-files] li").length')) ===
          2,
        {
          what: 'the two chosen files',
        },
      );
      await s.execute(
        'document.querySelector("[data-testid=feedback-send]").scrollIntoView({ block: "end" });',
      );
      await shot(s, 'updates-feedback-filled-light');
      cloud.hooks.addFault({ method: 'POST', path: '/feedback', status: 503, body: '{}' });
      await click(s, '[data-testid=feedback-send]');
      await waitFor(
        async () =>
          (await text(s, '[data-testid=feedback-error]')) === 'Сервис временно недоступен. Попробуйте позже.',
        {
          what: 'the failure text',
        },
      );
      await click(s, '[data-testid=feedback-send]');
      await waitFor(() => exists(s, '[data-testid=feedback-more]'), { what: 'the thanks' });
      assert.equal(cloud.hooks.feedback.length, 1);
      const { fields, files } = cloud.hooks.feedback[0];
      assert.deepEqual(
        files.map((f) => [f.name, f.type, f.text]),
        [
          ['screen.png', 'image/png', 'PNGDATA'],
          ['state.json', 'application/json', '{"ok":true}'],
        ],
      );
      assert.deepEqual(
        { ...fields },
        {
          type: 'idea',
          message: 'Хочу видеть обновления прямо в боковой панели',
          platform: 'desktop',
          attach_device: '1',
          app_version: '1.0.3',
          os: 'Linux',
          locale: fields.locale,
          company: '',
        },
      );
    } finally {
      await cloud.stop();
    }
  });

  it('shows the panel and the feedback form in the dark theme and the narrow layout', async () => {
    server.setRoutes(feed(goodSig));
    await check();
    await click(s, '[data-testid=settings-tab-general]');
    await clickText(s, 'Тёмная');
    await click(s, '[data-testid=settings-tab-about]');
    await waitFor(() => exists(s, '[data-testid=release-notes-md]'), { what: 'the notes again' });
    await shot(s, 'updates-available-dark');
    await s.execute('document.querySelector("[data-testid=feedback-form]").scrollIntoView();');
    await shot(s, 'updates-feedback-dark');
    const rect = await s.windowRect();
    await s.setWindowRect({ width: 700, height: rect.height });
    await s.execute('document.querySelector("[data-testid=updater-panel]").scrollIntoView();');
    await shot(s, 'updates-available-narrow-dark');
    await s.setWindowRect({ width: rect.width, height: rect.height });
  });

  it('installs a good release, replaces the file and restarts into it', async () => {
    // One click, never repeated: the install ends in a restart that closes this session, often
    // before the click's own answer comes back, and a second try only meets the closed session.
    const [button] = await s.cmd('POST', '/elements', {
      using: 'css selector',
      value: '[data-testid=updater-install]',
    });
    assert.ok(button, 'the install button');
    let clickError = null;
    await s.cmd('POST', `/element/${Object.values(button)[0]}/click`, {}).catch((e) => {
      clickError = e;
    });
    await waitFor(() => existsSync(marker), {
      what: `the new file started by the restart${clickError ? ` (the click answered ${clickError.message})` : ''}`,
      timeoutMs: 30000,
    });
    assert.equal(readFileSync(appimage, 'utf8'), readFileSync(join(dir, 'Quorva.AppImage'), 'utf8'));
    assert.match(readFileSync(marker, 'utf8'), /--automation/);
    const download = server.requests().find((r) => r.url === '/files/Quorva.AppImage' && !r.proxy);
    assert.equal(download.headers.accept, 'application/octet-stream');
  });
});
