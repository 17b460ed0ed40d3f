import { describe, expect, it } from 'vitest';
import { sanitizeAmountInput } from './amount';
import {
  commonValueOr,
  currencySymbol,
  formatAmountMinor,
  formatAmountRounded,
  formatCompactMinor,
  formatCompactMoney,
  formatMoney,
  percentChange,
} from './format';

const codes = (s: string) => [...s].map((c) => c.codePointAt(0)!.toString(16).padStart(4, '0')).join(' ');

describe('money display', () => {
  it.each([
    [123456, 'RUB', '1 234,56 ₽'],
    [-123456, 'RUB', '−1 234,56 ₽'],
    [5, 'GBP', '0,05 GBP'],
    [-5, 'USD', '−0,05 $'],
    [0, 'EUR', '0,00 €'],
    [100, 'CNY', '1,00 ¥'],
    [123456789012, 'RUB', '1 234 567 890,12 ₽'],
    [-100000, 'RUB', '−1 000,00 ₽'],
    [12.9, 'RUB', '0,12 ₽'],
    [-12.9, 'RUB', '−0,12 ₽'],
    [Number.NaN, 'RUB', '0,00 ₽'],
  ])('formatMoney(%s, %s) = %s', (minor, code, text) => {
    expect(codes(formatMoney(minor, code))).toBe(codes(text));
  });

  it('writes U+2212 for the minus and U+0020 between groups, never a hyphen or a no-break space', () => {
    const s = formatAmountMinor(-123456789);
    expect(s.codePointAt(0)).toBe(0x2212);
    expect(s).not.toMatch(/[-\u00a0\u202f]/);
    expect(s).toBe('−1 234 567,89');
  });

  it('keeps the last digits of amounts beyond 2^53', () => {
    expect(formatAmountMinor(2 ** 53 + 2)).toBe('90 071 992 547 409,94');
  });

  it.each([
    [150, '2'],
    [-150, '−1'],
    [-151, '−2'],
    [149, '1'],
    [-49, '0'],
    [123456, '1 235'],
    [0, '0'],
  ])('formatAmountRounded(%s) = %s', (minor, text) => {
    expect(formatAmountRounded(minor)).toBe(text);
  });

  it.each([
    [99999999, '1.0M'],
    [123456789, '1.2M'],
    [1234500, '12.3k'],
    [99900, '999'],
    [99995000, '1.0M'],
    [100000, '1.0k'],
    [-123456, '−1235'],
    [0, '0'],
  ])('formatCompactMinor(%s) = %s', (minor, text) => {
    expect(formatCompactMinor(minor)).toBe(text);
  });

  it('compact money adds the sign, unknown codes show themselves', () => {
    expect(formatCompactMoney(1234500, 'RUB')).toBe('12.3k ₽');
    expect(currencySymbol('KZT')).toBe('KZT');
    expect(currencySymbol(undefined)).toBe('');
  });

  it('commonValueOr shows a value only when every non-empty entry agrees', () => {
    expect(commonValueOr(['RUB', '', null, 'RUB'], 'mixed')).toBe('RUB');
    expect(commonValueOr(['RUB', 'USD'], 'mixed')).toBe('mixed');
    expect(commonValueOr([], 'none')).toBe('none');
  });

  it.each([
    [0, 0, 0],
    [5, 0, null],
    [90, 100, -10],
    [150, 100, 50],
    [-50, -100, -50],
  ])('percentChange(%s, %s) = %s', (cur, prev, out) => {
    expect(percentChange(cur, prev)).toBe(out);
  });
});

describe('sanitizeAmountInput', () => {
  it.each([
    ['1234', '1234'],
    ['1 234\u00a0567\u202f8', '1 234\u00a0567\u202f8'],
    ['12,5', '12,5'],
    ['12.5', '12.5'],
    [',5', '0,5'],
    ['-.5', '-0.5'],
    ['+12', '+12'],
    ['1-2', '12'],
    ['--1', '-1'],
    ['+-1', '+1'],
    ['1,2,3', '1,23'],
    ['1.2,3', '1.23'],
    ['12б50', '12,50'],
    ['12ю5x6', '12,56'],
    ['abc', '0,'],
    ['-x5', '-0,5'],
    ['', ''],
  ])('%j -> %j', (typed, kept) => {
    expect(sanitizeAmountInput(typed)).toBe(kept);
  });
});
