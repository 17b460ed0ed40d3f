// Aggregates of a business book read straight from the store. They differ from the shared
// aggregates in what they count as money earned or spent: only income and expense operations,
// and never a leg of a transfer from or to another of the user's books (counted-operations.ts);
// such legs count as transfers instead.

import { type SQL, sql } from 'drizzle-orm';
import type { Range } from './calendar';
import { crossBookLegs, liveCompleted, virtualAccounts } from './counted-operations';
import { type Db, selectRows } from './statements';

export interface RangeSums {
  incomeMinor: number;
  /** Positive. */
  expenseMinor: number;
  /** The part of the above booked on virtual accounts. */
  virtualIncomeMinor: number;
  virtualExpenseMinor: number;
  /** Transfers inside the book and across books, both positive. */
  transferInMinor: number;
  transferOutMinor: number;
  /** Income and expense operations. */
  count: number;
}

const num = (v: unknown) => Number(v ?? 0);

/**
 * The operations of plans their payments closed, found from the links (CROSS JOIN keeps that
 * order): completed rows that stay out of every sum, since the payments count.
 */
const closedPlans = sql`(SELECT DISTINCT l."planned_transaction_id" AS "id" FROM "planned_transaction_link" l
    WHERE l."deleted_at" IS NULL) p CROSS JOIN "transaction" t ON t."id" = p."id"`;

const ZERO_SUMS = (): RangeSums => ({
  incomeMinor: 0,
  expenseMinor: 0,
  virtualIncomeMinor: 0,
  virtualExpenseMinor: 0,
  transferInMinor: 0,
  transferOutMinor: 0,
  count: 0,
});

/**
 * Sums per range. Overlapping ranges (a screen asks for the year, its months and its quarters at
 * once) are cut into the elementary segments between all their ends, so each operation is read
 * once, in one statement where each segment is an index seek on (book, time); every range is
 * then the sum of its segments. Ranges without any operation are absent from the result.
 */
export async function sumsByRanges(
  db: Db,
  bookId: string,
  ranges: readonly Range[],
): Promise<Map<number, RangeSums>> {
  const out = new Map<number, RangeSums>();
  const valid = ranges.filter(([a, b]) => b > a);
  if (valid.length === 0) return out;
  const cuts = [...new Set(valid.flat())].sort((x, y) => x - y);
  const covered = (a: number, b: number) => valid.some(([s, e]) => s <= a && b <= e);
  const segments: Range[] = [];
  for (let i = 0; i + 1 < cuts.length; i++) {
    const a = cuts[i]!;
    const b = cuts[i + 1]!;
    if (covered(a, b)) segments.push([a, b]);
  }
  const bySegment = await sumsBySegments(db, bookId, segments);
  ranges.forEach(([start, end], i) => {
    let acc: RangeSums | null = null;
    for (const [k, s] of bySegment) {
      const seg = segments[k];
      if (!seg) continue;
      const [a, b] = seg;
      if (a < start || b > end) continue;
      acc ??= ZERO_SUMS();
      acc.incomeMinor += s.incomeMinor;
      acc.expenseMinor += s.expenseMinor;
      acc.virtualIncomeMinor += s.virtualIncomeMinor;
      acc.virtualExpenseMinor += s.virtualExpenseMinor;
      acc.transferInMinor += s.transferInMinor;
      acc.transferOutMinor += s.transferOutMinor;
      acc.count += s.count;
    }
    if (acc) out.set(i, acc);
  });
  return out;
}

interface BookShape {
  crossBookLegs: boolean;
  virtualAccounts: boolean;
}

/** Most books: no legs of transfers across books, no virtual accounts. */
const PLAIN_SHAPE: BookShape = { crossBookLegs: false, virtualAccounts: false };

/**
 * Whether the book has legs of transfers across books and virtual accounts at all, as two columns
 * of a statement (uncorrelated, so read once in it): most books have neither, and testing every
 * operation against an empty list costs more than its sum.
 */
const shapeColumns = (bookId: string): SQL =>
  sql`EXISTS ${crossBookLegs(bookId)} AS "legs", EXISTS ${virtualAccounts(bookId)} AS "virt"`;

