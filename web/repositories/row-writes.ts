// The stamps one user action puts on the rows it writes, and the plain insert and update of a row.
import { type SQL, sql } from 'drizzle-orm';
import { columnList, type Db, type Fields, ident, list, param, type WriteContext } from './statements';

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
