// The operations list alone: its first page under a new filter, and the pages after it.
import type { ReadyStore } from '@data/store';
import { listCategories } from '@repositories/categories';
import { countTransactions, listTransactions } from '@repositories/transactions';
import type { OperationsFilter } from '../../operations-filter';
import { TRANSACTIONS_PAGE_SIZE } from '../../state';
import { type LoaderContext, nowOf } from './context';
import { buildQuery, clampBusinessFuture, cursorAfter, dedupeTransactionsById } from './query';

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
