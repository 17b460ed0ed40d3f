import { loadTaxTotals } from '@business/dashboard-data';
import { beforeAll, describe, expect, it } from 'vitest';
import { sumsByRanges } from './business-sums';
import { classSums } from './report-sums';
import type { Db } from './statements';
import { bookWithAccounts, contexts, freshDb } from './testing';
import { createTransaction } from './transaction-writes';
import { crossBookTransactionIds } from './transactions';
import { createCrossBookTransfer } from './transfer-crossbook';

// A business book with its own income and expense, and the owner's money moved in from the
// personal book and partly back: only the first two are revenue and spending.
describe('a transfer between books in the figures', () => {
  const { ctx } = contexts();
  let db: Db;
  let business: Awaited<ReturnType<typeof bookWithAccounts>>;
  const legIds: string[] = [];

  beforeAll(async () => {
    db = await freshDb();
    const personal = await bookWithAccounts(db, ctx, 'Личная');
    business = await bookWithAccounts(db, ctx, 'Бизнес');
    const op = (kind: 'income' | 'expense', amountMinor: number, occurredAt: number) =>
      createTransaction(
        db,
        {
          bookId: business.book.id,
          accountId: business.card.id,
          kind,
          amountMinor,
          currency: 'RUB',
          occurredAt,
        },
        ctx(),
      );
    await op('income', 1_000_000, 10);
    await op('expense', -200_000, 20);
    const moves: [from: typeof personal, to: typeof personal, amountMinor: number, at: number][] = [
      [personal, business, 500_000, 30],
      [business, personal, 150_000, 40],
    ];
    for (const [from, to, amountMinor, occurredAt] of moves) {
      const made = await createCrossBookTransfer(
        db,
        {
          sourceBookId: from.book.id,
          targetBookId: to.book.id,
          sourceAccountId: from.card.id,
          targetAccountId: to.card.id,
          amountMinor,
          occurredAt,
        },
        ctx(),
      );
      legIds.push(from === business ? made.source.id : made.target.id);
    }
  });

  it('finds the book’s legs of it', async () => {
    expect([...(await crossBookTransactionIds(db, business.book.id))].sort()).toEqual([...legIds].sort());
  });

  it('counts them as transfers, not as revenue or spending', async () => {
    const sums = (await sumsByRanges(db, business.book.id, [[0, 100]])).get(0);
    expect(sums).toMatchObject({
      incomeMinor: 1_000_000,
      expenseMinor: 200_000,
      transferInMinor: 500_000,
      transferOutMinor: 150_000,
      count: 2,
    });
  });

  it('keeps them out of the year the tax is figured on', async () => {
    const totals = await loadTaxTotals(db, business.book.id, 40);
    expect([totals.incomeMinor, totals.expenseMinor]).toEqual([1_000_000, 200_000]);
  });

  it.each([
    [true, 1_000_000, 200_000],
    [false, 1_500_000, 350_000],
  ])('in the reports, legs left out: %s', async (withoutCrossBook, income, expense) => {
    const rows = await classSums(db, business.book.id, [{ start: 0, end: 100 }], { withoutCrossBook });
    const total = (cls: string) => rows.filter((r) => r.cls === cls).reduce((s, r) => s + r.amountMinor, 0);
    expect([total('income'), total('expense')]).toEqual([income, expense]);
  });
});
