// Planned payments of business books: expected incomes and expenses as planned operations,
// closed part by part by linking actual payments, and monthly series held by an inactive rule.

import { monthlySeriesDates, PLANNED_SERIES_MAX } from '@base/recurrence';
import { newId } from '@data/ids';
import { parseJsonObject } from '@data/json';
import { type SQL, sql } from 'drizzle-orm';
import { minorUnits, signedAmount } from './amounts';
import { deleteJournaled, insertJournaled, journaled, recordSyncEvent, updateJournaled } from './journal';
import { livePlanOrOperation, plannedLinkedSum, refreshPlannedStatus } from './planned-links';
import { deleteStamps, insertStamps, updateRow, updateStamps } from './row-writes';
import {
  PLANNED_LINK_COLUMNS,
  type PlannedLinkRow,
  selectFirst,
  selectFrom,
  TRANSACTION_COLUMNS,
  type TransactionRow,
} from './rows';
import { type Db, selectRows, selectScalar, type WriteContext } from './statements';
import {
  accountCurrency,
  type CreateTransactionInput,
  createTransaction,
  updateTransaction,
} from './transaction-writes';

const DAY_MS = 86_400_000;

export type PlanKind = 'income' | 'expense';
export type SeriesScope = 'single' | 'series' | 'future';

const isPlanKind = (k: unknown): k is PlanKind => k === 'income' || k === 'expense';

const txAnyState = (db: Db, id: string) =>
  selectFirst<TransactionRow>(db, 'transaction', TRANSACTION_COLUMNS, sql`"id" = ${id}`);
const liveTx = livePlanOrOperation;

export { plannedLinkedSum, refreshPlannedStatus, removePlannedLinksOf } from './planned-links';

export const createPlannedTransaction = (
  db: Db,
  fields: Omit<CreateTransactionInput, 'status'> & { expectedAt: number },
  ctx: WriteContext,
) => createTransaction(db, { ...fields, status: 'planned', expectedAt: fields.expectedAt }, ctx);

export interface PlanChanges {
  kind?: PlanKind;
  amountMinor?: number;
  accountId?: string;
  categoryId?: string | null;
  counterpartyId?: string | null;
  description?: string | null;
  expectedAt?: number;
}

/** Kind and amount as both are written when either is given. */
function kindAndAmount(row: TransactionRow, changes: PlanChanges): { kind: PlanKind; amount: number } {
  const kind = changes.kind ?? (isPlanKind(row.kind) ? row.kind : 'expense');
  const amount = changes.amountMinor ?? Math.abs(row.amount_minor);
  return { kind, amount };
}

function transactionChanges(row: TransactionRow, changes: PlanChanges) {
  const out: Parameters<typeof updateTransaction>[2] = {};
  if ('accountId' in changes) out.accountId = changes.accountId;
  if ('categoryId' in changes) out.categoryId = changes.categoryId ?? null;
  if ('counterpartyId' in changes) out.counterpartyId = changes.counterpartyId ?? null;
  if ('description' in changes) out.description = changes.description ?? null;
  if (changes.expectedAt !== undefined) {
    out.expectedAt = changes.expectedAt;
    out.occurredAt = changes.expectedAt;
  }
  if (changes.kind !== undefined || changes.amountMinor !== undefined) {
    const { kind, amount } = kindAndAmount(row, changes);
    out.kind = kind;
    out.amountMinor = amount;
  }
  return out;
}

/**
 * A plan's paid part is in its currency: moved to an account of another one, its rest would take
 * roubles from dollars. Refused until its payments go.
 */
async function checkCurrencyMove(db: Db, row: TransactionRow, accountId: string | undefined) {
  if (accountId === undefined || accountId === row.account_id) return;
  const currency = await accountCurrency(db, accountId);
  if (currency === null || currency === row.currency) return;
  if ((await plannedLinkedSum(db, row.id)) > 0)
    throw new Error(`У плана уже закрыта часть в ${row.currency}: перенесите его на счёт в той же валюте.`);
}

