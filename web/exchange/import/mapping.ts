// Column meanings of the generic path: the guess from the headers and the conversion of one row.
import { currencyCode, type DecimalMark, parseAmountCell, parseDateCell, type SlashOrder } from './cells';
import type { ColumnMapping, ColumnTarget, ImportPreviewRow } from './types';

export const COLUMN_TARGET_LABELS: Record<ColumnTarget, string> = {
  ignore: '— игнорировать —',
  date: 'Дата',
  amount: 'Сумма',
  'amount-minor': 'Сумма в копейках (целое число)',
  'amount-debit': 'Сумма расхода',
  'amount-credit': 'Сумма дохода',
  description: 'Описание',
  category: 'Категория',
  counterparty: 'Контрагент',
  account: 'Счёт операции',
  'account-target': 'Счёт назначения (перевод)',
  currency: 'Валюта',
  kind: 'Тип операции',
};

export const COLUMN_TARGETS = Object.keys(COLUMN_TARGET_LABELS) as ColumnTarget[];

// Order matters: the first match decides. A target account comes before the description, so
// "Счёт назначения" (this program's own export) is the transfer's other account while
// "Назначение платежа" stays the description.
const GUESSES: readonly [RegExp, ColumnTarget][] = [
  [/дата|date|datetime|^occurred_at$/, 'date'],
  // This program's own export writes the amount in minor units under this name.
  [/^amount_minor$/, 'amount-minor'],
  [/^расход|debit|debit_amount|withdrawal|списан/, 'amount-debit'],
  [/^(?:доход|приход)|credit|credit_amount|deposit|поступил/, 'amount-credit'],
  [
    /^(?:сумма|amount|total|value)$|^сумма (?:в валюте сч[её]та|операции|платежа|в валюте операции)$/,
    'amount',
  ],
  [
    /сч[её]т.*(?:назнач|получател|перевод|куда|target|to)|target_account|to_account|destination|перевод.*на/,
    'account-target',
  ],
  [/опис|description|details|memo|комментар|назначен/, 'description'],
  [/^(?:счёт|счет|account|account_name)$|со.*сч[её]та|from.*account|source.*account|карт[а-яё]+$/, 'account'],
  [/получател|плательщ|counterparty|payee|контрагент|sender/, 'counterparty'],
  [/катег|category/, 'category'],
  [/^(?:валюта|currency|currency_code)$/, 'currency'],
  [/^(?:тип|kind|тип операции)$/, 'kind'],
];

// Bank requisites: digits, never a name, whatever else the header says ("ИНН контрагента").
const REQUISITE =
  /инн|кпп|бик|\b(?:inn|kpp|bik|iban)\b|(?:номер|№)\s*сч[её]та|сч[её]т\s*№|[рк]\/с|account\s*(?:number|no\b)|сч[её]т\s+(?:контрагент|получател|плательщик)/;
// A card's number ("*6833") names no account; the user may still choose it as one.
const CARD_NUMBER = /(?:номер|№|number|no\b).*(?:карт|card)|(?:карт|card).*(?:номер|№|number)/;

export function guessColumnTarget(header: string): ColumnTarget {
  const h = header.toLocaleLowerCase('ru').trim();
  for (const [pattern, target] of GUESSES) {
    if (!pattern.test(h)) continue;
    if (target === 'counterparty' && REQUISITE.test(h)) return 'ignore';
    if ((target === 'account' || target === 'account-target') && CARD_NUMBER.test(h)) return 'ignore';
    return target;
  }
  return 'ignore';
}

// Among several columns guessed as one target, the one that names the operation itself: its
// date before the processing or payment date, the amount in the account's currency first.
const PREFERRED: Partial<Record<ColumnTarget, readonly RegExp[]>> = {
  date: [
    /^(?:дата|date)$/,
    /совершени|операци|transaction|occurred|^date$/,
    /^(?!.*(?:обработ|платеж|списан|processing|posted|value|плановая|фактическая)).*$/,
  ],
  amount: [/^(?:сумма|amount)$/, /в валюте сч[её]та/, /операции|платежа/],
};

