// After a write: only what the change can have moved is read again, the rest kept from the last load.
import type { ReadyStore } from '@data/store';
import { listAccounts } from '@repositories/accounts';
import { localMonthLabel } from '@repositories/calendar';
import { listCategories } from '@repositories/categories';
import { listCounterparties } from '@repositories/counterparties';
import {
  crossBookTransactionIds,
  type IncomeExpense,
  incomeExpenseByCurrency,
  type MonthTotals,
  monthlyTotals,
} from '@repositories/transactions';
import type { OperationsFilter } from '../../operations-filter';
import type { AppState, AppStore } from '../../state';
import { type LoaderContext, nowOf } from './context';
import { absStats, assembleBookData, readAllTime, readListAndMonth } from './figures';
import { loadsOf, reloadBookData } from './full-load';
import { mergeKeys, monthByCurrencyWithAdded, monthsWithAdded } from './mend-figures';
import { mendedRows } from './mend-list';
import { buildQuery, clampBusinessFuture, thisMonthRange } from './query';
import { additionsOf, countedMore, type Touched } from './touched';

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