export async function updatePlannedTransaction(
  db: Db,
  id: string,
  changes: PlanChanges,
  ctx: WriteContext,
): Promise<TransactionRow | null> {
  const _name = 'updatePlannedTransaction';
  const row = await txAnyState(db, id);
  if (!row) throw new Error(`Операция не найдена: ${id}.`);
  if (row.deleted_at !== null) throw new Error('План уже удалён.');
  if (row.status !== 'planned') throw new Error('Изменить можно только ещё не закрытый план.');
  if (changes.kind !== undefined && !isPlanKind(changes.kind)) {
    throw new Error(`План бывает только доходом или расходом, получено: ${changes.kind}.`);
  }
  if (changes.amountMinor !== undefined) {
    minorUnits(changes.amountMinor, 'amountMinor');
    if (changes.amountMinor <= 0) throw new Error('Сумма плана должна быть больше нуля.');
    const closed = await plannedLinkedSum(db, id);
    if (changes.amountMinor < closed)
      throw new Error(`Сумма ${changes.amountMinor} меньше уже закрытой части плана ${closed}.`);
  }
  await checkCurrencyMove(db, row, changes.accountId);
  await updateTransaction(db, id, transactionChanges(row, changes), ctx);
  return txAnyState(db, id);
}

export async function listPlannedTransactions(
  db: Db,
  filter: { bookId: string; counterpartyId?: string | null; kind?: PlanKind | null; toAt?: number | null },
): Promise<TransactionRow[]> {
  const conds: SQL[] = [
    sql`"book_id" = ${filter.bookId}`,
    sql`"deleted_at" IS NULL`,
    sql`"status" = 'planned'`,
  ];
  if (filter.counterpartyId) conds.push(sql`"counterparty_id" = ${filter.counterpartyId}`);
  if (filter.kind) conds.push(sql`"kind" = ${filter.kind}`);
  if (typeof filter.toAt === 'number') conds.push(sql`"expected_at" <= ${filter.toAt}`);
  return selectFrom<TransactionRow>(
    db,
    'transaction',
    TRANSACTION_COLUMNS,
    sql.join(conds, sql` AND `),
    sql` ORDER BY "expected_at" ASC, "id" ASC`,
  );
}

export interface OpenPlannedTotals {
  counterpartyId: string;
  receivablesMinor: number;
  payablesMinor: number;
}

export async function openPlannedByCounterparty(db: Db, bookId: string): Promise<OpenPlannedTotals[]> {
  const rows = await selectRows<{ cp: string; kind: string; amount: number; closed: number }>(
    db,
    sql`SELECT t."counterparty_id", t."kind", abs(t."amount_minor"),
          coalesce((SELECT sum(l."amount_minor") FROM "planned_transaction_link" l
                    WHERE l."planned_transaction_id" = t."id" AND l."deleted_at" IS NULL), 0)
        FROM "transaction" t
        WHERE t."book_id" = ${bookId} AND t."deleted_at" IS NULL AND t."status" = 'planned' AND t."counterparty_id" IS NOT NULL
        ORDER BY t."expected_at", t."id"`,
    ['cp', 'kind', 'amount', 'closed'],
  );
  const out = new Map<string, OpenPlannedTotals>();
  for (const r of rows) {
    const remaining = Number(r.amount) - Number(r.closed);
    const entry = out.get(String(r.cp)) ?? {
      counterpartyId: String(r.cp),
      receivablesMinor: 0,
      payablesMinor: 0,
    };
    out.set(entry.counterpartyId, entry);
    if (remaining <= 0) continue;
    if (r.kind === 'income') entry.receivablesMinor += remaining;
    else if (r.kind === 'expense') entry.payablesMinor += remaining;
  }
  return [...out.values()].filter((e) => e.receivablesMinor !== 0 || e.payablesMinor !== 0);
}

export async function closePlannedTransaction(
  db: Db,
  input: { bookId: string; plannedId: string; actualId: string; amountMinor: number },
  ctx: WriteContext,
) {
  if (!(minorUnits(input.amountMinor, 'amountMinor') > 0))
    throw new Error('Сумма закрытия должна быть больше нуля.');
  const plan = await liveTx(db, input.plannedId);
  if (!plan) throw new Error(`План не найден: ${input.plannedId}.`);
  if (plan.status !== 'planned') throw new Error('Закрыть можно только план.');
  const remaining = Math.abs(plan.amount_minor) - (await plannedLinkedSum(db, input.plannedId));
  if (input.amountMinor > remaining) {
    throw new Error(
      `closePlannedTransaction: сумма ${input.amountMinor} превышает остаток плана ${remaining}.`,
    );
  }
  const link = {
    id: newId(),
    planned_transaction_id: input.plannedId,
    actual_transaction_id: input.actualId,
    amount_minor: input.amountMinor,
    ...insertStamps(ctx),
  };
  await journaled(db, async (change) => {
    await insertJournaled(change, 'planned_transaction_link', link, input.bookId, ctx);
    await refreshPlannedStatus(change, input.bookId, input.plannedId, ctx, input.amountMinor);
  });
  return link;
}

