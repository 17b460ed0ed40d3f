// Display forms of money, per cents and dates. Data stays integer minor units and epoch ms; these
// functions never throw, so a bad value shows as something rather than breaking a screen.

export const MINUS = '\u2212';

const CURRENCY_SIGNS: Readonly<Record<string, string>> = { RUB: '₽', USD: '$', EUR: '€', CNY: '¥' };

export function currencySymbol(code: string | null | undefined): string {
  const c = code ?? '';
  return CURRENCY_SIGNS[c] ?? c;
}

const whole = (v: number) => (Number.isFinite(v) ? Math.trunc(v) : 0);

function groupThrees(digits: string): string {
  let out = '';
  for (let i = 0; i < digits.length; i++) {
    if (i > 0 && (digits.length - i) % 3 === 0) out += ' ';
    out += digits[i];
  }
  return out;
}

// BigInt keeps amounts beyond 2^53 exact in their last digits.
function splitMinor(minor: number): { negative: boolean; int: string; frac: string } {
  const n = BigInt(whole(minor));
  const negative = n < 0n;
  const abs = negative ? -n : n;
  return { negative, int: (abs / 100n).toString(), frac: (abs % 100n).toString().padStart(2, '0') };
}

/** 123456 -> "1 234,56"; -5 -> "−0,05". */
export function formatAmountMinor(minor: number): string {
  const { negative, int, frac } = splitMinor(minor);
  return `${negative ? MINUS : ''}${groupThrees(int)},${frac}`;
}

/** Whole units, halves towards positive infinity: 150 -> "2", -150 -> "−1". */
export function formatAmountRounded(minor: number): string {
  const m = BigInt(whole(minor));
  let units = m / 100n;
  const rest = m % 100n;
  if (rest >= 50n) units += 1n;
  else if (rest < -50n) units -= 1n;
  const negative = units < 0n;
  return `${negative ? MINUS : ''}${groupThrees((negative ? -units : units).toString())}`;
}

export function formatMoney(minor: number, code: string): string {
  return `${formatAmountMinor(minor)} ${currencySymbol(code)}`;
}

/** Short amounts for chart centres and labels: 1.5M, 12.3k, 999; a full stop, no grouping. */
export function formatCompactMinor(minor: number): string {
  const units = Math.round(whole(minor) / 100);
  if (units < 0) return `${MINUS}${-units}`;
  const oneDecimal = (v: number) => (Math.round(v * 10) / 10).toFixed(1);
  if (units >= 1_000_000) return `${oneDecimal(units / 1_000_000)}M`;
  if (units >= 1_000) {
    const k = oneDecimal(units / 1_000);
    // 999 950 units would read 1000.0k: it is a million by then.
    return k === '1000.0' ? '1.0M' : `${k}k`;
  }
  return String(units);
}

export function formatCompactMoney(minor: number, code: string): string {
  return `${formatCompactMinor(minor)} ${currencySymbol(code)}`;
}

/** The currency list's order; codes outside it follow, alphabetically. */
export const CURRENCY_LIST_ORDER: readonly string[] = Object.keys(CURRENCY_SIGNS);

/** Sums in minor units per currency code. Amounts of different currencies are never added. */
export type CurrencyTotals = ReadonlyMap<string, number>;

/** Adds an amount to its currency's sum in place; the map is returned for chaining. */
export function addToCurrency(totals: Map<string, number>, currency: string, minor: number) {
  totals.set(currency, (totals.get(currency) ?? 0) + minor);
  return totals;
}

/** The totals' entries: the default currency first, then the currency list's order. */
export function orderedCurrencyTotals(totals: CurrencyTotals, defaultCurrency: string): [string, number][] {
  const rank = (c: string) => {
    if (c === defaultCurrency) return -1;
    const i = CURRENCY_LIST_ORDER.indexOf(c);
    return i < 0 ? CURRENCY_LIST_ORDER.length : i;
  };
  return [...totals].sort(([a], [b]) => rank(a) - rank(b) || a.localeCompare(b));
}

/**
 * A total over several currencies: one sum per currency joined by " · ", the default currency
 * first ("156 300,00 ₽ · 1 100,00 $"). No currency at all reads as zero of the default one.
 */
