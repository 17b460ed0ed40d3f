// A recurrence rule as the drawer edits it (presets, the drawer's date as anchor, frequency and
// end) and the rule in words.
import { MONTH_GENITIVE_RU } from '@base/months';
import { pluralRu } from '@base/plural';
import { type RecurrenceSchedule, WEEKDAYS, type Weekday } from '@base/recurrence';

const DAY = 86_400_000;
export type Kind = RecurrenceSchedule['kind'];

export function presetSchedule(kind: Kind, anchorMs: number): RecurrenceSchedule {
  const d = new Date(anchorMs);
  const anchor = d.toISOString();
  const wd = WEEKDAYS[(d.getUTCDay() + 6) % 7] as Weekday;
  switch (kind) {
    case 'daily':
      return { kind, anchor, interval: 1 };
    case 'weekly':
      return { kind, anchor, interval: 1, days_of_week: [wd] };
    case 'monthly':
      return { kind, anchor, interval: 1, day_of_month: d.getUTCDate() };
    case 'yearly':
      return { kind, anchor, month: d.getUTCMonth() + 1, day_of_month: d.getUTCDate() };
  }
}

/**
 * The rule moved to the operation's date. A day the rule took from its old anchor (the day of the
 * month, the weekday, the month) follows the date too: a date typed after the frequency was
 * chosen, or changed later, otherwise left the rule on the day the drawer opened with.
 */
export function followAnchor(r: RecurrenceSchedule, occurredAt: number): RecurrenceSchedule {
  const moved = { ...r, anchor: new Date(occurredAt).toISOString() };
  const was = Date.parse(r.anchor);
  if (!Number.isFinite(was)) return moved;
  const before = presetSchedule(r.kind, was);
  const after = presetSchedule(r.kind, occurredAt);
  for (const key of ['day_of_month', 'days_of_week', 'month'] as const) {
    if (key in before && JSON.stringify(r[key]) === JSON.stringify(before[key])) {
      Object.assign(moved, { [key]: after[key] });
    }
  }
  return moved;
}

export function isSimpleSchedule(s: RecurrenceSchedule): boolean {
  if ((s.interval ?? 1) !== 1) return false;
  if (s.end && s.end.mode !== 'never') return false;
  if (s.kind === 'weekly') return (s.days_of_week?.length ?? (s.day_of_week ? 1 : 0)) === 1;
  if (s.kind === 'monthly') return !s.last_day;
  return true;
}

/** A day toggled in or out of a weekly rule; the last day stays. Stored Monday first. */
export function toggleWeekday(days: readonly Weekday[], day: Weekday): Weekday[] {
  if (days.includes(day)) return days.length === 1 ? [...days] : days.filter((d) => d !== day);
  return WEEKDAYS.filter((d) => d === day || days.includes(d));
}

/** A frequency change keeps the interval and the end. */
export function withFrequency(s: RecurrenceSchedule, kind: Kind, anchorMs: number): RecurrenceSchedule {
  const next = presetSchedule(kind, anchorMs);
  return { ...next, interval: s.interval ?? 1, ...(s.end ? { end: s.end } : {}) };
}

export function withEnd(s: RecurrenceSchedule, mode: 'never' | 'until' | 'count', anchorMs: number) {
  const end =
    mode === 'never'
      ? { mode }
      : mode === 'until'
        ? { mode, until: new Date(anchorMs + 30 * DAY).toISOString() }
        : { mode, count: 12 };
  return { ...s, end } as RecurrenceSchedule;
}

const PLURAL: Record<Kind, [string, string, string]> = {
  daily: ['день', 'дня', 'дней'],
  weekly: ['неделю', 'недели', 'недель'],
  monthly: ['месяц', 'месяца', 'месяцев'],
  yearly: ['год', 'года', 'лет'],
};
const DATIVE: Record<Weekday, string> = {
  mon: 'понедельникам',
  tue: 'вторникам',
  wed: 'средам',
  thu: 'четвергам',
  fri: 'пятницам',
  sat: 'субботам',
  sun: 'воскресеньям',
};
const SHORT: Record<Weekday, string> = {
  mon: 'Пн',
  tue: 'Вт',
  wed: 'Ср',
  thu: 'Чт',
  fri: 'Пт',
  sat: 'Сб',
  sun: 'Вс',
};

const EVERY: Record<Kind, string> = {
  daily: 'Каждый день',
  weekly: 'Каждую неделю',
  monthly: 'Каждый месяц',
  yearly: 'Каждый год',
};

/**
 * The schedule in words, through the dictionary when a translator is given (its dates in the
 * translator's language), else in the Russian texts.
 */
