// The reads of the open book. A loader writes state only while its run is current: the App is
// mounted and no newer run (a new filter, a newer reload) has begun.
import type { ReadyStore } from '@data/store';
import { listAccounts } from '@repositories/accounts';
import {
  listActiveBooks,
  listArchivedBooks,
  listBookMemberships,
  listMembers,
  PLACEHOLDER_BOOK_NAME,
} from '@repositories/books';
import { createBudget, listBudgets } from '@repositories/budgets';
import { localMonthLabel } from '@repositories/calendar';
import { listCashbackRules } from '@repositories/cashback';
import { categoryWithDescendants, listCategories } from '@repositories/categories';
import { getCounterpartyStatsByBook, listCounterparties } from '@repositories/counterparties';
import type { AccountRow, TransactionRow } from '@repositories/rows';
import {
  actorTotals,
  categoryTotals,
  categoryTotalsByCurrency,
  countCompletedTransactions,
  counterpartyIncomeExpenseByCurrency,
  countTransactions,
  countTransactionsByActor,
  crossBookTransactionIds,
  type IncomeExpense,
  incomeExpenseByCurrency,
  lastUsedAtByCategory,
  lastUsedAtByCounterparty,
  listedAmong,
  listsNewRow,
  listTransactions,
  type MonthTotals,
  monthlyTotals,
  recentTransactions,
  sumBalancesByAccount,
  type TransactionFilter,
} from '@repositories/transactions';
import { type SafeStorage, safeLocalStorage } from '@ui/storage';
import type { Generation, Scope } from '../lifecycle';
import { type OperationsFilter, periodToRange } from '../operations-filter';
import {
  type AccountWithBalance,
  type AppState,
  type AppStore,
  type BookSummary,
  type BudgetItem,
  budgetViewToItem,
  type CategoryStat,
  type CounterpartyWithStats,
  type CrossBookTarget,
  type DeferredSlice,
  type ImportBatchRow,
  type MemberPair,
  type SliceStatus,
  type SummaryStats,
  TRANSACTIONS_PAGE_SIZE,
  type TransactionsCursor,
  withFigure,
} from '../state';
import { legacyBudgetsKey } from '../storage';

// Read when the settings screen first asks: its code need not come with the first screen.
const listImportBatches = (
  ...a: Parameters<typeof import('@repositories/import-batches').listImportBatches>
) => import('@repositories/import-batches').then((m) => m.listImportBatches(...a));

/** What every loader needs: the App's state, its scope, and the generation of the operations list. */
export interface LoaderContext {
  state: AppStore;
  scope: Scope;
  /** Bumped by every reload of the first page; further pages belong to the run they started in. */
  listGeneration: Generation;
  /**
   * Bumped by every reload of the book's data. Without it the list's generation guards both, so
   * a reload of the list alone would drop the data of a full reload it overtook.
   */
  dataGeneration?: Generation;
  now?: () => number;
}

const nowOf = (ctx: LoaderContext) => (ctx.now ? ctx.now() : Date.now());

/** This local month: [1st 00:00, 1st of the next month 00:00). */
export function thisMonthRange(now: number): { from: number; to: number } {
  const d = new Date(now);
  return {
    from: new Date(d.getFullYear(), d.getMonth(), 1).getTime(),
    to: new Date(d.getFullYear(), d.getMonth() + 1, 1).getTime(),
  };
}

export function dedupeTransactionsById(rows: readonly TransactionRow[]): TransactionRow[] {
  const seen = new Set<string>();
  const out: TransactionRow[] = [];
  for (const r of rows) {
    if (seen.has(r.id)) continue;
    seen.add(r.id);
    out.push(r);
  }
  return out;
}

/** The cursor after a page: the last row of a full page, none after a short one. */
export function cursorAfter(page: readonly TransactionRow[]): TransactionsCursor | null {
  if (page.length < TRANSACTIONS_PAGE_SIZE) return null;
  const last = page[page.length - 1];
  return last ? { occurredAt: last.occurred_at, id: last.id } : null;
}

/** The repository query of a filter: the book plus only the parts that restrict. */
export function buildQuery(
  bookId: string,
  filter: OperationsFilter,
  categories: readonly { id: string; parent_id: string | null }[],
  now: number,
): TransactionFilter {
  const range = periodToRange(
    filter.period,
    now,
    filter.customFrom || undefined,
    filter.customTo || undefined,
  );
  const q: TransactionFilter = { bookId };
  if (filter.accountId !== 'all') q.accountId = filter.accountId;
  if (filter.categoryId !== 'all') q.categoryId = categoryWithDescendants(filter.categoryId, categories);
  if (filter.counterpartyId !== 'all') q.counterpartyId = filter.counterpartyId;
  if (filter.kind !== 'all') q.kind = filter.kind;
  if (filter.search.trim() !== '') q.search = filter.search;
  if (range.fromAt !== undefined) q.fromAt = range.fromAt;
  if (range.toAt !== undefined) q.toAt = range.toAt;
  return q;
}

function nested<V>(m: Map<string, Map<string, V>>, key: string): Map<string, V> {
  let inner = m.get(key);
  if (!inner) {
    inner = new Map<string, V>();
    m.set(key, inner);
  }
  return inner;
}

/**
 * The balance of the given accounts per currency: every account's currency is present, even at
 * zero, so a total names each currency the accounts are kept in.
 */
export function balancesByCurrency(
  accounts: readonly { currency: string; balanceMinor: number; archived_at?: number | null }[],
): Map<string, number> {
  const out = new Map<string, number>();
  for (const a of accounts) out.set(a.currency, (out.get(a.currency) ?? 0) + a.balanceMinor);
  return out;
}

const ZERO_STATS = (counterpartyId: string) => ({
  counterpartyId,
  txCount: 0,
  totalIncomeMinor: 0,
  totalExpenseMinor: 0,
});

/** How many recent operations are read; the first `RECENT_SHOWN` that are not transfers are shown. */
const RECENT_READ = 20;
const RECENT_SHOWN = 5;

/** The reads that depend on the filter or on this month: a reload after any change asks them again. */
async function readListAndMonth(
  store: ReadyStore,
  query: TransactionFilter,
  now: number,
  knownTotal?: number | Promise<number>,
  /** The twelve month totals, when the caller already holds them. */
  knownMonths?: MonthTotals[],
  /** This month's figures per category and counterparty for these keys alone (none for an empty list). */
  monthKeys?: { categories: readonly string[]; counterparties: readonly string[] },
  /** This month's income and expense per currency, when the caller already holds them. */
  knownMonthByCurrency?: Map<string, IncomeExpense>,
  /** The list's first page and the recent operations, when the caller mends them itself. */
  knownRows?: { page?: Promise<TransactionRow[]>; recent?: Promise<TransactionRow[]> },
) {
  const { db } = store;
  const bookId = store.book.id;
  const cur = store.book.default_currency;
  const month = thisMonthRange(now);
  const none = <V>(keys: readonly string[] | undefined, read: () => Promise<Map<string, V>>) =>
    keys && keys.length === 0 ? Promise.resolve(new Map<string, V>()) : read();
  const cats = monthKeys?.categories;
  const cps = monthKeys?.counterparties;
  const [page, total, cpStatsMonth, months, catMonth, recent, cpMonth, monthByCurrency, catMonthByCurrency] =
    await Promise.all([
      knownRows?.page ?? listTransactions(db, { ...query, limit: TRANSACTIONS_PAGE_SIZE }),
      knownTotal ?? countTransactions(db, query),
      none(cps, () =>
        getCounterpartyStatsByBook(db, bookId, {
          fromAt: month.from,
          toAt: month.to,
          currency: cur,
          ...(cps ? { only: cps } : {}),
        }),
      ),
      knownMonths ?? monthlyTotals(db, bookId, 12, now, cur),
      none<CategoryStat>(cats, () => categoryTotals(db, bookId, month.from, month.to, cur, cats)),
      knownRows?.recent ?? recentTransactions(db, bookId, RECENT_READ),
      none(cps, () => counterpartyIncomeExpenseByCurrency(db, bookId, month.from, month.to, cps)),
      knownMonthByCurrency ?? incomeExpenseByCurrency(db, bookId, month.from, month.to),
      none(cats, () => categoryTotalsByCurrency(db, bookId, month.from, month.to, cats)),
    ]);
  return {
    page,
    total,
    cpStatsMonth,
    months,
    catMonth,
    recent,
    cpMonth,
    monthByCurrency,
    catMonthByCurrency,
  };
}

