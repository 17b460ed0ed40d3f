// How a change reaches the database: every statement of one change (its rows, their journal
// events, their field clocks) is collected and sent as one host transaction, so that a row never
// lands without the event that carries it to the other devices.
import { type BatchItem, getBatchExecutor } from '@data/adapter';
import { newId } from '@data/ids';
import { type SQL, sql } from 'drizzle-orm';
import { SQLiteAsyncDialect } from 'drizzle-orm/sqlite-core';
import { baseClocksSql, raiseClocksSql } from './field-clocks';
import { deleteStamps, insertRow, updateRow, withoutId } from './row-writes';
import { type Db, type Fields, list, param, type WriteContext } from './statements';
import { isUniquePairTable, settleStatements, UNIQUE_PAIRS, unplaceStatement } from './unique-pairs';

export type SyncOp = 'insert' | 'update' | 'delete';

export const BULK_SLICE_SIZE = 200;

/**
 * A change being collected: writes are held until the change is sent; reads go to the database
 * at once and so see the state before the change.
 */
class Change implements Db {
  readonly statements: (SQL | BatchItem)[] = [];
  constructor(readonly base: Db) {}
  all<T = unknown>(query: SQL): Promise<T[]> {
    return this.base.all<T>(query);
  }
  run(query: SQL): Promise<unknown> {
    this.statements.push(query);
    return Promise.resolve();
  }
}

const dialect = new SQLiteAsyncDialect();

const isSql = (s: SQL | BatchItem): s is SQL => !('params' in s && typeof s.sql === 'string');

function toBatchItem(s: SQL | BatchItem): BatchItem {
  if (!isSql(s)) return s;
  const q = dialect.sqlToQuery(s);
  return { sql: q.sql, params: q.params };
}

/** A statement given as text and values, for the adapter when no batch executor is attached. */
export function fromText(s: BatchItem): SQL {
  const parts = s.sql.split('?');
  const chunks: SQL[] = [sql.raw(parts[0] ?? '')];
  for (let i = 1; i < parts.length; i++) chunks.push(sql`${s.params[i - 1]}`, sql.raw(parts[i] ?? ''));
  return sql.join(chunks, sql``);
}

/** Whether `db` collects a change's writes instead of sending them. */
export const collectsChange = (db: Db): boolean => db instanceof Change;

/** Whether statements sent through `db` reach the database as one host transaction. */
export function sendsAsOneTransaction(db: Db): boolean {
  return getBatchExecutor(db instanceof Change ? db.base : db) !== undefined;
}

/** Sends statements as one host transaction; without a batch executor, one by one. */
export async function runStatements(db: Db, statements: readonly (SQL | BatchItem)[]): Promise<void> {
  if (statements.length === 0) return;
  if (db instanceof Change) {
    db.statements.push(...statements);
    return;
  }
  const executor = getBatchExecutor(db);
  if (!executor) {
    for (const s of statements) await db.run(isSql(s) ? s : fromText(s));
    return;
  }
  await executor(statements.map(toBatchItem));
}

/**
 * Runs `build` as one change: its writes go to the host together once it returns, or not at all
 * when it throws. Inside a change already, it joins that change.
 */
export async function journaled<T>(db: Db, build: (change: Db) => Promise<T>): Promise<T> {
  if (db instanceof Change) return build(db);
  const change = new Change(db);
  try {
    const result = await build(change);
    await runStatements(db, change.statements);
    return result;
  } finally {
    // Sent or dropped: whatever kept the change past its end (a closure made inside `build`)
    // keeps none of its statements.
    change.statements.length = 0;
  }
}

// ---- events and field clocks

export interface SyncEventInput {
  bookId: string;
  tableName: string;
  rowId: string;
  op: SyncOp;
  fields?: Fields | null;
}

export interface BulkEvent {
  tableName: string;
  rowId: string;
  op: SyncOp;
  fields: Fields | null;
  /** Its own clock, when not the change's. */
  hlc?: string;
}

export interface FieldClockRecord {
  table_name: string;
  row_id: string;
  field_name: string;
  hlc: string;
  device_id: string;
}

const payloadOf = (op: SyncOp, fields: Fields | null | undefined) =>
  op === 'delete' || !fields ? 'null' : JSON.stringify(fields);

