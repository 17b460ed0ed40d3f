// Budgets' writes: the budget row with its subject, journaled together.
import { newId } from '@data/ids';
import { sql } from 'drizzle-orm';
import { type BudgetPeriod, type BudgetSubject, type BudgetView, getBudget } from './budget-reads';
import { deleteJournaled, insertJournaled, journaled, updateJournaled } from './journal';
import { insertStamps, updateStamps } from './row-writes';
import { type Db, selectRows, type WriteContext } from './statements';

export class BudgetNotFoundError extends Error {
  override name = 'BudgetNotFoundError';
  constructor(readonly id: string) {
    super(`Бюджет ${id} не найден.`);
  }
}

export class InvalidBudgetLimitError extends Error {
  override name = 'InvalidBudgetLimitError';
  constructor(readonly limit: unknown) {
    super(`Лимит бюджета должен быть > 0 (получено ${String(limit)}).`);
  }
}

const checkLimit = (limit: number) => {
  if (!(typeof limit === 'number' && Number.isSafeInteger(limit) && limit > 0))
    throw new InvalidBudgetLimitError(limit);
};

export async function addBudgetTarget(
  db: Db,
  budgetId: string,
  bookId: string,
  subject: BudgetSubject,
  ctx: WriteContext,
): Promise<void> {
  const [table, row] =
    subject.kind === 'category'
      ? [
          'budget_category',
          {
            id: newId(),
            budget_id: budgetId,
            book_id: bookId,
            category_id: subject.categoryId,
            ...insertStamps(ctx),
          },
        ]
      : [
          'budget_counterparty',
          { id: newId(), budget_id: budgetId, counterparty_id: subject.counterpartyId, ...insertStamps(ctx) },
        ];
  await insertJournaled(db, table, row, bookId, ctx);
}

export async function clearBudgetTargets(
  db: Db,
  budgetId: string,
  bookId: string,
  ctx: WriteContext,
): Promise<void> {
  for (const table of ['budget_category', 'budget_counterparty']) {
    const ids = await selectRows<{ id: string }>(
      db,
      sql`SELECT "id" FROM ${sql.raw(`"${table}"`)} WHERE "budget_id" = ${budgetId} AND "deleted_at" IS NULL ORDER BY "created_at", "id"`,
      ['id'],
    );
    for (const { id } of ids) {
      await deleteJournaled(db, table, id, bookId, ctx);
    }
  }
}

export interface CreateBudgetInput {
  bookId: string;
  subject: BudgetSubject;
  limitMinor: number;
  currency: string;
  period?: BudgetPeriod;
  name?: string;
}

export async function createBudget(db: Db, input: CreateBudgetInput, ctx: WriteContext): Promise<BudgetView> {
  checkLimit(input.limitMinor);
  const row = {
    id: newId(),
    book_id: input.bookId,
    name: input.name ?? '',
    period: input.period ?? 'month',
    period_start: null,
    period_end: null,
    limit_minor: input.limitMinor,
    currency: input.currency,
    rollover: 0,
    notify_at_pct: 80,
    ...insertStamps(ctx),
  };
  await journaled(db, async (change) => {
    await insertJournaled(change, 'budget', row, input.bookId, ctx);
    await addBudgetTarget(change, row.id, input.bookId, input.subject, ctx);
  });
  const view = await getBudget(db, row.id);
  if (!view) throw new BudgetNotFoundError(row.id);
  return view;
}

const sameSubject = (a: BudgetSubject, b: BudgetSubject) =>
  a.kind === 'category' && b.kind === 'category'
    ? a.categoryId === b.categoryId
    : a.kind === 'counterparty' && b.kind === 'counterparty' && a.counterpartyId === b.counterpartyId;

export interface UpdateBudgetInput {
  id: string;
  limitMinor?: number;
  name?: string;
  subject?: BudgetSubject;
}

export async function updateBudget(db: Db, input: UpdateBudgetInput, ctx: WriteContext): Promise<BudgetView> {
  const current = await getBudget(db, input.id);
  if (!current) throw new BudgetNotFoundError(input.id);
  if (input.limitMinor !== undefined) checkLimit(input.limitMinor);
  const fields = { name: input.name ?? current.name, limit_minor: input.limitMinor ?? current.limitMinor };
  await journaled(db, async (change) => {
    await updateJournaled(
      change,
      'budget',
      input.id,
      { ...fields, ...updateStamps(ctx) },
      current.bookId,
      ctx,
    );
    if (input.subject && !sameSubject(input.subject, current.subject)) {
      await clearBudgetTargets(change, input.id, current.bookId, ctx);
      await addBudgetTarget(change, input.id, current.bookId, input.subject, ctx);
    }
  });
  const view = await getBudget(db, input.id);
  if (!view) throw new BudgetNotFoundError(input.id);
  return view;
}

export async function deleteBudget(db: Db, id: string, ctx: WriteContext): Promise<void> {
  const [r] = await selectRows<{ book_id: string }>(
    db,
    sql`SELECT "book_id" FROM "budget" WHERE "id" = ${id}`,
    ['book_id'],
  );
  if (!r) return;
  const bookId = String(r.book_id);
  await journaled(db, async (change) => {
    await deleteJournaled(change, 'budget', id, bookId, ctx);
    await clearBudgetTargets(change, id, bookId, ctx);
  });
}
