// Cell readers shared by the generic path and the importers: dates and money amounts as people
// and programs write them.
import { DATE_ONLY_HOUR } from '@base/dates';

/**
 * A calendar date and time read in the user's zone, so the operation keeps the written day. A
 * date with no time of its own is that day's local noon, so other zones show the same day.
 */
export function localTime(y: number, mo: number, d: number, h = DATE_ONLY_HOUR, mi = 0, s = 0): number {
  const date = new Date(2000, 0, 1, 0, 0, 0, 0);
  date.setFullYear(y, mo - 1, d);
  date.setHours(h, mi, s, 0);
  return date.getTime();
}

export const twoDigitYear = (y: number): number => (y < 100 ? (y < 70 ? 2000 + y : 1900 + y) : y);

const TIME = String.raw`(?:[T ](\d{1,2}):(\d{2})(?::(\d{2}))?)?`;
const ISO_DATE = new RegExp(String.raw`^(\d{4})-(\d{1,2})-(\d{1,2})${TIME}$`);
// An ISO 8601 date-time with seconds' fraction and a zone, as programs (this one too) write it.
const ISO_ZONED =
  /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?(Z|[+-]\d{2}(?::?\d{2})?)$/i;
const ISO_FRACTION = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2}):(\d{2})[.,](\d{1,9})$/;
const DOT_DATE = new RegExp(String.raw`^(\d{1,2})\.(\d{1,2})\.(\d{2,4})${TIME}$`);
const SLASH_DATE = new RegExp(String.raw`^(\d{1,2})/(\d{1,2})/(\d{2,4})${TIME}$`);
const YMD_SLASH = new RegExp(String.raw`^(\d{4})/(\d{1,2})/(\d{1,2})${TIME}$`);

/** Which field of a slash date is the day: the file's own dates decide, or nothing does. */
export type SlashOrder = 'day-first' | 'month-first';

/** The two leading numbers of a D/M/Y or M/D/Y text, or null for any other text. */
export function slashFields(text: string): [number, number] | null {
  const m = SLASH_DATE.exec(text.trim());
  return m ? [Number(m[1]), Number(m[2])] : null;
}

/** What a file's slash dates say of their order, gathered one date at a time. */
export class SlashEvidence {
  slashDates = 0;
  dayFirst = 0;
  monthFirst = 0;
  /** The first date that reads both ways, to show the user both readings. */
  sample: string | null = null;
  add(text: string): void {
    const f = slashFields(text);
    if (!f) return;
    this.slashDates++;
    if (f[0] > 12 && f[1] <= 12) this.dayFirst++;
    else if (f[1] > 12 && f[0] <= 12) this.monthFirst++;
    else if (this.sample === null && f[0] !== f[1] && f[0] <= 12 && f[1] <= 12) this.sample = text.trim();
  }
  /** The order the dates show, or null when none of them tells (or they contradict each other). */
  order(): SlashOrder | null {
    if (this.dayFirst > 0 && this.monthFirst === 0) return 'day-first';
    if (this.monthFirst > 0 && this.dayFirst === 0) return 'month-first';
    return null;
  }
  /** Whether some date reads two ways and nothing in the file says which. */
  ambiguous(): boolean {
    return this.order() === null && this.sample !== null;
  }
}

/** Days of a month of the proleptic Gregorian calendar. */
export const daysInMonth = (y: number, mo: number): number =>
  mo === 2
    ? y % 4 === 0 && (y % 100 !== 0 || y % 400 === 0)
      ? 29
      : 28
    : [4, 6, 9, 11].includes(mo)
      ? 30
      : 31;

/** Whether the fields name a moment that exists: no 31 February, no year 0. */
export function validDateFields(y: number, mo: number, d: number, h = 0, mi = 0, s = 0): boolean {
  return (
    y >= 1 &&
    mo >= 1 &&
    mo <= 12 &&
    d >= 1 &&
    d <= daysInMonth(y, mo) &&
    h >= 0 &&
    h <= 23 &&
    mi >= 0 &&
    mi <= 59 &&
    s >= 0 &&
    s <= 59
  );
}

