// A business book for the register and report tests, with operations at local times.
import type { WriteContext } from '@data/store';
import { createAccount } from '@repositories/accounts';
import { getBook } from '@repositories/book-rows';
import { createBook, updateBusinessPassport } from '@repositories/books';
import { createCategory } from '@repositories/categories';
import { type CounterpartyInput, createCounterparty } from '@repositories/counterparties';
import type { BookRow, CategoryKind, TaxRegime } from '@repositories/rows';
import type { Db } from '@repositories/statements';
import { seedTestCurrencies } from '@repositories/testing';
import { createTransaction } from '@repositories/transaction-writes';
import { createCrossBookTransfer } from '@repositories/transfer-crossbook';

export const local = (y: number, m: number, d: number, h = 12, min = 0) =>
  new Date(y, m - 1, d, h, min).getTime();

/** The first and the last millisecond of local days. */
export const period = (from: [number, number, number], to: [number, number, number]) => ({
  fromAt: new Date(from[0], from[1] - 1, from[2]).getTime(),
  toAt: new Date(to[0], to[1] - 1, to[2] + 1).getTime() - 1,
});

export async function businessBook(
  db: Db,
  ctx: () => WriteContext,
  regime: TaxRegime | null,
  passport: { legalName?: string; inn?: string } = {},
) {
  await seedTestCurrencies(db, ctx);
  const created = await createBook(db, { name: 'Кофейня', kind: 'business', defaultCurrency: 'RUB' }, ctx());
  await updateBusinessPassport(
    db,
    created.id,
    { taxRegime: regime, legalName: passport.legalName ?? null, inn: passport.inn ?? null },
    ctx(),
  );
  const bank = await createAccount(
    db,
    { bookId: created.id, name: 'Расчётный', kind: 'bank', currency: 'RUB' },
    ctx(),
  );
  const book = async (): Promise<BookRow> => {
    const row = await getBook(db, created.id);
    if (!row) throw new Error('book vanished');
    return row;
  };
  return {
    bookId: created.id,
    bank,
    book,
    account: (name: string, currency = 'RUB', initialMinor = 0) =>
      createAccount(
        db,
        { bookId: created.id, name, kind: 'bank', currency, initialBalanceMinor: initialMinor },
        ctx(),
      ),
    counterparty: (input: CounterpartyInput) =>
      createCounterparty(db, { bookId: created.id, ...input }, ctx()),
    category: (name: string, kind: CategoryKind, parentId: string | null = null, sortOrder?: number) =>
      createCategory(db, { bookId: created.id, name, kind, parentId, sortOrder }, ctx()),
    op: (
      kind: 'income' | 'expense' | 'adjustment',
      roubles: number,
      at: number,
      extra: {
        accountId?: string;
        counterpartyId?: string;
        categoryId?: string;
        description?: string;
        status?: 'planned' | 'completed';
        currency?: string;
      } = {},
    ) =>
      createTransaction(
        db,
        {
          bookId: created.id,
          accountId: extra.accountId ?? bank.id,
          kind,
          // Income positive, expense negative; an adjustment keeps the sign it is given.
          amountMinor: Math.round(
            (kind === 'expense' ? -Math.abs(roubles) : kind === 'income' ? Math.abs(roubles) : roubles) * 100,
          ),
          currency: extra.currency ?? 'RUB',
          occurredAt: at,
          counterpartyId: extra.counterpartyId ?? null,
          categoryId: extra.categoryId ?? null,
          description: extra.description ?? null,
          status: extra.status ?? 'completed',
          expectedAt: extra.status === 'planned' ? at : null,
        },
        ctx(),
      ),
    /** Owner's money from a personal book: neither income nor expense of the business. */
    async crossBook(roubles: number, at: number) {
      const personal = await createBook(
        db,
        { name: 'Семья', kind: 'personal', defaultCurrency: 'RUB' },
        ctx(),
      );
      const card = await createAccount(
        db,
        { bookId: personal.id, name: 'Карта', kind: 'card', currency: 'RUB' },
        ctx(),
      );
      await createCrossBookTransfer(
        db,
        {
          sourceBookId: personal.id,
          targetBookId: created.id,
          sourceAccountId: card.id,
          targetAccountId: bank.id,
          amountMinor: Math.round(roubles * 100),
          occurredAt: at,
        },
        ctx(),
      );
      await createCrossBookTransfer(
        db,
        {
          sourceBookId: created.id,
          targetBookId: personal.id,
          sourceAccountId: bank.id,
          targetAccountId: card.id,
          amountMinor: Math.round(roubles * 50),
          occurredAt: at,
        },
        ctx(),
      );
    },
  };
}
