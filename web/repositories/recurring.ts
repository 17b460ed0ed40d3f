// Recurring operations of personal books: a rule with a template and a local-time schedule whose due
// occurrences become ordinary operations. Instance ids are derived from the rule and the
// occurrence, so every device makes the same rows and a deleted occurrence never comes back.

import {
  firstOccurrence,
  type RecurrenceSchedule,
  scheduleOccurrences,
  validateRecurrenceSchedule,
} from '@base/recurrence';
import { newId } from '@data/ids';
import { parseJsonObject } from '@data/json';
import { nameBasedId } from '@data/name-ids';
import { sql } from 'drizzle-orm';
import { minorUnits, signedAmount } from './amounts';
import { normalizeBookKind } from './books';
import { deleteJournaled, insertJournaled, journaled, recordSyncEvent, updateJournaled } from './journal';
import { deleteStamps, insertStamps, updateRow, updateStamps } from './row-writes';
import {
  RECURRING_COLUMNS,
  type RecurringRow,
  selectFirst,
  selectFrom,
  TRANSACTION_COLUMNS,
  type TransactionRow,
} from './rows';
import { type Db, type Fields, selectRows, selectScalar, type WriteContext } from './statements';
import { accountCurrency, softDeleteTransaction, updateTransaction } from './transaction-writes';

export const RECURRENCE_MAX_PER_RUN = 750;
const _DAY_MS = 86_400_000;

export interface RecurrenceTemplate {
  kind: 'income' | 'expense';
  amountMinor: number;
  accountId: string;
  currency: string;
  categoryId: string | null;
  counterpartyId: string | null;
  description: string | null;
}

export type RecurrenceScope = 'single' | 'series' | 'future';

export function normalizeRecurrenceTemplate(
  input: Partial<RecurrenceTemplate> & Record<string, unknown>,
): RecurrenceTemplate {
  const amount = Number(input.amountMinor);
  return {
    kind: input.kind === 'income' ? 'income' : 'expense',
    amountMinor: Number.isFinite(amount) ? Math.abs(Math.trunc(amount)) : 0,
    accountId: String(input.accountId ?? ''),
    currency: String(input.currency ?? ''),
    categoryId: (input.categoryId as string | null | undefined) ?? null,
    counterpartyId: (input.counterpartyId as string | null | undefined) ?? null,
    description: (input.description as string | null | undefined) ?? null,
  };
}

export const recurrenceInstanceId = (ruleId: string, occurrenceMs: number): string =>
  nameBasedId(new Date(occurrenceMs).toISOString(), ruleId);

// ---- rules

export const getRecurringTransaction = (db: Db, ruleId: string) =>
  selectFirst<RecurringRow>(db, 'recurring_transaction', RECURRING_COLUMNS, sql`"id" = ${ruleId}`);

const parseJson = parseJsonObject;

async function personalLiveBook(db: Db, bookId: string): Promise<boolean | null> {
  const kind = await selectScalar<string>(
    db,
    sql`SELECT "kind" FROM "book" WHERE "id" = ${bookId} AND "deleted_at" IS NULL`,
  );
  if (kind === null) return null;
  return normalizeBookKind(kind) === 'personal';
}

async function insertInstance(
  db: Db,
  rule: RecurringRow,
  template: Record<string, unknown>,
  t: number,
  ctx: WriteContext,
) {
  const kind = template.kind === 'income' ? 'income' : 'expense';
  const amount = Number(template.amountMinor);
  const row: Fields = {
    id: recurrenceInstanceId(rule.id, t),
    book_id: rule.book_id,
    account_id: String(template.accountId ?? ''),
    category_id: (template.categoryId as string | null | undefined) ?? null,
    counterparty_id: (template.counterpartyId as string | null | undefined) ?? null,
    kind,
    amount_minor: signedAmount(kind, Number.isFinite(amount) ? Math.trunc(amount) : 0),
    currency: String(template.currency ?? ''),
    occurred_at: t,
    description: (template.description as string | null | undefined) ?? null,
    transfer_link_id: null,
    recurring_source_id: rule.id,
    import_batch_id: null,
    is_pending: 0,
    ...insertStamps(ctx),
    attributes: null,
    status: 'completed',
    expected_at: null,
  };
  await insertJournaled(db, 'transaction', row, rule.book_id, ctx);
}