/**
 * The figures over all time, per key. With `only` the reads ask for the keys listed alone (an
 * empty list asks nothing, a kind left out asks every key); without it for every key of the book.
 */
async function readAllTime(
  store: ReadyStore,
  only?: { accounts?: readonly string[]; categories?: readonly string[]; counterparties?: readonly string[] },
  /** Every account's balance sum, when already asked for. */
  knownBalances?: Promise<Map<string, number>>,
) {
  const { db } = store;
  const bookId = store.book.id;
  const cur = store.book.default_currency;
  // No keys to ask for: no round trip to the host.
  const none = <V>(keys: readonly string[] | undefined, read: () => Promise<Map<string, V>>) =>
    keys && keys.length === 0 ? Promise.resolve(new Map<string, V>()) : read();
  const [
    balances,
    cpStatsAll,
    catAll,
    lastByCategory,
    lastByCounterparty,
    catAllByCurrency,
    cpAllByCurrency,
  ] = await Promise.all([
    (only?.accounts === undefined ? knownBalances : undefined) ??
      none(only?.accounts, () => sumBalancesByAccount(db, bookId, only?.accounts)),
    // The figures of the book are in its default currency; other currencies come apart, per currency.
    none(only?.counterparties, () =>
      getCounterpartyStatsByBook(db, bookId, {
        currency: cur,
        ...(only?.counterparties ? { only: only.counterparties } : {}),
      }),
    ),
    none(only?.categories, () => categoryTotals(db, bookId, undefined, undefined, cur, only?.categories)),
    none(only?.categories, () => lastUsedAtByCategory(db, bookId, only?.categories)),
    none(only?.counterparties, () => lastUsedAtByCounterparty(db, bookId, only?.counterparties)),
    none(only?.categories, () =>
      categoryTotalsByCurrency(db, bookId, undefined, undefined, only?.categories),
    ),
    none(only?.counterparties, () =>
      counterpartyIncomeExpenseByCurrency(db, bookId, undefined, undefined, only?.counterparties),
    ),
  ]);
  return {
    balances,
    cpStatsAll,
    catAll,
    lastByCategory,
    lastByCounterparty,
    catAllByCurrency,
    cpAllByCurrency,
  };
}

type ListAndMonth = Awaited<ReturnType<typeof readListAndMonth>>;

const absStats = (m: Map<string, { count: number; sumMinor: number }>) =>
  new Map([...m].map(([id, s]) => [id, { count: s.count, sumMinor: Math.abs(s.sumMinor) }]));

/** The state of the book's data from its reads; the full and the partial reload both end here. */
function assembleBookData(
  store: ReadyStore,
  query: TransactionFilter,
  reads: ListAndMonth,
  all: {
    balances: Map<string, number>;
    cpStatsAll: Map<string, CounterpartyWithStats['stats']>;
    categoryStatsAllTime: SummaryStats['categoryStatsAllTime'];
    lastByCategory: Map<string, number>;
    lastByCounterparty: Map<string, number>;
    catAllByCurrency: SummaryStats['categoryByCurrencyAllTime'];
    cpAllByCurrency: SummaryStats['counterpartyByCurrencyAllTime'];
  },
  rest: {
    accounts: readonly AccountRow[];
    counterparties: readonly CounterpartyWithStats[] | readonly Omit<CounterpartyWithStats, 'stats'>[];
    categories: AppState['categories'];
  },
) {
  const cur = store.book.default_currency;
  const withBalance: AccountWithBalance[] = rest.accounts.map((a) => ({
    ...a,
    balanceMinor: a.initial_balance_minor + (all.balances.get(a.id) ?? 0),
  }));
  const withStats: CounterpartyWithStats[] = rest.counterparties.map((c) => ({
    ...c,
    stats: all.cpStatsAll.get(c.id) ?? ZERO_STATS(c.id),
  }));

  // Spending per currency, then per category or counterparty: a budget counts its own currency.
  const spentCategory = new Map<string, Map<string, number>>();
  for (const [id, byCur] of reads.catMonthByCurrency)
    for (const [c, s] of byCur) if (s.sumMinor < 0) nested(spentCategory, c).set(id, -s.sumMinor);
  const spentCounterparty = new Map<string, Map<string, number>>();
  for (const [id, byCur] of reads.cpMonth)
    for (const [c, s] of byCur) if (s.expenseMinor < 0) nested(spentCounterparty, c).set(id, -s.expenseMinor);
  const spentByCategory = spentCategory.get(cur) ?? new Map<string, number>();
  const spentByCounterparty = spentCounterparty.get(cur) ?? new Map<string, number>();

  const summaryStats: SummaryStats = {
    monthBuckets: reads.months,
    donutThisMonth: reads.catMonth,
    recent: reads.recent.filter((r) => r.kind !== 'transfer').slice(0, RECENT_SHOWN),
    spentByCategoryThisMonth: spentByCategory,
    spentByCounterpartyThisMonth: spentByCounterparty,
    categoryStatsThisMonth: absStats(reads.catMonth),
    categoryStatsAllTime: all.categoryStatsAllTime,
    counterpartyStatsThisMonth: reads.cpStatsMonth,
    counterpartyStatsAllTime: all.cpStatsAll,
    lastUsedByCategory: all.lastByCategory,
    lastUsedByCounterparty: all.lastByCounterparty,
    monthByCurrency: reads.monthByCurrency,
    spentByCurrencyThisMonth: { category: spentCategory, counterparty: spentCounterparty },
    categoryByCurrencyThisMonth: reads.catMonthByCurrency,
    categoryByCurrencyAllTime: all.catAllByCurrency,
    counterpartyByCurrencyThisMonth: reads.cpMonth,
    counterpartyByCurrencyAllTime: all.cpAllByCurrency,
  };
  return {
    data: {
      accounts: withBalance,
      categories: rest.categories,
      counterparties: withStats,
      totalBalances: balancesByCurrency(withBalance),
      summaryStats,
    },
    list: {
      transactions: dedupeTransactionsById(reads.page),
      transactionsTotal: reads.total,
      nextCursor: cursorAfter(reads.page),
      lastQuery: query,
      loadingMore: false,
    },
  };
}

/**
 * The reads a start shares between the book and the book list: the rows the shell draws with,
 * and the open book's balance sums, read once.
 */
