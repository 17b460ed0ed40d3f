// The next tax payment of a regime with its amount, and the passed deadlines left unpaid: what the
// dashboard and the taxes screen both name.
import { isUsn, type TaxRegime } from '@tax/regimes';
import {
  estimateTax,
  type NpdMonthFigures,
  npdSchedule,
  type TaxEstimate,
  type TaxPayer,
  type TaxTotals,
} from '@tax/tax-math';
import { formatDayMonthYear } from './calendar-words';
import { deadlinePassed, nextTaxDueDate, type TaxDueDate } from './deadlines';
import { regimeTaxCalendar, settlePriorYear } from './tax-calendar';

export interface NextTaxPayment {
  due: TaxDueDate;
  estimate: TaxEstimate | null;
  /** The professional-income tax: the month the payment is for, with its figures. */
  npd: NpdMonthFigures | null;
}

/** The professional-income tax's figures of a month of the totals' year or of last December. */
export function npdMonth(totals: TaxTotals, year: number, month: number): NpdMonthFigures | null {
  const s = npdSchedule(totals);
  if (year === totals.year) return s.months[month] ?? null;
  return year === totals.year - 1 && month === 11 ? s.prior : null;
}

/** The earliest deadline whose day has not ended, and what it asks. */
export function nextTaxPayment(
  regime: TaxRegime | null | undefined,
  totals: TaxTotals,
  now: number,
  payer: TaxPayer = {},
  formatDate: (ms: number) => string = formatDayMonthYear,
): NextTaxPayment {
  const due = nextTaxDueDate(regime, totals.year, now, formatDate, { company: payer.company === true });
  if (regime === 'npd' && due.month !== null && due.monthYear !== null) {
    const npd = npdMonth(totals, due.monthYear, due.month);
    return { due, npd, estimate: { amountMinor: npd?.dueMinor ?? 0, minTaxApplied: false } };
  }
  if (isUsn(regime))
    return { due, npd: null, estimate: estimateTax(regime, totals, due.quarter ?? totals.quarter, payer) };
  return { due, npd: null, estimate: null };
}

export interface UnpaidPeriod {
  /** The simplified regimes' quarter (1 to 4), or null. */
  quarter: number | null;
  /** The professional-income tax's month (0 to 11), or null. */
  month: number | null;
  year: number;
  dateMs: number;
  unpaidMinor: number;
}

/**
 * The deadlines that have passed with something of their amount unpaid: the year before's tax,
 * then the totals' year's periods.
 */
export function unpaidTaxPeriods(
  regime: TaxRegime | null | undefined,
  totals: TaxTotals,
  now: number,
  payer: TaxPayer = {},
): UnpaidPeriod[] {
  const out: UnpaidPeriod[] = [];
  const prior = settlePriorYear(regime, totals, payer);
  if (prior && prior.unpaidMinor > 0 && deadlinePassed(prior.dateMs, now)) {
    out.push({
      quarter: prior.quarter,
      month: prior.month,
      year: totals.year - 1,
      dateMs: prior.dateMs,
      unpaidMinor: prior.unpaidMinor,
    });
  }
  regimeTaxCalendar(regime, totals, now, payer).forEach((item, i) => {
    if (item.status !== 'unpaid' || !item.unpaidMinor) return;
    out.push({
      quarter: regime === 'npd' ? null : i + 1,
      month: regime === 'npd' ? i : null,
      year: totals.year,
      dateMs: item.dateMs,
      unpaidMinor: item.unpaidMinor,
    });
  });
  return out;
}
