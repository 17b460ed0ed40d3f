// The tax registers: the income-and-expense book of both simplified regimes and the register of
// deals of the professional-income tax. A transfer to or from another of the owner's books is
// neither income nor expense here, as on the business screens.
import { listCategories } from '@repositories/categories';
import { listCounterparties, resolveNpdRate } from '@repositories/counterparties';
import type { BookRow, CategoryRow, CounterpartyRow, TransactionRow } from '@repositories/rows';
import type { Db } from '@repositories/statements';
import { crossBookTransactionIds } from '@repositories/transactions';
import { categoryIdsWithRole } from '@tax/tax-categories';
import { emptyMonths, npdSchedule, percentOf } from '@tax/tax-math';
import { periodOperations } from './load';
import {
  type BusinessReport,
  CUMULATIVE_LABELS,
  DASH,
  localYear,
  MONEY_FMT,
  quarterEnds,
  quarterOf,
  type ReportCell,
  type ReportColumn,
  type ReportSection,
  reportBookMeta,
  reportDate,
  rub,
} from './report';

export interface RegisterInput {
  db: Db;
  book: BookRow;
  /** Both included. */
  fromAt: number;
  toAt: number;
  generatedAtMs?: number;
}

class RegimeError extends Error {
  constructor(
    message: string,
    readonly actual: string | null,
  ) {
    super(message);
  }
}

export class KudirUsn6RegimeError extends RegimeError {
  override name = 'KudirUsn6RegimeError';
  constructor(actual: string | null) {
    super(
      `КУДиР УСН-6 поддерживается только для tax_regime='usn_income', получено '${actual ?? 'null'}'.`,
      actual,
    );
  }
}

export class KudirUsn15RegimeError extends RegimeError {
  override name = 'KudirUsn15RegimeError';
  constructor(actual: string | null) {
    super(
      `КУДиР УСН-15 поддерживается только для tax_regime='usn_income_minus_expenses', получено '${actual ?? 'null'}'.`,
      actual,
    );
  }
}

export class NpdRegisterRegimeError extends RegimeError {
  override name = 'NpdRegisterRegimeError';
  constructor(actual: string | null) {
    super(
      `Реестр сделок НПД поддерживается только для tax_regime='npd', получено '${actual ?? 'null'}'.`,
      actual,
    );
  }
}

const money = (key: string, header: string, width: number): ReportColumn => ({
  key,
  header,
  width,
  numFmt: MONEY_FMT,
});

const trimmed = (v: string | null | undefined) => (v ?? '').trim();
const orDash = (v: string | null | undefined) => trimmed(v) || DASH;

interface Loaded {
  ops: TransactionRow[];
  counterparties: Map<string, CounterpartyRow>;
  categories: CategoryRow[];
  year: number;
  ends: [number, number, number, number];
}

async function loadRegister(input: RegisterInput, kind?: 'income'): Promise<Loaded> {
  const { db, book } = input;
  const period = { fromAt: input.fromAt, toAt: input.toAt };
  const [ops, legs, counterparties, categories] = await Promise.all([
    periodOperations(db, book.id, period, kind ? { kind } : {}),
    crossBookTransactionIds(db, book.id),
    listCounterparties(db, book.id),
    listCategories(db, book.id),
  ]);
  const year = localYear(input.fromAt);
  return {
    ops: ops.filter((t) => !legs.has(t.id)),
    counterparties: new Map(counterparties.map((c) => [c.id, c])),
    categories,
    year,
    ends: quarterEnds(year),
  };
}

/**
 * An operation's cells, each under its own header: the book keeps no primary document numbers,
 * so that column shows a dash; the content is what the operation was (its description, else its
 * category); the counterparty and its INN have their own columns.
 */
function operationCells(tx: TransactionRow, loaded: Loaded, categoryNames: Map<string, string>) {
  const cp = tx.counterparty_id ? loaded.counterparties.get(tx.counterparty_id) : undefined;
  const category = tx.category_id ? categoryNames.get(tx.category_id) : undefined;
  return {
    date: reportDate(tx.occurred_at),
    docNo: DASH,
    content: trimmed(tx.description) || trimmed(category) || DASH,
    counterparty: cp?.name ?? DASH,
    inn: orDash(cp?.inn),
  };
}