export async function closeOnePlanned(
  db: Db,
  bookId: string,
  plannedId: string,
  ctx: WriteContext,
): Promise<{ closedAmountMinor: number }> {
  const plan = await liveTx(db, plannedId);
  if (!plan) return { closedAmountMinor: 0 };
  if (plan.book_id !== bookId) throw new Error('План принадлежит другой книге.');
  if (plan.status !== 'planned' || !isPlanKind(plan.kind)) return { closedAmountMinor: 0 };
  const remaining = Math.abs(plan.amount_minor) - (await plannedLinkedSum(db, plannedId));
  if (remaining <= 0) return { closedAmountMinor: 0 };
  return journaled(db, async (change) => {
    const actual = await createTransaction(
      change,
      {
        bookId,
        accountId: plan.account_id,
        kind: plan.kind,
        amountMinor: remaining,
        currency: plan.currency,
        occurredAt: ctx.now,
        categoryId: plan.category_id,
        counterpartyId: plan.counterparty_id,
        description: plan.description,
      },
      ctx,
    );
    await closePlannedTransaction(
      change,
      { bookId, plannedId, actualId: actual.id, amountMinor: remaining },
      ctx,
    );
    return { closedAmountMinor: remaining };
  });
}

export async function closeAllPlannedForCounterparty(
  db: Db,
  bookId: string,
  counterpartyId: string,
  ctx: WriteContext,
) {
  let closedCount = 0;
  let totalIncomeMinor = 0;
  let totalExpenseMinor = 0;
  for (const plan of await listPlannedTransactions(db, { bookId, counterpartyId })) {
    if (!isPlanKind(plan.kind)) continue;
    const { closedAmountMinor } = await closeOnePlanned(db, bookId, plan.id, ctx);
    if (closedAmountMinor <= 0) continue;
    closedCount += 1;
    if (plan.kind === 'income') totalIncomeMinor += closedAmountMinor;
    else totalExpenseMinor += closedAmountMinor;
  }
  return { closedCount, totalIncomeMinor, totalExpenseMinor };
}

export const listPlannedLinks = (db: Db, bookId: string) =>
  selectRows<Record<keyof PlannedLinkRow, string | number | null>>(
    db,
    sql`SELECT ${sql.raw(PLANNED_LINK_COLUMNS.map((c) => `l."${c}"`).join(', '))} FROM "planned_transaction_link" l
        JOIN "transaction" t ON t."id" = l."planned_transaction_id"
        WHERE l."deleted_at" IS NULL AND t."deleted_at" IS NULL AND t."book_id" = ${bookId}
        ORDER BY l."created_at" ASC, l."id" ASC`,
    PLANNED_LINK_COLUMNS,
  );

export async function paymentDelays(db: Db, bookId: string, from: number, to: number): Promise<number[]> {
  const rows = await selectRows<{ actual: number; expected: number }>(
    db,
    // From the links: they are far fewer than a range's operations, which the planner would
    // otherwise read one by one to look for a link.
    sql`SELECT a."occurred_at", p."expected_at" FROM "planned_transaction_link" l
        CROSS JOIN "transaction" p ON p."id" = l."planned_transaction_id"
        CROSS JOIN "transaction" a ON a."id" = l."actual_transaction_id"
        WHERE l."deleted_at" IS NULL AND p."deleted_at" IS NULL AND a."deleted_at" IS NULL
          AND p."book_id" = ${bookId} AND p."expected_at" IS NOT NULL
          AND a."occurred_at" >= ${from} AND a."occurred_at" < ${to}
        ORDER BY l."created_at", l."id"`,
    ['actual', 'expected'],
  );
  return rows.map((r) => Math.max(0, Math.round((Number(r.actual) - Number(r.expected)) / DAY_MS)));
}

export interface PlannedSeriesBase {
  kind: PlanKind;
  amountMinor: number;
  accountId: string;
  counterpartyId: string;
  categoryId?: string | null;
  description?: string | null;
  currency: string;
  expectedAt: number;
}