/**
 * Field clock upserts, 200 a statement. A clock only ever rises: a replayed or late write with an
 * older clock leaves the newer one in place.
 */
export function fieldClockStatements(clocks: readonly FieldClockRecord[]): SQL[] {
  const out: SQL[] = [];
  for (let start = 0; start < clocks.length; start += BULK_SLICE_SIZE) {
    const values = sql.join(
      clocks
        .slice(start, start + BULK_SLICE_SIZE)
        .map(
          (c) =>
            sql`(${param(c.table_name)}, ${param(c.row_id)}, ${param(c.field_name)}, ${param(c.hlc)}, ${param(c.device_id)})`,
        ),
      sql`, `,
    );
    out.push(sql`${sql.raw(RAISE_HEAD)}${values}${sql.raw(RAISE_TAIL)}`);
  }
  return out;
}

const [RAISE_HEAD, RAISE_TAIL] = raiseClocksSql(
  'SELECT "column1" AS "table_name", "column2" AS "row_id", "column3" AS "field_name", "column4" AS "hlc", "column5" AS "device_id" FROM (VALUES @)',
).split('@') as [string, string];
const [BASE_HEAD, BASE_TAIL] = baseClocksSql(
  'SELECT "column1" AS "table_name", "column2" AS "row_id", "column3" AS "hlc", "column4" AS "device_id", "column5" AS "fields" FROM (VALUES @)',
).split('@') as [string, string];

/** The base clocks of inserted rows, 200 a statement; sent before the rows' field clocks. */
function baseClockStatements(events: readonly BulkEvent[], ctx: WriteContext): SQL[] {
  const inserts = events.filter((e) => e.op === 'insert' && e.fields && Object.keys(e.fields).length > 0);
  const out: SQL[] = [];
  for (let start = 0; start < inserts.length; start += BULK_SLICE_SIZE) {
    const values = sql.join(
      inserts
        .slice(start, start + BULK_SLICE_SIZE)
        .map(
          (e) =>
            sql`(${list([e.tableName, e.rowId, e.hlc ?? ctx.hlc, ctx.deviceId, JSON.stringify(Object.keys(e.fields ?? {}))])})`,
        ),
      sql`, `,
    );
    out.push(sql`${sql.raw(BASE_HEAD)}${values}${sql.raw(BASE_TAIL)}`);
  }
  return out;
}

/**
 * The events' INSERTs, 200 a statement. Each statement numbers its events after the book's
 * highest seq as it stands inside the transaction, so numbers stay dense without a reservation.
 */
function eventStatements(bookId: string, events: readonly BulkEvent[], ctx: WriteContext): SQL[] {
  const out: SQL[] = [];
  for (let start = 0; start < events.length; start += BULK_SLICE_SIZE) {
    const slice = events.slice(start, start + BULK_SLICE_SIZE);
    const values = sql.join(
      slice.map(
        (e, i) =>
          sql`(${list([newId(), i + 1, e.tableName, e.rowId, e.op, payloadOf(e.op, e.fields), e.hlc ?? ctx.hlc])})`,
      ),
      sql`, `,
    );
    out.push(
      sql`INSERT INTO "sync_event" ("id", "book_id", "seq", "table_name", "row_id", "op", "payload", "hlc", "device_id", "actor_member_id", "created_at")
          SELECT v."column1", ${bookId}, b."base" + v."column2", v."column3", v."column4", v."column5", v."column6",
                 v."column7", ${ctx.deviceId}, ${ctx.actorMemberId ?? null}, ${ctx.now}
          FROM (SELECT coalesce(max("seq"), 0) AS "base" FROM "sync_event" WHERE "book_id" = ${bookId}) b,
               (VALUES ${values}) v`,
    );
  }
  return out;
}

function clocksOf(events: readonly BulkEvent[], ctx: WriteContext): FieldClockRecord[] {
  const clocks: FieldClockRecord[] = [];
  for (const e of events) {
    if (e.op === 'delete' || !e.fields) continue;
    for (const field of Object.keys(e.fields)) {
      clocks.push({
        table_name: e.tableName,
        row_id: e.rowId,
        field_name: field,
        hlc: e.hlc ?? ctx.hlc,
        device_id: ctx.deviceId,
      });
    }
  }
  return clocks;
}

