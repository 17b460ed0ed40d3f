// The reads of the open book at start-up over a book of 100,000 operations (three accounts, the
// seeded categories, 200 counterparties, a few import batches), through the headless host: each
// read alone, then the whole load as the App runs it. Prints medians; asserts nothing about time.
//   npx vitest run --config bench/book-load.vitest.config.ts

import { loadavg } from 'node:os';
import { newId } from '@data/ids';
import type { ReadyStore } from '@data/store';
import { freshDatabase } from '@data/testing';
import { createAccount } from '@repositories/accounts';
import { listCategories } from '@repositories/categories';
import { BULK_SLICE_SIZE, insertInSlices } from '@repositories/change-journal';
import { getCounterpartyStatsByBook, listCounterparties } from '@repositories/counterparties';
import { listImportBatches } from '@repositories/import-batches';
import { insertStamps } from '@repositories/row-writes';
import type { AccountRow } from '@repositories/rows';
import { createBookWithCategories, seedCurrencies } from '@repositories/seed/index';
import type { Fields } from '@repositories/statements';
import { contexts } from '@repositories/testing';
import {
  categoryTotals,
  categoryTotalsByCurrency,
  counterpartyIncomeExpenseByCurrency,
  countTransactions,
  crossBookTransactionIds,
  incomeExpenseByCurrency,
  lastUsedAtByCategory,
  lastUsedAtByCounterparty,
  listTransactions,
  monthlyTotals,
  recentTransactions,
  sumBalancesByAccount,
} from '@repositories/transactions';
import { it } from 'vitest';
import { createGeneration, createScope } from '../web/shell/lifecycle';
import { loadDeferredSlices, reloadBookData, thisMonthRange } from '../web/shell/loaders/book';
import { DEFAULT_OPERATIONS_FILTER } from '../web/shell/operations-filter';
import { createAppStore, DEFERRED_SLICES, initialAppState } from '../web/shell/state';
import { sized } from './smoke';

const OPERATIONS = Number(process.env.BOOK_OPERATIONS ?? sized(100_000, 2_000));
const RUNS = Number(process.env.BOOK_RUNS ?? sized(7, 1));
const YEARS = 5;

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? (s[m] as number) : ((s[m - 1] as number) + (s[m] as number)) / 2;
};

async function time(fn: () => Promise<unknown>): Promise<number> {
  await fn();
  const out: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    await fn();
    out.push(performance.now() - t0);
  }
  return median(out);
}

