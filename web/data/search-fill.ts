// Bulk writes of operations without the search trigger's six single-row UPDATEs per inserted
// row: the batch drops the insert trigger, inserts, runs the trigger's own statements once over
// the inserted rows, and creates the trigger again from its stored text, all inside the one
// host transaction, so a failure anywhere leaves the trigger and the rows as they were.
import { type SQL, sql } from 'drizzle-orm';
import type { BatchItem } from './adapter';

export const DESCRIPTION_NORM_TRIGGER = 'trg_transaction_description_norm_ins';

/** Statements around a bulk insert of operations. */
export interface SuspendedSearchTrigger {
  before: BatchItem[];
  /** `where` is a condition over "transaction" with its own bound values. */
  after(where: string, params: readonly unknown[]): BatchItem[];
  /** The trigger created again, for a batch that wrote the search column itself. */
  recreate: BatchItem;
}

const HEAD = /^CREATE TRIGGER (\w+) AFTER INSERT ON "transaction"\s+BEGIN\s+([\s\S]*?)\s*END$/;
const STEP = /^UPDATE "transaction" SET description_norm = ([\s\S]+) WHERE id = NEW\.id$/;

/**
 * The trigger's body as statements over a set of rows, or null when the stored trigger is not
 * of the known shape (each step sets description_norm of the new row from the row's own
 * columns); the caller then leaves the trigger to do its work row by row.
 */
export function suspendedTriggerFrom(text: string): SuspendedSearchTrigger | null {
  const head = HEAD.exec(text.trim());
  if (!head) return null;
  const name = head[1] as string;
  const steps: string[] = [];
  for (const part of (head[2] as string).split(';')) {
    const stmt = part.trim();
    if (stmt === '') continue;
    const step = STEP.exec(stmt);
    if (!step) return null;
    // AFTER INSERT: the new row's description is the stored one, so NEW. reads as the row.
    const expr = (step[1] as string).replaceAll('NEW.description', 'description');
    if (/\bNEW\s*\./i.test(expr) || expr.includes('?')) return null;
    steps.push(expr);
  }
  if (steps.length === 0) return null;
  // Each step reads the column the one before it set: chained as views of the batch's rows, they
  // rewrite each row once instead of once per step (nested in one expression they would pass the
  // parser's depth).
  const chain = steps
    .map((expr, k) =>
      k === 0
        ? `s0 AS (SELECT "id", description, ${expr} AS description_norm FROM "transaction" WHERE %WHERE%)`
        : `s${k} AS (SELECT "id", description, ${expr} AS description_norm FROM s${k - 1})`,
    )
    .join(', ');
  const last = `s${steps.length - 1}`;
  return {
    before: [{ sql: `DROP TRIGGER "${name}"`, params: [] }],
    after: (where, params) => [
      {
        sql: `WITH ${chain.replace('%WHERE%', () => where)} UPDATE "transaction" SET description_norm = ${last}.description_norm FROM ${last} WHERE "transaction"."id" = ${last}."id"`,
        params: [...params],
      },
      { sql: text, params: [] },
    ],
    recreate: { sql: text, params: [] },
  };
}

type Reader = { all<T = unknown>(query: SQL): Promise<T[]> };

/** The suspension for this database, read from its stored trigger. */
export async function suspendedSearchTrigger(db: Reader): Promise<SuspendedSearchTrigger | null> {
  const rows = await db.all<unknown>(
    sql`SELECT "sql" FROM "sqlite_master" WHERE "type" = 'trigger' AND "name" = ${DESCRIPTION_NORM_TRIGGER}`,
  );
  const row = rows[0];
  const text = Array.isArray(row) ? row[0] : row && typeof row === 'object' ? Object.values(row)[0] : row;
  return typeof text === 'string' ? suspendedTriggerFrom(text) : null;
}