/**
 * Section I's rows: the operations in order with the cumulative subtotal of every quarter once it
 * is over, so the section always ends with all four.
 */
function sectionOneRows(
  loaded: Loaded,
  take: (tx: TransactionRow) => boolean,
  row: (tx: TransactionRow, no: number) => Record<string, ReportCell>,
  subtotal: (q: number) => Record<string, ReportCell>,
  add: (tx: TransactionRow) => void,
): Record<string, ReportCell>[] {
  const rows: Record<string, ReportCell>[] = [];
  let closed = 0;
  let no = 0;
  for (const tx of loaded.ops) {
    if (!take(tx)) continue;
    const q = quarterOf(tx.occurred_at, loaded.ends);
    if (q === 0) continue;
    while (closed < q - 1) rows.push(subtotal(++closed));
    add(tx);
    rows.push(row(tx, ++no));
  }
  while (closed < 4) rows.push(subtotal(++closed));
  return rows;
}

/**
 * How an operation counts in a simplified-regime income column: +1 an income, −1 a refund to a
 * buyer, which reduces income (art. 346.17 p. 1), 0 neither (a refund from a supplier is no
 * income, art. 41; an expense).
 */
function refundsOf(loaded: Loaded) {
  const toBuyers = categoryIdsWithRole(loaded.categories, 'refundsToBuyers');
  const fromSuppliers = categoryIdsWithRole(loaded.categories, 'refundsFromSuppliers');
  const has = (set: Set<string>, tx: TransactionRow) => tx.category_id !== null && set.has(tx.category_id);
  return {
    incomeSign: (tx: TransactionRow): -1 | 0 | 1 => {
      if (tx.kind === 'income') return has(fromSuppliers, tx) ? 0 : 1;
      return tx.kind === 'expense' && has(toBuyers, tx) ? -1 : 0;
    },
  };
}

export const KUDIR_SECTION_IV_MISSING =
  'Категория «Страховые взносы ИП» не найдена — Раздел IV не собран (ADR-0039).';

const namesOf = (categories: readonly CategoryRow[]) => new Map(categories.map((c) => [c.id, c.name]));

const KUDIR_COMMON_COLUMNS: ReportColumn[] = [
  { key: 'no', header: '№ п/п', width: 7 },
  { key: 'date', header: 'Дата', width: 12 },
  { key: 'docNo', header: '№ документа', width: 18 },
];

