// The next tax payment of a regime with its amount, and the passed deadlines left unpaid: what the
// dashboard and the taxes screen both name, from the one tax account.
import { isUsn, type TaxRegime } from '@tax/regimes';
import {
  type NpdMonthFigures,
  npdSchedule,
  type TaxEstimate,
  type TaxPayer,
  type TaxTotals,
  usnSchedule,
} from '@tax/tax-math';
import { formatDayMonthYear } from './calendar-words';
import { deadlinePassed, nextTaxDueDate, type TaxDueDate } from './deadlines';
import { leftOf, type TaxAccount, type TaxPeriod, taxAccount } from './tax-calendar';

export interface NextTaxPayment {
  due: TaxDueDate;
  /** What is left to pay of the deadline's period once the money waiting on the account is taken off. */
  estimate: TaxEstimate | null;
  /** The professional-income tax: the month the payment is for, with its figures. */
  npd: NpdMonthFigures | null;
  /** The money already on the account for it. */
  waitingMinor: number;
}

/** The professional-income tax's figures of a month of the totals' year or of last December. */
export function npdMonth(totals: TaxTotals, year: number, month: number): NpdMonthFigures | null {
  const s = npdSchedule(totals);
  if (year === totals.year) return s.months[month] ?? null;
  return year === totals.year - 1 && month === 11 ? s.prior : null;
}

/** The account's period of a year's quarter or month. */
export function accountPeriod(
  account: TaxAccount,
  year: number,
  at: { quarter: number | null; month: number | null },
): TaxPeriod | null {
  return (
    [...account.prior, ...account.current].find(
      (p) => p.year === year && p.quarter === at.quarter && p.month === at.month,
    ) ?? null
  );
}

/** The earliest deadline whose day has not ended, and what is left to pay of it. */
export function nextTaxPayment(
  regime: TaxRegime | null | undefined,
  totals: TaxTotals,
  now: number,
  payer: TaxPayer = {},
  formatDate: (ms: number) => string = formatDayMonthYear,
): NextTaxPayment {
  const due = nextTaxDueDate(regime, totals.year, now, formatDate, { company: payer.company === true });
  if (regime !== 'npd' && !isUsn(regime)) return { due, npd: null, estimate: null, waitingMinor: 0 };
  const account = taxAccount(regime, totals, now, payer);
  if (regime === 'npd') {
    if (due.month === null || due.monthYear === null)
      return { due, npd: null, estimate: null, waitingMinor: 0 };
    const npd = npdMonth(totals, due.monthYear, due.month);
    const p = accountPeriod(account, due.monthYear, { quarter: null, month: due.month });
    const waitingMinor = p ? Math.min(p.creditedMinor, p.amountMinor) : 0;
    return {
      due,
      npd,
      estimate: { amountMinor: p ? leftOf(p) : (npd?.dueMinor ?? 0), minTaxApplied: false },
      waitingMinor,
    };
  }
  const quarter = due.quarter ?? totals.quarter;
  const p = account.current[Math.min(4, Math.max(1, quarter)) - 1]!;
  const minTaxApplied = usnMinTaxApplied(regime, totals, quarter, payer);
  return {
    due,
    npd: null,
    estimate: { amountMinor: leftOf(p), minTaxApplied },
    waitingMinor: Math.min(p.creditedMinor, p.amountMinor),
  };
}

function usnMinTaxApplied(
  regime: 'usn_income' | 'usn_income_minus_expenses',
  totals: TaxTotals,
  quarter: number,
  payer: TaxPayer,
): boolean {
  return quarter === 4 && usnSchedule(regime, totals, payer)[3]!.minTaxApplied;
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
 * The deadlines that have passed with something of their amount left unpaid, oldest first: the
 * year before's, then the totals' year's.
 */
export function unpaidTaxPeriods(
  regime: TaxRegime | null | undefined,
  totals: TaxTotals,
  now: number,
  payer: TaxPayer = {},
): UnpaidPeriod[] {
  const account = taxAccount(regime, totals, now, payer);
  return [...account.prior, ...account.current]
    .filter((p) => deadlinePassed(p.dateMs, now) && leftOf(p) > 0)
    .sort((a, b) => a.dateMs - b.dateMs)
    .map((p) => ({
      quarter: p.quarter,
      month: p.month,
      year: p.year,
      dateMs: p.dateMs,
      unpaidMinor: leftOf(p),
    }));
}
