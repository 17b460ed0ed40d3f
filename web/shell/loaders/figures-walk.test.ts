// A newcomer's book walked through its saves: after each one, the figures the open screens show
// (the summary's month and donut, the categories' counts, the budget, the account balances, the
// list's day) equal the sums written out by hand below.

import type { ReadyStore } from '@data/store';
import { buildBudgetRows } from '@overview/budget-rows';
import { expenseDonut } from '@overview/loaders';
import { createAccount } from '@repositories/accounts';
import { createBook } from '@repositories/books';
import { createBudget } from '@repositories/budget-writes';
import { createCategory } from '@repositories/categories';
import { createCounterparty } from '@repositories/counterparties';
import { createPlannedTransaction } from '@repositories/planned-payments';
import type { AccountRow } from '@repositories/rows';
import { selectScalar } from '@repositories/statements';
import { createTransaction } from '@repositories/transaction-writes';
import { createCrossBookTransfer } from '@repositories/transfer-crossbook';
import { createTransfer } from '@repositories/transfers';
import { sql } from 'drizzle-orm';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { operationsActions } from '../actions/operations';
import type { RootController } from '../controller';
import { DEFERRED_SLICES } from '../state';
import { startedOnFreshBook, testControllerDeps } from '../testing';
import { loadDeferredSlices } from './book';
import { readListPage } from './list-page';

const today = () => {
  const d = new Date();
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
};
/** Minutes into today: every row of the walk is of one day. */
const at = (minute: number) => today() + minute * 60_000;

interface Walk {
  store: ReadyStore;
  card: AccountRow;
  cash: AccountRow;
  usd: AccountRow;
  eur: AccountRow;
  food: string;
  cafe: string;
  moves: string;
  other: string;
  coffee: string;
  lunch: string;
  rated: string;
  plan: string;
  cross: string;
  shop: string;
}

let controller: RootController;
let w: Walk;

/**
 * Today: lunch 800 ₽ (card, Еда), coffee 25 $ (Кафе, a child of Еда), 300 ₽ cash (Кафе), 150 ₽
 * card without a category, 5 000 ₽ card → cash and 9 000 ₽ card → 100 $ (same book), 1 000 ₽
 * card → «Дача» under «Перевод» (transfer), 200 ₽ cash → «Дача» under «Прочее» (expense); a plan
 * of 500 ₽ for tomorrow; a budget of 10 000 ₽ on Еда.
 */
