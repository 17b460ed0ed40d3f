// The sync screen on the real executable against the cloud stand-in: a seeded book signs in from
// the cloud tab, syncs, and its devices and books show; a second instance of the same account
// follows it; after a restore from a backup, "Перезаписать облако" brings the second instance to
// the restored state; turning a book off leaves it on the cloud and keeps its changes here.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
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
  before(async () => {
    cloud = await startStandin();
    cloud.hooks.createUser(EMAIL, PASSWORD);
    const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-sync-screen-')), 'data');
    await withHeadless(dataHome, async (h) => {
      bookId = await seedBook(h, { name: BOOK, operations: 3 });
    });
    first = await startApp({ dataHome, env: RUSSIAN });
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
  it('a book turned off leaves the cloud and keeps its changes here; turned on, it shows the cloud refusing it', async () => {
    const s = first.session;
    const members = () => cloud.hooks.books.get(bookId)?.members.size;
    const puts = () => cloud.hooks.requests.filter((r) => /^PUT \/books\/.+\/events\//.test(r)).length;
    await click(s, '[data-testid=sync-scope] [role=switch]');
    await waitFor(async () => (await bookSwitch(s)) === 'false', { what: 'the switch off' });
    assert.equal(await bookState(s, bookId), 'paused_manual');
    await waitFor(() => members() === 0, { what: 'the leave on the cloud', timeoutMs: 15000 });
    assert.deepEqual(
      await select(s, "SELECT key FROM app_setting WHERE key LIKE 'sync.pending_leave.%'"),
      [],
    );

    const putsBefore = puts();
    assert.ok((await page(first, 'addOperation', -2_500, 'Пока на паузе')).ok);
    // The pass two seconds after the change skips the paused book.
    await new Promise((r) => setTimeout(r, 4000));
    assert.ok(!(await page(first, 'cloud.runSync', { manual: true })).error);
    assert.equal(puts(), putsBefore);
    // The account left the book, so the account's other device is refused it as well.
    assert.ok(!(await page(second, 'cloud.runSync', { manual: true })).error);
    assert.equal(await bookState(second.session, bookId), 'paused_cloud_access_lost');
    assert.ok(!(await descriptions(second)).includes('Пока на паузе'));

    // On again, the pass meets the service's refusal: the switch stays off, with the reason.
    await click(s, '[data-testid=sync-scope] [role=switch]');
    await waitFor(async () => (await bookState(s, bookId)) === 'paused_cloud_access_lost', {
      what: 'the refused book',
      timeoutMs: 20000,
    });
    await waitFor(async () => (await bodyText(s)).includes(`Эта книга загружена в облако под ${EMAIL}`), {
      what: 'the access box',
    });
    assert.equal(await bookSwitch(s), 'false');
    assert.equal(
      await s.execute("return document.querySelector('[data-testid=sync-scope] [role=switch]').disabled"),
      true,
    );
    assert.equal(puts(), putsBefore);
    assert.ok((await descriptions(first)).includes('Пока на паузе'));
    await themed(s, 'dark', 'sync-access-lost');
    await themed(s, 'light', 'sync-access-lost');

    await s.execute(
      "[...document.querySelectorAll('[data-testid=sync-scope] button')].find((b) => b.textContent.trim() === 'Отключить синхронизацию книги').click()",
    );
    await waitFor(async () => (await bookState(s, bookId)) === 'paused_manual', {
      what: 'the book off again',
    });
    await waitFor(
      () =>
        s.execute(
          "return document.querySelector('[data-testid=sync-scope] [role=switch]')?.disabled === false",
        ),
      { what: 'the switch usable again' },
    );
    assert.ok((await descriptions(first)).includes('Пока на паузе'));
  });
});
