// The tax calendars of the taxes screen and the account they read: each deadline with what it
// owes and what the book's payments credited to it. Apart from the deadlines, which the dashboard
// needs without these.
import { monthWordIn, toIsoDate } from '@base/dates';
import { isUsn, type TaxRegime } from '@tax/regimes';
import { allocateTaxPayments } from '@tax/tax-account';
import { npdSchedule, type PeriodSums, type TaxPayer, type TaxTotals, usnSchedule } from '@tax/tax-math';
import { currentLanguage, t } from '@ui/i18n';
import { formatDayMonthYear, monthNominative } from './calendar-words';
import {
  type DeadlineOptions,
  deadlinePassed,
  localDay,
  npdDeadline,
  type PaymentsOptions,
  type TaxCalendarItem,
  usnDeadlines,
} from './deadlines';

/** One deadline of the regime's tax with what it owes and what the account credited to it. */
export interface TaxPeriod {
  year: number;
  /** The simplified regimes' quarter (1 to 4), or null. */
  quarter: number | null;
  /** The professional-income tax's month (0 to 11), or null. */
  month: number | null;
  label: string;
  /** Local midnight of the period's first day, and after its last: its amount is known from then. */
  fromMs: number;
  toMs: number;
  /** Local midnight of the deadline's day, which counts in full. */
  dateMs: number;
  /**
   * What the period owes. Once the year's declaration is due, the advances owed beyond the year's
   * tax are owed no more: they are taken off the latest advances first.
   */
  amountMinor: number;
  /** The professional-income tax: a sum under 100 ₽ that joined the next month's. */
  carriedMinor: number;
  /** What the book's payments credited to it, on its day or before (then waiting) or late. */
  creditedMinor: number;
}

export interface TaxAccount {
  /** The year before the totals' year, when the totals hold it, then the totals' year. */
  prior: TaxPeriod[];
  current: TaxPeriod[];
  /** Money paid that no period known took: an overpayment, or a payment ahead of them all. */
  balanceMinor: number;
}

type Uncredited = Omit<TaxPeriod, 'creditedMinor'>;

function usnPeriods(
  regime: 'usn_income' | 'usn_income_minus_expenses',
  year: number,
  months: readonly PeriodSums[],
  payer: TaxPayer,
  now: number,
): Uncredited[] {
  const schedule = usnSchedule(regime, { year, months }, payer);
  const deadlines = usnDeadlines(year, { company: payer.company === true });
  const out = deadlines.map(
    (d, i): Uncredited => ({
      year,
      quarter: d.quarter,
      month: null,
      label: d.label,
      fromMs: d.fromMs,
      toMs: d.toMs,
      dateMs: d.dateMs,
      amountMinor: schedule[i]!.payableMinor,
      carriedMinor: 0,
    }),
  );
  // The declaration settles the year at its tax: what the advances owed beyond it is not owed.
  let reduction = deadlinePassed(deadlines[3]!.dateMs, now) ? schedule[3]!.advancesReductionMinor : 0;
  for (let i = 2; i >= 0 && reduction > 0; i--) {
    const take = Math.min(reduction, out[i]!.amountMinor);
    out[i]!.amountMinor -= take;
    reduction -= take;
  }
  return out;
}

function npdPeriods(
  year: number,
  figures: readonly { month: number; dueMinor: number; carriedOutMinor: number }[],
) {
  return figures.map(
    (m): Uncredited => ({
      year,
      quarter: null,
      month: m.month,
      label: t('tax.calendar.npd', {
        month:
          currentLanguage() === 'ru'
            ? monthNominative(m.month)
            : monthWordIn(new Date(year, m.month, 1), currentLanguage()),
      }),
      fromMs: localDay(year, m.month, 1),
      toMs: localDay(year, m.month + 1, 1),
      dateMs: npdDeadline(year, m.month),
      amountMinor: m.dueMinor,
      carriedMinor: m.carriedOutMinor,
    }),
  );
}

/**
 * The book's tax account at `now`: the deadlines of last year (when the totals hold it) and of
 * the totals' year, each credited from the regime's tax payments by the single tax payment's
 * rule (`allocateTaxPayments`): the oldest deadline first, whenever the money came. With `now`
 * at +∞ every year is settled by its declaration, which is the year's overpayment.
 */
