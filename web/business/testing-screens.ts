// Helpers for the screens' tests: the layout switch and totals built from quarters.
import type { TaxTotals } from '@tax/tax-math';
import { vi } from 'vitest';

export function setNarrow(narrow: boolean): void {
  window.matchMedia = vi.fn((q: string) => ({
    matches: narrow,
    media: q,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
  })) as unknown as typeof window.matchMedia;
}

/** Totals from per-month [income, expense] in roubles, keyed by month index. */
export function totalsOf(
  year: number,
  byMonth: Record<number, [number, number]>,
  quarter: number,
  month = (quarter - 1) * 3,
): TaxTotals {
  const months = Array.from({ length: 12 }, (_, m) => {
    const [income, expense] = byMonth[m] ?? [0, 0];
    return { incomeMinor: Math.round(income * 100), expenseMinor: Math.round(expense * 100) };
  });
  return {
    year,
    incomeMinor: months.reduce((s, m) => s + m.incomeMinor, 0),
    expenseMinor: months.reduce((s, m) => s + m.expenseMinor, 0),
    months,
    quarter,
    month,
  };
}

/**
 * Self-employed totals whose income all came from companies, with the deduction used up
 * before: the professional-income tax at a flat 6 %.
 */
export function fromCompanies(t: TaxTotals): TaxTotals {
  const all = (ms: readonly TaxTotals['months'][number][]) =>
    ms.map((m) => ({ ...m, companyIncomeMinor: m.incomeMinor }));
  return {
    ...t,
    months: all(t.months),
    ...(t.priorMonths ? { priorMonths: all(t.priorMonths) } : {}),
    npdDeductionUsedMinor: 1_000_000,
  };
}
