// Money is whole minor units: every entry point refuses anything else before writing, and names
// the offending value.
import { beforeEach, describe, expect, it } from 'vitest';
import { createAccount, updateAccount } from './accounts';
import { roundHalfUp, signedAmount } from './amounts';
import { createBudget } from './budgets';
import { createCashbackRule } from './cashback';
import { closePlannedTransaction, createPlannedRecurrence } from './planned-payments';
import { createPersonalRecurrence } from './recurring';
import type { Db } from './statements';
import { bookWithAccounts, contexts, countRows, freshDb, sql } from './testing';
import { createTransaction, updateTransaction } from './transaction-writes';
import { createCrossBookTransfer } from './transfer-crossbook';
import { createTransfer } from './transfers';

describe('amounts at the entry points', () => {
  let db: Db;
  const { ctx } = contexts();
  let fx: Awaited<ReturnType<typeof bookWithAccounts>>;

  beforeEach(async () => {
    db = await freshDb();
    fx = await bookWithAccounts(db, ctx);
  });

  const cases: [string, (amount: number) => Promise<unknown>][] = [
    [
      'createTransaction',
      (a) =>
        createTransaction(
          db,
          {
            bookId: fx.book.id,
            accountId: fx.card.id,
            kind: 'expense',
            amountMinor: a,
            currency: 'RUB',
            occurredAt: 1,
          },
          ctx(),
        ),
    ],
    [
      'updateTransaction',
      async (a) => {
        const tx = await createTransaction(
          db,
          {
            bookId: fx.book.id,
            accountId: fx.card.id,
            kind: 'expense',
            amountMinor: 5,
            currency: 'RUB',
            occurredAt: 1,
          },
          ctx(),
        );
        return updateTransaction(db, tx.id, { amountMinor: a }, ctx());
      },
    ],
    [
      'createTransfer',
      (a) =>
        createTransfer(
          db,
          {
            bookId: fx.book.id,
            sourceAccountId: fx.card.id,
            targetAccountId: fx.cash.id,
            amountSourceMinor: a,
            occurredAt: 1,
          },
          ctx(),
        ),
    ],
    [
      'createTransfer fee',
      (a) =>
        createTransfer(
          db,
          {
            bookId: fx.book.id,
            sourceAccountId: fx.card.id,
            targetAccountId: fx.cash.id,
            amountSourceMinor: 100,
            feeMinor: a,
            occurredAt: 1,
          },
          ctx(),
        ),
    ],
    [
      'createCrossBookTransfer',
      async (a) => {
        const other = await bookWithAccounts(db, ctx, 'Другая');
        return createCrossBookTransfer(
          db,
          {
            sourceBookId: fx.book.id,
            targetBookId: other.book.id,
            sourceAccountId: fx.card.id,
            targetAccountId: other.card.id,
            amountMinor: a,
            occurredAt: 1,
          },
          ctx(),
        );
      },
    ],
    [
      'createAccount',
      (a) =>
        createAccount(
          db,
          { bookId: fx.book.id, name: 'Новый', kind: 'cash', currency: 'RUB', initialBalanceMinor: a },
          ctx(),
        ),
    ],
    ['updateAccount', (a) => updateAccount(db, { id: fx.card.id, initialBalanceMinor: a }, ctx())],
    [
      'createBudget',
      (a) =>
        createBudget(
          db,
          {
            bookId: fx.book.id,
            subject: { kind: 'counterparty', counterpartyId: 'x' },
            limitMinor: a,
            currency: 'RUB',
          },
          ctx(),
        ),
    ],
    [
      'createCashbackRule',
      (a) =>
        createCashbackRule(
          db,
          {
            bookId: fx.book.id,
            accountId: fx.card.id,
            target: { kind: 'category', category: 'Кафе' },
            pct: 5,
            monthlyLimitMinor: a,
          },
          ctx(),
        ),
    ],
    [
      'closePlannedTransaction',
      async (a) => {
        const op = {
          bookId: fx.book.id,
          accountId: fx.card.id,
          kind: 'income' as const,
          amountMinor: 500,
          currency: 'RUB',
        };
        const plan = await createTransaction(
          db,
          { ...op, occurredAt: 1, status: 'planned', expectedAt: 1 },
          ctx(),
        );
        const actual = await createTransaction(db, { ...op, occurredAt: 2 }, ctx());
        return closePlannedTransaction(
          db,
          { bookId: fx.book.id, plannedId: plan.id, actualId: actual.id, amountMinor: a },
          ctx(),
        );
      },
    ],
    [
      'createPlannedRecurrence',
      (a) =>
        createPlannedRecurrence(
          db,
          {
            bookId: fx.book.id,
            base: {
              kind: 'income',
              amountMinor: a,
              accountId: fx.card.id,
              counterpartyId: 'x',
              currency: 'RUB',
              expectedAt: 1,
            },
            until: 2,
          },
          ctx(),
        ),
    ],
    [
      'createPersonalRecurrence',
      (a) =>
        createPersonalRecurrence(
          db,
          {
            bookId: fx.book.id,
            template: { kind: 'expense', amountMinor: a, accountId: fx.card.id, currency: 'RUB' },
            schedule: { kind: 'daily', anchor: '2030-01-01T10:00:00Z' },
          },
          ctx(),
        ),
    ],
  ];

  it.each(cases)('%s refuses 1.5 and an unsafe integer with the value in the error', async (_name, call) => {
    for (const bad of [1.5, 2 ** 60]) {
      await expect(call(bad)).rejects.toThrow(String(bad));
    }
    const stored = [
      ['transaction', 'amount_minor'],
      ['account', 'initial_balance_minor'],
      ['budget', 'limit_minor'],
      ['cashback_rule', 'monthly_limit_minor'],
      ['planned_transaction_link', 'amount_minor'],
      ['transfer_link', 'fee_minor'],
    ];
    for (const [table, column] of stored) {
      expect(await countRows(db, table as string, sql.raw(`typeof("${column}") = 'real'`))).toBe(0);
    }
  });
});

describe('signs and rounding', () => {
  it('signs by kind and rounds halves up', () => {
    expect([signedAmount('expense', 5), signedAmount('expense', -5), signedAmount('income', -5)]).toEqual([
      -5, -5, 5,
    ]);
    expect([roundHalfUp(0.5), roundHalfUp(-0.5), roundHalfUp(-1.5), roundHalfUp(2.4)]).toEqual([1, 0, -1, 2]);
  });
});
