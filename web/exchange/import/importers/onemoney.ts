// 1Money's export, as a spreadsheet or CSV.
import type { SlashOrder } from '../cells';
import { parseCsv } from '../csv';
import { decodeUtf8Lenient } from '../decode';
import type { ImportParseResult, TabularData } from '../types';
import { parseXlsx } from '../xlsx';
import { splitCategory } from './category-names';
import { dateWithTimeCell, importerAmount } from './cell-values';
import { askDateOrder, slashOrderOf } from './date-order';
import * as HEADERS from './header-aliases';
import { cellAt, matchColumns, normHeader } from './header-columns';
import { ImportCollector } from './import-collector';
import { causeOf, hintCurrency, ImporterError, type ImportParseInput, isZip } from './importer-input';
import { joinNonEmpty, splitTags, withTags } from './note-text';

export const SOURCE = 'onemoney';
export const LABEL = '1Money';

const FIELDS = {
  date: ['date', 'дата'],
  time: HEADERS.TIME,
  account: ['account', 'accountname', 'fromaccount', 'счет', 'счёт', 'счетсписания', 'счёт списания'],
  accountTo: [
    'toaccount',
    'accountto',
    'transferto',
    'счетзачисления',
    'счёт зачисления',
    'счёт назначения',
    'счетназначения',
  ],
  category: ['category', 'categoryname', 'категория'],
  subcategory: ['subcategory', 'subcategoryname', 'подкатегория'],
  note: ['note', 'memo', 'description', 'comment', 'комментарий', 'описание', 'заметка', 'примечание'],
  payee: HEADERS.PAYEE,
  type: ['type', 'тип', 'incomeexpense', 'income/expense'],
  income: ['income', 'incomeamount', 'доход'],
  expense: ['expense', 'expenseamount', 'outcome', 'расход'],
  amount: ['amount', 'sum', 'сумма'],
  currency: ['currency', 'currencycode', 'валюта'],
} as const;

function kindOf(type: string): 'income' | 'expense' | 'transfer' | null {
  const t = normHeader(type);
  if (['income', 'доход'].includes(t)) return 'income';
  if (['expense', 'расход', 'outcome', 'списание'].includes(t)) return 'expense';
  if (['transfer', 'перевод', 'trf'].includes(t)) return 'transfer';
  return null;
}

// 1Money's own Russian CSV: "СО СЧЁТА" and "НА СЧЁТ / НА КАТЕГОРИЮ" are the source and the
// target, a category for an expense's target and an income's source; a transfer's other side
// has its own amount and currency. Its balances follow after a blank line.
const OWN_FIELDS = {
  date: ['дата'],
  type: ['тип'],
  from: ['со счёта'],
  to: ['на счёт / на категорию', 'на счёт/на категорию'],
  amount: ['сумма'],
  currency: ['валюта'],
  amount2: ['сумма 2'],
  currency2: ['валюта 2'],
  tags: ['метки'],
  note: ['заметки'],
} as const;

/** The operations of 1Money's own CSV: the lines before its first blank one. */
const beforeBlankLine = (text: string) => {
  const m = /\r?\n[ \t;,]*\r?\n/.exec(text);
  return m ? text.slice(0, m.index) : text;
};

function parseOwn(table: TabularData, input: ImportParseInput): ImportParseResult | null {
  const cols = matchColumns(table.headers, OWN_FIELDS, true);
  if (cols.from < 0 || cols.to < 0 || cols.amount < 0 || cols.date < 0) return null;
  const hint = hintCurrency(input);
  const dates = dateOrderOf(table, cols.date, input);
  const c = new ImportCollector();
  for (const row of table.rows) {
    const raw = row.join(table.delimiter);
    const get = (f: keyof typeof OWN_FIELDS) => cellAt(row, cols[f]);
    const at = dateWithTimeCell(get('date'), '', dates.order);
    if (at === null) {
      c.skip(raw, 'Не распознана дата');
      continue;
    }
    const amount = importerAmount(get('amount'));
    if (amount === null || amount === 0) {
      c.skip(raw, 'Не распознана сумма');
      continue;
    }
    const kind = kindOf(get('type'));
    const currency = get('currency') || hint;
    const from = get('from');
    const to = get('to');
    const tags = splitTags(get('tags'));
    const text = withTags(get('note') || null, tags);
    if (kind === 'transfer') {
      const other = importerAmount(get('amount2'));
      if (from === '' || to === '') {
        c.skip(raw, 'Перевод без счёта-источника или счёта-назначения — пропущено');
        continue;
      }
      c.transferBetween(
        raw,
        { from, to, amountMinor: amount, currency, at, text },
        { amountMinor: other, currency: get('currency2') },
      );
      continue;
    }
    // "Расход" written unsigned is an expense; a row of no kind goes by its sign.
    const income = kind === 'income' || (kind === null && amount > 0);
    c.fromTo(raw, income, { from, to, amountMinor: amount, currency, at, text }, '/');
  }
  return askDateOrder(c.result(SOURCE, LABEL), dates, readDate);
}

const readDate = (text: string, order: SlashOrder) => dateWithTimeCell(text, '', order);

