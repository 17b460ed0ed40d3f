// The per-book change journal (sync_event), the field clocks that sync merges by, each target's
// cursors and the lookups the sync engine needs. Nothing here runs before the first screen.

import { BOOK_TABLES } from '@data/book-tables';
import { newId } from '@data/ids';
import { parseJsonObject } from '@data/json';
import type { TableName } from '@data/schema';
import { escapeLike } from '@data/search';
import { sql } from 'drizzle-orm';
import { readSetting, upsertSetting } from './app-settings';
import { eventPayloadSql, PAYLOAD_SHAPES_SQL, type PayloadShape } from './insert-payloads';
import { BULK_SLICE_SIZE, type FieldClockRecord, fieldClockStatements, type SyncOp } from './journal';
import { SYNC_EVENT_COLUMNS } from './rows';
import {
  columnList,
  type Db,
  type Fields,
  ident,
  list,
  type SqlValue,
  selectColumn,
  selectRows,
  selectScalar,
} from './statements';

/**
 * The tables whose rows are journaled and whose identifiers the sync engine may ask about: every
 * table of a book's rows but the planned-payment links, which a pull finds among the rows that
 * exist (`getExistingRowIds`) rather than among every known id.
 */
export const SYNCED_TABLE_OBJECTS: readonly TableName[] = BOOK_TABLES.filter(
  (t) => t !== 'planned_transaction_link',
);

const SYNCED = new Set<string>(SYNCED_TABLE_OBJECTS);
export const isSyncedTable = (name: string): name is TableName => SYNCED.has(name);

/** Every table whose rows the journal carries: the synced ones and the planned-payment links. */
const JOURNALED = new Set<string>(BOOK_TABLES);
export const isJournaledTable = (name: string): boolean => JOURNALED.has(name);

/** Tables the bulk helpers may write: the journaled ones and the journal itself. */
const BULK_TABLES = new Set<string>([...SYNCED_TABLE_OBJECTS, 'sync_event', 'field_clock']);

export interface SyncEventRow {
  id: string;
  book_id: string;
  seq: number;
  table_name: string;
  row_id: string;
  op: SyncOp;
  payload: string;
  hlc: string;
  device_id: string;
  actor_member_id: string | null;
  created_at: number;
}

export async function nextSyncSeq(db: Db, bookId: string): Promise<number> {
  const max = await selectScalar<number>(
    db,
    sql`SELECT coalesce(max("seq"), 0) FROM "sync_event" WHERE "book_id" = ${bookId}`,
  );
  return Number(max ?? 0) + 1;
}

/** Multi-row INSERT of `rows` (all with the same keys) into `table`, 200 rows per statement. */
export async function insertInSlices(
  db: Db,
  table: string,
  rows: readonly Fields[],
  onProgress?: (written: number) => void,
): Promise<void> {
  if (rows.length === 0) return;
  if (!BULK_TABLES.has(table)) throw new Error(`insertInSlices: unknown table ${table}`);
  const columns = Object.keys(rows[0] as Fields);
  const columnSql = sql.join(
    columns.map((c) => ident(c)),
    sql`, `,
  );
  for (let start = 0; start < rows.length; start += BULK_SLICE_SIZE) {
    const slice = rows.slice(start, start + BULK_SLICE_SIZE);
    const values = sql.join(
      slice.map((row) => sql`(${list(columns.map((c) => row[c] ?? null))})`),
      sql`, `,
    );
    await db.run(sql`INSERT INTO ${ident(table)} (${columnSql}) VALUES ${values}`);
    onProgress?.(Math.min(start + slice.length, rows.length));
  }
}

export async function upsertFieldClocksInSlices(db: Db, clocks: readonly FieldClockRecord[]): Promise<void> {
  for (const s of fieldClockStatements(clocks)) await db.run(s);
}

/** A page's payloads stay below this, so its answer (their JSON form) stays below the host's cap. */
export const PENDING_PAGE_BYTES = 8 << 20;

