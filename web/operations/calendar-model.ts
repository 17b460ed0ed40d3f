// The calendar view's layout and buckets, in local time. Money counts as on the list's day totals:
// never a same-book transfer, a transfer between books outside business books.
import type { TransactionRow } from '@repositories/rows';
import { periodToRange } from '@ui/period';
import { countsAsMoney, DAY_MS, localMidnight, type MoneyRule } from './model';

export type CalendarLayout =
  | { kind: 'today'; day: number }
  | { kind: 'strip'; start: number; days: number }
  | { kind: 'grid'; start: number; days: number }
  | { kind: 'month'; month: number }
  | { kind: 'minis'; months: number[] }
  | { kind: 'years'; years: number[] };

const addDays = (ms: number, n: number) => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n).getTime();
};
const monthStart = (ms: number) => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), 1).getTime();
};
const addMonths = (ms: number, n: number) => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth() + n, 1).getTime();
};

function monthsBetween(from: number, toInclusive: number): number[] {
  const out: number[] = [];
  for (let m = monthStart(from); m <= toInclusive && out.length < 1200; m = addMonths(m, 1)) out.push(m);
  return out;
}

export function bySpan(start: number, end: number): CalendarLayout {
  const days = Math.max(1, Math.round((end - start) / DAY_MS));
  if (days <= 7) return { kind: 'strip', start: localMidnight(start), days };
  if (days <= 35) {
    // The day before `end`: the end itself when it is a midnight, else the day before its day.
    const last = addDays(localMidnight(end - 1), end === localMidnight(end) ? 0 : -1);
    return { kind: 'grid', start: addDays(last, -(days - 1)), days };
  }
  if (days <= 366) return { kind: 'minis', months: monthsBetween(start, end - 1) };
  const a = new Date(start).getFullYear();
  const b = new Date(end - 1).getFullYear();
  return { kind: 'years', years: Array.from({ length: b - a + 1 }, (_, i) => a + i) };
}

export function calendarLayout(
  period: string,
  customFrom: string,
  customTo: string,
  now: number,
  rows: readonly TransactionRow[],
): CalendarLayout {
  const today = localMidnight(now);
  const d = new Date(now);
  switch (period) {
    case 'today':
      return { kind: 'today', day: today };
    case 'week':
      return { kind: 'strip', start: addDays(today, -((d.getDay() + 6) % 7)), days: 7 };
    case '7d':
      return { kind: 'strip', start: addDays(today, -6), days: 7 };
    case '30d':
      return { kind: 'grid', start: addDays(today, -29), days: 30 };
    case 'this-month':
      return { kind: 'month', month: monthStart(now) };
    case 'quarter': {
      const q = new Date(d.getFullYear(), Math.floor(d.getMonth() / 3) * 3, 1).getTime();
      return { kind: 'minis', months: [q, addMonths(q, 1), addMonths(q, 2)] };
    }
    case 'year': {
      const y = new Date(d.getFullYear(), 0, 1).getTime();
      return { kind: 'minis', months: Array.from({ length: 12 }, (_, i) => addMonths(y, i)) };
    }
    case 'custom': {
      const r = periodToRange('custom', now, customFrom, customTo);
      return bySpan(r.fromAt ?? monthStart(now), r.toAt ?? now + DAY_MS);
    }
    default: {
      let earliest = Number.POSITIVE_INFINITY;
      for (const r of rows) if (r.kind !== 'transfer' && r.occurred_at < earliest) earliest = r.occurred_at;
      if (!Number.isFinite(earliest)) return { kind: 'month', month: monthStart(now) };
      return bySpan(earliest, now + DAY_MS);
    }
  }
}

export interface DayBucket {
  day: number;
  spend: number;
  income: number;
  expenses: TransactionRow[];
  incomes: TransactionRow[];
  future: boolean;
}

const byAbs = (a: TransactionRow, b: TransactionRow) => Math.abs(b.amount_minor) - Math.abs(a.amount_minor);

/**
 * Buckets per local day of the passing rows, transfers skipped. With a currency, the sums count
 * that currency's rows alone (the lists keep every row): amounts of currencies are never added.
 */
export function dayBuckets(
  rows: readonly TransactionRow[],
  currency?: string,
  rule?: MoneyRule,
): Map<number, DayBucket> {
  const out = new Map<number, DayBucket>();
  for (const r of rows) {
    if (!countsAsMoney(r, rule)) continue;
    const day = localMidnight(r.occurred_at);
    let b = out.get(day);
    if (!b) {
      b = { day, spend: 0, income: 0, expenses: [], incomes: [], future: false };
      out.set(day, b);
    }
    const counted = !currency || r.currency === currency;
    if (r.amount_minor < 0) {
      if (counted) b.spend += -r.amount_minor;
      b.expenses.push(r);
    } else if (r.amount_minor > 0) {
      if (counted) b.income += r.amount_minor;
      b.incomes.push(r);
    }
  }
  for (const b of out.values()) {
    b.expenses.sort(byAbs);
    b.incomes.sort(byAbs);
  }
  return out;
}

/**
 * A day's spending per currency, the given one first, then the others by code: a day whose only
 * expense is in another currency still shows it. Empty when the day spent nothing.
 */
