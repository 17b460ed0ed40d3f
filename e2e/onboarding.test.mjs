// The first start on the real executable: from an empty data folder through the onboarding to a
// ready personal book, to a business book with its tax regime, and signed in to the cloud stand-in
// to a default book or to the account's book made on another device.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { automation, sqlSelect as select } from './driver.mjs';
import { startApp, unlockKeyring, waitFor } from './harness.mjs';
import { withOpened } from './opened.mjs';
import { seedBook, withHeadless } from './shell-seed.mjs';
import { pointAtStandin, startStandin } from './standin.mjs';

const RUSSIAN = { LANG: 'ru_RU.UTF-8', LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '' };

async function element(s, selector) {
  const el = await s.cmd('POST', '/element', { using: 'css selector', value: selector });
  return Object.values(el)[0];
}
const click = async (s, selector) => s.cmd('POST', `/element/${await element(s, selector)}/click`, {});
const typeInto = async (s, selector, text) =>
  s.cmd('POST', `/element/${await element(s, selector)}/value`, { text });
const clickText = (s, text) =>
  s.execute(
    `const el = [...document.querySelectorAll('button')].find((b) => b.textContent.includes(arguments[0]));
     if (!el) return false; el.click(); return true;`,
    [text],
  );
const step = (s) =>
  s.execute("return document.querySelector('[data-testid=onboarding]')?.dataset.step ?? null");
const ready = (s) =>
  s.execute("return performance.getEntriesByType('mark').some((m) => m.name === 'quorva:mode:ready')");

/** Signs in through the onboarding's login step; the first password may be wrong on purpose. */
async function signInFromOnboarding(s, cloud, email, passwords) {
  await waitFor(async () => (await step(s)) === 'choice', { what: 'the choice step', timeoutMs: 20000 });
  await pointAtStandin(s, cloud.url);
  await click(s, '[data-pick=connect]');
  await click(s, '[data-testid=onboarding-next]');
  await waitFor(async () => (await step(s)) === 'login', { what: 'the login step' });
  await typeInto(s, 'input[type=email]', email);
  for (const [i, password] of passwords.entries()) {
    if (i > 0) await s.execute("const i = document.querySelector('input[type=password]'); i.select();");
    await typeInto(s, 'input[type=password]', password);
    // The submit button, not the providers' "Войти с …" buttons above it.
    await click(s, '[data-testid=onboarding] form button[type=submit]');
    if (i < passwords.length - 1) {
      await waitFor(
        async () =>
          (await s.execute('return document.body.textContent')).includes('Неверный email или пароль'),
        { what: 'the sign-in error' },
      );
    }
  }
}

async function createBook(s, { kind, name, regime }) {
  await waitFor(async () => (await step(s)) === 'choice', { what: 'the choice step', timeoutMs: 20000 });
  await click(s, `[data-pick=${kind}]`);
  await click(s, '[data-testid=onboarding-next]');
  await waitFor(async () => (await step(s)) === 'details', { what: 'the details step' });
  await typeInto(s, 'input[name=book-name]', '   ');
  assert.equal(
    await s.execute("return document.querySelector('[data-testid=onboarding-create]').disabled"),
    true,
  );
  await s.execute("const i = document.querySelector('input[name=book-name]'); i.select();");
  await typeInto(s, 'input[name=book-name]', name);
  if (regime) assert.ok(await clickText(s, regime));
  await click(s, '[data-testid=onboarding-create]');
  await waitFor(() => ready(s), { what: 'the ready book', timeoutMs: 20000 });
}

describe('onboarding', () => {
  it('the local way ends in a ready personal book with its first account', async () => {
    const app = await startApp({ env: RUSSIAN });
    try {
      const s = app.session;
      await createBook(s, { kind: 'personal', name: 'Семейная' });
      const books = await select(s, 'SELECT name, kind, default_currency FROM book');
      assert.deepEqual(books, [{ name: 'Семейная', kind: 'personal', default_currency: 'RUB' }]);
      const accounts = await select(s, 'SELECT name, kind FROM account');
      assert.deepEqual(accounts, [{ name: 'Карта', kind: 'card' }]);
      await waitFor(async () => (await s.execute('return document.body.textContent')).includes('Семейная'), {
        what: 'the book name in the shell',
      });
    } finally {
      await app.close();
    }
  });

  it('a business book keeps the regime chosen on the details step', async () => {
    const app = await startApp({ env: RUSSIAN });
    try {
      const s = app.session;
      await createBook(s, { kind: 'business', name: 'ИП Соколова', regime: 'Самозанятый (НПД)' });
      const books = await select(s, 'SELECT name, kind, tax_regime FROM book');
      assert.deepEqual(books, [{ name: 'ИП Соколова', kind: 'business', tax_regime: 'npd' }]);
    } finally {
      await app.close();
    }
  });
});

