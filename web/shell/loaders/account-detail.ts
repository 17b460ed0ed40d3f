// The account detail's reads: pages of the account's operations under the screen's filter with
// their count, this month's figures and the cash flow as sums, so opening an account never reads
// its whole history.
import type { ReadyStore } from '@data/store';
import type { AccountMonthFigures } from '@overview/AccountDetailScreen';
import { monthFigures } from '@overview/account-month';
import type { FlowPeriod } from '@overview/cash-flow-buckets';
import type { CategoryRow, TransactionRow } from '@repositories/rows';
import {
  accountFlowByRanges,
  accountOperationBound,
  countTransactions,
  listTransactions,
  type TransactionFilter,
} from '@repositories/transactions';
import { type Bucket, buildDayBuckets, buildMonthBuckets } from '@ui/chart-data';
import type { OperationsFilter } from '../operations-filter';
import { TRANSACTIONS_PAGE_SIZE, type TransactionsCursor } from '../state';
import { buildQuery, clampBusinessFuture, cursorAfter, dedupeTransactionsById, thisMonthRange } from './book';

export interface AccountPage {
  rows: TransactionRow[];
  /** The count of every matching row; null until its own read answers. */
  total: number | null;
  cursor: TransactionsCursor | null;
}

/** The repository query of the detail's filter, always bound to the account. */
export function accountQuery(
  store: ReadyStore,
  accountId: string,
  filter: OperationsFilter,
  categories: readonly CategoryRow[],
  now: number,
): TransactionFilter {
  const q = buildQuery(store.book.id, { ...filter, accountId }, categories, now);
  return clampBusinessFuture(q, store.book.kind, now);
}

/** The first page; the count, a pass over every matching row, is read on its own. */
export async function loadAccountFirstPage(
  store: ReadyStore,
  query: TransactionFilter,
): Promise<AccountPage> {
  const rows = await listTransactions(store.db, { ...query, limit: TRANSACTIONS_PAGE_SIZE });
  return { rows: dedupeTransactionsById(rows), total: null, cursor: cursorAfter(rows) };
}

export const countAccountRows = (store: ReadyStore, query: TransactionFilter): Promise<number> =>
  countTransactions(store.db, query);

export async function loadAccountNextPage(
  store: ReadyStore,
  query: TransactionFilter,
  page: AccountPage,
): Promise<AccountPage> {
  if (!page.cursor) return page;
  const more = await listTransactions(store.db, {
    ...query,
    limit: TRANSACTIONS_PAGE_SIZE,
    cursor: page.cursor,
  });
  return {
    rows: dedupeTransactionsById([...page.rows, ...more]),
    total: page.total,
    cursor: cursorAfter(more),
  };
}

export async function loadAccountMonthFigures(
  store: ReadyStore,
  accountId: string,
  now: number,
): Promise<AccountMonthFigures> {
  const m = thisMonthRange(now);
  const r = (await accountFlowByRanges(store.db, store.book.id, accountId, [[m.from, m.to]])).get(0);
  return monthFigures(
    r?.incomeMinor ?? 0,
    Math.abs(r?.expenseMinor ?? 0),
    r?.transferInMinor ?? 0,
    r?.transferOutMinor ?? 0,
    r?.count ?? 0,
  );
}

/**
 * The account's cash flow for a period, as the card draws it from operations: 30 days, 6 or 12
 * months, or the months from its first operation (at most 60; 12 when it has none).
 */
export async function loadAccountFlow(
  store: ReadyStore,
  accountId: string,
  period: FlowPeriod,
  now: number,
): Promise<Bucket[]> {
  let buckets: Bucket[];
  if (period === 'month') buckets = buildDayBuckets([], 30, now);
  else if (period !== 'all') buckets = buildMonthBuckets([], period === '6m' ? 6 : 12, now);
  else {
    const first = await accountOperationBound(store.db, store.book.id, accountId, 'first');
    let months = 12;
    if (first !== null) {
      const a = new Date(first);
      const b = new Date(now);
      months = Math.min(
        60,
        Math.max(1, (b.getFullYear() - a.getFullYear()) * 12 + b.getMonth() - a.getMonth() + 1),
      );
    }
    buckets = buildMonthBuckets([], months, now);
  }
  const sums = await accountFlowByRanges(
    store.db,
    store.book.id,
    accountId,
    buckets.map((b) => [b.start, b.end] as const),
  );
  for (const [i, s] of sums) {
    const b = buckets[i];
    if (!b) continue;
    b.income = s.incomeMinor;
    b.expense = Math.abs(s.expenseMinor);
    b.transferIn = s.transferInMinor;
    b.transferOut = s.transferOutMinor;
    for (const c of s.currencies) b.currencies.add(c);
  }
  return buckets;
}
