// The calendar of a repeating operation: its schedule's shape, the check a schedule passes before it
// is stored, and the dates it falls on in the local calendar. Pure, so the drawer previews the
// next dates with the very rule the repository materialises them by.

/** The most payments one planned monthly series may hold. */
export const PLANNED_SERIES_MAX = 36;
export const RECURRENCE_MAX_ITERATIONS = 100_000;

export const WEEKDAYS = ['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'] as const;
export type Weekday = (typeof WEEKDAYS)[number];

export interface RecurrenceSchedule {
  kind: 'daily' | 'weekly' | 'monthly' | 'yearly';
  anchor: string;
  interval?: number;
  days_of_week?: Weekday[];
  day_of_week?: Weekday;
  day_of_month?: number;
  last_day?: boolean;
  month?: number;
  end?: { mode: 'never' | 'until' | 'count'; until?: string; count?: number };
}

const parseIso = (text: unknown): number | null => {
  if (typeof text !== 'string' || text === '') return null;
  const t = Date.parse(text);
  return Number.isFinite(t) ? t : null;
};
const isInt = (v: unknown, min: number, max = Number.MAX_SAFE_INTEGER) =>
  typeof v === 'number' && Number.isInteger(v) && v >= min && v <= max;

function weekDays(s: RecurrenceSchedule): number[] {
  const list =
    s.days_of_week && s.days_of_week.length > 0 ? s.days_of_week : s.day_of_week ? [s.day_of_week] : [];
  return [...new Set(list.map((d) => WEEKDAYS.indexOf(d)).filter((i) => i >= 0))].sort((a, b) => a - b);
}

export function validateRecurrenceSchedule(schedule: RecurrenceSchedule): void {
  const _n = 'validateRecurrenceSchedule';
  const s = schedule ?? ({} as RecurrenceSchedule);
  if (!['daily', 'weekly', 'monthly', 'yearly'].includes(s.kind))
    throw new Error(`Неизвестная частота повтора: ${s.kind}.`);
  const anchor = parseIso(s.anchor);
  if (anchor === null) throw new Error('Укажите дату начала повторов.');
  if (s.interval !== undefined && !isInt(s.interval, 1)) {
    throw new Error(`Интервал повтора должен быть целым числом от 1, получено: ${s.interval}.`);
  }
  if (s.kind === 'weekly' && weekDays(s).length === 0) {
    throw new Error('Для еженедельного повтора выберите хотя бы один день недели.');
  }
  if (s.kind === 'monthly') {
    if (s.last_day === true && s.day_of_month !== undefined) {
      throw new Error('Выберите либо число месяца, либо последний день месяца.');
    }
    if (s.day_of_month !== undefined && !isInt(s.day_of_month, 1, 31)) {
      throw new Error(`Число месяца должно быть от 1 до 31, получено: ${s.day_of_month}.`);
    }
  }
  if (s.kind === 'yearly') {
    if (!isInt(s.month, 1, 12)) throw new Error(`Месяц должен быть от 1 до 12, получено: ${s.month}.`);
    if (!isInt(s.day_of_month, 1, 31))
      throw new Error(`Число месяца должно быть от 1 до 31, получено: ${s.day_of_month}.`);
  }
  const end = s.end;
  if (end) {
    if (end.mode === 'count') {
      if (!isInt(end.count, 1))
        throw new Error(`Число повторов должно быть целым от 1, получено: ${end.count}.`);
    } else if (end.mode === 'until') {
      const until = parseIso(end.until);
      if (until === null) throw new Error(`Некорректная дата окончания: ${end.until}.`);
      if (until < anchor) throw new Error('Дата окончания раньше начала — повторов не будет.');
    } else if (end.mode !== 'never') {
      throw new Error(`Неизвестный способ окончания повторов: ${end.mode}.`);
    }
  }
}

const daysInMonthLocal = (y: number, m: number) => new Date(y, m + 1, 0).getDate();

/**
 * Raw occurrences on the local calendar at the anchor's local time of day, some before the
 * anchor (weekly); at most 100,000. A day that a clock change skips resolves as Date does.
 */
