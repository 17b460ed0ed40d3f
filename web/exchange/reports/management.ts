// The management reports: profit and loss, cash flow, counterparties and the reconciliation act.
// Sums stay in integer kopecks until a cell is written.
import { listAccounts } from '@repositories/accounts';
import { listCategories } from '@repositories/categories';
import { listCounterparties } from '@repositories/counterparties';
import { openPlannedByCounterparty } from '@repositories/planned-payments';
import {
  accountMovements,
  balancesAt,
  classSums,
  counterpartyActivity,
  counterpartyBalanceBefore,
} from '@repositories/report-sums';
import type { BookRow } from '@repositories/rows';
import type { Db } from '@repositories/statements';
import { periodOperations } from '../registers/load';
import {
  type BusinessReport,
  bookDisplayName,
  DASH,
  MONEY_FMT,
  type ReportCell,
  type ReportColumn,
  reportBookMeta,
  reportDate,
  rub,
  yearsLabel,
} from '../registers/report';
import {
  type Bucket,
  buildBuckets,
  compareLines,
  createLineResolver,
  type GroupBy,
  type Line,
} from './buckets';

export interface ManagementInput {
  db: Db;
  book: BookRow;
  /** Both included. */
  fromAt: number;
  toAt: number;
  generatedAtMs?: number;
}

export class CounterpartiesReportError extends Error {
  override name = 'CounterpartiesReportError';
}

const meta = (input: ManagementInput, reportType: string, title: string) => ({
  reportType,
  title,
  period: { fromAt: input.fromAt, toAt: input.toAt },
  book: reportBookMeta(input.book),
  generatedAtMs: input.generatedAtMs ?? Date.now(),
});

const periodicColumns = (buckets: readonly Bucket[]): ReportColumn[] => [
  { key: 'label', header: 'Статья', width: 32 },
  ...buckets.map((b) => ({ key: b.key, header: b.header, width: 14, numFmt: MONEY_FMT })),
  { key: 'total', header: 'Итог', width: 14, numFmt: MONEY_FMT },
];

const heading = (label: string): Record<string, ReportCell> => ({ label });

/** A row of per-bucket kopecks and their total. */
function moneyRow(label: string, buckets: readonly Bucket[], perBucket: readonly number[], total?: number) {
  const row: Record<string, ReportCell> = { label };
  buckets.forEach((b, i) => {
    row[b.key] = rub(perBucket[i] ?? 0);
  });
  row.total = rub(total ?? perBucket.reduce((s, v) => s + v, 0));
  return row;
}

interface LineSums {
  line: Line;
  perBucket: number[];
}

async function linesByClass(input: ManagementInput, buckets: readonly Bucket[], withoutCrossBook: boolean) {
  const [categories, sums] = await Promise.all([
    listCategories(input.db, input.book.id),
    classSums(input.db, input.book.id, buckets, { withoutCrossBook }),
  ]);
  const resolve = createLineResolver(categories);
  const out = { income: new Map<string | null, LineSums>(), expense: new Map<string | null, LineSums>() };
  for (const s of sums) {
    const line = resolve(s.categoryId, s.cls);
    const lines = out[s.cls];
    let entry = lines.get(line.id);
    if (!entry) {
      entry = { line, perBucket: buckets.map(() => 0) };
      lines.set(line.id, entry);
    }
    entry.perBucket[s.bucket] = (entry.perBucket[s.bucket] ?? 0) + s.amountMinor;
  }
  const sorted = (m: Map<string | null, LineSums>) =>
    [...m.values()].sort((a, b) => compareLines(a.line, b.line));
  return { income: sorted(out.income), expense: sorted(out.expense) };
}

const sumPerBucket = (lines: readonly LineSums[], n: number) =>
  Array.from({ length: n }, (_, i) => lines.reduce((s, l) => s + (l.perBucket[i] ?? 0), 0));

