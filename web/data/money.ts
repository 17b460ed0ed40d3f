// Money amounts typed by the user: integer minor units in data, text only at the edges.
import { CURRENCIES, isCurrencyCode } from '@base/currencies';

export class MoneyParseError extends Error {
  override name = 'MoneyParseError';
  constructor(
    message: string,
    readonly input: string,
  ) {
    super(message);
  }
}

const q = (text: string) => `"${text}"`;

/** Removes blanks (including no-break spaces) and turns a single comma into a point. */
export function normalizeDecimalText(text: string): string {
  const d = text.trim().replace(/[\s\u00a0\u202f]/g, '');
  if (d.includes('.') && d.includes(',')) {
    throw new MoneyParseError(`Неоднозначный десятичный разделитель: ${q(text)}`, text);
  }
  if (d.split('.').length > 2 || d.split(',').length > 2) {
    throw new MoneyParseError(`Несколько разделителей: ${q(text)}`, text);
  }
  return d.replace(',', '.');
}

const DECIMAL = /^([+-]?)(\d+)(?:\.(\d+))?$/;

export function parseMinor(text: string, minorDigits: number): number {
  const d = normalizeDecimalText(text);
  const m = DECIMAL.exec(d);
  if (!m) throw new MoneyParseError(`Не число: ${q(text)}`, text);
  const [, sign = '', whole = '', fraction = ''] = m;
  if (fraction.length > minorDigits) {
    throw new MoneyParseError(
      `Слишком много знаков после запятой: ${q(text)} для minor_unit=${minorDigits}`,
      text,
    );
  }
  const wholeValue = Number(whole);
  const fractionValue = Number(fraction.padEnd(minorDigits, '0') || '0');
  const amount = wholeValue * 10 ** minorDigits + fractionValue;
  // Beyond 2^53 the amount would silently lose its last digits: refused like an infinite one.
  if (!Number.isFinite(wholeValue) || !Number.isFinite(fractionValue) || !Number.isSafeInteger(amount)) {
    throw new MoneyParseError(`Переполнение: ${q(text)}`, text);
  }
  // "-0" and "-0,00" are zero, not negative zero.
  return sign === '-' && amount !== 0 ? -amount : amount;
}

/** Plain decimal text without grouping: 123450 with 2 digits gives "1234.50". */
export function formatMinor(amount: number, minorDigits: number): string {
  const negative = amount < 0;
  const abs = Math.abs(amount);
  if (minorDigits <= 0) return `${negative ? '-' : ''}${abs}`;
  const scale = 10 ** minorDigits;
  const whole = Math.floor(abs / scale);
  const rest = abs - whole * scale;
  return `${negative ? '-' : ''}${whole}.${String(rest).padStart(minorDigits, '0')}`;
}

export type RateBasis = 'per-src' | 'per-dst';

const usdValue = (code: string) => (isCurrencyCode(code) ? CURRENCIES[code].usdValue : 1);

export function pickRateBasis(input: {
  srcCurrency: string;
  dstCurrency: string;
  derivedRate: number | null;
  remembered?: RateBasis | undefined;
}): RateBasis {
  if (input.remembered === 'per-src' || input.remembered === 'per-dst') return input.remembered;
  const rate = input.derivedRate;
  if (rate !== null && Number.isFinite(rate) && rate > 0) return rate >= 1 ? 'per-src' : 'per-dst';
  return usdValue(input.dstCurrency) > usdValue(input.srcCurrency) ? 'per-dst' : 'per-src';
}