export async function createPersonalRecurrence(
  db: Db,
  input: { bookId: string; template: Partial<RecurrenceTemplate>; schedule: RecurrenceSchedule },
  ctx: WriteContext,
  /** Occurrences written as skipped before the first run, so they never come due. */
  skipped: readonly number[] = [],
): Promise<{ recurringId: string; createdCount: number }> {
  const _n = 'createPersonalRecurrence';
  const personal = await personalLiveBook(db, input.bookId);
  if (personal === null) throw new Error(`Книга не найдена: ${input.bookId}.`);
  if (!personal) {
    throw new Error('Повторяющиеся операции есть только в личных книгах (в бизнес-книге — «Взаиморасчёты»).');
  }
  const t = input.template;
  if (t.kind !== 'income' && t.kind !== 'expense')
    throw new Error(`Повтор бывает только доходом или расходом, получено: ${t.kind}.`);
  if (!(minorUnits(t.amountMinor, 'amountMinor') > 0)) throw new Error('Сумма должна быть больше нуля.');
  if (!t.accountId) throw new Error('Выберите счёт.');
  if (!t.currency) throw new Error('Укажите валюту.');
  validateRecurrenceSchedule(input.schedule);
  const first = firstOccurrence(input.schedule);
  if (first === null) throw new Error('Расписание не даёт ни одной даты (проверьте окончание).');
  const rule = {
    id: newId(),
    book_id: input.bookId,
    template: JSON.stringify(normalizeRecurrenceTemplate(t)),
    schedule: JSON.stringify(input.schedule),
    next_run_at: first,
    last_run_at: null,
    active: 1,
    notify: 1,
    ...insertStamps(ctx),
  };
  return journaled(db, async (change) => {
    await insertJournaled(change, 'recurring_transaction', rule, input.bookId, ctx);
    const template = parseJson(rule.template) ?? {};
    for (const at of skipped) {
      await insertInstance(change, rule, template, at, ctx);
      await deleteJournaled(change, 'transaction', recurrenceInstanceId(rule.id, at), input.bookId, ctx);
    }
    const { created } = await materializeRule(change, rule, ctx.now, ctx, new Set(skipped));
    return { recurringId: rule.id, createdCount: created };
  });
}

/** Writes a rule's due occurrences and moves its run marks, as one change. */
async function materializeRule(
  db: Db,
  rule: RecurringRow,
  now: number,
  ctx: WriteContext,
  /** Occurrences this change has written already: a change's reads do not see its own writes. */
  written: ReadonlySet<number> = new Set(),
): Promise<{ created: number; ended: boolean }> {
  const schedule = parseJson(rule.schedule) as RecurrenceSchedule | null;
  const template = parseJson(rule.template);
  if (!schedule || !template) return { created: 0, ended: false };
  const lastRun = rule.last_run_at === null ? null : Number(rule.last_run_at);
  let lastHandled: number | null = null;
  let nextRun: number | null = null;
  let handled = 0;
  let created = 0;
  await journaled(db, async (change) => {
    for (const t of scheduleOccurrences(schedule)) {
      if (lastRun !== null && t <= lastRun) continue;
      if (t > now || handled >= RECURRENCE_MAX_PER_RUN) {
        nextRun = t;
        break;
      }
      const id = recurrenceInstanceId(rule.id, t);
      const exists = await selectScalar(change, sql`SELECT 1 FROM "transaction" WHERE "id" = ${id}`);
      if (exists === null && !written.has(t)) {
        await insertInstance(change, rule, template, t, ctx);
        created++;
      }
      lastHandled = t;
      handled++;
    }
    await updateRow(change, 'recurring_transaction', rule.id, {
      last_run_at: lastHandled ?? lastRun,
      next_run_at: nextRun ?? (lastHandled !== null ? lastHandled + 1 : (lastRun ?? now)),
      active: nextRun === null ? 0 : 1,
      updated_at: ctx.now,
    });
  });
  return { created, ended: nextRun === null };
}

