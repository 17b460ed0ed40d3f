// The operations register: planned and actual operations of the period with the counterparty's
// requisites, shown as a preview and downloaded as the business form of the operations export.
import { listAccounts } from '@repositories/accounts';
import { listCategories } from '@repositories/categories';
import { listCounterparties } from '@repositories/counterparties';
import { listPlannedLinks } from '@repositories/planned-payments';
import type { BookRow } from '@repositories/rows';
import type { Db } from '@repositories/statements';
import { KIND_LABELS, type OperationExportRow, toOperationExportRows } from '../export/operations';
import { periodOperations } from '../registers/load';
import { type BusinessReport, DASH, MONEY_FMT, reportBookMeta, reportDate, rub } from '../registers/report';

export interface RegisterLoadInput {
  db: Db;
  book: BookRow;
  fromAt: number;
  toAt: number;
  counterpartyId?: string | null;
}

export async function loadReportOperations(input: RegisterLoadInput): Promise<OperationExportRow[]> {
  const { db, book } = input;
  const [accounts, categories, counterparties, ops, links] = await Promise.all([
    listAccounts(db, book.id),
    listCategories(db, book.id),
    listCounterparties(db, book.id),
    periodOperations(db, book.id, input, { status: 'all', counterpartyId: input.counterpartyId ?? null }),
    listPlannedLinks(db, book.id),
  ]);
  const rows = toOperationExportRows(ops, { accounts, categories, counterparties }, 'business');
  const actualAt = new Map(ops.filter((t) => t.status !== 'planned').map((t) => [t.id, t.occurred_at]));
  const paidAt = new Map<string, number>();
  for (const l of links) {
    const at = actualAt.get(String(l.actual_transaction_id));
    if (at === undefined) continue;
    const plan = String(l.planned_transaction_id);
    paidAt.set(plan, Math.max(paidAt.get(plan) ?? at, at));
  }
  return rows.map((row, i) => {
    const tx = ops[i];
    if (row.status !== 'planned' || !tx) return row;
    return { ...row, expectedAt: tx.expected_at ?? null, paidAt: paidAt.get(row.id) ?? null };
  });
}

export function buildTransactionsRegisterPreview(
  rows: readonly OperationExportRow[],
  input: { book: BookRow; fromAt: number; toAt: number; generatedAtMs: number },
): BusinessReport {
  return {
    meta: {
      reportType: 'transactions-extended',
      title: 'Реестр операций',
      period: { fromAt: input.fromAt, toAt: input.toAt },
      book: reportBookMeta(input.book),
      generatedAtMs: input.generatedAtMs,
    },
    sections: [
      {
        title: 'Операции',
        columns: [
          { key: 'date', header: 'Дата', width: 14 },
          { key: 'kind', header: 'Тип', width: 12 },
          { key: 'status', header: 'Статус', width: 10 },
          { key: 'account', header: 'Счёт', width: 22 },
          { key: 'counterparty', header: 'Контрагент', width: 22 },
          { key: 'inn', header: 'ИНН', width: 14 },
          { key: 'description', header: 'Описание', width: 32 },
          { key: 'amount', header: 'Сумма, ₽', width: 14, numFmt: MONEY_FMT },
        ],
        rows: rows.map((r) => ({
          date: reportDate(r.occurredAt),
          kind: KIND_LABELS[r.kind],
          status: r.status === 'planned' ? 'план' : 'факт',
          account: r.accountName || DASH,
          counterparty: r.counterpartyName || DASH,
          inn: r.counterpartyInn?.trim() || DASH,
          description: r.description || DASH,
          amount: rub(r.amountMinor),
        })),
      },
    ],
  };
}
