// The reads an action makes before it writes, so that it reloads only what the change touches:
// the rows that move with some operations (the other side of a transfer, the plans they pay, the
// payments of a plan), the templates of a repeating rule, and whether a stored file is still named.
import { type SQL, sql } from 'drizzle-orm';
import { TRANSACTION_COLUMNS, type TransactionRow } from './rows';
import { columnList, type Db, list, selectRows, selectScalar } from './statements';

/** A repeating rule: by its id, or the one an operation repeats (none when it repeats none). */
export type RuleOf = { ruleId: string } | { repeatedBy: string };

/** The operations a read starts from. */
export type RowsFrom =
  | { ids: readonly string[] }
  | { transferLinkId: string }
  /** The live rows of a rule. */
  | { liveRowsOf: RuleOf }
  /** The side of a transfer between books that this book sent, if it sent it. */
  | { crossBookSent: { linkId: string; bookId: string } };

const ruleIds = (rule: RuleOf): SQL =>
  'ruleId' in rule
    ? sql`${rule.ruleId}`
    : sql`SELECT "recurring_source_id" FROM "transaction" WHERE "id" = ${rule.repeatedBy} AND "recurring_source_id" IS NOT NULL`;

function startIds(from: RowsFrom): SQL {
  if ('ids' in from) return list(from.ids);
  if ('transferLinkId' in from)
    return sql`SELECT "id" FROM "transaction" WHERE "transfer_link_id" = ${from.transferLinkId}`;
  if ('liveRowsOf' in from)
    return sql`SELECT "id" FROM "transaction" WHERE "recurring_source_id" IN (${ruleIds(from.liveRowsOf)}) AND "deleted_at" IS NULL`;
  return sql`SELECT "source_transaction_id" FROM "cross_book_transfer_link"
              WHERE "id" = ${from.crossBookSent.linkId} AND "source_book_id" = ${from.crossBookSent.bookId}`;
}

/**
 * The operations read from, with every row that moves with them, as they stand now; `crossBook`
 * when one of them is a side of a transfer between books.
 */
export async function rowsAround(
  db: Db,
  from: RowsFrom,
): Promise<{ rows: TransactionRow[]; crossBook: boolean }> {
  const these = startIds(from);
  const read = await selectRows<TransactionRow & { cross_book: number }>(
    db,
    sql`SELECT ${columnList(TRANSACTION_COLUMNS, 't')},
          (SELECT count(*) FROM "cross_book_transfer_link" c WHERE c."deleted_at" IS NULL
             AND (c."source_transaction_id" = t."id" OR c."target_transaction_id" = t."id"))
        FROM "transaction" t
        WHERE t."id" IN (${these})
          OR t."transfer_link_id" IN (SELECT x."transfer_link_id" FROM "transaction" x
                                       WHERE x."id" IN (${these}) AND x."transfer_link_id" IS NOT NULL)
          OR t."id" IN (SELECT l."planned_transaction_id" FROM "planned_transaction_link" l
                         WHERE l."actual_transaction_id" IN (${these}) AND l."deleted_at" IS NULL)
          OR t."id" IN (SELECT l."actual_transaction_id" FROM "planned_transaction_link" l
                         WHERE l."planned_transaction_id" IN (${these}) AND l."deleted_at" IS NULL)`,
    [...TRANSACTION_COLUMNS, 'cross_book'],
  );
  return {
    rows: read.map(({ cross_book: _, ...row }) => row as TransactionRow),
    crossBook: read.some((r) => Number(r.cross_book) > 0),
  };
}

/** The stored templates (JSON text) of a rule. */
export async function ruleTemplates(db: Db, rule: RuleOf): Promise<string[]> {
  const rows = await selectRows<{ template: string }>(
    db,
    sql`SELECT "template" FROM "recurring_transaction" WHERE "id" IN (${ruleIds(rule)})`,
    ['template'],
  );
  return rows.map((r) => r.template);
}

/** Whether another attachment row of the book, live or deleted, names this digest. */
export async function digestNamedElsewhere(
  db: Db,
  bookId: string,
  sha: string,
  exceptId: string,
): Promise<boolean> {
  const n = await selectScalar<number>(
    db,
    sql`SELECT count(*) FROM "attachment" a JOIN "transaction" t ON t."id" = a."transaction_id"
        WHERE t."book_id" = ${bookId} AND a."sha256" = ${sha} AND a."id" != ${exceptId}`,
  );
  return Number(n ?? 0) > 0;
}

/** Whether an operation of this id was ever written, deleted or not. */
export async function transactionEverWritten(db: Db, id: string): Promise<boolean> {
  return (await selectScalar(db, sql`SELECT 1 FROM "transaction" WHERE "id" = ${id}`)) !== null;
}