export async function materializeRecurrences(
  db: Db,
  input: { bookId: string; now: number },
  ctx: WriteContext,
): Promise<{ created: number; rulesProcessed: number; rulesEnded: number; rulesFailed: number }> {
  const result = { created: 0, rulesProcessed: 0, rulesEnded: 0, rulesFailed: 0 };
  if ((await personalLiveBook(db, input.bookId)) !== true) return result;
  const rules = await selectFrom<RecurringRow>(
    db,
    'recurring_transaction',
    RECURRING_COLUMNS,
    sql`"book_id" = ${input.bookId} AND "deleted_at" IS NULL AND "active" = 1`,
    sql` ORDER BY "created_at" ASC, "id" ASC`,
  );
  for (const rule of rules) {
    result.rulesProcessed++;
    // One broken rule (a template naming a vanished account) must not hold back the others.
    try {
      const { created, ended } = await materializeRule(db, rule, input.now, ctx);
      result.created += created;
      if (ended) result.rulesEnded++;
    } catch (e) {
      result.rulesFailed++;
      console.warn(`[quorva] recurrence ${rule.id} not materialised:`, e instanceof Error ? e.message : e);
    }
  }
  return result;
}

export async function skipRecurrenceOccurrence(
  db: Db,
  ruleId: string,
  occurrenceMs: number,
  ctx: WriteContext,
): Promise<void> {
  const rule = await getRecurringTransaction(db, ruleId);
  if (!rule) throw new Error(`Правило повтора не найдено: ${ruleId}.`);
  const id = recurrenceInstanceId(ruleId, occurrenceMs);
  const [row] = await selectRows<{ deleted_at: number | null }>(
    db,
    sql`SELECT "deleted_at" FROM "transaction" WHERE "id" = ${id}`,
    ['deleted_at'],
  );
  if (row && row.deleted_at !== null) return;
  await journaled(db, async (change) => {
    if (!row) await insertInstance(change, rule, parseJson(rule.template) ?? {}, occurrenceMs, ctx);
    await deleteJournaled(change, 'transaction', id, rule.book_id, ctx);
  });
}

export async function deletePersonalRecurrence(db: Db, ruleId: string, ctx: WriteContext): Promise<void> {
  const rule = await getRecurringTransaction(db, ruleId);
  if (!rule) return;
  await journaled(db, async (change) => {
    await updateRow(change, 'recurring_transaction', ruleId, { active: 0, ...deleteStamps(ctx) });
    await recordSyncEvent(
      change,
      { bookId: rule.book_id, tableName: 'recurring_transaction', rowId: ruleId, op: 'delete' },
      ctx,
    );
  });
}

// ---- series edits from an operation

export interface RecurrenceChanges {
  kind?: 'income' | 'expense';
  amountMinor?: number;
  accountId?: string;
  categoryId?: string | null;
  counterpartyId?: string | null;
  description?: string | null;
}

const txAnyState = (db: Db, id: string) =>
  selectFirst<TransactionRow>(db, 'transaction', TRANSACTION_COLUMNS, sql`"id" = ${id}`);

async function commonChecks(db: Db, _name: string, transactionId: string) {
  const tx = await txAnyState(db, transactionId);
  if (!tx) throw new Error(`Операция не найдена: ${transactionId}.`);
  if (tx.deleted_at !== null) throw new Error('Операция уже удалена.');
  if (tx.status === 'planned') throw new Error('Это плановая операция: измените её во взаиморасчётах.');
  if (!tx.recurring_source_id) throw new Error('Операция не входит в серию повторов: измените только её.');
  const rule = await getRecurringTransaction(db, tx.recurring_source_id);
  if (!rule) throw new Error(`Правило повтора не найдено: ${tx.recurring_source_id}.`);
  if ((await personalLiveBook(db, rule.book_id)) !== true)
    throw new Error('Повторы есть только в личных книгах.');
  const schedule = parseJson(rule.schedule) as RecurrenceSchedule | null;
  if (!schedule) throw new Error('Расписание повтора повреждено.');
  return { tx, rule, schedule, template: parseJson(rule.template) ?? {} };
}