export async function createPlannedRecurrence(
  db: Db,
  input: { bookId: string; base: PlannedSeriesBase; until: number },
  ctx: WriteContext,
): Promise<{ recurringId: string; instances: TransactionRow[] }> {
  const _name = 'createPlannedRecurrence';
  const { base, until, bookId } = input;
  if (!isPlanKind(base.kind))
    throw new Error(`План бывает только доходом или расходом, получено: ${base.kind}.`);
  if (!(minorUnits(base.amountMinor, 'amountMinor') > 0))
    throw new Error('Сумма плана должна быть больше нуля.');
  if (until < base.expectedAt) throw new Error('Конец серии раньше её начала — серия пустая.');
  const day = new Date(base.expectedAt).getDate();
  const dates = monthlySeriesDates(base.expectedAt, until, day);
  if (dates.length === 0) throw new Error('Расписание не даёт ни одной даты.');
  if (dates.length > PLANNED_SERIES_MAX) {
    throw new Error(`В серии ${dates.length} платежей, больше предела ${PLANNED_SERIES_MAX}.`);
  }
  const rule = {
    id: newId(),
    book_id: bookId,
    template: JSON.stringify({
      kind: base.kind,
      amountMinor: base.amountMinor,
      accountId: base.accountId,
      counterpartyId: base.counterpartyId,
      categoryId: base.categoryId ?? null,
      description: base.description ?? null,
      currency: base.currency,
    }),
    schedule: JSON.stringify({ kind: 'monthly', day_of_month: day, until }),
    next_run_at: until + 1,
    last_run_at: null,
    active: 0,
    notify: 1,
    ...insertStamps(ctx),
  };
  return journaled(db, async (change) => {
    await insertJournaled(change, 'recurring_transaction', rule, bookId, ctx);
    const instances: TransactionRow[] = [];
    for (const date of dates) {
      const row = {
        id: newId(),
        book_id: bookId,
        account_id: base.accountId,
        category_id: base.categoryId ?? null,
        counterparty_id: base.counterpartyId,
        kind: base.kind,
        amount_minor: signedAmount(base.kind, base.amountMinor),
        currency: base.currency,
        occurred_at: date,
        description: base.description ?? null,
        transfer_link_id: null,
        recurring_source_id: rule.id,
        import_batch_id: null,
        is_pending: 0,
        ...insertStamps(ctx),
        attributes: null,
        status: 'planned',
        expected_at: date,
      };
      await insertJournaled(change, 'transaction', row, bookId, ctx);
      instances.push({ ...row, description_norm: null } as TransactionRow);
    }
    return { recurringId: rule.id, instances };
  });
}

export async function listSeriesInstances(
  db: Db,
  instance: TransactionRow,
  scope: SeriesScope,
  status: 'planned' | 'completed',
): Promise<TransactionRow[]> {
  if (!instance.recurring_source_id) return [instance];
  if (scope === 'future' && instance.expected_at === null) return [instance];
  const future = scope === 'future' ? sql` AND "expected_at" >= ${instance.expected_at}` : sql``;
  return selectFrom<TransactionRow>(
    db,
    'transaction',
    TRANSACTION_COLUMNS,
    sql`"recurring_source_id" = ${instance.recurring_source_id} AND "deleted_at" IS NULL AND "status" = ${status}${future}`,
    sql` ORDER BY "expected_at" ASC, "id" ASC`,
  );
}

export async function softDeletePlannedInstance(
  db: Db,
  instance: TransactionRow,
  ctx: WriteContext,
): Promise<void> {
  await deleteJournaled(db, 'transaction', instance.id, instance.book_id, ctx);
}

export async function softDeleteRecurrenceRule(
  db: Db,
  bookId: string,
  ruleId: string,
  ctx: WriteContext,
): Promise<void> {
  await journaled(db, async (change) => {
    await updateRow(change, 'recurring_transaction', ruleId, { ...deleteStamps(ctx), active: 0 });
    await recordSyncEvent(
      change,
      { bookId, tableName: 'recurring_transaction', rowId: ruleId, op: 'delete' },
      ctx,
    );
  });
}

const parseObject = (text: unknown): Record<string, unknown> => parseJsonObject(text) ?? {};

