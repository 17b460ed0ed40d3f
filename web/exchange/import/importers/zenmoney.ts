// ZenMoney's spreadsheet export: one row per operation with an outcome and an income side.

import { parseCsv } from '../csv';
import { decodeUtf8Lenient } from '../decode';
import type { ImportParseResult, TabularData } from '../types';
import { parseXlsx } from '../xlsx';
import { byParentThenName, splitCategory } from './category-names';
import { importerAmount, isoOrDottedDate } from './cell-values';
import * as HEADERS from './header-aliases';
import { cellAt, matchColumns, missingFields } from './header-columns';
import { ImportCollector } from './import-collector';
import { hintCurrency, ImporterError, type ImportParseInput, isZip } from './importer-input';
import { joinNonEmpty } from './note-text';

export const SOURCE = 'zenmoney';
export const LABEL = 'Дзен-мани';

const FIELDS = {
  date: ['date', 'дата'],
  categoryName: ['categoryname', 'категория'],
  payee: HEADERS.PAYEE,
  comment: ['comment', 'комментарий', 'описание'],
  outcomeAccountName: [
    'outcomeaccountname',
    'счетсписания',
    'счёт списания',
    'счёт-списания',
    'списание со счёта',
  ],
  outcome: ['outcome', 'суммасписания', 'сумма списания', 'расход'],
  outcomeCurrencyShortTitle: ['outcomecurrencyshorttitle', 'валютасписания', 'валюта списания'],
  incomeAccountName: [
    'incomeaccountname',
    'счетзачисления',
    'счёт зачисления',
    'счёт-зачисления',
    'зачисление на счёт',
  ],
  income: ['income', 'суммазачисления', 'сумма зачисления', 'доход'],
  incomeCurrencyShortTitle: ['incomecurrencyshorttitle', 'валютазачисления', 'валюта зачисления'],
} as const;
const REQUIRED = ['date', 'outcomeAccountName', 'outcome', 'incomeAccountName', 'income'] as const;

export const DEBT_ERROR = 'Долги Дзен-мани не переносятся, внесите вручную';
export const ZERO_ERROR = 'Нулевая операция (нет ни списания, ни зачисления)';
export const debtWarning = (n: number) =>
  `Пропущено долговых операций: ${n}. Долги Дзен-мани в квор.ва не переносятся — внесите вручную.`;

export async function parse(input: ImportParseInput): Promise<ImportParseResult> {
  // ZenMoney exports a spreadsheet or a ";" separated CSV of the same columns.
  let table: TabularData;
  if (isZip(input.bytes)) table = await parseXlsx(input.bytes);
  else {
    try {
      table = parseCsv(decodeUtf8Lenient(input.bytes));
    } catch (e) {
      throw new ImporterError(
        `Не удалось прочитать CSV Дзен-мани «${input.fileName}»: ${e instanceof Error ? e.message : String(e)}`,
      );
    }
  }
  const cols = matchColumns(table.headers, FIELDS);
  const missing = missingFields(cols, REQUIRED);
  if (missing.length > 0) {
    throw new ImporterError(
      `Не похоже на выгрузку Дзен-мани: в файле «${input.fileName}» нет колонок ${missing.join(', ')}.`,
    );
  }
  const currency = hintCurrency(input);
  const c = new ImportCollector();
  let debts = 0;
  for (const row of table.rows) {
    const raw = row.join(table.delimiter);
    const get = (f: keyof typeof FIELDS) => cellAt(row, cols[f]);
    const at = isoOrDottedDate(get('date'));
    if (at === null) {
      c.skip(raw, `Не распознана дата «${get('date')}»`);
      continue;
    }
    const outcome = importerAmount(get('outcome'), { emptyIsZero: true });
    const income = importerAmount(get('income'), { emptyIsZero: true });
    if (outcome === null || income === null) {
      c.skip(raw, `Не распознана сумма (списание «${get('outcome')}», зачисление «${get('income')}»)`);
      continue;
    }
    const categoryCell = get('categoryName');
    if (categoryCell.toLowerCase().startsWith('долг')) {
      debts++;
      c.skip(raw, DEBT_ERROR);
      continue;
    }
    const payee = get('payee');
    const description = joinNonEmpty([payee, get('comment')]) || null;
    const outAccount = get('outcomeAccountName');
    const inAccount = get('incomeAccountName');
    const outCurrency = get('outcomeCurrencyShortTitle') || currency;
    const inCurrency = get('incomeCurrencyShortTitle') || currency;
    const outgoing = outcome > 0 && outAccount !== '';
    const incoming = income > 0 && inAccount !== '';
    const category = categoryCell === '' ? null : splitCategory(categoryCell, '/');
    if (outgoing && incoming) {
      const exchange = outCurrency !== inCurrency;
      const text = `${exchange ? 'Обмен валют: ' : 'Перевод: '}${outAccount} → ${inAccount}${description ? ` · ${description}` : ''}`;
      const made = c.transfer(
        raw,
        { account: outAccount, currency: outCurrency, amountMinor: outcome },
        { account: inAccount, currency: inCurrency, amountMinor: income },
        at,
        text,
      );
      if (made) {
        if (exchange) c.exchanges++;
        c.payee(payee);
      }
    } else if (outgoing) {
      c.draft(
        raw,
        { account: outAccount, currency: outCurrency, kind: 'expense', amountMinor: outcome, at },
        description,
        category ?? undefined,
      );
      c.payee(payee);
    } else if (incoming) {
      c.draft(
        raw,
        { account: inAccount, currency: inCurrency, kind: 'income', amountMinor: income, at },
        description,
        category ?? undefined,
      );
    } else c.skip(raw, ZERO_ERROR);
  }
  return c.result(SOURCE, LABEL, {
    categories: byParentThenName,
    extraWarnings: debts > 0 ? [debtWarning(debts)] : [],
  });
}
