// Эльба's spreadsheets: the bank statement, and the book of income and expenses (КУДиР).
import type { ImportParseResult } from '../types';
import { parseXlsx } from '../xlsx';
import { byKindThenName } from './category-names';
import { importerAmount, isoOrDottedDate } from './cell-values';
import { cellAt, matchColumns } from './header-columns';
import { ImportCollector } from './import-collector';
import { causeOf, hintCurrency, ImporterError, type ImportParseInput } from './importer-input';
import { joinNonEmpty } from './note-text';

export const SOURCE = 'elba';
export const LABEL = 'Эльба';

const STATEMENT = {
  date: ['date', 'дата', 'датаоперации', 'датадокумента'],
  counterparty: [
    'counterparty',
    'контрагент',
    'плательщик',
    'получатель',
    'плательщикполучатель',
    'плательщик/получатель',
  ],
  description: ['description', 'назначение', 'назначениеплатежа', 'описание', 'комментарий'],
  income: ['income', 'приход', 'поступления', 'поступление', 'кредит'],
  expense: ['expense', 'расход', 'списания', 'списание', 'дебет'],
} as const;

const taxable = (base: 'доходы' | 'расходы', which: 'учитываемые' | 'неучитываемые', column: string) => [
  `${base}${which}приисчисленииналоговойбазы`,
  `${base}${which}приисчислении`,
  `${base}${which}`,
  column,
];

const BOOK = {
  date: ['дата', 'датадокумента', 'датаиномерпервичногодокумента', 'датаипервичныйдокумент'],
  description: ['содержание', 'содержаниеоперации'],
  incomeTaxable: taxable('доходы', 'учитываемые', 'графа4'),
  incomeNonTaxable: taxable('доходы', 'неучитываемые', 'графа5'),
  expenseTaxable: taxable('расходы', 'учитываемые', 'графа6'),
  expenseNonTaxable: taxable('расходы', 'неучитываемые', 'графа7'),
} as const;

export const OPENING_BALANCE_WARNING =
  'Эльба не отдаёт остатки на начало периода — внесите вступительный баланс операцией «Корректировка».';
export const BOOK_WARNING =
  'КУДиР в квор.ва не воспроизводится: импортируются только сами операции, налоговый учёт нужно вести отдельно.';
export const nonTaxableWarning = (n: number) =>
  `Найдены операции вне налоговой базы (графы 5/7 КУДиР): ${n}. Перенесены с категориями «вне налоговой базы» — проверьте, нужны ли они в книге квор.ва.`;

const BOOK_COLUMNS = [
  ['incomeTaxable', 'income', 'Доходы УСН'],
  ['incomeNonTaxable', 'income', 'Доходы вне налоговой базы'],
  ['expenseTaxable', 'expense', 'Расходы УСН'],
  ['expenseNonTaxable', 'expense', 'Расходы вне налоговой базы'],
] as const;

const TOTALS_ROW = 'Итоговая строка КУДиР — пропущено';
/** The book writes a return or a reversal with a minus: it lowers the column's sum, no operation of ours. */
export const BOOK_NEGATIVE_ERROR =
  'Отрицательная сумма в графах 4–7 (возврат или сторно) — пропущено, внесите вручную';
export const STATEMENT_NEGATIVE_INCOME_ERROR = 'Отрицательный приход (сторно?) — пропущено, внесите вручную';
const isTotalsLabel = (cell: string) => /^\s*(?:итого|всего)/i.test(cell);

// The book's column of the date and number of the primary document holds both: "01.09.2026 №5",
// "02.09.2026, п/п № 17", or "№ 6 от 03.09.2026".
const LEADING_DATE = /^(\d{1,2}\.\d{1,2}\.\d{4})[\s,;]/;
const DATE_AFTER_OT = /(?:^|\s)от\s+(\d{1,2}\.\d{1,2}\.\d{4})(?:$|[\s,;.])/i;

/** A book row's date: the cell's own, or the date beside the document's number. */
function bookDate(cell: string): number | null {
  const whole = isoOrDottedDate(cell);
  if (whole !== null) return whole;
  const t = cell.trim();
  const m = LEADING_DATE.exec(t) ?? DATE_AFTER_OT.exec(t);
  return m ? isoOrDottedDate(m[1] as string) : null;
}