const shapeOf = (legs: unknown, virt: unknown): BookShape => ({
  crossBookLegs: num(legs) === 1,
  virtualAccounts: num(virt) === 1,
});

/**
 * `read` for the plain shape, whose answer tells the book's shape; read again for that shape
 * when the book has what `uses` names. Most books answer in one statement.
 */
async function byShape<T>(
  uses: readonly (keyof BookShape)[],
  read: (shape: BookShape) => Promise<{ value: T; shape: BookShape }>,
): Promise<T> {
  const plain = await read(PLAIN_SHAPE);
  return uses.some((k) => plain.shape[k]) ? (await read(plain.shape)).value : plain.value;
}

/** Operations that are not legs of a transfer across books, for a book that has any. */
const notCrossBookLeg = (bookId: string, has: boolean): SQL =>
  has ? sql` AND t."id" NOT IN ${crossBookLegs(bookId)}` : sql``;

/**
 * The signed sums and counts of a segment: income, expense, the same two on virtual accounts,
 * transfers in and out (legs across books among them), income and expense operations, all
 * operations. FILTER rather than CASE: a third less work per row. For the plain shape the terms
 * of legs and virtual accounts are left out, not tested on every row.
 */
function segmentAggregates(bookId: string, shape: BookShape): SQL {
  const a = sql`t."amount_minor"`;
  const leg = shape.crossBookLegs ? sql`t."id" IN ${crossBookLegs(bookId)}` : null;
  const own = leg ? sql` AND NOT (${leg})` : sql``;
  const moved = leg ? sql`(t."kind" = 'transfer' OR ${leg})` : sql`t."kind" = 'transfer'`;
  const virtual = shape.virtualAccounts
    ? (kind: string) =>
        sql`sum(${a}) FILTER (WHERE t."kind" = ${kind}${own} AND t."account_id" IN ${virtualAccounts(bookId)})`
    : () => sql`0`;
  return sql`sum(${a}) FILTER (WHERE t."kind" = 'income'${own}),
          sum(${a}) FILTER (WHERE t."kind" = 'expense'${own}),
          ${virtual('income')}, ${virtual('expense')},
          sum(${a}) FILTER (WHERE ${moved} AND ${a} > 0),
          sum(${a}) FILTER (WHERE ${moved} AND ${a} < 0),
          count(*) FILTER (WHERE t."kind" IN ('income', 'expense')${own}),
          count(*)`;
}

/** From the signed sums above, with `0 -` so that an empty sum stays 0, not -0. */
const segmentSums = (v: readonly number[]): RangeSums => ({
  incomeMinor: v[0] ?? 0,
  expenseMinor: 0 - (v[1] ?? 0),
  virtualIncomeMinor: v[2] ?? 0,
  virtualExpenseMinor: 0 - (v[3] ?? 0),
  transferInMinor: v[4] ?? 0,
  transferOutMinor: 0 - (v[5] ?? 0),
  count: v[6] ?? 0,
});

/**
 * Sums per disjoint segment, in one statement: a subquery per segment reads its rows by the
 * (book, time) index and sums them on the spot, so no sort of the rows is needed. The closed
 * plans are summed apart, in the same statement, and taken back out, as in the grouped sums.
 */
