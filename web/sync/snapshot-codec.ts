// The sync snapshot: the book data format's container, whose document also carries the book's
// field clocks and the clocks of its deleted rows. Without them a device starting from the
// snapshot could not merge later envelopes the way the devices that kept their clocks do.

import { type BatchItem, getSyncSnapshotWriter, type SyncSnapshotRequest } from '@data/adapter';
import { BOOK_KEYED_TABLES, ROW_OWNERS } from '@data/book-tables';
import { schema } from '@data/schema';
import {
  DESKTOP_APP_NAME,
  packBookSnapshot,
  readSnapshotDocumentAsync,
  restoreBookFromDocument,
  unpackSnapshotContainerAsync,
} from '@format/index';
import { DOCUMENT_ARRAYS, TABLE_OF } from '@format/layouts';
import { wipeStatements } from '@format/restore';
import { insertStatements, runStatementParts } from '@format/statements';
import { getBatchExecutor, isSyncedTable } from '@repositories/change-journal';
import { bookChecks, INSERT_TABLE_ORDER } from '@repositories/remote-apply';
import { type Db, ident, type SqlValue, selectRows } from '@repositories/shared';
import { quoted } from '@repositories/slices';
import { LOG_MOVED_FIELD, settleStatements } from '@repositories/unique-pairs';
import { getTableColumns, type SQL, sql } from 'drizzle-orm';
import { SQLiteAsyncDialect, type SQLiteTable } from 'drizzle-orm/sqlite-core';
import type { CloudMemberRole, SnapshotCodec } from './contracts';
import { topLevelMember } from './json-member';
import { matchList } from './member-bounds';
import { rowKey, TOMBSTONE_FIELD } from './merge';
import { isMemberRole, type MemberRole, SnapshotClocksRefused } from './protocol';
import { roleFromSnapshot } from './snapshot-demotion';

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

/**
 * Where each synced table's rows of the book are, live or deleted: by the book's id, by the row
 * that owns it (the first owner: a planned-payment link is the plan's), or, for a cross-book link,
 * by either end.
 */
function scopes(bookId: string): [string, SQL][] {
  const owned = Object.entries(ROW_OWNERS).map(([table, owners]): [string, SQL] => {
    const [column, owner] = (owners ?? [])[0] ?? [];
    if (!column || !owner) throw new Error(`${table}: no owner`);
    return [
      table,
      sql`${sql.identifier(column)} IN (SELECT "id" FROM ${sql.identifier(owner)} WHERE "book_id" = ${bookId})`,
    ];
  });
  return [
    ['book', sql`"id" = ${bookId}`],
    ...BOOK_KEYED_TABLES.map((t): [string, SQL] => [t, sql`"book_id" = ${bookId}`]),
    ...owned,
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
            WHERE "table_name" = ${table} AND "field_name" != ${LOG_MOVED_FIELD} AND "row_id" IN (SELECT "id" FROM ${ident(table)} WHERE ${where})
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
/** A clock as written: any other text would sort where no device's clock can follow it. */
const CLOCK_TEXT = /^[0-9a-f]{16}:[0-9a-f]{4}:[0-9A-Za-z]{8}$/;

/** The sidecar as read from a snapshot, checked: a bad one counts as absent. */
export function checkClocks(value: unknown, newest?: { hlc: string | null }): SyncClocks | null {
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
        !CLOCK_TEXT.test(e[1]) ||
        !Number.isInteger(e[2])
      )
        return null;
      if (e[2] < 0 || e[2] >= v.sets.length) return null;
      if (newest && (newest.hlc === null || e[1] > newest.hlc)) newest.hlc = e[1];
    }
  }
  return v;
}

type Statement = BatchItem;

/** Clock entries one statement carries: a large book's clocks go in several parts. */
const CLOCK_ENTRIES = 20_000;

/**
 * A statement per table and run of entries: the host expands the compact entries itself. Each
 * entry's set is picked by json_extract, which parses the list of sets once per statement; a
 * json_each over the whole list would parse it again for every entry.
 */
function* clockStatements(clocks: SyncClocks, deviceId: string): Generator<Statement> {
  const sets = JSON.stringify(clocks.sets);
  for (const [table, entries] of Object.entries(clocks.tables)) {
    for (let i = 0; i < entries.length; i += CLOCK_ENTRIES) {
      const values = [table, deviceId, JSON.stringify(entries.slice(i, i + CLOCK_ENTRIES)), sets];
      yield { sql: CLOCK_SQL, params: [...values, ...values] };
    }
  }
}

/**
 * Two statements, each bound: the table, the device, a run of entries as JSON, the sets as JSON.
 * A row's first entry becomes its base clock where it has none, and of that entry only the
 * fields no column bit covers are stored. Every other entry is stored whole, as is the entry of
 * a row that holds stored clocks already (a stored clock is read before the base's).
 * `hlc` and `bad` give an entry's clock as written and the CTE that checks the sets, or none.
 */