it('the start-up reads of a large book', async () => {
  const { db } = await freshDatabase();
  const { ctx } = contexts();
  await seedCurrencies(db, ctx);
  const { book, categories } = await createBookWithCategories(
    db,
    ctx,
    { name: 'Бенчмарк', kind: 'personal', defaultCurrency: 'RUB', icon: null, color: null },
    'ru',
  );
  const accounts: AccountRow[] = [];
  for (const name of ['Карта', 'Наличные', 'Вклад'])
    accounts.push(await createAccount(db, { bookId: book.id, name, kind: 'card', currency: 'RUB' }, ctx()));
  const counterparties: Fields[] = Array.from({ length: 200 }, (_, i) => ({
    id: newId(),
    book_id: book.id,
    name: `Контрагент ${i}`,
    kind: 'other',
    ...insertStamps(ctx()),
  }));
  await insertInSlices(db, 'counterparty', counterparties);
  const batches: Fields[] = Array.from({ length: 5 }, (_, i) => ({
    id: newId(),
    book_id: book.id,
    source: 'csv',
    file_name: `выписка-${i}.csv`,
    record_count: 0,
    imported_at: Date.now() - i * 86_400_000,
    status: 'applied',
    ...insertStamps(ctx()),
  }));
  await insertInSlices(db, 'import_batch', batches);
  const expense = categories.filter((c) => c.kind === 'expense');
  const income = categories.filter((c) => c.kind === 'income');
  let seed = 42;
  const rand = () => {
    seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31;
    return seed / 2 ** 31;
  };
  const pick = <T>(xs: readonly T[]) => xs[Math.floor(rand() * xs.length)] as T;
  const now = Date.now();
  const stamps = insertStamps(ctx());
  const rows: Fields[] = [];
  for (let i = 0; i < OPERATIONS; i++) {
    const isIncome = rand() < 0.1;
    const amount = 100 + Math.floor(rand() * 500_000);
    rows.push({
      id: newId(),
      book_id: book.id,
      account_id: pick(accounts).id,
      category_id: (isIncome ? pick(income) : pick(expense)).id,
      counterparty_id: rand() < 0.5 ? String(pick(counterparties).id) : null,
      kind: isIncome ? 'income' : 'expense',
      amount_minor: isIncome ? amount : -amount,
      currency: 'RUB',
      occurred_at: now - Math.floor(rand() * YEARS * 365 * 86_400_000),
      description: `Покупка №${i}`,
      status: 'completed',
      is_pending: 0,
      ...stamps,
    });
  }
  for (let i = 0; i < rows.length; i += BULK_SLICE_SIZE * 25)
    await insertInSlices(db, 'transaction', rows.slice(i, i + BULK_SLICE_SIZE * 25));

  const bookId = book.id;
  const cur = 'RUB';
  const month = thisMonthRange(now);
  const all = { currency: cur };
  const reads: [string, () => Promise<unknown>][] = [
    ['listCategories', () => listCategories(db, bookId)],
    ['listAccounts', () => import('@repositories/accounts').then((m) => m.listAccounts(db, bookId))],
    ['listCounterparties', () => listCounterparties(db, bookId)],
    ['listImportBatches', () => listImportBatches(db, bookId)],
    ['listTransactions (200)', () => listTransactions(db, { bookId, limit: 200 })],
    ['countTransactions', () => countTransactions(db, { bookId })],
    ['monthlyTotals (12)', () => monthlyTotals(db, bookId, 12, now, cur)],
    ['recentTransactions (20)', () => recentTransactions(db, bookId, 20)],
    ['incomeExpenseByCurrency, month', () => incomeExpenseByCurrency(db, bookId, month.from, month.to)],
    ['categoryTotals, month', () => categoryTotals(db, bookId, month.from, month.to, cur)],
    ['categoryTotalsByCurrency, month', () => categoryTotalsByCurrency(db, bookId, month.from, month.to)],
    [
      'counterpartyStats, month',
      () => getCounterpartyStatsByBook(db, bookId, { fromAt: month.from, toAt: month.to, currency: cur }),
    ],
    [
      'counterpartyIncomeExpenseByCurrency, month',
      () => counterpartyIncomeExpenseByCurrency(db, bookId, month.from, month.to),
    ],
    ['sumBalancesByAccount', () => sumBalancesByAccount(db, bookId)],
    ['counterpartyStats, all time', () => getCounterpartyStatsByBook(db, bookId, all)],
    ['categoryTotals, all time', () => categoryTotals(db, bookId, undefined, undefined, cur)],
    ['lastUsedAtByCategory', () => lastUsedAtByCategory(db, bookId)],
    ['lastUsedAtByCounterparty', () => lastUsedAtByCounterparty(db, bookId)],
    ['categoryTotalsByCurrency, all time', () => categoryTotalsByCurrency(db, bookId)],
    ['counterpartyIncomeExpenseByCurrency, all time', () => counterpartyIncomeExpenseByCurrency(db, bookId)],
    ['crossBookTransactionIds', () => crossBookTransactionIds(db, bookId)],
  ];
  const load = loadavg()[0] ?? 0;
  const lines: string[] = [];
  for (const [name, read] of reads) lines.push(`  ${name.padEnd(48)}${(await time(read)).toFixed(1)} ms`);

  const store = { db, book, ctx } as unknown as ReadyStore;
  const fresh = (asked: boolean) => {
    const scope = createScope();
    const state = createAppStore({
      ...initialAppState('summary'),
      store,
      mode: 'ready',
      ...(asked ? { deferred: { allTime: 'ready', importBatches: 'ready' } } : {}),
    });
    return { state, scope, listGeneration: createGeneration(scope), dataGeneration: createGeneration(scope) };
  };
  const whole = await time(() => reloadBookData(fresh(true), store, DEFAULT_OPERATIONS_FILTER));
  const first = await time(() => reloadBookData(fresh(false), store, DEFAULT_OPERATIONS_FILTER));
  // The ask alone, each time over a state the first frame's load left.
  const asks: number[] = [];
  for (let i = 0; i <= RUNS; i++) {
    const c = fresh(false);
    await reloadBookData(c, store, DEFAULT_OPERATIONS_FILTER);
    const t0 = performance.now();
    await loadDeferredSlices(c, store, DEFERRED_SLICES);
    if (i > 0) asks.push(performance.now() - t0);
  }
  const later = median(asks);
  console.log(
    `start-up reads over ${OPERATIONS} operations, medians of ${RUNS} runs (load ${load.toFixed(1)}):`,
  );
  console.log(lines.join('\n'));
  const row = (name: string, ms: number) => console.log(`  ${name.padEnd(48)}${ms.toFixed(1)} ms`);
  row('reloadBookData, every slice asked', whole);
  row('reloadBookData, none asked (the first frame)', first);
  row('the slices asked after it, at once', later);
  console.log(`  load average after: ${(loadavg()[0] ?? 0).toFixed(1)}`);
}, 900_000);
