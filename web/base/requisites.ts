// Checks of Russian requisites: INN, OGRN/OGRNIP, KPP, BIK and a settlement account. The text is
// taken as given; callers strip blanks or non-digits themselves.

export type RequisiteError =
  'empty' | 'non_digits' | 'bad_length' | 'checksum_mismatch' | 'bad_format' | 'bik_invalid';

export type RequisiteCheck = { valid: true } | { valid: false; error: RequisiteError };

const OK: RequisiteCheck = { valid: true };
const fail = (error: RequisiteError): RequisiteCheck => ({ valid: false, error });

export const INN10_WEIGHTS = [2, 4, 10, 3, 5, 9, 4, 6, 8] as const;
export const INN12_WEIGHTS_1 = [7, 2, 4, 10, 3, 5, 9, 4, 6, 8] as const;
export const INN12_WEIGHTS_2 = [3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8] as const;
export const ACCOUNT_WEIGHTS: readonly number[] = Array.from(
  { length: 23 },
  (_, i) => [7, 1, 3][i % 3] as number,
);

const DIGITS = /^[0-9]+$/;

function digitsCheck(text: string, lengths: readonly number[]): RequisiteCheck | null {
  if (text === '') return fail('empty');
  if (!DIGITS.test(text)) return fail('non_digits');
  if (!lengths.includes(text.length)) return fail('bad_length');
  return null;
}

const digitAt = (text: string, i: number) => text.charCodeAt(i) - 48;

function innCheckDigit(text: string, weights: readonly number[]): number {
  let sum = 0;
  for (let i = 0; i < weights.length; i++) sum += digitAt(text, i) * (weights[i] as number);
  return (sum % 11) % 10;
}

export function validateInn(text: string): RequisiteCheck {
  const early = digitsCheck(text, [10, 12]);
  if (early) return early;
  if (text.length === 10) {
    return innCheckDigit(text, INN10_WEIGHTS) === digitAt(text, 9) ? OK : fail('checksum_mismatch');
  }
  const first = innCheckDigit(text, INN12_WEIGHTS_1) === digitAt(text, 10);
  const second = innCheckDigit(text, INN12_WEIGHTS_2) === digitAt(text, 11);
  return first && second ? OK : fail('checksum_mismatch');
}

export function validateOgrn(text: string): RequisiteCheck {
  const early = digitsCheck(text, [13, 15]);
  if (early) return early;
  // Exact integer arithmetic, whatever the length.
  const body = BigInt(text.slice(0, -1));
  const modulus = text.length === 13 ? 11n : 13n;
  const check = Number((body % modulus) % 10n);
  return check === digitAt(text, text.length - 1) ? OK : fail('checksum_mismatch');
}

const KPP = /^[0-9]{4}[0-9A-Z]{2}[0-9]{3}$/;

export function validateKpp(text: string): RequisiteCheck {
  if (text === '') return fail('empty');
  return KPP.test(text) ? OK : fail('bad_format');
}

export function validateBik(text: string): RequisiteCheck {
  return digitsCheck(text, [9]) ?? OK;
}

export function validateSettlementAccount(account: string, bik: string): RequisiteCheck {
  const early = digitsCheck(account, [20]);
  if (early) return early;
  if (!validateBik(bik).valid) return fail('bik_invalid');
  const full = bik.slice(-3) + account;
  let sum = 0;
  for (let i = 0; i < full.length; i++) sum += (digitAt(full, i) * (ACCOUNT_WEIGHTS[i] as number)) % 10;
  return sum % 10 === 0 ? OK : fail('checksum_mismatch');
}

export const isValidInn = (text: string) => validateInn(text).valid;
export const isValidOgrn = (text: string) => validateOgrn(text).valid;
export const isValidKpp = (text: string) => validateKpp(text).valid;
export const isValidBik = (text: string) => validateBik(text).valid;
export const isValidSettlementAccount = (account: string, bik: string) =>
  validateSettlementAccount(account, bik).valid;
