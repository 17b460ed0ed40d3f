// The book's figures against a plain sum over its rows, for any book: day totals, category counts
// and sums, the expense donut's parts adding up to the month's expense, account balances. A
// same-book transfer is no income or expense; a transfer to another book is this book's expense.
import fc from 'fast-check';
import { beforeAll, describe, expect, it } from 'vitest';
import { expenseDonut } from '../overview/loaders';
import { createAccount } from './accounts';
import { createBook } from './books';
import { createCategory } from './categories';
import { createCounterparty } from './counterparties';
import { getCounterpartyStatsByBook } from './counterparty-reads';
import type { Db } from './statements';
import { contexts, freshDb, seedTestCurrencies } from './testing';
import { createTransaction, softDeleteTransaction } from './transaction-writes';
import {
  accountFlowByRanges,
  bucketTotals,
  categoryTotals,
  counterpartyIncomeExpense,
  dayTotals,
  incomeExpenseByCurrency,
  incomeExpenseTotals,
  listTransactions,
  monthlyTotals,
  sumBalancesByAccount,
  weekdayExpenseProfile,
} from './transactions';
import { createCrossBookTransfer } from './transfer-crossbook';
import { createTransfer } from './transfers';

const MARCH = new Date(2026, 2, 1).getTime();
const APRIL = new Date(2026, 3, 1).getTime();
/** −v, without a negative zero. */
const neg = (v: number) => (v === 0 ? 0 : -v);
const day = (d: number, h: number) => new Date(2026, 2, d, h).getTime();

type Op =
  | {
      t: 'op';
      kind: 'income' | 'expense' | 'adjustment';
      usd: boolean;
      amount: number;
      d: number;
      h: number;
      cat: number;
      cp: boolean;
      deleted: boolean;
      planned: boolean;
    }
  | { t: 'transfer'; amount: number; d: number; h: number; cat: number }
  | { t: 'cross'; amount: number; d: number; h: number; cat: number; into: boolean };

const amount = fc.integer({ min: 1, max: 500_000 });
const when = { d: fc.integer({ min: 1, max: 4 }), h: fc.integer({ min: 0, max: 23 }) };
// 0: none, 1: Еда, 2: its child Кафе, 3: a transfer category.
const cat = fc.integer({ min: 0, max: 3 });
const opArb: fc.Arbitrary<Op> = fc.oneof(
  fc.record({
    t: fc.constant('op' as const),
    kind: fc.constantFrom('income' as const, 'expense' as const, 'adjustment' as const),
    usd: fc.boolean(),
    amount,
    ...when,
    cat,
    cp: fc.boolean(),
    deleted: fc.boolean(),
    planned: fc.boolean(),
  }),
  fc.record({ t: fc.constant('transfer' as const), amount, ...when, cat }),
  fc.record({ t: fc.constant('cross' as const), amount, ...when, cat, into: fc.boolean() }),
);

