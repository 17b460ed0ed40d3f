// The books card's total is the accounts screen's "Общий остаток": archived accounts included,
// while its account count, like the screen's subtitle, counts the active ones.
import { archiveAccount, createAccount } from '@repositories/accounts';
import { createBook } from '@repositories/books';
import { contexts, freshDb, seedTestCurrencies } from '@repositories/testing';
import { createTransaction } from '@repositories/transaction-writes';
import { formatCurrencyTotals } from '@ui/index';
import { expect, it } from 'vitest';
import { createGeneration, createScope } from '../../lifecycle';
import { createAppStore, initialAppState } from '../../state';
import { reloadBooks } from './books';

it('the books card totals every account, archived ones too, and counts the active ones', async () => {
  const db = await freshDb();
  const { ctx } = contexts();
  await seedTestCurrencies(db, ctx);
  const book = await createBook(db, { name: 'Моя книга', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
  const open = (name: string, currency: string, initialBalanceMinor: number) =>
    createAccount(db, { bookId: book.id, name, kind: 'card', currency, initialBalanceMinor }, ctx());
  await open('Карта', 'RUB', 15_115_050);
  const old = await open('Старая карта', 'RUB', 500_000);
  const dollars = await open('Доллары', 'USD', 107_500);
  await open('Евро', 'EUR', 56_000);
  await createTransaction(
    db,
    {
      bookId: book.id,
      accountId: old.id,
      kind: 'income',
      amountMinor: 100_000,
      currency: 'RUB',
      occurredAt: Date.UTC(2026, 0, 5),
    },
    ctx(),
  );
  await archiveAccount(db, old.id, ctx());
  await archiveAccount(db, dollars.id, ctx());

  const store = { db, book, currentMemberId: null, ctx } as never;
  const scope = createScope();
  const state = createAppStore({ ...initialAppState('books'), store, mode: 'ready' });
  await reloadBooks(
    { state, scope, listGeneration: createGeneration(scope), dataGeneration: createGeneration(scope) },
    store,
  );
  const summary = state.get().bookSummaries.get(book.id);
  // 151 150,50 + 5 000,00 + 1 000,00 ₽; 1 075,00 $ held only by an archived account; 560,00 €.
  expect(formatCurrencyTotals(summary?.totals ?? new Map(), 'RUB')).toBe(
    '157 150,50 ₽ · 1 075,00 $ · 560,00 €',
  );
  expect(summary?.accountsCount).toBe(2);
  scope.dispose();
});