export function summarizeRecurrence(
  s: RecurrenceSchedule,
  t?: (key: string, values?: Record<string, unknown>) => string,
  locale = 'ru',
): { head: string; tail: string } {
  if (t) return summarizeWith(s, t, locale);
  const n = Math.max(1, Math.trunc(s.interval ?? 1));
  const base = n === 1 ? EVERY[s.kind] : `Каждые ${n} ${pluralRu(n, PLURAL[s.kind])}`;
  const anchor = new Date(s.anchor);
  let head = base;
  if (s.kind === 'weekly') {
    const days = s.days_of_week ?? (s.day_of_week ? [s.day_of_week] : []);
    if (days.length === 1) head = `${base} по ${DATIVE[days[0] as Weekday]}`;
    else if (days.length > 1)
      head = `${base} по ${WEEKDAYS.filter((d) => days.includes(d))
        .map((d) => SHORT[d])
        .join(', ')}`;
  } else if (s.kind === 'monthly') {
    head = s.last_day
      ? `${base}, в последний день`
      : `${base}, ${s.day_of_month ?? anchor.getUTCDate()}-го числа`;
  } else if (s.kind === 'yearly') {
    const month = (s.month ?? anchor.getUTCMonth() + 1) - 1;
    head = `${base}, ${s.day_of_month ?? anchor.getUTCDate()} ${MONTH_GENITIVE_RU[month] ?? ''}`;
  }
  let tail = 'бессрочно';
  if (s.end?.mode === 'until') {
    const u = s.end.until ? new Date(s.end.until) : null;
    tail =
      u && Number.isFinite(u.getTime())
        ? `до ${u.getUTCDate()} ${MONTH_GENITIVE_RU[u.getUTCMonth()]} ${u.getUTCFullYear()}`
        : `до ${s.end.until ?? ''}`;
  } else if (s.end?.mode === 'count') {
    const c = Math.trunc(s.end.count ?? 0);
    tail = `${c} ${pluralRu(c, ['раз', 'раза', 'раз'])}`;
  }
  return { head, tail };
}

function summarizeWith(
  s: RecurrenceSchedule,
  t: (key: string, values?: Record<string, unknown>) => string,
  locale: string,
): { head: string; tail: string } {
  const n = Math.max(1, Math.trunc(s.interval ?? 1));
  const base =
    n === 1
      ? t(`tx-recur.sum.every.${s.kind}`)
      : t('tx-recur.sum.everyN', { count: n, unit: t(`tx-recur.sum.unit.${s.kind}`, { count: n }) });
  const anchor = new Date(s.anchor);
  // The schedule's days are UTC calendar days.
  const dayMonth = (month: number, day: number, year?: number) =>
    locale === 'ru'
      ? `${day} ${MONTH_GENITIVE_RU[month] ?? ''}${year !== undefined ? ` ${year}` : ''}`
      : new Intl.DateTimeFormat(locale, {
          day: 'numeric',
          month: 'long',
          ...(year !== undefined ? { year: 'numeric' } : {}),
          timeZone: 'UTC',
        }).format(Date.UTC(year ?? 2000, month, day));
  let head = base;
  if (s.kind === 'weekly') {
    const days = s.days_of_week ?? (s.day_of_week ? [s.day_of_week] : []);
    if (days.length === 1)
      head = `${base} ${t('tx-recur.sum.weekday.one', { day: t(`tx-recur.sum.wd.${days[0]}`) })}`;
    else if (days.length > 1)
      head = `${base} ${t('tx-recur.sum.weekday.many', {
        days: WEEKDAYS.filter((d) => days.includes(d))
          .map((d) => t(`tx-recur.wd.${d}`))
          .join(', '),
      })}`;
  } else if (s.kind === 'monthly') {
    head = s.last_day
      ? `${base}, ${t('tx-recur.sum.monthlast')}`
      : `${base}, ${t('tx-recur.sum.monthday', { day: s.day_of_month ?? anchor.getUTCDate() })}`;
  } else if (s.kind === 'yearly') {
    const month = (s.month ?? anchor.getUTCMonth() + 1) - 1;
    head = `${base}, ${dayMonth(month, s.day_of_month ?? anchor.getUTCDate())}`;
  }
  let tail = t('tx-recur.sum.end.never');
  if (s.end?.mode === 'until') {
    const u = s.end.until ? new Date(s.end.until) : null;
    tail = t('tx-recur.sum.end.until', {
      date:
        u && Number.isFinite(u.getTime())
          ? dayMonth(u.getUTCMonth(), u.getUTCDate(), u.getUTCFullYear())
          : (s.end.until ?? ''),
    });
  } else if (s.end?.mode === 'count') {
    tail = t('tx-recur.sum.end.count', { count: Math.trunc(s.end.count ?? 0) });
  }
  return { head, tail };
}
