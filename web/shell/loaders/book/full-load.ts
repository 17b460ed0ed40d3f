// The whole book read at once, and the slices a screen asks for later.
import type { ReadyStore } from '@data/store';
import { listAccounts } from '@repositories/accounts';
import { listCategories } from '@repositories/categories';
import { listCounterparties } from '@repositories/counterparties';
import type { AccountRow } from '@repositories/rows';
import { crossBookTransactionIds, sumBalancesByAccount } from '@repositories/transactions';
import type { OperationsFilter } from '../../operations-filter';
import {
  type AccountWithBalance,
  type AppState,
  type AppStore,
  type CounterpartyWithStats,
  type DeferredSlice,
  type SliceStatus,
  withFigure,
} from '../../state';
import { type LoaderContext, nowOf } from './context';
import {
  absStats,
  assembleBookData,
  keyedAllTime,
  listImportBatches,
  newestFirst,
  readAllTime,
  readListAndMonth,
  ZERO_STATS,
} from './figures';
import { buildQuery, clampBusinessFuture } from './query';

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

/** Full reloads of a state: how many run now, and how many have written it. */
const fullLoads = new WeakMap<AppStore, { running: number; written: number }>();
export const loadsOf = (state: AppStore) => {
  let l = fullLoads.get(state);
  if (!l) {
    l = { running: 0, written: 0 };
    fullLoads.set(state, l);
  }
  return l;
};

/** Taken before a change is written: a full reload that lands after it makes the partial one run whole. */
export const loadMark = (state: AppStore): number => loadsOf(state).written;