/** The file's slash dates' order; 1Money writes the day first, so that is read when none tells. */
const dateOrderOf = (table: TabularData, column: number, input: ImportParseInput) =>
  slashOrderOf(
    table.rows.map((row) => cellAt(row, column)),
    input.hints?.dateOrder,
    'day-first',
  );

function checkColumns(table: TabularData, fileName: string) {
  const cols = matchColumns(table.headers, FIELDS);
  if (cols.date < 0 || cols.account < 0) {
    throw new ImporterError(
      `Не похоже на выгрузку 1Money: в файле «${fileName}» нет обязательных колонок date/account.`,
    );
  }
  if (cols.income < 0 && cols.expense < 0 && cols.amount < 0) {
    throw new ImporterError(
      `Не похоже на выгрузку 1Money: в файле «${fileName}» нет колонок сумм (income/expense или amount).`,
    );
  }
  return cols;
}

export async function parse(input: ImportParseInput): Promise<ImportParseResult> {
  const name = input.fileName.toLowerCase();
  let table: TabularData;
  let cols: ReturnType<typeof checkColumns>;
  if (name.endsWith('.xlsx') || name.endsWith('.xls') || isZip(input.bytes)) {
    try {
      table = await parseXlsx(input.bytes);
      cols = checkColumns(table, input.fileName);
    } catch (e) {
      throw new ImporterError(`Не удалось прочитать XLSX 1Money «${input.fileName}»: ${causeOf(e)}`);
    }
  } else {
    const text = decodeUtf8Lenient(input.bytes);
    try {
      table = parseCsv(text);
    } catch (e) {
      throw new ImporterError(`Не удалось прочитать CSV 1Money «${input.fileName}»: ${causeOf(e)}`);
    }
    const own = parseOwn({ ...table, rows: parseCsv(beforeBlankLine(text)).rows }, input);
    if (own) return own;
    cols = checkColumns(table, input.fileName);
  }

  const currency = hintCurrency(input);
  const dates = dateOrderOf(table, cols.date, input);
  const c = new ImportCollector();
  const split = cols.income >= 0 || cols.expense >= 0;
  for (const row of table.rows) {
    const raw = row.join(table.delimiter);
    const get = (f: keyof typeof FIELDS) => cellAt(row, cols[f]);
    const at = dateWithTimeCell(get('date'), get('time'), dates.order);
    if (at === null) {
      c.skip(raw, 'Не распознана дата');
      continue;
    }
    const account = get('account');
    if (account === '') {
      c.skip(raw, 'Не указан счёт операции — пропущено');
      continue;
    }
    const type = kindOf(get('type'));
    const cur = get('currency') || currency;
    const payee = get('payee');
    const note = get('note');
    let kind: 'income' | 'expense' | 'transfer';
    let outAmount = 0;
    let inAmount = 0;
    if (split) {
      const income = importerAmount(get('income'), { emptyIsZero: true }) ?? 0;
      const expense = importerAmount(get('expense'), { emptyIsZero: true }) ?? 0;
      if (type === 'transfer' || (income > 0 && expense > 0)) {
        kind = 'transfer';
        outAmount = expense > 0 ? expense : income;
        inAmount = income > 0 ? income : expense;
      } else if (income > 0) {
        kind = 'income';
        inAmount = income;
      } else if (expense > 0) {
        kind = 'expense';
        outAmount = expense;
      } else {
        c.skip(raw, 'Нулевая сумма по обеим колонкам (income/expense)');
        continue;
      }
    } else {
      const amount = importerAmount(get('amount'), { emptyIsZero: true });
      if (amount === null || amount === 0) {
        c.skip(raw, 'Не распознана сумма');
        continue;
      }
      kind = type ?? (amount < 0 ? 'expense' : 'income');
      outAmount = Math.abs(amount);
      inAmount = Math.abs(amount);
    }
    if (kind === 'transfer') {
      const to = get('accountTo');
      if (to === '') {
        c.skip(raw, 'Перевод без счёта-источника или счёта-назначения — пропущено');
        continue;
      }
      const tail = joinNonEmpty([payee, note]);
      // One currency column: a transfer between two accounts of that currency.
      const made = c.transfer(
        raw,
        { account, currency: cur, amountMinor: Math.abs(outAmount) },
        { account: to, currency: cur, amountMinor: Math.abs(inAmount) },
        at,
        `Перевод: ${account} → ${to}${tail ? ` · ${tail}` : ''}`,
      );
      if (made) c.payee(payee);
      continue;
    }
    const sub = get('subcategory');
    const cat = get('category');
    const category =
      sub !== ''
        ? cat !== ''
          ? { name: sub, parentName: cat }
          : { name: sub }
        : cat !== ''
          ? splitCategory(cat, '/')
          : null;
    c.payee(payee);
    c.draft(
      raw,
      { account, currency: cur, kind, amountMinor: kind === 'income' ? inAmount : outAmount, at },
      joinNonEmpty([payee, note]) || null,
      category ?? undefined,
    );
  }
  return askDateOrder(c.result(SOURCE, LABEL), dates, readDate);
}
