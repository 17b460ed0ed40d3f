// The operations list's query from a filter, and its pages: where one ends, rows read twice.
import { categoryWithDescendants } from '@repositories/categories';
import type { TransactionRow } from '@repositories/rows';
import type { TransactionFilter } from '@repositories/transactions';
import { type OperationsFilter, periodToRange } from '../../operations-filter';
import { TRANSACTIONS_PAGE_SIZE, type TransactionsCursor } from '../../state';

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