function sumsBySegments(db: Db, bookId: string, segments: readonly Range[]): Promise<Map<number, RangeSums>> {
  if (segments.length === 0) return Promise.resolve(new Map());
  return byShape(['crossBookLegs', 'virtualAccounts'], async (shape) => {
    const aggregates = segmentAggregates(bookId, shape);
    const inSegment = sql`t."book_id" = ${bookId} AND t."deleted_at" IS NULL AND t."status" = 'completed'
        AND t."occurred_at" >= json_extract(b."value", '$[0]')
        AND t."occurred_at" < json_extract(b."value", '$[1]')`;
    const rows = await selectRows<{
      k: unknown;
      all: unknown;
      closed: unknown;
      legs: unknown;
      virt: unknown;
    }>(
      db,
      sql`SELECT b."key",
            (SELECT json_array(${aggregates}) FROM "transaction" t WHERE ${inSegment}) AS "all",
            (SELECT json_array(${aggregates}) FROM ${closedPlans} WHERE ${inSegment}) AS "closed",
            ${shapeColumns(bookId)}
          FROM json_each(${JSON.stringify(segments)}) AS b`,
      ['k', 'all', 'closed', 'legs', 'virt'],
    );
    const values = (cell: unknown) => {
      const v = (typeof cell === 'string' ? JSON.parse(cell) : cell) as unknown;
      return Array.isArray(v) ? v.map(num) : [];
    };
    const out = new Map<number, RangeSums>();
    for (const r of rows) {
      const all = values(r.all);
      const less = values(r.closed);
      const left = all.map((x, i) => x - (less[i] ?? 0));
      // A segment without any live operation is left out, as a range without one is.
      if (num(left[7]) === 0) continue;
      out.set(num(r.k), segmentSums(left));
    }
    const first = rows[0];
    return { value: out, shape: shapeOf(first?.legs, first?.virt) };
  });
}

export interface GroupSums {
  incomeMinor: number;
  /** Positive. */
  expenseMinor: number;
  count: number;
}

/**
 * Income and expense per value of `column` in [from, to). Testing each row for a closing link
 * cost as much as the pass itself, so the closed plans, a handful found from the links, are
 * summed apart and taken back out.
 */
async function sumsGroupedBy(
  db: Db,
  bookId: string,
  column: 'counterparty_id' | 'category_id',
  from: number | null,
  to: number | null,
  kinds: readonly ('income' | 'expense')[] = ['income', 'expense'],
): Promise<Map<string | null, GroupSums>> {
  const col = sql.raw(`t."${column}"`);
  const period = [
    ...(from === null ? [] : [sql`t."occurred_at" >= ${from}`]),
    ...(to === null ? [] : [sql`t."occurred_at" < ${to}`]),
  ];
  // The unary plus keeps the planner off the (category, time) index, which is in the group's
  // order but holds none of the sums' columns: with a book's statistics it would pick it and
  // read every row from the table, five times slower than the covering index and a sort.
  const grouped = (rows: SQL, legs: boolean) =>
    sql`SELECT ${col} AS "key",
          sum(t."amount_minor") FILTER (WHERE t."kind" = 'income') AS "inc",
          sum(t."amount_minor") FILTER (WHERE t."kind" = 'expense') AS "exp",
          count(*) AS "n"
        FROM ${rows}
        WHERE t."book_id" = ${bookId} AND t."deleted_at" IS NULL AND t."status" = 'completed'
          AND t."kind" IN (${sql.join(
            kinds.map((k) => sql`${k}`),
            sql`, `,
          )})${notCrossBookLeg(bookId, legs)}
          ${period.length > 0 ? sql` AND ${sql.join(period, sql` AND `)}` : sql``}
        GROUP BY +${col}`;
  // The groups (sign 1), those of the closed plans (-1) and the book's shape (0), in one statement.
  const rows = await byShape(['crossBookLegs'], async (shape) => {
    const found = await selectRows<{
      sign: unknown;
      key: string | null;
      inc: unknown;
      exp: unknown;
      n: unknown;
    }>(
      db,
      sql`SELECT 1 AS "sign", * FROM (${grouped(sql`"transaction" t`, shape.crossBookLegs)})
          UNION ALL SELECT -1, * FROM (${grouped(closedPlans, shape.crossBookLegs)})
          UNION ALL SELECT 0, NULL, ${shapeColumns(bookId)}, 0`,
      ['sign', 'key', 'inc', 'exp', 'n'],
    );
    const marker = found.find((r) => num(r.sign) === 0);
    return { value: found, shape: shapeOf(marker?.inc, marker?.exp) };
  });
  const out = new Map<string | null, GroupSums>();
  for (const r of rows) {
    const sign = num(r.sign);
    if (sign === 0) continue;
    const key = r.key === null ? null : String(r.key);
    const acc = out.get(key) ?? { incomeMinor: 0, expenseMinor: 0, count: 0 };
    acc.incomeMinor += sign * num(r.inc);
    acc.expenseMinor -= sign * num(r.exp);
    acc.count += sign * num(r.n);
    out.set(key, acc);
  }
  // A group of closed plans only is no group at all.
  for (const [k, v] of out) if (v.count === 0) out.delete(k);
  return out;
}