export async function buildKudirUsn6Report(input: RegisterInput): Promise<BusinessReport> {
  const regime = input.book.tax_regime ?? null;
  if (regime !== 'usn_income') throw new KudirUsn6RegimeError(regime);
  const loaded = await loadRegister(input);
  const names = namesOf(loaded.categories);
  const refunds = refundsOf(loaded);
  let income = 0;
  const rows = sectionOneRows(
    loaded,
    (tx) => refunds.incomeSign(tx) !== 0,
    (tx, no) => ({
      no,
      ...operationCells(tx, loaded, names),
      income: rub(refunds.incomeSign(tx) * Math.abs(tx.amount_minor)),
      expense: DASH,
    }),
    (q) => ({ content: CUMULATIVE_LABELS[q - 1] ?? '', income: rub(income) }),
    (tx) => {
      income += refunds.incomeSign(tx) * Math.abs(tx.amount_minor);
    },
  );
  const sectionOne: ReportSection = {
    title: 'Раздел I — Доходы и расходы',
    columns: [
      ...KUDIR_COMMON_COLUMNS,
      { key: 'content', header: 'Содержание операции', width: 40 },
      { key: 'counterparty', header: 'Контрагент', width: 26 },
      { key: 'inn', header: 'ИНН', width: 14 },
      money('income', 'Доход, ₽', 14),
      money('expense', 'Расход, ₽', 14),
    ],
    rows,
  };

  // The same categories the taxes screen deducts: the owner's contributions and the employees'.
  const own = categoryIdsWithRole(loaded.categories, 'ownContributions');
  const employees = categoryIdsWithRole(loaded.categories, 'employeeContributions');
  const sectionFourColumns: ReportColumn[] = [
    { key: 'no', header: '№ п/п', width: 7 },
    { key: 'period', header: 'Период', width: 22 },
    money('selfInsurance', 'Страх. взносы ИП за себя, ₽', 22),
    money('employeesInsurance', 'Страх. взносы за работников, ₽', 22),
    money('sickLeave', 'Больничные, ₽', 16),
    money('tradeFee', 'Торговый сбор, ₽', 18),
    money('totalDeduction', 'Итого вычет, ₽', 16),
  ];
  let sectionFourRows: Record<string, ReportCell>[];
  if (own.size === 0 && employees.size === 0) {
    sectionFourRows = [{ period: KUDIR_SECTION_IV_MISSING }];
  } else {
    const ownPerQuarter = [0, 0, 0, 0];
    const employeesPerQuarter = [0, 0, 0, 0];
    for (const tx of loaded.ops) {
      if (tx.kind !== 'expense' || tx.category_id === null) continue;
      const into = own.has(tx.category_id)
        ? ownPerQuarter
        : employees.has(tx.category_id)
          ? employeesPerQuarter
          : null;
      const q = quarterOf(tx.occurred_at, loaded.ends);
      if (into && q > 0) into[q - 1] = (into[q - 1] ?? 0) + Math.abs(tx.amount_minor);
    }
    // The register records what was paid; the half-of-the-tax cap is the tax's, not the register's.
    let ownSoFar = 0;
    let employeesSoFar = 0;
    sectionFourRows = ownPerQuarter.map((sum, i) => {
      ownSoFar += sum;
      employeesSoFar += employeesPerQuarter[i] ?? 0;
      return {
        no: i + 1,
        period: CUMULATIVE_LABELS[i] ?? '',
        selfInsurance: rub(ownSoFar),
        employeesInsurance: rub(employeesSoFar),
        sickLeave: 0,
        tradeFee: 0,
        totalDeduction: rub(ownSoFar + employeesSoFar),
      };
    });
  }
  return {
    meta: {
      reportType: 'kudir-usn6',
      title: `КУДиР · УСН 6% · ${loaded.year}`,
      period: { fromAt: input.fromAt, toAt: input.toAt },
      book: reportBookMeta(input.book),
      generatedAtMs: input.generatedAtMs ?? Date.now(),
    },
    sections: [
      sectionOne,
      {
        title: 'Раздел IV — Расходы, уменьшающие сумму налога',
        columns: sectionFourColumns,
        rows: sectionFourRows,
      },
    ],
  };
}

export interface Usn15Subtotal {
  income: number;
  expense: number;
  taxableBase: number;
  tax15: number;
  minTax: number;
  taxDue: number;
}

/** The 15 % subtotal of cumulative kopecks, in roubles: the tax on the base, or the 1 % minimum. */
export function computeUsn15Tax(incomeMinor: number, expenseMinor: number): Usn15Subtotal {
  const base = incomeMinor - expenseMinor;
  const tax15 = percentOf(Math.max(base, 0), 1500);
  const minTax = percentOf(incomeMinor, 100);
  return {
    income: rub(incomeMinor),
    expense: rub(expenseMinor),
    taxableBase: rub(base),
    tax15: rub(tax15),
    minTax: rub(minTax),
    taxDue: rub(Math.max(tax15, minTax)),
  };
}

export const KUDIR_NOTE_FIXED_ASSETS =
  'В Quorva не ведётся учёт основных средств и нематериальных активов. Заполните вручную или используйте 1С/Контур.';
export const KUDIR_NOTE_PAST_LOSSES =
  'В Quorva не ведётся учёт убытков прошлых лет. Заполните вручную или используйте 1С/Контур.';

