import { until } from '@base/testing';
// After a change of operations the App reads again only what the change touched. Each case
// applies one change through the root handlers and holds the state they leave against a full
// reload of the same book into a fresh state.

import type { ReadyStore } from '@data/store';
import { createAccount } from '@repositories/accounts';
import { createBook } from '@repositories/books';
import { createCategory } from '@repositories/categories';
import { createCounterparty } from '@repositories/counterparties';
import {
  closeOnePlanned,
  createPlannedRecurrence,
  createPlannedTransaction,
} from '@repositories/planned-payments';
import { createPersonalRecurrence } from '@repositories/recurring';
import type { AccountRow } from '@repositories/rows';
import { selectScalar } from '@repositories/statements';
import { createTransaction, updateTransaction } from '@repositories/transaction-writes';
import { createCrossBookTransfer } from '@repositories/transfer-crossbook';
import { createTransfer } from '@repositories/transfers';
import { type SQL, sql } from 'drizzle-orm';
import { SQLiteAsyncDialect } from 'drizzle-orm/sqlite-core';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { operationsActions } from '../actions/operations';
import type { ControllerDeps, RootController } from '../controller';
import { createGeneration, createScope } from '../lifecycle';
import { type AppState, createAppStore, DEFERRED_SLICES, initialAppState } from '../state';
import { startedOnFreshBook, testControllerDeps } from '../testing';
import { loadDeferredSlices, refreshAll } from './book';

const DAY = 86_400_000;

function controllerDeps(): ControllerDeps {
  return testControllerDeps('diary');
}

/** The slices a reload of the book's data and of the book lists writes. */
const SLICES = [
  'accounts',
  'categories',
  'counterparties',
  'importBatches',
  'transactions',
  'transactionsTotal',
  'nextCursor',
  'lastQuery',
  'totalBalances',
  'crossBookTransactionIds',
  'summaryStats',
  'activeBooks',
  'archivedBooks',
  'bookSummaries',
  'crossBookTargets',
  'budgets',
  'cashbackRules',
] as const satisfies readonly (keyof AppState)[];

const slices = (s: AppState) => Object.fromEntries(SLICES.map((k) => [k, s[k]]));

/** Every slice the first frame leaves out, as a screen has asked for it. */
const ASKED = { allTime: 'ready', importBatches: 'ready' } as const;

/** The same book read whole into a state of its own. */
async function fullReload(store: ReadyStore, filter: AppState['operationsFilter']) {
  const scope = createScope();
  const state = createAppStore({ ...initialAppState('diary'), store, mode: 'ready', deferred: ASKED });
  await refreshAll(
    { state, scope, listGeneration: createGeneration(scope), dataGeneration: createGeneration(scope) },
    store,
    filter,
  );
  return slices(state.get());
}

/** The change ran the partial reload, not the full one, and left the state of a full reload. */
async function partlyAsWhole(change: () => Promise<unknown>, filter?: AppState['operationsFilter']) {
  const spy = vi.spyOn(controller, 'refreshAll');
  await change();
  const s = controller.state.get();
  expect(s.banner).toBeNull();
  expect(spy).not.toHaveBeenCalled();
  expect(slices(s)).toEqual(await fullReload(book.store, filter ?? s.operationsFilter));
}

interface Book {
  store: ReadyStore;
  card: AccountRow;
  cash: AccountRow;
  usd: AccountRow;
  food: string;
  fun: string;
  shop: string;
  cafe: string;
  /** A completed expense of last month: card, food, shop. */
  old: string;
  /** A completed expense of this month: cash, fun, cafe. */
  recent: string;
  /** An open plan: card, food, cafe, 500. */
  plan: string;
  /** A plan closed by its payment (`paid`). */
  closedPlan: string;
  paid: string;
  transferLink: string;
}

let controller: RootController;
let book: Book;

