// Dates as the screens show and read them, in the local calendar: labels in the interface
// language, ISO day and minute texts, and what a person types into a date field. Pure: no
// dictionary, no clock unless one is passed.
import {
  MONTH_GENITIVE_RU,
  MONTH_GENITIVE_SHORT_RU,
  MONTH_LONG_RU,
  MONTH_NAMES_RU,
  MONTH_SHORT_RU,
  ROMAN_QUARTERS,
  WEEKDAY_SHORT_RU,
} from './months';

export type DateLike = Date | number;
const asDate = (d: DateLike) => (typeof d === 'number' ? new Date(d) : d);

export const monthLongLabel = (d: DateLike) => MONTH_LONG_RU[asDate(d).getMonth()] ?? '';
export const monthShortLabel = (d: DateLike) => MONTH_SHORT_RU[asDate(d).getMonth()] ?? '';
export const dayMonthLabel = (d: DateLike) => {
  const x = asDate(d);
  return `${x.getDate()} ${MONTH_GENITIVE_RU[x.getMonth()] ?? ''}`;
};
export const quarterRoman = (monthIndex: number) => ROMAN_QUARTERS[Math.floor(monthIndex / 3)] ?? '';

// The same labels in the interface language: Russian keeps the forms above, any other language
// takes its own from the platform (English: "December", "December 17", "Thu", quarter 4).
const otherTag = (locale: string) => (locale === 'en' ? 'en-US' : locale);
const intl = (locale: string, o: Intl.DateTimeFormatOptions, d: DateLike) =>
  new Intl.DateTimeFormat(otherTag(locale), o).format(asDate(d));

/** The month's name as it stands alone, capitalised ("Декабрь", "December"). */
export const monthNameIn = (d: DateLike, locale: string) =>
  locale === 'ru' ? (MONTH_NAMES_RU[asDate(d).getMonth()] ?? '') : intl(locale, { month: 'long' }, d);
/** The month's name inside a phrase ("декабрь", "December"). */
export const monthWordIn = (d: DateLike, locale: string) =>
  locale === 'ru' ? monthLongLabel(d) : intl(locale, { month: 'long' }, d);
export const monthShortIn = (d: DateLike, locale: string) =>
  locale === 'ru' ? monthShortLabel(d) : intl(locale, { month: 'short' }, d);
/** "17 декабря", "December 17". */
export const dayMonthIn = (d: DateLike, locale: string) =>
  locale === 'ru' ? dayMonthLabel(d) : intl(locale, { month: 'long', day: 'numeric' }, d);
/** "17 дек", "Dec 17". */
export const dayMonthShortIn = (d: DateLike, locale: string) =>
  locale === 'ru'
    ? `${asDate(d).getDate()} ${MONTH_GENITIVE_SHORT_RU[asDate(d).getMonth()] ?? ''}`
    : intl(locale, { month: 'short', day: 'numeric' }, d);
/** "чт", "Thu". */
export const weekdayShortIn = (d: DateLike, locale: string) =>
  locale === 'ru'
    ? (WEEKDAY_SHORT_RU[(asDate(d).getDay() + 6) % 7] ?? '')
    : intl(locale, { weekday: 'short' }, d);
/** The quarter of a month index as its texts write it: "IV" in Russian, "4" otherwise. */
export const quarterIn = (monthIndex: number, locale: string) =>
  locale === 'ru' ? quarterRoman(monthIndex) : String(Math.floor(monthIndex / 3) + 1);

