// The reads of the book's figures, this month's and all time's, and the state put together from them.
import type { ReadyStore } from '@data/store';
import { getCounterpartyStatsByBook } from '@repositories/counterparties';
import type { AccountRow, TransactionRow } from '@repositories/rows';
import {
  categoryTotals,
  categoryTotalsByCurrency,
  counterpartyIncomeExpenseByCurrency,
  countTransactions,
  type IncomeExpense,
  incomeExpenseByCurrency,
  lastUsedAtByCategory,
  lastUsedAtByCounterparty,
  listTransactions,
  type MonthTotals,
  monthlyTotals,
  recentTransactions,
  sumBalancesByAccount,
  type TransactionFilter,
} from '@repositories/transactions';
import {
  type AccountWithBalance,
  type AppState,
  type CategoryStat,
  type CounterpartyWithStats,
  type ImportBatchRow,
  type SummaryStats,
  TRANSACTIONS_PAGE_SIZE,
} from '../../state';
import { cursorAfter, dedupeTransactionsById, thisMonthRange } from './query';

// Read when the settings screen first asks: its code need not come with the first screen.
export const listImportBatches = (
  ...a: Parameters<typeof import('@repositories/import-batches').listImportBatches>
) => import('@repositories/import-batches').then((m) => m.listImportBatches(...a));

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

export const ZERO_STATS = (counterpartyId: string) => ({
  counterpartyId,
  txCount: 0,
  totalIncomeMinor: 0,
  totalExpenseMinor: 0,
});

/** How many recent operations are read; the first `RECENT_SHOWN` that are not transfers are shown. */
export const RECENT_READ = 20;
export const RECENT_SHOWN = 5;

/** The reads that depend on the filter or on this month: a reload after any change asks them again. */
export async function readListAndMonth(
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
export async function readAllTime(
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

export const absStats = (m: Map<string, { count: number; sumMinor: number }>) =>
  new Map([...m].map(([id, s]) => [id, { count: s.count, sumMinor: Math.abs(s.sumMinor) }]));

/** The state of the book's data from its reads; the full and the partial reload both end here. */
export function assembleBookData(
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

export const newestFirst = (batches: readonly ImportBatchRow[]) =>
  [...batches].sort((a, b) => Number(b.imported_at ?? 0) - Number(a.imported_at ?? 0));

/** The all-time figures per category and counterparty a state holds; none without a load. */
export function keyedAllTime(stats: SummaryStats | null) {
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