export async function parse(input: ImportParseInput): Promise<ImportParseResult> {
  let table: Awaited<ReturnType<typeof parseXlsx>>;
  try {
    table = await parseXlsx(input.bytes);
  } catch (e) {
    throw new ImporterError(`Не удалось прочитать XLSX Эльбы «${input.fileName}»: ${causeOf(e)}`);
  }
  const st = matchColumns(table.headers, STATEMENT, true);
  const bk = matchColumns(table.headers, BOOK, true);
  const found = (cols: Record<string, number>) => Object.values(cols).filter((i) => i >= 0).length;
  const statementOk = st.date >= 0 && st.income >= 0 && st.expense >= 0;
  const bookOk = bk.date >= 0 && bk.incomeTaxable >= 0 && bk.expenseTaxable >= 0;
  const useBook = bookOk && (!statementOk || found(bk) >= found(st));
  if (!useBook && !statementOk) {
    throw new ImporterError(
      `Не похоже на выгрузку Эльбы: в файле «${input.fileName}» нет ни колонок банковской выписки (дата + приход/расход), ни граф КУДиР.`,
    );
  }
  const account = input.hints?.defaultAccountId?.trim() || 'Расчётный счёт';
  const currency = hintCurrency(input);
  const c = new ImportCollector();
  c.warn(OPENING_BALANCE_WARNING);
  let nonTaxable = 0;
  if (useBook) c.warn(BOOK_WARNING);

  for (const row of table.rows) {
    const raw = row.join(table.delimiter);
    if (!useBook) {
      const get = (f: keyof typeof STATEMENT) => cellAt(row, st[f]);
      const at = isoOrDottedDate(get('date'));
      if (at === null) {
        c.skip(raw, `Не распознана дата «${get('date')}»`);
        continue;
      }
      const income = importerAmount(get('income'), { emptyIsZero: true });
      const expense = importerAmount(get('expense'), { emptyIsZero: true });
      if (income === null || expense === null) {
        c.skip(raw, 'Не распознана сумма (приход/расход)');
        continue;
      }
      if (income < 0) {
        c.skip(raw, STATEMENT_NEGATIVE_INCOME_ERROR);
        continue;
      }
      if (income === 0 && expense === 0) {
        c.skip(raw, 'Нулевая операция (нет ни прихода, ни расхода)');
        continue;
      }
      if (income > 0 && expense > 0) {
        c.skip(raw, 'Одновременно заполнены приход и расход — внесите вручную');
        continue;
      }
      const counterparty = get('counterparty');
      const description = joinNonEmpty([counterparty, get('description')]) || null;
      if (income > 0)
        c.draft(raw, { account, currency, kind: 'income', amountMinor: income, at }, description);
      else c.draft(raw, { account, currency, kind: 'expense', amountMinor: expense, at }, description);
      c.payee(counterparty);
      continue;
    }
    const get = (f: keyof typeof BOOK) => cellAt(row, bk[f]);
    const cells = BOOK_COLUMNS.map(([f]) => get(f));
    const amounts = cells.map((t) => importerAmount(t, { emptyIsZero: true }));
    const dateCell = get('date');
    if (dateCell === '' && amounts.every((a) => a === 0)) continue;
    const at = bookDate(dateCell);
    if (at === null) {
      if (amounts.some((a) => a !== null && a > 0))
        c.skip(raw, row.some(isTotalsLabel) ? TOTALS_ROW : `Не распознана дата «${dateCell}»`);
      continue;
    }
    if (amounts.some((a) => a === null)) {
      c.skip(raw, 'Не распознана сумма в графах 4–7');
      continue;
    }
    if (amounts.some((a) => (a as number) < 0)) {
      c.skip(raw, BOOK_NEGATIVE_ERROR);
      continue;
    }
    const description = get('description') || null;
    let drafts = 0;
    BOOK_COLUMNS.forEach(([, kind, category], i) => {
      const amount = amounts[i] as number;
      if (amount <= 0) return;
      drafts++;
      if (i === 1 || i === 3) nonTaxable++;
      c.draft(raw, { account, currency, kind, amountMinor: amount, at }, description, { name: category });
    });
    if (drafts === 0) c.skip(raw, 'Нулевая строка КУДиР (графы 4–7 пусты)');
  }
  return c.result(SOURCE, LABEL, {
    categories: byKindThenName,
    extraWarnings: nonTaxable > 0 ? [nonTaxableWarning(nonTaxable)] : [],
  });
}