describe('figures equal the sum over the book’s rows', () => {
  let db: Db;
  const { ctx } = contexts();
  beforeAll(async () => {
    db = await freshDb();
    await seedTestCurrencies(db, ctx);
  }, 60_000);

  it('for any book', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(opArb, { maxLength: 14 }), async (ops) => {
        const book = await createBook(db, { name: 'Книга', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
        const other = await createBook(db, { name: 'Дача', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
        const acc = (bookId: string, name: string, currency: string) =>
          createAccount(db, { bookId, name, kind: 'card', currency, initialBalanceMinor: 1_000 }, ctx());
        const card = await acc(book.id, 'Карта', 'RUB');
        const cash = await acc(book.id, 'Нал', 'RUB');
        const usd = await acc(book.id, 'USD', 'USD');
        const dacha = await acc(other.id, 'Дача', 'RUB');
        const food = await createCategory(db, { bookId: book.id, name: 'Еда', kind: 'expense' }, ctx());
        const cafe = await createCategory(
          db,
          { bookId: book.id, name: 'Кафе', kind: 'expense', parentId: food.id },
          ctx(),
        );
        const moves = await createCategory(db, { bookId: book.id, name: 'Перевод', kind: 'transfer' }, ctx());
        const cats = [null, food.id, cafe.id, moves.id];
        const shop = await createCounterparty(db, { bookId: book.id, name: 'Лавка' }, ctx());
        for (const o of ops) {
          const at = day(o.d, o.h);
          const categoryId = cats[o.cat] ?? null;
          if (o.t === 'transfer')
            await createTransfer(
              db,
              {
                bookId: book.id,
                sourceAccountId: card.id,
                targetAccountId: cash.id,
                amountSourceMinor: o.amount,
                occurredAt: at,
                categoryId,
              },
              ctx(),
            );
          else if (o.t === 'cross')
            await createCrossBookTransfer(
              db,
              {
                // Sent from this book, or received into it from the other one.
                ...(o.into
                  ? {
                      sourceBookId: other.id,
                      targetBookId: book.id,
                      sourceAccountId: dacha.id,
                      targetAccountId: card.id,
                    }
                  : {
                      sourceBookId: book.id,
                      targetBookId: other.id,
                      sourceAccountId: card.id,
                      targetAccountId: dacha.id,
                    }),
                amountMinor: o.amount,
                occurredAt: at,
                // The sending book's category: this book's ones go out only.
                categoryId: o.into ? null : categoryId,
              },
              ctx(),
            );
          else {
            const a = o.usd ? usd : card;
            const planned = o.planned && o.kind !== 'adjustment';
            const row = await createTransaction(
              db,
              {
                bookId: book.id,
                accountId: a.id,
                kind: o.kind,
                amountMinor: o.amount,
                currency: a.currency,
                occurredAt: at,
                categoryId,
                counterpartyId: o.cp ? shop.id : null,
                ...(planned ? { status: 'planned' as const, expectedAt: at } : {}),
              },
              ctx(),
            );
            if (o.deleted) await softDeleteTransaction(db, row.id, ctx());
          }
        }
        // The plain sums, over the rows as they stand.
        const rows = await listTransactions(db, { bookId: book.id, limit: 'unbounded' });
        const money = rows.filter((r) => r.kind !== 'transfer');
        const days = [1, 2, 3, 4].map((d) => [day(d, 0), day(d + 1, 0)] as const);
        const plainDays = new Map<number, Map<string, number>>();
        days.forEach(([from, to], i) => {
          for (const r of money)
            if (r.occurred_at >= from && r.occurred_at < to) {
              const m = plainDays.get(i) ?? new Map<string, number>();
              plainDays.set(i, m);
              m.set(r.currency, (m.get(r.currency) ?? 0) + r.amount_minor);
            }
        });
        expect(await dayTotals(db, { bookId: book.id }, days)).toEqual(plainDays);

        const totals = await categoryTotals(db, book.id, MARCH, APRIL, 'RUB');
        for (const id of [food.id, cafe.id, moves.id]) {
          const mine = money.filter((r) => r.category_id === id);
          const rub = mine.filter((r) => r.currency === 'RUB');
          const t = totals.get(id);
          expect(t?.count ?? 0).toBe(mine.length);
          expect(t?.sumMinor ?? 0).toBe(rub.reduce((s, r) => s + r.amount_minor, 0));
          expect(t?.expenseMinor ?? 0).toBe(rub.reduce((s, r) => s + Math.min(r.amount_minor, 0), 0));
        }

        const monthExpense = neg(
          (await incomeExpenseByCurrency(db, book.id, MARCH, APRIL)).get('RUB')?.expenseMinor ?? 0,
        );
        expect(monthExpense).toBe(
          neg(
            money
              .filter((r) => r.currency === 'RUB' && r.amount_minor < 0)
              .reduce((s, r) => s + r.amount_minor, 0),
          ),
        );
        // Every screen's month in one currency is that plain sum: the summary's flow card, the
        // analytics' KPIs, buckets and weekdays, each account's page, the counterparty's figures.
        const expenseOf = (keep: (r: (typeof money)[number]) => boolean, currency = 'RUB') =>
          neg(
            money
              .filter((r) => r.currency === currency && r.amount_minor < 0 && keep(r))
              .reduce((s, r) => s + r.amount_minor, 0),
          );
        const incomeOf = (currency: string) =>
          money
            .filter((r) => r.currency === currency && r.amount_minor > 0)
            .reduce((s, r) => s + r.amount_minor, 0);
        for (const currency of ['RUB', 'USD']) {
          const [flow] = await monthlyTotals(db, book.id, 1, day(15, 12), currency);
          expect([neg(flow?.expenseMinor ?? 0), flow?.incomeMinor ?? 0]).toEqual([
            expenseOf(() => true, currency),
            incomeOf(currency),
          ]);
          const kpi = await incomeExpenseTotals(db, book.id, MARCH, APRIL, currency);
          expect([neg(kpi.expenseMinor), kpi.incomeMinor, kpi.count]).toEqual([
            expenseOf(() => true, currency),
            incomeOf(currency),
            money.length,
          ]);
          const buckets = await bucketTotals(db, book.id, 'day', MARCH, APRIL, currency);
          expect(neg(buckets.reduce((s, b) => s + b.expenseMinor, 0))).toBe(expenseOf(() => true, currency));
          const weekdays = await weekdayExpenseProfile(db, book.id, MARCH, APRIL, currency);
          expect([...weekdays.values()].reduce((s, w) => s + w.expenseMinor, 0)).toBe(
            expenseOf(() => true, currency),
          );
        }
        for (const a of [card, cash, usd]) {
          const f = (await accountFlowByRanges(db, book.id, a.id, [[MARCH, APRIL]])).get(0);
          expect(neg(f?.expenseMinor ?? 0)).toBe(expenseOf((r) => r.account_id === a.id, a.currency));
          expect(f?.count ?? 0).toBe(rows.filter((r) => r.account_id === a.id).length);
        }
        const byShop = (await counterpartyIncomeExpense(db, book.id, MARCH, APRIL, 'RUB')).get(shop.id);
        expect(neg(byShop?.expenseMinor ?? 0)).toBe(expenseOf((r) => r.counterparty_id === shop.id));

        const donut = expenseDonut(totals, [food, cafe, moves], monthExpense);
        expect(donut.totalMinor).toBe(monthExpense);
        expect(donut.segments.reduce((s, x) => s + x.amountMinor, 0)).toBe(monthExpense);

        const cp = (await getCounterpartyStatsByBook(db, book.id, { currency: 'RUB' })).get(shop.id);
        expect(cp?.txCount ?? 0).toBe(money.filter((r) => r.counterparty_id === shop.id).length);

        const balances = await sumBalancesByAccount(db, book.id);
        for (const a of [card, cash, usd])
          expect(balances.get(a.id) ?? 0).toBe(
            rows.filter((r) => r.account_id === a.id).reduce((s, r) => s + r.amount_minor, 0),
          );
      }),
      { numRuns: 12 },
    );
  }, 240_000);
});
