// Files as other programs really write them, through the real window: a Quicken-style QIF with
// two-digit years, space-padded dates and a split record, picked through the native dialog and
// imported with the wizard's own clicks; its operations land in the book on their written days,
// each split with its own category and amount.
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { CTRL, ENTER, keys } from './driver.mjs';
import { startApp, waitFor } from './harness.mjs';
import { NO_LANGUAGE } from './settings-helpers.mjs';
import { seedBook, setSetting, withHeadless } from './shell-seed.mjs';

const DB = 'sqlite:quorva.sqlite';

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
    await keys(s, { mods: [CTRL], key: 'k' });
    await waitFor(() => s.execute("return document.activeElement?.getAttribute('role') === 'combobox'"), {
      what: 'the palette search',
    });
    await keys(s, 'Импорт операций', ENTER);
    await waitForText(s, 'Откуда переносите?');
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
});
