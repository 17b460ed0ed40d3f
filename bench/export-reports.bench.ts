// The operations export of a book of 100,000 operations as CSV and as XLSX (read every row,
// build the rows, write the bytes), and the profit-and-loss report of a year over the same book
// (preview and file). Prints the medians and the file sizes; asserts nothing about time.
import { freshStore } from '@data/testing';
import {
  buildOperationsCsv,
  buildOperationsXlsx,
  readExportTransactions,
  toOperationExportRows,
} from '@exchange/export/operations';
import { insertBulkOperations } from '@exchange/export/testing-seed';
import { businessBook } from '@exchange/registers/testing';
import { buildBusinessReportPreview, formatBusinessReportPreview } from '@exchange/reports/engine';
import { listAccounts } from '@repositories/accounts';
import { listCategories } from '@repositories/categories';
import { listCounterparties } from '@repositories/counterparties';
import { contexts } from '@repositories/testing';
import { it } from 'vitest';
import { sized } from './smoke';

const OPERATIONS = sized(100_000, 2_000);
const RUNS = sized(5, 1);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] as number;

it('export and report benchmark', async () => {
  const store = await freshStore();
  const { ctx } = contexts();
  const b = await businessBook(store.db, ctx, 'usn_income', { legalName: 'ИП Бенчмарк' });
  const cash = await b.account('Касса');
  const cats = [];
  for (const [name, kind] of [
    ['Продажи', 'income'],
    ['Услуги', 'income'],
    ['Аренда', 'expense'],
    ['Закупки', 'expense'],
    ['Зарплата', 'expense'],
  ] as const)
    cats.push((await b.category(name, kind)).id);
  const cps = [];
  for (let i = 0; i < 20; i++)
    cps.push((await b.counterparty({ name: `Контрагент ${i}`, inn: '7707083893' })).id);
  const year = new Date(2026, 0, 1).getTime();
  const yearEnd = new Date(2027, 0, 1).getTime() - 1;
  // 100,000 operations spread over the year, about five minutes apart.
  await insertBulkOperations(store.db, {
    bookId: b.bookId,
    accountIds: [b.bank.id, cash.id],
    categoryIds: cats,
    counterpartyIds: [...cps, null],
    count: OPERATIONS,
    fromAt: year,
    stepMs: Math.floor((yearEnd - year) / OPERATIONS),
  });
  const book = await b.book();
  const lookups = {
    accounts: await listAccounts(store.db, b.bookId),
    categories: await listCategories(store.db, b.bookId),
    counterparties: await listCounterparties(store.db, b.bookId),
  };

  const exportOnce = async (format: 'csv' | 'xlsx') => {
    const t0 = performance.now();
    const txs = await readExportTransactions(store.db, { bookId: b.bookId, limit: 'unbounded' });
    const t1 = performance.now();
    const rows = toOperationExportRows(txs, lookups);
    const bytes = format === 'csv' ? buildOperationsCsv(rows) : await buildOperationsXlsx(rows);
    const t2 = performance.now();
    return { total: t2 - t0, read: t1 - t0, write: t2 - t1, size: bytes.length, rows: txs.length };
  };

  for (const format of ['csv', 'xlsx'] as const) {
    const runs = [];
    for (let i = 0; i < RUNS; i++) runs.push(await exportOnce(format));
    const last = runs.at(-1);
    console.log(
      `[bench] export ${format}: ${last?.rows} operations, median ${median(runs.map((r) => r.total)).toFixed(0)} ms ` +
        `(read ${median(runs.map((r) => r.read)).toFixed(0)} ms, build ${median(runs.map((r) => r.write)).toFixed(0)} ms), ` +
        `${((last?.size ?? 0) / 1024 / 1024).toFixed(1)} MiB`,
    );
  }

  const pnl = [];
  const pnlFile = [];
  let size = 0;
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    const preview = await buildBusinessReportPreview({
      db: store.db,
      book,
      reportId: 'pnl',
      period: { fromAt: year, toAt: yearEnd },
      nowMs: Date.now(),
      params: { groupBy: 'month' },
    });
    const t1 = performance.now();
    const file = await formatBusinessReportPreview(preview, 'xlsx');
    const t2 = performance.now();
    pnl.push(t1 - t0);
    pnlFile.push(t2 - t0);
    size = file.bytes.length;
  }
  console.log(
    `[bench] P&L of a year over ${OPERATIONS} operations: preview median ${median(pnl).toFixed(0)} ms, ` +
      `with the XLSX file ${median(pnlFile).toFixed(0)} ms (${size} bytes)`,
  );
});
