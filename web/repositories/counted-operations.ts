// Which operations the money figures count, as statement fragments over an operation `t`: the
// one place that decides what is revenue, spending and a tax base. A leg of a transfer between
// two of the user's books moves the owner's own money (putting personal money into the business
// is no revenue, and the income regime would tax it), so the sums leave it out.
import { type SQL, sql } from 'drizzle-orm';

/**
 * A plan that its linked payments have closed: the payments carry the money, so the plan must
 * not count again beside them in any balance or total. `tx` names the operations table or its alias.
 * The closed plans are gathered once per statement and matched by rowid, which every index of the
 * table holds: a sum over an index that covers its columns then never reads the rows for the id.
 */
export function notClosedByLinks(tx: '"transaction"' | 't'): SQL {
  return sql.raw(
    `${tx}.rowid NOT IN (SELECT p.rowid FROM "planned_transaction_link" l JOIN "transaction" p ON p."id" = l."planned_transaction_id" WHERE l."deleted_at" IS NULL)`,
  );
}

/** Ids of the book's operations that are legs of a live transfer between books. */
export const crossBookLegs = (bookId: string): SQL =>
  sql`(SELECT x."source_transaction_id" FROM "cross_book_transfer_link" x
         WHERE x."source_book_id" = ${bookId} AND x."deleted_at" IS NULL
       UNION ALL
       SELECT x."target_transaction_id" FROM "cross_book_transfer_link" x
         WHERE x."target_book_id" = ${bookId} AND x."deleted_at" IS NULL)`;

/** Ids of the book's virtual accounts, whose operations a business counts apart. */
export const virtualAccounts = (bookId: string): SQL =>
  sql`(SELECT a."id" FROM "account" a WHERE a."book_id" = ${bookId} AND a."kind" = 'virtual')`;

/** Live completed operations `t` of the book, without plans already carried by their payments. */
export const liveCompleted = (bookId: string): SQL =>
  sql`t."book_id" = ${bookId} AND t."deleted_at" IS NULL AND t."status" = 'completed' AND ${notClosedByLinks('t')}`;