/** Income and expense per counterparty in [from, to); operations without one under null. */
export const counterpartySums = (db: Db, bookId: string, from: number | null, to: number | null) =>
  sumsGroupedBy(db, bookId, 'counterparty_id', from, to);

/** Income and expense per category in [from, to); operations without one under null. */
export const categorySums = (db: Db, bookId: string, from: number | null, to: number | null) =>
  sumsGroupedBy(db, bookId, 'category_id', from, to);

/**
 * The income per counterparty (counterparties only) and the expense per category (categories
 * only) of the book in [from, to): each side grouped on its own, both at once on the host's pool,
 * and each over its own kind only, so the sorts hold the income rows and the expense rows, not
 * every row twice. Grouped by the pair in one pass, the sort on two identifiers cost more.
 */
export async function clientIncomeAndCategoryExpense(
  db: Db,
  bookId: string,
  from: number,
  to: number,
): Promise<{ clients: Map<string, GroupSums>; categories: Map<string, GroupSums> }> {
  const [clients, categories] = await Promise.all([
    sumsGroupedBy(db, bookId, 'counterparty_id', from, to, ['income']),
    sumsGroupedBy(db, bookId, 'category_id', from, to, ['expense']),
  ]);
  clients.delete(null);
  categories.delete(null);
  return { clients: clients as Map<string, GroupSums>, categories: categories as Map<string, GroupSums> };
}

/** The earliest income or expense operation of the book, or null. */
export async function firstOperationAt(db: Db, bookId: string): Promise<number | null> {
  const rows = await selectRows<{ at: number | null }>(
    db,
    sql`SELECT min(t."occurred_at") FROM "transaction" t
        WHERE ${liveCompleted(bookId)} AND t."kind" IN ('income', 'expense')
          AND t."id" NOT IN ${crossBookLegs(bookId)}`,
    ['at'],
  );
  const at = rows[0]?.at;
  return at === null || at === undefined ? null : num(at);
}

export interface OpenPlannedRow {
  id: string;
  counterpartyId: string | null;
  kind: string;
  amountMinor: number;
  closedMinor: number;
  expectedAt: number | null;
  description: string | null;
  recurringSourceId: string | null;
}

/** Every live plan of the book with the part its linked payments closed, in one read. */
export async function listOpenPlanned(db: Db, bookId: string): Promise<OpenPlannedRow[]> {
  const rows = await selectRows<Record<string, unknown>>(
    db,
    sql`SELECT t."id", t."counterparty_id", t."kind", t."amount_minor",
          coalesce((SELECT sum(l."amount_minor") FROM "planned_transaction_link" l
                    WHERE l."planned_transaction_id" = t."id" AND l."deleted_at" IS NULL), 0),
          t."expected_at", t."description", t."recurring_source_id"
        FROM "transaction" t
        WHERE t."book_id" = ${bookId} AND t."deleted_at" IS NULL AND t."status" = 'planned'
        ORDER BY t."expected_at" ASC, t."id" ASC`,
    ['id', 'cp', 'kind', 'amount', 'closed', 'expected', 'description', 'recurring'],
  );
  return rows.map((r) => ({
    id: String(r.id),
    counterpartyId: r.cp === null ? null : String(r.cp),
    kind: String(r.kind),
    amountMinor: num(r.amount),
    closedMinor: num(r.closed),
    expectedAt: r.expected === null ? null : num(r.expected),
    description: r.description === null ? null : String(r.description),
    recurringSourceId: r.recurring === null ? null : String(r.recurring),
  }));
}

/** The names of the categories the tax figures read, as the tax rules give them. */
export interface TaxCategoryNames {
  /** Every name a tax category can have. */
  all: readonly string[];
  /** The top-level refund categories of each side. */
  refundsToBuyers: readonly string[];
  refundsFromSuppliers: readonly string[];
}