async function seed(store: ReadyStore): Promise<Walk> {
  const { db } = store;
  const ctx = store.ctx();
  const bookId = store.book.id;
  const account = (name: string, currency: string, initialBalanceMinor: number) =>
    createAccount(db, { bookId, name, kind: 'card', currency, initialBalanceMinor }, ctx);
  const card = await account('Карта', 'RUB', 10_000_000);
  const cash = await account('Наличные', 'RUB', 0);
  const usd = await account('Доллары', 'USD', 100_000);
  const eur = await account('Евро', 'EUR', 10_000);
  const dacha = await createBook(db, { name: 'Дача', kind: 'personal', defaultCurrency: 'RUB' }, ctx);
  const dachaCash = await createAccount(
    db,
    { bookId: dacha.id, name: 'Касса', kind: 'cash', currency: 'RUB' },
    ctx,
  );
  const cat = async (name: string, kind: 'expense' | 'transfer', parentId?: string) =>
    (await createCategory(db, { bookId, name, kind, ...(parentId ? { parentId } : {}) }, ctx)).id;
  const food = await cat('Еда', 'expense');
  const cafe = await cat('Кафе', 'expense', food);
  const moves = await cat('Перевод', 'transfer');
  const other = await cat('Прочее', 'expense');
  const spend = async (a: AccountRow, amountMinor: number, minute: number, categoryId: string | null) =>
    (
      await createTransaction(
        db,
        {
          bookId,
          accountId: a.id,
          kind: 'expense',
          amountMinor,
          currency: a.currency,
          occurredAt: at(minute),
          categoryId,
        },
        ctx,
      )
    ).id;
  const lunch = await spend(card, 80_000, 1, food);
  const coffee = await spend(usd, 2_500, 2, cafe);
  await spend(cash, 30_000, 3, cafe);
  await spend(card, 15_000, 4, null);
  const move = (sourceAccountId: string, targetAccountId: string, s: number, t: number, minute: number) =>
    createTransfer(
      db,
      {
        bookId,
        sourceAccountId,
        targetAccountId,
        amountSourceMinor: s,
        amountTargetMinor: t,
        occurredAt: at(minute),
        categoryId: moves,
      },
      ctx,
    );
  await move(card.id, cash.id, 500_000, 500_000, 5);
  const rated = (await move(card.id, usd.id, 900_000, 10_000, 6)).link.id;
  const crossBook = (sourceAccountId: string, amountMinor: number, minute: number, categoryId: string) =>
    createCrossBookTransfer(
      db,
      {
        sourceBookId: bookId,
        targetBookId: dacha.id,
        sourceAccountId,
        targetAccountId: dachaCash.id,
        amountMinor,
        occurredAt: at(minute),
        categoryId,
      },
      ctx,
    );
  const cross = (await crossBook(card.id, 100_000, 7, moves)).link.id;
  await crossBook(cash.id, 20_000, 8, other);
  const shop = (await createCounterparty(db, { bookId, name: 'Лавка' }, ctx)).id;
  const plan = (
    await createPlannedTransaction(
      db,
      {
        bookId,
        accountId: card.id,
        kind: 'expense',
        amountMinor: 50_000,
        currency: 'RUB',
        occurredAt: today() + 86_400_000 + 3_600_000,
        expectedAt: today() + 86_400_000 + 3_600_000,
        categoryId: food,
        counterpartyId: shop,
      },
      ctx,
    )
  ).id;
  await createBudget(
    db,
    { bookId, subject: { kind: 'category', categoryId: food }, limitMinor: 1_000_000, currency: 'RUB' },
    ctx,
  );
  return { store, card, cash, usd, eur, food, cafe, moves, other, coffee, lunch, rated, plan, cross, shop };
}

beforeEach(async () => {
  controller = await startedOnFreshBook(testControllerDeps('diary'));
  const store = controller.state.get().store;
  if (!store) throw new Error('no store');
  w = await seed(store);
  await controller.refreshAll();
  await loadDeferredSlices(controller.loaderContext(), store, DEFERRED_SLICES);
}, 30_000);
afterEach(() => controller.stop());

const actions = () =>
  operationsActions(controller, {
    files: {
      put: async () => ({ sha256: '0'.repeat(64), byteSize: 0, storageUri: 'local:0' }),
      exists: async () => true,
      delete: async () => {},
      copyToPreview: async () => '',
      writePreview: async (name: string) => `/tmp/${name}`,
    },
    pickFiles: async () => null,
    openPath: async () => null,
    newPendingId: () => 'pend-1',
  });

/** The figures as written out by hand, per currency where a screen shows one. */
interface Expected {
  /** The month's (and today's) expense per currency, positive. */
  expense: Record<string, number>;
  balances: Record<'card' | 'cash' | 'usd' | 'eur', number>;
  /** The budget on Еда (its subtree, in roubles). */
  budget: number;
  /** Operations of Еда and of Кафе this month, every currency. */
  counts: { food: number; cafe: number };
}