describe('onboarding with the cloud', () => {
  it('signing in to an account without books opens a new default book', () =>
    withOpened(async (keep) => {
      const cloud = keep(await startStandin());
      const app = keep(await startApp({ env: RUSSIAN }));
      const s = app.session;
      const keyring = unlockKeyring(app);
      cloud.hooks.createUser('anna@example.test', 'secret-pass');
      await signInFromOnboarding(s, cloud, 'anna@example.test', ['wrong-pass', 'secret-pass']);
      await waitFor(() => ready(s), { what: 'the ready book', timeoutMs: 30000 });
      const books = await select(s, 'SELECT name, kind FROM book');
      assert.deepEqual(books, [{ name: 'Личная книга', kind: 'personal' }]);
      const stored = await select(s, "SELECT value FROM app_setting WHERE key = 'sync.cloud_session'");
      assert.equal(stored.length, 1);
      assert.ok(!stored[0].value.includes('accessToken'), 'tokens stay out of the settings table');
      const secret = execFileSync(
        'secret-tool',
        ['lookup', 'application', 'Quorva', 'key', 'sync.cloud_session'],
        {
          env: keyring,
        },
      ).toString();
      assert.ok(secret.includes('refreshToken'), 'the tokens are in the desktop keyring');
    }));

  it('signing in to an account with a book opens that book with its operations', () =>
    withOpened(async (keep) => {
      const cloud = keep(await startStandin());
      const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-onboarding-')), 'data');
      await withHeadless(dataHome, (h) => seedBook(h, { name: 'Общая касса' }));
      const first = keep(await startApp({ dataHome, env: RUSSIAN }));
      unlockKeyring(first);
      await waitFor(() => first.session.execute('return !!window.__quorvaAutomation'), {
        what: 'the first ready shell',
        timeoutMs: 20000,
      });
      const email = 'boris@example.test';
      assert.deepEqual(
        await automation(first.session, 'cloud.register', email, 'пароль-надёжный', cloud.url),
        {
          ok: null,
        },
      );
      const code = cloud.hooks.lastMailedCode(email);
      assert.deepEqual(await automation(first.session, 'cloud.verifyEmail', email, code, cloud.url), {
        ok: null,
      });
      assert.ok((await automation(first.session, 'addOperation', -27_500, 'Хлеб и молоко')).ok);
      const snapshotted = (b) => b.manifest && JSON.parse(b.manifest.text).head_snapshot_uri;
      await waitFor(() => [...cloud.hooks.books.values()].some(snapshotted), {
        what: 'the book in the cloud',
        timeoutMs: 20000,
      });

      const second = keep(await startApp({ env: RUSSIAN }));
      const s = second.session;
      unlockKeyring(second);
      await signInFromOnboarding(s, cloud, email, ['пароль-надёжный']);
      await waitFor(() => ready(s), { what: 'the ready book', timeoutMs: 30000 });
      await waitFor(
        async () =>
          (await select(s, 'SELECT name FROM book WHERE deleted_at IS NULL')).some(
            (b) => b.name === 'Общая касса',
          ),
        { what: 'the cloud book on the new device', timeoutMs: 30000 },
      );
      await waitFor(
        async () =>
          (await select(s, 'SELECT description FROM "transaction" WHERE description = \'Хлеб и молоко\''))
            .length === 1,
        { what: 'the pulled operation', timeoutMs: 30000 },
      );
      // No default book is made beside it, and the shell shows the pulled book.
      assert.deepEqual(
        (await select(s, 'SELECT name FROM book WHERE deleted_at IS NULL')).map((b) => b.name),
        ['Общая касса'],
      );
      await waitFor(
        async () => (await s.execute('return document.body.textContent')).includes('Общая касса'),
        {
          what: 'the book name in the shell',
        },
      );
    }));
});