/**
 * Column meanings from the headers, and the first row's cells when known. Where several columns
 * are guessed as one target only one keeps it (a filled one first, then the one named best); the
 * others are left for the user to choose, never silently overwritten by the last.
 */
export function guessColumnTargets(headers: readonly string[], firstRow?: readonly string[]): ColumnMapping {
  if (firstRow && headers.length > 0 && headers.every((h) => h.trim() === '')) return byContent(firstRow);
  const mapping: ColumnMapping = {};
  const byTarget = new Map<ColumnTarget, number[]>();
  headers.forEach((h, i) => {
    const t = guessColumnTarget(h);
    mapping[i] = t;
    if (t !== 'ignore') byTarget.set(t, [...(byTarget.get(t) ?? []), i]);
  });
  for (const [target, columns] of byTarget) {
    // Descriptions are joined, not chosen among.
    if (columns.length < 2 || target === 'description') continue;
    const filled = (i: number) => firstRow === undefined || (firstRow[i] ?? '').trim() !== '';
    const rank = (i: number) => {
      const h = (headers[i] ?? '').toLocaleLowerCase('ru').trim();
      const at = (PREFERRED[target] ?? []).findIndex((p) => p.test(h));
      return at < 0 ? Number.MAX_SAFE_INTEGER : at;
    };
    const kept = [...columns].sort(
      (a, b) => Number(filled(b)) - Number(filled(a)) || rank(a) - rank(b) || a - b,
    )[0] as number;
    for (const i of columns) if (i !== kept) mapping[i] = 'ignore';
  }
  return mapping;
}

/** A file with no header: its first date and its first other amount, by what the cells hold. */
function byContent(row: readonly string[]): ColumnMapping {
  const mapping: ColumnMapping = {};
  row.forEach((_, i) => {
    mapping[i] = 'ignore';
  });
  const date = row.findIndex((c) => parseDateCell(c) !== null);
  if (date >= 0) mapping[date] = 'date';
  const amount = row.findIndex((c, i) => i !== date && parseAmountCell(c, 2) !== null);
  if (amount >= 0) mapping[amount] = 'amount';
  return mapping;
}

export const ERROR_PREFIX = 'Не распознано: ';
export const currencyMismatch = (row: string, account: string) =>
  `Валюта строки «${row}» не совпадает с валютой счёта «${account}»`;
export const unknownCurrency = (code: string) => `Неизвестная валюта «${code}»`;

const orNull = (s: string | undefined): string | null => {
  const t = (s ?? '').trim();
  return t === '' ? null : t;
};

// The mapped columns in index order, once per mapping: a file converts every row with one.
const compiled = new WeakMap<ColumnMapping, [number, ColumnTarget][]>();
function mappedColumns(mapping: ColumnMapping): [number, ColumnTarget][] {
  let list = compiled.get(mapping);
  if (!list) {
    list = Object.keys(mapping)
      .map(Number)
      .sort((a, b) => a - b)
      .map((i): [number, ColumnTarget] => [i, mapping[i] as ColumnTarget])
      .filter(([, t]) => t !== undefined && t !== 'ignore');
    compiled.set(mapping, list);
  }
  return list;
}

/**
 * One row by the mapping. Of several columns of one target the first filled one counts (the
 * descriptions are joined); slash dates are read in the given order, day first by default.
 */