/** profit / income as a percentage with two decimals (the fraction to four), halves upwards. */
export function marginPercent(profitMinor: number, incomeMinor: number): number | null {
  if (incomeMinor === 0) return null;
  const num = BigInt(profitMinor) * 10_000n;
  const den = BigInt(incomeMinor);
  // floor((2·num + den) / (2·den)) rounds half up for a positive denominator.
  const sign = den < 0n ? -1n : 1n;
  const n2 = 2n * num * sign + den * sign;
  const d2 = 2n * den * sign;
  let q = n2 / d2;
  if (n2 % d2 !== 0n && n2 < 0n) q -= 1n;
  return Number(q) / 100;
}

export const PNL_MARGIN_LABEL = 'Маржа, %';

export async function buildPnlReport(
  input: ManagementInput & { groupBy?: GroupBy },
): Promise<BusinessReport> {
  const buckets = buildBuckets(input.fromAt, input.toAt, input.groupBy ?? 'month');
  // The owner's money moved in from another book is not revenue, nor is money taken out a cost.
  const { income, expense } = await linesByClass(input, buckets, true);
  const n = buckets.length;
  const inc = sumPerBucket(income, n);
  const exp = sumPerBucket(expense, n);
  const incTotal = inc.reduce((s, v) => s + v, 0);
  const expTotal = exp.reduce((s, v) => s + v, 0);
  const profit = inc.map((v, i) => v - (exp[i] ?? 0));
  const margin: Record<string, ReportCell> = { label: PNL_MARGIN_LABEL };
  buckets.forEach((b, i) => {
    margin[b.key] = marginPercent(profit[i] ?? 0, inc[i] ?? 0);
  });
  margin.total = marginPercent(incTotal - expTotal, incTotal);
  const rows = [
    heading('ДОХОДЫ'),
    ...income.map((l) => moneyRow(l.line.label, buckets, l.perBucket)),
    moneyRow('Итого доходы', buckets, inc),
    heading('РАСХОДЫ'),
    ...expense.map((l) => moneyRow(l.line.label, buckets, l.perBucket)),
    moneyRow('Итого расходы', buckets, exp),
    moneyRow('Валовая прибыль', buckets, profit),
    margin,
  ];
  return {
    meta: meta(
      input,
      'pnl',
      `Прибыли и убытки · ${bookDisplayName(reportBookMeta(input.book))} · ${yearsLabel(input.fromAt, input.toAt)}`,
    ),
    sections: [{ title: 'Прибыли и убытки', columns: periodicColumns(buckets), rows }],
  };
}

