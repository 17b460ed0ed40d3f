// The program's own spreadsheet template: Дата, Сумма, Категория, Счёт, Контрагент, Описание.
import { parseCsv } from '../csv';
import { decodeUtf8Lenient } from '../decode';
import type { ImportParseResult, TabularData } from '../types';
import { parseXlsx } from '../xlsx';
import { byKindThenName } from './category-names';
import { dateOf, importerAmount } from './cell-values';
import { cellAt, matchColumns } from './header-columns';
import { ImportCollector } from './import-collector';
import { causeOf, hintCurrency, ImporterError, type ImportParseInput, isZip } from './importer-input';
import { joinNonEmpty } from './note-text';

export const SOURCE = 'spreadsheet-template';
export const LABEL = 'Шаблон Excel / Google Таблицы';

/** The page the template is downloaded from; the documentation site's base is a build setting. */
export const TEMPLATE_PAGE = `${__QUORVA_BUILD__.DOCS_BASE}/migrate/spreadsheet`;

const FIELDS = {
  date: ['дата', 'date'],
  amount: ['сумма', 'amount', 'sum'],
  category: ['категория', 'category'],
  account: ['счет', 'счёт', 'account'],
  counterparty: ['контрагент', 'counterparty', 'payee'],
  description: ['описание', 'комментарий', 'description', 'note', 'memo', 'comment'],
} as const;

export const DEFAULT_ACCOUNT = 'Основной';

const TIME = String.raw`(?:[T ](\d{1,2}):(\d{2})(?::(\d{2}))?)?`;
const YMD = new RegExp(String.raw`^(\d{4})-(\d{2})-(\d{2})${TIME}$`);
const DMY = new RegExp(String.raw`^(\d{1,2})[./](\d{1,2})[./](\d{4})${TIME}$`);

function templateDate(text: string): number | null {
  const t = text.trim();
  const time = (m: RegExpExecArray) =>
    m[4] === undefined ? undefined : [Number(m[4]), Number(m[5]), Number(m[6] ?? 0)];
  let m = YMD.exec(t);
  if (m) return dateOf(Number(m[1]), Number(m[2]), Number(m[3]), time(m));
  m = DMY.exec(t);
  if (m) return dateOf(Number(m[3]), Number(m[2]), Number(m[1]), time(m));
  return null;
}

export async function parse(input: ImportParseInput): Promise<ImportParseResult> {
  let table: TabularData;
  if (isZip(input.bytes)) {
    try {
      table = await parseXlsx(input.bytes);
    } catch (e) {
      throw new ImporterError(`Не удалось прочитать XLSX-шаблон «${input.fileName}»: ${causeOf(e)}`);
    }
  } else {
    try {
      table = parseCsv(decodeUtf8Lenient(input.bytes));
    } catch (e) {
      throw new ImporterError(`Не удалось прочитать CSV-шаблон «${input.fileName}»: ${causeOf(e)}`);
    }
  }
  const cols = matchColumns(table.headers, FIELDS, true);
  const missing = [cols.date < 0 ? 'Дата' : null, cols.amount < 0 ? 'Сумма' : null].filter(Boolean);
  if (missing.length > 0) {
    throw new ImporterError(
      `Не похоже на шаблон квор.ва: в файле «${input.fileName}» нет обязательных колонок (${missing.join(', ')}). Скачайте свежий шаблон со страницы ${TEMPLATE_PAGE}.`,
    );
  }
  const account0 = input.hints?.defaultAccountId?.trim() || DEFAULT_ACCOUNT;
  const currency = hintCurrency(input);
  const c = new ImportCollector();
  for (const row of table.rows) {
    const raw = row.join(table.delimiter);
    const get = (f: keyof typeof FIELDS) => cellAt(row, cols[f]);
    if (get('date') === '' && get('amount') === '' && row.every((x) => x.trim() === '')) continue;
    const at = templateDate(get('date'));
    if (at === null) {
      c.skip(raw, `Не распознана дата «${get('date')}»`);
      continue;
    }
    const amount = importerAmount(get('amount'), { dashes: true });
    if (amount === null) {
      c.skip(raw, `Не распознана сумма «${get('amount')}»`);
      continue;
    }
    if (amount === 0) {
      c.skip(raw, 'Нулевая сумма — пропущено');
      continue;
    }
    const kind = amount < 0 ? 'expense' : 'income';
    const counterparty = get('counterparty');
    const categoryName = get('category');
    c.payee(counterparty);
    c.draft(
      raw,
      { account: get('account') || account0, currency, kind, amountMinor: amount, at },
      joinNonEmpty([counterparty, get('description')]) || null,
      categoryName === '' ? undefined : { name: categoryName },
    );
  }
  return c.result(SOURCE, LABEL, { categories: byKindThenName });
}