async function seed(store: ReadyStore): Promise<Book> {
  const { db } = store;
  const ctx = store.ctx();
  const bookId = store.book.id;
  const card = await createAccount(db, { bookId, name: 'Карта', kind: 'card', currency: 'RUB' }, ctx);
  const cash = await createAccount(
    db,
    { bookId, name: 'Наличные', kind: 'cash', currency: 'RUB', initialBalanceMinor: 10_000 },
    ctx,
  );
  const usd = await createAccount(db, { bookId, name: 'Доллары', kind: 'card', currency: 'USD' }, ctx);
  const food = (await createCategory(db, { bookId, name: 'Еда', kind: 'expense' }, ctx)).id;
  const fun = (await createCategory(db, { bookId, name: 'Досуг', kind: 'expense' }, ctx)).id;
  const shop = (await createCounterparty(db, { bookId, name: 'Магазин' }, ctx)).id;
  const cafe = (await createCounterparty(db, { bookId, name: 'Кафе' }, ctx)).id;
  const now = Date.now();
  const op = (
    accountId: string,
    amountMinor: number,
    at: number,
    categoryId: string,
    counterpartyId: string,
  ) =>
    createTransaction(
      db,
      {
        bookId,
        accountId,
        kind: amountMinor < 0 ? 'expense' : 'income',
        amountMinor: Math.abs(amountMinor),
        currency: accountId === usd.id ? 'USD' : 'RUB',
        occurredAt: at,
        categoryId,
        counterpartyId,
        description: null,
      },
      ctx,
    );
  const old = (await op(card.id, -1_200, now - 40 * DAY, food, shop)).id;
  const recent = (await op(cash.id, -300, now - 60_000, fun, cafe)).id;
  await op(usd.id, -700, now - 2 * DAY, food, cafe);
  await op(card.id, 50_000, now - 3 * DAY, fun, shop);
  const planFields = (amountMinor: number, expectedAt: number) => ({
    bookId,
    accountId: card.id,
    kind: 'expense' as const,
    amountMinor,
    currency: 'RUB',
    occurredAt: expectedAt,
    expectedAt,
    categoryId: food,
    counterpartyId: cafe,
    description: null,
  });
  const plan = (await createPlannedTransaction(db, planFields(500, now + 5 * DAY), ctx)).id;
  const closedPlan = (await createPlannedTransaction(db, planFields(800, now - 5 * DAY), ctx)).id;
  await closeOnePlanned(db, bookId, closedPlan, ctx);
  const paid = String(
    await selectScalar(
      db,
      sql`SELECT "actual_transaction_id" FROM "planned_transaction_link" WHERE "planned_transaction_id" = ${closedPlan}`,
    ),
  );
  const transfer = await createTransfer(
    db,
    {
      bookId,
      sourceAccountId: card.id,
      targetAccountId: cash.id,
      amountSourceMinor: 2_000,
      occurredAt: now - DAY,
      categoryId: fun,
    },
    ctx,
  );
  const transferLink = transfer.link.id;
  return { store, card, cash, usd, food, fun, shop, cafe, old, recent, plan, closedPlan, paid, transferLink };
}

