// The operations export and a business report on the real executable: the files land in the
// XDG download folder and a real reader opens them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { CTRL, ENTER, keys } from './driver.mjs';
import { waitFor } from './harness.mjs';
import { startWithNav } from './opened.mjs';
import { exists, NO_LANGUAGE, select, shots, text } from './settings-helpers.mjs';
import { seedBook, setSetting, withHeadless } from './shell-seed.mjs';

const PYTHON = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

/** The first sheet's name, its row count and its first two rows, as openpyxl reads them. */
function readXlsx(file) {
  const script = `
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
rows = [[c.value for c in r] for r in ws.iter_rows()]
print(json.dumps({"name": ws.title, "count": len(rows), "head": rows[:2]}, ensure_ascii=False, default=str))
`;
  return JSON.parse(execFileSync(PYTHON, ['-c', script, file], { encoding: 'utf8' }));
}

async function click(s, selector) {
  const el = await s.cmd('POST', '/element', { using: 'css selector', value: selector });
  await s.cmd('POST', `/element/${Object.values(el)[0]}/click`, {});
}

/** Clicks the button whose text is exactly `label` (the kit's buttons carry no ids). */
const clickButton = (s, label) =>
  s.execute(
    `const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0]);
     if (!b) return false; b.click(); return true;`,
    [label],
  );

async function openExportDialog(s) {
  await keys(s, { mods: [CTRL], key: 'k' });
  await waitFor(() => s.execute("return document.activeElement?.getAttribute('role') === 'combobox'"), {
    what: 'the palette search',
  });
  await keys(s, 'Экспорт операций', ENTER);
  await waitFor(() => exists(s, '[data-testid=export-run]'), { what: 'the export dialog' });
}

// The shots' window is never narrower than the narrow layout's bound; bench/exchange-screens.mjs
// shoots that layout.

async function start(kind, operations) {
  const root = mkdtempSync(join(tmpdir(), 'quorva-export-'));
  const dataHome = join(root, 'data');
  const downloads = join(root, 'Загрузки');
  mkdirSync(downloads, { recursive: true });
  await withHeadless(dataHome, async (h) => {
    await seedBook(h, { name: kind === 'business' ? 'Кофейня' : 'Домашняя книга', operations, kind });
    await setSetting(h, 'app.language', 'ru');
  });
  // A business book's side bar names its items by the business tabs.
  const app = await startWithNav(
    { dataHome, env: { ...NO_LANGUAGE, XDG_DOWNLOAD_DIR: downloads } },
    kind === 'business' ? 'nav-reports' : 'nav-diary',
    30000,
  );
  return { app, s: app.session, downloads };
}