export function* generateOccurrences(schedule: RecurrenceSchedule, anchorMs: number): Generator<number> {
  const a = new Date(anchorMs);
  const y = a.getFullYear();
  const m = a.getMonth();
  const d = a.getDate();
  const at = (year: number, month: number, day: number) =>
    new Date(year, month, day, a.getHours(), a.getMinutes(), a.getSeconds(), a.getMilliseconds()).getTime();
  const interval = isInt(schedule.interval, 1) ? (schedule.interval as number) : 1;
  let produced = 0;
  if (schedule.kind === 'daily') {
    for (let k = 0; produced < RECURRENCE_MAX_ITERATIONS; k++, produced++) yield at(y, m, d + k * interval);
    return;
  }
  if (schedule.kind === 'weekly') {
    const days = weekDays(schedule);
    if (days.length === 0) return;
    const monday = d - ((a.getDay() + 6) % 7);
    for (let k = 0; ; k++) {
      const week = monday + k * interval * 7;
      for (const wd of days) {
        if (produced++ >= RECURRENCE_MAX_ITERATIONS) return;
        yield at(y, m, week + wd);
      }
    }
  }
  if (schedule.kind === 'monthly') {
    for (let k = 0; produced < RECURRENCE_MAX_ITERATIONS; k++, produced++) {
      const first = new Date(y, m + k * interval, 1);
      const fy = first.getFullYear();
      const fm = first.getMonth();
      const dim = daysInMonthLocal(fy, fm);
      const day = schedule.last_day ? dim : Math.min(schedule.day_of_month ?? d, dim);
      yield at(fy, fm, day);
    }
    return;
  }
  if (schedule.kind === 'yearly') {
    const month = Math.min(12, Math.max(1, Math.trunc(Number(schedule.month) || 1))) - 1;
    for (let k = 0; produced < RECURRENCE_MAX_ITERATIONS; k++, produced++) {
      const year = y + k * interval;
      const day = Math.min(Number(schedule.day_of_month) || 1, daysInMonthLocal(year, month));
      yield at(year, month, day);
    }
  }
}

export function* scheduleOccurrences(schedule: RecurrenceSchedule): Generator<number> {
  const anchor = parseIso(schedule?.anchor);
  if (anchor === null) return;
  const end = schedule.end;
  const count = end?.mode === 'count' ? Math.max(0, Math.trunc(Number(end.count) || 0)) : null;
  const until = end?.mode === 'until' ? parseIso(end.until) : null;
  let given = 0;
  for (const t of generateOccurrences(schedule, anchor)) {
    if (t < anchor) continue;
    if (count !== null && given >= count) return;
    if (until !== null && t > until) return;
    given++;
    yield t;
  }
}

export function firstOccurrence(schedule: RecurrenceSchedule): number | null {
  for (const t of scheduleOccurrences(schedule)) return t;
  return null;
}

export function nextOccurrences(schedule: RecurrenceSchedule, fromMs: number, n: number): number[] {
  const out: number[] = [];
  if (n <= 0) return out;
  for (const t of scheduleOccurrences(schedule)) {
    if (t < fromMs) continue;
    out.push(t);
    if (out.length >= n) break;
  }
  return out;
}

/** Dates of a monthly series in the local calendar, each at start's local time of day. */
export function monthlySeriesDates(
  start: number,
  until: number,
  dayOfMonth: number,
  max = PLANNED_SERIES_MAX + 1,
): number[] {
  if (!Number.isFinite(start) || !Number.isFinite(until) || until < start) return [];
  if (!Number.isInteger(dayOfMonth) || dayOfMonth < 1 || dayOfMonth > 31) return [];
  const s = new Date(start);
  const out = [start];
  for (let k = 1; out.length < max; k++) {
    const y = s.getFullYear();
    const m = s.getMonth() + k;
    const first = new Date(y, m, 1);
    const day = Math.min(dayOfMonth, daysInMonthLocal(first.getFullYear(), first.getMonth()));
    const t = new Date(
      first.getFullYear(),
      first.getMonth(),
      day,
      s.getHours(),
      s.getMinutes(),
      s.getSeconds(),
      s.getMilliseconds(),
    ).getTime();
    if (t > until) break;
    out.push(t);
  }
  return out;
}