function clockSql(hlc: (v: string) => string = (v) => v, bad = ''): string {
  return `WITH p AS (SELECT ? AS "t", ? AS "d", ? AS "e", ? AS "s"),${bad}
   m AS (SELECT CAST(s."key" AS INTEGER) AS "idx", (
       SELECT coalesce(sum(1 << c."bit"), 0) FROM "clock_column" c
       WHERE c."table_name" = p."t" AND c."field_name" IN (SELECT "value" FROM json_each(s."value"))) AS "mask"
     FROM p, json_each(p."s") s)
 INSERT INTO "row_base_clock" ("table_name", "row_id", "hlc", "device_id", "columns_mask")
   SELECT p."t", json_extract(r.value, '$[0]'), ${hlc(`json_extract(r.value, '$[1]')`)}, p."d", m."mask"
   FROM p, json_each(p."e") r JOIN m ON m."idx" = json_extract(r.value, '$[2]')
   WHERE m."mask" > 0
   ON CONFLICT ("table_name", "row_id") DO NOTHING;
 WITH p AS (SELECT ? AS "t", ? AS "d", ? AS "e", ? AS "s"),${bad}
   m AS MATERIALIZED (SELECT CAST(s."key" AS INTEGER) AS "idx", s."value" AS "fields", (
       SELECT coalesce(sum(1 << c."bit"), 0) FROM "clock_column" c
       WHERE c."table_name" = p."t" AND c."field_name" IN (SELECT "value" FROM json_each(s."value"))) AS "mask", (
       SELECT json_group_array(f."value") FROM json_each(s."value") f
       WHERE f."value" NOT IN (SELECT "field_name" FROM "clock_column" WHERE "table_name" = p."t")) AS "uncovered"
     FROM p, json_each(p."s") s),
   e AS MATERIALIZED (SELECT json_extract(r.value, '$[0]') AS "row_id", ${hlc(`json_extract(r.value, '$[1]')`)} AS "hlc",
       json_extract(r.value, '$[2]') AS "idx" FROM p, json_each(p."e") r),
   w AS (SELECT e."row_id", e."hlc", CASE WHEN b."hlc" = e."hlc" AND b."device_id" = p."d"
         AND (b."columns_mask" & m."mask") = m."mask"
         AND NOT EXISTS (SELECT 1 FROM "field_clock_stored" s WHERE s."table_name" = p."t" AND s."row_id" = e."row_id")
       THEN m."uncovered" ELSE m."fields" END AS "fields"
     FROM p, e JOIN m ON m."idx" = e."idx"
       LEFT JOIN "row_base_clock" b ON b."table_name" = p."t" AND b."row_id" = e."row_id")
 INSERT INTO "field_clock_stored" ("table_name", "row_id", "field_name", "hlc", "device_id")
   SELECT p."t", w."row_id", f."value", w."hlc", p."d" FROM p, w, json_each(w."fields") f WHERE true
   ON CONFLICT ("table_name", "row_id", "field_name") DO UPDATE SET "hlc" = excluded."hlc", "device_id" = excluded."device_id"`;
}

const CLOCK_SQL = clockSql();

const HEX = (n: number) => '[0-9a-f]'.repeat(n);
const CLOCK_GLOB = `${HEX(16)}:${HEX(4)}:${'[0-9A-Za-z]'.repeat(8)}`;

/**
 * As CLOCK_SQL, where a clock past `upTo` (a clock text), a text that is no clock, or any field
 * name of the sets that is none, comes out NULL and fails the statement, and with it the whole
 * restore: the clocks are checked as they are written, and the page never reads the snapshot for
 * them. The sets are checked once a statement.
 */
function boundedClockSql(upTo: string): string {
  if (!CLOCK_TEXT.test(upTo)) throw new Error('quorva-sync: the clock bound is no clock');
  const bad = `
   bad(n) AS MATERIALIZED (
     SELECT count(*) FROM p, json_each(p."s") s, json_each(s.value) f
     WHERE f.value NOT GLOB '[a-z_]*' OR f.value GLOB '*[^a-z0-9_]*'),`;
  return clockSql(
    (v) =>
      `CASE WHEN ${v} GLOB '${CLOCK_GLOB}' AND ${v} <= '${upTo}' AND (SELECT n FROM bad) = 0 THEN ${v} END`,
    bad,
  );
}

/** What a restore's bounded clocks answer when one fails them. */
const REFUSED_CLOCK = /NOT NULL constraint failed: (row_base_clock|field_clock_stored)\.hlc/;

/**
 * The clocks the restore replaces. A cross-book link lies in two books, so the wipe keeps it:
 * only the clocks of the links the snapshot brings are replaced, and a link made here and not
 * pushed yet keeps its own.
 */
function clearStatements(bookId: string, links: readonly unknown[]): Statement[] {
  return clearsByTable(bookId, links).map(([, s]) => s);
}

/**
 * The links' clocks go through the view (a few rows, and the host takes one statement for
 * them); the other tables' from the clock tables themselves.
 */
function clearsByTable(bookId: string, links: readonly unknown[]): [string, Statement][] {
  return scopes(bookId).flatMap(([table, scope]): [string, Statement][] => {
    const toStatement = (q: SQL): [string, Statement] => {
      const { sql: text, params } = dialect.sqlToQuery(q);
      return [table, { sql: text, params }];
    };
    if (table === 'cross_book_transfer_link') {
      return [
        toStatement(
          sql`DELETE FROM "field_clock" WHERE "table_name" = ${table} AND "row_id" IN (SELECT "id" FROM ${ident(table)}
                WHERE ${scope} AND "id" IN (SELECT "value" FROM json_each(${JSON.stringify(links)})))`,
        ),
      ];
    }
    return ['field_clock_stored', 'row_base_clock'].map((clocks) =>
      toStatement(
        sql`DELETE FROM ${ident(clocks)} WHERE "table_name" = ${table} AND "row_id" IN (SELECT "id" FROM ${ident(table)} WHERE ${scope})`,
      ),
    );
  });
}

