// The import wizard on the real executable: a CSV and a QIF file picked through the native
// dialog (scripted answers), mapped, previewed with their row errors and applied; the rows and
// balances land in the book, and rolling a batch back from the settings' import history removes
// them again.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { CTRL, ENTER, keys } from './driver.mjs';
import { repoRoot, startApp, waitFor } from './harness.mjs';
import { seedBook, setSetting, withHeadless } from './shell-seed.mjs';

const NO_LANGUAGE = { LANG: '', LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '' };
const DB = 'sqlite:quorva.sqlite';

const CSV = 'Дата;Сумма;Описание\n15.03.2024;-1 234,56;Кофе\nвчера;10;Плохая\n16.03.2024;500;Зарплата\n';

const xpathText = (text) => `"${text.replaceAll('"', '\\"')}"`;

/** Clicks the enabled button whose whole text is `label` (or that starts with it), once it is there. */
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

/** The batch's live operations, and every account's balance, as the book holds them. */
async function bookState(s, batchFile) {
  const ops = await select(
    s,
    `SELECT t.amount_minor AS amount, t.description AS description FROM "transaction" t
     JOIN import_batch b ON b.id = t.import_batch_id
     WHERE b.file_name = ? AND t.deleted_at IS NULL ORDER BY t.occurred_at, t.amount_minor`,
    [batchFile],
  );
  const balances = await select(
    s,
    `SELECT a.name AS name, a.initial_balance_minor + coalesce((SELECT sum(t.amount_minor) FROM "transaction" t
       WHERE t.account_id = a.id AND t.deleted_at IS NULL AND t.status = 'completed'), 0) AS balance
     FROM account a WHERE a.deleted_at IS NULL ORDER BY a.name`,
  );
  return { ops, balances: Object.fromEntries(balances.map((b) => [b.name, b.balance])) };
}

async function openWizard(s) {
  await keys(s, { mods: [CTRL], key: 'k' });
  await waitFor(() => s.execute("return document.activeElement?.getAttribute('role') === 'combobox'"), {
    what: 'the palette search',
  });
  await keys(s, 'Импорт операций', ENTER);
  await waitForText(s, 'Откуда переносите?');
}

describe('the import wizard', () => {
  let app;
  let s;
  let answers;
  const files = mkdtempSync(join(tmpdir(), 'quorva-import-e2e-'));
  const pickNext = (path) => writeFileSync(answers, JSON.stringify({ open: path }));

  before(async () => {
    const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-import-')), 'data');
    await withHeadless(dataHome, async (h) => {
      await seedBook(h, { name: 'Домашняя книга' });
      await setSetting(h, 'app.language', 'ru');
    });
    answers = join(files, 'answers.json');
    pickNext(null);
    app = await startApp({ dataHome, env: { ...NO_LANGUAGE, QUORVA_DIALOG_SCRIPT: answers } });
    s = app.session;
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=nav-summary]')"), {
      what: 'the side bar',
      timeoutMs: 20000,
    });
  });
  after(async () => {
    await app?.close();
  });

  it('imports a CSV through the generic path, naming the row it skips', async () => {
    const path = join(files, 'выписка.csv');
    writeFileSync(path, CSV);
    pickNext(path);
    await openWizard(s);
    await clickButton(s, 'Универсальный CSV / XLSX / JSON', { startsWith: true });
    await clickButton(s, 'Выбрать файл');
    await waitForText(s, 'Файл: выписка.csv · CSV · ; · 3 строк.');
    await clickButton(s, 'Превью →');
    await waitForText(s, 'Импортирую 2 транзакций.');
    assert.match(await bodyText(s), /1 строк будут пропущены/);
    // The row error is named on its mark.
    assert.equal(
      await s.execute('return document.querySelector(\'[title="Не распознано: дата"]\') !== null'),
      true,
    );
    await clickButton(s, 'Импортировать 2');
    await waitForText(s, 'Импорт CSV: 2 операций из 3 · пропущено — ошибка парсинга: 1.', 30000);
    assert.equal(await s.execute("return document.querySelector('.imp-tiles') === null"), true);
    const state = await bookState(s, 'выписка.csv');
    assert.deepEqual(state.ops, [
      { amount: -123456, description: 'Кофе' },
      { amount: 50000, description: 'Зарплата' },
    ]);
    assert.equal(state.balances.Карта, 10_000_000 - 123456 + 50000);
  });

  it('imports a QIF file through its importer, with the account it names created', async () => {
    const path = join(files, 'export.qif');
    writeFileSync(path, readFileSync(join(repoRoot, 'web/exchange/import/fixtures/coinkeeper.qif')));
    pickNext(path);
    await openWizard(s);
    await clickButton(s, 'CoinKeeper', { startsWith: true });
    await waitForText(s, 'Превью импорта · CoinKeeper');
    assert.match(await bodyText(s), /Файл: export\.qif\. Распознано 5 операций · 2 строк будут пропущены\./);
    assert.match(await bodyText(s), /Будут созданы счета: .*Наличные/);
    await clickButton(s, 'Импортировать 5');
    await waitForText(s, 'Импорт «CoinKeeper»: 5 операций из 5', 30000);
    const state = await bookState(s, 'export.qif');
    assert.equal(state.ops.length, 5);
    // Decimal comma kept: "T-150,50" is −150.50.
    assert.ok(state.ops.some((o) => o.amount === -15050));
    assert.equal(state.balances.Наличные, 50000);
    assert.equal(state.balances.Карта, 10_000_000 - 123456 + 50000 - 15050 + 123456 - 50000 - 700);
  });

  it('rolls the CSV batch back from the settings import history', async () => {
    await s.execute("document.querySelector('[data-testid=nav-settings]').click()");
    await waitFor(
      () => s.execute('return document.querySelector(\'[title="Удалить данные этого импорта"]\') !== null'),
      { what: 'the import history', timeoutMs: 15000 },
    );
    // The newest batch comes first; roll back the CSV one, the older.
    const rows = await s.execute(
      `return [...document.querySelectorAll('[title="Удалить данные этого импорта"]')].length`,
    );
    assert.equal(rows, 2);
    const before = await bookState(s, 'выписка.csv');
    assert.equal(before.ops.length, 2);
    await s.execute(
      `const buttons = [...document.querySelectorAll('[title="Удалить данные этого импорта"]')];
       buttons[buttons.length - 1].click();`,
    );
    await waitForText(s, 'Удалить данные импорта?');
    await clickButton(s, 'Удалить');
    await waitForText(s, 'Импорт удалён', 30000);
    const afterRollback = await bookState(s, 'выписка.csv');
    assert.deepEqual(afterRollback.ops, []);
    assert.equal(afterRollback.balances.Карта, before.balances.Карта + 123456 - 50000);
    // The QIF batch is untouched.
    assert.equal((await bookState(s, 'export.qif')).ops.length, 5);
  });
});