/** ISO week: the Thursday of the date's week against the Thursday of the week holding 4 January. */
export function isoWeekNumber(d: DateLike): number {
  const x = asDate(d);
  const thursday = new Date(x.getFullYear(), x.getMonth(), x.getDate() - ((x.getDay() + 6) % 7) + 3);
  const jan4 = new Date(thursday.getFullYear(), 0, 4);
  const firstThursday = new Date(jan4.getFullYear(), 0, 4 - ((jan4.getDay() + 6) % 7) + 3);
  return 1 + Math.round((thursday.getTime() - firstThursday.getTime()) / (7 * 86_400_000));
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/**
 * The hour a date written without a time is kept at. Local noon keeps its calendar day wherever
 * the book is read within eleven hours of the zone that wrote it (every Russian zone from
 * Kaliningrad to Kamchatka); midnight went to the day before a zone to the west.
 */
export const DATE_ONLY_HOUR = 12;

/** A calendar day with no time of its own, as epoch ms: that day's local noon. */
export function dateOnlyMs(y: number, m: number, d: number): number {
  const x = new Date(2000, 0, 1, DATE_ONLY_HOUR, 0, 0, 0);
  // setFullYear keeps years below 100 as written; the constructor would make them 19xx.
  x.setFullYear(y, m - 1, d);
  return x.getTime();
}

/** The local date as YYYY-MM-DD. */
export function toIsoDate(d: DateLike): string {
  const x = asDate(d);
  return `${String(x.getFullYear()).padStart(4, '0')}-${pad2(x.getMonth() + 1)}-${pad2(x.getDate())}`;
}

/** The local date and time as YYYY-MM-DDTHH:MM. */
export function toIsoDateTime(d: DateLike): string {
  const x = asDate(d);
  return `${toIsoDate(x)}T${pad2(x.getHours())}:${pad2(x.getMinutes())}`;
}

function makeDate(y: number, m: number, d: number): Date | null {
  if (y < 1900 || y > 9999 || m < 1 || m > 12 || d < 1) return null;
  const x = new Date(y, m - 1, d);
  // Years below 100 would be read as 19xx by the constructor; the range check above rules them out.
  return x.getFullYear() === y && x.getMonth() === m - 1 && x.getDate() === d ? x : null;
}

/** "YYYY-MM-DD" -> the local date (midnight), or null when it is not a real date. */
export function parseIsoDate(text: string | null | undefined): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text ?? '');
  return m ? makeDate(Number(m[1]), Number(m[2]), Number(m[3])) : null;
}

/** "YYYY-MM-DDTHH:MM" -> the local instant, or null. */
export function parseIsoDateTime(text: string | null | undefined): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(text ?? '');
  if (!m) return null;
  const day = makeDate(Number(m[1]), Number(m[2]), Number(m[3]));
  const h = Number(m[4]);
  const min = Number(m[5]);
  if (!day || h > 23 || min > 59) return null;
  day.setHours(h, min, 0, 0);
  return day;
}

const DATE_PART = /^\s*(\d{1,2})\s*[./-]\s*(\d{1,2})(?:\s*[./-]\s*(\d{4}|\d{2}))?\s*$/;

/** Typed date text (5.1, 05/01/26, 31.12.2026) -> "YYYY-MM-DD", or null when refused. */
export function parseTypedDate(text: string, now: DateLike = Date.now()): string | null {
  const m = DATE_PART.exec(text);
  if (!m) return null;
  const yText = m[3];
  const y =
    yText === undefined
      ? asDate(now).getFullYear()
      : yText.length === 2
        ? 2000 + Number(yText)
        : Number(yText);
  const d = makeDate(y, Number(m[2]), Number(m[1]));
  return d ? toIsoDate(d) : null;
}

const DATE_TIME = /^\s*(\d{1,2})\s*[./-]\s*(\d{1,2})\s*[./-]\s*(\d{4})[\s,.·]+(\d{1,2}):(\d{2})\s*$/;

/** Typed date and time (05.01.2026 14:30) -> "YYYY-MM-DDTHH:MM", or null when refused. */
export function parseTypedDateTime(text: string): string | null {
  const m = DATE_TIME.exec(text);
  if (!m) return null;
  const d = makeDate(Number(m[3]), Number(m[2]), Number(m[1]));
  const h = Number(m[4]);
  const min = Number(m[5]);
  if (!d || h > 23 || min > 59) return null;
  return `${toIsoDate(d)}T${pad2(h)}:${pad2(min)}`;
}

/** "YYYY-MM-DD" -> "дд.мм.гггг"; anything else -> "". */
export function formatDateText(iso: string | null | undefined): string {
  const d = parseIsoDate(iso);
  return d ? `${pad2(d.getDate())}.${pad2(d.getMonth() + 1)}.${d.getFullYear()}` : '';
}

/** "YYYY-MM-DDTHH:MM" -> "дд.мм.гггг чч:мм"; anything else -> "". */
export function formatDateTimeText(iso: string | null | undefined): string {
  const d = parseIsoDateTime(iso);
  return d ? `${formatDateText(toIsoDate(d))} ${pad2(d.getHours())}:${pad2(d.getMinutes())}` : '';
}

/** Shapes typed or pasted date-and-time text: at most 12 digits as дд.мм.гггг чч:мм. */
export function reshapeDateTimeInput(text: string): string {
  const digits = text.replace(/\D/g, '').slice(0, 12);
  let out = '';
  for (let i = 0; i < digits.length; i++) {
    if (i === 2 || i === 4) out += '.';
    else if (i === 8) out += ' ';
    else if (i === 10) out += ':';
    out += digits[i];
  }
  return out;
}