function build(y: number, mo: number, d: number, m: RegExpExecArray, at: number): number | null {
  if (m[at] === undefined) return validDateFields(y, mo, d) ? localTime(y, mo, d) : null;
  const h = Number(m[at]);
  const mi = m[at + 1] === undefined ? 0 : Number(m[at + 1]);
  const s = m[at + 2] === undefined ? 0 : Number(m[at + 2]);
  if (!validDateFields(y, mo, d, h, mi, s)) return null;
  return localTime(y, mo, d, h, mi, s);
}

const fractionMs = (digits: string | undefined) =>
  digits === undefined ? 0 : Math.floor(Number(`0.${digits}`) * 1000);

/** An ISO date-time with a zone: the moment it names. */
function zoned(m: RegExpExecArray): number | null {
  const [y, mo, d, h, mi] = [1, 2, 3, 4, 5].map((i) => Number(m[i]));
  const s = m[6] === undefined ? 0 : Number(m[6]);
  if (!validDateFields(y as number, mo as number, d as number, h, mi, s)) return null;
  const zone = (m[8] as string).toUpperCase();
  let offsetMin = 0;
  if (zone !== 'Z') {
    const digits = zone.slice(1).replace(':', '');
    const zh = Number(digits.slice(0, 2));
    const zm = digits.length > 2 ? Number(digits.slice(2, 4)) : 0;
    if (zh > 23 || zm > 59) return null;
    offsetMin = (zone[0] === '-' ? -1 : 1) * (zh * 60 + zm);
  }
  const utc = new Date(0);
  utc.setUTCFullYear(y as number, (mo as number) - 1, d as number);
  utc.setUTCHours(h as number, mi as number, s, fractionMs(m[7]));
  return utc.getTime() - offsetMin * 60_000;
}

/**
 * Epoch ms of the written date and time, or null for a text that is no date or a day that does
 * not exist. A date-time with a zone is that moment; any other is read in the user's zone.
 */
export function parseDateCell(text: string, dayFirst = true): number | null {
  const t = text.trim();
  if (t === '') return null;
  let m = ISO_DATE.exec(t);
  if (m) return build(Number(m[1]), Number(m[2]), Number(m[3]), m, 4);
  m = ISO_ZONED.exec(t);
  if (m) return zoned(m);
  m = ISO_FRACTION.exec(t);
  if (m) {
    const at = build(Number(m[1]), Number(m[2]), Number(m[3]), m, 4);
    return at === null ? null : at + fractionMs(m[7]);
  }
  m = YMD_SLASH.exec(t);
  if (m) return build(Number(m[1]), Number(m[2]), Number(m[3]), m, 4);
  m = DOT_DATE.exec(t) ?? SLASH_DATE.exec(t);
  if (!m) return null;
  const a = Number(m[1]);
  const b = Number(m[2]);
  // Only a year written with two digits takes the century rule: 0000 is no year.
  const yearText = m[3] as string;
  const y = yearText.length <= 2 ? twoDigitYear(Number(yearText)) : Number(yearText);
  const dotted = t.includes('.');
  return dotted || dayFirst ? build(y, b, a, m, 4) : build(y, a, b, m, 4);
}

// The rouble as banks and older programs write it: RUR is its code before 1998, still in Альфа's
// and ВТБ's statements.
const ROUBLE = new Set(['RUR', 'RUB', '₽', 'РУБ', 'РУБ.', 'Р.', 'РУБЛЬ']);

/** A currency cell as the book's code: upper case, the rouble's other names as RUB. */
export function currencyCode(text: string): string {
  const t = text.trim().toUpperCase();
  return ROUBLE.has(t) ? 'RUB' : t;
}

export interface ParsedAmount {
  amountMinor: number;
  sign: -1 | 0 | 1;
}

const STRIP = /[\s₽$€¥₸₴£]/g;
const LETTERS_END = /[A-Za-zА-Яа-яЁё]+$/;
const LETTERS_START = /^[A-Za-zА-Яа-яЁё]+/;
// "-,01" and ".5": a fraction with no whole part, as some banks write it.
const NUMBER = /^([+-]?)(\d+(?=$|\.)|(?=\.\d))(?:\.(\d+))?$/;

