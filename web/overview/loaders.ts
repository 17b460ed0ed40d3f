// The reads the overview screens ask for beyond the book's data: the summary's donut and cash flow
// for another period. Same-book transfers are never income or expense: category totals of
// transfer categories are left out of every donut here.
import type { Db } from '@repositories/shared';
import { categoryTotals, listTransactions, monthlyTotals } from '@repositories/transactions';
import {
  type Bucket,
  buildCategoryDonutFromTotals,
  buildDayBuckets,
  type DonutCategory,
  type DonutData,
  monthTotalsToBuckets,
} from '@ui/index';
import type { FlowPeriod } from './common';

export const EMPTY_DONUT: DonutData = { segments: [], totalMinor: 0, state: 'empty' };

/** Category totals without the categories of same-book transfers. */
export function withoutTransferCategories<T>(
  totals: ReadonlyMap<string, T>,
  categories: readonly { id: string; kind: string }[],
): Map<string, T> {
  const transfer = new Set(categories.filter((c) => c.kind === 'transfer').map((c) => c.id));
  return new Map([...totals].filter(([id]) => !transfer.has(id)));
}

export function expenseDonut(
  totals: ReadonlyMap<string, { sumMinor: number }>,
  categories: readonly DonutCategory[],
): DonutData {
  return buildCategoryDonutFromTotals(withoutTransferCategories(totals, categories), categories, {
    kind: 'expense',
  });
}

export async function loadDonut(
  db: Db,
  bookId: string,
  categories: readonly DonutCategory[],
  range: { fromAt: number; toAt: number },
): Promise<DonutData> {
  return expenseDonut(await categoryTotals(db, bookId, range.fromAt, range.toAt), categories);
}

const FLOW_MONTH_MS = 2_592_000_000;

export async function loadFlow(db: Db, bookId: string, period: FlowPeriod, now: number): Promise<Bucket[]> {
  if (period === 'month') {
    const ops = await listTransactions(db, { bookId, fromAt: now - FLOW_MONTH_MS, limit: 'unbounded' });
    return buildDayBuckets(ops, 30, now);
  }
  const n = period === '6m' ? 6 : period === 'year' ? 12 : 60;
  const buckets = monthTotalsToBuckets(await monthlyTotals(db, bookId, n, now), now);
  if (period !== 'all') return buckets;
  const first = buckets.findIndex((b) => b.income !== 0 || b.expense !== 0);
  return first < 0 ? buckets.slice(-12) : buckets.slice(first);
}