export function daySpendByCurrency(b: DayBucket, first: string): { currency: string; minor: number }[] {
  return byCurrency(b.expenses, -1, first);
}

/** A day's income per currency, in the same order. */
export function dayIncomeByCurrency(b: DayBucket, first: string): { currency: string; minor: number }[] {
  return byCurrency(b.incomes, 1, first);
}

function byCurrency(rows: readonly TransactionRow[], sign: 1 | -1, first: string) {
  const sums = new Map<string, number>();
  for (const r of rows) sums.set(r.currency, (sums.get(r.currency) ?? 0) + sign * r.amount_minor);
  return [...sums]
    .filter(([, minor]) => minor > 0)
    .sort(([a], [b2]) => (a === first ? -1 : b2 === first ? 1 : a.localeCompare(b2)))
    .map(([currency, minor]) => ({ currency, minor }));
}

export function dayOf(buckets: Map<number, DayBucket>, day: number, now: number): DayBucket {
  const b = buckets.get(day);
  const future = day > now;
  return b ? { ...b, future } : { day, spend: 0, income: 0, expenses: [], incomes: [], future };
}

export interface MonthBucket {
  month: number;
  spend: number;
  income: number;
  future: boolean;
}

export function monthBucket(buckets: Map<number, DayBucket>, month: number, now: number): MonthBucket {
  const next = addMonths(month, 1);
  let spend = 0;
  let income = 0;
  let allFuture = true;
  for (let d = month; d < next; d = addDays(d, 1)) {
    if (d > now) continue;
    allFuture = false;
    const b = buckets.get(d);
    if (b) {
      spend += b.spend;
      income += b.income;
    }
  }
  return { month, spend, income, future: allFuture };
}

/** A year-matrix cell: the month's totals; future when it starts after the current month ends. */
export function yearCell(
  rows: readonly TransactionRow[],
  month: number,
  now: number,
  currency?: string,
  rule?: MoneyRule,
): MonthBucket {
  const next = addMonths(month, 1);
  let spend = 0;
  let income = 0;
  for (const r of rows) {
    if (!countsAsMoney(r, rule) || r.occurred_at < month || r.occurred_at >= next) continue;
    if (currency && r.currency !== currency) continue;
    if (r.amount_minor < 0) spend += -r.amount_minor;
    else income += r.amount_minor;
  }
  return { month, spend, income, future: month >= addMonths(monthStart(now), 1) };
}

export interface HeatLimits {
  dayMaxSpend: number;
  dayMaxGain: number;
  monthMaxGain: number;
  monthMaxLoss: number;
}

export function heatLimits(rows: readonly TransactionRow[], currency?: string, rule?: MoneyRule): HeatLimits {
  const buckets = dayBuckets(rows, currency, rule);
  let daySpend = 0;
  let dayGain = 0;
  for (const b of buckets.values()) {
    daySpend = Math.max(daySpend, b.spend);
    dayGain = Math.max(dayGain, b.income - b.spend);
  }
  const months = new Map<number, number>();
  for (const r of rows) {
    if (!countsAsMoney(r, rule)) continue;
    if (currency && r.currency !== currency) continue;
    const m = monthStart(r.occurred_at);
    months.set(m, (months.get(m) ?? 0) + r.amount_minor);
  }
  let gain = 0;
  let loss = 0;
  for (const net of months.values()) {
    gain = Math.max(gain, net);
    loss = Math.max(loss, -net);
  }
  return {
    dayMaxSpend: Math.max(100, daySpend),
    dayMaxGain: Math.max(100, dayGain),
    monthMaxGain: Math.max(1, gain),
    monthMaxLoss: Math.max(1, loss),
  };
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** The share of the heat colour mixed into the paper colour, in per cent. */
export const spendMix = (value: number, limit: number) => Math.round(clamp01(value / limit) ** 0.85 * 66);
export const incomeMix = (value: number, limit: number) =>
  Math.round((0.24 + clamp01(value / limit) ** 0.7 * 0.46) * 100);

/**
 * A day's colour: by the sign of its income less its expense, as the legend reads — the income
 * colour when it gained, the spend heat when it lost, none when even.
 */
export function dayHeat(
  b: { spend: number; income: number },
  limits: HeatLimits,
): { tone: 'income' | 'spend' | null; mix: number } {
  const net = b.income - b.spend;
  if (net > 0) return { tone: 'income', mix: incomeMix(net, limits.dayMaxGain) };
  if (net < 0) return { tone: 'spend', mix: spendMix(-net, limits.dayMaxSpend) };
  return { tone: null, mix: 0 };
}

/** 1 234 567 for full amounts: the integer part of |minor| / 100. */
export function fullAmount(minor: number): string {
  const units = Math.trunc(Math.abs(minor) / 100);
  return String(units).replace(/\B(?=(\d{3})+(?!\d))/g, ' ');
}

/** 1.2M, 3.4k, 999 of round(|minor| / 100). */
export function compactAmount(minor: number): string {
  const units = Math.round(Math.abs(minor) / 100);
  if (units >= 1_000_000) return `${(Math.round(units / 100_000) / 10).toFixed(1)}M`;
  if (units >= 1_000) return `${(Math.round(units / 100) / 10).toFixed(1)}k`;
  return String(units);
}

export const CALENDAR_DAY_MS = DAY_MS;
export { addDays, addMonths, monthStart };
