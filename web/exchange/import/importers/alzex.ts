// Alzex Finance's export, as CSV or a spreadsheet.
import { type SlashOrder, twoDigitYear } from '../cells';
import { parseCsv } from '../csv';
import { decodeUtf8Lenient } from '../decode';
import type { ImportParseResult, TabularData } from '../types';
import { parseXlsx } from '../xlsx';
import { compareRu } from './category-names';
import { dateOf, importerAmount, timeCell } from './cell-values';
import { askDateOrder, slashOrderOf } from './date-order';
import * as HEADERS from './header-aliases';
import { cellAt, matchColumns, missingFields, normHeader } from './header-columns';
import { ImportCollector } from './import-collector';
import { causeOf, hintCurrency, ImporterError, type ImportParseInput, isZip } from './importer-input';
import { joinNonEmpty, splitTags, withTags } from './note-text';

export const SOURCE = 'alzex';
export const LABEL = 'Alzex Finance';

const FIELDS = {
  date: ['date', 'дата', 'datetime', 'датаоперации'],
  time: HEADERS.TIME,
  type: HEADERS.KIND,
  account: [...HEADERS.FROM_ACCOUNT, 'sourceaccount'],
  accountTo: [
    ...HEADERS.TO_ACCOUNT,
    'счётполучателя',
    'счёт получателя',
    'счётназначения',
    'счёт назначения',
    'переводна',
    'перевод на',
  ],
  category: HEADERS.CATEGORY,
  amount: ['amount', 'sum', 'value', 'сумма', 'сумма операции', 'итого'],
  currency: HEADERS.CURRENCY,
  description: ['description', 'note', 'memo', 'comment', 'описание', 'комментарий', 'примечание'],
  payee: ['payee', 'counterparty', 'получатель', 'плательщик', 'контрагент', 'корреспондент'],
  tags: HEADERS.TAGS,
} as const;

export const DEBT_ERROR = 'Долги Alzex не переносятся, внесите вручную';
export const SCHEDULED_ERROR = 'Запланированные операции Alzex не переносятся';
export const debtWarning = (n: number) =>
  `Пропущено долговых операций: ${n}. Долги Alzex в квор.ва пока не переносятся — внесите их вручную.`;
export const scheduledWarning = (n: number) =>
  `Пропущено запланированных операций: ${n}. Запланированные операции Alzex в квор.ва пока не переносятся — заведите их вручную.`;
export const TAGS_WARNING =
  'Теги Alzex экспортированы в текст описания (`#тег`). При необходимости заведите теги в квор.ва вручную и проставьте на операциях.';

type Kind = 'expense' | 'income' | 'transfer' | 'debt' | 'scheduled' | null;

function kindOf(type: string): Kind {
  const t = normHeader(type);
  if (['expense', 'расход', 'outcome', 'withdrawal'].includes(t)) return 'expense';
  if (['income', 'доход', 'deposit'].includes(t)) return 'income';
  if (['transfer', 'перевод', 'trf'].includes(t)) return 'transfer';
  if (['debt', 'долг', 'кредит'].includes(t)) return 'debt';
  if (['scheduled', 'planned', 'запланировано', 'план', 'плановая'].includes(t)) return 'scheduled';
  return null;
}

const TIME = String.raw`(?:[T ](\d{1,2}):(\d{2})(?::(\d{2}))?)?`;
const YMD = new RegExp(String.raw`^(\d{4})-(\d{1,2})-(\d{1,2})${TIME}$`);
const DMY = new RegExp(String.raw`^(\d{1,2})[./](\d{1,2})[./](\d{2,4})${TIME}$`);

/** A date of the file: a slash date in the file's order, dotted ones day first. */
export function alzexDate(text: string, time: string, order: SlashOrder = 'day-first'): number | null {
  const t = text.trim();
  const own = (m: RegExpExecArray) =>
    m[4] === undefined ? timeCell(time) : [Number(m[4]), Number(m[5]), Number(m[6] ?? 0)];
  let m = YMD.exec(t);
  if (m) return dateOf(Number(m[1]), Number(m[2]), Number(m[3]), own(m));
  m = DMY.exec(t);
  if (!m) return null;
  const y = twoDigitYear(Number(m[3]));
  const [a, b] = [Number(m[1]), Number(m[2])];
  if (order === 'month-first' && t.includes('/')) return dateOf(y, a, b, own(m));
  return dateOf(y, b, a, own(m));
}

