// A book's counterparties as read: the list, the figures per counterparty, and the
// professional-income tax rate that depends on their requisites.
import { sql } from 'drizzle-orm';
import { notClosedByLinks } from './counted-operations';
import {
  COUNTERPARTY_COLUMNS,
  type CounterpartyRow,
  counterpartyFromRaw,
  selectFirst,
  selectFrom,
} from './rows';
import { type Db, list, selectRows } from './statements';

export async function getCounterparty(db: Db, id: string): Promise<CounterpartyRow | null> {
  const row = await selectFirst<CounterpartyRow>(
    db,
    'counterparty',
    COUNTERPARTY_COLUMNS,
    sql`"id" = ${id} AND "deleted_at" IS NULL`,
  );
  return row ? counterpartyFromRaw(row) : null;
}

export async function listCounterparties(db: Db, bookId: string): Promise<CounterpartyRow[]> {
  const rows = await selectFrom<CounterpartyRow>(
    db,
    'counterparty',
    COUNTERPARTY_COLUMNS,
    sql`"book_id" = ${bookId} AND "deleted_at" IS NULL`,
  );
  return rows.map(counterpartyFromRaw);
}

/** Lower-casing by the Russian locale rules, without trimming. */
export const normalizeCounterpartyName = (name: string): string => name.toLocaleLowerCase('ru');

export async function findCounterpartyByName(
  db: Db,
  bookId: string,
  name: string,
): Promise<CounterpartyRow | null> {
  const wanted = normalizeCounterpartyName(name);
  const all = await listCounterparties(db, bookId);
  return all.find((c) => normalizeCounterpartyName(c.name) === wanted) ?? null;
}

export interface CounterpartyStats {
  counterpartyId: string;
  txCount: number;
  totalIncomeMinor: number;
  totalExpenseMinor: number;
}

/**
 * Per counterparty, its income and expense operations: the count of every currency, the sums in
 * `currency` when one is given. Same-book transfers are neither.
 */
export async function getCounterpartyStatsByBook(
  db: Db,
  bookId: string,
  period: {
    fromAt?: number | null;
    toAt?: number | null;
    currency?: string | null;
    /** Only these counterparties (none for an empty list). */
    only?: readonly string[];
  } = {},
): Promise<Map<string, CounterpartyStats>> {
  const conds = [
    sql`"book_id" = ${bookId}`,
    sql`"deleted_at" IS NULL`,
    sql`"status" = 'completed'`,
    notClosedByLinks('"transaction"'),
    sql`"counterparty_id" IS NOT NULL`,
    sql`"kind" != 'transfer'`,
  ];
  if (typeof period.fromAt === 'number') conds.push(sql`"occurred_at" >= ${period.fromAt}`);
  if (typeof period.toAt === 'number') conds.push(sql`"occurred_at" < ${period.toAt}`);
  if (period.only)
    conds.push(period.only.length > 0 ? sql`"counterparty_id" IN (${list(period.only)})` : sql`0`);
  const mine = period.currency ? sql`"currency" = ${period.currency} AND ` : sql``;
  const rows = await selectRows<{ id: string; n: number; inc: number; exp: number }>(
    db,
    sql`SELECT "counterparty_id", count(*),
          coalesce(sum(CASE WHEN ${mine}"amount_minor" > 0 THEN "amount_minor" END), 0),
          coalesce(sum(CASE WHEN ${mine}"amount_minor" < 0 THEN "amount_minor" END), 0)
        FROM "transaction" WHERE ${sql.join(conds, sql` AND `)} GROUP BY "counterparty_id"`,
    ['id', 'n', 'inc', 'exp'],
  );
  return new Map(
    rows.map((r) => [
      String(r.id),
      {
        counterpartyId: String(r.id),
        txCount: Number(r.n),
        totalIncomeMinor: Number(r.inc),
        totalExpenseMinor: Number(r.exp),
      },
    ]),
  );
}

/** The professional-income tax rate for income from this counterparty. */
export function resolveNpdRate(cp: {
  legalForm?: string | null;
  legal_form?: string | null;
  inn?: string | null;
}): number {
  const form = cp.legalForm ?? cp.legal_form ?? null;
  if (form === 'legal_entity' || form === 'sole_proprietor') return 0.06;
  if (form === 'individual') return 0.04;
  return /^[0-9]{10}$/.test((cp.inn ?? '').trim()) ? 0.06 : 0.04;
}
