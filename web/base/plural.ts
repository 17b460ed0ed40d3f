// The Russian plural, the one rule every screen that counts in Russian words uses.

/**
 * The form of [one, few, many] that follows n: 1 операция, 3 операции, 5 операций, 11–14 take
 * many. A fraction takes the genitive singular whatever its digits ("1,5 месяца", "5,5 дня"),
 * which is the few form of every noun counted.
 */
export function pluralRu(n: number, forms: readonly [string, string, string]): string {
  if (!Number.isFinite(n)) return forms[2];
  if (!Number.isInteger(n)) return forms[1];
  const abs = Math.abs(n);
  const mod10 = abs % 10;
  const mod100 = abs % 100;
  if (mod100 >= 11 && mod100 <= 14) return forms[2];
  if (mod10 === 1) return forms[0];
  if (mod10 >= 2 && mod10 <= 4) return forms[1];
  return forms[2];
}
