// The reads the overview screens ask for beyond the book's data: the summary's donut and cash flow
// for another period. Same-book transfers are never income or expense: category totals of
// transfer categories are left out of every donut here.
import type { Db } from '@repositories/shared';
import {
  categoryTotals,
  categoryTotalsByCurrency,
  listTransactions,
  monthlyTotals,
} from '@repositories/transactions';
import {
  type Bucket,
  buildCategoryDonutFromTotals,
  buildDayBuckets,
  type DonutCategory,
  type DonutData,
  monthTotalsToBuckets,
} from '@ui/chart-data';
import { type FlowPeriod, withoutTransferCategories } from './common';

export const EMPTY_DONUT: DonutData = { segments: [], totalMinor: 0, state: 'empty' };

export function expenseDonut(
  totals: ReadonlyMap<string, { sumMinor: number }>,
  categories: readonly DonutCategory[],
): DonutData {
  return buildCategoryDonutFromTotals(withoutTransferCategories(totals, categories), categories, {
    kind: 'expense',
  });
}

/**
 * The expense of the categories per currency other than `currency`, transfers left out: what a
 * donut in `currency` names under itself.
 */
export function otherCurrencyExpense(
  byCategory: ReadonlyMap<string, ReadonlyMap<string, { sumMinor: number }>>,
  categories: readonly { id: string; kind: string }[],
  currency: string,
): Map<string, number> {
  const out = new Map<string, number>();
  for (const [, byCur] of withoutTransferCategories(byCategory, categories))
    for (const [c, s] of byCur)
      if (c !== currency && s.sumMinor < 0) out.set(c, (out.get(c) ?? 0) - s.sumMinor);
  return out;
}

/** The donut of the book's default currency, with the other currencies' expense beside it. */
export async function loadDonut(
  db: Db,
  bookId: string,
  categories: readonly DonutCategory[],
  range: { fromAt: number; toAt: number },
  currency: string,
): Promise<DonutData> {
  const [totals, byCurrency] = await Promise.all([
    categoryTotals(db, bookId, range.fromAt, range.toAt, currency),
    categoryTotalsByCurrency(db, bookId, range.fromAt, range.toAt),
  ]);
  return {
    ...expenseDonut(totals, categories),
    otherCurrencies: otherCurrencyExpense(byCurrency, categories, currency),
  };
}

const FLOW_MONTH_MS = 2_592_000_000;

/** The cash flow of one currency, the book's default one: other currencies are never added in. */
export async function loadFlow(
  db: Db,
  bookId: string,
  period: FlowPeriod,
  now: number,
  currency: string,
): Promise<Bucket[]> {
  if (period === 'month') {
    const ops = await listTransactions(db, { bookId, fromAt: now - FLOW_MONTH_MS, limit: 'unbounded' });
    return buildDayBuckets(
      ops.filter((o) => o.currency === currency),
      30,
      now,
    );
  }
  const n = period === '6m' ? 6 : period === 'year' ? 12 : 60;
  const buckets = monthTotalsToBuckets(await monthlyTotals(db, bookId, n, now, currency), now);
  if (period !== 'all') return buckets;
  const first = buckets.findIndex((b) => b.income !== 0 || b.expense !== 0);
  return first < 0 ? buckets.slice(-12) : buckets.slice(first);
}