export function taxAccount(
  regime: TaxRegime | null | undefined,
  totals: TaxTotals,
  now: number,
  payer: TaxPayer = {},
): TaxAccount {
  let older: Uncredited[] = [];
  let prior: Uncredited[] = [];
  let current: Uncredited[] = [];
  const olderMonths = totals.priorMonths ? totals.olderMonths : undefined;
  if (isUsn(regime)) {
    if (olderMonths) older = usnPeriods(regime, totals.year - 2, olderMonths, payer, now);
    if (totals.priorMonths) prior = usnPeriods(regime, totals.year - 1, totals.priorMonths, payer, now);
    current = usnPeriods(regime, totals.year, totals.months, payer, now);
  } else if (regime === 'npd') {
    const s = npdSchedule(totals);
    if (s.olderYear) older = npdPeriods(totals.year - 2, s.olderYear);
    if (s.priorYear) prior = npdPeriods(totals.year - 1, s.priorYear);
    current = npdPeriods(totals.year, s.months);
  }
  // The account opens on 1 January of last year: the year before last's deadlines from then on
  // take its money first (its tax paid last spring), and what was paid before is left out.
  const opens = localDay(totals.year - 1, 0, 1);
  const all = [...older.filter((p) => p.dateMs >= opens), ...prior, ...current];
  const olderCount = all.length - prior.length - current.length;
  // Money dated after `now` is not on the account yet.
  const payments = (totals.taxPayments ?? []).filter((p) => p.atMs >= opens && p.atMs <= now);
  const allocation = allocateTaxPayments(
    all.map((p) => ({ dueMs: p.dateMs, amountMinor: p.amountMinor })),
    payments,
  );
  const credited = all.map((p, i): TaxPeriod => ({ ...p, creditedMinor: allocation.creditedMinor[i]! }));
  return {
    prior: credited.slice(olderCount, olderCount + prior.length),
    current: credited.slice(olderCount + prior.length),
    balanceMinor: allocation.balanceMinor,
  };
}

/** What a period still owes. */
export const leftOf = (p: Pick<TaxPeriod, 'amountMinor' | 'creditedMinor'>): number =>
  Math.max(0, p.amountMinor - p.creditedMinor);

/** The money paid for a year beyond its tax, once every year is settled: the account's balance. */
export const overpaymentOfAccount = (
  regime: TaxRegime | null | undefined,
  totals: TaxTotals,
  payer: TaxPayer = {},
): number => taxAccount(regime, totals, Number.POSITIVE_INFINITY, payer).balanceMinor;

function calendarItems(periods: readonly TaxPeriod[], now: number, withAmounts: boolean): TaxCalendarItem[] {
  let dueGiven = false;
  return periods.map((p) => {
    const item: TaxCalendarItem = {
      id: toIsoDate(p.dateMs),
      date: formatDayMonthYear(p.dateMs),
      label: p.label,
      status: 'future',
      dateMs: p.dateMs,
    };
    const ended = now >= p.toMs;
    // A period that has ended owes a known amount, due or not yet.
    if (withAmounts && ended) item.amountMinor = Math.max(0, p.amountMinor);
    const left = leftOf(p);
    if (deadlinePassed(p.dateMs, now)) {
      if (!withAmounts) item.status = 'unpaid';
      else if (p.amountMinor <= 0) item.status = p.carriedMinor > 0 ? 'carried' : 'none';
      else item.status = left === 0 ? 'paid' : 'unpaid';
      if (withAmounts && left > 0) item.unpaidMinor = left;
    } else if (withAmounts && ended && p.amountMinor > 0 && left === 0) {
      // Paid ahead: the money waits on the account for the day.
      item.status = 'paid';
    } else if (!dueGiven) {
      item.status = 'due';
      dueGiven = true;
    }
    return item;
  });
}

/** The calendar of one year's deadlines alone, credited from the payments given. */
function standalone(periods: Uncredited[], now: number, check: PaymentsOptions): TaxCalendarItem[] {
  const amounts = check.amounts;
  const withAmounts = periods.map((p, i) => ({ ...p, amountMinor: amounts?.[i] ?? 0 }));
  const allocation = allocateTaxPayments(
    withAmounts.map((p) => ({ dueMs: p.dateMs, amountMinor: p.amountMinor })),
    check.payments ?? [],
  );
  return calendarItems(
    withAmounts.map((p, i) => ({ ...p, creditedMinor: allocation.creditedMinor[i]! })),
    now,
    amounts !== undefined,
  );
}

export function buildUsnTaxCalendar(
  year: number,
  now: number = Date.now(),
  options: DeadlineOptions & PaymentsOptions = {},
): TaxCalendarItem[] {
  return standalone(
    usnDeadlines(year, options).map((d) => ({
      year,
      quarter: d.quarter,
      month: null,
      label: d.label,
      fromMs: d.fromMs,
      toMs: d.toMs,
      dateMs: d.dateMs,
      amountMinor: 0,
      carriedMinor: 0,
    })),
    now,
    options,
  );
}

/** Each month's professional-income tax is due on the 28th of the month after it. */
export function buildNpdTaxCalendar(
  year: number,
  now: number = Date.now(),
  options: PaymentsOptions = {},
): TaxCalendarItem[] {
  return standalone(
    npdPeriods(
      year,
      Array.from({ length: 12 }, (_, month) => ({ month, dueMinor: 0, carriedOutMinor: 0 })),
    ),
    now,
    options,
  );
}

/**
 * The regime's calendar of the totals' year with each period's amount and what the account
 * credited to it: the simplified regimes' four payments, or the professional-income tax month by
 * month; none for the rest.
 */
export function regimeTaxCalendar(
  regime: TaxRegime | null | undefined,
  totals: TaxTotals,
  now: number,
  payer: TaxPayer = {},
): TaxCalendarItem[] {
  return calendarItems(taxAccount(regime, totals, now, payer).current, now, true);
}