export interface TaxCategoryRow {
  atMs: number;
  amountMinor: number;
  /** Null for a self-employed book's income from a company (`kind` then `companyIncome`). */
  name: string | null;
  parent: string | null;
  kind: string;
}

/**
 * The completed operations of [from, to) in the categories of those names, and a self-employed
 * book's income from companies and sole proprietors; virtual accounts and legs of a transfer
 * across books are left out, as in the sums.
 */
export async function taxCategoryRows(
  db: Db,
  bookId: string,
  from: number,
  to: number,
  names: TaxCategoryNames,
): Promise<TaxCategoryRow[]> {
  /** Whether the operation `t` is in a top-level refund category of those names. */
  const inRefundCategory = (refunds: readonly string[]) =>
    sql`EXISTS (SELECT 1 FROM "category" rc WHERE rc."id" = t."category_id" AND rc."parent_id" IS NULL
      AND rc."name" IN (SELECT value FROM json_each(${JSON.stringify(refunds)})))`;
  const rows = await selectRows<{
    at: unknown;
    amount: unknown;
    name: unknown;
    parent: unknown;
    kind: unknown;
  }>(
    db,
    // From the few categories of those names to their operations by the (category, time) index,
    // never through the year's other operations: CROSS JOIN keeps that order. A self-employed
    // book adds its income from companies and sole proprietors, from those counterparties on.
    sql`SELECT t."occurred_at" AS "at", abs(t."amount_minor") AS "amount", c."name" AS "name", p."name" AS "parent", t."kind" AS "kind"
        FROM "category" c LEFT JOIN "category" p ON p."id" = c."parent_id" AND p."book_id" = ${bookId}
        CROSS JOIN "transaction" t
        WHERE c."book_id" = ${bookId}
          AND c."name" IN (SELECT value FROM json_each(${JSON.stringify(names.all)}))
          AND t."category_id" = c."id" AND ${liveCompleted(bookId)} AND t."kind" IN ('expense', 'income')
          AND t."occurred_at" >= ${from} AND t."occurred_at" < ${to}
          AND t."id" NOT IN ${crossBookLegs(bookId)}
          AND t."account_id" NOT IN ${virtualAccounts(bookId)}
        UNION ALL
        SELECT t."occurred_at", t."amount_minor", NULL, NULL, 'companyIncome'
        FROM "counterparty" cp CROSS JOIN "transaction" t
        WHERE EXISTS (SELECT 1 FROM "book" b WHERE b."id" = ${bookId} AND b."tax_regime" = 'npd')
          AND cp."book_id" = ${bookId} AND ${COMPANY_PAYER}
          AND t."counterparty_id" = cp."id" AND ${liveCompleted(bookId)}
          AND CASE t."kind"
            WHEN 'income' THEN NOT ${inRefundCategory(names.refundsFromSuppliers)}
            WHEN 'expense' THEN ${inRefundCategory(names.refundsToBuyers)}
            ELSE 0 END
          AND t."occurred_at" >= ${from} AND t."occurred_at" < ${to}
          AND t."id" NOT IN ${crossBookLegs(bookId)}
          AND t."account_id" NOT IN ${virtualAccounts(bookId)}
        ORDER BY 1`,
    ['at', 'amount', 'name', 'parent', 'kind'],
  );
  return rows.map((r) => ({
    atMs: num(r.at),
    amountMinor: num(r.amount),
    name: r.name === null || r.name === undefined ? null : String(r.name),
    parent: r.parent === null || r.parent === undefined ? null : String(r.parent),
    kind: String(r.kind),
  }));
}

/** A counterparty the self-employed pay 6 % on: its own legal form, else a company's 10-digit INN. */
const COMPANY_PAYER = sql`(cp."legal_form" IN ('legal_entity', 'sole_proprietor')
    OR (cp."legal_form" IS NULL AND length(trim(cp."inn")) = 10 AND trim(cp."inn") NOT GLOB '*[^0-9]*'))`;
