// Cashback rules: the percentage an account earns on a category (by name) or on a counterparty.
import { type SQL, sql } from 'drizzle-orm';
import { type Db, selectRows } from './statements';

export type CashbackPeriodKind = 'month' | 'until' | 'permanent';
export type CashbackTarget =
  { kind: 'category'; category: string } | { kind: 'counterparty'; counterpartyId: string };

export interface CashbackRuleView {
  id: string;
  bookId: string;
  accountId: string;
  target: CashbackTarget;
  pct: number;
  periodKind: CashbackPeriodKind;
  periodUntil: number | null;
  monthlyLimitMinor: number | null;
  createdAt: number;
  updatedAt: number;
}

const COLUMNS = [
  'id',
  'book_id',
  'account_id',
  'category',
  'counterparty_id',
  'pct',
  'period_kind',
  'period_until',
  'monthly_limit_minor',
  'created_at',
  'updated_at',
] as const;
export type CashbackRaw = Record<(typeof COLUMNS)[number], string | number | null>;

export const toCashbackRuleView = (r: CashbackRaw): CashbackRuleView => ({
  id: String(r.id),
  bookId: String(r.book_id),
  accountId: String(r.account_id),
  target:
    r.counterparty_id !== null
      ? { kind: 'counterparty', counterpartyId: String(r.counterparty_id) }
      : { kind: 'category', category: r.category === null ? '' : String(r.category) },
  pct: Number(r.pct),
  periodKind: r.period_kind as CashbackPeriodKind,
  periodUntil: r.period_until === null ? null : Number(r.period_until),
  monthlyLimitMinor: r.monthly_limit_minor === null ? null : Number(r.monthly_limit_minor),
  createdAt: Number(r.created_at),
  updatedAt: Number(r.updated_at),
});

const select = (db: Db, where: SQL, tail: SQL = sql``) =>
  selectRows<CashbackRaw>(
    db,
    sql`SELECT ${sql.raw(COLUMNS.map((c) => `"${c}"`).join(', '))} FROM "cashback_rule" WHERE ${where}${tail}`,
    COLUMNS,
  );

export async function getCashbackRule(db: Db, id: string): Promise<CashbackRuleView | null> {
  const [r] = await select(db, sql`"id" = ${id} AND "deleted_at" IS NULL`);
  return r ? toCashbackRuleView(r) : null;
}

export async function listCashbackRules(
  db: Db,
  bookId: string,
  options: { accountId?: string } = {},
): Promise<CashbackRuleView[]> {
  const byAccount = options.accountId ? sql` AND "account_id" = ${options.accountId}` : sql``;
  const rows = await select(
    db,
    sql`"book_id" = ${bookId} AND "deleted_at" IS NULL${byAccount}`,
    sql` ORDER BY "account_id" ASC, "pct" DESC`,
  );
  return rows.map(toCashbackRuleView);
}
