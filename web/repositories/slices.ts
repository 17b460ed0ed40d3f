// Statements as text and bound values: bulk writes make hundreds of thousands of values, which
// the query builder's template objects would take seconds to assemble. Values are always bound;
// only names written in this code reach the text.
import type { BatchItem } from '@data/adapter';
import { BULK_SLICE_SIZE } from './journal';
import type { SqlValue } from './statements';

const IDENT = /^[a-z_][a-z0-9_]*$/;

export function quoted(name: string): string {
  if (!IDENT.test(name)) throw new Error(`invalid SQL identifier: ${name}`);
  return `"${name}"`;
}

/**
 * Multi-row INSERTs of at most 200 rows each; every row gives a value for each of `columns`.
 * `verb` may be "INSERT OR IGNORE"; `tail` follows the values (an upsert clause).
 */
export function insertSlices(
  table: string,
  columns: readonly string[],
  rows: readonly (readonly SqlValue[])[],
  verb = 'INSERT',
  tail = '',
): BatchItem[] {
  if (rows.length === 0) return [];
  const head = `${verb} INTO ${quoted(table)} (${columns.map(quoted).join(', ')}) VALUES `;
  const tuple = `(${columns.map(() => '?').join(', ')})`;
  const out: BatchItem[] = [];
  for (let i = 0; i < rows.length; i += BULK_SLICE_SIZE) {
    const slice = rows.slice(i, i + BULK_SLICE_SIZE);
    const params: SqlValue[] = [];
    for (const r of slice) for (const v of r) params.push(v);
    out.push({ sql: head + slice.map(() => tuple).join(', ') + tail, params });
  }
  return out;
}