const idsOf = (value: unknown): unknown[] =>
  Array.isArray(value)
    ? value.map((r) => (r && typeof r === 'object' ? (r as { id?: unknown }).id : null))
    : [];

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

/** The document key of every row of the book as stored, deleted ones too, for a faithful restore. */
export const SYNC_ROWS_KEY = 'sync_rows';

/** Tables in the order their rows may be inserted: parents first. */
const ROW_TABLES = INSERT_TABLE_ORDER.filter((t) => isSyncedTable(t) || t === 'planned_transaction_link');

const columnsOfTable = (table: string): string[] =>
  Object.keys(getTableColumns((schema as Record<string, SQLiteTable>)[table] as SQLiteTable));

/** Rows one page of the snapshot's rows reads at once. */
export const SNAPSHOT_PAGE_ROWS = 5000;

// The host's refusals of an answer past 64 MiB and of a value past it.
const TOO_LARGE = /answer refused: it would be larger than 64 MiB|string or blob too big/;

/** Reads one page: the rows as a JSON array text and the last rowid, or null when there were none. */
export type RowsPageReader = (query: SQL) => Promise<{ rows: string; last: unknown } | undefined>;

const readPage =
  (db: Db): RowsPageReader =>
  async (query) =>
    (await selectRows<{ rows: string; last: unknown }>(db, query, ['rows', 'last']))[0];

/**
 * The rows as JSON text, built by the host: per table its columns and one array per row. A table
 * is read in pages by rowid (one answer of the host holds at most 64 MiB), a page past that cap
 * again in halves, and each page goes to the sink as it comes.
 */