export interface OpenBookReads {
  accounts: Promise<AccountRow[]>;
  balances: Promise<Map<string, number>>;
  categories?: Promise<AppState['categories']>;
  counterparties?: Promise<Awaited<ReturnType<typeof listCounterparties>>>;
  books?: Promise<[AppState['activeBooks'], AppState['archivedBooks']]>;
}

/** The figures' share of the start's reads: the open book's balance sums, beside its rows. */
export function withOpenBalances(
  store: ReadyStore,
  rows: Omit<Required<OpenBookReads>, 'balances'>,
): OpenBookReads {
  const balances = sumBalancesByAccount(store.db, store.book.id);
  balances.catch(() => {});
  return { ...rows, balances };
}

/** The accounts before their balances are read: the figures' status says they are not in. */
export const withoutBalances = (accounts: readonly AccountRow[]): AccountWithBalance[] =>
  accounts.map((a) => ({ ...a, balanceMinor: a.initial_balance_minor }));

/** The counterparties before their figures are read, as a book whose all-time slice waits holds them. */
export const withoutStats = (
  counterparties: Awaited<ReturnType<typeof listCounterparties>>,
): CounterpartyWithStats[] => counterparties.map((c) => ({ ...c, stats: ZERO_STATS(c.id) }));

export async function reloadBookData(
  ctx: LoaderContext,
  store: ReadyStore,
  filter: OperationsFilter,
  shared?: OpenBookReads,
): Promise<void> {
  const loads = loadsOf(ctx.state);
  loads.running += 1;
  try {
    await readWholeBook(
      ctx,
      store,
      filter,
      () => {
        loads.written += 1;
      },
      shared,
    );
  } finally {
    loads.running -= 1;
  }
}

async function readWholeBook(
  ctx: LoaderContext,
  store: ReadyStore,
  filter: OperationsFilter,
  onWrite: () => void,
  shared?: OpenBookReads,
): Promise<void> {
  const listCurrent = ctx.listGeneration.begin();
  const dataCurrent = ctx.dataGeneration ? ctx.dataGeneration.begin() : listCurrent;
  const { db } = store;
  const bookId = store.book.id;
  const now = nowOf(ctx);
  const asked = ctx.state.get().deferred;
  const withAllTime = asked.allTime !== 'waiting';
  const withBatches = asked.importBatches !== 'waiting';
  // Only a category filter needs the categories before the list's query: otherwise both are read at once.
  const categoriesRead = shared?.categories ?? listCategories(db, bookId);
  const categories = filter.categoryId === 'all' ? [] : await categoriesRead;
  const query = clampBusinessFuture(buildQuery(bookId, filter, categories, now), store.book.kind, now);
  const [bookCategories, accounts, counterparties, batches, reads, all, crossBookIds] = await Promise.all([
    categoriesRead,
    shared?.accounts ?? listAccounts(db, bookId),
    shared?.counterparties ?? listCounterparties(db, bookId),
    withBatches ? listImportBatches(db, bookId) : null,
    readListAndMonth(store, query, now),
    // Over a large book the figures of every category and counterparty are most of the load.
    readAllTime(store, withAllTime ? undefined : { categories: [], counterparties: [] }, shared?.balances),
    crossBookTransactionIds(db, bookId),
  ]);
  if (!dataCurrent()) return;
  const cur = ctx.state.get();
  // A slice left unread keeps what an ask brought meanwhile; while none asked it stays empty.
  const keyed = withAllTime
    ? { ...all, categoryStatsAllTime: absStats(all.catAll) }
    : {
        balances: all.balances,
        ...(cur.deferred.allTime === 'waiting' ? keyedAllTime(null) : keyedAllTime(cur.summaryStats)),
      };
  const { data, list } = assembleBookData(store, query, reads, keyed, {
    accounts,
    counterparties,
    categories: bookCategories,
  });
  const importBatches = batches
    ? newestFirst(batches)
    : cur.deferred.importBatches === 'waiting'
      ? []
      : cur.importBatches;
  // A list read under a newer filter has overtaken this one: the book's data stands, its page not.
  onWrite();
  ctx.state.set({
    ...data,
    importBatches,
    deferred: {
      allTime: withAllTime ? 'ready' : cur.deferred.allTime,
      importBatches: withBatches ? 'ready' : cur.deferred.importBatches,
    },
    crossBookTransactionIds: crossBookIds,
    figures: withFigure(cur, 'book', 'ready'),
    ...(listCurrent() ? list : {}),
  });
}

const newestFirst = (batches: readonly ImportBatchRow[]) =>
  [...batches].sort((a, b) => Number(b.imported_at ?? 0) - Number(a.imported_at ?? 0));

/** The all-time figures per category and counterparty a state holds; none without a load. */
function keyedAllTime(stats: SummaryStats | null) {
  return {
    cpStatsAll: stats?.counterpartyStatsAllTime ?? new Map<string, CounterpartyWithStats['stats']>(),
    categoryStatsAllTime:
      stats?.categoryStatsAllTime ?? new Map<string, { count: number; sumMinor: number }>(),
    lastByCategory: stats?.lastUsedByCategory ?? new Map<string, number>(),
    lastByCounterparty: stats?.lastUsedByCounterparty ?? new Map<string, number>(),
    catAllByCurrency: stats?.categoryByCurrencyAllTime ?? new Map(),
    cpAllByCurrency: stats?.counterpartyByCurrencyAllTime ?? new Map(),
  };
}

/**
 * Reads the slices a screen asks for, once: later reloads of the book read them again with the
 * rest. A reload that began while they were read may follow a change they missed; they are then
 * read again. A failure leaves them to the next ask and reaches the caller.
 */
export async function loadDeferredSlices(
  ctx: LoaderContext,
  store: ReadyStore,
  slices: readonly DeferredSlice[],
): Promise<void> {
  const asked = slices.filter((k) => ctx.state.get().deferred[k] === 'waiting');
  if (asked.length === 0) return;
  const mark = (from: SliceStatus, to: SliceStatus) =>
    ctx.state.set((s) => {
      const deferred = { ...s.deferred };
      for (const k of asked) if (deferred[k] === from) deferred[k] = to;
      return { deferred };
    });
  mark('waiting', 'loading');
  const generation = ctx.dataGeneration ?? ctx.listGeneration;
  try {
    for (;;) {
      const unchanged = generation.current();
      const [all, batches] = await Promise.all([
        asked.includes('allTime') ? readAllTime(store, { accounts: [] }) : null,
        asked.includes('importBatches') ? listImportBatches(store.db, store.book.id) : null,
      ]);
      if (ctx.scope.cancelled) return;
      const s = ctx.state.get();
      // A full reload that began after the ask has read them itself.
      const open = asked.filter((k) => s.deferred[k] === 'loading');
      if (open.length === 0) return;
      if (!unchanged()) continue;
      const patch: Partial<AppState> = {};
      if (all && open.includes('allTime')) {
        if (!s.summaryStats) throw new Error('the book is not loaded yet');
        patch.summaryStats = {
          ...s.summaryStats,
          counterpartyStatsAllTime: all.cpStatsAll,
          categoryStatsAllTime: absStats(all.catAll),
          lastUsedByCategory: all.lastByCategory,
          lastUsedByCounterparty: all.lastByCounterparty,
          categoryByCurrencyAllTime: all.catAllByCurrency,
          counterpartyByCurrencyAllTime: all.cpAllByCurrency,
        };
        patch.counterparties = s.counterparties.map((c) => ({
          ...c,
          stats: all.cpStatsAll.get(c.id) ?? ZERO_STATS(c.id),
        }));
      }
      if (batches && open.includes('importBatches')) patch.importBatches = newestFirst(batches);
      const deferred = { ...s.deferred };
      for (const k of open) deferred[k] = 'ready';
      ctx.state.set({ ...patch, deferred });
      return;
    }
  } catch (e) {
    console.error('[quorva] deferred book data failed to load', e);
    if (ctx.scope.cancelled) return;
    mark('loading', 'waiting');
    throw e;
  }
}