export async function buildCashflowReport(
  input: ManagementInput & { groupBy?: 'month' | 'period' },
): Promise<BusinessReport> {
  const buckets = buildBuckets(input.fromAt, input.toAt, input.groupBy === 'period' ? 'period' : 'month');
  const n = buckets.length;
  const [accounts, opening, moves, lines] = await Promise.all([
    listAccounts(input.db, input.book.id),
    balancesAt(input.db, input.book.id, input.fromAt),
    accountMovements(input.db, input.book.id, buckets),
    linesByClass(input, buckets, false),
  ]);
  accounts.sort((a, b) => a.sort_order - b.sort_order || a.created_at - b.created_at);
  const moved = new Map<string, number[]>();
  for (const m of moves) {
    const list = moved.get(m.accountId) ?? Array.from({ length: n }, () => 0);
    list[m.bucket] = (list[m.bucket] ?? 0) + m.amountMinor;
    moved.set(m.accountId, list);
  }
  // Each account's balance at the start of each bucket and at its end.
  const starts = new Map<string, number[]>();
  const ends = new Map<string, number[]>();
  for (const a of accounts) {
    let balance = opening.get(a.id) ?? a.initial_balance_minor;
    const s: number[] = [];
    const e: number[] = [];
    for (let i = 0; i < n; i++) {
      s.push(balance);
      balance += moved.get(a.id)?.[i] ?? 0;
      e.push(balance);
    }
    starts.set(a.id, s);
    ends.set(a.id, e);
  }
  const balanceRow = (label: string, perBucket: readonly number[], total: number) =>
    moneyRow(label, buckets, perBucket, total);
  const sumOf = (m: Map<string, number[]>) =>
    Array.from({ length: n }, (_, i) => accounts.reduce((s, a) => s + (m.get(a.id)?.[i] ?? 0), 0));
  const startTotals = sumOf(starts);
  const endTotals = sumOf(ends);
  const receipts = sumPerBucket(lines.income, n);
  const payments = sumPerBucket(lines.expense, n);
  const rows = [
    heading(`СОСТОЯНИЕ НА НАЧАЛО ПЕРИОДА (${reportDate(input.fromAt)})`),
    ...accounts.map((a) => {
      const s = starts.get(a.id) ?? [];
      return balanceRow(a.name, s, s[0] ?? 0);
    }),
    balanceRow('Итого на начало', startTotals, startTotals[0] ?? 0),
    heading('ПОСТУПЛЕНИЯ'),
    ...lines.income.map((l) => moneyRow(l.line.label, buckets, l.perBucket)),
    moneyRow('Итого поступлений', buckets, receipts),
    heading('ВЫПЛАТЫ'),
    ...lines.expense.map((l) => moneyRow(l.line.label, buckets, l.perBucket)),
    moneyRow('Итого выплат', buckets, payments),
    moneyRow(
      'Чистый денежный поток',
      buckets,
      receipts.map((v, i) => v - (payments[i] ?? 0)),
    ),
    heading(`СОСТОЯНИЕ НА КОНЕЦ ПЕРИОДА (${reportDate(input.toAt)})`),
    ...accounts.map((a) => {
      const e = ends.get(a.id) ?? [];
      return balanceRow(a.name, e, e[n - 1] ?? 0);
    }),
    balanceRow('Итого на конец', endTotals, endTotals[n - 1] ?? 0),
  ];
  return {
    meta: meta(
      input,
      'cashflow',
      `Движение денежных средств · ${bookDisplayName(reportBookMeta(input.book))} · ${yearsLabel(input.fromAt, input.toAt)}`,
    ),
    sections: [{ title: 'Движение денежных средств', columns: periodicColumns(buckets), rows }],
  };
}

export const COUNTERPARTY_KIND_LABELS: Record<string, string> = {
  client: 'Клиент',
  supplier: 'Поставщик',
  employee: 'Сотрудник',
  bank: 'Банк',
  tax: 'Налоговый',
};

export function innKpp(inn: string | null | undefined, kpp: string | null | undefined): string {
  const i = (inn ?? '').trim();
  const k = (kpp ?? '').trim();
  if (i && k) return `${i} / ${k}`;
  if (i) return i;
  if (k) return `${DASH} / ${k}`;
  return DASH;
}

