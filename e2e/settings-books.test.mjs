// Books on the real executable: the wizard makes a personal and a business book (a name of spaces
// refused), the card form edits one, and a book goes to the archive, comes back, goes again and is
// deleted after its exact name is typed.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startApp, unlockKeyring, waitFor } from './harness.mjs';
import {
  click,
  clickText,
  dataFolder,
  exists,
  NO_LANGUAGE,
  select,
  shot,
  sidebarBookName,
  text,
  texts,
  type,
  waitReady,
} from './settings-helpers.mjs';
import { seedBook, setSetting } from './shell-seed.mjs';
import { pointAtStandin, startStandin } from './standin.mjs';

async function openBooks(s) {
  await click(s, '[data-testid=sidebar-book]');
  await waitFor(() => exists(s, '[data-testid=books-screen]'), { what: 'the books screen' });
}

async function createBook(s, kind, name, regime) {
  await openBooks(s);
  await click(s, '[data-testid=book-add]');
  await click(s, `[data-testid=wizard-type-${kind}]`);
  await click(s, '[data-testid=wizard-next]');
  await type(s, '.st-wizard-name', name);
  if (regime) await click(s, `[data-testid=wizard-regime-${regime}]`);
  await click(s, '[data-testid=wizard-create]');
  await waitFor(async () => (await sidebarBookName(s)) === name, {
    what: `the book ${name} open`,
    timeoutMs: 30000,
  });
  await waitReady(s);
}

const cardNames = (s) => texts(s, '[data-testid=book-card-name]');

/** Opens the card form of the named book and waits until it shows that book. */
async function settingsOf(s, name) {
  await waitFor(
    async () => {
      if (await exists(s, '[data-testid=book-card-form]')) return true;
      const index = (await cardNames(s)).indexOf(name);
      if (index < 0) return false;
      await s.execute('document.querySelectorAll("[data-testid=book-settings]")[arguments[0]].click()', [
        index,
      ]);
      return false;
    },
    { what: `the card form of ${name}`, intervalMs: 300 },
  );
  const shown = await s.execute('return document.querySelector(".st-card-name").value');
  assert.equal(shown, name);
}

/** Archives through the open card form and waits until the form has gone. */
async function archiveFromCard(s) {
  await click(s, '[data-testid=book-archive]');
  await waitFor(
    async () => !(await exists(s, '[data-testid=book-card-form]')) || (await text(s, '[data-testid=banner]')),
    {
      what: 'the archive to finish',
    },
  );
}

