// A small business book for the loaders' tests: every kind of operation the business figures
// must count or leave out, at fixed local dates of 2026.
import type { WriteContext } from '@data/store';
import { createAccount } from '@repositories/accounts';
import { createBook, updateBusinessPassport } from '@repositories/books';
import { createCounterparty } from '@repositories/counterparties';
import { closePlannedTransaction, createPlannedTransaction } from '@repositories/planned-payments';
import type { Db } from '@repositories/statements';
import { seedTestCurrencies } from '@repositories/testing';
import { createTransaction, softDeleteTransaction } from '@repositories/transaction-writes';
import { createCrossBookTransfer } from '@repositories/transfer-crossbook';
import { createTransfer } from '@repositories/transfers';

export const local = (y: number, m: number, d: number, h = 12, min = 0) =>
  new Date(y, m - 1, d, h, min).getTime();
export const RUB = 100;

export async function seedBusinessBook(db: Db, ctx: () => WriteContext) {
  await seedTestCurrencies(db, ctx);
  const book = await createBook(db, { name: 'Студия', kind: 'business', defaultCurrency: 'RUB' }, ctx());
  const personal = await createBook(db, { name: 'Семья', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
  const bank = await createAccount(
    db,
    { bookId: book.id, name: 'Расчётный', kind: 'bank', currency: 'RUB' },
    ctx(),
  );
  const cash = await createAccount(
    db,
    { bookId: book.id, name: 'Касса', kind: 'cash', currency: 'RUB' },
    ctx(),
  );
  const virtual = await createAccount(
    db,
    { bookId: book.id, name: 'Резерв', kind: 'virtual', currency: 'RUB' },
    ctx(),
  );
  const card = await createAccount(
    db,
    { bookId: personal.id, name: 'Карта', kind: 'card', currency: 'RUB' },
    ctx(),
  );
  const alpha = await createCounterparty(db, { bookId: book.id, name: 'Альфа' }, ctx());
  const beta = await createCounterparty(db, { bookId: book.id, name: 'Бета' }, ctx());
  const gamma = await createCounterparty(db, { bookId: book.id, name: 'Гамма' }, ctx());
  await updateBusinessPassport(db, book.id, { legalName: 'ИП Смирнова', taxRegime: 'usn_income' }, ctx());

  const op = (
    kind: 'income' | 'expense',
    roubles: number,
    at: number,
    extra: { accountId?: string; counterpartyId?: string } = {},
  ) =>
    createTransaction(
      db,
      {
        bookId: book.id,
        accountId: extra.accountId ?? bank.id,
        kind,
        amountMinor: Math.round(roubles * RUB),
        currency: 'RUB',
        occurredAt: at,
        counterpartyId: extra.counterpartyId ?? null,
      },
      ctx(),
    );

  // Counted: January and April income and expense.
  await op('income', 100_000, local(2026, 1, 20), { counterpartyId: alpha.id });
  await op('expense', 30_000, local(2026, 1, 25), { counterpartyId: beta.id });
  await op('income', 50_000.25, local(2026, 4, 2), { counterpartyId: beta.id, accountId: cash.id });
  await op('expense', 5_000, local(2026, 5, 10));
  // Last year: outside the year's totals.
  await op('income', 7_000, local(2025, 12, 31, 23, 30), { counterpartyId: gamma.id });
  // Deleted: never counted.
  const gone = await op('income', 999_999, local(2026, 2, 1));
  await softDeleteTransaction(db, gone.id, ctx());
  // A virtual account holds no real money: left out of the tax only.
  await op('income', 11_000, local(2026, 5, 3), { accountId: virtual.id });
  // Money between the owner's own accounts and books: never income or expense.
  await createTransfer(
    db,
    {
      bookId: book.id,
      sourceAccountId: bank.id,
      targetAccountId: cash.id,
      amountSourceMinor: 2_000 * RUB,
      occurredAt: local(2026, 5, 12),
    },
    ctx(),
  );
  await createCrossBookTransfer(
    db,
    {
      sourceBookId: personal.id,
      targetBookId: book.id,
      sourceAccountId: card.id,
      targetAccountId: bank.id,
      amountMinor: 300_000 * RUB,
      occurredAt: local(2026, 5, 14),
    },
    ctx(),
  );
  await createCrossBookTransfer(
    db,
    {
      sourceBookId: book.id,
      targetBookId: personal.id,
      sourceAccountId: bank.id,
      targetAccountId: card.id,
      amountMinor: 40_000 * RUB,
      occurredAt: local(2026, 5, 15),
    },
    ctx(),
  );

  // Plans: Alpha owes 10 000 with 4 000 paid and 5 000 paid in full; we owe Gamma 3 000; one plan
  // has no counterparty.
  const p1 = await createPlannedTransaction(
    db,
    {
      bookId: book.id,
      accountId: bank.id,
      kind: 'income',
      amountMinor: 10_000 * RUB,
      currency: 'RUB',
      occurredAt: local(2026, 5, 1, 0),
      expectedAt: local(2026, 5, 1, 0),
      counterpartyId: alpha.id,
      description: 'Аванс по договору',
    },
    ctx(),
  );
  const pay1 = await op('income', 4_000, local(2026, 5, 5), { counterpartyId: alpha.id });
  await closePlannedTransaction(
    db,
    { bookId: book.id, plannedId: p1.id, actualId: pay1.id, amountMinor: 4_000 * RUB },
    ctx(),
  );
  const p2 = await createPlannedTransaction(
    db,
    {
      bookId: book.id,
      accountId: bank.id,
      kind: 'income',
      amountMinor: 5_000 * RUB,
      currency: 'RUB',
      occurredAt: local(2026, 4, 20, 0),
      expectedAt: local(2026, 4, 20, 0),
      counterpartyId: alpha.id,
    },
    ctx(),
  );
  const pay2 = await op('income', 5_000, local(2026, 4, 30), { counterpartyId: alpha.id });
  await closePlannedTransaction(
    db,
    { bookId: book.id, plannedId: p2.id, actualId: pay2.id, amountMinor: 5_000 * RUB },
    ctx(),
  );
  const p3 = await createPlannedTransaction(
    db,
    {
      bookId: book.id,
      accountId: bank.id,
      kind: 'expense',
      amountMinor: 3_000 * RUB,
      currency: 'RUB',
      occurredAt: local(2026, 6, 10, 0),
      expectedAt: local(2026, 6, 10, 0),
      counterpartyId: gamma.id,
    },
    ctx(),
  );
  await createPlannedTransaction(
    db,
    {
      bookId: book.id,
      accountId: bank.id,
      kind: 'income',
      amountMinor: 1_000 * RUB,
      currency: 'RUB',
      occurredAt: local(2026, 6, 1, 0),
      expectedAt: local(2026, 6, 1, 0),
    },
    ctx(),
  );

  return { book, personal, bank, cash, virtual, card, alpha, beta, gamma, plans: { p1, p2, p3 } };
}
