// Statements as text and bound values: a restore of a large book makes millions of values, which
// the query builder's template objects would take far too long to assemble. Values are always
// bound; only names written in this code reach the text.
import { type BatchItem, getBatchPartsExecutor } from '@data/adapter';
import { BULK_SLICE_SIZE, getBatchExecutor } from '@repositories/change-journal';
import { quoted } from '@repositories/slices';
import type { Db, SqlValue } from '@repositories/statements';
import { type SQL, sql } from 'drizzle-orm';

export type Statement = BatchItem;

export { insertSlices, quoted } from '@repositories/slices';

/**
 * At most how many bytes a value takes in a request: a text's UTF-16 unit is at most six bytes
 * of JSON (an escape), a number at most 25. An upper bound, so a part never outgrows it.
 */
export function valueBytes(v: unknown): number {
  if (typeof v === 'string') return 6 * v.length + 3;
  if (typeof v === 'number') return 25;
  if (v === null || v === undefined) return 5;
  return 6 * JSON.stringify(v).length + 3;
}

/** Most bytes (by valueBytes) of one part sent to the host: well under its request cap. */
export const PART_BYTES = 12 * 1024 * 1024;

/**
 * As insertSlices, made as they are taken, each statement also ending before its values pass
 * PART_BYTES (one row may pass it alone).
 */
export function* insertStatements(
  table: string,
  columns: readonly string[],
  rows: Iterable<readonly SqlValue[]>,
  verb = 'INSERT',
  tail = '',
): Generator<Statement> {
  const head = `${verb} INTO ${quoted(table)} (${columns.map(quoted).join(', ')}) VALUES `;
  const tuple = `(${columns.map(() => '?').join(', ')})`;
  const tuples = [tuple];
  const text = (n: number) => {
    while (tuples.length < n) tuples.push(tuple);
    return head + tuples.slice(0, n).join(', ') + tail;
  };
  let params: SqlValue[] = [];
  let n = 0;
  let bytes = 0;
  for (const row of rows) {
    let size = 0;
    for (const v of row) size += valueBytes(v);
    if (n > 0 && (n >= BULK_SLICE_SIZE || bytes + size > PART_BYTES)) {
      yield { sql: text(n), params };
      params = [];
      n = 0;
      bytes = 0;
    }
    for (const v of row) params.push(v);
    n += 1;
    bytes += size;
  }
  if (n > 0) yield { sql: text(n), params };
}

/** The statements grouped into parts of at most PART_BYTES (a larger statement goes alone). */
export function* statementParts(statements: Iterable<Statement>): Generator<Statement[]> {
  let part: Statement[] = [];
  let bytes = 0;
  for (const s of statements) {
    let size = 2 * s.sql.length;
    for (const v of s.params) size += valueBytes(v);
    if (part.length > 0 && bytes + size > PART_BYTES) {
      yield part;
      part = [];
      bytes = 0;
    }
    part.push(s);
    bytes += size;
  }
  if (part.length > 0) yield part;
}

/**
 * The statements as one transaction however large they are: in parts the host holds together
 * where it can, else as one batch (or each at once without a batch executor).
 */
export async function runStatementParts(
  db: Db,
  statements: Iterable<Statement>,
  options?: { restoreBook?: string },
): Promise<void> {
  const parts = getBatchPartsExecutor(db);
  if (parts) {
    await parts(statementParts(statements), options);
    return;
  }
  await runStatements(db, [...statements]);
}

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
