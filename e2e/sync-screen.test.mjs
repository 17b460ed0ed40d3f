// The sync screen on the real executable against the cloud stand-in: a seeded book signs in from
// the cloud tab, syncs, and its devices and books show; a second instance of the same account
// follows it; after a restore from a backup, "Перезаписать облако" brings the second instance to
// the restored state; a book turned off and on again goes up anew; disconnecting drops the books
// still loading; the password reset link reaches the system opener.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { automation, sqlSelect as select } from './driver.mjs';
import { startApp, unlockKeyring, waitFor } from './harness.mjs';
import { click, exists, shot, texts } from './settings-helpers.mjs';
import { seedBook, withHeadless } from './shell-seed.mjs';
import { pointAtStandin, startStandin } from './standin.mjs';

const RUSSIAN = { LANG: 'ru_RU.UTF-8', LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '' };
const EMAIL = 'anna@example.test';
const PASSWORD = 'secret-pass';
const BOOK = 'Домашняя книга';

async function element(s, selector) {
  const el = await s.cmd('POST', '/element', { using: 'css selector', value: selector });
  return Object.values(el)[0];
}
const typeInto = async (s, selector, text) =>
  s.cmd('POST', `/element/${await element(s, selector)}/value`, { text });
const bodyText = (s) => s.execute('return document.body.innerText');
const ready = (s) =>
  s.execute("return performance.getEntriesByType('mark').some((m) => m.name === 'quorva:mode:ready')");

const page = (app, path, ...args) => automation(app.session, path, ...args);
const descriptions = async (app) =>
  ((await page(app, 'operations')).ok ?? []).map((o) => o.description ?? '').sort();

const bookState = async (s, bookId) =>
  (await select(s, 'SELECT value FROM app_setting WHERE key = ?', [`sync.book.state.${bookId}`]))[0]?.value;

async function openSync(s) {
  await s.execute(
    "[...document.querySelectorAll('nav a, nav button, a, button')].find((e) => e.textContent.trim() === 'Синхронизация').click()",
  );
  await waitFor(() => exists(s, '[data-testid=sync-scope], [data-testid=sync-login]'), {
    what: 'the sync screen',
    timeoutMs: 15000,
  });
}
const bookSwitch = (s) =>
  s.execute(
    'const el = document.querySelector(`[data-testid=sync-scope] [role=switch]`); return el?.getAttribute("aria-checked") ?? null',
  );
/** Waits for the sync screen's pass to end. */
const passEnded = (s) =>
  waitFor(
    async () =>
      (await s.execute("return document.querySelector('[data-testid=sync-now]')?.textContent")) ===
      'Обновить сейчас',
    { what: 'the pass to end', timeoutMs: 30000 },
  );
const themed = async (s, theme, name) => {
  await s.execute('document.documentElement.dataset.theme = arguments[0]', [theme]);
  await shot(s, `${name}-${theme}`);
};

