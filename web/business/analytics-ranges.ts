// Period ranges of the business analytics, in local time with exclusive ends.

export type PeriodPreset =
  'all' | 'today' | '7d' | '30d' | 'week' | 'this-month' | 'quarter' | 'year' | 'custom';

export interface AnalyticsCustomPeriod {
  granularity: 'week' | 'month' | 'quarter' | 'year';
  year: number;
  /** ISO week, 1-based. */
  weekIndex: number;
  /** 0 to 11. */
  monthIndex: number;
  /** 0 to 3. */
  quarterIndex: number;
}

/** The part of the analytics period state the business analytics reads. */
export interface BusinessPeriodState {
  period: PeriodPreset | string;
  customFrom?: string;
  customTo?: string;
  analyticsCustom: AnalyticsCustomPeriod;
}

export interface TimeRange {
  fromAt: number;
  toAt: number;
}

const DAY_MS = 86_400_000;

const dayStart = (ms: number) => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
};
const addDays = (ms: number, n: number) => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + n).getTime();
};

function parseDay(text: string | undefined): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text ?? '');
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]) - 1, Number(m[3])];
  const date = new Date(y, mo, d);
  return date.getFullYear() === y && date.getMonth() === mo && date.getDate() === d ? date.getTime() : null;
}

/** The query range of a preset: either end may be open. */
export function presetRange(
  period: string,
  now: number,
  customFrom?: string,
  customTo?: string,
): { fromAt: number | null; toAt: number | null } {
  const d = new Date(now);
  switch (period) {
    case 'today': {
      const start = dayStart(now);
      return { fromAt: start, toAt: addDays(start, 1) };
    }
    case '7d':
      return { fromAt: now - 7 * DAY_MS, toAt: null };
    case '30d':
      return { fromAt: now - 30 * DAY_MS, toAt: null };
    case 'week':
      return { fromAt: addDays(dayStart(now), -((d.getDay() + 6) % 7)), toAt: null };
    case 'this-month':
      return { fromAt: new Date(d.getFullYear(), d.getMonth(), 1).getTime(), toAt: null };
    case 'quarter':
      return { fromAt: new Date(d.getFullYear(), Math.floor(d.getMonth() / 3) * 3, 1).getTime(), toAt: null };
    case 'year':
      return { fromAt: new Date(d.getFullYear(), 0, 1).getTime(), toAt: null };
    case 'custom': {
      const from = parseDay(customFrom);
      const to = parseDay(customTo);
      return { fromAt: from, toAt: to === null ? null : addDays(to, 1) };
    }
    default:
      return { fromAt: null, toAt: null };
  }
}

/** Monday 00:00 of ISO week `week` of `year`: the Monday of the week holding 4 January, plus weeks. */
export function isoWeekMonday(year: number, week: number): number {
  const jan4 = new Date(year, 0, 4);
  const monday = addDays(jan4.getTime(), -((jan4.getDay() + 6) % 7));
  return addDays(monday, (week - 1) * 7);
}

/** The ISO week number of a local date. */
export function isoWeekOf(ms: number): { year: number; week: number } {
  const d = new Date(ms);
  // The Thursday of the date's week decides its ISO year.
  const thursday = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 3 - ((d.getDay() + 6) % 7));
  const year = thursday.getFullYear();
  const first = isoWeekMonday(year, 1);
  const days = Math.round((thursday.getTime() - first) / DAY_MS);
  return { year, week: (days - 3) / 7 + 1 };
}

/** 52 or 53: the ISO week number of 28 December. */
export const isoWeeksInYear = (year: number): number => isoWeekOf(new Date(year, 11, 28).getTime()).week;

export function customRange(c: AnalyticsCustomPeriod): TimeRange {
  switch (c.granularity) {
    case 'week': {
      const fromAt = isoWeekMonday(c.year, c.weekIndex);
      return { fromAt, toAt: addDays(fromAt, 7) };
    }
    case 'month':
      return {
        fromAt: new Date(c.year, c.monthIndex, 1).getTime(),
        toAt: new Date(c.year, c.monthIndex + 1, 1).getTime(),
      };
    case 'quarter':
      return {
        fromAt: new Date(c.year, c.quarterIndex * 3, 1).getTime(),
        toAt: new Date(c.year, c.quarterIndex * 3 + 3, 1).getTime(),
      };
    default:
      return { fromAt: new Date(c.year, 0, 1).getTime(), toAt: new Date(c.year + 1, 0, 1).getTime() };
  }
}

/** The custom period before this one: week 1 goes to the last ISO week of the year before. */
export function previousCustom(c: AnalyticsCustomPeriod): AnalyticsCustomPeriod {
  switch (c.granularity) {
    case 'week':
      return c.weekIndex > 1
        ? { ...c, weekIndex: c.weekIndex - 1 }
        : { ...c, year: c.year - 1, weekIndex: isoWeeksInYear(c.year - 1) };
    case 'month':
      return c.monthIndex > 0
        ? { ...c, monthIndex: c.monthIndex - 1 }
        : { ...c, year: c.year - 1, monthIndex: 11 };
    case 'quarter':
      return c.quarterIndex > 0
        ? { ...c, quarterIndex: c.quarterIndex - 1 }
        : { ...c, year: c.year - 1, quarterIndex: 3 };
    default:
      return { ...c, year: c.year - 1 };
  }
}

export function businessPeriodRange(state: BusinessPeriodState, now: number): TimeRange {
  if (state.period === 'custom') return customRange(state.analyticsCustom);
  const r = presetRange(state.period, now, state.customFrom, state.customTo);
  const fromAt = r.fromAt ?? new Date(new Date(now).getFullYear() - 5, 0, 1).getTime();
  const toAt = r.toAt ?? addDays(dayStart(now), 1);
  return { fromAt, toAt: Math.max(toAt, fromAt + 1) };
}

export function businessPreviousRange(state: BusinessPeriodState, now: number): TimeRange {
  if (state.period === 'custom') return customRange(previousCustom(state.analyticsCustom));
  const current = businessPeriodRange(state, now);
  const length = Math.max(1, current.toAt - current.fromAt);
  return { fromAt: current.fromAt - length, toAt: current.fromAt };
}

/** From the 1st of the month eleven months back to the 1st of next month. */
export function lastTwelveMonthsRange(now: number): TimeRange {
  const d = new Date(now);
  return {
    fromAt: new Date(d.getFullYear(), d.getMonth() - 11, 1).getTime(),
    toAt: new Date(d.getFullYear(), d.getMonth() + 1, 1).getTime(),
  };
}
