// Rows that may be live only one at a time per key (a tag on an operation, a tag or counterparty
// name in a book, a member in a book). Devices offline can each make one; when they meet, every
// device keeps one live and sets the others aside: hidden, not deleted (the links of a tag or
// counterparty set aside move to the one kept: merged-links.ts).
// A set-aside row comes back when the kept one goes (deleted, renamed, moved), on every device
// alike, whatever order the writes arrive in. Of a tag's or counterparty's name the row kept is
// the one the book's log put on that name first: an id or a clock is the writer's choice, so a
// member could pick one that takes the others' links. Rows the log has not given yet (this
// device's own, not pushed) come after every logged one; ties, and the other keys, go by id.

import type { BatchItem } from '@data/adapter';
import { formatHlc } from '@data/hlc';

/** `deleted_at` of a set-aside row: no delete is ever stamped with it. */
export const SET_ASIDE_AT = 1;

interface Pair {
  /** The key as SQL over the table's columns (the unique index's own expression). */
  key: string;
  /** Columns whose change moves the row to another key. */
  columns: readonly string[];
  /** Narrows the table to one book (null: ids are unique across books). */
  scope: string | null;
}

export const UNIQUE_PAIRS: Readonly<Record<string, Pair>> = {
  transaction_tag: { key: '"transaction_id", "tag_id"', columns: ['transaction_id', 'tag_id'], scope: null },
  tag: { key: '"book_id", lower("name")', columns: ['book_id', 'name'], scope: '"book_id" = ?' },
  counterparty: { key: '"book_id", lower("name")', columns: ['book_id', 'name'], scope: '"book_id" = ?' },
  book_membership: {
    key: '"book_id", "member_id"',
    columns: ['book_id', 'member_id'],
    scope: '"book_id" = ?',
  },
};

export const isUniquePairTable = (table: string): boolean => table in UNIQUE_PAIRS;

/**
 * The field clock that keeps where the log put a row on its name: envelope seq in the clock's
 * time, event index in its counter, a digest of the name in its device part. It travels in
 * snapshots as any field clock, sorts below every real clock, and names no column, so no
 * envelope can carry it. The digest lets every device, the writer too, tell from the log alone
 * whether a later write put the row on another name or sent the same one again.
 */
export const LOG_ORDER_FIELD = '_log_order';
/**
 * This device put the row on another name and its envelope has not landed: the row comes after
 * every logged one here until it does. Never in a snapshot.
 */
export const LOG_MOVED_FIELD = '_log_moved';
/** Keys whose row kept is the one the log gave first. */
export const LOG_ORDERED_TABLES: ReadonlySet<string> = new Set(['tag', 'counterparty']);
/** The fields whose write may put a row on its key again (an insert carries them too). */
export const LOG_ORDER_COLUMNS = ['name', 'book_id', 'deleted_at'] as const;

/** The key as the unique index folds it: SQLite's lower() changes ASCII letters only. */
const foldName = (name: unknown) => String(name ?? '').replace(/[A-Z]/g, (c) => c.toLowerCase());

/** FNV-1a of the folded name, as the 8 hex digits of a clock's device part. */
export function nameDigest(name: unknown): string {
  let h = 0x811c9dc5;
  for (const byte of new TextEncoder().encode(foldName(name))) {
    h ^= byte;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16).padStart(8, '0');
}

export const logOrderClock = (seq: number, index: number, digest: string): string =>
  formatHlc(seq, Math.min(index, 0xffff), digest);

export interface LogPosition {
  table: string;
  row_id: string;
  hlc: string;
  /** Back from a delete: placed whatever its name. */
  returns?: boolean;
  /** No name came with it: the place keeps the digest it had. */
  unnamed?: boolean;
}

type PositionMode = 'renamed' | 'returned' | 'returned-unnamed';

/** Bound: the table, the device, [row, position] pairs as JSON, the book. A position names no
 * column, so its clock is always a stored one. */
const POSITION_SQL = (table: string, mode: PositionMode) =>
  `INSERT INTO "field_clock_stored" ("table_name", "row_id", "field_name", "hlc", "device_id")
     SELECT ?, x."id", '${LOG_ORDER_FIELD}', json_extract(j.value, '$[1]'), ?
     FROM json_each(?) j JOIN "${table}" x ON x."id" = json_extract(j.value, '$[0]') WHERE x."book_id" = ?
     ON CONFLICT ("table_name", "row_id", "field_name") DO UPDATE SET "hlc" = ${
       mode === 'returned-unnamed'
         ? `substr(excluded."hlc", 1, 22) || substr("field_clock_stored"."hlc", 23)`
         : 'excluded."hlc"'
     }, "device_id" = excluded."device_id"
       WHERE excluded."hlc" > "field_clock_stored"."hlc"${
         mode === 'renamed' ? ` AND substr(excluded."hlc", 23) != substr("field_clock_stored"."hlc", 23)` : ''
       }`;

