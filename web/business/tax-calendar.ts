// The tax calendars of the taxes screen: each deadline with its status, paid only when the book
// holds the payments for it. Apart from the deadlines, which the dashboard needs without these.
import { monthWordIn, toIsoDate } from '@base/dates';
import { isUsn, type TaxRegime } from '@tax/regimes';
import { npdSchedule, type TaxPayer, type TaxPayment, type TaxTotals, usnSchedule } from '@tax/tax-math';
import { currentLanguage, t } from '@ui/i18n';
import { formatDayMonthYear, monthNominative } from './calendar-words';
import {
  type DeadlineOptions,
  deadlinePassed,
  endOfDay,
  localDay,
  type PaymentsOptions,
  type TaxCalendarItem,
  usnDeadlines,
} from './deadlines';

export interface DeadlineWindow {
  /** Local midnight of the period's first day. */
  fromMs: number;
  /** Local midnight of the deadline's day, which counts in full. */
  dateMs: number;
  amountMinor: number;
}

/**
 * What payments dated from each deadline's period's first day to the end of its day leave
 * unpaid of it, in order. Windows overlap (an April payment may be the first quarter's), so each
 * payment counts once: in time order, it goes to the earliest deadline it can still cover, and
 * what it pays beyond that deadline's amount goes on to the next.
 */
export function unpaidOfDeadlines(
  windows: readonly DeadlineWindow[],
  payments: readonly TaxPayment[],
): number[] {
  return allocatePayments(windows, payments).unpaid;
}

/** `unpaidOfDeadlines`, with what is left of each payment once the deadlines took theirs. */
function allocatePayments(
  windows: readonly DeadlineWindow[],
  payments: readonly TaxPayment[],
): { unpaid: number[]; left: TaxPayment[] } {
  const left = [...payments]
    .filter((p) => p.amountMinor > 0)
    .sort((a, b) => a.atMs - b.atMs)
    .map((p) => ({ atMs: p.atMs, rest: p.amountMinor }));
  const unpaid = windows.map((w) => {
    const endMs = endOfDay(w.dateMs);
    let need = Math.max(0, w.amountMinor);
    for (const p of left) {
      if (need === 0) break;
      if (p.rest === 0 || p.atMs < w.fromMs || p.atMs >= endMs) continue;
      const take = Math.min(p.rest, need);
      p.rest -= take;
      need -= take;
    }
    return need;
  });
  return {
    unpaid,
    left: left.filter((p) => p.rest > 0).map((p) => ({ atMs: p.atMs, amountMinor: p.rest })),
  };
}

/** The deadlines of the year before the totals' year, each with what it asked. */
function priorYearWindows(
  regime: TaxRegime | null | undefined,
  totals: TaxTotals,
  payer: TaxPayer,
): DeadlineWindow[] {
  const months = totals.priorMonths;
  if (!months) return [];
  const year = totals.year - 1;
  if (isUsn(regime)) {
    const schedule = usnSchedule(regime, { year, months }, payer);
    return usnDeadlines(year, { company: payer.company === true }).map((d, i) => ({
      fromMs: d.fromMs,
      dateMs: d.dateMs,
      amountMinor: schedule[i]!.payableMinor,
    }));
  }
  if (regime === 'npd') {
    return (npdSchedule(totals).priorYear ?? []).map((m) => ({
      fromMs: localDay(year, m.month, 1),
      dateMs: localDay(year, m.month + 1, 28),
      amountMinor: m.dueMinor,
    }));
  }
  return [];
}

export interface PriorYearSettlement {
  /** The payments less what they settled of the year before. */
  left: TaxPayment[];
  /** The year before's last deadline (its year's tax), and what of that year is still owed. */
  dateMs: number;
  unpaidMinor: number;
  /** The simplified regimes' fourth quarter, or the professional-income tax's December. */
  quarter: number | null;
  month: number | null;
}

/**
 * What the book's payments settle of the year before the totals' year: its deadlines in time
 * first, then what it still owes (an advance paid late) from any payment up to its last deadline,
 * by when the year is one sum. Null without last year in the totals.
 */
