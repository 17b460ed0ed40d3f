// The counterparty drawer of a business book signed in to the cloud stand-in: the INN fills the
// company's fields from the registry, a liquidated company is flagged, and a registry failure
// reads as the registry's, not as a missing network.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startApp, unlockKeyring, waitFor } from './harness.mjs';
import { click, exists, shot, type } from './settings-helpers.mjs';
import { seedBook, withHeadless } from './shell-seed.mjs';
import { startStandin } from './standin.mjs';

const RUSSIAN = { LANG: 'ru_RU.UTF-8', LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '' };
const INN_FIELD = '.s-requisites input[inputmode=numeric]';
const LOOKUP = '[aria-label="Заполнить из ЕГРЮЛ"]';

const values = (s) =>
  s.execute(
    "return [...document.querySelectorAll('.s-requisites input, .s-requisites textarea')].map((i) => i.value)",
  );
const innNote = (s) =>
  s.execute(
    `const input = document.querySelector(arguments[0]);
     return input ? document.getElementById(input.getAttribute('aria-describedby') ?? '')?.textContent ?? null : null;`,
    [INN_FIELD],
  );

describe('company lookup by INN', () => {
  let cloud;
  let app;
  let s;
  let bookId;
  before(async () => {
    cloud = await startStandin();
    cloud.hooks.createUser('ip@example.test', 'biz-pass');
    cloud.hooks.setCompany('7707083893', {
      shortName: 'ООО «Старый пример»',
      ogrn: '1027700132195',
      kpp: '773601001',
      address: 'г. Москва, ул. Вавилова, д. 19',
      director: 'Петров Пётр Петрович',
      status: 'liquidated',
    });
    const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-egrul-')), 'data');
    await withHeadless(dataHome, async (h) => {
      bookId = await seedBook(h, { name: 'ИП Иванов', kind: 'business' });
    });
    app = await startApp({ dataHome, env: RUSSIAN });
    s = app.session;
    unlockKeyring(app);
    await waitFor(() => s.execute('return !!window.__quorvaAutomation'), {
      what: 'the shell',
      timeoutMs: 30000,
    });
    const signIn = await s.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.__quorvaAutomation.cloud.signInWithPassword('ip@example.test', 'biz-pass', arguments[0])
         .then(() => done(null), (e) => done(String(e?.message ?? e)));`,
      [cloud.url],
    );
    assert.equal(signIn, null);
  });
  after(async () => {
    await app?.close();
    await cloud?.stop();
  });

  async function openDrawer() {
    await click(s, '[data-testid=nav-counterparties]');
    await click(s, '[data-testid=counterparties-screen] .screen-header__actions button');
    await waitFor(() => exists(s, INN_FIELD), { what: 'the requisites form' });
  }

  it('fills the fields of a found company, flags it as liquidated and saves them', async () => {
    await openDrawer();
    await type(s, INN_FIELD, '7707083893');
    await click(s, LOOKUP);
    await waitFor(async () => (await values(s))[0] === 'ООО «Старый пример»', {
      what: 'the company name',
      timeoutMs: 15000,
    });
    assert.deepEqual(await values(s), [
      'ООО «Старый пример»',
      '7707083893',
      '1027700132195',
      '773601001',
      'г. Москва, ул. Вавилова, д. 19',
      'Руководитель: Петров Пётр Петрович',
    ]);
    assert.equal(await innNote(s), 'Найдено в ЕГРЮЛ · ⚠️ ликвидирована. Проверьте перед сохранением.');
    for (const theme of ['dark', 'light']) {
      await s.execute('document.documentElement.dataset.theme = arguments[0]', [theme]);
      await shot(s, `counterparty-lookup-${theme}`);
    }
    await click(s, '[data-testid=counterparty-save]');
    await waitFor(() => s.execute("return !document.querySelector('[data-testid=counterparty-drawer]')"), {
      what: 'the drawer closed',
    });
    const r = await s.hostCommand('plugin:sql|select', {
      db: 'sqlite:quorva.sqlite',
      query:
        'SELECT name, inn, ogrn, kpp, egrul_status, note FROM counterparty WHERE book_id = ? AND inn IS NOT NULL',
      values: [bookId],
    });
    assert.deepEqual(r.ok, [
      {
        name: 'ООО «Старый пример»',
        inn: '7707083893',
        ogrn: '1027700132195',
        kpp: '773601001',
        egrul_status: 'liquidated',
        note: 'Руководитель: Петров Пётр Петрович',
      },
    ]);
  });

  it('a registry failure and an unknown INN each say what happened', async () => {
    await openDrawer();
    await type(s, INN_FIELD, '7707083893');
    cloud.hooks.addFault({ path: '/egrul/', status: 200, body: '{"status":"egrul_error","code":"timeout"}' });
    await click(s, LOOKUP);
    await waitFor(
      async () => (await innNote(s)) === 'Реестр ЕГРЮЛ не ответил — попробуйте позже или заполните вручную',
      {
        what: 'the registry failure',
        timeoutMs: 15000,
      },
    );
    await type(s, INN_FIELD, '500100732259');
    await click(s, LOOKUP);
    await waitFor(async () => (await innNote(s)) === 'ИНН не найден в ЕГРЮЛ — заполните вручную', {
      what: 'the unknown INN',
      timeoutMs: 15000,
    });
    assert.equal((await values(s))[0], '');
  });
});