describe('books', () => {
  let app;
  let s;
  before(async () => {
    const dataHome = await dataFolder(async (h) => {
      await seedBook(h, { name: 'Домашняя книга', operations: 5 });
      await setSetting(h, 'app.language', 'ru');
    });
    app = await startApp({ dataHome, env: NO_LANGUAGE });
    s = app.session;
    await waitReady(s);
  });
  after(async () => {
    await app?.close();
  });

  it('the wizard refuses a name of spaces and makes a personal book it opens', async () => {
    await openBooks(s);
    await shot(s, 'books-light');
    await click(s, '[data-testid=book-add]');
    await waitFor(() => exists(s, '[data-testid=book-wizard]'), { what: 'the wizard' });
    await shot(s, 'wizard-type-light');
    await click(s, '[data-testid=wizard-next]');
    await type(s, '.st-wizard-name', '    ');
    await click(s, '[data-testid=wizard-create]');
    await waitFor(() => text(s, '.field__note--error'), { what: 'the name error' });
    assert.equal(await text(s, '.field__note--error'), 'Введите название книги');
    await shot(s, 'wizard-details-error-light');
    await type(s, '.st-wizard-name', 'Семья');
    await click(s, '[data-testid=wizard-create]');
    await waitFor(async () => (await sidebarBookName(s)) === 'Семья', {
      what: 'the new book open',
      timeoutMs: 30000,
    });
    const [row] = await select(s, `SELECT kind, default_currency FROM book WHERE name = 'Семья'`);
    assert.deepEqual({ ...row }, { kind: 'personal', default_currency: 'RUB' });
  });

  it('makes a business book with the chosen regime, VAT off and no other passport field', async () => {
    await createBook(s, 'business', 'ИП Проверка', 'npd');
    const [row] = await select(
      s,
      `SELECT kind, tax_regime, vat_enabled, inn, legal_name FROM book WHERE name = 'ИП Проверка'`,
    );
    assert.deepEqual(
      { ...row },
      { kind: 'business', tax_regime: 'npd', vat_enabled: 0, inn: null, legal_name: null },
    );
    const accounts = await select(
      s,
      `SELECT a.kind FROM account a JOIN book b ON b.id = a.book_id WHERE b.name = 'ИП Проверка'`,
    );
    assert.equal(accounts.length, 1);
  });

  it('edits the open book card', async () => {
    await openBooks(s);
    const names = await cardNames(s);
    const index = names.indexOf('ИП Проверка');
    assert.ok(index >= 0, `cards: ${names}`);
    await s.execute('document.querySelectorAll("[data-testid=book-settings]")[arguments[0]].click()', [
      index,
    ]);
    await waitFor(() => exists(s, '[data-testid=book-card-form]'), { what: 'the card form' });
    await shot(s, 'book-card-light');
    await type(s, '.st-card-name', 'ИП Проверка 2');
    await click(s, '[data-testid=book-save]');
    await waitFor(async () => (await sidebarBookName(s)) === 'ИП Проверка 2', { what: 'the renamed book' });
    assert.ok((await cardNames(s)).includes('ИП Проверка 2'));
  });

  it('archives a book, finds it in the archive, restores it, archives it again and deletes it by its exact name', async () => {
    await openBooks(s);
    await settingsOf(s, 'Семья');
    await archiveFromCard(s);
    await waitFor(async () => !(await cardNames(s)).includes('Семья'), { what: 'the book archived' });
    await click(s, '[data-testid=archived-toggle]');
    await waitFor(() => exists(s, '[data-testid=archived-row]'), { what: 'the archive table' });
    assert.match(await text(s, '[data-testid=archived-toggle]'), /Архивные книги · 1/);
    assert.match(await text(s, '[data-testid=archived-row]'), /Семья/);
    await shot(s, 'books-archive-light');
    await click(s, '[data-testid=archived-restore]');
    await waitFor(async () => (await cardNames(s)).includes('Семья'), { what: 'the book restored' });

    await settingsOf(s, 'Семья');
    await archiveFromCard(s);
    await waitFor(async () => !(await cardNames(s)).includes('Семья'), { what: 'archived again' });
    if (!(await exists(s, '[data-testid=archived-row]'))) await click(s, '[data-testid=archived-toggle]');
    await click(s, '[data-testid=archived-delete]');
    await waitFor(() => exists(s, '[data-testid=delete-book-confirm]'), { what: 'the delete dialog' });
    const disabled = () =>
      s.execute('return document.querySelector("[data-testid=delete-book-confirm]").disabled');
    await type(s, '.st-delete-input', 'семья');
    assert.equal(await disabled(), true);
    await shot(s, 'books-delete-light');
    await type(s, '.st-delete-input', 'Семья');
    assert.equal(await disabled(), false);
    await click(s, '[data-testid=delete-book-confirm]');
    await waitFor(async () => !(await exists(s, '[data-testid=archived-row]')), { what: 'the book deleted' });
    const [row] = await select(s, `SELECT deleted_at IS NOT NULL AS gone FROM book WHERE name = 'Семья'`);
    assert.equal(row.gone, 1);
  });

  it('refuses to archive the last active book', async () => {
    // Two books remain active: archive one, then try the other.
    await openBooks(s);
    const names = await cardNames(s);
    assert.equal(names.length, 2, `cards: ${names}`);
    await settingsOf(s, 'Домашняя книга');
    await archiveFromCard(s);
    await waitFor(async () => (await cardNames(s)).length === 1, { what: 'one book left' });
    const left = (await cardNames(s))[0];
    await settingsOf(s, left);
    await click(s, '[data-testid=book-archive]');
    await waitFor(() => text(s, '[data-testid=banner]'), { what: 'the refusal' });
    assert.equal(await text(s, '[data-testid=banner]'), 'Нельзя архивировать последнюю активную книгу.');
    assert.equal(await sidebarBookName(s), left);
  });
});

