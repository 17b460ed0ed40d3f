// Amounts and dates as other programs write them in a cell, read into minor units and times.
import { localTime, type SlashOrder, validDateFields } from '../cells';

/** Minor units of a two-decimal amount, or null when unreadable. */
export function importerAmount(
  text: string,
  opts: { emptyIsZero?: boolean; dashes?: boolean } = {},
): number | null {
  let t = text.replace(/\s/g, '');
  if (opts.dashes) t = t.replace(/[−–—]/g, '-');
  if (t === '') return opts.emptyIsZero ? 0 : null;
  t = t.replace(',', '.');
  const m = /^(-?)(\d+)(?:\.(\d+))?$/.exec(t);
  // More than 16 whole digits is past any safe amount, and never worth reading at length.
  if (!m || (m[2] as string).length > 16) return null;
  // In decimal, halves up: a float times 100 would make 0.285 into 28 kopecks.
  const fraction = m[3] ?? '';
  let minor = Number(m[2]) * 100 + Number(`${fraction}00`.slice(0, 2));
  if (fraction.length > 2 && fraction.charCodeAt(2) >= 53) minor += 1;
  if (!Number.isSafeInteger(minor)) return null;
  return m[1] === '-' && minor !== 0 ? -minor : minor;
}

/** A separate time cell; empty or unreadable gives none, and the date is a day without a time. */
export function timeCell(text: string): [number, number, number] | undefined {
  const m = /^(\d{1,2}):(\d{2})(?::(\d{2}))?$/.exec(text.trim());
  if (!m) return undefined;
  const t: [number, number, number] = [Number(m[1]), Number(m[2]), Number(m[3] ?? 0)];
  return t[0] > 23 || t[1] > 59 || t[2] > 59 ? undefined : t;
}

const OWN_TIME = String.raw`(?:[T ](\d{1,2}):(\d{2})(?::(\d{2}))?)?`;

/**
 * A date with fields checked, in the user's zone; null for a day that does not exist. Without a
 * time it is a day alone, kept at local noon.
 */
export function dateOf(y: number, mo: number, d: number, time?: readonly number[]): number | null {
  if (time === undefined) return validDateFields(y, mo, d) ? localTime(y, mo, d) : null;
  const [h = 0, mi = 0, s = 0] = time;
  if (!validDateFields(y, mo, d, h, mi, s)) return null;
  return localTime(y, mo, d, h, mi, s);
}

const ownTime = (m: RegExpExecArray, at: number): number[] | null =>
  m[at] === undefined ? null : [Number(m[at]), Number(m[at + 1]), Number(m[at + 2] ?? 0)];

const ISO = new RegExp(String.raw`^(\d{4})-(\d{2})-(\d{2})${OWN_TIME}$`);
const DMY4 = new RegExp(String.raw`^(\d{1,2})\.(\d{1,2})\.(\d{4})${OWN_TIME}$`);

/** YYYY-MM-DD or D.M.YYYY, each with an optional own time (the ZenMoney and Эльба form). */
export function isoOrDottedDate(text: string): number | null {
  const t = text.trim();
  let m = ISO.exec(t);
  if (m) return dateOf(Number(m[1]), Number(m[2]), Number(m[3]), ownTime(m, 4) ?? undefined);
  m = DMY4.exec(t);
  if (m) return dateOf(Number(m[3]), Number(m[2]), Number(m[1]), ownTime(m, 4) ?? undefined);
  return null;
}

const ISO_BARE = new RegExp(String.raw`^(\d{4})-(\d{2})-(\d{2})${OWN_TIME}$`);
const DMY_SEP = /^(\d{1,2})[./](\d{1,2})[./](\d{4})$/;

/**
 * YYYY-MM-DD with its own time or the time cell's, or D.M.YYYY / D/M/YYYY with the time cell's;
 * a slash date month first when the file's order is.
 */
export function dateWithTimeCell(text: string, time: string, order: SlashOrder = 'day-first'): number | null {
  const t = text.trim();
  let m = ISO_BARE.exec(t);
  if (m) return dateOf(Number(m[1]), Number(m[2]), Number(m[3]), ownTime(m, 4) ?? timeCell(time));
  m = DMY_SEP.exec(t);
  if (!m) return null;
  const [a, b] = [Number(m[1]), Number(m[2])];
  const monthFirst = order === 'month-first' && t.includes('/');
  return dateOf(Number(m[3]), monthFirst ? a : b, monthFirst ? b : a, timeCell(time));
}
