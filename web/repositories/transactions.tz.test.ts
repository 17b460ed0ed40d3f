import { beforeEach, describe, expect, it } from 'vitest';
import { createCategory } from './categories';
import type { Db } from './statements';
import { bookWithAccounts, contexts, freshDb } from './testing';
import { createTransaction } from './transaction-writes';
import {
  bucketTotals,
  categoryTotals,
  incomeExpenseTotals,
  monthlyTotals,
  weekdayExpenseProfile,
  yearsWithTransactions,
} from './transactions';
import { createTransfer } from './transfers';

/** Local wall-clock time, whatever TZ the run uses. */
const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();

describe('aggregates in local time', () => {
  let db: Db;
  const { ctx } = contexts();
  let fx: Awaited<ReturnType<typeof bookWithAccounts>>;
  const op = (kind: 'income' | 'expense', amountMinor: number, occurredAt: number, categoryId?: string) =>
    createTransaction(
      db,
      {
        bookId: fx.book.id,
        accountId: fx.card.id,
        kind,
        amountMinor,
        currency: 'RUB',
        occurredAt,
        categoryId,
      },
      ctx(),
    );

  beforeEach(async () => {
    db = await freshDb();
    fx = await bookWithAccounts(db, ctx);
  });

  it('puts an operation at local midnight into the period it starts', async () => {
    await op('expense', 100, local(2025, 3, 1)); // exactly the start of March
    await op('expense', 10, local(2025, 2, 28, 23, 59));
    await op('income', 1000, local(2025, 1, 1, 0, 30));
    await op('income', 7, local(2025, 4, 2)); // after the current month
    await createTransfer(
      db,
      {
        bookId: fx.book.id,
        sourceAccountId: fx.card.id,
        targetAccountId: fx.cash.id,
        amountSourceMinor: 999,
        occurredAt: local(2025, 3, 5),
      },
      ctx(),
    );
    const months = await monthlyTotals(db, fx.book.id, 3, local(2025, 3, 15, 12));
    expect(months).toEqual([
      { label: '2025-01', incomeMinor: 1000, expenseMinor: 0 },
      { label: '2025-02', incomeMinor: 0, expenseMinor: -10 },
      { label: '2025-03', incomeMinor: 0, expenseMinor: -100 },
    ]);
    expect(await monthlyTotals(db, fx.book.id, 0)).toEqual([]);

    const feb = await incomeExpenseTotals(db, fx.book.id, local(2025, 2, 1), local(2025, 3, 1));
    expect(feb).toMatchObject({ incomeMinor: 0, expenseMinor: -10, count: 1 });

    const days = await bucketTotals(db, fx.book.id, 'day', local(2025, 2, 28), local(2025, 3, 2));
    expect(days).toEqual([
      { bucketStart: local(2025, 2, 28), incomeMinor: 0, expenseMinor: -10 },
      { bucketStart: local(2025, 3, 1), incomeMinor: 0, expenseMinor: -100 },
    ]);
    const monthsBuckets = await bucketTotals(db, fx.book.id, 'month', local(2025, 1, 15), local(2025, 5, 1));
    expect(monthsBuckets.map((b) => b.bucketStart)).toEqual([
      local(2025, 2, 1),
      local(2025, 3, 1),
      local(2025, 4, 1),
    ]);
    expect(await bucketTotals(db, fx.book.id, 'day', 10, 10)).toEqual([]);
  });

  it('profiles expenses by local weekday and lists local years', async () => {
    // 2025-03-02 is a Sunday, 2025-03-03 a Monday.
    await op('expense', 100, local(2025, 3, 2, 23, 30));
    await op('expense', 50, local(2025, 3, 3, 0, 30));
    await op('expense', 25, local(2025, 3, 10, 9));
    await op('income', 999, local(2025, 3, 10, 9));
    await op('expense', 1, local(2023, 12, 31, 23, 59));
    const profile = await weekdayExpenseProfile(db, fx.book.id, local(2025, 3, 1), local(2025, 4, 1));
    expect(Object.fromEntries(profile)).toEqual({
      6: { expenseMinor: 100, daysCount: 1 },
      0: { expenseMinor: 75, daysCount: 2 },
    });
    expect((await weekdayExpenseProfile(db, fx.book.id)).get(6)?.daysCount).toBe(2);
    expect(await yearsWithTransactions(db, fx.book.id)).toEqual([2025, 2023]);
  });

  it('sums categories within the period only', async () => {
    const food = await createCategory(db, { bookId: fx.book.id, name: 'Еда', kind: 'expense' }, ctx());
    await op('expense', 5, local(2025, 1, 31, 23, 59), food.id);
    await op('expense', 7, local(2025, 2, 1), food.id);
    const totals = await categoryTotals(db, fx.book.id, local(2025, 2, 1), local(2025, 3, 1));
    expect(Object.fromEntries(totals)).toMatchObject({ [food.id]: { count: 1, sumMinor: -7 } });
  });
});