export function formatCurrencyTotals(
  totals: CurrencyTotals,
  defaultCurrency: string,
  format: (minor: number, code: string) => string = formatMoney,
): string {
  const entries = orderedCurrencyTotals(totals, defaultCurrency);
  if (entries.length === 0) return format(0, defaultCurrency);
  return entries.map(([code, minor]) => format(minor, code)).join(' · ');
}

/** The non-zero sums outside the default currency, in the totals' order. */
export function otherCurrencyTotals(totals: CurrencyTotals, defaultCurrency: string): Map<string, number> {
  return new Map(
    orderedCurrencyTotals(totals, defaultCurrency).filter(([c, v]) => c !== defaultCurrency && v !== 0),
  );
}

/**
 * The line under a figure counted in the default currency: "и 100,00 $ в других валютах", or
 * null when no other currency holds anything.
 */
export function otherCurrenciesNote(
  t: (key: string, vars?: Record<string, unknown>) => string,
  totals: CurrencyTotals,
  defaultCurrency: string,
  format: (minor: number, code: string) => string = formatMoney,
): string | null {
  const others = otherCurrencyTotals(totals, defaultCurrency);
  if (others.size === 0) return null;
  return t('common.money.otherCurrencies', { amount: formatCurrencyTotals(others, defaultCurrency, format) });
}

/** The one non-empty value every non-empty entry shares, else the fallback. */
export function commonValueOr<T extends string>(values: Iterable<T | null | undefined>, fallback: T): T {
  let common: T | null = null;
  for (const v of values) {
    if (v === null || v === undefined || v === '') continue;
    if (common === null) common = v;
    else if (common !== v) return fallback;
  }
  return common ?? fallback;
}

/** Whole per cent of change; null when the previous value is 0 and the current one is not. */
export function percentChange(current: number, previous: number): number | null {
  if (previous === 0) return current === 0 ? 0 : null;
  const r = Math.round(((current - previous) / previous) * 100);
  return Object.is(r, -0) ? 0 : r;
}

/** Russian plural of |n|: [one, few, many]. */
export function pluralFormRu(n: number, forms: readonly [string, string, string]): string {
  const a = Math.abs(Math.trunc(n));
  const d100 = a % 100;
  const d10 = a % 10;
  if (d100 >= 11 && d100 <= 14) return forms[2];
  if (d10 === 1) return forms[0];
  if (d10 >= 2 && d10 <= 4) return forms[1];
  return forms[2];
}

// ---- Dates (local calendar) ----

export type DateLike = Date | number;
const asDate = (d: DateLike) => (typeof d === 'number' ? new Date(d) : d);

export const MONTH_NAMES_RU = [
  'Январь',
  'Февраль',
  'Март',
  'Апрель',
  'Май',
  'Июнь',
  'Июль',
  'Август',
  'Сентябрь',
  'Октябрь',
  'Ноябрь',
  'Декабрь',
] as const;
const MONTH_LONG_RU = MONTH_NAMES_RU.map((m) => m.toLowerCase());
export const MONTH_SHORT_RU = [
  'янв',
  'фев',
  'мар',
  'апр',
  'май',
  'июн',
  'июл',
  'авг',
  'сен',
  'окт',
  'ноя',
  'дек',
] as const;
export const MONTH_GENITIVE_RU = [
  'января',
  'февраля',
  'марта',
  'апреля',
  'мая',
  'июня',
  'июля',
  'августа',
  'сентября',
  'октября',
  'ноября',
  'декабря',
] as const;
export const WEEKDAY_SHORT_RU = ['пн', 'вт', 'ср', 'чт', 'пт', 'сб', 'вс'] as const;

export const monthLongLabel = (d: DateLike) => MONTH_LONG_RU[asDate(d).getMonth()] ?? '';
export const monthShortLabel = (d: DateLike) => MONTH_SHORT_RU[asDate(d).getMonth()] ?? '';
export const dayMonthLabel = (d: DateLike) => {
  const x = asDate(d);
  return `${x.getDate()} ${MONTH_GENITIVE_RU[x.getMonth()] ?? ''}`;
};
export const quarterRoman = (monthIndex: number) =>
  ['I', 'II', 'III', 'IV'][Math.floor(monthIndex / 3)] ?? '';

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
// Short genitive: "мая", where the month's own short name is "май".
const MONTH_GENITIVE_SHORT_RU = [
  'янв',
  'фев',
  'мар',
  'апр',
  'мая',
  'июн',
  'июл',
  'авг',
  'сен',
  'окт',
  'ноя',
  'дек',
];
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