/** The path of a category cell, split at the first separator found in "\\", "/", ">", "→", "➝". */
export function alzexPath(cell: string): string[] {
  const sep = ['\\', '/', '>', '→', '➝'].find((s) => cell.includes(s));
  const parts = sep ? cell.split(sep) : [cell];
  return parts.map((p) => p.trim()).filter((p) => p !== '');
}

function byPath(a: { path?: readonly string[] | null }, b: { path?: readonly string[] | null }): number {
  const pa = a.path ?? [];
  const pb = b.path ?? [];
  for (let i = 0; i < Math.min(pa.length, pb.length); i++) {
    const d = compareRu(pa[i] as string, pb[i] as string);
    if (d !== 0) return d;
  }
  return pa.length - pb.length;
}

export async function parse(input: ImportParseInput): Promise<ImportParseResult> {
  const name = input.fileName.toLowerCase();
  let table: TabularData;
  if (name.endsWith('.xlsx') || name.endsWith('.xls') || isZip(input.bytes, 1024)) {
    table = await parseXlsx(input.bytes);
  } else {
    try {
      table = parseCsv(decodeUtf8Lenient(input.bytes));
    } catch (e) {
      throw new ImporterError(`Не удалось прочитать CSV Alzex Finance «${input.fileName}»: ${causeOf(e)}`);
    }
  }
  const cols = matchColumns(table.headers, FIELDS);
  const missing = missingFields(cols, ['date', 'amount']);
  if (missing.length > 0) {
    throw new ImporterError(
      `Не похоже на выгрузку Alzex Finance: в файле «${input.fileName}» нет колонок ${missing.join(', ')}.`,
    );
  }
  const hint = hintCurrency(input);
  // Day first when no date tells, as its dotted dates are.
  const dates = slashOrderOf(
    table.rows.map((row) => cellAt(row, cols.date)),
    input.hints?.dateOrder,
    'day-first',
  );
  const c = new ImportCollector();
  let debts = 0;
  let scheduled = 0;
  let tagged = false;
  for (const row of table.rows) {
    const raw = row.join(table.delimiter);
    const get = (f: keyof typeof FIELDS) => cellAt(row, cols[f]);
    const at = alzexDate(get('date'), get('time'), dates.order);
    if (at === null) {
      c.skip(raw, `Не распознана дата «${get('date')}»`);
      continue;
    }
    const amount = importerAmount(get('amount'), { dashes: true });
    if (amount === null) {
      c.skip(raw, `Не распознана сумма «${get('amount')}»`);
      continue;
    }
    const type = kindOf(get('type'));
    if (type === 'debt') {
      debts++;
      c.skip(raw, DEBT_ERROR);
      continue;
    }
    if (type === 'scheduled') {
      scheduled++;
      c.skip(raw, SCHEDULED_ERROR);
      continue;
    }
    const currency = get('currency') || hint;
    const tags = splitTags(get('tags'));
    if (tags.length > 0) tagged = true;
    const payee = get('payee');
    const text = joinNonEmpty([payee, get('description')]) || null;
    const from = get('account');
    if (type === 'transfer') {
      const to = get('accountTo');
      if (from === '' || to === '') {
        c.skip(raw, 'Перевод без одного из счетов — пропущено');
        continue;
      }
      const tail = withTags(text, tags);
      const abs = Math.abs(amount);
      c.transfer(
        raw,
        { account: from, currency, amountMinor: abs },
        { account: to, currency, amountMinor: abs },
        at,
        `Перевод: ${from} → ${to}${tail ? ` · ${tail}` : ''}`,
      );
      continue;
    }
    const kind = type === 'expense' || (type === null && amount < 0) ? 'expense' : 'income';
    if (from === '') {
      c.skip(raw, 'Не указан счёт операции — пропущено');
      continue;
    }
    if (amount === 0) {
      c.skip(raw, 'Не распознаны сумма или дата');
      continue;
    }
    const path = alzexPath(get('category'));
    const category = path.length > 0 ? { name: path[path.length - 1] as string, path } : undefined;
    c.payee(payee);
    c.draft(raw, { account: from, currency, kind, amountMinor: amount, at }, withTags(text, tags), category);
  }
  const extra: string[] = [];
  if (debts > 0) extra.push(debtWarning(debts));
  if (scheduled > 0) extra.push(scheduledWarning(scheduled));
  if (tagged) extra.push(TAGS_WARNING);
  const result = c.result(SOURCE, LABEL, { categories: (l) => [...l].sort(byPath), extraWarnings: extra });
  return askDateOrder(result, dates, (text, order) => alzexDate(text, '', order));
}