/** The keys whose figures a change of operations may have moved: those of its rows before and after. */
export interface Touched {
  accounts: Set<string>;
  categories: Set<string>;
  counterparties: Set<string>;
  /**
   * One new completed operation that no plan or transfer is tied to: its account's balance moves
   * by its signed amount and the book's count by one, without summing the book's rows again.
   */
  added?: { accountId: string; amountMinor: number; occurredAt?: number; id?: string };
  /**
   * Every operation the change wrote (created, edited or deleted), when no other row's place in
   * the list can have moved: the list's first page is then mended in memory from these rows
   * alone, those not `inserted` read again. Absent, the page is read again.
   */
  rows?: string[];
  /**
   * The rows the change inserted, as the database holds them: where a new row belongs is known
   * without reading it again, and, when it wrote no others, what it adds to its account.
   */
  inserted?: TransactionRow[];
  /**
   * Rows the change updated, as the database holds them now, that no live plan link names:
   * whether the list shows them is known without reading them again.
   */
  updated?: TransactionRow[];
  /**
   * The `updated` rows as they stood before the change: with both, what the change moved is
   * counted in memory, as for an inserted row.
   */
  replaced?: TransactionRow[];
  /**
   * The change wrote in other books too (a transfer between books): their summaries and the ids
   * of the operations tied across books are read again.
   */
  otherBooks?: boolean;
  /** `loadMark` of the state before the change was written. */
  mark?: number;
  /**
   * What the change does once its data is in (count the change, close the drawer): called in
   * the same turn as the state change that brings the data, so the screen renders once.
   */
  settle?: () => void;
}

/** Full reloads of a state: how many run now, and how many have written it. */
const fullLoads = new WeakMap<AppStore, { running: number; written: number }>();
const loadsOf = (state: AppStore) => {
  let l = fullLoads.get(state);
  if (!l) {
    l = { running: 0, written: 0 };
    fullLoads.set(state, l);
  }
  return l;
};

/** Taken before a change is written: a full reload that lands after it makes the partial one run whole. */
export const loadMark = (state: AppStore): number => loadsOf(state).written;

type TouchedRow = {
  account_id?: string | null;
  category_id?: string | null;
  counterparty_id?: string | null;
};

export function touchedBy(rows: readonly (TouchedRow | null | undefined)[]): Touched {
  const t: Touched = { accounts: new Set(), categories: new Set(), counterparties: new Set() };
  for (const r of rows) {
    if (!r) continue;
    if (r.account_id) t.accounts.add(r.account_id);
    if (r.category_id) t.categories.add(r.category_id);
    if (r.counterparty_id) t.counterparties.add(r.counterparty_id);
  }
  return t;
}

/**
 * The twelve month totals with one new operation counted, from the totals of the last load; null
 * when those ended in another month than `now` (a month has turned since), so a read must answer.
 */
export function monthsWithAdded(
  prev: readonly MonthTotals[],
  /** `removed`: an operation that no longer counts, taken out of its month. */
  added: { amountMinor: number; occurredAt: number; currency: string; removed?: boolean },
  bookCurrency: string | null,
  now: number,
): MonthTotals[] | null {
  if (prev.length !== 12 || prev[prev.length - 1]?.label !== localMonthLabel(now)) return null;
  // The totals are in the book's currency; another currency's operation moves none of them.
  if (bookCurrency && added.currency !== bookCurrency) return [...prev];
  const label = localMonthLabel(added.occurredAt);
  const by = added.removed ? -added.amountMinor : added.amountMinor;
  return prev.map((m) => {
    if (m.label !== label) return m;
    return added.amountMinor > 0
      ? { ...m, incomeMinor: m.incomeMinor + by }
      : { ...m, expenseMinor: m.expenseMinor + by };
  });
}

/**
 * This month's income and expense per currency with one new operation counted; null when its
 * currency has no figure yet (a read places it among the others).
 */
export function monthByCurrencyWithAdded(
  prev: ReadonlyMap<string, IncomeExpense>,
  added: { amountMinor: number; occurredAt: number; currency: string; removed?: boolean },
  now: number,
): Map<string, IncomeExpense> | null {
  const month = thisMonthRange(now);
  if (added.occurredAt < month.from || added.occurredAt >= month.to) return new Map(prev);
  const was = prev.get(added.currency);
  if (!was) return null;
  const out = new Map(prev);
  const by = added.removed ? -added.amountMinor : added.amountMinor;
  const next =
    added.amountMinor > 0
      ? { ...was, incomeMinor: was.incomeMinor + by }
      : { ...was, expenseMinor: was.expenseMinor + by };
  // No amount is zero: with both sums at zero no operation of that currency is left this month.
  if (next.incomeMinor === 0 && next.expenseMinor === 0) out.delete(added.currency);
  else out.set(added.currency, next);
  return out;
}

/** `prev` with the touched keys replaced by their fresh figures (absent when they have none now). */
function mergeKeys<V>(prev: ReadonlyMap<string, V>, fresh: ReadonlyMap<string, V>, keys: Set<string>) {
  const out = new Map<string, V>();
  for (const [k, v] of prev) if (!keys.has(k)) out.set(k, v);
  for (const k of keys) {
    const v = fresh.get(k);
    if (v !== undefined) out.set(k, v);
  }
  return out;
}

/** The list's order: newest first, then by id, both descending, as the page's query sorts. */
function listOrder(a: TransactionRow, b: TransactionRow): number {
  if (a.occurred_at !== b.occurred_at) return b.occurred_at - a.occurred_at;
  return a.id < b.id ? 1 : a.id > b.id ? -1 : 0;
}

/**
 * The first page after the given rows were written, from the rows loaded before: those rows
 * taken out, the ones the query lists now put in their places. Past the last loaded row of an
 * unfinished list nothing is known, so a row that moves there leaves the page, and a page left
 * short asks `more` for the rows after that last one.
 */
export async function mendPage(
  prev: readonly TransactionRow[],
  complete: boolean,
  written: ReadonlySet<string>,
  listed: readonly TransactionRow[],
  more: (after: TransactionRow, limit: number) => Promise<TransactionRow[]>,
  pageSize = TRANSACTIONS_PAGE_SIZE,
): Promise<TransactionRow[]> {
  const horizon = complete ? null : prev[prev.length - 1];
  const known = prev.filter((r) => !written.has(r.id));
  for (const r of listed) if (!horizon || listOrder(r, horizon) <= 0) known.push(r);
  known.sort(listOrder);
  if (known.length >= pageSize || !horizon) return known.slice(0, pageSize);
  return [...known, ...(await more(horizon, pageSize - known.length))];
}