export function convertMappedRow(
  cells: readonly string[],
  mapping: ColumnMapping,
  delimiter: string,
  order: SlashOrder = 'day-first',
  mark: DecimalMark | null = null,
): ImportPreviewRow {
  const by: Partial<Record<ColumnTarget, string>> = {};
  const descriptions: string[] = [];
  for (const [i, target] of mappedColumns(mapping)) {
    const cell = cells[i] ?? '';
    if (target === 'description' && cell.trim() !== '') descriptions.push(cell.trim());
    if (by[target] === undefined || (by[target].trim() === '' && cell.trim() !== '')) by[target] = cell;
  }
  if (descriptions.length > 1) by.description = descriptions.join(' · ');
  const date = by.date === undefined ? null : parseDateCell(by.date, order === 'day-first');
  const kind = by.kind === undefined ? null : kindOf(by.kind);

  let amountMinor: number | null = null;
  let sign: -1 | 0 | 1 | null = null;
  if (by['amount-minor'] !== undefined) {
    const a = parseMinorCell(by['amount-minor']);
    if (a) {
      amountMinor = a.amountMinor;
      sign = a.sign;
    }
  } else if (by.amount !== undefined) {
    const a = parseAmountCell(by.amount, 2, mark);
    if (a) {
      // An amount written without a sign takes it from the row's kind ("Расход" 359.67).
      const unsigned = !/[-+\u2212]/.test(by.amount);
      const flip = unsigned && a.amountMinor > 0 && kind === 'expense';
      amountMinor = flip ? -a.amountMinor : a.amountMinor;
      sign = flip ? -1 : a.sign;
    }
  } else if (by['amount-debit'] !== undefined || by['amount-credit'] !== undefined) {
    const debit = (by['amount-debit'] ?? '').trim();
    const credit = (by['amount-credit'] ?? '').trim();
    const d = debit === '' ? null : parseAmountCell(debit, 2, mark);
    const c = credit === '' ? null : parseAmountCell(credit, 2, mark);
    if (d && d.amountMinor !== 0) {
      amountMinor = -Math.abs(d.amountMinor);
      sign = -1;
    } else if (c && c.amountMinor !== 0) {
      amountMinor = Math.abs(c.amountMinor);
      sign = 1;
    }
  }

  const errors: string[] = [];
  if (date === null) errors.push('дата');
  if (amountMinor === null || amountMinor === 0) errors.push('сумма');

  let accountName = orNull(by.account);
  let accountTargetName = orNull(by['account-target']);
  if (accountName === null && accountTargetName !== null) {
    accountName = accountTargetName;
    accountTargetName = null;
  }
  const isTransfer =
    accountName !== null &&
    accountTargetName !== null &&
    accountName.toLocaleLowerCase('ru') !== accountTargetName.toLocaleLowerCase('ru');
  const code = orNull(by.currency);
  const currency = code === null ? null : currencyCode(code);

  return {
    raw: cells.join(delimiter),
    date,
    amountMinor,
    sign,
    description: orNull(by.description),
    categoryName: orNull(by.category),
    counterpartyName: orNull(by.counterparty),
    accountName,
    accountTargetName,
    isTransfer,
    error: errors.length > 0 ? ERROR_PREFIX + errors.join(', ') : null,
    ...(by.currency !== undefined ? { currency } : {}),
    ...(isTransfer && kind === 'transfer' && amountMinor !== null && amountMinor > 0
      ? { pairedLeg: true }
      : {}),
  };
}

/** A whole number of minor units, as this program's export writes amounts. */
function parseMinorCell(text: string): { amountMinor: number; sign: -1 | 0 | 1 } | null {
  const t = text.trim().replace(/\u2212/g, '-');
  if (!/^[+-]?\d+$/.test(t)) return null;
  const n = Number(t);
  if (!Number.isSafeInteger(n)) return null;
  return { amountMinor: n === 0 ? 0 : n, sign: n === 0 ? 0 : n < 0 ? -1 : 1 };
}

// The words banks and programs write in a kind column, in lower case.
const KIND_WORDS: Record<string, 'income' | 'expense' | 'transfer' | 'adjustment'> = {
  income: 'income',
  доход: 'income',
  приход: 'income',
  поступление: 'income',
  зачисление: 'income',
  пополнение: 'income',
  credit: 'income',
  deposit: 'income',
  expense: 'expense',
  расход: 'expense',
  списание: 'expense',
  debit: 'expense',
  outcome: 'expense',
  withdrawal: 'expense',
  payment: 'expense',
  покупка: 'expense',
  оплата: 'expense',
  transfer: 'transfer',
  перевод: 'transfer',
  adjustment: 'adjustment',
  коррекция: 'adjustment',
};
/** A kind column's word as the operation's kind, or null for a word no rule knows. */
export const kindOf = (text: string) =>
  KIND_WORDS[text.trim().toLocaleLowerCase('ru').replace(/ё/g, 'е')] ?? null;
