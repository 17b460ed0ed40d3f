// Helpers every repository shares: how a query reaches the host, how rows come back, the stamps
// of a write, the sign of an amount and the settings table.
import { escapeLike } from '@data/search';
import type { WriteContext } from '@data/store';
import { type SQL, sql } from 'drizzle-orm';
import { InvalidAmountError } from './errors';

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

// ---- stamps of a write

export function insertStamps(ctx: WriteContext) {
  return {
    created_at: ctx.now,
    updated_at: ctx.now,
    deleted_at: null,
    hlc: ctx.hlc,
    device_id: ctx.deviceId,
    actor_member_id: ctx.actorMemberId ?? null,
  };
}

export function updateStamps(ctx: WriteContext) {
  return {
    updated_at: ctx.now,
    hlc: ctx.hlc,
    device_id: ctx.deviceId,
    actor_member_id: ctx.actorMemberId ?? null,
  };
}

export function deleteStamps(ctx: WriteContext) {
  return { deleted_at: ctx.now, ...updateStamps(ctx) };
}

/** Every key but `id`, in the row's own order: the payload of an insert event. */
export function withoutId(row: Fields): Fields {
  const { id: _id, ...rest } = row;
  return rest;
}

export async function insertRow(db: Db, table: string, row: Fields): Promise<void> {
  const cols = Object.keys(row);
  await db.run(
    sql`INSERT INTO ${ident(table)} (${columnList(cols)}) VALUES (${list(cols.map((c) => row[c] ?? null))})`,
  );
}

export const assignments = (fields: Fields): SQL =>
  sql.join(
    Object.entries(fields).map(([k, v]) => sql`${ident(k)} = ${param(v)}`),
    sql`, `,
  );

/** UPDATE by `id` (and, for categories, by book too). */
export async function updateRow(
  db: Db,
  table: string,
  id: string,
  fields: Fields,
  bookId?: string,
): Promise<void> {
  if (Object.keys(fields).length === 0) return;
  const byBook = bookId === undefined ? sql`` : sql` AND "book_id" = ${bookId}`;
  await db.run(sql`UPDATE ${ident(table)} SET ${assignments(fields)} WHERE "id" = ${id}${byBook}`);
}

// ---- amounts

/** The amount itself when it is a whole number of minor units; anything else is refused. */
export function minorUnits(value: unknown, field: string): number {
  if (typeof value !== 'number' || !Number.isSafeInteger(value)) throw new InvalidAmountError(field, value);
  return value;
}

/** As minorUnits, letting an absent amount (undefined or null) through. */
export function optionalMinorUnits<T extends null | undefined>(value: number | T, field: string): number | T {
  return value === undefined || value === null ? value : minorUnits(value, field);
}

/** An expense is stored negative, every other kind positive. */
export function signedAmount(kind: string, amount: number): number {
  const abs = Math.abs(amount);
  return kind === 'expense' ? -abs : abs;
}

/** Rounds to the nearest integer, halves towards positive infinity; -0 becomes 0. */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5) + 0;
}

// ---- words

/** Fills the "{}" placeholders of a message in order. */
export function fmt(template: string, ...values: unknown[]): string {
  let i = 0;
  return template.replace(/\{\}/g, () => String(values[i++]));
}

// ---- settings

export async function readSetting(db: Db, key: string): Promise<string | null> {
  const v = await selectScalar<unknown>(db, sql`SELECT "value" FROM "app_setting" WHERE "key" = ${key}`);
  return v === null || v === undefined ? null : String(v);
}

export async function upsertSetting(db: Db, key: string, value: string, updatedAt: number): Promise<void> {
  await db.run(
    sql`INSERT INTO "app_setting" ("key", "value", "updated_at") VALUES (${key}, ${value}, ${updatedAt})
        ON CONFLICT ("key") DO UPDATE SET "value" = excluded."value", "updated_at" = excluded."updated_at"`,
  );
}

/** Inserts the key unless it exists; an existing value stays. */
export async function insertSettingIfAbsent(
  db: Db,
  key: string,
  value: string,
  updatedAt: number,
): Promise<void> {
  await db.run(
    sql`INSERT INTO "app_setting" ("key", "value", "updated_at") VALUES (${key}, ${value}, ${updatedAt})
        ON CONFLICT ("key") DO NOTHING`,
  );
}

export async function deleteSetting(db: Db, key: string): Promise<void> {
  await db.run(sql`DELETE FROM "app_setting" WHERE "key" = ${key}`);
}

/** Keys that begin with `prefix`, matched literally (a book id never holds LIKE wildcards, but stay safe). */
export async function listSettingKeys(db: Db, prefix: string): Promise<string[]> {
  const pattern = `${escapeLike(prefix)}%`;
  const keys = await selectColumn<string>(
    db,
    sql`SELECT "key" FROM "app_setting" WHERE "key" LIKE ${pattern} ESCAPE '\\'`,
  );
  return keys.map(String);
}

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
