// Column meanings of the generic path: the guess from the headers and the conversion of one row.
import { parseAmountCell, parseDateCell } from './cells';
import type { ColumnMapping, ColumnTarget, ImportPreviewRow } from './types';

export const COLUMN_TARGET_LABELS: Record<ColumnTarget, string> = {
  ignore: '— игнорировать —',
  date: 'Дата',
  amount: 'Сумма',
  'amount-debit': 'Сумма расхода',
  'amount-credit': 'Сумма дохода',
  description: 'Описание',
  category: 'Категория',
  counterparty: 'Контрагент',
  account: 'Счёт операции',
  'account-target': 'Счёт назначения (перевод)',
};

export const COLUMN_TARGETS = Object.keys(COLUMN_TARGET_LABELS) as ColumnTarget[];

// Order matters: the first match decides, so "Счёт назначения" is a description.
const GUESSES: readonly [RegExp, ColumnTarget][] = [
  [/дата|date|datetime/, 'date'],
  [/^расход|debit|debit_amount|withdrawal|списан/, 'amount-debit'],
  [/^доход|credit|credit_amount|deposit|поступил/, 'amount-credit'],
  [/^(?:сумма|amount|total|value)$/, 'amount'],
  [/опис|description|details|memo|комментар|назначен/, 'description'],
  [
    /счёт.*(?:назнач|получател|перевод|куда|target|to)|target_account|to_account|destination|назначения|перевод.*на/,
    'account-target',
  ],
  [/^(?:счёт|счет|account)$|со.*счёта|from.*account|source.*account|карт[а-яё]+$/, 'account'],
  [/получател|плательщ|counterparty|payee|контрагент|sender/, 'counterparty'],
  [/катег|category/, 'category'],
];

export function guessColumnTarget(header: string): ColumnTarget {
  const h = header.toLocaleLowerCase('ru');
  for (const [pattern, target] of GUESSES) if (pattern.test(h)) return target;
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
  if (by.amount !== undefined) {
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
  };
}