describe('a shared book', () => {
  let app;
  let s;
  let cloud;
  before(async () => {
    cloud = await startStandin();
    const dataHome = await dataFolder(async (h) => {
      await seedBook(h, { name: 'Домашняя книга', operations: 2 });
      await setSetting(h, 'app.language', 'ru');
    });
    app = await startApp({ dataHome, env: NO_LANGUAGE });
    s = app.session;
    unlockKeyring(app);
    await waitReady(s);
    // The cloud sign-in hook arrives with the sync code, loaded after the first screen.
    await waitFor(() => s.execute('return !!window.__quorvaAutomation'), {
      what: 'the cloud sign-in hook',
      timeoutMs: 20000,
    });
  });
  after(async () => {
    await app?.close();
    await cloud?.stop();
  });

  it('is joined by its code from the wizard, and archiving it keeps the member on the cloud', async () => {
    const owner = cloud.hooks.createUser('owner@example.test', 'owner-pass');
    const guest = cloud.hooks.createUser('guest@example.test', 'guest-pass');
    const bookId = '01900000-0000-7000-8000-0000000e2e01';
    cloud.hooks.addMember(bookId, owner.userId, 'owner');
    const made = await fetch(`${cloud.url}/v1/books/${bookId}/members/invites`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${owner.accessToken}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ role: 'editor' }),
    });
    const { token } = await made.json();

    await pointAtStandin(s, cloud.url);
    const signedIn = await s.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__quorvaAutomation.cloud.signInWithPassword(arguments[0], arguments[1], arguments[2])
         .then(() => done('ok'), (e) => done(String(e?.message ?? e)));`,
      ['guest@example.test', 'guest-pass', cloud.url],
    );
    assert.equal(signedIn, 'ok');

    await openBooks(s);
    await click(s, '[data-testid=book-add]');
    await click(s, '[data-testid=wizard-accept]');
    await waitFor(() => exists(s, '.st-invite-code'), { what: 'the invitation form' });
    await type(s, '.st-invite-code', `QRVLX3-${token}`);
    await type(s, '[data-testid=book-wizard] input:not(.st-invite-code)', 'Гость');
    await shot(s, 'wizard-invite-light');
    // The first pull waits a moment, so the staged card can be seen.
    cloud.hooks.addFault({ method: 'GET', path: `/books/${bookId}/manifest`, delayMs: 1500, times: 1 });
    await clickText(s, 'Подключиться');
    await waitFor(() => exists(s, '[data-testid=flow-progress]'), { what: 'the staged card' });
    await shot(s, 'invite-progress-light');
    await waitFor(async () => (await sidebarBookName(s)) === 'Загружаем…', {
      what: 'the shared book open',
      timeoutMs: 30000,
    });
    await waitReady(s);
    const [membership] = await select(
      s,
      'SELECT role, member_hint_email AS email FROM book_membership WHERE book_id = ? AND deleted_at IS NULL',
      [bookId],
    );
    assert.deepEqual(membership, { role: 'editor', email: 'guest@example.test' });
    assert.equal(cloud.hooks.books.get(bookId)?.members.get(guest.userId), 'editor');

    await openBooks(s);
    await settingsOf(s, 'Загружаем…');
    await archiveFromCard(s);
    await waitFor(async () => (await sidebarBookName(s)) === 'Домашняя книга', {
      what: 'the other book open',
      timeoutMs: 30000,
    });
    // Archiving is this device's own: the member stays on the book for his other devices.
    assert.equal(
      (await select(s, "SELECT count(*) AS n FROM app_setting WHERE key LIKE 'sync.pending_leave.%'"))[0].n,
      0,
    );
    assert.equal(cloud.hooks.books.get(bookId)?.members.get(guest.userId), 'editor');
    assert.ok(!cloud.hooks.requests.includes(`DELETE /books/${bookId}/members/me`));
  });
});
