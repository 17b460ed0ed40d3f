import { describe, expect, it } from 'vitest';
import { formatMinor, MoneyParseError, normalizeDecimalText, parseMinor, pickRateBasis } from './money';

describe('parseMinor with 2 digits', () => {
  it.each([
    ['1 234,5', 123450],
    ['1\u00a0234.50', 123450],
    ['1\u202f234', 123400],
    [' 12 ', 1200],
    ['+7', 700],
    ['-0,01', -1],
    ['0.1', 10],
    ['-5', -500],
    ['007', 700],
    ['90071992547409,91', Number.MAX_SAFE_INTEGER],
  ])('%j gives %i', (text, amount) => {
    expect(parseMinor(text, 2)).toBe(amount);
  });

  it('reads minus zero as plain zero', () => {
    expect(Object.is(parseMinor('-0', 2), 0)).toBe(true);
    expect(Object.is(parseMinor('-0,00', 2), 0)).toBe(true);
  });

  it.each([
    ['1,234', 'Слишком много знаков после запятой: "1,234" для minor_unit=2'],
    ['1.234,5', 'Неоднозначный десятичный разделитель: "1.234,5"'],
    ['1,2,3', 'Несколько разделителей: "1,2,3"'],
    ['1..2', 'Несколько разделителей: "1..2"'],
    [',5', 'Не число: ",5"'],
    ['5,', 'Не число: "5,"'],
    ['', 'Не число: ""'],
    ['abc', 'Не число: "abc"'],
    ['--1', 'Не число: "--1"'],
    ['1e5', 'Не число: "1e5"'],
    ['9'.repeat(400), `Переполнение: "${'9'.repeat(400)}"`],
    ['90071992547409,92', 'Переполнение: "90071992547409,92"'],
  ])('refuses %j', (text, message) => {
    let error: unknown;
    try {
      parseMinor(text, 2);
    } catch (e) {
      error = e;
    }
    expect(error).toBeInstanceOf(MoneyParseError);
    expect((error as MoneyParseError).name).toBe('MoneyParseError');
    expect((error as MoneyParseError).message).toBe(message);
  });

  it('quotes the text as given, before the blanks are removed', () => {
    expect(() => normalizeDecimalText(' 1 .2,3')).toThrow('Неоднозначный десятичный разделитель: " 1 .2,3"');
  });

  it('accepts fewer fraction digits than allowed and none with 0 digits', () => {
    expect(parseMinor('12', 0)).toBe(12);
    expect(() => parseMinor('1,5', 0)).toThrow(MoneyParseError);
    expect(parseMinor('1,5', 3)).toBe(1500);
  });
});

describe('formatMinor', () => {
  it.each([
    [123450, 2, '1234.50'],
    [-5, 2, '-0.05'],
    [0, 2, '0.00'],
    [-0, 2, '0.00'],
    [-123456789, 2, '-1234567.89'],
    [7, 0, '7'],
    [1234, 3, '1.234'],
  ])('%i with %i digits gives %j', (amount, digits, text) => {
    expect(formatMinor(amount, digits)).toBe(text);
  });

  it('round-trips with parseMinor', () => {
    for (const amount of [1, -1, 99, 100, -100001, 2 ** 40]) {
      expect(parseMinor(formatMinor(amount, 2), 2)).toBe(amount);
    }
  });
});

describe('pickRateBasis', () => {
  it.each([
    [
      { srcCurrency: 'RUB', dstCurrency: 'USD', derivedRate: 0.011, remembered: 'per-src' as const },
      'per-src',
    ],
    [{ srcCurrency: 'USD', dstCurrency: 'RUB', derivedRate: 90, remembered: 'per-dst' as const }, 'per-dst'],
    [{ srcCurrency: 'USD', dstCurrency: 'RUB', derivedRate: 90 }, 'per-src'],
    [{ srcCurrency: 'USD', dstCurrency: 'RUB', derivedRate: 1 }, 'per-src'],
    [{ srcCurrency: 'RUB', dstCurrency: 'USD', derivedRate: 0.011 }, 'per-dst'],
    [{ srcCurrency: 'RUB', dstCurrency: 'USD', derivedRate: null }, 'per-dst'],
    [{ srcCurrency: 'RUB', dstCurrency: 'USD', derivedRate: 0 }, 'per-dst'],
    [{ srcCurrency: 'EUR', dstCurrency: 'JPY', derivedRate: -3 }, 'per-src'],
    [{ srcCurrency: 'XYZ', dstCurrency: 'EUR', derivedRate: null }, 'per-dst'],
    [{ srcCurrency: 'XYZ', dstCurrency: 'ABC', derivedRate: null }, 'per-src'],
  ])('%j gives %s', (input, basis) => {
    expect(pickRateBasis(input)).toBe(basis);
  });
});
