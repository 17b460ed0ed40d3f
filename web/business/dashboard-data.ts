// What the business dashboard, the receivables screen and the taxes screen show, read from the
// store in a handful of statements however large the book is.

import {
  counterpartySums,
  listOpenPlanned,
  type OpenPlannedRow,
  type RangeSums,
  sumsByRanges,
} from '@repositories/business-sums';
import { addLocalMonths, type Range, startOfLocalYear } from '@repositories/calendar';
import type { CounterpartyRow, TransactionRow } from '@repositories/rows';
import type { Db } from '@repositories/statements';
import { recentTransactions } from '@repositories/transactions';
import type { TaxCategoryOperation } from '@tax/tax-categories';
import { type PeriodSums, type TaxTotals, withTaxOperations } from '@tax/tax-math';
import { taxCategoryOperations } from './tax-operations';

export interface OpenPlannedItem {
  plannedTxId: string;
  counterpartyId: string | null;
  kind: 'income' | 'expense';
  /** Signed as stored: an expense is negative. */
  amountMinor: number;
  /** The part already closed by linked payments. */
  closedAmount: number;
  expectedAt: number | null;
  description: string | null;
  recurringSeries: boolean;
}

export interface Receivables {
  owedToMeMinor: number;
  iOweMinor: number;
}

export interface TopCounterparty {
  counterparty: CounterpartyRow;
  /** Income positive, expense negative. */
  stats: { totalIncomeMinor: number; totalExpenseMinor: number };
}

export interface BusinessDashboardData {
  monthIncomeMinor: number;
  monthExpenseMinor: number;
  receivables: Receivables;
  recent: TransactionRow[];
  topCounterparties: TopCounterparty[];
  openPlanned: OpenPlannedItem[];
  taxTotals: TaxTotals;
}

export const remainingOf = (item: Pick<OpenPlannedItem, 'amountMinor' | 'closedAmount'>): number =>
  Math.abs(item.amountMinor) - item.closedAmount;

/** The twelve local months of the year that holds `now` (of the year before with `back`). */
export function yearMonths(now: number, back = 0): Range[] {
  const start = addLocalMonths(startOfLocalYear(now), -12 * back);
  return Array.from(
    { length: 12 },
    (_, i) => [addLocalMonths(start, i), addLocalMonths(start, i + 1)] as const,
  );
}

type MonthSums = Map<
  number,
  { incomeMinor: number; expenseMinor: number; virtualIncomeMinor?: number; virtualExpenseMinor?: number }
>;

/**
 * The year's months, the year before's, then the one before that, in one read: the tax figures
 * look back a year, and the year before last's last deadlines fall last year.
 */
const taxYearRanges = (now: number): Range[] => [
  ...yearMonths(now),
  ...yearMonths(now, 1),
  ...yearMonths(now, 2),
];

/**
 * The span of the tax categories' operations a year's figures read: from 1 January of the year
 * before last (whose tax last spring's payments settled) to the end of April of the next year,
 * past the year's last deadline.
 */
export function taxOperationsSpan(now: number): Range {
  const start = startOfLocalYear(now);
  return [addLocalMonths(start, -24), addLocalMonths(start, 16)];
}

const readTaxOperations = (db: Db, bookId: string, now: number) => {
  const [from, to] = taxOperationsSpan(now);
  return taxCategoryOperations(db, bookId, from, to);
};

/**
 * Tax totals of the year that holds `now`, from month sums keyed by month index and the tax
 * categories' operations. Operations on virtual accounts are left out: they hold no real money.
 */
export function taxTotalsFromMonthSums(
  now: number,
  sums: MonthSums,
  taxOps: readonly TaxCategoryOperation[] = [],
  /** Last year's month sums, keyed by month index; left out when not read. */
  prior?: MonthSums,
  /** The year before last's, likewise, read with last year's. */
  older?: MonthSums,
): TaxTotals {
  const d = new Date(now);
  const plainOf = (from: MonthSums): PeriodSums[] =>
    Array.from({ length: 12 }, (_, m) => {
      const s = from.get(m);
      return {
        incomeMinor: (s?.incomeMinor ?? 0) - (s?.virtualIncomeMinor ?? 0),
        expenseMinor: (s?.expenseMinor ?? 0) - (s?.virtualExpenseMinor ?? 0),
      };
    });
  const { months, taxPayments } = withTaxOperations(d.getFullYear(), plainOf(sums), taxOps);
  const priorMonths = prior ? withTaxOperations(d.getFullYear() - 1, plainOf(prior), taxOps).months : null;
  const olderMonths =
    prior && older ? withTaxOperations(d.getFullYear() - 2, plainOf(older), taxOps).months : null;
  return {
    year: d.getFullYear(),
    incomeMinor: months.reduce((acc, m) => acc + m.incomeMinor, 0),
    expenseMinor: months.reduce((acc, m) => acc + m.expenseMinor, 0),
    months,
    quarter: Math.floor(d.getMonth() / 3) + 1,
    month: d.getMonth(),
    // Left out when there is nothing to say, so a book without them gives the plain totals.
    ...(taxPayments.length > 0 ? { taxPayments } : {}),
    ...(priorMonths ? { priorMonths } : {}),
    ...(olderMonths ? { olderMonths } : {}),
  };
}