/** The journal's columns with each payload as it was written (an insert's read from its row). */
async function eventColumns(db: Db) {
  const shapes = await selectRows<PayloadShape>(db, sql.raw(PAYLOAD_SHAPES_SQL), [
    'id',
    'table_name',
    'fields',
  ]);
  const payload = eventPayloadSql('e', shapes);
  return sql.raw(
    SYNC_EVENT_COLUMNS.map((c) => (c === 'payload' ? `${payload} AS "payload"` : `e."${c}"`)).join(', '),
  );
}

function refuseLostPayloads(events: SyncEventRow[]): SyncEventRow[] {
  for (const e of events) {
    // The insert's row or list went without its triggers (never in this schema).
    if (typeof e.payload !== 'string') throw new Error(`journal event ${e.seq} lost its payload`);
  }
  return events;
}

/**
 * The book's journal events above `afterSeq`, in seq order. With `limit`, one page: at most that
 * many, and no more than `PENDING_PAGE_BYTES` of payloads past the first (a large book's unsent
 * events in one answer would pass the host's answer cap).
 */
export async function listPendingEvents(
  db: Db,
  bookId: string,
  afterSeq: number,
  limit?: number,
): Promise<SyncEventRow[]> {
  const cols = columnList(SYNC_EVENT_COLUMNS);
  const events = await eventColumns(db);
  if (limit === undefined) {
    return refuseLostPayloads(
      await selectRows<SyncEventRow>(
        db,
        sql`SELECT ${events}
            FROM "sync_event" e WHERE e."book_id" = ${bookId} AND e."seq" > ${afterSeq} ORDER BY e."seq" ASC`,
        SYNC_EVENT_COLUMNS,
      ),
    );
  }
  const size = sql`length(CAST("payload" AS BLOB))`;
  return refuseLostPayloads(
    await selectRows<SyncEventRow>(
      db,
      sql`SELECT ${cols} FROM (
            SELECT ${cols}, sum(${size}) OVER (ORDER BY "seq" ROWS UNBOUNDED PRECEDING) - ${size} AS "before_bytes"
            FROM (SELECT ${events} FROM "sync_event" e
                  WHERE e."book_id" = ${bookId} AND e."seq" > ${afterSeq} ORDER BY e."seq" ASC
                  LIMIT ${Math.max(1, Math.floor(limit))}))
          WHERE "before_bytes" < ${PENDING_PAGE_BYTES} ORDER BY "seq" ASC`,
      SYNC_EVENT_COLUMNS,
    ),
  );
}

export interface PendingSummary {
  count: number;
  /** The largest seq in the range (null: none). */
  lastSeq: number | null;
  /** The first and the last membership event in the range (null: none). */
  firstMembershipSeq: number | null;
  lastMembershipSeq: number | null;
}

/** Of the journal events above `afterSeq` (and below `beforeSeq`), a summary without their payloads. */
export async function summarizePendingEvents(
  db: Db,
  bookId: string,
  afterSeq: number,
  beforeSeq?: number,
): Promise<PendingSummary> {
  const below = beforeSeq === undefined ? sql`` : sql` AND "seq" < ${beforeSeq}`;
  const [row] = await selectRows<Record<string, unknown>>(
    db,
    sql`SELECT count(*), max("seq"),
          min(CASE WHEN "table_name" = 'book_membership' THEN "seq" END),
          max(CASE WHEN "table_name" = 'book_membership' THEN "seq" END)
        FROM "sync_event" WHERE "book_id" = ${bookId} AND "seq" > ${afterSeq}${below}`,
    ['n', 'last', 'first_member', 'last_member'],
  );
  const num = (v: unknown) => (v === null || v === undefined ? null : Number(v));
  return {
    count: Number(row?.n ?? 0),
    lastSeq: num(row?.last),
    firstMembershipSeq: num(row?.first_member),
    lastMembershipSeq: num(row?.last_member),
  };
}

export async function getBookInsertEventSeq(db: Db, bookId: string): Promise<number | null> {
  const v = await selectScalar<number>(
    db,
    sql`SELECT min("seq") FROM "sync_event" WHERE "book_id" = ${bookId} AND "table_name" = 'book' AND "op" = 'insert'`,
  );
  return v === null ? null : Number(v);
}