/** Partial reloads of a state under way: one that overlaps another mends nothing in memory. */
const partialLoads = new WeakMap<AppStore, { running: number }>();
const partialsOf = (state: AppStore) => {
  let l = partialLoads.get(state);
  if (!l) {
    l = { running: 0 };
    partialLoads.set(state, l);
  }
  return l;
};

/**
 * The written rows the query lists now, each decided from the row itself when the change
 * inserted or updated it with its row in hand and the query asks nothing only the database
 * answers, the rest by one read.
 */
async function listedNow(
  db: ReadyStore['db'],
  query: TransactionFilter,
  written: readonly string[],
  inserted: ReadonlyMap<string, TransactionRow>,
  updated: ReadonlyMap<string, TransactionRow>,
): Promise<TransactionRow[]> {
  const out: TransactionRow[] = [];
  const ask: string[] = [];
  for (const id of written) {
    const row = inserted.get(id) ?? updated.get(id);
    const lists = row ? listsNewRow(query, row) : undefined;
    if (lists === undefined) ask.push(id);
    else if (lists && row) out.push(row);
  }
  for (const { row, listed } of (await listedAmong(db, query, ask)).values()) if (listed) out.push(row);
  return out;
}

/** The recent operations are the whole list's first rows: the query restricts nothing but the book. */
const listsWholeBook = (query: TransactionFilter) =>
  Object.keys(query).length === 1 && query.bookId !== undefined;

/**
 * The list's first page, its count and the recent operations after a change that names the
 * rows it wrote, from the state before it and those rows alone; null (all three read again)
 * when the change names none or the list was read under another query.
 */
function mendedRows(
  store: ReadyStore,
  query: TransactionFilter,
  before: AppState,
  touched: Touched,
  added: Touched['added'] | null,
): { page: Promise<TransactionRow[]>; total?: Promise<number>; recent?: Promise<TransactionRow[]> } | null {
  const written = touched.rows;
  if (!written || JSON.stringify(query) !== JSON.stringify(before.lastQuery)) return null;
  const { db } = store;
  const inserted = new Map((touched.inserted ?? []).map((r) => [r.id, r]));
  const fresh = new Set([...inserted.keys(), ...(added?.id ? [added.id] : [])]);
  const updated = new Map((touched.updated ?? []).map((r) => [r.id, r]));
  const listed = listedNow(db, query, written, inserted, updated);
  const page = listed.then((rows) =>
    mendPage(before.transactions, before.nextCursor === null, new Set(written), rows, (after, limit) =>
      listTransactions(db, { ...query, cursor: { occurredAt: after.occurred_at, id: after.id }, limit }),
    ),
  );
  // Whether a written row was listed before is known from the loaded rows, unless it lay past them.
  const loaded = new Set(before.transactions.map((r) => r.id));
  const told = before.nextCursor === null || written.every((id) => fresh.has(id) || loaded.has(id));
  const total = told
    ? listed.then(
        (rows) => before.transactionsTotal - written.filter((id) => loaded.has(id)).length + rows.length,
      )
    : undefined;
  // The recent operations of the whole book are the first rows of its list.
  if (listsWholeBook(query))
    return { page, ...(total ? { total } : {}), recent: page.then((p) => p.slice(0, RECENT_READ)) };
  // The first shown recent operations stay shown unless a newer one comes first: with all of them
  // there, one new operation takes its place among them.
  const prevRecent = before.summaryStats?.recent ?? [];
  const row = added?.id ? inserted.get(added.id) : undefined;
  const recent =
    row && written.length === 1 && prevRecent.length === RECENT_SHOWN
      ? row.status !== 'completed'
        ? Promise.resolve([...prevRecent])
        : row.kind !== 'transfer'
          ? Promise.resolve([...prevRecent, row].sort(listOrder).slice(0, RECENT_SHOWN))
          : undefined
      : (editedRecent(prevRecent, written, touched.updated, store.book.id) ?? undefined);
  return { page, ...(total ? { total } : {}), ...(recent ? { recent } : {}) };
}

/**
 * The shown recent operations after one operation, not a transfer, was edited, from those shown
 * before; null when they do not tell (fewer were shown, or the row left them for a place behind
 * the last shown, where one the last load did not keep may come first).
 */
function editedRecent(
  prev: readonly TransactionRow[],
  written: readonly string[],
  updated: readonly TransactionRow[] | undefined,
  bookId: string,
): Promise<TransactionRow[]> | null {
  const row = updated?.length === 1 && written.length === 1 ? updated[0] : undefined;
  const last = prev[RECENT_SHOWN - 1];
  if (!row || row.id !== written[0] || !last || prev.length !== RECENT_SHOWN || row.kind === 'transfer')
    return null;
  const rest = prev.filter((r) => r.id !== row.id);
  const shows = listsNewRow({ bookId, status: 'completed' }, row) === true;
  if (rest.length < prev.length && !(shows && listOrder(row, last) <= 0)) return null;
  return Promise.resolve((shows ? [...rest, row] : rest).sort(listOrder).slice(0, RECENT_SHOWN));
}

/** A new row as the figures count it. */
interface Addition {
  accountId: string;
  amountMinor: number;
  occurredAt?: number;
  currency?: string;
  /** Counted in the balances and the book's count. */
  completed: boolean;
  /** Counted in the month totals too: completed and not a transfer. */
  counts: boolean;
  /** A row as it stood before an update: what it counted is taken away. */
  removed?: boolean;
}

/** How many more operations the book counts after these additions. */
export const countedMore = (adds: readonly Addition[]) =>
  adds.reduce((n, a) => n + (a.completed ? (a.removed ? -1 : 1) : 0), 0);

/**
 * What the change added, when it only inserted rows on accounts the last load knew; null when
 * it wrote anything else, so the touched accounts are summed again.
 */
export function additionsOf(touched: Touched, accounts: ReadonlySet<string>): Addition[] | null {
  // Without the mark a full reload landing after the write would be counted on twice.
  if (touched.mark === undefined) return null;
  const inserted = touched.inserted;
  const updated = touched.updated ?? [];
  const replaced = touched.replaced ?? [];
  const known = new Set([...(inserted ?? []), ...updated].map((r) => r.id));
  if (
    (inserted || updated.length > 0) &&
    touched.rows?.every((id) => known.has(id)) &&
    updated.every((r) => replaced.some((b) => b.id === r.id))
  ) {
    const before = replaced.filter((b) => updated.some((r) => r.id === b.id));
    const all = [...(inserted ?? []), ...updated, ...before];
    if (!all.every((r) => accounts.has(r.account_id))) return null;
    const of = (r: TransactionRow, removed: boolean): Addition => {
      const completed = r.status === 'completed' && r.deleted_at === null;
      return {
        accountId: r.account_id,
        amountMinor: r.amount_minor,
        occurredAt: r.occurred_at,
        currency: r.currency,
        completed,
        counts: completed && r.kind !== 'transfer',
        ...(removed ? { removed } : {}),
      };
    };
    return [...(inserted ?? []), ...updated].map((r) => of(r, false)).concat(before.map((r) => of(r, true)));
  }
  const a = touched.added;
  if (!a || !accounts.has(a.accountId)) return null;
  return [{ ...a, completed: true, counts: true }];
}

/**
 * After operations of the open book were written: the list, this month's figures and the
 * figures of the touched accounts, categories and counterparties are read again; every other
 * key keeps what the last load read. The state equals that of `reloadBookData` over the same
 * book. Without an earlier load there is nothing to keep, and the full reload runs.
 */