async function holds(e: Expected) {
  const s = controller.state.get();
  const store = s.store as ReadyStore;
  const stats = s.summaryStats;
  if (!stats) throw new Error('no summary');
  const month = Object.fromEntries(
    [...stats.monthByCurrency].filter(([, v]) => v.expenseMinor !== 0).map(([c, v]) => [c, -v.expenseMinor]),
  );
  expect(month).toEqual(e.expense);
  // The list's day, read from the book, is the day's spending in each currency.
  const query = s.lastQuery;
  if (!query) throw new Error('no list query');
  const day = (await readListPage(store, query, { days: [today()], transfers: [] })).dayTotals.get(today());
  expect(Object.fromEntries([...(day ?? [])].filter(([, v]) => v !== 0).map(([c, v]) => [c, -v]))).toEqual(
    e.expense,
  );
  // The summary's donut adds up to the month's expense in roubles.
  const donut = expenseDonut(stats.donutThisMonth, s.categories, e.expense.RUB ?? 0);
  expect(donut.segments.reduce((sum, x) => sum + x.amountMinor, 0)).toBe(e.expense.RUB ?? 0);
  const balance = (a: AccountRow) => s.accounts.find((x) => x.id === a.id)?.balanceMinor;
  expect({
    card: balance(w.card),
    cash: balance(w.cash),
    usd: balance(w.usd),
    eur: balance(w.eur),
  }).toEqual(e.balances);
  const [budget] = buildBudgetRows(
    s.budgets,
    s.categories,
    s.counterparties,
    stats.spentByCategoryThisMonth,
    stats.spentByCounterpartyThisMonth,
    { ...stats.spentByCurrencyThisMonth, defaultCurrency: 'RUB' },
  );
  expect(budget?.spentMinor).toBe(e.budget);
  expect({
    food: stats.categoryStatsThisMonth.get(w.food)?.count ?? 0,
    cafe: stats.categoryStatsThisMonth.get(w.cafe)?.count ?? 0,
  }).toEqual(e.counts);
}

/** The book as seeded: 800 + 300 + 150 + 1 000 + 200 = 2 450 ₽ and 25 $ spent today. */
const SEEDED: Expected = {
  expense: { RUB: 245_000, USD: 2_500 },
  balances: {
    card: 10_000_000 - 80_000 - 15_000 - 500_000 - 900_000 - 100_000,
    cash: 500_000 - 30_000 - 20_000,
    usd: 100_000 - 2_500 + 10_000,
    eur: 10_000,
  },
  budget: 80_000 + 30_000,
  counts: { food: 1, cafe: 2 },
};

const edit = (
  id: string,
  accountId: string,
  amountMinor: number,
  categoryId: string | null,
  minute: number,
) =>
  actions().updateTransaction({
    id,
    kind: 'expense',
    amountMinor,
    accountId,
    categoryId,
    counterpartyId: null,
    description: '',
    occurredAt: at(minute),
  });

