// A completed plan that a live link closes counts nowhere: its payments carry the money. A deleted
// link closes nothing. The figures below are written out by hand for each arrangement of links.
import { beforeEach, describe, expect, it } from 'vitest';
import { getAccountBalance } from './accounts';
import type { Db } from './statements';
import { bookWithAccounts, contexts, freshDb, sql } from './testing';
import { createTransaction } from './transaction-writes';
import {
  countCompletedTransactions,
  countTransactions,
  incomeExpenseTotals,
  listTransactions,
  sumBalancesByAccount,
} from './transactions';

const DEVICE = '0190a000-0000-7000-8000-0000000000c1';

describe('operations closed by plan links', () => {
  let db: Db;
  const { ctx } = contexts();
  let fx: Awaited<ReturnType<typeof bookWithAccounts>>;
  let ids: { plan: string; paid: string; other: string };

  beforeEach(async () => {
    db = await freshDb();
    fx = await bookWithAccounts(db, ctx);
    const op = async (amountMinor: number, occurredAt: number) =>
      (
        await createTransaction(
          db,
          {
            bookId: fx.book.id,
            accountId: fx.card.id,
            kind: amountMinor > 0 ? 'income' : 'expense',
            amountMinor,
            currency: 'RUB',
            occurredAt,
          },
          ctx(),
        )
      ).id;
    ids = { plan: await op(-800, 1_000), paid: await op(-800, 2_000), other: await op(5_000, 3_000) };
  });

  const link = (id: string, deletedAt: number | null) =>
    db.run(
      sql`INSERT INTO "planned_transaction_link" ("id", "planned_transaction_id", "actual_transaction_id",
            "amount_minor", "created_at", "updated_at", "deleted_at", "hlc", "device_id")
          VALUES (${id}, ${ids.plan}, ${ids.paid}, 800, 1, 1, ${deletedAt},
            ${`000000000000001-00000000-${DEVICE}`}, ${DEVICE})`,
    );

  // Without a live link all three count: -800 - 800 + 5000; with one the plan's -800 drops out.
  const cases: [string, [string, number | null][], { balance: number; count: number; expense: number }][] = [
    ['no link', [], { balance: 3_400, count: 3, expense: -1_600 }],
    ['a live link', [['l1', null]], { balance: 4_200, count: 2, expense: -800 }],
    ['a deleted link', [['l1', 7]], { balance: 3_400, count: 3, expense: -1_600 }],
    [
      'a deleted and a live link',
      [
        ['l1', 7],
        ['l2', null],
      ],
      { balance: 4_200, count: 2, expense: -800 },
    ],
  ];

  it.each(cases)('%s', async (_name, links, want) => {
    for (const [id, deletedAt] of links) await link(id, deletedAt);
    const bookId = fx.book.id;
    expect(await getAccountBalance(db, fx.card.id, 10_000)).toBe(want.balance);
    expect((await sumBalancesByAccount(db, bookId)).get(fx.card.id)).toBe(want.balance);
    expect(await countCompletedTransactions(db, bookId)).toBe(want.count);
    expect(await countTransactions(db, { bookId })).toBe(want.count);
    const listed = (await listTransactions(db, { bookId })).map((t) => t.id).sort();
    const closed = want.count === 2;
    expect(listed).toEqual((closed ? [ids.paid, ids.other] : [ids.plan, ids.paid, ids.other]).sort());
    const totals = await incomeExpenseTotals(db, bookId, 0, 10_000);
    expect(totals).toMatchObject({ expenseMinor: want.expense, incomeMinor: 5_000 });
  });
});
