// The reloads after a change: the book, its lists, its budgets and cashback rules together.
import type { ReadyStore } from '@data/store';
import { listBudgets } from '@repositories/budgets';
import { listCashbackRules } from '@repositories/cashback';
import { countCompletedTransactions } from '@repositories/transactions';
import type { OperationsFilter } from '../../operations-filter';
import { budgetViewToItem } from '../../state';
import { reloadBooks } from './books';
import type { LoaderContext } from './context';
import { balancesByCurrency } from './figures';
import { reloadBookData } from './full-load';
import { reloadTouched } from './reload-touched';
import { additionsOf, countedMore, type Touched } from './touched';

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
    // The other books' summaries read again must land first: a copy taken before them would
    // write back the ones they replace.
    await books?.catch(() => {});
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
