// The sums the periodic reports need, summed by the database in integer kopecks: one row per
// bucket and category (or account), however many operations the period holds.
import { sql } from 'drizzle-orm';
import { crossBookLegs, liveCompleted, notClosedByLinks } from './counted-operations';
import { type Db, selectRows } from './statements';

/** A period of a report: [start, end), the end exclusive. */
export interface BucketSpan {
  start: number;
  end: number;
}

const num = (v: unknown) => Number(v ?? 0);

const bucketJoin = (buckets: readonly BucketSpan[]) =>
  sql`json_each(${JSON.stringify(buckets.map((b) => [b.start, b.end]))}) AS b CROSS JOIN "transaction" t`;
const inBucket = sql`t."occurred_at" >= json_extract(b."value", '$[0]') AND t."occurred_at" < json_extract(b."value", '$[1]')`;

export interface ClassSum {
  bucket: number;
  categoryId: string | null;
  cls: 'income' | 'expense';
  /** Positive kopecks. */
  amountMinor: number;
}

/** Income and expense per bucket and category; adjustments by their sign, transfers left out. */
export async function classSums(
  db: Db,
  bookId: string,
  buckets: readonly BucketSpan[],
  options: { withoutCrossBook: boolean },
): Promise<ClassSum[]> {
  if (buckets.length === 0) return [];
  const rows = await selectRows<Record<string, unknown>>(
    db,
    sql`SELECT s."k", s."c", s."cls", sum(abs(s."a"))
        FROM (SELECT b."key" AS "k", t."category_id" AS "c", t."amount_minor" AS "a",
                CASE WHEN t."kind" = 'income' OR (t."kind" = 'adjustment' AND t."amount_minor" >= 0)
                     THEN 'income' ELSE 'expense' END AS "cls"
              FROM ${bucketJoin(buckets)}
              WHERE ${liveCompleted(bookId)} AND t."kind" IN ('income', 'expense', 'adjustment') AND ${inBucket}
                ${options.withoutCrossBook ? sql`AND t."id" NOT IN ${crossBookLegs(bookId)}` : sql``}) s
        GROUP BY s."k", s."c", s."cls"`,
    ['k', 'c', 'cls', 'a'],
  );
  return rows.map((r) => ({
    bucket: num(r.k),
    categoryId: r.c === null || r.c === undefined ? null : String(r.c),
    cls: r.cls === 'income' ? 'income' : 'expense',
    amountMinor: num(r.a),
  }));
}

/** The signed movement of each account per bucket, every completed operation counted. */
export async function accountMovements(
  db: Db,
  bookId: string,
  buckets: readonly BucketSpan[],
): Promise<{ bucket: number; accountId: string; amountMinor: number }[]> {
  if (buckets.length === 0) return [];
  const rows = await selectRows<Record<string, unknown>>(
    db,
    sql`SELECT b."key", t."account_id", sum(t."amount_minor")
        FROM ${bucketJoin(buckets)}
        WHERE ${liveCompleted(bookId)} AND ${inBucket}
        GROUP BY b."key", t."account_id"`,
    ['k', 'acc', 'a'],
  );
  return rows.map((r) => ({ bucket: num(r.k), accountId: String(r.acc), amountMinor: num(r.a) }));
}

/** Each account's balance before a time: its initial balance and every completed operation before. */
export async function balancesAt(db: Db, bookId: string, at: number): Promise<Map<string, number>> {
  const rows = await selectRows<Record<string, unknown>>(
    db,
    sql`SELECT a."id", a."initial_balance_minor" + coalesce((SELECT sum(t."amount_minor") FROM "transaction" t
          WHERE t."account_id" = a."id" AND t."deleted_at" IS NULL AND t."status" = 'completed'
            AND ${notClosedByLinks('t')} AND t."occurred_at" < ${at}), 0)
        FROM "account" a WHERE a."book_id" = ${bookId} AND a."deleted_at" IS NULL`,
    ['id', 'b'],
  );
  return new Map(rows.map((r) => [String(r.id), num(r.b)]));
}

export interface CounterpartyPeriodSums {
  incomeMinor: number;
  /** Positive. */
  expenseMinor: number;
}

/** Per counterparty: its positive and negative amounts in [from, to) and its latest operation ever. */
export async function counterpartyActivity(
  db: Db,
  bookId: string,
  from: number,
  to: number,
): Promise<{ sums: Map<string, CounterpartyPeriodSums>; lastAt: Map<string, number> }> {
  const [sumRows, lastRows] = await Promise.all([
    selectRows<Record<string, unknown>>(
      db,
      sql`SELECT t."counterparty_id",
            coalesce(sum(CASE WHEN t."amount_minor" > 0 THEN t."amount_minor" END), 0),
            coalesce(sum(CASE WHEN t."amount_minor" < 0 THEN -t."amount_minor" END), 0)
          FROM "transaction" t
          WHERE ${liveCompleted(bookId)} AND t."counterparty_id" IS NOT NULL
            AND t."occurred_at" >= ${from} AND t."occurred_at" < ${to}
          GROUP BY t."counterparty_id"`,
      ['cp', 'inc', 'exp'],
    ),
    selectRows<Record<string, unknown>>(
      db,
      sql`SELECT t."counterparty_id", max(t."occurred_at")
          FROM "transaction" t
          WHERE ${liveCompleted(bookId)} AND t."counterparty_id" IS NOT NULL
          GROUP BY t."counterparty_id"`,
      ['cp', 'at'],
    ),
  ]);
  return {
    sums: new Map(sumRows.map((r) => [String(r.cp), { incomeMinor: num(r.inc), expenseMinor: num(r.exp) }])),
    lastAt: new Map(lastRows.map((r) => [String(r.cp), num(r.at)])),
  };
}

/** The signed sum of a counterparty's completed operations before a time. */
export async function counterpartyBalanceBefore(db: Db, bookId: string, counterpartyId: string, at: number) {
  const rows = await selectRows<Record<string, unknown>>(
    db,
    sql`SELECT coalesce(sum(t."amount_minor"), 0) FROM "transaction" t
        WHERE ${liveCompleted(bookId)} AND t."counterparty_id" = ${counterpartyId} AND t."occurred_at" < ${at}`,
    ['s'],
  );
  return num(rows[0]?.s);
}