describe('operations export', () => {
  let ctx;
  before(async () => {
    ctx = await start('personal', 120);
  });
  after(async () => {
    await ctx?.app.close();
  });

  it('saves the operations as XLSX in the download folder', async () => {
    const { s, downloads } = ctx;
    await click(s, '[data-testid=nav-diary]');
    await openExportDialog(s);
    assert.match(await text(s, '[role=dialog]'), /Будет выгружено 120 строк по текущим фильтрам\./);
    assert.equal(await clickButton(s, 'XLSX'), true);
    await click(s, '[data-testid=export-run]');
    await waitFor(() => exists(s, '[data-testid=export-done]'), { what: 'the done state', timeoutMs: 20000 });
    assert.match(await text(s, '[data-testid=export-done]'), /Экспорт завершён\. Сохранено 120 строк\./);
    const files = readdirSync(downloads);
    assert.equal(files.length, 1);
    assert.match(files[0], /^quorva_export_\d{8}_\d{4}\.xlsx$/);
    assert.equal(await text(s, '[data-testid=export-path]'), join(downloads, files[0]));
    const book = readXlsx(join(downloads, files[0]));
    assert.equal(book.name, 'Операции');
    assert.equal(book.count, 121);
    assert.deepEqual(book.head[0], [
      'Дата',
      'Тип',
      'Счёт',
      'Счёт назначения',
      'Категория',
      'Контрагент',
      'Описание',
      'Сумма',
      'Валюта',
    ]);
    assert.equal(book.head[1][1], 'Расход');
    assert.equal(book.head[1][2], 'Карта');
    assert.equal(typeof book.head[1][7], 'number');
    assert.equal(await clickButton(s, 'Закрыть'), true);
    await waitFor(async () => !(await exists(s, '[role=dialog]')), { what: 'the dialog to close' });
  });

  it('saves only the chosen period as CSV', async () => {
    const { s, downloads } = ctx;
    const year = new Date().getFullYear();
    const from = new Date(year, 0, 1).getTime();
    const to = new Date(year + 1, 0, 1).getTime();
    const [{ n: expected }] = await select(
      s,
      `SELECT count(*) AS n FROM "transaction" WHERE deleted_at IS NULL AND occurred_at >= ? AND occurred_at < ?`,
      [from, to],
    );
    assert.ok(expected > 0 && expected < 120, `the seed puts part of the operations in ${year}`);
    await click(s, '[data-testid=ops-filters] .period-trigger');
    await waitFor(() => exists(s, '.period-menu [role=option]'), { what: 'the period menu' });
    const chosen = await s.execute(
      `const o = [...document.querySelectorAll('.period-menu [role=option]')]
         .find((x) => x.textContent.trim() === arguments[0]);
       if (!o) return false; o.click(); return true;`,
      [String(year)],
    );
    assert.equal(chosen, true);
    await openExportDialog(s);
    await waitFor(async () => (await text(s, '[role=dialog]'))?.includes(`Будет выгружено ${expected} `), {
      what: `the count of ${year}`,
    });
    await shots(s, 'export-choose');
    await click(s, '[data-testid=export-run]');
    await waitFor(() => exists(s, '[data-testid=export-done]'), { what: 'the done state', timeoutMs: 20000 });
    await shots(s, 'export-done');
    const file = readdirSync(downloads).find((f) => f.endsWith('.csv'));
    assert.match(file ?? '', /^quorva_export_\d{8}_\d{4}\.csv$/);
    const csv = readFileSync(join(downloads, file), 'utf8');
    assert.ok(csv.startsWith('\uFEFFДата;Тип;Счёт;'));
    assert.ok(csv.endsWith('\r\n'));
    const lines = csv.slice(1).split('\r\n').slice(1, -1);
    assert.equal(lines.length, expected);
    for (const line of lines) assert.ok(line.startsWith(`${year}-`), line);
    assert.equal(await clickButton(s, 'Закрыть'), true);
  });

  it('makes a missing download folder, and tells a failed write in Russian with its path', async () => {
    const { s, downloads } = ctx;
    // The export failed with the host's English text when the folder was not there.
    rmSync(downloads, { recursive: true });
    await openExportDialog(s);
    await click(s, '[data-testid=export-run]');
    await waitFor(() => exists(s, '[data-testid=export-done]'), { what: 'the done state', timeoutMs: 20000 });
    assert.equal(statSync(downloads).mode & 0o777, 0o755);
    assert.equal(readdirSync(downloads).filter((f) => f.endsWith('.csv')).length, 1);
    assert.equal(await clickButton(s, 'Закрыть'), true);
    // A file where the folder should be: the write fails, and the dialog says so.
    rmSync(downloads, { recursive: true });
    writeFileSync(downloads, 'not a folder');
    await openExportDialog(s);
    await click(s, '[data-testid=export-run]');
    await waitFor(() => exists(s, '[data-testid=export-failed]'), {
      what: 'the failed state',
      timeoutMs: 20000,
    });
    const failed = await text(s, '[data-testid=export-failed]');
    assert.match(failed, /Не удалось записать файл .+\.csv\./);
    assert.ok(failed.includes(downloads), failed);
    assert.doesNotMatch(failed, /failed to write|Not a directory/);
    await shots(s, 'export-failed');
    assert.equal(await clickButton(s, 'Закрыть'), true);
    rmSync(downloads);
    mkdirSync(downloads);
  });
});