export async function updateRecurrenceTemplate(
  db: Db,
  bookId: string,
  ruleId: string,
  changes: PlanChanges,
  ctx: WriteContext,
): Promise<void> {
  const stored = await selectScalar<string>(
    db,
    sql`SELECT "template" FROM "recurring_transaction" WHERE "id" = ${ruleId}`,
  );
  if (stored === null) return;
  const t = parseObject(stored);
  const pick = <K extends keyof PlanChanges>(key: K, fallback: unknown) =>
    key in changes ? (changes[key] ?? null) : (t[key] ?? fallback);
  const template = JSON.stringify({
    kind: changes.kind ?? t.kind ?? 'expense',
    amountMinor: changes.amountMinor ?? t.amountMinor ?? 0,
    accountId: changes.accountId ?? t.accountId ?? '',
    counterpartyId: changes.counterpartyId ?? t.counterpartyId ?? '',
    categoryId: pick('categoryId', null),
    description: pick('description', null),
    // A plan moved to another account repeats in that account's currency.
    currency: (changes.accountId ? await accountCurrency(db, changes.accountId) : null) ?? t.currency ?? '',
  });
  await updateJournaled(
    db,
    'recurring_transaction',
    ruleId,
    { template, ...updateStamps(ctx) },
    bookId,
    ctx,
    {
      journal: { template, updated_at: ctx.now },
    },
  );
}

export async function updatePlannedFromInstance(
  db: Db,
  instanceId: string,
  scope: SeriesScope,
  changes: PlanChanges,
  ctx: WriteContext,
): Promise<number> {
  const _name = 'updatePlannedFromInstance';
  const row = await txAnyState(db, instanceId);
  if (!row) throw new Error(`Операция не найдена: ${instanceId}.`);
  if (row.deleted_at !== null) throw new Error('План уже удалён.');
  if (row.status !== 'planned') throw new Error('Изменить можно только ещё не закрытый план.');
  if (changes.amountMinor !== undefined && minorUnits(changes.amountMinor, 'amountMinor') <= 0)
    throw new Error('Сумма плана должна быть больше нуля.');
  if (changes.kind !== undefined && !isPlanKind(changes.kind)) {
    throw new Error(`План бывает только доходом или расходом, получено: ${changes.kind}.`);
  }
  if (scope === 'single') {
    await updatePlannedTransaction(db, instanceId, changes, ctx);
    return 1;
  }
  if (!row.recurring_source_id) throw new Error('Операция не входит в серию: измените только её.');
  const instances = await listSeriesInstances(db, row, scope, 'planned');
  if (instances.length === 0) return 0;
  const { expectedAt: _ignored, ...rest } = changes;
  const sourceId = row.recurring_source_id;
  return journaled(db, async (change) => {
    for (const inst of instances) {
      await checkCurrencyMove(change, inst, rest.accountId);
      if (changes.kind !== undefined || changes.amountMinor !== undefined) {
        const { amount } = kindAndAmount(inst, rest);
        const closed = await plannedLinkedSum(db, inst.id);
        if (amount < closed) {
          throw new Error(
            `У платежа серии закрыта часть ${closed}, новая сумма ${amount} меньше: измените платежи по отдельности.`,
          );
        }
      }
      await updateTransaction(change, inst.id, transactionChanges(inst, rest), ctx);
    }
    await updateRecurrenceTemplate(change, row.book_id, sourceId, rest, ctx);
    return instances.length;
  });
}

export async function deletePlannedFromInstance(
  db: Db,
  instanceId: string,
  scope: SeriesScope,
  ctx: WriteContext,
): Promise<number> {
  const _name = 'deletePlannedFromInstance';
  const row = await txAnyState(db, instanceId);
  if (!row || row.deleted_at !== null) return 0;
  if (row.status !== 'planned') throw new Error('Удалить можно только ещё не закрытый план.');
  if (scope === 'single') {
    await softDeletePlannedInstance(db, row, ctx);
    return 1;
  }
  if (!row.recurring_source_id) throw new Error('Операция не входит в серию: измените только её.');
  const instances = await listSeriesInstances(db, row, scope, 'planned');
  const sourceId = row.recurring_source_id;
  await journaled(db, async (change) => {
    for (const inst of instances) await softDeletePlannedInstance(change, inst, ctx);
    if (scope === 'series') await softDeleteRecurrenceRule(change, row.book_id, sourceId, ctx);
  });
  return instances.length;
}