const ruleInstances = (db: Db, ruleId: string, from?: number) =>
  selectFrom<TransactionRow>(
    db,
    'transaction',
    TRANSACTION_COLUMNS,
    from === undefined
      ? sql`"recurring_source_id" = ${ruleId} AND "deleted_at" IS NULL`
      : sql`"recurring_source_id" = ${ruleId} AND "deleted_at" IS NULL AND "occurred_at" >= ${from}`,
    sql` ORDER BY "occurred_at" ASC, "id" ASC`,
  );

function mergeTemplate(
  stored: Record<string, unknown>,
  c: RecurrenceChanges,
  /** The currency of `c.accountId`: the repeats of another account are in its currency. */
  accountCurrency: string | null,
): RecurrenceTemplate {
  const amount = Number(stored.amountMinor);
  return normalizeRecurrenceTemplate({
    kind: c.kind ?? (stored.kind === 'income' ? 'income' : 'expense'),
    amountMinor: c.amountMinor ?? (Number.isFinite(amount) ? Math.abs(Math.trunc(amount)) : 0),
    accountId: c.accountId ?? String(stored.accountId ?? ''),
    currency: accountCurrency ?? String(stored.currency ?? ''),
    categoryId: 'categoryId' in c ? c.categoryId : ((stored.categoryId as string | null) ?? null),
    counterpartyId:
      'counterpartyId' in c ? c.counterpartyId : ((stored.counterpartyId as string | null) ?? null),
    description: 'description' in c ? c.description : ((stored.description as string | null) ?? null),
  });
}

async function applyToOperation(db: Db, tx: TransactionRow, c: RecurrenceChanges, ctx: WriteContext) {
  const changes: Parameters<typeof updateTransaction>[2] = {};
  if ('accountId' in c) changes.accountId = c.accountId;
  if ('categoryId' in c) changes.categoryId = c.categoryId ?? null;
  if ('counterpartyId' in c) changes.counterpartyId = c.counterpartyId ?? null;
  if ('description' in c) changes.description = c.description ?? null;
  if (c.kind !== undefined || c.amountMinor !== undefined) {
    changes.kind = c.kind ?? (tx.kind === 'income' ? 'income' : 'expense');
    changes.amountMinor = c.amountMinor ?? Math.abs(tx.amount_minor);
  }
  await updateTransaction(db, tx.id, changes, ctx);
}

async function cutRule(
  db: Db,
  rule: RecurringRow,
  schedule: RecurrenceSchedule,
  t: number,
  ctx: WriteContext,
) {
  const cut = JSON.stringify({ ...schedule, end: { mode: 'until', until: new Date(t - 1).toISOString() } });
  await updateJournaled(
    db,
    'recurring_transaction',
    rule.id,
    { schedule: cut, ...updateStamps(ctx) },
    rule.book_id,
    ctx,
  );
  return { ...rule, schedule: cut };
}

