// The first start on the real executable: from an empty data folder through the onboarding to a
// ready personal book, and to a business book with its tax regime.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { describe, it } from 'node:test';
import { startApp, unlockKeyring, waitFor } from './harness.mjs';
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

async function select(s, query) {
  const r = await s.hostCommand('plugin:sql|select', { db: 'sqlite:quorva.sqlite', query, values: [] });
  assert.ok(r.ok, JSON.stringify(r));
  return r.ok;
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
  it('signing in to an account without books opens a new default book', async () => {
    const cloud = await startStandin();
    const app = await startApp({ env: RUSSIAN });
    try {
      const s = app.session;
      const keyring = unlockKeyring(app);
      cloud.hooks.createUser('anna@example.test', 'secret-pass');
      await waitFor(async () => (await step(s)) === 'choice', { what: 'the choice step', timeoutMs: 20000 });
      await pointAtStandin(s, cloud.url);
      await click(s, '[data-pick=connect]');
      await click(s, '[data-testid=onboarding-next]');
      await waitFor(async () => (await step(s)) === 'login', { what: 'the login step' });
      await typeInto(s, 'input[type=email]', 'anna@example.test');
      await typeInto(s, 'input[type=password]', 'wrong-pass');
      assert.ok(await clickText(s, 'Войти'));
      await waitFor(
        async () =>
          (await s.execute('return document.body.textContent')).includes('Неверный email или пароль'),
        { what: 'the sign-in error' },
      );
      await s.execute("const i = document.querySelector('input[type=password]'); i.select();");
      await typeInto(s, 'input[type=password]', 'secret-pass');
      assert.ok(await clickText(s, 'Войти'));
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
    } finally {
      await app.close();
      await cloud.stop();
    }
  });
});