export function settlePriorYear(
  regime: TaxRegime | null | undefined,
  totals: TaxTotals,
  payer: TaxPayer = {},
): PriorYearSettlement | null {
  const payments = totals.taxPayments ?? [];
  const prior = priorYearWindows(regime, totals, payer);
  if (prior.length === 0) return null;
  const inTime = allocatePayments(prior, payments);
  const last = prior[prior.length - 1]!;
  const arrears = inTime.unpaid.reduce((s, v) => s + v, 0);
  const late = allocatePayments(
    [{ fromMs: prior[0]!.fromMs, dateMs: last.dateMs, amountMinor: arrears }],
    inTime.left,
  );
  return {
    left: late.left,
    dateMs: last.dateMs,
    unpaidMinor: late.unpaid[0]!,
    quarter: regime === 'npd' ? null : 4,
    month: regime === 'npd' ? 11 : null,
  };
}

/**
 * The book's payments of the regime's tax as the totals' year may count them: less what they
 * settled of the year before's deadlines. Last year's tax falls due this spring, beside this
 * year's first advance, and a payment settles the period it is for, not the year it was made in.
 */
export function paymentsForYear(
  regime: TaxRegime | null | undefined,
  totals: TaxTotals,
  payer: TaxPayer = {},
): TaxPayment[] {
  return settlePriorYear(regime, totals, payer)?.left ?? [...(totals.taxPayments ?? [])];
}

/** Whether payments cover each deadline, in order (see `unpaidOfDeadlines`). */
export const settledDeadlines = (
  windows: readonly DeadlineWindow[],
  payments: readonly TaxPayment[],
): boolean[] => unpaidOfDeadlines(windows, payments).map((left) => left === 0);

function withStatuses(
  items: { dateMs: number; fromMs: number; toMs: number; label: string }[],
  now: number,
  check: PaymentsOptions,
): TaxCalendarItem[] {
  const amounts = check.amounts;
  const unpaid = amounts
    ? unpaidOfDeadlines(
        items.map((it, i) => ({ fromMs: it.fromMs, dateMs: it.dateMs, amountMinor: amounts[i] ?? 0 })),
        check.payments ?? [],
      )
    : null;
  let dueGiven = false;
  return items.map(({ dateMs, toMs, label }, i) => {
    const item: TaxCalendarItem = {
      id: toIsoDate(dateMs),
      date: formatDayMonthYear(dateMs),
      label,
      status: 'future',
      dateMs,
    };
    // A period that has ended owes a known amount, due or not yet.
    const amount = amounts?.[i];
    if (amount !== undefined && now >= toMs) item.amountMinor = Math.max(0, amount);
    if (deadlinePassed(dateMs, now)) {
      const left = unpaid?.[i] ?? null;
      item.status = left === 0 ? 'paid' : 'unpaid';
      if (left !== null && left > 0) item.unpaidMinor = left;
    } else if (!dueGiven) {
      item.status = 'due';
      dueGiven = true;
    }
    return item;
  });
}

export function buildUsnTaxCalendar(
  year: number,
  now: number = Date.now(),
  options: DeadlineOptions & PaymentsOptions = {},
): TaxCalendarItem[] {
  return withStatuses(usnDeadlines(year, options), now, options);
}

/** Each month's professional-income tax is due on the 28th of the month after it. */
export function buildNpdTaxCalendar(
  year: number,
  now: number = Date.now(),
  options: PaymentsOptions = {},
): TaxCalendarItem[] {
  return withStatuses(
    Array.from({ length: 12 }, (_, m) => ({
      dateMs: localDay(year, m + 1, 28),
      fromMs: localDay(year, m, 1),
      toMs: localDay(year, m + 1, 1),
      label: t('tax.calendar.npd', {
        month:
          currentLanguage() === 'ru'
            ? monthNominative(m)
            : monthWordIn(new Date(year, m, 1), currentLanguage()),
      }),
    })),
    now,
    options,
  );
}

/**
 * The regime's calendar of the totals' year with each period's amount and the book's payments:
 * the simplified regimes' four payments, or the professional-income tax month by month; none for
 * the rest.
 */
export function regimeTaxCalendar(
  regime: TaxRegime | null | undefined,
  totals: TaxTotals,
  now: number,
  payer: TaxPayer = {},
): TaxCalendarItem[] {
  const payments = paymentsForYear(regime, totals, payer);
  if (isUsn(regime)) {
    return buildUsnTaxCalendar(totals.year, now, {
      company: payer.company === true,
      amounts: usnSchedule(regime, totals, payer).map((q) => q.payableMinor),
      payments,
    });
  }
  if (regime === 'npd') {
    return buildNpdTaxCalendar(totals.year, now, {
      amounts: npdSchedule(totals).months.map((m) => m.dueMinor),
      payments,
    });
  }
  return [];
}