export async function updatePersonalRecurrenceFromInstance(
  db: Db,
  transactionId: string,
  scope: RecurrenceScope,
  changes: RecurrenceChanges,
  ctx: WriteContext,
): Promise<{ affected: number; newRecurringId: string | null }> {
  const n = 'updatePersonalRecurrenceFromInstance';
  if (changes.amountMinor !== undefined && !(minorUnits(changes.amountMinor, 'amountMinor') > 0))
    throw new Error('Сумма должна быть больше нуля.');
  if (scope === 'single') {
    const tx = await txAnyState(db, transactionId);
    if (!tx) throw new Error(`Операция не найдена: ${transactionId}.`);
    if (tx.deleted_at !== null) throw new Error('Операция уже удалена.');
    if (tx.status === 'planned') throw new Error('Это плановая операция: измените её во взаиморасчётах.');
    await applyToOperation(db, tx, changes, ctx);
    return { affected: 1, newRecurringId: null };
  }
  const { tx, rule, schedule, template } = await commonChecks(db, n, transactionId);
  const merged = mergeTemplate(
    template,
    changes,
    changes.accountId ? await accountCurrency(db, changes.accountId) : null,
  );
  if (scope === 'series') {
    const text = JSON.stringify(merged);
    const instances = await ruleInstances(db, rule.id);
    await journaled(db, async (change) => {
      const fields = { template: text, ...updateStamps(ctx) };
      await updateJournaled(change, 'recurring_transaction', rule.id, fields, rule.book_id, ctx);
      for (const inst of instances) await applyToOperation(change, inst, changes, ctx);
    });
    return { affected: instances.length, newRecurringId: null };
  }
  return journaled(db, async (db) => {
    const t = tx.occurred_at;
    // The new rule's ids differ from the old one's, so the old skips are carried over by time.
    const skipped = (
      await selectRows<{ occurred_at: number }>(
        db,
        sql`SELECT "occurred_at" FROM "transaction" WHERE "recurring_source_id" = ${rule.id}
            AND "deleted_at" IS NOT NULL AND "occurred_at" >= ${t}`,
        ['occurred_at'],
      )
    ).map((r) => Number(r.occurred_at));
    const first = firstOccurrence(schedule);
    if (first !== null && first < t) await cutRule(db, rule, schedule, t, ctx);
    else await deletePersonalRecurrence(db, rule.id, ctx);
    const later = await ruleInstances(db, rule.id, t);
    for (const inst of later) await softDeleteTransaction(db, inst.id, ctx, { cascadeCrossBook: false });
    let end = schedule.end;
    if (end?.mode === 'count') {
      let before = 0;
      for (const o of scheduleOccurrences(schedule)) {
        if (o >= t) break;
        before++;
      }
      const remaining = Math.trunc(Number(end.count) || 0) - before;
      if (remaining <= 0) return { affected: later.length, newRecurringId: null };
      end = { mode: 'count', count: remaining };
    }
    const next = await createPersonalRecurrence(
      db,
      {
        bookId: rule.book_id,
        template: merged,
        schedule: { ...schedule, anchor: new Date(t).toISOString(), end },
      },
      ctx,
      skipped,
    );
    return { affected: later.length, newRecurringId: next.recurringId };
  });
}

export async function deletePersonalRecurrenceFromInstance(
  db: Db,
  transactionId: string,
  scope: RecurrenceScope,
  ctx: WriteContext,
): Promise<{ affected: number; newRecurringId: null }> {
  const n = 'deletePersonalRecurrenceFromInstance';
  if (scope === 'single') {
    const tx = await txAnyState(db, transactionId);
    if (!tx || tx.deleted_at !== null) return { affected: 0, newRecurringId: null };
    if (tx.status === 'planned') throw new Error('Это плановая операция: измените её во взаиморасчётах.');
    await softDeleteTransaction(db, tx.id, ctx, { cascadeCrossBook: false });
    return { affected: 1, newRecurringId: null };
  }
  const { tx, rule, schedule } = await commonChecks(db, n, transactionId);
  if (scope === 'series') {
    const all = await ruleInstances(db, rule.id);
    await journaled(db, async (change) => {
      for (const inst of all) await softDeleteTransaction(change, inst.id, ctx, { cascadeCrossBook: false });
      await deletePersonalRecurrence(change, rule.id, ctx);
    });
    return { affected: all.length, newRecurringId: null };
  }
  const t = tx.occurred_at;
  const later = await ruleInstances(db, rule.id, t);
  await journaled(db, async (change) => {
    for (const inst of later) await softDeleteTransaction(change, inst.id, ctx, { cascadeCrossBook: false });
    const first = firstOccurrence(schedule);
    if (first !== null && first < t) {
      const cut = await cutRule(change, rule, schedule, t, ctx);
      await materializeRule(change, cut, ctx.now, ctx);
    } else {
      await deletePersonalRecurrence(change, rule.id, ctx);
    }
  });
  return { affected: later.length, newRecurringId: null };
}