export async function buildKudirUsn15Report(input: RegisterInput): Promise<BusinessReport> {
  const regime = input.book.tax_regime ?? null;
  if (regime !== 'usn_income_minus_expenses') throw new KudirUsn15RegimeError(regime);
  const loaded = await loadRegister(input);
  const names = namesOf(loaded.categories);
  // The regime's own tax is not an expense of its base.
  const regimeTax = categoryIdsWithRole(loaded.categories, 'regimeTax');
  const refunds = refundsOf(loaded);
  const isExpense = (tx: TransactionRow) =>
    tx.kind === 'expense' &&
    refunds.incomeSign(tx) === 0 &&
    !(tx.category_id !== null && regimeTax.has(tx.category_id));
  let income = 0;
  let expense = 0;
  // What the earlier quarters owed: a subtotal's "К уплате" is its own period's payable.
  let earlier = 0;
  const rows = sectionOneRows(
    loaded,
    (tx) => refunds.incomeSign(tx) !== 0 || isExpense(tx),
    (tx, no) => ({
      no,
      ...operationCells(tx, loaded, names),
      income: refunds.incomeSign(tx) !== 0 ? rub(refunds.incomeSign(tx) * Math.abs(tx.amount_minor)) : DASH,
      expense: isExpense(tx) ? rub(Math.abs(tx.amount_minor)) : DASH,
      taxableBase: null,
      tax15: null,
      minTax: null,
      taxDue: null,
    }),
    (q) => {
      const sums = computeUsn15Tax(income, expense);
      // The minimum applies to the year alone, which the fourth quarter settles.
      const base = percentOf(Math.max(income - expense, 0), 1500);
      const due = q === 4 ? Math.max(base, percentOf(Math.max(0, income), 100)) : base;
      const payable = Math.max(0, due - earlier);
      earlier += payable;
      return { content: CUMULATIVE_LABELS[q - 1] ?? '', ...sums, taxDue: rub(payable) };
    },
    (tx) => {
      if (refunds.incomeSign(tx) !== 0) income += refunds.incomeSign(tx) * Math.abs(tx.amount_minor);
      else expense += Math.abs(tx.amount_minor);
    },
  );
  const note = (title: string, text: string): ReportSection => ({
    title,
    columns: [{ key: 'note', header: 'Примечание', width: 80 }],
    rows: [],
    meta: { note: text },
  });
  return {
    meta: {
      reportType: 'kudir-usn15',
      title: `КУДиР · УСН 15% · ${loaded.year}`,
      period: { fromAt: input.fromAt, toAt: input.toAt },
      book: reportBookMeta(input.book),
      generatedAtMs: input.generatedAtMs ?? Date.now(),
    },
    sections: [
      {
        title: 'Раздел I — Доходы и расходы',
        columns: [
          ...KUDIR_COMMON_COLUMNS,
          { key: 'content', header: 'Содержание операции', width: 36 },
          { key: 'counterparty', header: 'Контрагент', width: 24 },
          { key: 'inn', header: 'ИНН', width: 14 },
          money('income', 'Доход, ₽', 14),
          money('expense', 'Расход, ₽', 14),
          money('taxableBase', 'Доход − Расход, ₽', 18),
          money('tax15', 'Налог 15 %, ₽', 16),
          money('minTax', 'Мин. налог 1 %, ₽', 18),
          money('taxDue', 'К уплате, ₽', 14),
        ],
        rows,
      },
      note('Раздел II — Расходы на ОС и НМА', KUDIR_NOTE_FIXED_ASSETS),
      note('Раздел III — Убытки прошлых лет', KUDIR_NOTE_PAST_LOSSES),
    ],
  };
}