/** The sums of the ranges from `at` on, keyed from 0. */
function shifted(sums: ReadonlyMap<number, RangeSums>, at: number, count: number): MonthSums {
  const out: MonthSums = new Map();
  for (let i = 0; i < count; i++) {
    const s = sums.get(at + i);
    if (s) out.set(i, s);
  }
  return out;
}

export async function loadTaxTotals(db: Db, bookId: string, now: number): Promise<TaxTotals> {
  const [sums, taxOps] = await Promise.all([
    sumsByRanges(db, bookId, taxYearRanges(now)),
    readTaxOperations(db, bookId, now),
  ]);
  return taxTotalsFromMonthSums(
    now,
    shifted(sums, 0, 12),
    taxOps,
    shifted(sums, 12, 12),
    shifted(sums, 24, 12),
  );
}

function toOpenPlannedItems(planned: readonly OpenPlannedRow[]): OpenPlannedItem[] {
  return planned
    .filter((p) => p.kind === 'income' || p.kind === 'expense')
    .map((p) => ({
      plannedTxId: p.id,
      counterpartyId: p.counterpartyId,
      kind: p.kind as 'income' | 'expense',
      amountMinor: p.amountMinor,
      closedAmount: p.closedMinor,
      expectedAt: p.expectedAt,
      description: p.description,
      recurringSeries: p.recurringSourceId !== null,
    }));
}

/** The receivables screen's input: every live income or expense plan with its closed part. */
export async function loadOpenPlanned(db: Db, bookId: string): Promise<OpenPlannedItem[]> {
  return toOpenPlannedItems(await listOpenPlanned(db, bookId));
}

export async function loadBusinessDashboardData(
  db: Db,
  input: { bookId: string; counterparties: readonly CounterpartyRow[]; now: number },
): Promise<BusinessDashboardData> {
  const { bookId, now } = input;
  const months = yearMonths(now);
  const thisMonth = new Date(now).getMonth();
  // Operations dated later this year (booked ahead) count in the year's figures, as they will.
  const [sums, recent, planned, byCounterparty, taxOps] = await Promise.all([
    sumsByRanges(db, bookId, taxYearRanges(now)),
    recentTransactions(db, bookId, 5),
    listOpenPlanned(db, bookId),
    counterpartySums(db, bookId, months[0]![0], months[11]![1]),
    readTaxOperations(db, bookId, now),
  ]);

  const openPlanned = toOpenPlannedItems(planned);

  const receivables: Receivables = { owedToMeMinor: 0, iOweMinor: 0 };
  for (const item of openPlanned) {
    const remaining = remainingOf(item);
    if (item.counterpartyId === null || remaining <= 0) continue;
    if (item.kind === 'income') receivables.owedToMeMinor += remaining;
    else receivables.iOweMinor += remaining;
  }

  const known = new Map(input.counterparties.map((c) => [c.id, c]));
  const topCounterparties: TopCounterparty[] = [];
  for (const [id, s] of byCounterparty) {
    const counterparty = id === null ? undefined : known.get(id);
    if (!counterparty) continue;
    topCounterparties.push({
      counterparty,
      stats: { totalIncomeMinor: s.incomeMinor, totalExpenseMinor: 0 - s.expenseMinor },
    });
  }
  const turnover = (t: TopCounterparty) => t.stats.totalIncomeMinor - t.stats.totalExpenseMinor;
  topCounterparties.sort(
    (a, b) => turnover(b) - turnover(a) || a.counterparty.name.localeCompare(b.counterparty.name, 'ru'),
  );

  const month = sums.get(thisMonth);
  return {
    monthIncomeMinor: month?.incomeMinor ?? 0,
    monthExpenseMinor: month?.expenseMinor ?? 0,
    receivables,
    recent,
    topCounterparties: topCounterparties.slice(0, 5),
    openPlanned,
    taxTotals: taxTotalsFromMonthSums(
      now,
      shifted(sums, 0, 12),
      taxOps,
      shifted(sums, 12, 12),
      shifted(sums, 24, 12),
    ),
  };
}
