// The sync snapshot: the book data format's container, whose document also carries the book's
// field clocks and the clocks of its deleted rows. Without them a device starting from the
// snapshot could not merge later envelopes the way the devices that kept their clocks do.
import {
  createBookSnapshot,
  DESKTOP_APP_NAME,
  packSnapshotContainer,
  readSnapshotDocument,
  restoreBookFromDocument,
} from '@exchange/format';
import { DOCUMENT_ARRAYS, TABLE_OF } from '@exchange/format/layouts';
import { getBatchExecutor, isSyncedTable } from '@repositories/change-journal';
import { type Db, ident, selectRows } from '@repositories/shared';
import { type SQL, sql } from 'drizzle-orm';
import { SQLiteAsyncDialect } from 'drizzle-orm/sqlite-core';
import type { SnapshotCodec } from './create-engine';
import { TOMBSTONE_FIELD } from './merge';

/** The document key of the clocks; readers of the data format skip keys they do not know. */
export const SYNC_CLOCKS_KEY = 'sync_field_clocks';
/** Below every real clock: a row restored without its clocks loses to any later write. */
export const RESTORED_WITHOUT_CLOCK = '0000000000000000:0000:00000000';
const dialect = new SQLiteAsyncDialect();

/**
 * The clocks of one book, compact: per table, one entry per row and clock value naming the set
 * of fields that carry it (most rows were written once, so one entry and one shared set).
 */
export interface SyncClocks {
  version: 1;
  sets: string[][];
  tables: Record<string, [rowId: string, hlc: string, set: number][]>;
}

const inBook = (bookId: string) => sql`"book_id" = ${bookId}`;
const ofOps = (bookId: string) =>
  sql`"transaction_id" IN (SELECT "id" FROM "transaction" WHERE "book_id" = ${bookId})`;
const ofBudgets = (bookId: string) =>
  sql`"budget_id" IN (SELECT "id" FROM "budget" WHERE "book_id" = ${bookId})`;

/** Where each synced table's rows of the book are, live or deleted: by the book or the row's parent. */
function scopes(bookId: string): [string, SQL][] {
  return [
    ['book', sql`"id" = ${bookId}`],
    ...[
      'book_membership',
      'account_group',
      'account',
      'category',
      'tag',
      'counterparty',
      'transfer_link',
      'recurring_transaction',
      'import_batch',
      'transaction',
      'budget',
      'cashback_rule',
    ].map((t): [string, SQL] => [t, inBook(bookId)]),
    ['transaction_split', ofOps(bookId)],
    ['transaction_tag', ofOps(bookId)],
    ['attachment', ofOps(bookId)],
    [
      'planned_transaction_link',
      sql`"planned_transaction_id" IN (SELECT "id" FROM "transaction" WHERE "book_id" = ${bookId})`,
    ],
    ['budget_category', ofBudgets(bookId)],
    ['budget_tag', ofBudgets(bookId)],
    ['budget_counterparty', ofBudgets(bookId)],
    [
      'import_record',
      sql`"import_batch_id" IN (SELECT "id" FROM "import_batch" WHERE "book_id" = ${bookId})`,
    ],
    ['cross_book_transfer_link', sql`("source_book_id" = ${bookId} OR "target_book_id" = ${bookId})`],
  ];
}

/** The book's field clocks, and for its deleted rows the clock of the delete (journal or tombstone). */
export async function collectClocks(db: Db, bookId: string): Promise<SyncClocks> {
  const out: SyncClocks = { version: 1, sets: [], tables: {} };
  const setIndex = new Map<string, number>();
  for (const [table, where] of scopes(bookId)) {
    const groups = await selectRows<{ row_id: string; hlc: string; fields: string }>(
      db,
      sql`SELECT "row_id", "hlc", group_concat("field_name", ',') FROM (
            SELECT "row_id", "hlc", "field_name" FROM "field_clock"
            WHERE "table_name" = ${table} AND "row_id" IN (SELECT "id" FROM ${ident(table)} WHERE ${where})
            ORDER BY "row_id", "hlc", "field_name")
          GROUP BY "row_id", "hlc"`,
      ['row_id', 'hlc', 'fields'],
    );
    const deletes = await selectRows<{ row_id: string; hlc: string }>(
      db,
      sql`SELECT e."row_id", max(e."hlc") FROM "sync_event" e
          WHERE e."book_id" = ${bookId} AND e."table_name" = ${table} AND e."op" = 'delete'
            AND e."row_id" IN (SELECT "id" FROM ${ident(table)} WHERE ${where} AND "deleted_at" IS NOT NULL)
          GROUP BY e."row_id"`,
      ['row_id', 'hlc'],
    );
    if (groups.length === 0 && deletes.length === 0) continue;
    const entries: [string, string, number][] = [];
    const add = (row: string, hlc: string, fields: string) => {
      let idx = setIndex.get(fields);
      if (idx === undefined) {
        idx = out.sets.length;
        out.sets.push(fields.split(','));
        setIndex.set(fields, idx);
      }
      entries.push([row, hlc, idx]);
    };
    for (const g of groups) add(String(g.row_id), String(g.hlc), String(g.fields));
    for (const d of deletes) add(String(d.row_id), String(d.hlc), TOMBSTONE_FIELD);
    out.tables[table] = entries;
  }
  return out;
}

