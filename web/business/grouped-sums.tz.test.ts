// The grouped sums the business screens read, against the same figures computed here from the
// book's plain rows, on a random book whose operations sit around local month boundaries: once
// while the book is most of the table and once after another book outgrew it.
import { newId } from '@data/ids';
import { createAccount } from '@repositories/accounts';
import { createBook } from '@repositories/books';
import {
  clientIncomeAndCategoryExpense,
  type GroupSums,
  type RangeSums,
  sumsByRanges,
} from '@repositories/business-sums';
import type { Range } from '@repositories/calendar';
import { createCategory } from '@repositories/categories';
import { insertInSlices } from '@repositories/change-journal';
import { createCounterparty } from '@repositories/counterparties';
import { closePlannedTransaction, createPlannedTransaction } from '@repositories/planned-payments';
import { insertStamps } from '@repositories/row-writes';
import { type Fields, selectRows } from '@repositories/statements';
import { contexts, freshDb, sql } from '@repositories/testing';
import { createTransaction } from '@repositories/transaction-writes';
import { createTransfer } from '@repositories/transfers';
import { beforeAll, describe, expect, it } from 'vitest';
import { loadBusinessDashboardData, loadOpenPlanned, remainingOf } from './dashboard-data';
import { local, RUB, seedBusinessBook } from './testing';

const NOW = local(2026, 11, 20, 12);
let db: Awaited<ReturnType<typeof freshDb>>;
let fx: Awaited<ReturnType<typeof seedBusinessBook>>;
const c = contexts();

interface PlainRow {
  kind: string;
  amount: number;
  at: number;
  category: string | null;
  counterparty: string | null;
  xb: boolean;
  virtual: boolean;
}

/** The book's live completed operations, without the plans their payments carry, as plain rows. */
async function plainRows(bookId: string): Promise<PlainRow[]> {
  const rows = await selectRows<Record<string, unknown>>(
    db,
    sql`SELECT t."id", t."kind", t."amount_minor", t."occurred_at", t."category_id", t."counterparty_id",
          a."kind" AS "account_kind", t."status", t."deleted_at"
        FROM "transaction" t JOIN "account" a ON a."id" = t."account_id" WHERE t."book_id" = ${bookId}`,
    ['id', 'kind', 'amount', 'at', 'cat', 'cp', 'account', 'status', 'deleted'],
  );
  const closed = new Set(
    (
      await selectRows<{ id: string }>(
        db,
        sql`SELECT "planned_transaction_id" FROM "planned_transaction_link" WHERE "deleted_at" IS NULL`,
        ['id'],
      )
    ).map((r) => String(r.id)),
  );
  const legs = new Set(
    (
      await selectRows<{ s: string; t: string }>(
        db,
        sql`SELECT "source_transaction_id", "target_transaction_id" FROM "cross_book_transfer_link" WHERE "deleted_at" IS NULL`,
        ['s', 't'],
      )
    ).flatMap((r) => [String(r.s), String(r.t)]),
  );
  return rows
    .filter((r) => r.deleted === null && r.status === 'completed' && !closed.has(String(r.id)))
    .map((r) => ({
      kind: String(r.kind),
      amount: Number(r.amount),
      at: Number(r.at),
      category: r.cat === null ? null : String(r.cat),
      counterparty: r.cp === null ? null : String(r.cp),
      xb: legs.has(String(r.id)),
      virtual: r.account === 'virtual',
    }));
}

function rangeSumsOf(rows: readonly PlainRow[], [from, to]: Range): RangeSums | undefined {
  const s: RangeSums = {
    incomeMinor: 0,
    expenseMinor: 0,
    virtualIncomeMinor: 0,
    virtualExpenseMinor: 0,
    transferInMinor: 0,
    transferOutMinor: 0,
    count: 0,
  };
  let any = false;
  for (const r of rows) {
    if (r.at < from || r.at >= to) continue;
    any = true;
    if (r.xb || r.kind === 'transfer') {
      if (r.amount > 0) s.transferInMinor += r.amount;
      else s.transferOutMinor -= r.amount;
      continue;
    }
    if (r.kind === 'income') {
      s.incomeMinor += r.amount;
      if (r.virtual) s.virtualIncomeMinor += r.amount;
    } else if (r.kind === 'expense') {
      s.expenseMinor -= r.amount;
      if (r.virtual) s.virtualExpenseMinor -= r.amount;
    }
    if (r.kind === 'income' || r.kind === 'expense') s.count += 1;
  }
  return any ? s : undefined;
}