export async function reloadTouched(
  ctx: LoaderContext,
  store: ReadyStore,
  filter: OperationsFilter,
  touched: Touched,
  /** More of the same change, written in the same state change as the book's data. */
  alongside?: (
    next: Pick<AppState, 'accounts' | 'transactionsTotal' | 'lastQuery'>,
  ) => Promise<Partial<AppState>>,
): Promise<boolean> {
  const before = ctx.state.get();
  const prevStats = before.summaryStats;
  const loads = loadsOf(ctx.state);
  // A full reload under way read keys this one would keep; one that landed after the write
  // already counts the change. Either way the whole book is read again.
  const stale = loads.running > 0 || (touched.mark !== undefined && touched.mark !== loads.written);
  if (!prevStats || !before.lastQuery || stale) {
    await reloadBookData(ctx, store, filter);
    return false;
  }
  const partial = partialsOf(ctx.state);
  // Another partial reload under way holds the state this one would mend: it is dropped once
  // this one begins, and with it what it counted, so this one counts from the database.
  const alone = partial.running === 0;
  partial.running += 1;
  try {
    return await readTouched(
      ctx,
      store,
      filter,
      alone
        ? touched
        : {
            ...touched,
            added: undefined,
            rows: undefined,
            inserted: undefined,
            updated: undefined,
            replaced: undefined,
          },
      before,
      alongside,
    );
  } finally {
    partial.running -= 1;
  }
}

async function readTouched(
  ctx: LoaderContext,
  store: ReadyStore,
  filter: OperationsFilter,
  touched: Touched,
  before: AppState,
  alongside: Parameters<typeof reloadTouched>[4],
): Promise<boolean> {
  const prevStats = before.summaryStats;
  const prevQuery = before.lastQuery;
  if (!prevStats || !prevQuery) return false;
  const listCurrent = ctx.listGeneration.begin();
  const dataCurrent = ctx.dataGeneration ? ctx.dataGeneration.begin() : listCurrent;
  const { db } = store;
  const bookId = store.book.id;
  const now = nowOf(ctx);
  // A change that names the operations it wrote wrote no account, category or counterparty.
  const categoriesRead = touched.rows ? Promise.resolve(before.categories) : listCategories(db, bookId);
  const listsRead = touched.rows
    ? Promise.resolve([before.accounts, before.counterparties] as const)
    : Promise.all([listAccounts(db, bookId), listCounterparties(db, bookId)]);
  // The query needs the categories only to widen a category filter to its subcategories, so
  // the written rows are read at once under any other filter.
  const query = clampBusinessFuture(
    buildQuery(bookId, filter, filter.categoryId === 'all' ? [] : await categoriesRead, now),
    store.book.kind,
    now,
  );
  const adds = additionsOf(touched, new Set(before.accounts.map((a) => a.id)));
  const added =
    touched.added && before.accounts.some((a) => a.id === touched.added?.accountId) ? touched.added : null;
  const rows = mendedRows(store, query, before, touched, added);
  const crossBookIds = touched.otherBooks ? crossBookTransactionIds(db, bookId) : null;
  // Left unasked when a read before them fails.
  for (const read of [rows?.page, rows?.total, rows?.recent, crossBookIds]) read?.catch(() => {});
  const [categories, [accounts, counterparties]] = await Promise.all([categoriesRead, listsRead]);
  // Keys the last load did not know have no figures to keep.
  const known = (ids: Iterable<string>, have: Set<string>, into: Set<string>) => {
    for (const id of ids) if (!have.has(id)) into.add(id);
    return into;
  };
  const accountKeys = known(
    accounts.map((a) => a.id),
    new Set(before.accounts.map((a) => a.id)),
    new Set(touched.accounts),
  );
  const counterpartyKeys = known(
    counterparties.map((c) => c.id),
    new Set(before.counterparties.map((c) => c.id)),
    new Set(touched.counterparties),
  );
  const categoryKeys = new Set(touched.categories);
  // The list's count moves with the book's only when its query restricts nothing but the book.
  const whole = Object.keys(query).length === 1 && Object.keys(prevQuery).length === 1;
  // What the new rows add to their accounts, instead of summing the accounts' rows again.
  const deltas = new Map<string, number>();
  for (const a of adds ?? [])
    if (a.completed)
      deltas.set(a.accountId, (deltas.get(a.accountId) ?? 0) + (a.removed ? -a.amountMinor : a.amountMinor));
  const balanceKeys = new Set([...accountKeys].filter((id) => !adds || !deltas.has(id)));
  const currencyOf = new Map(accounts.map((a) => [a.id, a.currency]));
  // The month totals count completed operations that are not transfers, in the book's currency.
  const counted = (adds ?? []).filter((a) => a.counts);
  const addedMonths = (prev: readonly MonthTotals[]) => {
    if (!adds || prev.length !== 12 || prev.at(-1)?.label !== localMonthLabel(now)) return null;
    let out: MonthTotals[] | null = [...prev];
    for (const a of counted) {
      const currency = a.currency ?? currencyOf.get(a.accountId);
      if (!out || a.occurredAt === undefined || !currency) return null;
      out = monthsWithAdded(
        out,
        { ...a, occurredAt: a.occurredAt, currency },
        store.book.default_currency,
        now,
      );
    }
    return out;
  };
  const months = addedMonths(prevStats.monthBuckets);
  // The last load's figures are of this month still: only the touched keys' can have moved.
  const sameMonth = prevStats.monthBuckets.at(-1)?.label === localMonthLabel(now);
  const addedByCurrency = (prev: ReadonlyMap<string, IncomeExpense>) => {
    if (!sameMonth || !adds) return null;
    let out: Map<string, IncomeExpense> | null = new Map(prev);
    for (const a of counted) {
      const currency = a.currency ?? currencyOf.get(a.accountId);
      if (!out || a.occurredAt === undefined || !currency) return null;
      out = monthByCurrencyWithAdded(out, { ...a, occurredAt: a.occurredAt, currency }, now);
    }
    return out;
  };
  const byCurrency = addedByCurrency(prevStats.monthByCurrency);
  const completedAdds = adds ? countedMore(adds) : null;
  const [reads, fresh] = await Promise.all([
    readListAndMonth(
      store,
      query,
      now,
      rows?.total ?? (completedAdds !== null && whole ? before.transactionsTotal + completedAdds : undefined),
      months ?? undefined,
      sameMonth ? { categories: [...categoryKeys], counterparties: [...counterpartyKeys] } : undefined,
      byCurrency ?? undefined,
      rows ?? undefined,
    ),
    readAllTime(store, {
      accounts: [...balanceKeys],
      categories: [...categoryKeys],
      counterparties: [...counterpartyKeys],
    }),
  ]);
  if (!dataCurrent()) return true;
  const cur = ctx.state.get();
  // The balance sums of the accounts left alone, from the balances the last load gave them.
  const prevBalances = new Map(cur.accounts.map((a) => [a.id, a.balanceMinor - a.initial_balance_minor]));
  const balances = new Map<string, number>();
  for (const a of accounts) {
    let sum = balanceKeys.has(a.id) ? fresh.balances.get(a.id) : prevBalances.get(a.id);
    const delta = deltas.get(a.id);
    if (delta !== undefined) sum = (sum ?? 0) + delta;
    if (sum !== undefined) balances.set(a.id, sum);
  }
  const stats = cur.summaryStats ?? prevStats;
  // Counted on the totals the state holds now, as the balances are.
  if (months) {
    reads.months =
      addedMonths(stats.monthBuckets) ??
      (await monthlyTotals(db, bookId, 12, now, store.book.default_currency));
    if (!dataCurrent()) return true;
  }
  if (byCurrency) {
    const month = thisMonthRange(now);
    reads.monthByCurrency =
      addedByCurrency(stats.monthByCurrency) ??
      (await incomeExpenseByCurrency(db, bookId, month.from, month.to));
    if (!dataCurrent()) return true;
  }
  if (sameMonth) {
    reads.cpStatsMonth = mergeKeys(stats.counterpartyStatsThisMonth, reads.cpStatsMonth, counterpartyKeys);
    reads.catMonth = mergeKeys(stats.donutThisMonth, reads.catMonth, categoryKeys);
    reads.cpMonth = mergeKeys(stats.counterpartyByCurrencyThisMonth, reads.cpMonth, counterpartyKeys);
    reads.catMonthByCurrency = mergeKeys(
      stats.categoryByCurrencyThisMonth,
      reads.catMonthByCurrency,
      categoryKeys,
    );
  }
  const { data, list } = assembleBookData(
    store,
    query,
    reads,
    {
      balances,
      cpStatsAll: mergeKeys(stats.counterpartyStatsAllTime, fresh.cpStatsAll, counterpartyKeys),
      categoryStatsAllTime: mergeKeys(stats.categoryStatsAllTime, absStats(fresh.catAll), categoryKeys),
      lastByCategory: mergeKeys(stats.lastUsedByCategory, fresh.lastByCategory, categoryKeys),
      lastByCounterparty: mergeKeys(stats.lastUsedByCounterparty, fresh.lastByCounterparty, counterpartyKeys),
      catAllByCurrency: mergeKeys(stats.categoryByCurrencyAllTime, fresh.catAllByCurrency, categoryKeys),
      cpAllByCurrency: mergeKeys(
        stats.counterpartyByCurrencyAllTime,
        fresh.cpAllByCurrency,
        counterpartyKeys,
      ),
    },
    { accounts, counterparties, categories },
  );
  const extra = alongside ? await alongside({ ...data, ...list }) : {};
  const tied = crossBookIds ? { crossBookTransactionIds: await crossBookIds } : {};
  if (!dataCurrent()) return true;
  // One change of state: the list, the figures and the closing drawer render together.
  ctx.state.set({ ...data, ...(listCurrent() ? list : {}), ...extra, ...tied });
  touched.settle?.();
  return true;
}