export async function collectRowsJson(
  db: Db,
  bookId: string,
  sink: (text: string) => Promise<void>,
  { pageRows = SNAPSHOT_PAGE_ROWS, read = readPage(db) }: { pageRows?: number; read?: RowsPageReader } = {},
): Promise<void> {
  const where = new Map(scopes(bookId));
  await sink('{"version":1,"tables":{');
  let tables = 0;
  for (const table of ROW_TABLES) {
    const scope = where.get(table);
    if (!scope) continue;
    const columns = columnsOfTable(table);
    const list = sql.join(
      columns.map((c) => sql`r.${ident(c)}`),
      sql`, `,
    );
    let after = -Number.MAX_SAFE_INTEGER;
    let rowsAPage = Math.max(1, Math.trunc(pageRows));
    let written = 0;
    for (;;) {
      const query = sql`SELECT json_group_array(json_array(${list})), max(r."__k") FROM (SELECT r.rowid AS "__k", r.* FROM ${ident(table)} r WHERE ${scope} AND r.rowid > ${after} ORDER BY r.rowid LIMIT ${sql.raw(String(rowsAPage))}) r`;
      let page: { rows: string; last: unknown } | undefined;
      try {
        page = await read(query);
      } catch (error) {
        if (rowsAPage > 1 && TOO_LARGE.test(messageOf(error))) {
          rowsAPage = Math.ceil(rowsAPage / 2);
          continue;
        }
        throw error;
      }
      const rows = String(page?.rows ?? '[]');
      if (rows === '[]' || typeof page?.last !== 'number') break;
      const head =
        written === 0
          ? `${tables > 0 ? ',' : ''}${JSON.stringify(table)}:{"columns":${JSON.stringify(columns)},"rows":[`
          : ',';
      await sink(head + rows.slice(1, -1));
      written += 1;
      after = page.last;
    }
    if (written > 0) {
      await sink(']}');
      tables += 1;
    }
  }
  await sink('}}');
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

interface SyncRows {
  version: 1;
  tables: Record<string, { columns: string[]; rows: unknown[][] }>;
}

function linkIdsOf(rows: SyncRows): unknown[] {
  const t = rows.tables.cross_book_transfer_link;
  if (!t) return [];
  const at = t.columns.indexOf('id');
  return t.rows.map((r) => r[at]);
}

function checkRows(value: unknown, bookId: string): SyncRows | null {
  if (!value || typeof value !== 'object' || (value as SyncRows).version !== 1) return null;
  const v = value as SyncRows;
  if (!v.tables || typeof v.tables !== 'object') return null;
  for (const [table, t] of Object.entries(v.tables)) {
    if (!ROW_TABLES.includes(table as (typeof ROW_TABLES)[number])) return null;
    const known = new Set(columnsOfTable(table));
    if (!t || !Array.isArray(t.columns) || !Array.isArray(t.rows)) return null;
    if (!t.columns.includes('id') || !t.columns.every((c) => typeof c === 'string' && known.has(c)))
      return null;
    for (const r of t.rows) {
      if (!Array.isArray(r) || r.length !== t.columns.length) return null;
      if (!r.every((x) => x === null || typeof x === 'string' || typeof x === 'number')) return null;
    }
  }
  // Every row must lie in this book: a snapshot never reaches another book's rows.
  const book = v.tables.book;
  if (book) {
    const idAt = book.columns.indexOf('id');
    if (book.rows.length !== 1 || book.rows[0]?.[idAt] !== bookId) return null;
  }
  for (const [table, t] of Object.entries(v.tables)) {
    const at = t.columns.indexOf('book_id');
    if (at >= 0 && t.rows.some((r) => r[at] !== bookId)) return null;
    if (table === 'cross_book_transfer_link') {
      const s = t.columns.indexOf('source_book_id');
      const d = t.columns.indexOf('target_book_id');
      if (t.rows.some((r) => r[s] !== bookId && r[d] !== bookId)) return null;
    }
  }
  return linksHold(v) ? v : null;
}

const BOOK_COLUMN_TABLES = new Set<string>(BOOK_KEYED_TABLES);

/** Rows without a book of their own must name their parent; the check above then holds them in the book. */
const REQUIRED_PARENT: Record<string, string> = Object.fromEntries(
  Object.entries(ROW_OWNERS).map(([table, owners]) => [table, (owners ?? [])[0]?.[0] ?? '']),
);

function linksHold(rows: SyncRows): boolean {
  const ids = new Map<string, Set<unknown>>();
  for (const [table, t] of Object.entries(rows.tables)) {
    const at = t.columns.indexOf('id');
    ids.set(table, new Set(t.rows.map((r) => r[at])));
  }
  for (const [table, t] of Object.entries(rows.tables)) {
    const parent = REQUIRED_PARENT[table];
    if (parent && !t.columns.includes(parent)) return false;
    if (BOOK_COLUMN_TABLES.has(table) && !t.columns.includes('book_id')) return false;
    // The snapshot holds every row of the book, so each link must name one of its rows.
    for (const [column, target] of bookChecks(table)) {
      const at = t.columns.indexOf(column);
      if (at < 0) continue;
      const known = ids.get(target) ?? new Set();
      for (const r of t.rows) {
        const v = r[at];
        if (v === null ? column === parent : !known.has(v)) return false;
      }
    }
  }
  return true;
}

/**
 * Wipe, rows and clocks as one host transaction. Rows go 200 a statement as bound values (the
 * host reads them faster than picking each column out of a JSON text).
 */
function* rowStatements(bookId: string, rows: SyncRows): Generator<Statement> {
  yield* wipeStatements(bookId);
  let mainAccount: unknown = null;
  for (const table of ROW_TABLES) {
    const t = rows.tables[table];
    if (!t || t.rows.length === 0) continue;
    const columns = [...t.columns];
    let data = t.rows as SqlValue[][];
    if (table === 'book') {
      const at = columns.indexOf('main_account_id');
      if (at >= 0) {
        mainAccount = data[0]?.[at] ?? null;
        data = data.map((r) => r.map((x, i) => (i === at ? null : x)));
      }
    }
    const updates = columns
      .filter((c) => c !== 'id')
      .map((c) => `${quoted(c)} = excluded.${quoted(c)}`)
      .join(', ');
    // The book's own rows are gone after the wipe: an id still taken belongs to another book, and
    // the insert fails rather than take that row over.
    const conflict =
      table === 'book'
        ? ` ON CONFLICT DO UPDATE SET ${updates}`
        : table === 'cross_book_transfer_link'
          ? ` ON CONFLICT DO UPDATE SET ${updates} WHERE "source_book_id" = ? OR "target_book_id" = ?`
          : '';
    for (const s of insertStatements(table, columns, data, 'INSERT', conflict)) {
      yield table === 'cross_book_transfer_link' ? { sql: s.sql, params: [...s.params, bookId, bookId] } : s;
    }
    if (table === 'account' && mainAccount !== null) {
      yield {
        sql: 'UPDATE "book" SET "main_account_id" = ? WHERE "id" = ?',
        params: [mainAccount, bookId],
      };
    }
  }
}

/** Snapshots up to this size go to the host whole, well inside one request as Base64. */
const HOST_SNAPSHOT_BYTES = 36 * 1024 * 1024;

const toHost = (s: Statement) => ({ query: s.sql, values: [...s.params] });

/**
 * What the host needs to read and write a snapshot as this restore would: the tables with the
 * checks above, and the same statements around the rows.
 */
function hostRequest(
  bookId: string,
  deviceId: string,
  bytes: Uint8Array,
  clocksUpTo: string | undefined,
): SyncSnapshotRequest {
  const clears = clearsByTable(bookId, []);
  const isLinks = ([table]: [string, Statement]) => table === 'cross_book_transfer_link';
  return {
    bookId,
    deviceId,
    bytes,
    tables: ROW_TABLES.map((name) => ({
      name,
      columns: columnsOfTable(name),
      book_column: BOOK_COLUMN_TABLES.has(name),
      parent: REQUIRED_PARENT[name] ?? '',
      links: bookChecks(name).map(([column, target]): [string, string] => [column, target]),
    })),
    clockTables: Object.keys(schema).filter((t) => isSyncedTable(t) || t === 'planned_transaction_link'),
    clockQuery: clocksUpTo === undefined ? CLOCK_SQL : boundedClockSql(clocksUpTo),
    clear: clears.filter((c) => !isLinks(c)).map(([, c]) => toHost(c)),
    linkClear: toHost((clears.find(isLinks) as [string, Statement])[1]),
    wipe: wipeStatements(bookId).map(toHost),
  };
}

export const dataFormatSnapshotCodec: SnapshotCodec = {
  async serialize(db, bookId, meta) {
    const { blob } = await packBookSnapshot(
      db,
      {
        bookId,
        meta: {
          deviceId: meta.deviceId,
          appName: meta.applicationName || DESKTOP_APP_NAME,
          appVersion: meta.applicationVersion,
          includeAttachments: false,
        },
      },
      async (sink) => {
        const clocks = await collectClocks(db, bookId);
        await sink(`,${JSON.stringify(SYNC_CLOCKS_KEY)}:${JSON.stringify(clocks)}`);
        await sink(`,${JSON.stringify(SYNC_ROWS_KEY)}:`);
        await collectRowsJson(db, bookId, sink);
      },
    );
    return blob;
  },

  async newestClock(bytes) {
    // The clocks alone are parsed, and checked as they are read for the newest: the rows are
    // most of the text, and the host reads them itself.
    const { json } = await unpackSnapshotContainerAsync(bytes);
    const text = topLevelMember(json, SYNC_CLOCKS_KEY);
    if (text === null) return null;
    const newest = { hlc: null as string | null };
    // Clocks a snapshot carries that are no clocks: named as they are, and the snapshot refused.
    if (!checkClocks(JSON.parse(text), newest)) return 'malformed';
    return newest.hlc;
  },

  async rowKeys(bytes) {
    // Every row this sync writes into a snapshot has a clock (a deleted one its delete's): the
    // clocks name them without the rows being parsed.
    const { json } = await unpackSnapshotContainerAsync(bytes);
    const text = topLevelMember(json, SYNC_CLOCKS_KEY);
    const clocks = text === null ? null : checkClocks(JSON.parse(text));
    if (!clocks) return null;
    const keys = new Set<string>();
    for (const [table, entries] of Object.entries(clocks.tables))
      for (const [row] of entries) keys.add(rowKey(table, row));
    return keys;
  },

  async restore(db, bookId, bytes, ctx, clocksUpTo) {
    // The host reads most snapshots itself, so their text and rows never come to the page.
    const host = getSyncSnapshotWriter(db);
    if (host && getBatchExecutor(db) && bytes.length <= HOST_SNAPSHOT_BYTES) {
      let written: boolean;
      try {
        written = await host(hostRequest(bookId, ctx.deviceId, bytes, clocksUpTo));
      } catch (e) {
        if (clocksUpTo !== undefined && REFUSED_CLOCK.test(String((e as Error)?.message ?? e)))
          throw new SnapshotClocksRefused(null);
        throw e;
      }
      if (written) return;
    }
    const { doc } = await readSnapshotDocumentAsync(bytes);
    const record = doc as unknown as Record<string, unknown>;
    const executor = getBatchExecutor(db);
    if (!executor) throw new Error('sync snapshot restore needs the store batch executor');
    const rows = checkRows(record[SYNC_ROWS_KEY], bookId);
    const newest = { hlc: null as string | null };
    const clocks = checkClocks(record[SYNC_CLOCKS_KEY], newest);
    if (clocksUpTo !== undefined) {
      if (record[SYNC_CLOCKS_KEY] !== undefined && !clocks) throw new SnapshotClocksRefused('malformed');
      if (newest.hlc !== null && newest.hlc > clocksUpTo) throw new SnapshotClocksRefused(newest.hlc);
    }
    if (rows && clocks) {
      // Written by this sync: every row as stored, deleted ones too, with its clocks, in one transaction.
      await runStatementParts(
        db,
        (function* () {
          yield* clearStatements(bookId, linkIdsOf(rows));
          yield* rowStatements(bookId, rows);
          yield* clockStatements(clocks, ctx.deviceId);
        })(),
      );
      return;
    }
    if (record[SYNC_ROWS_KEY] !== undefined || record[SYNC_CLOCKS_KEY] !== undefined) {
      console.warn('[quorva-sync] snapshot rows or clocks refused; restoring the document alone', bookId);
    }
    await restoreBookFromDocument(db, doc, { bookId, ctx });
    await executor([
      ...clearStatements(bookId, idsOf(record.cross_book_transfer_links)),
      ...clockStatements(bareClocks(record), ctx.deviceId),
    ]);
  },
};

/** The book's membership rows and their clocks, as they stand here. */
export interface KeptMemberships {
  columns: string[];
  rows: SqlValue[][];
  clocks: [rowId: string, field: string, hlc: string, device: string][];
}

/** Reads the memberships this device holds before a reset; null when the book has none here yet. */
export async function readMemberships(db: Db, bookId: string): Promise<KeptMemberships | null> {
  const columns = columnsOfTable('book_membership');
  const rows = await selectRows<Record<string, SqlValue>>(
    db,
    sql`SELECT ${sql.join(
      columns.map((c) => ident(c)),
      sql`, `,
    )} FROM "book_membership" WHERE "book_id" = ${bookId}`,
    columns,
  );
  if (rows.length === 0) return null;
  const clocks = await selectRows<{ row_id: string; field_name: string; hlc: string; device_id: string }>(
    db,
    sql`SELECT "row_id", "field_name", "hlc", "device_id" FROM "field_clock" WHERE "table_name" = 'book_membership'
        AND "row_id" IN (SELECT "id" FROM "book_membership" WHERE "book_id" = ${bookId})`,
    ['row_id', 'field_name', 'hlc', 'device_id'],
  );
  return {
    columns,
    rows: rows.map((r) => columns.map((c) => r[c] ?? null)),
    clocks: clocks.map((c) => [String(c.row_id), String(c.field_name), String(c.hlc), String(c.device_id)]),
  };
}

const RANK = { viewer: 0, editor: 1, owner: 2 } as const;
const capRole = (role: string, cap: MemberRole): MemberRole =>
  isMemberRole(role) && RANK[role] <= RANK[cap] ? role : cap;
const emailKey = (v: unknown) => (typeof v === 'string' ? v.trim().toLowerCase() : '');

/** The cloud's members by email; an email two members share vouches for neither. */
function cloudByEmail(cloud: readonly CloudMemberRole[]): Map<string, MemberRole | null> {
  const out = new Map<string, MemberRole | null>();
  for (const m of cloud) {
    const key = emailKey(m.email);
    if (key !== '') out.set(key, out.has(key) ? null : m.role);
  }
  return out;
}

type MembershipRow = { id: string; member: string; role: string; live: boolean; email: string };

/**
 * The held rows to put back, with the snapshot's newer clock of each field whose value it holds
 * alike: a role set again by the owner before she removed the member is then her write here as in
 * the log, and a later write's clock compares with it as anywhere. A value the snapshot holds
 * otherwise stays this device's, with its clock: what the list does not vouch for is no claim.
 */
async function newerOfSnapshot(
  db: Db,
  kept: KeptMemberships,
  restore: ReadonlySet<string>,
): Promise<{ rows: SqlValue[][]; clocks: KeptMemberships['clocks'] }> {
  const at = (c: string) => kept.columns.indexOf(c);
  const rows = kept.rows.filter((r) => restore.has(String(r[at('id')])));
  const clocks = kept.clocks.filter(([row]) => restore.has(row));
  const ids = JSON.stringify(rows.map((r) => String(r[at('id')])));
  if (rows.length === 0) return { rows, clocks };
  const theirs = await selectRows<Record<string, SqlValue>>(
    db,
    sql`SELECT ${sql.join(
      kept.columns.map((c) => ident(c)),
      sql`, `,
    )} FROM "book_membership" WHERE "id" IN (SELECT "value" FROM json_each(${ids}))`,
    kept.columns,
  );
  if (theirs.length === 0) return { rows, clocks };
  const theirClocks = await selectRows<{
    row_id: string;
    field_name: string;
    hlc: string;
    device_id: string;
  }>(
    db,
    sql`SELECT "row_id", "field_name", "hlc", "device_id" FROM "field_clock" WHERE "table_name" = 'book_membership'
        AND "row_id" IN (SELECT "value" FROM json_each(${ids}))`,
    ['row_id', 'field_name', 'hlc', 'device_id'],
  );
  const byId = new Map(theirs.map((r) => [String(r.id), r]));
  const held = new Map(rows.map((r) => [String(r[at('id')]), r]));
  const mine = new Map(clocks.map((c, i) => [`${c[0]}:${c[1]}`, i]));
  const out = [...clocks];
  for (const c of theirClocks) {
    const row = held.get(String(c.row_id));
    const snap = byId.get(String(c.row_id));
    const col = at(String(c.field_name));
    if (!row || !snap || col < 0 || c.field_name === TOMBSTONE_FIELD) continue;
    if ((snap[c.field_name] ?? null) !== (row[col] ?? null)) continue;
    const i = mine.get(`${c.row_id}:${c.field_name}`);
    if (i !== undefined && !((out[i] as KeptMemberships['clocks'][number])[2] < String(c.hlc))) continue;
    const clock: KeptMemberships['clocks'][number] = [
      String(c.row_id),
      String(c.field_name),
      String(c.hlc),
      String(c.device_id),
    ];
    if (i === undefined) out.push(clock);
    else out[i] = clock;
  }
  return { rows, clocks: out };
}

/**
 * After a reset on a device that holds the book: every membership this device held stays as it
 * was, roles and removals included, unless the service's member list vouches for what the
 * snapshot says. Whoever compacts writes the snapshot, so its memberships are that member's claim.
 * - An owner this device holds stays as held.
 * - A member the list names (by the email this device holds for it, else the snapshot's) takes the
 *   snapshot's rows when they keep it in the book, each role at most the list's.
 * - A removal is taken where the list no longer names the member this device holds an email for.
 * - A member only the snapshot has comes in when the list names it, at most at its role.
 * - A member only the snapshot has whose rows name no email (an invitation not accepted yet)
 *   comes in as the snapshot has it, never as owner: the list cannot say, and others hold it so.
 * An email that two members' rows claim vouches for neither. Without the list (an adapter that
 * cannot read it), the held memberships stay and the snapshot's new members come in, none as owner.
 * One transaction. Answers the live rows kept against the snapshot's removal of a member the list
 * names, by member: a removal and a new invitation look so, and the owner's new row settles it.
 */
export async function settleMemberships(
  db: Db,
  bookId: string,
  kept: KeptMemberships,
  cloud: readonly CloudMemberRole[] | null,
  now: number = Date.now(),
): Promise<Map<string, string>> {
  const at = (c: string) => kept.columns.indexOf(c);
  const held: MembershipRow[] = kept.rows.map((r) => ({
    id: String(r[at('id')]),
    member: String(r[at('member_id')]),
    role: String(r[at('role')]),
    live: r[at('deleted_at')] === null,
    email: emailKey(r[at('member_hint_email')]),
  }));
  const taken = (
    await selectRows<{ id: string; member_id: string; role: string; live: number; email: string | null }>(
      db,
      sql`SELECT "id", "member_id", "role", "deleted_at" IS NULL, "member_hint_email" FROM "book_membership"
          WHERE "book_id" = ${bookId}`,
      ['id', 'member_id', 'role', 'live', 'email'],
    )
  ).map(
    (r): MembershipRow => ({
      id: String(r.id),
      member: String(r.member_id),
      role: String(r.role),
      live: Number(r.live) === 1,
      email: emailKey(r.email),
    }),
  );
  const byMember = (rows: MembershipRow[]) => {
    const out = new Map<string, MembershipRow[]>();
    for (const r of rows) out.set(r.member, [...(out.get(r.member) ?? []), r]);
    return out;
  };
  const mine = byMember(held);
  const theirs = byMember(taken);
  const members = new Set([...mine.keys(), ...theirs.keys()]);
  // The email each member is known by: the one this device holds, else the snapshot's.
  const emailOf = new Map<string, string>();
  for (const m of members) {
    const email = [...(mine.get(m) ?? []), ...(mine.has(m) ? [] : (theirs.get(m) ?? []))].find(
      (r) => r.email !== '',
    )?.email;
    if (email) emailOf.set(m, email);
  }
  const claims = new Map<string, number>();
  for (const email of emailOf.values()) claims.set(email, (claims.get(email) ?? 0) + 1);
  const listed = cloud ? cloudByEmail(cloud) : null;
  const bounds = cloud
    ? matchList(
        cloud,
        [...members].map((member) => ({ member, email: emailOf.get(member) ?? '' })),
      )
    : null;
  const roleOf = (m: string): MemberRole | null => bounds?.listed(m) ?? null;

  const restore = new Set<string>();
  const drop = new Set<string>();
  const against = new Map<string, string>();
  const caps = new Map<string, MemberRole>();
  const removed = new Set<string>();
  for (const m of members) {
    const own = mine.get(m) ?? [];
    const snap = theirs.get(m) ?? [];
    const snapLive = snap.some((r) => r.live);
    let decision: 'keep' | 'take' | 'drop';
    if (own.length === 0) {
      // No email names it (an invitation not accepted yet): the list can say nothing of it, and
      // it gives its writer nothing a member the book never had does not get by joining.
      const unnamed = snapLive && snap.every((r) => r.email === '');
      if (!listed || unnamed) decision = 'take';
      else decision = snapLive && roleOf(m) !== null ? 'take' : 'drop';
      caps.set(m, listed && !unnamed ? (roleOf(m) ?? 'viewer') : 'editor');
    } else if (own.some((r) => r.live && r.role === 'owner') || !listed) {
      decision = 'keep';
    } else {
      const role = roleOf(m);
      const email = own.find((r) => r.email !== '')?.email;
      if (role !== null) {
        decision = snapLive ? 'take' : 'keep';
        caps.set(m, role);
        const mine = own.find((r) => r.live);
        if (!snapLive && snap.length > 0 && mine) against.set(m, mine.id);
      } else {
        // Removed in the snapshot, and the list names nobody by the email this device holds for it:
        // the snapshot's rows stand, a new invitation the snapshot keeps live too, as the log had it.
        const removes = snap.some((s) => !s.live && own.some((r) => r.live && r.id === s.id));
        const gone =
          email !== undefined && !listed.has(email) && own.some((r) => r.live) && (!snapLive || removes);
        const off = email !== undefined && !listed.has(email);
        const demoted = gone || !off ? null : roleFromSnapshot(own, snap);
        decision = gone || demoted ? 'take' : 'keep';
        if (demoted) caps.set(m, demoted);
      }
    }
    if (decision !== 'take') for (const r of snap) drop.add(r.id);
    if (decision === 'keep') for (const r of own) restore.add(r.id);
    // A removal taken from a copy that holds no row of the member: this device keeps his rows as
    // removed ones, as a device that read the removal does (so he knows he was removed).
    else if (decision === 'take' && snap.length === 0)
      for (const r of own) {
        restore.add(r.id);
        removed.add(r.id);
      }
  }

  const keptRows = await newerOfSnapshot(db, kept, restore);
  const statements: Statement[] = [];
  const dropped = JSON.stringify([...restore]);
  // A row of the snapshot not taken stays as a deleted row with its fields and clocks: the log may
  // write it again later (a role changed by one who had not seen its delete), and a write of some
  // fields must find the others here, as on every device that read the row from the log.
  const setOff = JSON.stringify([...drop].filter((id) => !restore.has(id)));
  statements.push(
    {
      sql: `UPDATE "book_membership" SET "deleted_at" = ? WHERE "book_id" = ? AND "deleted_at" IS NULL AND "id" IN (SELECT "value" FROM json_each(?))`,
      params: [now, bookId, setOff],
    },
    ...['field_clock_stored', 'row_base_clock'].map((clocks) => ({
      sql: `DELETE FROM "${clocks}" WHERE "table_name" = 'book_membership' AND "row_id" IN (SELECT "value" FROM json_each(?))`,
      params: [dropped],
    })),
    {
      sql: `DELETE FROM "book_membership" WHERE "book_id" = ? AND "id" IN (SELECT "value" FROM json_each(?))`,
      params: [bookId, dropped],
    },
    ...insertStatements('book_membership', kept.columns, keptRows.rows, 'INSERT', ''),
    {
      sql: `UPDATE "book_membership" SET "deleted_at" = ? WHERE "book_id" = ? AND "deleted_at" IS NULL AND "id" IN (SELECT "value" FROM json_each(?))`,
      params: [now, bookId, JSON.stringify([...removed])],
    },
  );
  const clocks = keptRows.clocks;
  for (let i = 0; i < clocks.length; i += 200) {
    const slice = clocks.slice(i, i + 200);
    statements.push({
      // Through the view: each clock is set as it was.
      sql: `INSERT INTO "field_clock" ("table_name", "row_id", "field_name", "hlc", "device_id") VALUES ${slice
        .map(() => "('book_membership', ?, ?, ?, ?)")
        .join(', ')}`,
      params: slice.flat(),
    });
  }
  for (const r of taken) {
    if (drop.has(r.id)) continue;
    const cap = caps.get(r.member);
    if (cap && r.live && capRole(r.role, cap) !== r.role)
      statements.push({ sql: 'UPDATE "book_membership" SET "role" = ? WHERE "id" = ?', params: [cap, r.id] });
    // A held member keeps the email this device knows it by: the next reset matches by it too.
    const email = mine.get(r.member)?.find((x) => x.email !== '');
    if (email && emailKey(r.email) !== email.email) {
      const original = kept.rows.find((x) => String(x[at('id')]) === email.id)?.[at('member_hint_email')];
      statements.push({
        sql: 'UPDATE "book_membership" SET "member_hint_email" = ? WHERE "id" = ?',
        params: [original ?? null, r.id],
      });
    }
  }
  // A held removal of the live row brings its set-aside twin back, as the removal did where it
  // was read from the log.
  statements.push(...settleStatements('book_membership', bookId));
  await runStatementParts(db, statements.values());
  return against;
}

/**
 * The live memberships of the book the service's list no longer names, by the email their rows
 * hold (one member's claim alone): the rule a device resetting to a snapshot takes a removal by.
 * The owner and rows that name no email (an invitation not accepted yet) are not judged.
 */
export async function unlistedMemberships(
  db: Db,
  bookId: string,
  cloud: readonly CloudMemberRole[],
): Promise<string[]> {
  const rows = await selectRows<{ id: string; member_id: string; role: string; email: string | null }>(
    db,
    sql`SELECT "id", "member_id", "role", "member_hint_email" FROM "book_membership"
        WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL`,
    ['id', 'member_id', 'role', 'email'],
  );
  const listed = cloudByEmail(cloud);
  // A hint is the e-mail when the row was made; a membership under a listed account is listed.
  const accounts = new Set(cloud.map((m) => m.userId));
  const claims = new Map<string, Set<string>>();
  for (const r of rows) {
    const key = emailKey(r.email);
    if (key !== '') claims.set(key, (claims.get(key) ?? new Set()).add(String(r.member_id)));
  }
  return rows
    .filter((r) => {
      const key = emailKey(r.email);
      if (accounts.has(String(r.member_id))) return false;
      return r.role !== 'owner' && key !== '' && claims.get(key)?.size === 1 && !listed.has(key);
    })
    .map((r) => String(r.id));
}

/**
 * On a device that starts from a snapshot, the roles the service lists: it enforces them on every
 * push, so its list is the one every device reads alike. A membership is the cloud member's whose
 * email its hint names (a name no other member's membership claims): the list's owners are owners,
 * and no other membership rises above the list's role (a demotion the log made stays). One the
 * list does not name keeps the snapshot's role, but is no owner while the list's owner has a
 * membership of its own. Removed memberships stay removed. The clocks stay the snapshot's, so the
 * owner's later changes win as they would anywhere.
 *
 * The hints are the snapshot writer's, and no membership carries an id the service vouches for.
 * Two members' memberships on one email are hints moved: nobody becomes an owner through them. A
 * list member no membership claims beside a membership the list does not name is no proof: a
 * removal and an accepted invitation after the compaction leave just that, and the owner must stay
 * the owner there, or this device reads her later changes of memberships as no one else does.
 */
export async function takeCloudRoles(
  db: Db,
  bookId: string,
  cloud: readonly CloudMemberRole[],
): Promise<void> {
  const rows = await selectRows<{ id: string; member_id: string; role: string; email: string | null }>(
    db,
    sql`SELECT "id", "member_id", "role", "member_hint_email" FROM "book_membership"
        WHERE "book_id" = ${bookId} AND "deleted_at" IS NULL`,
    ['id', 'member_id', 'role', 'email'],
  );
  const bounds = matchList(
    cloud,
    rows.map((r) => ({ member: String(r.member_id), email: emailKey(r.email) })),
  );
  const claims = new Map<string, Set<string>>();
  const byId = new Set(cloud.map((m) => m.userId));
  for (const r of rows) {
    const key = emailKey(r.email);
    // A member the list names by its id is not matched by hints: its hint moves nothing.
    if (key === '' || byId.has(String(r.member_id))) continue;
    if (!claims.has(key)) claims.set(key, new Set());
    claims.get(key)?.add(String(r.member_id));
  }
  const roleOf = (r: { member_id: string }) => bounds.listed(String(r.member_id));
  const contradicted = [...claims.values()].some((members) => members.size > 1);
  const ownerHeld = rows.some((r) => roleOf(r) === 'owner');
  const changes: [id: string, role: MemberRole][] = [];
  for (const r of rows) {
    const listed = roleOf(r);
    let role: MemberRole | null =
      listed === 'owner'
        ? 'owner'
        : listed
          ? capRole(r.role === 'owner' ? 'editor' : r.role, listed)
          : r.role === 'owner' && ownerHeld
            ? 'editor'
            : null;
    if (contradicted && (role ?? r.role) === 'owner') role = 'editor';
    if (role !== null && role !== r.role) changes.push([String(r.id), role]);
  }
  if (changes.length === 0) return;
  await runStatementParts(
    db,
    changes
      .map(
        ([id, role]): Statement => ({
          sql: 'UPDATE "book_membership" SET "role" = ? WHERE "id" = ?',
          params: [role, id],
        }),
      )
      .values(),
  );
}

/** Empties the book for a replay of its log: every row but the book's own, and all their clocks. */
export async function wipeBookForReplay(db: Db, bookId: string): Promise<void> {
  await runStatementParts(
    db,
    (function* () {
      yield* clearStatements(bookId, []);
      yield* wipeStatements(bookId);
    })(),
  );
}
