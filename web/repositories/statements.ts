// How a repository's statement reaches the host and how its rows come back: the query adapter,
// quoted names, bound values and the row readers.
import type { WriteContext } from '@data/store';
import { type SQL, sql } from 'drizzle-orm';

/**
 * The query adapter as the repositories use it: raw statements through the remote driver.
 * `all` goes to the row-returning host command, `run` to the one that only acts.
 */
export interface Db {
  all<T = unknown>(query: SQL): Promise<T[]>;
  run(query: SQL): Promise<unknown>;
}

/** What one user action stamps on every row and event it writes (made by the store's ctx()). */
export type { WriteContext };

export type SqlValue = string | number | null;
export type FieldValue = SqlValue | boolean;
export type Fields = Record<string, FieldValue>;

const IDENT = /^[a-z_][a-z0-9_]*$/;

/** A table or column name, quoted; only names written in this code ever reach here. */
export function ident(name: string): SQL {
  if (!IDENT.test(name)) throw new Error(`invalid SQL identifier: ${name}`);
  return sql.raw(`"${name}"`);
}

/** The bridge binds JSON values; flags travel as 0/1 so that they are stored as integers. */
export function bindValue(value: FieldValue | undefined): SqlValue {
  if (value === undefined) return null;
  if (typeof value === 'boolean') return value ? 1 : 0;
  return value;
}

export const param = (value: FieldValue | undefined): SQL => sql`${bindValue(value)}`;

export const list = (values: readonly FieldValue[]): SQL =>
  sql.join(
    values.map((v) => param(v)),
    sql`, `,
  );

/** A whole number written into the statement text (LIMIT), never from outside input unchecked. */
export function intLiteral(n: number): SQL {
  if (!Number.isFinite(n)) throw new Error(`not a finite number: ${n}`);
  return sql.raw(String(Math.max(0, Math.trunc(n))));
}

export const columnList = (columns: readonly string[], alias?: string): SQL =>
  sql.join(
    columns.map((c) => (alias ? sql`${ident(alias)}.${ident(c)}` : ident(c))),
    sql`, `,
  );

/** Reads rows whose result columns are exactly `columns`, in order. Rows may come as arrays or objects. */
export async function selectRows<T>(db: Db, query: SQL, columns: readonly string[]): Promise<T[]> {
  const raw = await db.all<unknown>(query);
  return raw.map((row) => {
    // By position: the adapter hands rows over as arrays in column order.
    const values: unknown[] = Array.isArray(row)
      ? row
      : row && typeof row === 'object'
        ? Object.values(row as Record<string, unknown>)
        : [row];
    const out: Record<string, unknown> = {};
    columns.forEach((c, i) => {
      out[c] = values[i] ?? null;
    });
    return out as T;
  });
}

/** The first column of every row. */
export async function selectColumn<T = SqlValue>(db: Db, query: SQL): Promise<T[]> {
  const raw = await db.all<unknown>(query);
  return raw.map((row) => {
    if (Array.isArray(row)) return (row[0] ?? null) as T;
    if (row && typeof row === 'object') return (Object.values(row)[0] ?? null) as T;
    return row as T;
  });
}

export async function selectOne<T>(db: Db, query: SQL, columns: readonly string[]): Promise<T | null> {
  const rows = await selectRows<T>(db, query, columns);
  return rows[0] ?? null;
}

export async function selectScalar<T = SqlValue>(db: Db, query: SQL): Promise<T | null> {
  const values = await selectColumn<T>(db, query);
  return values[0] ?? null;
}
