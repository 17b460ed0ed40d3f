import { describe, expect, it } from 'vitest';
import {
  ACCOUNT_WEIGHTS,
  INN10_WEIGHTS,
  INN12_WEIGHTS_1,
  INN12_WEIGHTS_2,
  isValidInn,
  validateBik,
  validateInn,
  validateKpp,
  validateOgrn,
  validateSettlementAccount,
} from './requisites';

// Valid numbers are built here by computing their check digits.
const weighted = (digits: string, weights: readonly number[]) =>
  weights.reduce((s, w, i) => s + Number(digits[i]) * w, 0);
const inn10 = (nine: string) => nine + ((weighted(nine, INN10_WEIGHTS) % 11) % 10);
const inn12 = (ten: string) => {
  const eleven = ten + ((weighted(ten, INN12_WEIGHTS_1) % 11) % 10);
  return eleven + ((weighted(eleven, INN12_WEIGHTS_2) % 11) % 10);
};
const ogrn = (body: string) => body + String((BigInt(body) % (body.length === 12 ? 11n : 13n)) % 10n);
const account = (bik: string, nineteen: string) => {
  for (let d = 0; d <= 9; d++) {
    const full = bik.slice(-3) + nineteen + d;
    const sum = [...full].reduce((s, c, i) => s + ((Number(c) * (ACCOUNT_WEIGHTS[i] as number)) % 10), 0);
    if (sum % 10 === 0) return nineteen + d;
  }
  throw new Error('no check digit');
};
const bump = (text: string, i: number) =>
  text.slice(0, i) + String((Number(text[i]) + 1) % 10) + text.slice(i + 1);

const INN10 = inn10('770708389');
const INN12 = inn12('5001234567');
const BIK = '044525225';
const ACCOUNT = account(BIK, '4070281093800012345');

describe('validateInn', () => {
  it.each([
    [INN10, null],
    [INN12, null],
    [bump(INN10, 9), 'checksum_mismatch'],
    [bump(INN12, 11), 'checksum_mismatch'],
    [bump(INN12, 10), 'checksum_mismatch'],
    [`${INN10.slice(0, 4)} ${INN10.slice(4)}`, 'non_digits'],
    ['12345678901', 'bad_length'],
    ['', 'empty'],
    ['١٢٣٤٥٦٧٨٩٠', 'non_digits'],
  ])('%j: %s', (text, error) => {
    expect(validateInn(text)).toEqual(error ? { valid: false, error } : { valid: true });
    expect(isValidInn(text)).toBe(error === null);
  });

  it('checks both digits of a 12-digit INN: first right, second wrong', () => {
    expect(validateInn(bump(INN12, 11))).toEqual({ valid: false, error: 'checksum_mismatch' });
    expect(validateInn(INN12.slice(0, 11))).toEqual({ valid: false, error: 'bad_length' });
  });
});

describe('validateOgrn', () => {
  const bigBody = '98765432109876';
  it.each([
    [ogrn('102770013219'), null],
    [ogrn(bigBody), null],
    [bump(ogrn(bigBody), 14), 'checksum_mismatch'],
    [bump(ogrn('102770013219'), 12), 'checksum_mismatch'],
    ['12345678901234', 'bad_length'],
    ['1027700132I95', 'non_digits'],
    ['', 'empty'],
  ])('%j: %s', (text, error) => {
    expect(validateOgrn(text)).toEqual(error ? { valid: false, error } : { valid: true });
  });
});

describe('validateKpp', () => {
  it.each([
    ['773601001', null],
    ['7736AB001', null],
    ['7736ab001', 'bad_format'],
    ['77360100', 'bad_format'],
    ['A73601001', 'bad_format'],
    ['', 'empty'],
  ])('%j: %s', (text, error) => {
    expect(validateKpp(text)).toEqual(error ? { valid: false, error } : { valid: true });
  });
});

describe('validateBik and validateSettlementAccount', () => {
  it.each([
    [BIK, null],
    ['04452522', 'bad_length'],
    ['04452522x', 'non_digits'],
    ['', 'empty'],
  ])('BIK %j: %s', (text, error) => {
    expect(validateBik(text)).toEqual(error ? { valid: false, error } : { valid: true });
  });

  it.each([
    [ACCOUNT, BIK, null],
    [bump(ACCOUNT, 5), BIK, 'checksum_mismatch'],
    [ACCOUNT, '044525226', 'checksum_mismatch'],
    [ACCOUNT, '04452522', 'bik_invalid'],
    [ACCOUNT, '', 'bik_invalid'],
    [ACCOUNT.slice(1), BIK, 'bad_length'],
    [`${ACCOUNT.slice(0, 19)}-`, BIK, 'non_digits'],
    ['', BIK, 'empty'],
  ])('account %j with BIK %j: %s', (acc, bik, error) => {
    expect(validateSettlementAccount(acc, bik)).toEqual(error ? { valid: false, error } : { valid: true });
  });
});
