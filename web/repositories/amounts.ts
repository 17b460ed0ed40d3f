// Amounts as a book stores them: whole minor units, an expense negative, halves rounded up.
import { InvalidAmountError } from './errors';

/** The amount itself when it is a whole number of minor units; anything else is refused. */
export function minorUnits(value: unknown, field: string): number {
  if (typeof value !== 'number' || !Number.isSafeInteger(value)) throw new InvalidAmountError(field, value);
  return value;
}

/** As minorUnits, letting an absent amount (undefined or null) through. */
export function optionalMinorUnits<T extends null | undefined>(value: number | T, field: string): number | T {
  return value === undefined || value === null ? value : minorUnits(value, field);
}

/** An expense is stored negative, every other kind positive. */
export function signedAmount(kind: string, amount: number): number {
  const abs = Math.abs(amount);
  return kind === 'expense' ? -abs : abs;
}

/** Rounds to the nearest integer, halves towards positive infinity; -0 becomes 0. */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5) + 0;
}
