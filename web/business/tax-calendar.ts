// The tax calendars of the taxes screen: each deadline with its status, paid only when the book
// holds the payments for it. Apart from the deadlines, which the dashboard needs without these.
import { formatDayMonthYear, isoLocalDate, monthNominative } from './calendar-words';
import {
  type DeadlineOptions,
  deadlinePassed,
  localDay,
  type PaymentsOptions,
  type TaxCalendarItem,
  usnDeadlines,
} from './deadlines';
import type { TaxPayment } from './tax-math';

export interface DeadlineWindow {
  /** Local midnight of the period's first day. */
  fromMs: number;
  /** Local midnight of the deadline's day, which counts in full. */
  dateMs: number;
  amountMinor: number;
}

/**
 * Whether each deadline, in order, is covered by payments dated from its period's first day to
 * the end of its day. Windows overlap (an April payment may be the first quarter's), so each
 * payment counts once: in time order, it goes to the earliest deadline it can still cover, and
 * what it pays beyond that deadline's amount goes on to the next.
 */
export function settledDeadlines(
  windows: readonly DeadlineWindow[],
  payments: readonly TaxPayment[],
): boolean[] {
  const left = [...payments]
    .filter((p) => p.amountMinor > 0)
    .sort((a, b) => a.atMs - b.atMs)
    .map((p) => ({ atMs: p.atMs, rest: p.amountMinor }));
  return windows.map((w) => {
    const d = new Date(w.dateMs);
    const endMs = localDay(d.getFullYear(), d.getMonth(), d.getDate() + 1);
    let need = Math.max(0, w.amountMinor);
    for (const p of left) {
      if (need === 0) break;
      if (p.rest === 0 || p.atMs < w.fromMs || p.atMs >= endMs) continue;
      const take = Math.min(p.rest, need);
      p.rest -= take;
      need -= take;
    }
    return need === 0;
  });
}

function withStatuses(
  items: { dateMs: number; fromMs: number; label: string }[],
  now: number,
  check: PaymentsOptions,
): TaxCalendarItem[] {
  const amounts = check.amounts;
  const settled = amounts
    ? settledDeadlines(
        items.map((it, i) => ({ fromMs: it.fromMs, dateMs: it.dateMs, amountMinor: amounts[i] ?? 0 })),
        check.payments ?? [],
      )
    : items.map(() => false);
  let dueGiven = false;
  return items.map(({ dateMs, label }, i) => {
    const item: TaxCalendarItem = {
      id: isoLocalDate(dateMs),
      date: formatDayMonthYear(dateMs),
      label,
      status: 'future',
      dateMs,
    };
    if (deadlinePassed(dateMs, now)) {
      item.status = settled[i] ? 'paid' : 'unpaid';
      const amount = amounts?.[i];
      if (amount !== undefined) item.amountMinor = Math.max(0, amount);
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
      label: `НПД за ${monthNominative(m)}`,
    })),
    now,
    options,
  );
}
