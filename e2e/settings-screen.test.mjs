// The settings screen on the real executable: language and theme take effect at once, the backups
// tab lists a backup with its size and a restore brings the old figures back, and the reset of
// local data leaves no database and no cloud token in the keyring, then starts afresh.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { keys } from './driver.mjs';
import { startApp, waitFor } from './harness.mjs';
import {
  bookTotal,
  click,
  clickText,
  dataFolder,
  execute,
  exists,
  NO_LANGUAGE,
  select,
  shot,
  text,
  texts,
  waitReady,
} from './settings-helpers.mjs';
import { seedBook, setSetting } from './shell-seed.mjs';

async function openSettings(s, tab = 'general') {
  await click(s, '[data-testid=nav-settings]');
  await waitFor(() => exists(s, '[data-testid=settings-screen]'), { what: 'the settings screen' });
  await click(s, `[data-testid=settings-tab-${tab}]`);
}

describe('settings', () => {
  let app;
  let s;
  let dataHome;
  let bookId;
  let downloads;
  before(async () => {
    downloads = join(mkdtempSync(join(tmpdir(), 'quorva-downloads-')), 'Загрузки');
    mkdirSync(downloads);
    dataHome = await dataFolder(async (h) => {
      bookId = await seedBook(h, { name: 'Домашняя книга', operations: 5 });
      await setSetting(h, 'app.language', 'ru');
      await setSetting(h, 'app.theme', 'light');
    });
    app = await startApp({ dataHome, env: { ...NO_LANGUAGE, XDG_DOWNLOAD_DIR: downloads } });
    s = app.session;
    await waitReady(s);
  });
  after(async () => {
    await app?.close();
  });

  it('saves to the XDG download folder, and the file access of the page reaches no folder beside it', async () => {
    // The host calls saveToDownloads makes: the download folder, a free name, the write.
    const folder = await s.hostCommand('plugin:path|resolve_directory', { directory: 'download' });
    assert.deepEqual(folder, { ok: downloads });
    const target = `${downloads}/отчёт.csv`;
    assert.deepEqual(await s.hostCommand('plugin:fs|exists', { path: target }), { ok: false });
    const written = await s.hostCommand('plugin:fs|write_file', {
      path: target,
      data: Buffer.from('a;b').toString('base64'),
    });
    assert.ok('ok' in written, JSON.stringify(written));
    assert.equal(readFileSync(target, 'utf8'), 'a;b');
    for (const outside of [
      `${downloads}/../beside.csv`,
      `${join(downloads, '..')}/beside.csv`,
      '/tmp/beside.csv',
    ]) {
      const refused = await s.hostCommand('plugin:fs|write_file', { path: outside, data: 'AA==' });
      assert.ok('error' in refused || 'rejected' in refused, `${outside}: ${JSON.stringify(refused)}`);
    }
    assert.ok(!existsSync(join(downloads, '..', 'beside.csv')));
  });

  it('switches the language without a restart, and back', async () => {
    await openSettings(s);
    await shot(s, 'settings-general-light');
    await clickText(s, 'English', '[role=radio]');
    await waitFor(
      async () => (await text(s, '[data-testid=settings-screen] .screen-header h1')) === 'Settings',
      { what: 'English texts' },
    );
    assert.match(await text(s, '[data-testid=nav-settings]'), /Settings/);
    await clickText(s, 'Русский', '[role=radio]');
    await waitFor(
      async () => (await text(s, '[data-testid=settings-screen] .screen-header h1')) === 'Настройки',
      { what: 'Russian texts' },
    );
    const [row] = await select(s, `SELECT value FROM app_setting WHERE key = 'app.language'`);
    assert.equal(row.value, 'ru');
  });

  it('switches the theme at once and keeps it', async () => {
    await openSettings(s);
    await clickText(s, 'Тёмная', '[role=radio]');
    await waitFor(async () => (await s.execute('return document.documentElement.dataset.theme')) === 'dark', {
      what: 'the dark theme',
    });
    const [row] = await select(s, `SELECT value FROM app_setting WHERE key = 'app.theme'`);
    assert.equal(row.value, 'dark');
    await shot(s, 'settings-general-dark');
    for (const tab of ['backups', 'about', 'reset']) {
      await click(s, `[data-testid=settings-tab-${tab}]`);
      await shot(s, `settings-${tab}-dark`);
    }
    await click(s, '[data-testid=sidebar-book]');
    await waitFor(() => exists(s, '[data-testid=books-screen]'), { what: 'the books screen' });
    await shot(s, 'books-dark');
    await click(s, '[data-testid=book-add]');
    await waitFor(() => exists(s, '[data-testid=book-wizard]'), { what: 'the wizard' });
    await shot(s, 'wizard-type-dark');
    await click(s, '[data-testid=wizard-type-business]');
    await click(s, '[data-testid=wizard-next]');
    await shot(s, 'wizard-details-dark');
    await s.execute('document.querySelector(".smodal-close").click()');
    await openSettings(s);
    await clickText(s, 'Светлая', '[role=radio]');
    await waitFor(
      async () => (await s.execute('return document.documentElement.dataset.theme')) === 'light',
      { what: 'the light theme' },
    );
  });

  it('lists a backup with its size and restores it: the old figures come back', async () => {
    const before = await bookTotal(s);
    await openSettings(s, 'backups');
    await s.execute(`
      window.__backupSeen = [];
      new MutationObserver(() => {
        const card = document.querySelector('main [data-testid=backup-progress-card]');
        if (card) window.__backupSeen.push(card.textContent);
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    `);
    await click(s, '[data-testid=backup-now]');
    await waitFor(() => exists(s, '[data-testid=backup-row]'), { what: 'the backup row', timeoutMs: 20000 });
    // The manual backup's staged card at the top of the main area.
    await waitFor(() => s.execute('return window.__backupSeen.length > 0'), { what: 'the backup card' });
    assert.ok(
      (await s.execute('return window.__backupSeen')).some((t) =>
        /Создание бэкапа|Сохранение|Готово/.test(t),
      ),
    );
    assert.match(await text(s, '[data-testid=backup-size]'), /^\d+(,\d)? (Б|КБ|МБ)$/);
    assert.match(await text(s, '[data-testid=kpi-count]'), /Бэкапов1/);
    await shot(s, 'settings-backups-light');

    // A large expense written behind the interface's back; a reload shows it.
    const [account] = await select(s, 'SELECT id FROM account WHERE book_id = ?', [bookId]);
    const now = Date.now();
    await execute(
      s,
      `INSERT INTO "transaction" (id, book_id, account_id, kind, amount_minor, currency, occurred_at, description, status, created_at, updated_at, hlc, device_id)
       VALUES ('0190a000-0000-7000-8000-0000000000aa', ?, ?, 'expense', -5000000, 'RUB', ?, 'Крупная покупка', 'completed', ?, ?, ?, 'e2e')`,
      [bookId, account.id, now, now, now, `${String(now).padStart(15, '0')}-00000001-e2e`],
    );
    await s.execute('location.reload()');
    await waitReady(s);
    const changed = await bookTotal(s);
    assert.notEqual(changed, before);

    await openSettings(s, 'backups');
    await waitFor(() => exists(s, '[data-testid=backup-restore]'), { what: 'the restore button' });
    await click(s, '[data-testid=backup-restore]');
    await waitFor(() => exists(s, '[data-testid=backup-restore-confirm]'), { what: 'the restore dialog' });
    await shot(s, 'settings-restore-light');
    // The restore's screen belongs to the main area: leaving the backups tab keeps it on show.
    await s.execute(`
      window.__restoreSeen = [];
      new MutationObserver(() => {
        const screen = document.querySelector('[data-testid=restore-progress]');
        if (screen) window.__restoreSeen.push({
          settings: !!document.querySelector('[data-testid=settings-screen]'),
          summary: !!document.querySelector('[data-testid=summary-screen]'),
          text: screen.textContent,
        });
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    `);
    await click(s, '[data-testid=backup-restore-confirm]');
    await keys(s, 'gs');
    await waitFor(() => exists(s, '[data-testid=summary-screen]'), {
      what: 'the summary during the restore',
    });
    await waitFor(async () => !(await exists(s, '[data-testid=restore-progress]')), {
      what: 'the restore screen gone',
      timeoutMs: 20000,
    });
    const seen = await s.execute('return window.__restoreSeen');
    assert.ok(
      seen.some((v) => v.summary && !v.settings && v.text.includes('Восстановление из бэкапа')),
      JSON.stringify(seen.slice(-3)),
    );
    await openSettings(s, 'backups');
    // The restored backup becomes the current one, with no restore button of its own.
    await waitFor(
      async () => (await texts(s, '[data-testid=backup-row]')).some((t) => t.includes('текущий')),
      {
        what: 'the restored backup current',
        timeoutMs: 20000,
      },
    );
    assert.equal(await bookTotal(s), before);
    const rows = await select(
      s,
      `SELECT COUNT(*) AS n FROM "transaction" WHERE description = 'Крупная покупка' AND deleted_at IS NULL`,
    );
    assert.equal(rows[0].n, 0);
  });

  it('resets local data: no database, no cloud token in the keyring, backups kept, a fresh start', async () => {
    const bus = app.busAddress();
    const env = { ...app.env, DBUS_SESSION_BUS_ADDRESS: bus, HOME: app.env.XDG_DATA_HOME };
    execFileSync('gnome-keyring-daemon', ['--replace', '--unlock', '--components=secrets'], {
      env,
      input: '\n',
    });
    // A signed-in cloud session as the account client stores it: tokens in the keyring only.
    const stored = await s.hostCommand('plugin:secret|set', {
      key: 'sync.cloud_session',
      value: JSON.stringify({ accessToken: 'acc-e2e', refreshToken: 'ref-e2e' }),
    });
    assert.deepEqual(stored, { ok: { persisted: true } });
    await execute(
      s,
      `INSERT INTO app_setting (key, value, updated_at) VALUES ('sync.cloud_session', ?, 1)
      ON CONFLICT(key) DO UPDATE SET value = excluded.value`,
      [
        JSON.stringify({
          user: { id: 'u1', email: 'a@b.c' },
          tokens: { accessExpiresAt: 1, refreshExpiresAt: 2 },
        }),
      ],
    );
    const lookup = () =>
      spawnSync('secret-tool', ['lookup', 'application', 'Quorva', 'key', 'sync.cloud_session'], {
        env,
      }).stdout.toString();
    assert.match(lookup(), /ref-e2e/);

    const database = join(dataHome, 'Quorva', 'database', 'quorva.sqlite');
    const snapshots = join(dataHome, 'Quorva', 'snapshots');
    assert.ok(existsSync(database));
    const backupsBefore = readdirSync(snapshots);
    assert.ok(backupsBefore.length > 0);

    await openSettings(s, 'reset');
    await click(s, '[data-testid=reset-open]');
    const confirmDisabled = () =>
      s.execute('return document.querySelector("[data-testid=reset-confirm]").disabled');
    assert.equal(await confirmDisabled(), true);
    await clickText(s, 'Я понимаю, что локальные данные будут удалены', '.s-check__label');
    assert.equal(await confirmDisabled(), false);
    await shot(s, 'settings-reset-dialog-light');
    await s.execute('document.querySelector("[data-testid=reset-confirm]").click()');
    await waitFor(() => !existsSync(database), { what: 'the database removed', timeoutMs: 20000 });
    for (const side of ['-wal', '-shm', '-journal']) assert.ok(!existsSync(database + side), `no ${side}`);
    assert.equal(lookup(), '');
    assert.deepEqual(readdirSync(snapshots), backupsBefore);
    await app.close();
    app = null;

    // The next start finds no book and begins with the first-run flow.
    const again = await startApp({ dataHome, env: NO_LANGUAGE });
    try {
      await waitFor(
        () =>
          again.session.execute(
            "return performance.getEntriesByType('mark').some((m) => m.name === 'quorva:mode:onboarding')",
          ),
        { what: 'the onboarding mode', timeoutMs: 30000 },
      );
    } finally {
      await again.close();
    }
  });
});