const FIELD = /^[a-z_][a-z0-9_]*$/;

/** The sidecar as read from a snapshot, checked: a bad one counts as absent. */
export function checkClocks(value: unknown): SyncClocks | null {
  if (!value || typeof value !== 'object' || (value as SyncClocks).version !== 1) return null;
  const v = value as SyncClocks;
  if (
    !Array.isArray(v.sets) ||
    !v.sets.every((set) => Array.isArray(set) && set.every((f) => typeof f === 'string' && FIELD.test(f)))
  ) {
    return null;
  }
  if (!v.tables || typeof v.tables !== 'object') return null;
  for (const [table, entries] of Object.entries(v.tables)) {
    if (!isSyncedTable(table) && table !== 'planned_transaction_link') return null;
    if (!Array.isArray(entries)) return null;
    for (const e of entries) {
      if (
        !Array.isArray(e) ||
        typeof e[0] !== 'string' ||
        typeof e[1] !== 'string' ||
        !Number.isInteger(e[2])
      )
        return null;
      if (e[2] < 0 || e[2] >= v.sets.length) return null;
    }
  }
  return v;
}

type Statement = { sql: string; params: unknown[] };

/** One statement per table: the host expands the compact entries itself. */
function clockStatements(clocks: SyncClocks, deviceId: string): Statement[] {
  const sets = JSON.stringify(clocks.sets);
  return Object.entries(clocks.tables).map(([table, entries]) => ({
    sql: `INSERT INTO "field_clock" ("table_name", "row_id", "field_name", "hlc", "device_id")
          SELECT ?, json_extract(r.value, '$[0]'), f.value, json_extract(r.value, '$[1]'), ?
          FROM json_each(?) r, json_each(?, '$[' || json_extract(r.value, '$[2]') || ']') f WHERE true
          ON CONFLICT ("table_name", "row_id", "field_name") DO UPDATE SET "hlc" = excluded."hlc", "device_id" = excluded."device_id"`,
    params: [table, deviceId, JSON.stringify(entries), sets],
  }));
}

function clearStatements(bookId: string): Statement[] {
  return scopes(bookId).map(([table, where]) => {
    const q = dialect.sqlToQuery(
      sql`DELETE FROM "field_clock" WHERE "table_name" = ${table} AND "row_id" IN (SELECT "id" FROM ${ident(table)} WHERE ${where})`,
    );
    return { sql: q.sql, params: q.params };
  });
}

/** Rows of a snapshot written without clocks: each field gets the lowest clock, so any later write wins. */
function bareClocks(doc: Record<string, unknown>): SyncClocks {
  const out: SyncClocks = { version: 1, sets: [], tables: {} };
  const setIndex = new Map<string, number>();
  for (const name of DOCUMENT_ARRAYS) {
    const table = TABLE_OF[name];
    const rows = doc[name];
    if (!isSyncedTable(table) || !Array.isArray(rows)) continue;
    const entries: [string, string, number][] = [];
    for (const row of rows as Record<string, unknown>[]) {
      if (typeof row.id !== 'string') continue;
      const fields = Object.keys(row).filter((f) => f !== 'id' && FIELD.test(f));
      const key = fields.join(',');
      let idx = setIndex.get(key);
      if (idx === undefined) {
        idx = out.sets.length;
        out.sets.push(fields);
        setIndex.set(key, idx);
      }
      entries.push([row.id, RESTORED_WITHOUT_CLOCK, idx]);
    }
    if (entries.length > 0) out.tables[table] = entries;
  }
  return out;
}

export const dataFormatSnapshotCodec: SnapshotCodec = {
  async serialize(db, bookId, meta) {
    const created = await createBookSnapshot(db, {
      bookId,
      meta: {
        deviceId: meta.deviceId,
        appName: meta.applicationName || DESKTOP_APP_NAME,
        appVersion: meta.applicationVersion,
        includeAttachments: false,
      },
    });
    const clocks = await collectClocks(db, bookId);
    const json = `${created.snapshotJson.slice(0, -1)},${JSON.stringify(SYNC_CLOCKS_KEY)}:${JSON.stringify(clocks)}}`;
    return packSnapshotContainer(json, []).blob;
  },

  async restore(db, bookId, bytes, ctx) {
    const { doc } = readSnapshotDocument(bytes);
    await restoreBookFromDocument(db, doc, { bookId, ctx });
    const record = doc as unknown as Record<string, unknown>;
    const clocks = checkClocks(record[SYNC_CLOCKS_KEY]) ?? bareClocks(record);
    const executor = getBatchExecutor(db);
    if (!executor) throw new Error('sync snapshot restore needs the store batch executor');
    await executor([...clearStatements(bookId), ...clockStatements(clocks, ctx.deviceId)]);
  },
};