export async function buildNpdRegistryReport(input: RegisterInput): Promise<BusinessReport> {
  const regime = input.book.tax_regime ?? null;
  if (regime !== 'npd') throw new NpdRegisterRegimeError(regime);
  const loaded = await loadRegister(input);
  const { incomeSign } = refundsOf(loaded);
  // The deduction lasts across years: the taxes screen counts it from the income of the year
  // before last, and so does the register, with the same month sums and the same computation.
  const year = loaded.year;
  const before = await periodOperations(
    input.db,
    input.book.id,
    { fromAt: new Date(year - 2, 0, 1).getTime(), toAt: input.fromAt - 1 },
    {},
  );
  const legs = await crossBookTransactionIds(input.db, input.book.id);
  const olderMonths = emptyMonths();
  const priorMonths = emptyMonths();
  const months = emptyMonths();
  const companyOf = (tx: TransactionRow) => {
    const cp = tx.counterparty_id ? loaded.counterparties.get(tx.counterparty_id) : undefined;
    return cp !== undefined && resolveNpdRate(cp) === 0.06;
  };
  const fold = (tx: TransactionRow) => {
    const d = new Date(tx.occurred_at);
    const target = [months, priorMonths, olderMonths][year - d.getFullYear()];
    const m = target?.[d.getMonth()];
    if (!m) return;
    // A refund to a buyer takes its income back; a supplier's is no income (422-FZ art. 6, 8).
    const amount = incomeSign(tx) * Math.abs(tx.amount_minor);
    m.incomeMinor += amount;
    if (companyOf(tx)) m.companyIncomeMinor = (m.companyIncomeMinor ?? 0) + amount;
  };
  for (const tx of before) if (!legs.has(tx.id)) fold(tx);
  const sums = { 400: { amount: 0, tax: 0 }, 600: { amount: 0, tax: 0 } };
  const rows: Record<string, ReportCell>[] = [];
  const inPeriod = new Set<number>();
  for (const tx of loaded.ops) {
    const sign = incomeSign(tx);
    if (sign === 0) continue;
    fold(tx);
    const d = new Date(tx.occurred_at);
    if (d.getFullYear() === year) inPeriod.add(d.getMonth());
    const bp = companyOf(tx) ? 600 : 400;
    const amount = sign * Math.abs(tx.amount_minor);
    const tax = sign * percentOf(Math.abs(amount), bp);
    sums[bp].amount += amount;
    sums[bp].tax += tax;
    const cp = tx.counterparty_id ? loaded.counterparties.get(tx.counterparty_id) : undefined;
    rows.push({
      date: reportDate(tx.occurred_at),
      counterparty: cp?.name ?? DASH,
      type: bp === 400 ? 'Физлицо' : 'Юрлицо / ИП',
      inn: orDash(cp?.inn),
      description: orDash(tx.description),
      amount: rub(amount),
      rate: bp === 400 ? '4 %' : '6 %',
      tax: rub(tax),
    });
  }
  // The tax of each month on its sums by payer, as the taxes screen computes it.
  const schedule = npdSchedule({ year, months, priorMonths, olderMonths }).months.filter((m) =>
    inPeriod.has(m.month),
  );
  const deduction = schedule.reduce((s, m) => s + m.deductionMinor, 0);
  const tax = schedule.reduce((s, m) => s + m.taxMinor, 0);
  rows.push(
    {
      counterparty: 'Доход от физлиц (4 %)',
      amount: rub(sums[400].amount),
      rate: '4 %',
      tax: rub(sums[400].tax),
    },
    {
      counterparty: 'Доход от юрлиц / ИП (6 %)',
      amount: rub(sums[600].amount),
      rate: '6 %',
      tax: rub(sums[600].tax),
    },
    ...(deduction > 0
      ? [
          {
            counterparty: 'Налоговый вычет (1 % / 2 %, до 10 000 ₽)',
            amount: null,
            rate: null,
            tax: rub(-deduction),
          },
        ]
      : []),
    {
      counterparty: 'Итого',
      amount: rub(sums[400].amount + sums[600].amount),
      rate: null,
      tax: rub(tax),
    },
  );
  return {
    meta: {
      reportType: 'npd-register',
      title: `Реестр сделок НПД · ${loaded.year}`,
      period: { fromAt: input.fromAt, toAt: input.toAt },
      book: reportBookMeta(input.book),
      generatedAtMs: input.generatedAtMs ?? Date.now(),
    },
    sections: [
      {
        title: 'Реестр сделок НПД',
        columns: [
          { key: 'date', header: 'Дата', width: 12 },
          { key: 'counterparty', header: 'Контрагент', width: 26 },
          { key: 'type', header: 'Тип', width: 16 },
          { key: 'inn', header: 'ИНН', width: 14 },
          { key: 'description', header: 'Описание', width: 36 },
          money('amount', 'Сумма, ₽', 14),
          { key: 'rate', header: 'Ставка', width: 8 },
          money('tax', 'Налог, ₽', 14),
        ],
        rows,
      },
    ],
  };
}