describe('sync screen', () => {
  let cloud;
  let first;
  let second;
  let bookId;
  let opened;
  before(async () => {
    cloud = await startStandin();
    cloud.hooks.createUser(EMAIL, PASSWORD);
    const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-sync-screen-')), 'data');
    await withHeadless(dataHome, async (h) => {
      bookId = await seedBook(h, { name: BOOK, operations: 3 });
    });
    // The system opener of this run: it writes down what it was asked to open.
    const bin = mkdtempSync(join(tmpdir(), 'quorva-opener-'));
    opened = join(bin, 'opened.txt');
    writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> "${opened}"\n`);
    chmodSync(join(bin, 'xdg-open'), 0o755);
    first = await startApp({ dataHome, env: { ...RUSSIAN, PATH: `${bin}:${process.env.PATH}` } });
    unlockKeyring(first);
  });
  after(async () => {
    await second?.close();
    await first?.close();
    await cloud?.stop();
  });

  it('signs a seeded book in to the cloud, syncs it and lists the device and the book', async () => {
    const s = first.session;
    await waitFor(() => ready(s), { what: 'the ready book', timeoutMs: 30000 });
    await pointAtStandin(s, cloud.url);
    await openSync(s);
    await themed(s, 'light', 'sync-login');
    await themed(s, 'dark', 'sync-login');
    await typeInto(s, '[data-testid=sync-login] input[type=email]', EMAIL);
    await typeInto(s, '[data-testid=sync-login] input[type=password]', PASSWORD);
    await s.execute("document.querySelector('[data-testid=sync-submit]').click()");
    await waitFor(() => exists(s, '[data-testid=sync-status]'), {
      what: 'the status card',
      timeoutMs: 30000,
    });
    await waitFor(async () => (await bodyText(s)).includes(EMAIL), { what: 'the account' });
    await waitFor(
      async () =>
        (
          await s.execute("return document.querySelector('[data-testid=sync-last]')?.textContent ?? ''")
        ).includes(BOOK),
      { what: 'the last sync line', timeoutMs: 30000 },
    );
    await waitFor(async () => (await bodyText(s)).includes('Десктоп'), {
      what: 'this device',
      timeoutMs: 15000,
    });
    const scope = await s.execute("return document.querySelector('[data-testid=sync-scope]').innerText");
    assert.match(scope, new RegExp(BOOK));
    assert.equal(await bookSwitch(s), 'true');
    // The seeded rows carry no journal: the first change publishes the book with its snapshot.
    assert.ok((await page(first, 'addOperation', -1_200, 'Первая запись')).ok);
    await waitFor(
      () => [...cloud.hooks.books.values()].some((b) => b.manifest?.text.includes('head_snapshot_uri')),
      {
        what: 'the book in the cloud',
        timeoutMs: 20000,
      },
    );
    await themed(s, 'dark', 'sync-status');
    await themed(s, 'light', 'sync-status');
  });

  it('a second instance of the account discovers the book with its operations', async () => {
    const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-sync-second-')), 'data');
    await withHeadless(dataHome, (h) => seedBook(h, { name: 'Личная книга' }));
    second = await startApp({ dataHome, env: RUSSIAN });
    unlockKeyring(second);
    await waitFor(() => second.session.execute('return !!window.__quorvaAutomation'), {
      what: 'the second shell',
      timeoutMs: 30000,
    });
    const signIn = await page(second, 'cloud.signInWithPassword', EMAIL, PASSWORD, cloud.url);
    assert.ok(!signIn.error, signIn.error);
    await waitFor(
      async () => {
        if (!(await second.session.execute('return !!window.__quorvaAutomation'))) return false;
        return (await descriptions(second)).length === 4;
      },
      { what: 'the book on the second', timeoutMs: 40000 },
    ).catch(async (e) => {
      const shown = JSON.stringify(await page(second, 'operations'));
      const books = JSON.stringify(await select(second.session, 'SELECT id, name FROM book'));
      const ops = JSON.stringify(
        await select(second.session, 'SELECT book_id, description FROM "transaction"'),
      );
      throw new Error(
        `${e.message}: ${shown} ${books} ${ops} ${JSON.stringify([...cloud.hooks.books.keys()])}`,
      );
    });
  });

  it('after a restore, "Перезаписать облако" brings the second instance to the restored state', async () => {
    const s = first.session;
    const restored = await descriptions(first);
    await click(s, '[data-testid=nav-settings]');
    await waitFor(() => exists(s, '[data-testid=settings-screen]'), { what: 'the settings screen' });
    await click(s, '[data-testid=settings-tab-backups]');
    await click(s, '[data-testid=backup-now]');
    // Passes leave backups of their own: the one to restore is the manual one.
    const manualRow = async () =>
      (await texts(s, '[data-testid=backup-row]')).find((t) => t.includes('ручной')) ?? null;
    await waitFor(manualRow, { what: 'the manual backup', timeoutMs: 20000 });

    assert.ok((await page(first, 'addOperation', -9_900, 'После бэкапа')).ok);
    await waitFor(async () => (await descriptions(second)).includes('После бэкапа'), {
      what: 'the later change on the second',
      timeoutMs: 20000,
    });

    await waitFor(
      () =>
        s.execute(
          `const row = [...document.querySelectorAll('[data-testid=backup-row]')].find((r) => r.textContent.includes('ручной'));
           const button = row?.querySelector('[data-testid=backup-restore]');
           if (!button || button.disabled) return false; button.click(); return true;`,
        ),
      { what: 'the restore of the manual backup' },
    );
    await click(s, '[data-testid=backup-restore-confirm]');
    await waitFor(async () => (await manualRow())?.includes('текущий'), {
      what: 'the restored backup',
      timeoutMs: 20000,
    });
    assert.equal(await bookState(s, bookId), 'paused_after_restore');
    assert.deepEqual(await descriptions(first), restored);

    await openSync(s);
    await waitFor(async () => (await bodyText(s)).includes('восстановлена из локального бэкапа'), {
      what: 'the restore note',
    });
    assert.equal(await bookSwitch(s), 'false');
    await click(s, '[data-testid=sync-scope] [role=switch]');
    await waitFor(() => exists(s, '[data-testid=sync-overwrite]'), { what: 'the overwrite dialog' });
    await themed(s, 'dark', 'sync-restore-dialog');
    await themed(s, 'light', 'sync-restore-dialog');
    await click(s, '[data-testid=sync-overwrite]');
    await waitFor(async () => (await bookSwitch(s)) === 'true', {
      what: 'the book syncing again',
      timeoutMs: 30000,
    });
    await passEnded(s);

    await waitFor(
      async () => {
        await page(second, 'cloud.runSync', { manual: true });
        if (!(await second.session.execute('return !!window.__quorvaAutomation'))) return false;
        return JSON.stringify(await descriptions(second)) === JSON.stringify(restored);
      },
      { what: 'the restored state on the second', timeoutMs: 40000, intervalMs: 1000 },
    );
    // The first keeps what it restored after its own next pass.
    assert.ok(!(await page(first, 'cloud.runSync', { manual: true })).error);
    assert.deepEqual(await descriptions(first), restored);
  });
  it('a book turned off and on again on the second goes up anew, and the first gets what was written meanwhile', async () => {
    const s = second.session;
    const members = () => cloud.hooks.books.get(bookId)?.members.size;
    const puts = () => cloud.hooks.requests.filter((r) => /^PUT \/books\/.+\/events\//.test(r)).length;
    await openSync(s);
    await waitFor(async () => (await bookSwitch(s)) === 'true', { what: 'the switch on the second' });
    await click(s, '[data-testid=sync-scope] [role=switch]');
    await waitFor(async () => (await bookSwitch(s)) === 'false', { what: 'the switch off' });
    assert.equal(await bookState(s, bookId), 'paused_manual');
    await waitFor(() => members() === 0, { what: 'the leave on the cloud', timeoutMs: 15000 });
    assert.deepEqual(
      await select(s, "SELECT key FROM app_setting WHERE key LIKE 'sync.pending_leave.%'"),
      [],
    );

    const putsBefore = puts();
    assert.ok((await page(second, 'addOperation', -2_500, 'Пока на паузе')).ok);
    // The pass two seconds after the change skips the paused book.
    await new Promise((r) => setTimeout(r, 4000));
    assert.ok(!(await page(second, 'cloud.runSync', { manual: true })).error);
    assert.equal(puts(), putsBefore);

    // The account left the book, so the account's other device is refused it meanwhile, and its
    // status card says so instead of a clean pass.
    const f = first.session;
    await openSync(f);
    await click(f, '[data-testid=sync-now]');
    await waitFor(async () => (await bookState(f, bookId)) === 'paused_cloud_access_lost', {
      what: 'the refusal on the first',
      timeoutMs: 20000,
    });
    await waitFor(
      async () =>
        (
          await f.execute("return document.querySelector('[data-testid=sync-last]')?.textContent ?? ''")
        ).includes(`Облако не приняло книгу «${BOOK}»`),
      { what: 'the refusal on the status card', timeoutMs: 20000 },
    );
    assert.equal(await exists(f, '[data-testid=sync-done]'), false);
    await themed(f, 'dark', 'sync-refused');
    await themed(f, 'light', 'sync-refused');
    await themed(f, 'dark', 'sync-access-lost');
    await themed(f, 'light', 'sync-access-lost');

    // On again on the second: nobody holds the book on the cloud, so it goes up as a new book.
    await click(s, '[data-testid=sync-scope] [role=switch]');
    await waitFor(async () => (await bookSwitch(s)) === 'true', {
      what: 'the switch on again',
      timeoutMs: 20000,
    });
    await passEnded(s);
    assert.equal(await bookState(s, bookId), 'active');
    assert.equal(members(), 1);
    const manifest = JSON.parse(cloud.hooks.books.get(bookId)?.manifest?.text ?? '{}');
    assert.equal(manifest.head_snapshot_uri, 'snapshots/0000000001.snap');
    assert.ok((await descriptions(second)).includes('Пока на паузе'));

    // The first finds the book in the account's list again and takes the edit made meanwhile.
    await waitFor(
      async () => {
        if ((await f.execute("return document.querySelector('[data-testid=sync-now]')?.disabled")) === false)
          await click(f, '[data-testid=sync-now]');
        return (await descriptions(first)).includes('Пока на паузе');
      },
      { what: 'the edit on the first', timeoutMs: 40000, intervalMs: 2000 },
    );
    assert.equal(await bookState(f, bookId), 'active');
    await passEnded(f);
    assert.deepEqual(await descriptions(first), await descriptions(second));
  });

  it('disconnecting drops the books still waiting for their first pull', async () => {
    const s = first.session;
    // A cloud book without a manifest: discovery makes its shell, and no pull can fill it.
    const waiting = '0190ffff-0000-7000-8000-00000000000a';
    const owner = [...cloud.hooks.books.get(bookId).members.keys()][0];
    cloud.hooks.addMember(waiting, owner, 'owner');
    await openSync(s);
    await passEnded(s);
    await click(s, '[data-testid=sync-now]');
    await waitFor(
      async () =>
        (await select(s, 'SELECT name FROM book WHERE id = ?', [waiting]))[0]?.name === 'Загружаем…',
      { what: 'the shell of the waiting book', timeoutMs: 20000 },
    );
    await passEnded(s);
    await s.execute('window.confirm = () => true');
    await s.execute(
      "[...document.querySelectorAll('[data-testid=sync-status] button')].find((b) => b.textContent.trim() === 'Отключить').click()",
    );
    await waitFor(() => exists(s, '[data-testid=sync-login]'), { what: 'the login card', timeoutMs: 15000 });
    assert.deepEqual(await select(s, 'SELECT id FROM book WHERE name = ?', ['Загружаем…']), []);
    assert.ok((await descriptions(first)).includes('Пока на паузе'));
    await themed(s, 'dark', 'sync-disconnected');
    await themed(s, 'light', 'sync-disconnected');
  });

  it('an English window at its narrowest: the devices failure in English, the account clear of its badge', async () => {
    const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-sync-en-')), 'data');
    await withHeadless(dataHome, (h) => seedBook(h, { name: 'Home' }));
    const app = await startApp({
      dataHome,
      env: { LANG: 'en_US.UTF-8', LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '' },
    });
    try {
      unlockKeyring(app);
      const s = app.session;
      await waitFor(() => ready(s), { what: 'the book', timeoutMs: 30000 });
      await pointAtStandin(s, cloud.url);
      await waitFor(() => s.execute('return !!window.__quorvaAutomation'), { what: 'the cloud' });
      // A long address, as real ones are: it has to wrap in the narrow window below.
      const long = 'konstantin.konstantinopolsky@example.test';
      cloud.hooks.createUser(long, PASSWORD);
      assert.ok(!(await page(app, 'cloud.signInWithPassword', long, PASSWORD, cloud.url)).error);
      cloud.hooks.addFault({ method: 'GET', path: '/auth/sessions', status: 500, times: 1000 });
      await s.execute(
        "[...document.querySelectorAll('nav a, nav button')].find((e) => e.textContent.trim() === 'Sync').click()",
      );
      const failure = await waitFor(
        () =>
          s.execute(
            "return [...document.querySelectorAll('[data-testid=sync-devices] [role=alert], [data-testid=sync-devices] .alert')].map((e) => e.textContent).join(' ') || null",
          ),
        { what: 'the failure on the devices card', timeoutMs: 30000 },
      );
      assert.match(failure, /Could not load the devices/);
      assert.doesNotMatch(failure, /[А-Яа-яЁё]/);
      // The narrowest window: the account's e-mail wraps inside its column, short of the badge.
      await s.setWindowRect({ width: 960, height: 700 });
      const clash = await waitFor(
        () =>
          s.execute(`const head = document.querySelector('[data-testid=sync-status] .sync-card-head');
            if (!head || window.innerWidth > 1000) return null;
            const sub = head.querySelector('.sync-card-title .t-small');
            const badge = head.querySelector('.s-badge').getBoundingClientRect();
            return { right: Math.round(sub.getBoundingClientRect().right), badge: Math.round(badge.left),
              overflow: sub.scrollWidth - sub.clientWidth };`),
        { what: 'the narrow status card' },
      );
      assert.ok(clash.overflow <= 0 && clash.right <= clash.badge, JSON.stringify(clash));
      await themed(s, 'light', 'sync-devices-failed-en');
      await themed(s, 'dark', 'sync-devices-failed-en');
    } finally {
      cloud.hooks.clearFaults();
      await app.close();
    }
  });

  it('the password reset link reaches the system opener with the account site', async () => {
    const s = first.session;
    await openSync(s);
    await s.execute(
      "[...document.querySelectorAll('[data-testid=sync-login] button')].find((b) => b.textContent.trim() === 'Восстановить пароль').click()",
    );
    await waitFor(() => existsSync(opened) && readFileSync(opened, 'utf8').trim() !== '', {
      what: 'the opener called',
      timeoutMs: 10000,
    });
    assert.equal(readFileSync(opened, 'utf8').trim(), 'https://account.quorva.app/forgot');
  });
});