/**
 * Writes the positions of the book's rows that exist. A row moves on only to a later envelope
 * that gives it another name, or brings it back from a delete; the same name sent again (a note,
 * a favourite edited) leaves it where it was.
 */
export function positionStatements(
  positions: readonly LogPosition[],
  bookId: string,
  deviceId: string,
): BatchItem[] {
  const groups = new Map<string, { table: string; mode: PositionMode; rows: [string, string][] }>();
  for (const p of positions) {
    if (!LOG_ORDERED_TABLES.has(p.table)) continue;
    const mode: PositionMode = !p.returns ? 'renamed' : p.unnamed ? 'returned-unnamed' : 'returned';
    if (p.unnamed && !p.returns) continue;
    const key = `${p.table}:${mode}`;
    const group = groups.get(key) ?? { table: p.table, mode, rows: [] };
    groups.set(key, group);
    group.rows.push([p.row_id, p.hlc]);
  }
  return [...groups.values()].map((g) => ({
    sql: POSITION_SQL(g.table, g.mode),
    params: [g.table, deviceId, JSON.stringify(g.rows), bookId],
  }));
}

/** This device's envelope landed: its rows are where the log put them. */
export function landedStatements(positions: readonly LogPosition[]): BatchItem[] {
  const ids = positions.filter((p) => LOG_ORDERED_TABLES.has(p.table)).map((p) => p.row_id);
  if (ids.length === 0) return [];
  return [
    {
      sql: `DELETE FROM "field_clock_stored" WHERE "field_name" = '${LOG_MOVED_FIELD}' AND "row_id" IN (SELECT "value" FROM json_each(?))`,
      params: [JSON.stringify(ids)],
    },
  ];
}

/**
 * Marks the row moved out of the log's order when a write of this device puts it on another key
 * (a rename, a return from deleted), until its envelope lands. Runs before the write.
 */
export function unplaceStatement(
  table: string,
  id: string,
  fields: Record<string, unknown>,
): BatchItem | null {
  if (!LOG_ORDERED_TABLES.has(table)) return null;
  const renames = 'name' in fields;
  const returns = 'deleted_at' in fields && fields.deleted_at === null;
  if (!renames && !returns) return null;
  return {
    sql: `INSERT OR IGNORE INTO "field_clock_stored" ("table_name", "row_id", "field_name", "hlc", "device_id")
            SELECT ?, x."id", '${LOG_MOVED_FIELD}', '${formatHlc(0, 0, '0')}', '' FROM "${table}" x WHERE x."id" = ?
            AND (${renames ? 'lower(x."name") IS NOT lower(?) OR ' : ''}(? AND x."deleted_at" IS NOT NULL AND x."deleted_at" != ${SET_ASIDE_AT}))`,
    params: [table, id, ...(renames ? [String(fields.name)] : []), returns ? 1 : 0],
  };
}

/**
 * Settles every key of the table that has a set-aside row: its live rows are set aside, then the
 * first of each such key comes back. Two statements, so the unique index never sees two.
 */
export function settleStatements(table: string, bookId: string): BatchItem[] {
  const pair = UNIQUE_PAIRS[table];
  if (!pair) return [];
  const t = `"${table}"`;
  const scope = pair.scope ? ` AND ${pair.scope}` : '';
  const params = pair.scope ? [bookId] : [];
  return [
    {
      sql: `UPDATE ${t} SET "deleted_at" = ${SET_ASIDE_AT} WHERE "deleted_at" IS NULL${scope}
            AND (${pair.key}) IN (SELECT ${pair.key} FROM ${t} WHERE "deleted_at" = ${SET_ASIDE_AT}${scope})`,
      params: [...params, ...params],
    },
    LOG_ORDERED_TABLES.has(table)
      ? {
          // '~' sorts after every clock text: rows the log has not given yet come last.
          sql: `UPDATE ${t} SET "deleted_at" = NULL WHERE "id" IN (
                  SELECT "id" FROM (SELECT "id", row_number() OVER (PARTITION BY ${pair.key} ORDER BY
                    CASE WHEN EXISTS (SELECT 1 FROM "field_clock_stored" m WHERE m."table_name" = '${table}' AND m."row_id" = ${t}."id"
                      AND m."field_name" = '${LOG_MOVED_FIELD}') THEN '~' ELSE coalesce(
                    (SELECT c."hlc" FROM "field_clock_stored" c WHERE c."table_name" = '${table}' AND c."row_id" = ${t}."id"
                      AND c."field_name" = '${LOG_ORDER_FIELD}'), '~') END, "id") AS "n"
                  FROM ${t} WHERE "deleted_at" = ${SET_ASIDE_AT}${scope}) WHERE "n" = 1)`,
          params,
        }
      : {
          sql: `UPDATE ${t} SET "deleted_at" = NULL WHERE "id" IN (
                  SELECT min("id") FROM ${t} WHERE "deleted_at" = ${SET_ASIDE_AT}${scope} GROUP BY ${pair.key})`,
          params,
        },
  ];
}