function groupsOf(
  rows: readonly PlainRow[],
  key: 'category' | 'counterparty',
  [from, to]: Range,
  kinds: readonly string[] = ['income', 'expense'],
) {
  const out = new Map<string, GroupSums>();
  for (const r of rows) {
    const k = r[key];
    if (k === null || r.xb || r.at < from || r.at >= to) continue;
    if (!kinds.includes(r.kind)) continue;
    const g = out.get(k) ?? { incomeMinor: 0, expenseMinor: 0, count: 0 };
    if (r.kind === 'income') g.incomeMinor += r.amount;
    else g.expenseMinor -= r.amount;
    g.count += 1;
    out.set(k, g);
  }
  return out;
}

/** The local months of 2025 and 2026, their quarters, the two years and both years at once. */
function ranges(): Range[] {
  const months: Range[] = Array.from({ length: 24 }, (_, i) => [
    new Date(2025, i, 1).getTime(),
    new Date(2025, i + 1, 1).getTime(),
  ]);
  const quarters: Range[] = Array.from({ length: 8 }, (_, i) => [
    new Date(2025, i * 3, 1).getTime(),
    new Date(2025, i * 3 + 3, 1).getTime(),
  ]);
  return [
    ...months,
    ...quarters,
    [new Date(2025, 0, 1).getTime(), new Date(2026, 0, 1).getTime()],
    [new Date(2026, 0, 1).getTime(), new Date(2027, 0, 1).getTime()],
    [new Date(2020, 0, 1).getTime(), new Date(2027, 0, 1).getTime()],
  ];
}

beforeAll(async () => {
  db = await freshDb();
  fx = await seedBusinessBook(db, c.ctx);
  const book = fx.book.id;
  const categories = [];
  for (let i = 0; i < 5; i++)
    categories.push(
      await createCategory(
        db,
        { bookId: book, name: `Статья ${i}`, kind: i < 2 ? 'income' : 'expense' },
        c.ctx(),
      ),
    );
  const counterparties = [fx.alpha, fx.beta, fx.gamma];
  for (let i = 0; i < 3; i++)
    counterparties.push(await createCounterparty(db, { bookId: book, name: `Клиент ${i}` }, c.ctx()));
  let seed = 20_261_120;
  const rnd = () => {
    seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648;
    return seed / 2_147_483_648;
  };
  const pick = <T>(xs: readonly T[]): T => xs[Math.floor(rnd() * xs.length)]!;
  for (let i = 0; i < 240; i++) {
    const month = Math.floor(rnd() * 24);
    // Most within three hours either side of a local month's start, some on it exactly.
    const start = new Date(2025, month, 1).getTime();
    const at = i % 10 === 0 ? start : start + Math.round((rnd() * 6 - 3) * 3_600_000);
    const income = rnd() < 0.45;
    await createTransaction(
      db,
      {
        bookId: book,
        accountId: pick([fx.bank.id, fx.cash.id, fx.virtual.id]),
        kind: income ? 'income' : 'expense',
        amountMinor: Math.round((1 + rnd() * 20_000) * RUB),
        currency: 'RUB',
        occurredAt: at,
        categoryId: rnd() < 0.85 ? pick(categories).id : null,
        counterpartyId: rnd() < 0.8 ? pick(counterparties).id : null,
      },
      c.ctx(),
    );
  }
});

