// Files as other programs really write them, through the real window, each picked through the
// native dialog and imported with the wizard's own clicks: a Quicken-style QIF with two-digit
// years, space-padded dates and a split record; a bank CSV with operation and processing dates
// and a card number; CoinKeeper's own CSV. Their operations are read back from the book.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { CTRL, ENTER, keys } from './driver.mjs';
import { repoRoot, startApp, waitFor } from './harness.mjs';
import { NO_LANGUAGE } from './settings-helpers.mjs';
import { seedBook, setSetting, withHeadless } from './shell-seed.mjs';

const DB = 'sqlite:quorva.sqlite';
// The window runs in Moscow; the book's moments are read back in the same zone here.
process.env.TZ = 'Europe/Moscow';

const QIF = [
  '!Account',
  'NChecking',
  'TBank',
  '^',
  '!Type:Bank',
  'D8/ 1/97',
  'T-100.00',
  'PShop',
  'SFood/Business',
  '$-55.25',
  'SHousehold',
  '$-44.75',
  '^',
  "D1/ 2'00",
  'T250.00',
  'PEmployer',
  'LSalary',
  '^',
  '',
].join('\r\n');

const xpathText = (text) => `"${text.replaceAll('"', '\\"')}"`;

async function clickButton(s, label, { startsWith = false } = {}) {
  const test = startsWith
    ? `starts-with(normalize-space(), ${xpathText(label)})`
    : `normalize-space()=${xpathText(label)}`;
  const el = await waitFor(
    async () => {
      const found = await s.cmd('POST', '/elements', {
        using: 'xpath',
        value: `//button[${test} and not(@disabled)]`,
      });
      return found[0];
    },
    { what: `the button «${label}»`, timeoutMs: 15000 },
  );
  await s.cmd('POST', `/element/${Object.values(el)[0]}/click`, {});
}

const bodyText = (s) => s.execute('return document.body.innerText');
const waitForText = (s, text, timeoutMs = 15000) =>
  waitFor(async () => (await bodyText(s)).includes(text), { what: `the text «${text}»`, timeoutMs });

const select = async (s, query, values = []) => {
  const r = await s.hostCommand('plugin:sql|select', { db: DB, query, values });
  if (!('ok' in r)) throw new Error(`select failed: ${JSON.stringify(r)}`);
  return r.ok;
};

const localDay = (ms) => {
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
};

async function openWizard(s) {
  await keys(s, { mods: [CTRL], key: 'k' });
  await waitFor(() => s.execute("return document.activeElement?.getAttribute('role') === 'combobox'"), {
    what: 'the palette search',
  });
  await keys(s, 'Импорт операций', ENTER);
  await waitForText(s, 'Откуда переносите?');
}

