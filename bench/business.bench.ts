// The business loaders on a business book of 100 000 operations through the headless host, each
// beside the overview's month sums of the same book read in the same run. Prints medians.
import { newId } from '@data/ids';
import { createAccount } from '@repositories/accounts';
import { createBook } from '@repositories/books';
import { createCategory, listCategories } from '@repositories/categories';
import { insertInSlices } from '@repositories/change-journal';
import { createCounterparty, listCounterparties } from '@repositories/counterparties';
import { insertStamps } from '@repositories/row-writes';
import type { Fields } from '@repositories/statements';
import { contexts, freshDb, seedTestCurrencies } from '@repositories/testing';
import { monthlyTotals } from '@repositories/transactions';
import { it } from 'vitest';
import { loadBusinessAnalytics } from '../web/business/analytics';
import { loadBusinessCashFlow } from '../web/business/cash-flow';
import { loadBusinessDashboardData, loadOpenPlanned } from '../web/business/dashboard-data';
import { sized } from './smoke';

const OPERATIONS = Number(process.env.BUSINESS_OPERATIONS ?? sized(100_000, 2_000));
const RUNS = sized(9, 1);
const DAY = 86_400_000;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

it('business loaders benchmark', async () => {
  const db = await freshDb();
  const { ctx } = contexts();
  await seedTestCurrencies(db, ctx);
  const book = await createBook(db, { name: 'Бенчмарк', kind: 'business', defaultCurrency: 'RUB' }, ctx());
  const accounts = [];
  for (const name of ['Расчётный', 'Касса', 'Карта'])
    accounts.push(await createAccount(db, { bookId: book.id, name, kind: 'bank', currency: 'RUB' }, ctx()));
  for (let i = 0; i < 60; i++) await createCounterparty(db, { bookId: book.id, name: `Клиент ${i}` }, ctx());
  for (let i = 0; i < 24; i++)
    await createCategory(
      db,
      { bookId: book.id, name: `Статья ${i}`, kind: i % 3 === 0 ? 'income' : 'expense' },
      ctx(),
    );
  const counterparties = await listCounterparties(db, book.id);
  const categories = await listCategories(db, book.id);
  const now = Date.now();
  let seed = 12345;
  const rnd = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const stamps = insertStamps(ctx());
  const rows: Fields[] = [];
  for (let i = 0; i < OPERATIONS; i++) {
    const income = rnd() < 0.4;
    const planned = i % 200 === 0;
    const at = now - Math.floor(rnd() * 3 * 365 * DAY);
    rows.push({
      id: newId(),
      book_id: book.id,
      account_id: accounts[i % 3]!.id,
      category_id: categories[i % 24]!.id,
      counterparty_id: rnd() < 0.8 ? counterparties[i % 60]!.id : null,
      kind: income ? 'income' : 'expense',
      amount_minor: (income ? 1 : -1) * (100 + Math.floor(rnd() * 5_000_000)),
      currency: 'RUB',
      occurred_at: at,
      description: `Операция ${i}`,
      is_pending: 0,
      ...stamps,
      status: planned ? 'planned' : 'completed',
      expected_at: planned ? at : null,
    });
  }
  await insertInSlices(db, 'transaction', rows);
  const bizBook = { ...book, tax_regime: 'usn_income_minus_expenses' as const };
  const year = { granularity: 'year' as const, year: 2026, weekIndex: 1, monthIndex: 0, quarterIndex: 0 };
  const cases: [string, () => Promise<unknown>][] = [
    ['overview month sums (12)', () => monthlyTotals(db, book.id, 12, now)],
    [
      'dashboard',
      () =>
        Promise.all([
          loadBusinessDashboardData(db, { bookId: book.id, counterparties, now }),
          loadBusinessCashFlow(db, book.id, '6m', now),
        ]),
    ],
    ['receivables', () => loadOpenPlanned(db, book.id)],
    [
      'analytics (year)',
      () =>
        loadBusinessAnalytics({
          db,
          book: bizBook,
          periodState: { period: 'year', analyticsCustom: year },
          categories,
          counterparties,
          now,
        }),
    ],
    [
      'analytics (all)',
      () =>
        loadBusinessAnalytics({
          db,
          book: bizBook,
          periodState: { period: 'all', analyticsCustom: year },
          categories,
          counterparties,
          now,
        }),
    ],
  ];
  const times = new Map<string, number[]>(cases.map(([n]) => [n, []]));
  for (let r = 0; r < RUNS + 2; r++) {
    for (const [name, fn] of cases) {
      const t = performance.now();
      await fn();
      if (r >= 2) times.get(name)!.push(performance.now() - t);
    }
  }
  const base = median(times.get('overview month sums (12)')!);
  console.log(`business loaders, ${OPERATIONS} operations, ${RUNS} runs, interleaved`);
  for (const [name, xs] of times)
    console.log(
      `  ${name.padEnd(26)} median ${median(xs).toFixed(1)} ms  ${(median(xs) / base).toFixed(2)} × the overview's month sums`,
    );
});
