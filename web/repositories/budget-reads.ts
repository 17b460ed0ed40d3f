// Budgets as read: a spending limit per period on one category or one counterparty (the budget's
// subject).
import { sql } from 'drizzle-orm';
import { type Db, selectRows } from './statements';

export type BudgetPeriod = 'day' | 'week' | 'month' | 'quarter' | 'year' | 'custom';
export type BudgetSubject =
  { kind: 'category'; categoryId: string } | { kind: 'counterparty'; counterpartyId: string };

export interface BudgetView {
  id: string;
  bookId: string;
  subject: BudgetSubject;
  limitMinor: number;
  currency: string;
  period: BudgetPeriod;
  name: string;
  createdAt: number;
  updatedAt: number;
}

/** The most recently updated live target; on a tie the category wins. */
export async function getBudgetSubject(db: Db, budgetId: string): Promise<BudgetSubject | null> {
  const rows = await selectRows<{ k: string; target: string }>(
    db,
    sql`SELECT k, target FROM (
          SELECT 'category' AS k, "category_id" AS target, "updated_at" AS u, 0 AS pref FROM "budget_category"
            WHERE "budget_id" = ${budgetId} AND "deleted_at" IS NULL
          UNION ALL
          SELECT 'counterparty', "counterparty_id", "updated_at", 1 FROM "budget_counterparty"
            WHERE "budget_id" = ${budgetId} AND "deleted_at" IS NULL)
        ORDER BY u DESC, pref ASC LIMIT 1`,
    ['k', 'target'],
  );
  const r = rows[0];
  if (!r) return null;
  return r.k === 'category'
    ? { kind: 'category', categoryId: String(r.target) }
    : { kind: 'counterparty', counterpartyId: String(r.target) };
}

const COLUMNS = [
  'id',
  'book_id',
  'limit_minor',
  'currency',
  'period',
  'name',
  'created_at',
  'updated_at',
] as const;
type Raw = Record<(typeof COLUMNS)[number], string | number>;

async function toView(db: Db, r: Raw): Promise<BudgetView | null> {
  const subject = await getBudgetSubject(db, String(r.id));
  if (!subject) return null;
  return {
    id: String(r.id),
    bookId: String(r.book_id),
    subject,
    limitMinor: Number(r.limit_minor),
    currency: String(r.currency),
    period: r.period as BudgetPeriod,
    name: String(r.name),
    createdAt: Number(r.created_at),
    updatedAt: Number(r.updated_at),
  };
}

const selectBudgets = (db: Db, where: ReturnType<typeof sql>) =>
  selectRows<Raw>(
    db,
    sql`SELECT ${sql.raw(COLUMNS.map((c) => `"${c}"`).join(', '))} FROM "budget" WHERE ${where} ORDER BY "created_at", "id"`,
    COLUMNS,
  );

export async function getBudget(db: Db, id: string): Promise<BudgetView | null> {
  const [r] = await selectBudgets(db, sql`"id" = ${id} AND "deleted_at" IS NULL`);
  return r ? toView(db, r) : null;
}

export async function listBudgets(db: Db, bookId: string): Promise<BudgetView[]> {
  const rows = await selectBudgets(db, sql`"book_id" = ${bookId} AND "deleted_at" IS NULL`);
  const views = await Promise.all(rows.map((r) => toView(db, r)));
  return views.filter((v): v is BudgetView => v !== null);
}
