// Display forms of money and per cents. Data stays integer minor units; these functions never
// throw, so a bad value shows as something rather than breaking a screen.

import { CURRENCY_CODES, currencySign } from '@base/currencies';

export const MINUS = '\u2212';

export const currencySymbol = currencySign;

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
export const CURRENCY_LIST_ORDER: readonly string[] = CURRENCY_CODES;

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
