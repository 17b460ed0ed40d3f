// Column meanings of the generic path: the guess from the headers and the conversion of one row.
import { parseAmountCell, parseDateCell } from './cells';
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

// Order matters: the first match decides, so "Счёт назначения" is a description.
const GUESSES: readonly [RegExp, ColumnTarget][] = [
  [/дата|date|datetime|^occurred_at$/, 'date'],
  // This program's own export writes the amount in minor units under this name.
  [/^amount_minor$/, 'amount-minor'],
  [/^расход|debit|debit_amount|withdrawal|списан/, 'amount-debit'],
  [/^доход|credit|credit_amount|deposit|поступил/, 'amount-credit'],
  [/^(?:сумма|amount|total|value)$/, 'amount'],
  [/опис|description|details|memo|комментар|назначен/, 'description'],
  [
    /счёт.*(?:назнач|получател|перевод|куда|target|to)|target_account|to_account|destination|назначения|перевод.*на/,
    'account-target',
  ],
  [/^(?:счёт|счет|account|account_name)$|со.*счёта|from.*account|source.*account|карт[а-яё]+$/, 'account'],
  [/получател|плательщ|counterparty|payee|контрагент|sender/, 'counterparty'],
  [/катег|category/, 'category'],
  [/^(?:валюта|currency|currency_code)$/, 'currency'],
  [/^(?:тип|kind|тип операции)$/, 'kind'],
];

// Bank requisites: digits, never a name, whatever else the header says ("ИНН контрагента").
const REQUISITE =
  /инн|кпп|бик|\b(?:inn|kpp|bik|iban)\b|(?:номер|№)\s*сч[её]та|сч[её]т\s*№|[рк]\/с|account\s*(?:number|no\b)|сч[её]т\s+(?:контрагент|получател|плательщик)/;

export function guessColumnTarget(header: string): ColumnTarget {
  const h = header.toLocaleLowerCase('ru');
  for (const [pattern, target] of GUESSES) {
    if (!pattern.test(h)) continue;
    return target === 'counterparty' && REQUISITE.test(h) ? 'ignore' : target;
  }
  return 'ignore';
}

export function guessColumnTargets(headers: readonly string[]): ColumnMapping {
  const mapping: ColumnMapping = {};
  headers.forEach((h, i) => {
    mapping[i] = guessColumnTarget(h);
  });
  return mapping;
}

export const ERROR_PREFIX = 'Не распознано: ';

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

export function convertMappedRow(
  cells: readonly string[],
  mapping: ColumnMapping,
  delimiter: string,
): ImportPreviewRow {
  const by: Partial<Record<ColumnTarget, string>> = {};
  for (const [i, target] of mappedColumns(mapping)) by[target] = cells[i] ?? '';
  const date = by.date === undefined ? null : parseDateCell(by.date, true);

  let amountMinor: number | null = null;
  let sign: -1 | 0 | 1 | null = null;
  if (by['amount-minor'] !== undefined) {
    const a = parseMinorCell(by['amount-minor']);
    if (a) {
      amountMinor = a.amountMinor;
      sign = a.sign;
    }
  } else if (by.amount !== undefined) {
    const a = parseAmountCell(by.amount, 2);
    if (a) {
      amountMinor = a.amountMinor;
      sign = a.sign;
    }
  } else if (by['amount-debit'] !== undefined || by['amount-credit'] !== undefined) {
    const debit = (by['amount-debit'] ?? '').trim();
    const credit = (by['amount-credit'] ?? '').trim();
    const d = debit === '' ? null : parseAmountCell(debit, 2);
    const c = credit === '' ? null : parseAmountCell(credit, 2);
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
  const kind = by.kind === undefined ? null : kindOf(by.kind);
  const currency = orNull(by.currency)?.toUpperCase() ?? null;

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

const KIND_WORDS: Record<string, 'income' | 'expense' | 'transfer' | 'adjustment'> = {
  income: 'income',
  доход: 'income',
  expense: 'expense',
  расход: 'expense',
  transfer: 'transfer',
  перевод: 'transfer',
  adjustment: 'adjustment',
  коррекция: 'adjustment',
};
const kindOf = (text: string) => KIND_WORDS[text.trim().toLocaleLowerCase('ru')] ?? null;
