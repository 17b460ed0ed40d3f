// Cell readers shared by the generic path and the importers: dates and money amounts as people
// and programs write them.

/** A calendar date and time read in the user's zone, so the operation keeps the written day. */
export function localTime(y: number, mo: number, d: number, h = 0, mi = 0, s = 0): number {
  const date = new Date(2000, 0, 1, 0, 0, 0, 0);
  date.setFullYear(y, mo - 1, d);
  date.setHours(h, mi, s, 0);
  return date.getTime();
}

export const twoDigitYear = (y: number): number => (y < 100 ? (y < 70 ? 2000 + y : 1900 + y) : y);

const TIME = String.raw`(?:[T ](\d{1,2}):(\d{2})(?::(\d{2}))?)?`;
const ISO_DATE = new RegExp(String.raw`^(\d{4})-(\d{1,2})-(\d{1,2})${TIME}$`);
const DOT_DATE = new RegExp(String.raw`^(\d{1,2})\.(\d{1,2})\.(\d{2,4})${TIME}$`);
const SLASH_DATE = new RegExp(String.raw`^(\d{1,2})/(\d{1,2})/(\d{2,4})${TIME}$`);

function build(y: number, mo: number, d: number, m: RegExpExecArray, at: number): number | null {
  const h = m[at] === undefined ? 0 : Number(m[at]);
  const mi = m[at + 1] === undefined ? 0 : Number(m[at + 1]);
  const s = m[at + 2] === undefined ? 0 : Number(m[at + 2]);
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return null;
  return localTime(y, mo, d, h, mi, s);
}

/** Epoch ms of the written date and time in the user's zone, or null. 31.02 rolls into March. */
export function parseDateCell(text: string, dayFirst = true): number | null {
  const t = text.trim();
  if (t === '') return null;
  let m = ISO_DATE.exec(t);
  if (m) return build(Number(m[1]), Number(m[2]), Number(m[3]), m, 4);
  m = DOT_DATE.exec(t) ?? SLASH_DATE.exec(t);
  if (!m) return null;
  const a = Number(m[1]);
  const b = Number(m[2]);
  const y = twoDigitYear(Number(m[3]));
  const dotted = t.includes('.');
  return dotted || dayFirst ? build(y, b, a, m, 4) : build(y, a, b, m, 4);
}

export interface ParsedAmount {
  amountMinor: number;
  sign: -1 | 0 | 1;
}

const STRIP = /[\s₽$€¥₸₴£]/g;
const LETTERS_END = /[A-Za-zА-Яа-яЁё]+$/;
const LETTERS_START = /^[A-Za-zА-Яа-яЁё]+/;
const NUMBER = /^([+-]?)(\d+)(?:\.(\d+))?$/;

/** Signed minor units with the given number of decimals; extra fraction digits are cut off. */
export function parseAmountCell(text: string, decimals: number): ParsedAmount | null {
  // U+2212 is the minus sign this application itself prints.
  let t = text
    .replace(STRIP, '')
    .replace(/\u2212/g, '-')
    .replace(LETTERS_END, '')
    .replace(LETTERS_START, '');
  if (t === '') return null;
  const dot = t.lastIndexOf('.');
  const comma = t.lastIndexOf(',');
  if (dot >= 0 && comma >= 0) {
    t = comma > dot ? t.replace(/\./g, '').replace(',', '.') : t.replace(/,/g, '');
  } else if (comma >= 0) t = t.replace(',', '.');
  const m = NUMBER.exec(t);
  if (!m) return null;
  const fraction = (m[3] ?? '').slice(0, decimals).padEnd(decimals, '0');
  const magnitude = Number(m[2]) * 10 ** decimals + (fraction === '' ? 0 : Number(fraction));
  if (!Number.isSafeInteger(magnitude)) return null;
  if (magnitude === 0) return { amountMinor: 0, sign: 0 };
  const negative = m[1] === '-';
  return { amountMinor: negative ? -magnitude : magnitude, sign: negative ? -1 : 1 };
}
