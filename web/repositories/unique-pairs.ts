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
 * time, event index in its device part. It travels in snapshots as any field clock, sorts below
 * every real clock, and names no column, so no envelope can carry it.
 */
export const LOG_ORDER_FIELD = '_log_order';
/** Keys whose row kept is the one the log gave first. */
export const LOG_ORDERED_TABLES: ReadonlySet<string> = new Set(['tag', 'counterparty']);
/** The fields whose write puts a row on its key again (an insert carries them too). */
export const LOG_ORDER_COLUMNS = ['name', 'book_id', 'deleted_at'] as const;

/**
 * Takes the row out of the log's order when a write of this device puts it on another key (a
 * rename, a return from deleted); it is placed again when its envelope lands. Runs before the write.
 */
export function unplaceStatement(
  table: string,
  id: string,
  fields: Record<string, unknown>,
): BatchItem | null {
  if (!LOG_ORDERED_TABLES.has(table)) return null;
  const renames = 'name' in fields;
  const returns = 'deleted_at' in fields && fields.deleted_at === null;
  if (!renames && !returns && !('book_id' in fields)) return null;
  return {
    sql: `DELETE FROM "field_clock" WHERE "table_name" = ? AND "row_id" = ? AND "field_name" = '${LOG_ORDER_FIELD}'
            AND EXISTS (SELECT 1 FROM "${table}" x WHERE x."id" = ? AND (${renames ? 'lower(x."name") IS NOT lower(?) OR ' : ''}
              ${'book_id' in fields ? 'x."book_id" IS NOT ? OR ' : ''}(? AND x."deleted_at" IS NOT NULL AND x."deleted_at" != ${SET_ASIDE_AT})))`,
    params: [
      table,
      id,
      id,
      ...(renames ? [String(fields.name)] : []),
      ...('book_id' in fields ? [fields.book_id as string] : []),
      returns ? 1 : 0,
    ],
  };
}

export const logOrderClock = (seq: number, index: number): string =>
  formatHlc(seq, 0, index.toString(16).padStart(8, '0'));

export interface LogPosition {
  table: string;
  row_id: string;
  hlc: string;
}

/** Bound: the table, the device, [row, position] pairs as JSON, the book. */
const POSITION_SQL = (table: string, onlyUnplaced: boolean) =>
  `INSERT INTO "field_clock" ("table_name", "row_id", "field_name", "hlc", "device_id")
     SELECT ?, x."id", '${LOG_ORDER_FIELD}', json_extract(j.value, '$[1]'), ?
     FROM json_each(?) j JOIN "${table}" x ON x."id" = json_extract(j.value, '$[0]') WHERE x."book_id" = ?
     ON CONFLICT ("table_name", "row_id", "field_name") ${
       onlyUnplaced
         ? 'DO NOTHING'
         : `DO UPDATE SET "hlc" = excluded."hlc", "device_id" = excluded."device_id"
            WHERE excluded."hlc" > "field_clock"."hlc"`
     }`;

/**
 * Writes the positions of the book's rows that exist. The latest in the log stays, so an envelope
 * applied late (held for its clock) leaves what the others hold.
 */
export function positionStatements(
  positions: readonly LogPosition[],
  bookId: string,
  deviceId: string,
  /** This device's own envelope: only the rows its writes took out of the log get a place. */
  onlyUnplaced = false,
): BatchItem[] {
  const byTable = new Map<string, [string, string][]>();
  for (const p of positions) {
    if (!LOG_ORDERED_TABLES.has(p.table)) continue;
    const list = byTable.get(p.table) ?? [];
    byTable.set(p.table, list);
    list.push([p.row_id, p.hlc]);
  }
  return [...byTable].map(([table, pairs]) => ({
    sql: POSITION_SQL(table, onlyUnplaced),
    params: [table, deviceId, JSON.stringify(pairs), bookId],
  }));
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
                  SELECT "id" FROM (SELECT "id", row_number() OVER (PARTITION BY ${pair.key} ORDER BY coalesce(
                    (SELECT c."hlc" FROM "field_clock" c WHERE c."table_name" = '${table}' AND c."row_id" = ${t}."id"
                      AND c."field_name" = '${LOG_ORDER_FIELD}'), '~'), "id") AS "n"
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