/**
 * A new filter changes only the list: its first page and its count, with the categories the book
 * already holds. Every other read of `reloadBookData` is the same whatever the filter.
 */
export async function reloadOperationsList(
  ctx: LoaderContext,
  store: ReadyStore,
  filter: OperationsFilter,
): Promise<void> {
  const isCurrent = ctx.listGeneration.begin();
  const now = nowOf(ctx);
  // Before a reload has answered the book's categories are not yet known.
  const s = ctx.state.get();
  const categories = s.lastQuery ? s.categories : await listCategories(store.db, store.book.id);
  const query = clampBusinessFuture(buildQuery(store.book.id, filter, categories, now), store.book.kind, now);
  const [page, total] = await Promise.all([
    listTransactions(store.db, { ...query, limit: TRANSACTIONS_PAGE_SIZE }),
    countTransactions(store.db, query),
  ]);
  if (!isCurrent()) return;
  ctx.state.set({
    transactions: dedupeTransactionsById(page),
    transactionsTotal: total,
    nextCursor: cursorAfter(page),
    lastQuery: query,
    loadingMore: false,
  });
}

export async function loadMoreTransactions(ctx: LoaderContext): Promise<void> {
  const s = ctx.state.get();
  if (!s.store || !s.lastQuery || !s.nextCursor || s.loadingMore) return;
  const isCurrent = ctx.listGeneration.current();
  const query = s.lastQuery;
  ctx.state.set({ loadingMore: true });
  try {
    const page = await listTransactions(s.store.db, {
      ...query,
      limit: TRANSACTIONS_PAGE_SIZE,
      cursor: s.nextCursor,
    });
    // A page asked for under an older filter belongs to a list that is gone.
    if (!isCurrent()) return;
    // One change of state for the rows and the end of the load: the table renders once.
    ctx.state.set((cur) => ({
      transactions: dedupeTransactionsById([...cur.transactions, ...page]),
      nextCursor: cursorAfter(page),
      loadingMore: false,
    }));
  } catch {
    // The list stays as it was; the screen can ask again.
    if (isCurrent()) ctx.state.set({ loadingMore: false });
  }
}

export async function reloadBooks(
  ctx: LoaderContext,
  store: ReadyStore,
  shared?: OpenBookReads,
): Promise<void> {
  const { db } = store;
  const figuresOf = (bookId: string, known?: OpenBookReads) =>
    Promise.all([
      known?.accounts ?? listAccounts(db, bookId),
      countCompletedTransactions(db, bookId),
      known?.balances ?? sumBalancesByAccount(db, bookId),
    ]);
  // The open book's figures go with the lists rather than after them: over a large book they are
  // the longest reads. Unused when the book is no longer active.
  const openFigures = figuresOf(store.book.id, shared);
  openFigures.catch(() => {});
  const [active, archived] = await (shared?.books ??
    Promise.all([listActiveBooks(db), listArchivedBooks(db)]));
  const summaries = await Promise.all(
    active.map(async (book): Promise<BookSummary> => {
      const [accounts, count, balances] = await (book.id === store.book.id
        ? openFigures
        : figuresOf(book.id));
      const live = accounts.filter((a) => a.archived_at === null);
      return {
        book,
        accountsCount: live.length,
        totals: balancesByCurrency(
          live.map((a) => ({ ...a, balanceMinor: a.initial_balance_minor + (balances.get(a.id) ?? 0) })),
        ),
        totalOpsCount: count,
        isBootstrapping: book.name === PLACEHOLDER_BOOK_NAME,
      };
    }),
  );
  let targets: CrossBookTarget[] = [];
  try {
    const me = store.currentMemberId;
    targets = await Promise.all(
      active
        .filter((b) => b.id !== store.book.id)
        .map(async (book): Promise<CrossBookTarget> => {
          const [accounts, memberships] = await Promise.all([
            listAccounts(db, book.id),
            listBookMemberships(db, book.id),
          ]);
          const mine = me ? memberships.find((m) => m.member_id === me) : undefined;
          return {
            book: { id: book.id, name: book.name },
            accounts: accounts.filter((a: AccountRow) => a.archived_at === null),
            role: mine?.role ?? 'editor',
          };
        }),
    );
  } catch (e) {
    console.error('cross-book targets recompute failed', e);
    targets = [];
  }
  if (ctx.scope.cancelled) return;
  ctx.state.set((s) => ({
    activeBooks: active,
    archivedBooks: archived,
    bookSummaries: new Map(summaries.map((b) => [b.book.id, b])),
    crossBookTargets: targets,
    figures: withFigure(s, 'books', 'ready'),
  }));
}

