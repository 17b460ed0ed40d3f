// Tax deadlines. A deadline is a local calendar day, and it has passed only once that day has
// ended where the user is: paying at 03:00 on the day itself is still in time. A deadline on a
// weekend or a holiday is the next working day. The calendars with each deadline's status are in
// ./tax-calendar.
import { quarterIn } from '@base/dates';
import type { TaxRegime } from '@tax/regimes';
import type { TaxPayment } from '@tax/tax-math';
import { workingDayOnOrAfter } from '@tax/working-days';
import { currentLanguage, t } from '@ui/i18n';
import { formatDayMonthYear, monthGenitive } from './calendar-words';

const DAY_MS = 86_400_000;

/** `none`: a passed period with nothing to pay; `carried`: its sum under 100 ₽ joined the next month's. */
export type TaxCalendarStatus = 'paid' | 'unpaid' | 'due' | 'future' | 'none' | 'carried';

export interface TaxCalendarItem {
  /** The date as YYYY-MM-DD. */
  id: string;
  /** The date as dd.mm.yyyy. */
  date: string;
  label: string;
  status: TaxCalendarStatus;
  /** Local midnight of the day. */
  dateMs: number;
  /** Once the period has ended: the amount it owes. */
  amountMinor?: number;
  /** A passed deadline that payments did not cover: what is still owed of it. */
  unpaidMinor?: number;
}

export interface DeadlineOptions {
  /** A company (10-digit INN) settles the simplified regime's year by 28 March, not 28 April. */
  company?: boolean;
}

export interface PaymentsOptions {
  /** What each deadline settles, in the calendar's order; a passed one without it is unpaid. */
  amounts?: readonly number[];
  /** The book's payments of the regime's tax. */
  payments?: readonly TaxPayment[];
}

export const localDay = (year: number, month: number, day: number) => new Date(year, month, day).getTime();

/** Local midnight of the deadline the law sets on a day (month 0 to 11, may overflow), moved off a non-working day. */
export function deadlineDay(year: number, month: number, day: number): number {
  const d = workingDayOnOrAfter(year, month, day);
  return localDay(d.year, d.month, d.day);
}

/** Whether the local day that starts at `dayMs` has ended at `now`. */
export function deadlinePassed(dayMs: number, now: number): boolean {
  return now >= endOfDay(dayMs);
}

export interface UsnDeadline {
  quarter: number;
  dateMs: number;
  label: string;
  /** Local midnight of the first day of the quarter the payment settles. */
  fromMs: number;
  /** Local midnight after the quarter's last day: its amount is known from then. */
  toMs: number;
}

/** The four payments of a simplified-regime year Y: three advances and the year's tax in Y+1. */
export function usnDeadlines(year: number, options: DeadlineOptions = {}): UsnDeadline[] {
  const quarter = (q: number, dateMs: number, label: string): UsnDeadline => ({
    quarter: q,
    dateMs,
    label,
    fromMs: localDay(year, (q - 1) * 3, 1),
    toMs: localDay(year, q * 3, 1),
  });
  // Named in the interface language: "УСН за I квартал", "USN for Q1".
  const named = (q: number) => ({ quarter: quarterIn((q - 1) * 3, currentLanguage()) });
  return [
    quarter(1, deadlineDay(year, 3, 28), t('tax.calendar.usn', named(1))),
    quarter(2, deadlineDay(year, 6, 28), t('tax.calendar.usn', named(2))),
    quarter(3, deadlineDay(year, 9, 28), t('tax.calendar.usn', named(3))),
    quarter(4, deadlineDay(year + 1, options.company ? 2 : 3, 28), t('tax.calendar.usnYear', named(4))),
  ];
}

/** Local midnight after the deadline's day: a payment before it is in time. */
export function endOfDay(dayMs: number): number {
  const d = new Date(dayMs);
  return localDay(d.getFullYear(), d.getMonth(), d.getDate() + 1);
}

/** The first simplified-regime deadline of the year that has not passed (else the last), as "28 апреля". */
export function nextUsnDeadline(year: number, now: number, options: DeadlineOptions = {}): UsnDeadline {
  const all = usnDeadlines(year, options);
  return all.find((d) => !deadlinePassed(d.dateMs, now)) ?? all[all.length - 1]!;
}

export function dayMonthGenitive(ms: number): string {
  const d = new Date(ms);
  return `${d.getDate()} ${monthGenitive(d.getMonth())}`;
}

export const nextUsnDeadlineLabel = (year: number, now: number, options: DeadlineOptions = {}): string =>
  dayMonthGenitive(nextUsnDeadline(year, now, options).dateMs);

/** The professional-income tax of a month (0 to 11, may overflow) is due on the 28th of the next. */
export const npdDeadline = (year: number, month: number): number => deadlineDay(year, month + 1, 28);

export interface TaxDueDate {
  dateMs: number;
  dateLabel: string;
  /** Whole local days from today to the day; 0 on the day itself. */
  daysRemaining: number;
  /** The simplified regimes: the quarter the payment is for. */
  quarter: number | null;
  /** The professional-income regime: the month (0 to 11) the payment is for, and its year. */
  month: number | null;
  monthYear: number | null;
}

/** Local calendar days from the day of `from` to the day of `to`, daylight-saving safe. */
export function calendarDaysBetween(from: number, to: number): number {
  const a = new Date(from);
  const b = new Date(to);
  return Math.round(
    (Date.UTC(b.getFullYear(), b.getMonth(), b.getDate()) -
      Date.UTC(a.getFullYear(), a.getMonth(), a.getDate())) /
      DAY_MS,
  );
}

/**
 * The next payment of the regime in year Y: the professional-income tax's earliest deadline whose
 * day has not ended (this month's for last month's tax until that day is over, then next
 * month's for this month's); the simplified regimes' first deadline of Y whose day has not ended
 * (else the year's); for the rest, 31 December of Y.
 */
export function nextTaxDueDate(
  regime: TaxRegime | null | undefined,
  year: number,
  now: number,
  formatDate: (ms: number) => string = formatDayMonthYear,
  options: DeadlineOptions = {},
): TaxDueDate {
  let dateMs: number;
  let quarter: number | null = null;
  let month: number | null = null;
  let monthYear: number | null = null;
  if (regime === 'npd') {
    // A month's deadline moved off a weekend may fall in the month after its 28th's.
    const d = new Date(now);
    let later = -1;
    while (deadlinePassed(npdDeadline(d.getFullYear(), d.getMonth() + later - 1), now)) later++;
    const of = new Date(d.getFullYear(), d.getMonth() + later - 1, 1);
    month = of.getMonth();
    monthYear = of.getFullYear();
    dateMs = npdDeadline(monthYear, month);
  } else if (regime === 'usn_income' || regime === 'usn_income_minus_expenses') {
    const next = nextUsnDeadline(year, now, options);
    dateMs = next.dateMs;
    quarter = next.quarter;
  } else {
    dateMs = localDay(year, 11, 31);
  }
  return {
    dateMs,
    dateLabel: formatDate(dateMs),
    daysRemaining: Math.max(0, calendarDaysBetween(now, dateMs)),
    quarter,
    month,
    monthYear,
  };
}