beforeEach(async () => {
  controller = await startedOnFreshBook(controllerDeps());
  const store = controller.state.get().store;
  if (!store) throw new Error('no store');
  book = await seed(store);
  await controller.refreshAll();
  await loadDeferredSlices(controller.loaderContext(), store, DEFERRED_SLICES);
  // A start, a seed and a load of the book: slow on a loaded machine, not wrong.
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

type Act = ReturnType<typeof actions>;

const CASES: [string, (a: Act, b: Book) => Promise<unknown>][] = [
  [
    'a new expense with a category and a counterparty',
    (a, b) =>
      a.submitTransaction({
        kind: 'expense',
        amountMinor: 450,
        accountId: b.cash.id,
        categoryId: b.food,
        counterpartyId: b.shop,
        description: 'хлеб',
        occurredAt: Date.now() - 1_000,
      }),
  ],
  [
    'a new income two months back',
    (a, b) =>
      a.submitTransaction({
        kind: 'income',
        amountMinor: 7_000,
        accountId: b.card.id,
        categoryId: b.fun,
        description: '',
        occurredAt: Date.now() - 62 * DAY,
      }),
  ],
  [
    'a new expense older than the twelve months shown',
    (a, b) =>
      a.submitTransaction({
        kind: 'expense',
        amountMinor: 330,
        accountId: b.cash.id,
        description: '',
        occurredAt: Date.now() - 400 * DAY,
      }),
  ],
  [
    'a new expense in another currency than the book',
    (a, b) =>
      a.submitTransaction({
        kind: 'expense',
        amountMinor: 15,
        accountId: b.usd.id,
        counterpartyId: b.cafe,
        description: '',
        occurredAt: Date.now() - 2_000,
      }),
  ],
  [
    'an expense moved to another account, category and counterparty',
    (a, b) =>
      a.updateTransaction({
        id: b.old,
        kind: 'income',
        amountMinor: 900,
        accountId: b.cash.id,
        categoryId: b.fun,
        counterpartyId: b.cafe,
        description: '',
        occurredAt: Date.now() - 2_000,
      }),
  ],
  [
    // This month then has no dollar operation left, unless it began less than 2 days ago.
    'the dollar expense of 2 days ago moved 40 days back',
    async (a, b) => {
      const usd = controller.state.get().transactions.find((t) => t.account_id === b.usd.id);
      if (!usd) throw new Error('the dollar expense is listed');
      await a.updateTransaction({
        id: usd.id,
        kind: 'expense',
        amountMinor: 700,
        accountId: b.usd.id,
        categoryId: b.food,
        counterpartyId: b.cafe,
        description: '',
        occurredAt: Date.now() - 40 * DAY,
      });
    },
  ],
  [
    'the only operation of a category and counterparty pair deleted',
    async (a, b) => {
      await a.deleteTransaction(b.recent);
    },
  ],
  [
    // This month then has no dollar operation left, unless it began less than 2 days ago.
    'the dollar expense of 2 days ago deleted',
    async (a, b) => {
      const usd = controller.state.get().transactions.find((t) => t.account_id === b.usd.id);
      if (!usd) throw new Error('the dollar expense is listed');
      await a.deleteTransaction(usd.id);
    },
  ],
  ['an open plan deleted', (a, b) => a.deleteTransaction(b.plan)],
  [
    'a transfer between two accounts',
    (a, b) =>
      a.submitTransfer({
        sourceAccountId: b.cash.id,
        targetAccountId: b.card.id,
        amountSourceMinor: 700,
        categoryId: b.food,
        description: '',
        occurredAt: Date.now() - 3_000,
      }),
  ],
  [
    'a transfer sent to another account without its category',
    async (a, b) => {
      await a.saveTransferEdit({
        linkId: b.transferLink,
        sourceAccountId: b.card.id,
        targetAccountId: b.usd.id,
        amountSourceMinor: 2_000,
        amountTargetMinor: 25,
        categoryId: null,
        description: '',
        occurredAt: Date.now() - DAY,
      });
    },
  ],
  [
    'a transfer deleted from one of its sides',
    async (a) => {
      const side = controller.state.get().transactions.find((t) => t.kind === 'transfer');
      if (!side) throw new Error('the transfer is listed');
      await a.deleteTransaction(side.id);
    },
  ],
  [
    'a planned payment added',
    (a, b) =>
      a.submitPlannedPayment({
        kind: 'income',
        amountMinor: 3_000,
        accountId: b.cash.id,
        counterpartyId: b.shop,
        categoryId: b.fun,
        description: '',
        expectedAt: Date.now() + 2 * DAY,
      }),
  ],
  ['a planned payment closed', (a, b) => a.closeOnePlanned(b.plan)],
  ['every plan of a counterparty closed', (a, b) => a.closeAllPlanned(b.cafe)],
  [
    'the payment of a closed plan moved to another category',
    (a, b) =>
      a.updateTransaction({
        id: b.paid,
        kind: 'expense',
        amountMinor: 800,
        accountId: b.cash.id,
        categoryId: b.fun,
        counterpartyId: b.shop,
        description: '',
        occurredAt: Date.now() - 5 * DAY,
      }),
  ],
  [
    // Closed, it stays out of the list, though as a row alone it would be listed.
    'a plan its payment closed, its description edited',
    (a, b) =>
      a.updateTransaction({
        id: b.closedPlan,
        kind: 'expense',
        amountMinor: 800,
        accountId: b.card.id,
        categoryId: b.food,
        counterpartyId: b.cafe,
        description: 'аванс',
        occurredAt: Date.now() - 5 * DAY,
      }),
  ],
  ['the payment of a closed plan deleted', (a, b) => a.deletePlannedPayment(b.paid)],
  [
    'an open plan edited to another account',
    (a, b) =>
      a.updatePlannedPayment(b.plan, {
        kind: 'expense',
        amountMinor: 650,
        accountId: b.cash.id,
        counterpartyId: b.shop,
        description: '',
        expectedAt: Date.now() + DAY,
      }),
  ],
];

describe('the reload after a change of operations', () => {
  it.each(CASES)('%s leaves the state of a full reload', async (_name, change) => {
    const spy = vi.spyOn(controller, 'refreshAll');
    const banners: unknown[] = [];
    const show = controller.showBanner;
    controller.showBanner = (text, kind) => {
      if (text) banners.push(text);
      show(text, kind);
    };
    await change(actions(), book);
    expect(banners).toEqual([]);
    // The partial path ran, not the full one.
    expect(spy).not.toHaveBeenCalled();
    const s = controller.state.get();
    expect(slices(s)).toEqual(await fullReload(book.store, s.operationsFilter));
  });

  it.each([
    [
      'a new operation',
      (a: Act, b: Book) =>
        a.submitTransaction({
          kind: 'expense',
          amountMinor: 450,
          accountId: b.cash.id,
          description: '',
          occurredAt: Date.now() - 1_000,
        }),
    ],
    [
      'a new transfer',
      (a: Act, b: Book) =>
        a.submitTransfer({
          sourceAccountId: b.cash.id,
          targetAccountId: b.card.id,
          amountSourceMinor: 700,
          description: '',
          occurredAt: Date.now() - 1_000,
        }),
    ],
  ] as const)('%s closes the drawer in the state change that lists it', async (_name, change) => {
    controller.state.set({ overlay: { kind: 'new-tx' } });
    const before = controller.state.get().transactions;
    // A render runs after the turn of the state change at the earliest: what the turn that
    // brings the row leaves is what the next render shows.
    const shown: (string | null)[] = [];
    const off = controller.state.subscribe(() => {
      if (controller.state.get().transactions === before || shown.length > 0) return;
      shown.push('pending');
      queueMicrotask(() => {
        shown[0] = controller.state.get().overlay?.kind ?? null;
      });
    });
    await change(actions(), book);
    off();
    expect(shown).toEqual([null]);
  });

  it('an operation deleted alone leaves its account, months and count to memory', async () => {
    const { db } = book.store;
    const all = db.all.bind(db);
    const asked: string[] = [];
    db.all = (q) => {
      const chunks = typeof q === 'string' ? [{ value: [q] }] : (q as SQL).queryChunks;
      asked.push(chunks.map((c) => (c as { value?: string[] }).value?.join('') ?? '').join(''));
      return all(q);
    };
    try {
      await actions().deleteTransaction(book.recent);
    } finally {
      db.all = all;
    }
    const s = controller.state.get();
    expect(s.banner).toBeNull();
    // 10,000 to start with and the transfer's 2,000 in: the 300 spent is gone.
    expect(s.accounts.find((a) => a.id === book.cash.id)?.balanceMinor).toBe(12_000);
    expect(asked.filter((q) => /GROUP BY "account_id"/.test(q))).toEqual([]);
    expect(slices(s)).toEqual(await fullReload(book.store, s.operationsFilter));
  });

  it('holds under a filter of one category', async () => {
    const filter = { ...controller.state.get().operationsFilter, categoryId: book.food };
    controller.setOperationsFilter(filter);
    await until(() => controller.state.get().lastQuery?.categoryId !== undefined);
    await actions().updateTransaction({
      id: book.old,
      kind: 'expense',
      amountMinor: 1_200,
      accountId: book.card.id,
      categoryId: book.fun,
      counterpartyId: book.shop,
      description: '',
      occurredAt: Date.now() - 40 * DAY,
    });
    const s = controller.state.get();
    expect(s.transactions.some((t) => t.id === book.old)).toBe(false);
    expect(slices(s)).toEqual(await fullReload(book.store, filter));
  });
});

describe('the reload after a change of a recurring operation', () => {
  // A daily 250 expense on cash, "Досуг" and "Кафе", from 3 days ago: four repeats written, the
  // first then moved to other keys.
  let rule: string;
  const repeats = () =>
    controller.state
      .get()
      .transactions.filter((t) => t.recurring_source_id === rule)
      .sort((a, b) => a.occurred_at - b.occurred_at);
  beforeEach(async () => {
    const { recurringId } = await createPersonalRecurrence(
      book.store.db,
      {
        bookId: book.store.book.id,
        template: {
          kind: 'expense',
          amountMinor: 250,
          accountId: book.cash.id,
          currency: 'RUB',
          categoryId: book.fun,
          counterpartyId: book.cafe,
          description: 'обед',
        },
        schedule: { kind: 'daily', anchor: new Date(Date.now() - 3 * DAY - 60_000).toISOString() },
      },
      book.store.ctx(),
    );
    rule = recurringId;
    await controller.refreshAll();
    expect(repeats()).toHaveLength(4);
    // The first repeat moved by hand to the card, "Еда" and "Магазин".
    await updateTransaction(
      book.store.db,
      repeats()[0]?.id ?? '',
      { accountId: book.card.id, categoryId: book.food, counterpartyId: book.shop },
      book.store.ctx(),
    );
    await controller.refreshAll();
  });

  const SERIES: [string, (a: Act) => Promise<unknown>][] = [
    [
      'a new monthly rule with two repeats due',
      (a) =>
        a.submitTransaction({
          kind: 'income',
          amountMinor: 90_000,
          accountId: book.card.id,
          categoryId: book.food,
          counterpartyId: book.shop,
          description: 'зарплата',
          occurredAt: Date.now() - 40 * DAY,
          recurrence: { kind: 'monthly', anchor: new Date(Date.now() - 40 * DAY).toISOString() },
        }),
    ],
    ['the rule stopped', (a) => a.stopRecurrence(rule)],
    ['its next repeat skipped', (a) => a.skipRecurrence(rule)],
    [
      'the repeats from the second on moved to the card, "Еда" and "Магазин"',
      (a) =>
        a.updateRecurrenceSeries(repeats()[1]?.id ?? '', 'future', {
          accountId: book.card.id,
          categoryId: book.food,
          counterpartyId: book.shop,
        }),
    ],
    ['the whole series deleted', (a) => a.deleteRecurrenceSeries(repeats()[2]?.id ?? '', 'series')],
  ];

  it.each(SERIES)('%s: the state of a full reload', async (_name, change) => {
    await partlyAsWhole(() => change(actions()));
  });
});

describe('the reload after a change of a series of planned payments', () => {
  // 1 200 expected from the shop on the card on the same day of each of the next three months.
  let plans: string[];
  beforeEach(async () => {
    const start = Date.now() + 3 * DAY;
    const { instances } = await createPlannedRecurrence(
      book.store.db,
      {
        bookId: book.store.book.id,
        base: {
          kind: 'expense',
          amountMinor: 1_200,
          accountId: book.card.id,
          counterpartyId: book.shop,
          currency: 'RUB',
          expectedAt: start,
          categoryId: book.food,
          description: 'аренда',
        },
        until: start + 65 * DAY,
      },
      book.store.ctx(),
    );
    plans = instances.map((r) => r.id);
    expect(plans).toHaveLength(3);
    await controller.refreshAll();
  });

  const PLANS: [string, (a: Act) => Promise<unknown>][] = [
    [
      'a new series of two',
      (a) =>
        a.submitPlannedPayment({
          kind: 'income',
          amountMinor: 5_000,
          accountId: book.cash.id,
          counterpartyId: book.cafe,
          categoryId: book.fun,
          description: '',
          expectedAt: Date.now() + DAY,
          recurrence: { kind: 'monthly', until: Date.now() + 35 * DAY },
        }),
    ],
    [
      'the plans from the second on moved to cash and "Кафе"',
      (a) =>
        a.updatePlannedPayment(plans[1] ?? '', {
          kind: 'expense',
          amountMinor: 1_300,
          accountId: book.cash.id,
          counterpartyId: book.cafe,
          description: '',
          expectedAt: Date.now() + 33 * DAY,
          scope: 'future',
        }),
    ],
    ['the whole series deleted', (a) => a.deletePlannedPayment(plans[2] ?? '', 'series')],
  ];

  it.each(PLANS)('%s: the state of a full reload', async (_name, change) => {
    await partlyAsWhole(() => change(actions()));
  });
});

describe('the reload after a change of a transfer between books', () => {
  // A second book with one account; 3 000 sent to it from the card 2 days ago, as "долг".
  let other: { bookId: string; account: string; linkId: string; sent: string };
  beforeEach(async () => {
    const { db } = book.store;
    const ctx = book.store.ctx();
    const dacha = await createBook(db, { name: 'Дача', kind: 'personal', defaultCurrency: 'RUB' }, ctx);
    const account = await createAccount(
      db,
      { bookId: dacha.id, name: 'Копилка', kind: 'cash', currency: 'RUB' },
      ctx,
    );
    const bundle = await createCrossBookTransfer(
      db,
      {
        sourceBookId: book.store.book.id,
        targetBookId: dacha.id,
        sourceAccountId: book.card.id,
        targetAccountId: account.id,
        amountMinor: 3_000,
        occurredAt: Date.now() - 2 * DAY,
        description: 'долг',
        categoryId: book.food,
      },
      ctx,
    );
    other = { bookId: dacha.id, account: account.id, linkId: bundle.link.id, sent: bundle.source.id };
    await controller.refreshAll();
    expect(controller.state.get().crossBookTransactionIds.has(other.sent)).toBe(true);
  });

  const CROSS: [string, (a: Act) => Promise<unknown>][] = [
    [
      'a new one sent from the open book',
      (a) =>
        a.submitCrossBookTransfer({
          sourceAccountId: book.card.id,
          targetBookId: other.bookId,
          targetAccountId: other.account,
          amountMinor: 1_500,
          categoryId: book.fun,
          description: 'на дачу',
          occurredAt: Date.now() - 1_000,
        }),
    ],
    [
      'one edited from the book that sent it',
      (a) =>
        a.saveCrossBookTransferEdit({
          linkId: other.linkId,
          amountMinor: 2_500,
          categoryId: book.fun,
          description: '',
          occurredAt: Date.now() - 2_000,
        }),
    ],
    ['its sent side deleted, which takes the other side along', (a) => a.deleteTransaction(other.sent)],
  ];

  it.each(CROSS)('%s: the state of a full reload, the other book included', async (_name, change) => {
    await partlyAsWhole(() => change(actions()));
  });

  it('the book lists read again while the open book is read land in the state, not the summaries before them', async () => {
    // The open book's read of its transfers waits until the book lists were read again: the
    // summaries the open book's reload writes must be those lists', not the ones before them.
    const { db } = book.store;
    const all = db.all.bind(db);
    const listsRead = new Promise<void>((resolve) => {
      const before = controller.state.get().bookSummaries;
      const stop = controller.state.subscribe(() => {
        if (controller.state.get().bookSummaries === before) return;
        stop();
        resolve();
      });
    });
    vi.spyOn(db, 'all').mockImplementation(((query: SQL) => {
      const read = all(query);
      const text = new SQLiteAsyncDialect().sqlToQuery(query).sql;
      if (!text.includes('UNION') || !text.includes('cross_book_transfer_link')) return read;
      return read.then(async (rows: unknown) => {
        await listsRead;
        return rows;
      });
    }) as typeof db.all);
    const [, sendOne] = CROSS[0] ?? [];
    await partlyAsWhole(() => sendOne?.(actions()) ?? Promise.resolve());
  });
});

describe('the reload after a change over a full first page', () => {
  // 205 more operations, one an hour back from two hours ago: the first page holds 200 rows, and
  // the list's last loaded row is the 200th newest.
  beforeEach(async () => {
    const { db } = book.store;
    const ctx = book.store.ctx();
    const start = Date.now() - 2 * 3_600_000;
    for (let i = 0; i < 205; i++)
      await createTransaction(
        db,
        {
          bookId: book.store.book.id,
          accountId: i % 2 ? book.card.id : book.cash.id,
          kind: 'expense',
          amountMinor: 100 + i,
          currency: 'RUB',
          occurredAt: start - i * 3_600_000,
          categoryId: book.food,
          counterpartyId: null,
          description: i === 7 ? 'молоко' : null,
        },
        ctx,
      );
    await controller.refreshAll();
    expect(controller.state.get().transactions).toHaveLength(200);
  }, 60_000);

  const listed = () => controller.state.get().transactions;
  const newest = () => listed()[0];
  const last = () => listed()[199];
  const edit = (a: Act, id: string, occurredAt: number) =>
    a.updateTransaction({
      id,
      kind: 'expense',
      amountMinor: 555,
      accountId: book.cash.id,
      categoryId: book.food,
      counterpartyId: null,
      description: '',
      occurredAt,
    });

  const FULL: [string, (a: Act) => Promise<unknown>][] = [
    [
      'a new operation at the top pushes the last one off',
      (a) =>
        a.submitTransaction({
          kind: 'expense',
          amountMinor: 450,
          accountId: book.cash.id,
          description: '',
          occurredAt: Date.now() - 1_000,
        }),
    ],
    [
      'a new operation older than the loaded rows leaves the page as it was',
      (a) =>
        a.submitTransaction({
          kind: 'income',
          amountMinor: 450,
          accountId: book.card.id,
          description: '',
          occurredAt: (last()?.occurred_at ?? 0) - 1,
        }),
    ],
    [
      'the newest operation moved behind rows not loaded brings the next one in',
      (a) => edit(a, newest()?.id ?? '', (last()?.occurred_at ?? 0) - 10 * DAY),
    ],
    [
      'an operation of the page deleted brings the next one in',
      (a) => a.deleteTransaction(listed()[3]?.id ?? ''),
    ],
    ['the last loaded operation deleted', (a) => a.deleteTransaction(last()?.id ?? '')],
    [
      'an operation past the loaded rows moved to the top',
      async (a) => {
        const oldest = await createTransaction(
          book.store.db,
          {
            bookId: book.store.book.id,
            accountId: book.card.id,
            kind: 'expense',
            amountMinor: 10,
            currency: 'RUB',
            occurredAt: Date.now() - 900 * DAY,
            description: null,
          },
          book.store.ctx(),
        );
        await controller.refreshAll();
        await edit(a, oldest.id, Date.now() - 5_000);
      },
    ],
    [
      'a second loaded page, one of its operations moved to the top',
      async (a) => {
        await controller.loadMoreTransactions();
        const second = listed()[203];
        if (!second) throw new Error('the second page is loaded');
        await edit(a, second.id, Date.now() - 5_000);
      },
    ],
    [
      'a new transfer at the top pushes the last two off',
      (a) =>
        a.submitTransfer({
          sourceAccountId: book.cash.id,
          targetAccountId: book.card.id,
          amountSourceMinor: 700,
          description: '',
          occurredAt: Date.now() - 1_000,
        }),
    ],
    [
      'a new transfer between the loaded rows and those not loaded',
      (a) =>
        a.submitTransfer({
          sourceAccountId: book.card.id,
          targetAccountId: book.usd.id,
          amountSourceMinor: 700,
          amountTargetMinor: 9,
          categoryId: book.fun,
          description: '',
          occurredAt: (last()?.occurred_at ?? 0) + 1,
        }),
    ],
    [
      'a transfer moved behind rows not loaded brings two in',
      (a) =>
        a.saveTransferEdit({
          linkId: book.transferLink,
          sourceAccountId: book.card.id,
          targetAccountId: book.cash.id,
          amountSourceMinor: 2_500,
          categoryId: book.fun,
          description: '',
          occurredAt: (last()?.occurred_at ?? 0) - 10 * DAY,
        }),
    ],
    [
      'a new planned payment leaves the page as it was',
      (a) =>
        a.submitPlannedPayment({
          kind: 'expense',
          amountMinor: 3_000,
          accountId: book.cash.id,
          counterpartyId: book.shop,
          description: '',
          expectedAt: Date.now() - 1_000,
        }),
    ],
    [
      'two operations saved at once',
      (a) =>
        Promise.all(
          [1_000, 2_000].map((back) =>
            a.submitTransaction({
              kind: 'expense',
              amountMinor: back,
              accountId: book.cash.id,
              description: '',
              occurredAt: Date.now() - back,
            }),
          ),
        ),
    ],
  ];

  it.each(FULL)('%s: the state of a full reload', async (_name, change) => {
    await change(actions());
    const s = controller.state.get();
    expect(s.banner).toBeNull();
    expect(slices(s)).toEqual(await fullReload(book.store, s.operationsFilter));
  });

  const FILTERED: [string, Partial<AppState['operationsFilter']>, string][] = [
    ['an account the new operation is not on', { accountId: 'card' }, 'cash'],
    ['the account it is on', { accountId: 'card' }, 'card'],
    ['a kind it is not of', { kind: 'income' }, 'cash'],
    ['the period of today', { period: 'today' }, 'cash'],
    ['a category it has', { categoryId: 'food' }, 'cash'],
    ['a search its description matches', { search: 'хлеб' }, 'cash'],
    ['a search it does not match', { search: 'молоко' }, 'cash'],
  ];

  /** The filter of a case, its account named by the account's kind. */
  const filterOf = (patch: Partial<AppState['operationsFilter']>) => ({
    ...controller.state.get().operationsFilter,
    ...patch,
    ...(patch.accountId ? { accountId: book.card.id } : {}),
    ...(patch.categoryId ? { categoryId: book.food } : {}),
  });
  const listedUnder = async (filter: AppState['operationsFilter']) => {
    controller.setOperationsFilter(filter);
    await until(() => {
      const q = controller.state.get().lastQuery;
      return (
        !!q &&
        q.accountId === (filter.accountId === 'all' ? undefined : filter.accountId) &&
        q.kind === (filter.kind === 'all' ? undefined : filter.kind) &&
        (filter.categoryId === 'all') === (q.categoryId === undefined) &&
        q.search === (filter.search === '' ? undefined : filter.search) &&
        (filter.period === 'all') === (q.fromAt === undefined)
      );
    });
  };

  it.each(FILTERED)('a new transfer under %s', async (_name, patch, on) => {
    const filter = filterOf(patch);
    await listedUnder(filter);
    await actions().submitTransfer({
      sourceAccountId: on === 'cash' ? book.cash.id : book.card.id,
      targetAccountId: book.usd.id,
      amountSourceMinor: 450,
      amountTargetMinor: 5,
      description: 'хлеб',
      occurredAt: Date.now() - 2 * DAY,
    });
    const s = controller.state.get();
    expect(s.banner).toBeNull();
    expect(slices(s)).toEqual(await fullReload(book.store, filter));
  });

  it.each(FILTERED)('a new planned payment under %s', async (_name, patch, on) => {
    const filter = filterOf(patch);
    await listedUnder(filter);
    await actions().submitPlannedPayment({
      kind: 'expense',
      amountMinor: 3_000,
      accountId: on === 'cash' ? book.cash.id : book.card.id,
      counterpartyId: book.shop,
      categoryId: book.food,
      description: 'хлеб',
      expectedAt: Date.now() - 1_000,
    });
    const s = controller.state.get();
    expect(s.banner).toBeNull();
    expect(slices(s)).toEqual(await fullReload(book.store, filter));
  });

  // Last month's card expense (food, shop) moved to today, onto the case's account, as "хлеб".
  it.each(FILTERED)('an operation edited under %s', async (_name, patch, on) => {
    const filter = filterOf(patch);
    await listedUnder(filter);
    const edit = () =>
      actions().updateTransaction({
        id: book.old,
        kind: 'expense',
        amountMinor: 450,
        accountId: on === 'cash' ? book.cash.id : book.card.id,
        categoryId: book.food,
        counterpartyId: book.shop,
        description: 'Хлеб',
        occurredAt: Date.now() - 1_000,
      });
    await partlyAsWhole(edit, filter);
  });

  // Last month's card expense (food, shop), listed under some of the filters.
  it.each(FILTERED)('an operation deleted under %s', async (_name, patch) => {
    const filter = filterOf(patch);
    await listedUnder(filter);
    await partlyAsWhole(() => actions().deleteTransaction(book.old), filter);
  });

  // Under a filter the recent operations are not the list's first rows. Shown before: the plan's
  // payment of now, the cash expense of a minute ago, then the rows of 2, 3 and 4 hours ago.
  it.each([
    ['edited in place', -60_000],
    ['moved behind the last shown, so the row of 5 hours ago comes in', -10 * 3_600_000],
    ['moved from the second to the fourth place', -3.5 * 3_600_000],
  ])('the second recent operation %s, under a kind', async (_name, back) => {
    const filter = filterOf({ kind: 'expense' });
    await listedUnder(filter);
    expect(
      controller.state
        .get()
        .summaryStats?.recent.map((r) => r.id)
        .slice(0, 2),
    ).toEqual([book.paid, book.recent]);
    await actions().updateTransaction({
      id: book.recent,
      kind: 'expense',
      amountMinor: 350,
      accountId: book.cash.id,
      categoryId: book.fun,
      counterpartyId: book.cafe,
      description: '',
      occurredAt: Date.now() + back,
    });
    const s = controller.state.get();
    expect(s.banner).toBeNull();
    expect(slices(s)).toEqual(await fullReload(book.store, filter));
  });

  it.each(FILTERED)('a new operation under %s', async (_name, patch, on) => {
    const filter = filterOf(patch);
    await listedUnder(filter);
    await actions().submitTransaction({
      kind: 'expense',
      amountMinor: 450,
      accountId: on === 'cash' ? book.cash.id : book.card.id,
      categoryId: book.food,
      description: 'хлеб',
      occurredAt: Date.now() - 1_000,
    });
    const s = controller.state.get();
    expect(slices(s)).toEqual(await fullReload(book.store, filter));
  });
});
