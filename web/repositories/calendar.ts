// Calendar boundaries in the user's local time zone, the calendar the screens show. Aggregates
// group by these ranges instead of by the database's UTC dates.

export type Range = readonly [start: number, end: number];

export const startOfLocalDay = (ms: number): number => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
};

export const startOfLocalMonth = (ms: number): number => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), 1).getTime();
};

export const startOfLocalYear = (ms: number): number => new Date(new Date(ms).getFullYear(), 0, 1).getTime();

const addLocalDays = (start: number, days: number): number => {
  const d = new Date(start);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + days).getTime();
};

export const addLocalMonths = (start: number, months: number): number => {
  const d = new Date(start);
  return new Date(d.getFullYear(), d.getMonth() + months, 1).getTime();
};

const addLocalYears = (start: number, years: number): number =>
  new Date(new Date(start).getFullYear() + years, 0, 1).getTime();

export type Granularity = 'day' | 'month' | 'year';

const STEP: Record<Granularity, [(ms: number) => number, (start: number) => number]> = {
  day: [startOfLocalDay, (s) => addLocalDays(s, 1)],
  month: [startOfLocalMonth, (s) => addLocalMonths(s, 1)],
  year: [startOfLocalYear, (s) => addLocalYears(s, 1)],
};

/** The calendar units that meet [from, to), each as its whole [start, end). */
export function calendarUnits(granularity: Granularity, from: number, to: number): Range[] {
  const [floor, next] = STEP[granularity];
  const out: Range[] = [];
  for (let start = floor(from); start < to; ) {
    const end = next(start);
    out.push([start, end]);
    start = end;
  }
  return out;
}

/** 0 = Monday … 6 = Sunday, in local time. */
export const localWeekday = (ms: number): number => (new Date(ms).getDay() + 6) % 7;

const pad = (n: number) => String(n).padStart(2, '0');

/** "YYYY-MM" of the local month. */
export const localMonthLabel = (ms: number): string => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}`;
};