export async function buildCounterpartiesReport(
  input: ManagementInput & { mode?: 'summary' | 'reconciliation'; counterpartyId?: string | null },
): Promise<BusinessReport> {
  if (input.mode === 'reconciliation') return buildReconciliation(input);
  const { db, book } = input;
  const [counterparties, activity, open] = await Promise.all([
    listCounterparties(db, book.id),
    counterpartyActivity(db, book.id, input.fromAt, input.toAt + 1),
    openPlannedByCounterparty(db, book.id),
  ]);
  const openBy = new Map(open.map((o) => [o.counterpartyId, o]));
  const totals = { income: 0, expense: 0, receivables: 0, payables: 0, balance: 0 };
  const entries = counterparties.flatMap((cp) => {
    const sums = activity.sums.get(cp.id);
    const o = openBy.get(cp.id);
    if (!sums && !o) return [];
    const income = sums?.incomeMinor ?? 0;
    const expense = sums?.expenseMinor ?? 0;
    const receivables = o?.receivablesMinor ?? 0;
    const payables = o?.payablesMinor ?? 0;
    const balance = income - expense + receivables - payables;
    totals.income += income;
    totals.expense += expense;
    totals.receivables += receivables;
    totals.payables += payables;
    totals.balance += balance;
    const last = activity.lastAt.get(cp.id);
    return [
      {
        name: cp.name,
        balance,
        row: {
          name: cp.name,
          kind: COUNTERPARTY_KIND_LABELS[cp.kind] ?? 'Прочее',
          innKpp: innKpp(cp.inn, cp.kpp),
          income: rub(income),
          expense: rub(expense),
          receivables: rub(receivables),
          payables: rub(payables),
          balance: rub(balance),
          lastAt: last === undefined ? DASH : reportDate(last),
        } satisfies Record<string, ReportCell>,
      },
    ];
  });
  entries.sort((a, b) => Math.abs(b.balance) - Math.abs(a.balance) || a.name.localeCompare(b.name, 'ru'));
  const money = (key: string, header: string, width: number): ReportColumn => ({
    key,
    header,
    width,
    numFmt: MONEY_FMT,
  });
  return {
    meta: meta(
      input,
      'counterparties',
      `Контрагенты · ${bookDisplayName(reportBookMeta(book))} · ${yearsLabel(input.fromAt, input.toAt)}`,
    ),
    sections: [
      {
        title: 'Контрагенты',
        columns: [
          { key: 'name', header: 'Контрагент', width: 32 },
          { key: 'kind', header: 'Тип', width: 14 },
          { key: 'innKpp', header: 'ИНН / КПП', width: 18 },
          money('income', 'Доход за период', 16),
          money('expense', 'Расход за период', 16),
          money('receivables', 'Открытая дебиторка', 18),
          money('payables', 'Открытая кредиторка', 18),
          money('balance', 'Сальдо', 16),
          { key: 'lastAt', header: 'Последняя операция', width: 14 },
        ],
        rows: entries.map((e) => e.row),
        totals: {
          income: rub(totals.income),
          expense: rub(totals.expense),
          receivables: rub(totals.receivables),
          payables: rub(totals.payables),
          balance: rub(totals.balance),
        },
      },
    ],
  };
}

async function buildReconciliation(
  input: ManagementInput & { counterpartyId?: string | null },
): Promise<BusinessReport> {
  const { db, book } = input;
  const id = input.counterpartyId;
  if (!id)
    throw new CounterpartiesReportError(
      "buildCounterpartiesReport: mode='reconciliation' требует counterpartyId.",
    );
  const counterparty = (await listCounterparties(db, book.id)).find((c) => c.id === id);
  if (!counterparty)
    throw new CounterpartiesReportError(
      `buildCounterpartiesReport: контрагент ${id} не найден в книге ${book.id}.`,
    );
  const [opening, ops] = await Promise.all([
    counterpartyBalanceBefore(db, book.id, id, input.fromAt),
    periodOperations(db, book.id, input, { counterpartyId: id }),
  ]);
  let debit = 0;
  let credit = 0;
  const row = (date: string, document: string, d: number, c: number): Record<string, ReportCell> => {
    debit += d;
    credit += c;
    return { date, document, debit: rub(d), credit: rub(c) };
  };
  const rows = [
    row(reportDate(input.fromAt), 'Сальдо на начало', Math.max(opening, 0), Math.max(-opening, 0)),
  ];
  let closing = opening;
  for (const tx of ops) {
    closing += tx.amount_minor;
    rows.push(
      row(
        reportDate(tx.occurred_at),
        (tx.description ?? '').trim() || DASH,
        Math.max(tx.amount_minor, 0),
        Math.max(-tx.amount_minor, 0),
      ),
    );
  }
  rows.push(row(reportDate(input.toAt), 'Сальдо на конец', Math.max(-closing, 0), Math.max(closing, 0)));
  return {
    meta: meta(
      input,
      'reconciliation',
      `АКТ СВЕРКИ взаимных расчётов между ${bookDisplayName(reportBookMeta(book))} и ${counterparty.name} за период с ${reportDate(input.fromAt)} по ${reportDate(input.toAt)}`,
    ),
    sections: [
      {
        title: 'Акт сверки',
        columns: [
          { key: 'date', header: 'Дата', width: 14 },
          { key: 'document', header: 'Документ', width: 40 },
          { key: 'debit', header: 'Дебет', width: 16, numFmt: MONEY_FMT },
          { key: 'credit', header: 'Кредит', width: 16, numFmt: MONEY_FMT },
        ],
        rows,
        totals: { debit: rub(debit), credit: rub(credit) },
      },
    ],
  };
}