/** Appends events to one book's journal and stamps the field clocks of their fields. */
export async function recordBulkSyncEvents(
  db: Db,
  bookId: string,
  events: readonly BulkEvent[],
  ctx: WriteContext,
  writeRows?: (change: Db) => Promise<void>,
): Promise<void> {
  await journaled(db, async (change) => {
    if (writeRows) await writeRows(change);
    for (const s of eventStatements(bookId, events, ctx)) await change.run(s);
    for (const s of baseClockStatements(events, ctx)) await change.run(s);
    for (const s of fieldClockStatements(clocksOf(events, ctx))) await change.run(s);
  });
}

/**
 * Settles the table's one-live-row keys in the book after a write: a delete or a rename brings a
 * set-aside row back, a new row of a key that has one set aside yields to the smaller id.
 */
export async function settleUniquePairs(db: Db, table: string, bookId: string): Promise<void> {
  if (!isUniquePairTable(table)) return;
  await runStatements(db, settleStatements(table, bookId));
}

/** Appends one event to the book's journal and stamps the field clocks of its fields. */
export function recordSyncEvent(db: Db, input: SyncEventInput, ctx: WriteContext): Promise<void> {
  const { bookId, tableName, rowId, op, fields } = input;
  return recordBulkSyncEvents(db, bookId, [{ tableName, rowId, op, fields: fields ?? null }], ctx);
}

// ---- a row and its event

/** Inserts a row and journals it in each of the books (a cross-book link lives in two). */
export function insertJournaled(
  db: Db,
  table: string,
  row: Fields,
  bookIds: string | readonly string[],
  ctx: WriteContext,
): Promise<void> {
  const books = typeof bookIds === 'string' ? [bookIds] : bookIds;
  return journaled(db, async (change) => {
    await insertRow(change, table, row);
    for (const bookId of books) {
      await recordSyncEvent(
        change,
        { bookId, tableName: table, rowId: String(row.id), op: 'insert', fields: withoutId(row) },
        ctx,
      );
    }
    await settleUniquePairs(change, table, books[0] ?? '');
  });
}

export interface UpdateJournaledOptions {
  /** What the event carries, when not every written column (stamps left out). */
  journal?: Fields;
  /** Narrows the UPDATE to the row of this book (a category id may live in several books). */
  byBook?: boolean;
}

/** Updates a row by id and journals the change in its book. */
export function updateJournaled(
  db: Db,
  table: string,
  id: string,
  fields: Fields,
  bookId: string,
  ctx: WriteContext,
  options: UpdateJournaledOptions = {},
): Promise<void> {
  return journaled(db, async (change) => {
    const unplace = unplaceStatement(table, id, fields);
    if (unplace) await runStatements(change, [unplace]);
    await updateRow(change, table, id, fields, options.byBook ? bookId : undefined);
    await recordSyncEvent(
      change,
      { bookId, tableName: table, rowId: id, op: 'update', fields: options.journal ?? fields },
      ctx,
    );
    const pair = UNIQUE_PAIRS[table];
    if (pair && Object.keys(fields).some((f) => f === 'deleted_at' || pair.columns.includes(f))) {
      await settleUniquePairs(change, table, bookId);
    }
  });
}

/** Soft-deletes a row by id and journals the delete in each of its books; answers the stamps written. */
export async function deleteJournaled(
  db: Db,
  table: string,
  id: string,
  bookIds: string | readonly string[],
  ctx: WriteContext,
  options: { byBook?: boolean } = {},
): Promise<Fields> {
  const books = typeof bookIds === 'string' ? [bookIds] : bookIds;
  const stamps = deleteStamps(ctx);
  await journaled(db, async (change) => {
    await updateRow(change, table, id, stamps, options.byBook ? books[0] : undefined);
    for (const bookId of books) {
      await recordSyncEvent(change, { bookId, tableName: table, rowId: id, op: 'delete' }, ctx);
    }
    // A row set aside behind this one comes back.
    await settleUniquePairs(change, table, books[0] ?? '');
  });
  return stamps;
}