// A number with an exponent ("e5", "1.5E3"): no statement writes one, and the letter would be
// dropped as a currency's.
const EXPONENT = /^[+\-\u2212]?(?:\d+(?:[.,]\d*)?)?[eE][+-]?\d+$/;
// "1.000" or "12,500": a thousands group, or three decimals; no cell alone reads it for sure.
const DOT_GROUP = /^[+-]?\d{1,3}\.\d{3}$/;
const COMMA_GROUP = /^[+-]?\d{1,3},\d{3}$/;

/** Which mark a column's amounts write before their fraction, decided from the whole column. */
export type DecimalMark = ',' | '.';

const COMMA_GROUPS = /^[+-]?\d{1,3}(?:,\d{3})+(?:\.\d*)?$/;
const DOT_GROUPS = /^[+-]?\d{1,3}(?:\.\d{3})+(?:,\d*)?$/;

/** What a column's amounts say of their decimal mark, gathered one cell at a time. */
export class DecimalEvidence {
  private dot = 0;
  private comma = 0;
  add(text: string): void {
    const t = text.replace(STRIP, '').replace(/\u2212/g, '-');
    const dot = t.lastIndexOf('.');
    const comma = t.lastIndexOf(',');
    if (dot >= 0 && comma >= 0) {
      if (dot > comma) this.dot++;
      else this.comma++;
      return;
    }
    // One mark with other than three digits after it is the decimal one ("12,5", "1280.8").
    const at = Math.max(dot, comma);
    if (at < 0 || t.indexOf(t[at] as string) !== at) return;
    if (!/^\d{3}$/.test(t.slice(at + 1).replace(/[^\d].*$/, ''))) {
      if (dot >= 0) this.dot++;
      else this.comma++;
    }
  }
  /** The column's mark, or null when its cells do not tell or contradict each other. */
  mark(): DecimalMark | null {
    if (this.dot > 0 && this.comma === 0) return '.';
    if (this.comma > 0 && this.dot === 0) return ',';
    return null;
  }
}

/**
 * Signed minor units with the given number of decimals; extra fraction digits are cut off. With
 * the column's decimal mark known, the other mark groups thousands ("4,884" in a column that
 * also holds "1,280.8" is 4 884).
 */
export function parseAmountCell(
  text: string,
  decimals: number,
  mark?: DecimalMark | null,
): ParsedAmount | null {
  if (EXPONENT.test(text.replace(/\s/g, ''))) return null;
  // U+2212 is the minus sign this application itself prints.
  let t = text
    .replace(STRIP, '')
    .replace(/\u2212/g, '-')
    .replace(LETTERS_END, '')
    .replace(LETTERS_START, '');
  if (t === '') return null;
  const bare = t.replace(/^[+-]/, '');
  if (mark === '.' && COMMA_GROUPS.test(bare)) t = t.replace(/,/g, '');
  else if (mark === ',' && DOT_GROUPS.test(bare)) t = t.replace(/\./g, '').replace(',', '.');
  const dot = t.lastIndexOf('.');
  const comma = t.lastIndexOf(',');
  if (dot >= 0 && comma >= 0) {
    t = comma > dot ? t.replace(/\./g, '').replace(',', '.') : t.replace(/,/g, '');
  } else if (comma >= 0) {
    if (COMMA_GROUP.test(t) && mark !== ',') return null;
    t = t.replace(',', '.');
  } else if (DOT_GROUP.test(t) && mark !== '.') return null;
  const m = NUMBER.exec(t);
  if (!m) return null;
  const fraction = (m[3] ?? '').slice(0, decimals).padEnd(decimals, '0');
  const magnitude = Number(m[2]) * 10 ** decimals + (fraction === '' ? 0 : Number(fraction));
  if (!Number.isSafeInteger(magnitude)) return null;
  if (magnitude === 0) return { amountMinor: 0, sign: 0 };
  const negative = m[1] === '-';
  return { amountMinor: negative ? -magnitude : magnitude, sign: negative ? -1 : 1 };
}
