// The reads the overview screens ask for beyond the book's data: the summary's donut and cash flow
// for another period. Same-book transfers are never income or expense: the repository's category
// totals leave them out, whatever category they carry.
import type { Db } from '@repositories/statements';
import {
  categoryTotals,
  type IncomeExpense,
  incomeExpenseByCurrency,
  listTransactions,
  monthlyTotals,
} from '@repositories/transactions';
import {
  type Bucket,
  buildCategoryDonutFromTotals,
  buildDayBuckets,
  DONUT_TEXTS,
  type DonutCategory,
  type DonutData,
  MUTED_COLOR,
  monthTotalsToBuckets,
  NONE_ID,
} from '@ui/chart-data';
import type { FlowPeriod } from './cash-flow-buckets';

export const EMPTY_DONUT: DonutData = { segments: [], totalMinor: 0, state: 'empty' };

/**
 * The donut over the whole period's total: what has no category is its own muted part, so the
 * parts add up to the period's income or expense.
 */
export function withUncategorized(donut: DonutData, totalMinor: number): DonutData {
  const none = totalMinor - donut.totalMinor;
  if (!(none > 0)) return donut;
  const share = (v: number) => Math.round((v / totalMinor) * 100);
  return {
    segments: [
      ...donut.segments.map((seg) => ({ ...seg, pct: share(seg.amountMinor) })),
      {
        id: NONE_ID,
        name: DONUT_TEXTS.noCategory,
        color: MUTED_COLOR,
        muted: true,
        amountMinor: none,
        pct: share(none),
      },
    ],
    totalMinor,
    state: 'data',
  };
}

type CategoryFigures = { sumMinor: number; expenseMinor?: number; incomeMinor?: number };

/** Each category's expenses (or incomes) alone, as the donut counts them: a refund takes none away. */
export function partsOf(
  totals: ReadonlyMap<string, CategoryFigures>,
  kind: 'expense' | 'income',
): Map<string, { sumMinor: number }> {
  const out = new Map<string, { sumMinor: number }>();
  for (const [id, t] of totals) {
    const v =
      kind === 'expense'
        ? (t.expenseMinor ?? Math.min(t.sumMinor, 0))
        : (t.incomeMinor ?? Math.max(t.sumMinor, 0));
    if (v !== 0) out.set(id, { sumMinor: v });
  }
  return out;
}

/**
 * The expense donut of one currency: its categories, and what has no category as "Без категории",
 * adding up to `totalExpenseMinor` (the period's expense in that currency, as a positive amount).
 */
export function expenseDonut(
  totals: ReadonlyMap<string, CategoryFigures>,
  categories: readonly DonutCategory[],
  totalExpenseMinor?: number,
): DonutData {
  const donut = buildCategoryDonutFromTotals(partsOf(totals, 'expense'), categories, { kind: 'expense' });
  return totalExpenseMinor === undefined ? donut : withUncategorized(donut, totalExpenseMinor);
}

/** The expense of each currency other than `currency`: what a donut in `currency` names under itself. */
export function otherCurrencyExpense(
  byCurrency: ReadonlyMap<string, IncomeExpense> | undefined,
  currency: string,
): Map<string, number> {
  const out = new Map<string, number>();
  for (const [c, v] of byCurrency ?? [])
    if (c !== currency && v.expenseMinor < 0) out.set(c, -v.expenseMinor);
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
    incomeExpenseByCurrency(db, bookId, range.fromAt, range.toAt),
  ]);
  return {
    ...expenseDonut(totals, categories, -(byCurrency.get(currency)?.expenseMinor ?? 0)),
    otherCurrencies: otherCurrencyExpense(byCurrency, currency),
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