async function expectSameFigures() {
  const book = fx.book.id;
  const rows = await plainRows(book);
  const list = ranges();
  const sums = await sumsByRanges(db, book, list);
  list.forEach((range, i) => {
    expect(sums.get(i), `range ${i}`).toEqual(rangeSumsOf(rows, range));
  });
  for (const range of [list[list.length - 1]!, list[list.length - 2]!, list[3]!]) {
    const groups = await clientIncomeAndCategoryExpense(db, book, range[0], range[1]);
    expect(groups.categories).toEqual(groupsOf(rows, 'category', range, ['expense']));
    expect(groups.clients).toEqual(groupsOf(rows, 'counterparty', range, ['income']));
  }

  // The dashboard: the year's months for the tax without virtual accounts, the top counterparties.
  const data = await loadBusinessDashboardData(db, {
    bookId: book,
    counterparties: [fx.alpha, fx.beta, fx.gamma],
    now: NOW,
  });
  data.taxTotals.months.forEach((m, i) => {
    const s = rangeSumsOf(rows, [new Date(2026, i, 1).getTime(), new Date(2026, i + 1, 1).getTime()]);
    expect(m, `month ${i}`).toEqual({
      incomeMinor: (s?.incomeMinor ?? 0) - (s?.virtualIncomeMinor ?? 0),
      expenseMinor: (s?.expenseMinor ?? 0) - (s?.virtualExpenseMinor ?? 0),
    });
  });
  const year = groupsOf(rows, 'counterparty', list[list.length - 2]!);
  for (const top of data.topCounterparties) {
    const g = year.get(top.counterparty.id);
    expect(top.stats).toEqual({
      totalIncomeMinor: g?.incomeMinor ?? 0,
      totalExpenseMinor: -(g?.expenseMinor ?? 0),
    });
  }

  // Receivables: what each counterparty's open plans still expect, from the plans' rows.
  const plans = await selectRows<Record<string, unknown>>(
    db,
    sql`SELECT t."counterparty_id", t."kind", t."amount_minor",
          (SELECT coalesce(sum(l."amount_minor"), 0) FROM "planned_transaction_link" l
            WHERE l."planned_transaction_id" = t."id" AND l."deleted_at" IS NULL)
        FROM "transaction" t
        WHERE t."book_id" = ${book} AND t."status" = 'planned' AND t."deleted_at" IS NULL`,
    ['cp', 'kind', 'amount', 'closed'],
  );
  const owed = (items: { counterpartyId: string | null; kind: string; remaining: number }[]) => {
    const out = new Map<string, number>();
    for (const p of items) {
      if (p.counterpartyId === null || p.remaining <= 0) continue;
      out.set(
        p.counterpartyId,
        (out.get(p.counterpartyId) ?? 0) + (p.kind === 'income' ? p.remaining : -p.remaining),
      );
    }
    return out;
  };
  const loaded = await loadOpenPlanned(db, book);
  expect(owed(loaded.map((p) => ({ ...p, remaining: remainingOf(p) })))).toEqual(
    owed(
      plans.map((p) => ({
        counterpartyId: p.cp === null ? null : String(p.cp),
        kind: String(p.kind),
        remaining: Math.abs(Number(p.amount)) - Number(p.closed),
      })),
    ),
  );
}

