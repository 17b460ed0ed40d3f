import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { pluralRu } from './plural';

const OPERATION = ['операция', 'операции', 'операций'] as const;
const MONTH = ['месяц', 'месяца', 'месяцев'] as const;

describe('pluralRu', () => {
  it.each([
    [0, 'операций'],
    [1, 'операция'],
    [2, 'операции'],
    [4, 'операции'],
    [5, 'операций'],
    [11, 'операций'],
    [12, 'операций'],
    [14, 'операций'],
    [15, 'операций'],
    [19, 'операций'],
    [21, 'операция'],
    [22, 'операции'],
    [25, 'операций'],
    [101, 'операция'],
    [111, 'операций'],
    [112, 'операций'],
    [1001, 'операция'],
    [-1, 'операция'],
    [-3, 'операции'],
    [-11, 'операций'],
  ])('%d %s', (n, form) => {
    expect(pluralRu(n, OPERATION)).toBe(form);
  });

  // "1,5 месяца", "5,5 месяца", "0,5 месяца", "11,5 месяца": the fraction decides, not its digits.
  it.each([1.5, 5.5, 0.5, 11.5, 21.25, -2.5])('a fraction %d takes the genitive singular', (n) => {
    expect(pluralRu(n, MONTH)).toBe('месяца');
  });

  it.each([Number.NaN, Number.POSITIVE_INFINITY])('%d reads as many', (n) => {
    expect(pluralRu(n, MONTH)).toBe('месяцев');
  });

  it('agrees with the platform plural rules for whole numbers and tenths', () => {
    const rules = new Intl.PluralRules('ru');
    const index = { one: 0, few: 1, many: 2, other: 1 } as Record<string, number>;
    fc.assert(
      fc.property(
        fc.integer({ min: -1_000_000, max: 1_000_000 }),
        fc.integer({ min: 0, max: 9 }),
        (k, tenth) => {
          const n = k + Math.sign(k || 1) * (tenth / 10);
          expect(pluralRu(n, OPERATION)).toBe(OPERATION[index[rules.select(n)] ?? -1]);
        },
      ),
    );
  });
});