describe('business report', () => {
  let ctx;
  before(async () => {
    ctx = await start('business', 40);
  });
  after(async () => {
    await ctx?.app.close();
  });

  // The business list leaves out an operation dated after today, and the export followed it:
  // "Будет выгружено 10 строк" of 11, while the balance counts all of them.
  it("exports the operations the balances count, those after today too, beside the list's", async () => {
    const { s, downloads } = ctx;
    const [{ id: account, book }] = await select(
      s,
      'SELECT id, book_id AS book FROM account WHERE deleted_at IS NULL',
    );
    const now = Date.now();
    const r = await s.hostCommand('plugin:sql|execute', {
      db: 'sqlite:quorva.sqlite',
      query: `INSERT INTO "transaction" (id, book_id, account_id, kind, amount_minor, currency, occurred_at, description,
                status, created_at, updated_at, hlc, device_id)
              VALUES ('0190a000-0000-7000-8000-0000000f0001', ?, ?, 'income', 77700, 'RUB', ?, 'Оплата на следующей неделе',
                'completed', ?, ?, ?, 'e2e-export')`,
      values: [
        book,
        account,
        now + 7 * 86_400_000,
        now,
        now,
        `${String(now).padStart(15, '0')}-00000001-e2e-export`,
      ],
    });
    assert.ok('ok' in r, JSON.stringify(r));
    const [{ n: counted }] = await select(
      s,
      `SELECT count(*) AS n FROM "transaction" WHERE deleted_at IS NULL AND status = 'completed'`,
    );
    assert.equal(counted, 41);
    await openExportDialog(s);
    await waitFor(
      async () =>
        (await text(s, '[role=dialog]'))?.includes('Будет выгружено 41 строка по текущим фильтрам.'),
      {
        what: 'the count of every operation',
      },
    );
    assert.equal(await clickButton(s, 'JSON'), true);
    await click(s, '[data-testid=export-run]');
    await waitFor(() => exists(s, '[data-testid=export-done]'), { what: 'the done state', timeoutMs: 20000 });
    const file = readdirSync(downloads).find((f) => f.endsWith('.json'));
    const doc = JSON.parse(readFileSync(join(downloads, file), 'utf8'));
    assert.equal(doc.count, 41);
    assert.equal(doc.filter_summary, 'все операции книги');
    assert.ok(doc.items.some((i) => i.description === 'Оплата на следующей неделе'));
    assert.equal(await clickButton(s, 'Закрыть'), true);
    await waitFor(async () => !(await exists(s, '[role=dialog]')), { what: 'the dialog to close' });
    await s.hostCommand('plugin:sql|execute', {
      db: 'sqlite:quorva.sqlite',
      query: `DELETE FROM "transaction" WHERE id = '0190a000-0000-7000-8000-0000000f0001'`,
      values: [],
    });
    for (const f of readdirSync(downloads)) rmSync(join(downloads, f));
  });

  it('produces the profit and loss report from the catalogue', async () => {
    const { s, downloads } = ctx;
    await click(s, '[data-testid=nav-reports]');
    await waitFor(() => exists(s, '[data-testid=reports-catalogue]'), { what: 'the catalogue' });
    assert.match(await text(s, '[data-testid=reports-catalogue]'), /Налоговый режим не указан/);
    await click(s, '[aria-label="Открыть параметры отчёта: P&L · прибыли и убытки"]');
    await waitFor(() => exists(s, '[data-testid=report-config]'), { what: 'the report dialog' });
    // The dialog's own period, not the page's choice behind it.
    assert.equal(
      await s.execute(
        `const b = [...document.querySelectorAll('[data-testid=report-config] [role=radio]')]
           .find((x) => x.textContent.trim() === 'Год');
         if (!b) return false; b.click(); return true;`,
      ),
      true,
    );
    await click(s, '[data-testid=report-preview-run]');
    await waitFor(() => exists(s, '[data-testid=report-preview]'), { what: 'the preview', timeoutMs: 20000 });
    assert.match(await text(s, '[data-testid=report-preview]'), /Итого расходы/);
    await click(s, '[data-testid=report-download]');
    await waitFor(async () => !(await exists(s, '[role=dialog]')), {
      what: 'the dialog to close',
      timeoutMs: 20000,
    });
    const files = readdirSync(downloads);
    assert.equal(files.length, 1);
    // Named by the period it holds, the dialog's year, not the page's month.
    const year = new Date().getFullYear();
    assert.match(files[0], new RegExp(`^quorva_pnl_${year}0101_${year}1231_\\d{8}_\\d{4}\\.xlsx$`));
    const book = readXlsx(join(downloads, files[0]));
    assert.equal(book.name, 'Прибыли и убытки');
    assert.match(String(book.head[0][0]), /^Прибыли и убытки · Кофейня · \d{4}$/);
    assert.equal(book.head[1][0], `Период: 01.01.${year} — 31.12.${year}`);
  });
});
