import { createAccount, listAccounts } from '@repositories/accounts';
import { createBook } from '@repositories/books';
import { contexts, freshDb, seedTestCurrencies } from '@repositories/testing';
import { createTransaction } from '@repositories/transaction-writes';
import { describe, expect, it } from 'vitest';
import { loadAccountBalanceTrend } from './accounts';

const at = (m: number, d: number, h = 12) => new Date(2026, m - 1, d, h).getTime();
const NOW = at(3, 15);

describe('an account entered after its operations', () => {
  it('has its opening balance in the trend from before its first operation', async () => {
    const db = await freshDb();
    const { ctx, at: setAt } = contexts();
    setAt(at(3, 10));
    await seedTestCurrencies(db, ctx);
    const book = await createBook(db, { name: 'Книга', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
    const card = await createAccount(
      db,
      { bookId: book.id, name: 'Карта', kind: 'card', currency: 'RUB', initialBalanceMinor: 1_000_000 },
      ctx(),
    );
    await createTransaction(
      db,
      {
        bookId: book.id,
        accountId: card.id,
        kind: 'expense',
        amountMinor: 300_000,
        currency: 'RUB',
        occurredAt: at(1, 20),
      },
      ctx(),
    );
    const accounts = await listAccounts(db, book.id);
    const trend = await loadAccountBalanceTrend({
      db,
      bookId: book.id,
      accounts,
      balanceTrendPeriod: '6m',
      now: NOW,
    });
    // October to March: nothing before January's operation, then 10 000,00 less 3 000,00, and no
    // change in March, the month the account was entered.
    expect(trend.monthlyTotals.map((p) => p.value)).toEqual([0, 0, 0, 700_000, 700_000, 700_000]);
  });
});
