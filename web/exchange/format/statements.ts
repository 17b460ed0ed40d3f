// Statements as text and bound values: a restore of a large book makes millions of values, which
// the query builder's template objects would take far too long to assemble. Values are always
// bound; only names written in this code reach the text.
import type { BatchItem } from '@data/adapter';
import { BULK_SLICE_SIZE, getBatchExecutor } from '@repositories/change-journal';
import type { Db, SqlValue } from '@repositories/shared';
import { quoted } from '@repositories/slices';
import { type SQL, sql } from 'drizzle-orm';

export type Statement = BatchItem;

export { insertSlices, quoted } from '@repositories/slices';

/**
 * Sets `parent_id` of the book's rows by a CASE over `id`, at most 200 pairs a statement.
 */
export function relinkSlices(
  table: string,
  bookId: string,
  pairs: readonly (readonly [string, string])[],
): Statement[] {
  const out: Statement[] = [];
  for (let i = 0; i < pairs.length; i += BULK_SLICE_SIZE) {
    const slice = pairs.slice(i, i + BULK_SLICE_SIZE);
    const params: SqlValue[] = [];
    for (const [id, parent] of slice) params.push(id, parent);
    for (const [id] of slice) params.push(id);
    params.push(bookId);
    const whens = slice.map(() => 'WHEN ? THEN ?').join(' ');
    const ids = slice.map(() => '?').join(', ');
    out.push({
      sql: `UPDATE ${quoted(table)} SET "parent_id" = CASE "id" ${whens} END WHERE "id" IN (${ids}) AND "book_id" = ?`,
      params,
    });
  }
  return out;
}

/** The same statement through the query adapter, for a database without a batch executor. */
export function toSql(s: Statement): SQL {
  const parts = s.sql.split('?');
  const chunks: SQL[] = [sql.raw(parts[0] ?? '')];
  for (let i = 1; i < parts.length; i++) {
    chunks.push(sql`${s.params[i - 1] as SqlValue}`, sql.raw(parts[i] ?? ''));
  }
  return sql.join(chunks, sql``);
}

/** One host transaction when the store carries a batch executor; else each statement at once. */
export async function runStatements(db: Db, statements: readonly Statement[]): Promise<void> {
  const executor = getBatchExecutor(db);
  if (executor) {
    await executor(statements);
    return;
  }
  for (const s of statements) await db.run(toSql(s));
}