describe('a newcomer’s book after each save', () => {
  it('holds as seeded', async () => {
    await holds(SEEDED);
  });

  it('moves an operation across currencies both ways and back', async () => {
    // The coffee to the rouble cash account, 25 typed in roubles.
    await edit(w.coffee, w.cash.id, 2_500, w.cafe, 2);
    await holds({
      expense: { RUB: 245_000 + 2_500 },
      balances: { ...SEEDED.balances, cash: SEEDED.balances.cash - 2_500, usd: 100_000 + 10_000 },
      budget: 80_000 + 30_000 + 2_500,
      counts: { food: 1, cafe: 2 },
    });
    // The lunch to the euro account as 12,50 €.
    await edit(w.lunch, w.eur.id, 1_250, w.food, 1);
    await holds({
      expense: { RUB: 245_000 + 2_500 - 80_000, EUR: 1_250 },
      balances: {
        card: SEEDED.balances.card + 80_000,
        cash: SEEDED.balances.cash - 2_500,
        usd: 110_000,
        eur: 10_000 - 1_250,
      },
      budget: 30_000 + 2_500,
      counts: { food: 1, cafe: 2 },
    });
    // Both back where they were.
    await edit(w.lunch, w.card.id, 80_000, w.food, 1);
    await edit(w.coffee, w.usd.id, 2_500, w.cafe, 2);
    await holds(SEEDED);
    const stored = await selectScalar(
      w.store.db,
      sql`SELECT group_concat("currency") FROM "transaction" WHERE "id" IN (${w.coffee}, ${w.lunch}) ORDER BY "id"`,
    );
    expect(String(stored).split(',').sort()).toEqual(['RUB', 'USD']);
  });

  it('edits a leg of a transfer at a rate, then moves it to the euro account', async () => {
    await actions().saveTransferEdit({
      linkId: w.rated,
      sourceAccountId: w.card.id,
      targetAccountId: w.usd.id,
      amountSourceMinor: 900_000,
      amountTargetMinor: 11_000,
      categoryId: w.moves,
      description: '',
      occurredAt: at(6),
    });
    await holds({ ...SEEDED, balances: { ...SEEDED.balances, usd: SEEDED.balances.usd + 1_000 } });
    await actions().saveTransferEdit({
      linkId: w.rated,
      sourceAccountId: w.card.id,
      targetAccountId: w.eur.id,
      amountSourceMinor: 900_000,
      amountTargetMinor: 9_500,
      categoryId: w.moves,
      description: '',
      occurredAt: at(6),
    });
    await holds({
      ...SEEDED,
      balances: { ...SEEDED.balances, usd: 100_000 - 2_500, eur: 10_000 + 9_500 },
    });
  });

  it('moves a plan to the dollar account: it waits in dollars and counts nowhere yet', async () => {
    await actions().updatePlannedPayment(w.plan, {
      kind: 'expense',
      amountMinor: 600,
      accountId: w.usd.id,
      categoryId: w.food,
      counterpartyId: w.shop,
      description: '',
      expectedAt: today() + 86_400_000 + 3_600_000,
    });
    const currency = await selectScalar(
      w.store.db,
      sql`SELECT "currency" FROM "transaction" WHERE "id" = ${w.plan}`,
    );
    expect(currency).toBe('USD');
    await holds(SEEDED);
  });

  it('deletes an expense and a transfer within the book from their rows', async () => {
    await actions().deleteTransaction(w.lunch);
    const leg = controller.state
      .get()
      .transactions.find((t) => t.kind === 'transfer' && t.account_id === w.cash.id);
    if (!leg) throw new Error('the transfer to cash is listed');
    await actions().deleteTransaction(leg.id);
    await holds({
      expense: { RUB: 245_000 - 80_000, USD: 2_500 },
      balances: {
        ...SEEDED.balances,
        card: SEEDED.balances.card + 80_000 + 500_000,
        cash: SEEDED.balances.cash - 500_000,
      },
      budget: 30_000,
      counts: { food: 0, cafe: 2 },
    });
  });

  it('a transfer to another book, its amount and category edited, then deleted', async () => {
    // 1 000 ₽ under «Перевод» becomes 1 200 ₽ under Еда: the budget counts it.
    await actions().saveCrossBookTransferEdit({
      linkId: w.cross,
      amountMinor: 120_000,
      categoryId: w.food,
      description: '',
      occurredAt: at(7),
    });
    await holds({
      expense: { RUB: 245_000 + 20_000, USD: 2_500 },
      balances: { ...SEEDED.balances, card: SEEDED.balances.card - 20_000 },
      budget: 80_000 + 30_000 + 120_000,
      counts: { food: 2, cafe: 2 },
    });
    const side = String(
      await selectScalar(
        w.store.db,
        sql`SELECT "source_transaction_id" FROM "cross_book_transfer_link" WHERE "id" = ${w.cross}`,
      ),
    );
    await actions().deleteTransaction(side);
    await holds({
      expense: { RUB: 245_000 - 100_000, USD: 2_500 },
      balances: { ...SEEDED.balances, card: SEEDED.balances.card + 100_000 },
      budget: 80_000 + 30_000,
      counts: { food: 1, cafe: 2 },
    });
  });
});