describe('the business sums grouped in the store', () => {
  it('equal the plain rows summed by local month, quarter, year, category and counterparty', async () => {
    await expectSameFigures();
  });

  it('stay the same when another book holds most of the table', async () => {
    const stamps = insertStamps(c.ctx());
    const other: Fields[] = Array.from({ length: 1_500 }, (_, i) => ({
      id: newId(),
      book_id: fx.personal.id,
      account_id: fx.card.id,
      kind: 'expense',
      amount_minor: -(100 + i),
      currency: 'RUB',
      occurred_at: new Date(2025, i % 24, 1).getTime() + (i % 7) * 3_600_000,
      is_pending: 0,
      ...stamps,
      status: 'completed',
    }));
    await insertInSlices(db, 'transaction', other);
    await expectSameFigures();
  });

  it('leave out a category and a counterparty that hold only a plan its payment closed', async () => {
    const book = fx.book.id;
    const category = await createCategory(db, { bookId: book, name: 'Только план', kind: 'income' }, c.ctx());
    const client = await createCounterparty(db, { bookId: book, name: 'Только план' }, c.ctx());
    const plan = await createPlannedTransaction(
      db,
      {
        bookId: book,
        accountId: fx.bank.id,
        kind: 'income',
        amountMinor: 700 * RUB,
        currency: 'RUB',
        occurredAt: local(2026, 3, 1),
        expectedAt: local(2026, 3, 1),
        categoryId: category.id,
        counterpartyId: client.id,
      },
      c.ctx(),
    );
    const payment = await createTransaction(
      db,
      {
        bookId: book,
        accountId: fx.bank.id,
        kind: 'income',
        amountMinor: 700 * RUB,
        currency: 'RUB',
        occurredAt: local(2026, 3, 2),
      },
      c.ctx(),
    );
    await closePlannedTransaction(
      db,
      { bookId: book, plannedId: plan.id, actualId: payment.id, amountMinor: 700 * RUB },
      c.ctx(),
    );
    const groups = await clientIncomeAndCategoryExpense(db, book, local(2020, 0, 1), local(2030, 0, 1));
    expect(groups.categories.has(category.id)).toBe(false);
    expect(groups.clients.has(client.id)).toBe(false);
    await expectSameFigures();
  });

  it('read a book without virtual accounts and transfers across books by the same rules', async () => {
    const book = (await createBook(db, { name: 'Ларёк', kind: 'business', defaultCurrency: 'RUB' }, c.ctx()))
      .id;
    const bank = await createAccount(
      db,
      { bookId: book, name: 'Счёт', kind: 'bank', currency: 'RUB' },
      c.ctx(),
    );
    const till = await createAccount(
      db,
      { bookId: book, name: 'Касса', kind: 'cash', currency: 'RUB' },
      c.ctx(),
    );
    const goods = await createCategory(db, { bookId: book, name: 'Товар', kind: 'expense' }, c.ctx());
    const client = await createCounterparty(db, { bookId: book, name: 'Покупатель' }, c.ctx());
    const op = (kind: 'income' | 'expense', rub: number, at: number, extra = {}) =>
      createTransaction(
        db,
        {
          bookId: book,
          accountId: bank.id,
          kind,
          amountMinor: rub * RUB,
          currency: 'RUB',
          occurredAt: at,
          ...extra,
        },
        c.ctx(),
      );
    await op('income', 1_000, local(2026, 0, 5), { counterpartyId: client.id });
    await op('expense', 300, local(2026, 0, 6), { categoryId: goods.id, counterpartyId: client.id });
    await op('expense', 50, local(2026, 1, 1, 0, 0), { categoryId: goods.id });
    await createTransfer(
      db,
      {
        bookId: book,
        sourceAccountId: bank.id,
        targetAccountId: till.id,
        amountSourceMinor: 200 * RUB,
        occurredAt: local(2026, 0, 7),
      },
      c.ctx(),
    );
    // A plan of 400 closed by its payment: the payment counts, the plan does not.
    const plan = await createPlannedTransaction(
      db,
      {
        bookId: book,
        accountId: bank.id,
        kind: 'income',
        amountMinor: 400 * RUB,
        currency: 'RUB',
        occurredAt: local(2026, 0, 10),
        expectedAt: local(2026, 0, 10),
        counterpartyId: client.id,
      },
      c.ctx(),
    );
    const payment = await op('income', 400, local(2026, 0, 12));
    await closePlannedTransaction(
      db,
      { bookId: book, plannedId: plan.id, actualId: payment.id, amountMinor: 400 * RUB },
      c.ctx(),
    );

    const january: Range = [local(2026, 0, 1, 0), local(2026, 1, 1, 0)];
    const february: Range = [local(2026, 1, 1, 0), local(2026, 2, 1, 0)];
    const march: Range = [local(2026, 2, 1, 0), local(2026, 3, 1, 0)];
    const sums = await sumsByRanges(db, book, [january, february, march, [january[0], march[1]]]);
    const none = { virtualIncomeMinor: 0, virtualExpenseMinor: 0 };
    // January: 1 000 + 400 in, 300 out, the transfer's two legs of 200.
    expect(sums.get(0)).toEqual({
      incomeMinor: 1_400 * RUB,
      expenseMinor: 300 * RUB,
      ...none,
      transferInMinor: 200 * RUB,
      transferOutMinor: 200 * RUB,
      count: 3,
    });
    expect(sums.get(1)).toEqual({
      incomeMinor: 0,
      expenseMinor: 50 * RUB,
      ...none,
      transferInMinor: 0,
      transferOutMinor: 0,
      count: 1,
    });
    expect(sums.has(2)).toBe(false);
    expect(sums.get(3)).toEqual({
      incomeMinor: 1_400 * RUB,
      expenseMinor: 350 * RUB,
      ...none,
      transferInMinor: 200 * RUB,
      transferOutMinor: 200 * RUB,
      count: 4,
    });
    const groups = await clientIncomeAndCategoryExpense(db, book, january[0], march[1]);
    expect(groups.clients).toEqual(
      new Map([[client.id, { incomeMinor: 1_000 * RUB, expenseMinor: 0, count: 1 }]]),
    );
    expect(groups.categories).toEqual(
      new Map([[goods.id, { incomeMinor: 0, expenseMinor: 350 * RUB, count: 2 }]]),
    );
  });
});
