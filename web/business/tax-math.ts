// Tax sums of the simplified and professional-income regimes, in integer kopecks with halves
// rounded up. Floating point is never used on an amount: 6 % of thousands of amounts would
// disagree with exact rounding.
import type { TaxRegime } from './regimes';
import { type BasisPoints, taxYearFigures } from './tax-year';

export interface PeriodSums {
  incomeMinor: number;
  /** Positive. */
  expenseMinor: number;
}

/**
 * The book's completed income and expense of one calendar year so far, per local month, with
 * the quarter and month that are current (the last ones for a past year).
 */
export interface TaxTotals {
  year: number;
  incomeMinor: number;
  expenseMinor: number;
  /** Twelve entries, January first. */
  months: readonly PeriodSums[];
  /** 1 to 4. */
  quarter: number;
  /** 0 to 11. */
  month: number;
}

export interface TaxEstimate {
  amountMinor: number;
  minTaxApplied: boolean;
}

/** round(base × rate) with halves upwards, exact for any base the books can hold. */
export function percentOf(baseMinor: number, rate: BasisPoints): number {
  if (!Number.isSafeInteger(baseMinor)) throw new RangeError(`not a whole amount: ${baseMinor}`);
  const product = BigInt(baseMinor) * BigInt(rate);
  const whole = product / 10_000n;
  const rest = product - whole * 10_000n;
  // BigInt division truncates towards zero; half-up means towards +∞ at exactly one half.
  const up = rest >= 0n ? (rest * 2n >= 10_000n ? 1n : 0n) : rest * 2n >= -10_000n ? 0n : -1n;
  return Number(whole + up);
}

export function sumMonths(months: readonly PeriodSums[], from: number, to: number): PeriodSums {
  let incomeMinor = 0;
  let expenseMinor = 0;
  for (let m = from; m < to; m++) {
    incomeMinor += months[m]?.incomeMinor ?? 0;
    expenseMinor += months[m]?.expenseMinor ?? 0;
  }
  return { incomeMinor, expenseMinor };
}

export const quarterSums = (totals: TaxTotals, quarter: number): PeriodSums =>
  sumMonths(totals.months, (quarter - 1) * 3, quarter * 3);

export interface UsnQuarterFigures {
  quarter: number;
  /** The quarter's own totals. */
  quarterIncomeMinor: number;
  quarterExpenseMinor: number;
  /** From 1 January to the quarter's end. */
  ytdIncomeMinor: number;
  ytdExpenseMinor: number;
  /** Income, or income less expense (never below zero), since 1 January. */
  baseMinor: number;
  taxMinor: number;
  /** The 1 % minimum of the year: only in the fourth quarter, which settles the year. */
  minimumMinor: number;
  minTaxApplied: boolean;
  /** What the earlier quarters of the year already owed. */
  earlierMinor: number;
  payableMinor: number;
}

/**
 * The four payments of a simplified-regime year: each quarter owes the tax on the base since
 * 1 January less what the earlier quarters owed, never below zero; the fourth is the year's tax,
 * where the minimum tax applies.
 */
export function usnSchedule(
  regime: 'usn_income' | 'usn_income_minus_expenses',
  totals: Pick<TaxTotals, 'year' | 'months'>,
): UsnQuarterFigures[] {
  const rates = taxYearFigures(totals.year);
  const out: UsnQuarterFigures[] = [];
  let earlier = 0;
  for (let q = 1; q <= 4; q++) {
    const own = sumMonths(totals.months, (q - 1) * 3, q * 3);
    const ytd = sumMonths(totals.months, 0, q * 3);
    const income = Math.max(0, ytd.incomeMinor);
    const base = regime === 'usn_income' ? income : Math.max(0, ytd.incomeMinor - ytd.expenseMinor);
    const taxMinor = percentOf(base, regime === 'usn_income' ? rates.usnIncomeRate : rates.usnProfitRate);
    const minimumMinor =
      q === 4 && regime === 'usn_income_minus_expenses' ? percentOf(income, rates.usnMinimumRate) : 0;
    const minTaxApplied = minimumMinor > taxMinor;
    const due = minTaxApplied ? minimumMinor : taxMinor;
    const payableMinor = Math.max(0, due - earlier);
    out.push({
      quarter: q,
      quarterIncomeMinor: own.incomeMinor,
      quarterExpenseMinor: own.expenseMinor,
      ytdIncomeMinor: ytd.incomeMinor,
      ytdExpenseMinor: ytd.expenseMinor,
      baseMinor: base,
      taxMinor,
      minimumMinor,
      minTaxApplied,
      earlierMinor: earlier,
      payableMinor,
    });
    earlier += payableMinor;
  }
  return out;
}

/** The professional-income tax of one month: its income times the rate. */
export function npdMonthTax(totals: Pick<TaxTotals, 'year' | 'months'>, month: number): number {
  const income = Math.max(0, totals.months[month]?.incomeMinor ?? 0);
  return percentOf(income, taxYearFigures(totals.year).npdRate);
}

/**
 * The tax of the simplified regimes for a quarter (the current one unless given), or of the
 * professional-income regime for the current month; none for the patent and the general regime.
 */
export function estimateTax(
  regime: TaxRegime | null | undefined,
  totals: TaxTotals,
  quarter: number = totals.quarter,
): TaxEstimate | null {
  if (regime === 'usn_income' || regime === 'usn_income_minus_expenses') {
    const figures = usnSchedule(regime, totals)[Math.min(4, Math.max(1, quarter)) - 1]!;
    return { amountMinor: figures.payableMinor, minTaxApplied: figures.minTaxApplied };
  }
  if (regime === 'npd') return { amountMinor: npdMonthTax(totals, totals.month), minTaxApplied: false };
  return null;
}

export const emptyMonths = (): PeriodSums[] =>
  Array.from({ length: 12 }, () => ({ incomeMinor: 0, expenseMinor: 0 }));