export async function hasUnpushedEvents(db: Db, bookId: string, targetId: string): Promise<boolean> {
  const pushed = await getLastPushedSeq(db, bookId, targetId);
  const hit = await selectScalar(
    db,
    sql`SELECT 1 FROM "sync_event" WHERE "book_id" = ${bookId} AND "seq" > ${pushed} LIMIT 1`,
  );
  return hit !== null;
}

// ---- cursors per target

const pushKey = (bookId: string, targetId: string) => `sync.push_cursor.${bookId}.${targetId}`;
const pullKey = (bookId: string, targetId: string) => `sync.pull_cursor.${bookId}.${targetId}`;

export async function getLastPushedSeq(db: Db, bookId: string, targetId: string): Promise<number> {
  const v = await readSetting(db, pushKey(bookId, targetId));
  if (v === null || v.trim() === '') return 0;
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

export async function setLastPushedSeq(
  db: Db,
  bookId: string,
  targetId: string,
  seq: number,
  now: number,
): Promise<void> {
  await upsertSetting(db, pushKey(bookId, targetId), String(seq), now);
}

export interface PullCursor {
  manifestId: string | null;
  appliedSeq: number;
  lastPullAt: number | null;
  lastError: string | null;
  failStreak: { seq: number; count: number } | null;
  manifestEtag: string | null;
  /** Envelopes a pass held back to try again, in runs (the sync engine's own records). */
  held?: readonly object[];
  scannedSeq?: number;
  /** The engine's note of this device's changes the others refused. */
  refusedOwn?: object | null;
  /** Envelopes above `appliedSeq` (behind a held one) already dead-lettered. */
  deadSeqs?: number[];
}

export const defaultPullCursor = (): PullCursor => ({
  manifestId: null,
  appliedSeq: 0,
  lastPullAt: null,
  lastError: null,
  failStreak: null,
  manifestEtag: null,
});

export async function getPullCursor(db: Db, bookId: string, targetId: string): Promise<PullCursor> {
  const v = await readSetting(db, pullKey(bookId, targetId));
  // An unreadable cursor is a fresh one: a full pull.
  return (parseJsonObject(v) as PullCursor | null) ?? defaultPullCursor();
}

export async function setPullCursor(
  db: Db,
  bookId: string,
  targetId: string,
  cursor: PullCursor,
  now: number,
): Promise<void> {
  await upsertSetting(db, pullKey(bookId, targetId), JSON.stringify(cursor), now);
}

/** How many envelopes of the book the last passes held back (over every target), for the sync screen. */
export async function countHeldEnvelopes(db: Db, bookId: string): Promise<number> {
  const pull = `${escapeLike(`sync.pull_cursor.${bookId}.`)}%`;
  const values = await selectColumn<string>(
    db,
    sql`SELECT "value" FROM "app_setting" WHERE "key" LIKE ${pull} ESCAPE '\\'`,
  );
  let held = 0;
  for (const v of values) {
    const cursor = parseJsonObject(v) as Partial<PullCursor> | null;
    if (!Array.isArray(cursor?.held)) continue;
    // A run counts its envelopes; a record of an older cursor is one.
    for (const h of cursor.held as { count?: unknown }[]) held += typeof h?.count === 'number' ? h.count : 1;
  }
  return held;
}

/**
 * Clocks of rows that were here and are gone without a trace (a restore from a backup removes the
 * rows the backup lacks, and their clocks stayed): read anew, the log's writes of those rows would
 * meet their old clocks and be taken as applied. A remote delete of a row never held keeps its
 * tombstone: only rows with a clock of another field are dropped.
 */
export async function dropClocksOfRemovedRows(db: Db): Promise<void> {
  for (const table of BOOK_TABLES) {
    const removed = sql`SELECT "row_id" FROM "field_clock" WHERE "table_name" = ${table} AND "field_name" != 'deleted_at'
      AND "row_id" NOT IN (SELECT "id" FROM ${ident(table)})`;
    // From the tables, in an order that leaves each step the clocks that name the rows: their
    // stored delete clocks, then their bases, then the stored clocks left.
    await db.run(
      sql`DELETE FROM "field_clock_stored" WHERE "table_name" = ${table} AND "field_name" = 'deleted_at' AND "row_id" IN (${removed})`,
    );
    await db.run(
      sql`DELETE FROM "row_base_clock" WHERE "table_name" = ${table} AND "row_id" IN (${removed})`,
    );
    await db.run(
      sql`DELETE FROM "field_clock_stored" WHERE "table_name" = ${table} AND "row_id" IN (${removed})`,
    );
  }
}

/** The book's pull cursors only: its log is read anew, what it pushed stays pushed. */
export async function clearPullCursors(db: Db, bookId: string): Promise<void> {
  const pull = `${escapeLike(`sync.pull_cursor.${bookId}.`)}%`;
  await db.run(sql`DELETE FROM "app_setting" WHERE "key" LIKE ${pull} ESCAPE '\\'`);
}

export async function clearSyncCursors(db: Db, bookId: string): Promise<void> {
  const push = `${escapeLike(`sync.push_cursor.${bookId}.`)}%`;
  const pull = `${escapeLike(`sync.pull_cursor.${bookId}.`)}%`;
  await db.run(
    sql`DELETE FROM "app_setting" WHERE "key" LIKE ${push} ESCAPE '\\' OR "key" LIKE ${pull} ESCAPE '\\'`,
  );
}

// ---- lookups for the sync engine

export async function upsertRemoteDeviceSeen(
  db: Db,
  bookId: string,
  remoteDeviceId: string,
  seq: number,
  at: number,
): Promise<void> {
  await db.run(
    sql`INSERT INTO "sync_cursor" ("id", "book_id", "remote_device_id", "last_seen_seq", "last_seen_at")
        VALUES (${newId()}, ${bookId}, ${remoteDeviceId}, ${seq}, ${at})
        ON CONFLICT ("book_id", "remote_device_id")
        DO UPDATE SET "last_seen_seq" = excluded."last_seen_seq", "last_seen_at" = excluded."last_seen_at"`,
  );
}

const IN_SLICE = 500;

async function inSlices<T>(ids: readonly string[], fn: (slice: readonly string[]) => Promise<T[]>) {
  const out: T[] = [];
  for (let i = 0; i < ids.length; i += IN_SLICE) out.push(...(await fn(ids.slice(i, i + IN_SLICE))));
  return out;
}

/** Keyed "table:row:field" → Hlc. */
export async function getFieldClocksForRows(
  db: Db,
  rowsByTable: ReadonlyMap<string, ReadonlySet<string>>,
): Promise<Map<string, string>> {
  const out = new Map<string, string>();
  for (const [table, ids] of rowsByTable) {
    if (ids.size === 0) continue;
    const rows = await inSlices([...ids], (slice) =>
      selectRows<{ row_id: string; field_name: string; hlc: string }>(
        db,
        sql`SELECT "row_id", "field_name", "hlc" FROM "field_clock"
            WHERE "table_name" = ${table} AND "row_id" IN (${list(slice)})`,
        ['row_id', 'field_name', 'hlc'],
      ),
    );
    for (const r of rows) out.set(`${table}:${r.row_id}:${r.field_name}`, r.hlc);
  }
  return out;
}

export async function getKnownRowIds(
  db: Db,
  tableNames: readonly string[],
): Promise<Map<string, Set<string>>> {
  const out = new Map<string, Set<string>>();
  for (const table of tableNames) {
    if (!isSyncedTable(table)) {
      out.set(table, new Set());
      continue;
    }
    const ids = await selectColumn<SqlValue>(db, sql`SELECT "id" FROM ${ident(table)}`);
    out.set(table, new Set(ids.map(String)));
  }
  return out;
}

export async function getExistingRowIds(
  db: Db,
  idsByTable: ReadonlyMap<string, ReadonlySet<string>>,
): Promise<Map<string, Set<string>>> {
  const out = new Map<string, Set<string>>();
  for (const [table, ids] of idsByTable) {
    // A link's edit met as an unknown row would arrive as an insert without its parents.
    if (ids.size === 0 || !isJournaledTable(table)) continue;
    const found = await inSlices([...ids], (slice) =>
      selectColumn<SqlValue>(db, sql`SELECT "id" FROM ${ident(table)} WHERE "id" IN (${list(slice)})`),
    );
    if (found.length > 0) out.set(table, new Set(found.map(String)));
  }
  return out;
}