export async function loadFamilyMembers(ctx: LoaderContext, store: ReadyStore): Promise<MemberPair[]> {
  const { db } = store;
  const month = thisMonthRange(nowOf(ctx));
  const [memberships, members, counts, totals] = await Promise.all([
    listBookMemberships(db, store.book.id),
    listMembers(db),
    countTransactionsByActor(db, store.book.id, month.from, month.to - 1),
    actorTotals(db, store.book.id, month.from, month.to - 1),
  ]);
  const byId = new Map(members.map((m) => [m.id, m]));
  const pairs = memberships.map((membership) => ({
    membership,
    member: byId.get(membership.member_id) ?? null,
  }));
  if (!ctx.scope.cancelled) {
    ctx.state.set((s) => ({
      familyMembers: pairs,
      operationsByMember: counts,
      contributionsByMember: totals,
      figures: withFigure(s, 'family', 'ready'),
    }));
  }
  return pairs;
}

interface LegacyBudget {
  id: string;
  targetType: 'category' | 'counterparty';
  categoryId?: string;
  counterpartyId?: string;
  capMinor: number;
}

/** The valid entries of a legacy budget list; anything unreadable counts as no entries. */
export function parseLegacyBudgets(text: string | null): LegacyBudget[] {
  if (!text) return [];
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(data)) return [];
  const out: LegacyBudget[] = [];
  for (const e of data) {
    if (!e || typeof e !== 'object') continue;
    const r = e as Record<string, unknown>;
    if (typeof r.id !== 'string' || typeof r.capMinor !== 'number' || !Number.isFinite(r.capMinor)) continue;
    if (r.targetType === 'counterparty') {
      if (typeof r.counterpartyId !== 'string') continue;
      out.push({
        id: r.id,
        targetType: 'counterparty',
        counterpartyId: r.counterpartyId,
        capMinor: r.capMinor,
      });
    } else {
      if (typeof r.categoryId !== 'string') continue;
      out.push({ id: r.id, targetType: 'category', categoryId: r.categoryId, capMinor: r.capMinor });
    }
  }
  return out;
}

export async function loadBudgetsWithLegacyMigration(
  store: ReadyStore,
  storage: SafeStorage = safeLocalStorage,
): Promise<BudgetItem[]> {
  const { db } = store;
  const bookId = store.book.id;
  const existing = await listBudgets(db, bookId);
  if (existing.length > 0) return existing.map(budgetViewToItem);
  const key = legacyBudgetsKey(bookId);
  const entries = parseLegacyBudgets(storage.get(key));
  if (entries.length === 0) return [];
  for (const entry of entries) {
    try {
      await createBudget(
        db,
        {
          bookId,
          subject:
            entry.targetType === 'counterparty'
              ? { kind: 'counterparty', counterpartyId: entry.counterpartyId ?? '' }
              : { kind: 'category', categoryId: entry.categoryId ?? '' },
          limitMinor: entry.capMinor,
          currency: store.book.default_currency,
        },
        store.ctx(),
      );
    } catch (e) {
      console.error('[budgets] legacy migration failed for entry', entry, e);
    }
  }
  storage.remove(key);
  return (await listBudgets(db, bookId)).map(budgetViewToItem);
}

export async function reloadCashbackRules(ctx: LoaderContext): Promise<void> {
  const store = ctx.state.get().store;
  if (!store) return;
  try {
    const rules = await listCashbackRules(store.db, store.book.id);
    if (!ctx.scope.cancelled) ctx.state.set({ cashbackRules: rules });
  } catch (e) {
    console.error('[cashback] reload failed', e);
  }
}

/** The book's data and the book lists together, then the budgets, then the cashback rules. */
export async function refreshAll(
  ctx: LoaderContext,
  store: ReadyStore,
  filter: OperationsFilter,
): Promise<void> {
  await Promise.all([reloadBookData(ctx, store, filter), reloadBooks(ctx, store)]);
  await reloadBudgetsAndRules(ctx, store);
}

/**
 * `refreshAll` after a change of operations of the open book alone: the book's data through
 * `reloadTouched`, the open book's summary from its new balances (the other books and the
 * cross-book targets are as they were), then the budgets and the cashback rules.
 */
export async function refreshTouched(
  ctx: LoaderContext,
  store: ReadyStore,
  filter: OperationsFilter,
  touched: Touched,
): Promise<void> {
  const { db } = store;
  const bookId = store.book.id;
  // A change that names the operations it wrote wrote nothing else: the budgets and the rules
  // are as they were.
  const lists = touched.rows
    ? Promise.resolve([{}, {}])
    : Promise.all([
        listBudgets(db, bookId).then(
          (b) => ({ budgets: b.map(budgetViewToItem) }),
          (e) => {
            console.error('[budgets] reload after refreshAll failed', e);
            return {};
          },
        ),
        listCashbackRules(db, bookId).then(
          (cashbackRules) => ({ cashbackRules }),
          (e) => {
            console.error('[cashback] reload after refreshAll failed', e);
            return {};
          },
        ),
      ]);
  const adds = additionsOf(touched, new Set(ctx.state.get().accounts.map((a) => a.id)));
  const added = adds ? countedMore(adds) : null;
  // Taken before the other books' summaries are read again, which count the change already.
  const prev = ctx.state.get().bookSummaries.get(bookId);
  // The other books' summaries, beside the open book's data.
  const books = touched.otherBooks ? reloadBooks(ctx, store) : null;
  books?.catch(() => {});
  const partial = await reloadTouched(ctx, store, filter, touched, async (next) => {
    const [budgets, rules] = await lists;
    if (!prev) return { ...budgets, ...rules };
    // The list's count is the book's count when its query restricts nothing but the book.
    const whole = next.lastQuery && Object.keys(next.lastQuery).length === 1;
    const count = whole
      ? next.transactionsTotal
      : added !== null
        ? prev.totalOpsCount + added
        : await countCompletedTransactions(db, bookId);
    const live = next.accounts.filter((a) => a.archived_at === null);
    const summaries = new Map(ctx.state.get().bookSummaries);
    summaries.set(bookId, {
      ...prev,
      accountsCount: live.length,
      totals: balancesByCurrency(live),
      totalOpsCount: count,
    });
    return { ...budgets, ...rules, bookSummaries: summaries };
  });
  if (partial) {
    await books;
    return;
  }
  // The whole book was read again: so are the book lists, as after any change.
  await (books ?? reloadBooks(ctx, store));
  const [budgets, rules] = await lists;
  if (!ctx.scope.cancelled) ctx.state.set({ ...budgets, ...rules });
}

async function reloadBudgetsAndRules(ctx: LoaderContext, store: ReadyStore): Promise<void> {
  try {
    const budgets = (await listBudgets(store.db, store.book.id)).map(budgetViewToItem);
    if (!ctx.scope.cancelled) ctx.state.set({ budgets });
  } catch (e) {
    console.error('[budgets] reload after refreshAll failed', e);
  }
  try {
    const rules = await listCashbackRules(store.db, store.book.id);
    if (!ctx.scope.cancelled) ctx.state.set({ cashbackRules: rules });
  } catch (e) {
    console.error('[cashback] reload after refreshAll failed', e);
  }
}

/**
 * A business book's list never shows operations dated after today, so its query (and so the
 * pager's total) stops at tomorrow's local midnight too.
 */
export function clampBusinessFuture(
  query: TransactionFilter,
  bookKind: string,
  now: number,
): TransactionFilter {
  if (bookKind !== 'business') return query;
  const d = new Date(now);
  const tomorrow = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
  return { ...query, toAt: Math.min(query.toAt ?? tomorrow, tomorrow) };
}
