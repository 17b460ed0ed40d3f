// Files as other programs really write them, through the real window, each picked through the
// native dialog and imported with the wizard's own clicks: a Quicken-style QIF with two-digit
// years, space-padded dates and a split record; a bank CSV with operation and processing dates
// and a card number; CoinKeeper's own CSV. Their operations are read back from the screens: the
// operations list over the file's dates and the accounts' balances.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { ENTER } from './driver.mjs';
import { repoRoot, waitFor } from './harness.mjs';
import { bodyText, clickButton, openWizard, waitForText } from './import-steps.mjs';
import { startWithNav } from './opened.mjs';
import { NO_LANGUAGE } from './settings-helpers.mjs';
import { seedBook, setSetting, withHeadless } from './shell-seed.mjs';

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

const element = async (s, selector) => {
  const el = await waitFor(
    async () => (await s.cmd('POST', '/elements', { using: 'css selector', value: selector }))[0],
    {
      what: selector,
    },
  );
  return Object.values(el)[0];
};

async function openScreen(s, nav, ready) {
  await element(s, `[data-testid=${nav}]`);
  await s.execute('document.querySelector(arguments[0]).click()', [`[data-testid=${nav}]`]);
  await element(s, ready);
}

/** The operations list over the given days (DD.MM.YYYY, both included), set as the user sets it. */
async function listOver(s, from, to) {
  await openScreen(s, 'nav-diary', '[data-testid=ops-filters]');
  await s.execute("document.querySelector('[data-testid=ops-filters] .period-trigger').click()");
  await element(s, '.period-menu [role=option]');
  await s.execute(
    `[...document.querySelectorAll('.period-menu [role=option]')].find((o) => o.textContent.trim() === 'Произвольно…').click()`,
  );
  await element(s, '.period-custom__dates input');
  // Each end is checked against the other as typed; twice over, so a range past the last one takes.
  for (const [i, day] of [from, to, from, to].entries()) {
    const inputs = await s.cmd('POST', '/elements', {
      using: 'css selector',
      value: '.period-custom__dates input',
    });
    const id = Object.values(inputs[i % 2])[0];
    await s.cmd('POST', `/element/${id}/clear`, {});
    await s.cmd('POST', `/element/${id}/value`, { text: `${day}${ENTER}` });
  }
  await clickButton(s, 'Применить');

  await waitFor(async () => !(await s.execute("return !!document.querySelector('.period-custom')")), {
    what: 'the custom period to close',
  });
  // Each row as the list shows it: its day's heading, its title, its account and its amount.
  return waitFor(
    () =>
      s.execute(`
        if (document.querySelector('.ops-day__skel, .sa-skel')) return null;
        return [...document.querySelectorAll('.ops-day')].flatMap((day) =>
          [...day.querySelectorAll('[data-testid=ops-row]')].map((r) => [
            day.querySelector('[data-testid=ops-day] span').textContent.trim(),
            r.querySelector('.ops-cell--description .ops-cell__main')?.textContent.trim() ?? null,
            r.querySelector('.ops-cell--account .ops-cell__main')?.textContent.trim() ?? null,
            r.querySelector('.ops-cell__amount').textContent.trim(),
          ]));`),
    { what: 'the rows of the period' },
  );
}

/** Each account's balance as the accounts screen shows it. */
async function balances(s) {
  await openScreen(s, 'nav-accounts', '[data-testid=accounts-screen]');
  return waitFor(
    () =>
      s.execute(`
        const cards = [...document.querySelectorAll('[data-testid=account-card]')];
        return cards.length === 0 ? null : Object.fromEntries(cards.map((c) => [
          c.querySelector('.ov-acc-card__name').textContent.trim(),
          c.querySelector('.ov-acc-card__balance').textContent.trim(),
        ]));`),
    { what: 'the account cards' },
  );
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
    app = await startWithNav({
      dataHome,
      env: { ...NO_LANGUAGE, TZ: 'Europe/Moscow', QUORVA_DIALOG_SCRIPT: answers },
    });
    s = app.session;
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

    // 97 is 1997 and '00 is 2000; the split's two parts keep their categories, the class left out.
    assert.deepEqual(await listOver(s, '01.08.1997', '02.01.2000'), [
      ['2 января 2000 г., вс', 'Salary', 'Checking', '+250,00 ₽'],
      ['1 августа 1997 г., пт', 'Household', 'Checking', '−44,75 ₽'],
      ['1 августа 1997 г., пт', 'Food', 'Checking', '−55,25 ₽'],
    ]);
    // By hand: 250,00 − 55,25 − 44,75 = 150,00; the seeded card untouched.
    assert.deepEqual(await balances(s), { Checking: '150,00 ₽', Карта: '100 000,00 ₽' });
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
    // On the days of the operations (30 June, not the processing day 1 July); the card's number
    // names no account: both go to the default one.
    assert.deepEqual(await listOver(s, '16.06.2024', '30.06.2024'), [
      ['30 июня 2024 г., вс', 'Зачисление', 'Карта', '+2 000,00 ₽'],
      ['16 июня 2024 г., вс', 'Кафе у дома', 'Карта', '−100,00 ₽'],
    ]);
    // By hand: 100 000,00 − 100,00 + 2 000,00 = 101 900,00.
    assert.deepEqual(await balances(s), { Checking: '150,00 ₽', Карта: '101 900,00 ₽' });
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
    assert.deepEqual(await listOver(s, '01.03.2019', '14.03.2019'), [
      ['14 марта 2019 г., чт', 'Перевод со счёта «Карта»', 'Доллары', '+100,00 $'],
      ['14 марта 2019 г., чт', 'Перевод на счёт «Доллары»', 'Карта', '−6 500,00 ₽'],
      ['13 марта 2019 г., ср', 'Перевод со счёта «Карта»', 'Наличные', '+1 000,00 ₽'],
      ['13 марта 2019 г., ср', 'Перевод на счёт «Наличные»', 'Карта', '−1 000,00 ₽'],
      ['2 марта 2019 г., сб', 'Зарплата', 'Карта', '+100 000,00 ₽'],
      ['1 марта 2019 г., пт', 'Продукты', 'Карта', '−359,67 ₽'],
    ]);
    // By hand: 101 900,00 − 359,67 + 100 000,00 − 1 000,00 − 6 500,00 = 194 040,33; the income's
    // source «Зарплата» is no account.
    assert.deepEqual(await balances(s), {
      Наличные: '1 000,00 ₽',
      Checking: '150,00 ₽',
      Карта: '194 040,33 ₽',
      Доллары: '100,00 $',
    });
  });
});