describe('files other programs write, through the window', () => {
  let app;
  let s;
  let answers;
  const files = mkdtempSync(join(tmpdir(), 'quorva-import-real-e2e-'));

  before(async () => {
    const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-import-real-')), 'data');
    await withHeadless(dataHome, async (h) => {
      await seedBook(h, { name: 'Домашняя книга' });
      await setSetting(h, 'app.language', 'ru');
    });
    answers = join(files, 'answers.json');
    writeFileSync(answers, JSON.stringify({ open: null }));
    app = await startApp({
      dataHome,
      env: { ...NO_LANGUAGE, TZ: 'Europe/Moscow', QUORVA_DIALOG_SCRIPT: answers },
    });
    s = app.session;
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=nav-summary]')"), {
      what: 'the side bar',
      timeoutMs: 20000,
    });
  });
  after(async () => {
    await app?.close();
  });

  it('imports a QIF with two-digit years and a split, each split its own operation on its written day', async () => {
    const path = join(files, 'quicken.qif');
    writeFileSync(path, QIF);
    writeFileSync(answers, JSON.stringify({ open: path }));
    await openWizard(s);
    await clickButton(s, 'CoinKeeper', { startsWith: true });
    await waitForText(s, 'Превью импорта · QIF');
    assert.match(await bodyText(s), /Файл: quicken\.qif\. Распознано 3 операции/);
    await clickButton(s, 'Импортировать 3');
    await waitForText(s, 'Импорт «QIF»: 3 из 3 операций', 30000);

    const ops = await select(
      s,
      `SELECT t.amount_minor AS amount, t.occurred_at AS at, c.name AS category FROM "transaction" t
       JOIN import_batch b ON b.id = t.import_batch_id LEFT JOIN category c ON c.id = t.category_id
       WHERE b.file_name = 'quicken.qif' AND t.deleted_at IS NULL ORDER BY t.occurred_at, t.amount_minor`,
    );
    // 97 is 1997 and '00 is 2000; the split's two parts keep their categories, the class left out.
    assert.deepEqual(
      ops.map((o) => [o.amount, localDay(o.at), o.category]),
      [
        [-5525, '1997-08-01', 'Food'],
        [-4475, '1997-08-01', 'Household'],
        [25000, '2000-01-02', 'Salary'],
      ],
    );
  });

  it('imports a bank CSV on its operation dates, not its processing dates', async () => {
    const path = join(files, 'sber.csv');
    writeFileSync(
      path,
      [
        'Дата совершения операции;Дата обработки операции;Номер карты;Сумма в валюте счёта;Описание',
        '16.06.2024 10:00;17.06.2024;*6833;-100,00;Кафе у дома',
        '30.06.2024 23:10;01.07.2024;*6833;2 000,00;Зачисление',
        '',
      ].join('\r\n'),
    );
    writeFileSync(answers, JSON.stringify({ open: path }));
    await openWizard(s);
    await clickButton(s, 'Универсальный CSV / XLSX / JSON', { startsWith: true });
    await clickButton(s, 'Выбрать файл');
    await waitForText(s, 'Файл: sber.csv · CSV · ; · 2 строки.');
    await clickButton(s, 'Превью →');
    await waitForText(s, 'Импортирую 2 транзакции.');
    await clickButton(s, 'Импортировать 2');
    await waitForText(s, 'Импорт CSV: 2 операции из 2 строк', 30000);
    const ops = await select(
      s,
      `SELECT t.amount_minor AS amount, t.occurred_at AS at, a.name AS account FROM "transaction" t
       JOIN import_batch b ON b.id = t.import_batch_id JOIN account a ON a.id = t.account_id
       WHERE b.file_name = 'sber.csv' AND t.deleted_at IS NULL ORDER BY t.occurred_at`,
    );
    // The card's number names no account: both go to the default one.
    assert.deepEqual(
      ops.map((o) => [o.amount, localDay(o.at), new Date(o.at).getHours(), o.account]),
      [
        [-10000, '2024-06-16', 10, 'Карта'],
        [200000, '2024-06-30', 23, 'Карта'],
      ],
    );
  });

  it('imports CoinKeeper’s own CSV: an income’s source is its category, the sections left out', async () => {
    const path = join(files, 'coinkeeper.csv');
    writeFileSync(path, readFileSync(join(repoRoot, 'web/exchange/import/fixtures/coinkeeper-export.csv')));
    writeFileSync(answers, JSON.stringify({ open: path }));
    await openWizard(s);
    await clickButton(s, 'CoinKeeper', { startsWith: true });
    await waitForText(s, 'Превью импорта · CoinKeeper');
    assert.match(await bodyText(s), /Файл: coinkeeper\.csv\. Распознано 6 операций/);
    await clickButton(s, 'Импортировать 6');
    await waitForText(s, 'Импорт «CoinKeeper»: 6 из 6 операций', 30000);
    const accounts = await select(s, `SELECT name FROM account WHERE deleted_at IS NULL ORDER BY name`);
    assert.equal(
      accounts.some((a) => a.name === 'Зарплата'),
      false,
    );
    const ops = await select(
      s,
      `SELECT t.amount_minor AS amount, t.occurred_at AS at, a.name AS account, c.name AS category FROM "transaction" t
       JOIN import_batch b ON b.id = t.import_batch_id JOIN account a ON a.id = t.account_id
       LEFT JOIN category c ON c.id = t.category_id AND c.kind <> 'transfer'
       WHERE b.file_name = 'coinkeeper.csv' AND t.deleted_at IS NULL ORDER BY t.occurred_at, t.amount_minor`,
    );
    assert.deepEqual(
      ops.map((o) => [o.amount, localDay(o.at), o.account, o.category]),
      [
        [-35967, '2019-03-01', 'Карта', 'Продукты'],
        [10000000, '2019-03-02', 'Карта', 'Зарплата'],
        [-100000, '2019-03-13', 'Карта', null],
        [100000, '2019-03-13', 'Наличные', null],
        [-650000, '2019-03-14', 'Карта', null],
        [10000, '2019-03-14', 'Доллары', null],
      ],
    );
  });
});
