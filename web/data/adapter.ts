// The query builder over the host's SQL bridge. Each query is one host command; rows come back
// as objects in column order and are handed to the builder as arrays, which it maps by position.
// So every query through here must name its result columns uniquely, and none like an integer
// ("0", "1"): such keys would come first in the object.

import { bytesToBase64 } from '@host/bytes';
import { type BatchStatement, closeAllDatabases, type HostGzip, SqlDatabase } from '@host/sql';
import { drizzle, type SqliteRemoteDatabase } from 'drizzle-orm/sqlite-proxy';
import { type Schema, schema } from './schema';

export type QueryDb = SqliteRemoteDatabase<Schema>;

export interface BatchItem {
  sql: string;
  params: readonly unknown[];
}
/** Runs statements as one transaction on the host; resolves once it has committed. */
export type BatchExecutor = (statements: readonly BatchItem[]) => Promise<void>;

const BATCH_SLOT = Symbol.for('quorva.batchExec');
type WithBatchSlot = { [BATCH_SLOT]?: BatchExecutor };

export function attachBatchExecutor(db: object, executor: BatchExecutor): void {
  (db as WithBatchSlot)[BATCH_SLOT] = executor;
}

export function getBatchExecutor(db: object): BatchExecutor | undefined {
  return (db as WithBatchSlot)[BATCH_SLOT];
}

/**
 * Runs statements given in parts as one transaction the host holds across commands: for writes
 * too large for one request. Resolves once the host has committed; a failure leaves nothing.
 */
export type BatchPartsExecutor = (parts: Iterable<readonly BatchItem[]>) => Promise<void>;

const BATCH_PARTS_SLOT = Symbol.for('quorva.batchParts');
type WithBatchPartsSlot = { [BATCH_PARTS_SLOT]?: BatchPartsExecutor };

export function attachBatchPartsExecutor(db: object, executor: BatchPartsExecutor): void {
  (db as WithBatchPartsSlot)[BATCH_PARTS_SLOT] = executor;
}

export function getBatchPartsExecutor(db: object): BatchPartsExecutor | undefined {
  return (db as WithBatchPartsSlot)[BATCH_PARTS_SLOT];
}

/** Begins a gzip made on the host (see SqlDatabase.beginGzip), where the store has one. */
export type HostGzipFactory = () => Promise<HostGzip>;

const HOST_GZIP_SLOT = Symbol.for('quorva.hostGzip');
type WithHostGzipSlot = { [HOST_GZIP_SLOT]?: HostGzipFactory };

export function getHostGzip(db: object): HostGzipFactory | undefined {
  return (db as WithHostGzipSlot)[HOST_GZIP_SLOT];
}

/** One select whose named result columns arrive as the JSON values their text holds. */
export type JsonSelect = (
  query: string,
  params: readonly unknown[],
  jsonColumns: readonly string[],
) => Promise<Record<string, unknown>[]>;

const JSON_SELECT_SLOT = Symbol.for('quorva.jsonSelect');
type WithJsonSelectSlot = { [JSON_SELECT_SLOT]?: JsonSelect };

export function getJsonSelect(db: object): JsonSelect | undefined {
  return (db as WithJsonSelectSlot)[JSON_SELECT_SLOT];
}

/**
 * Hands a sync snapshot's bytes to the host, which writes its rows and clocks itself; resolves
 * to false, with nothing written, when the host leaves this snapshot to the page.
 */
export type SyncSnapshotWriter = (request: SyncSnapshotRequest) => Promise<boolean>;
export type SyncSnapshotRequest = Omit<Parameters<SqlDatabase['restoreSyncSnapshot']>[0], 'data'> & {
  bytes: Uint8Array;
};

const SYNC_SNAPSHOT_SLOT = Symbol.for('quorva.syncSnapshot');
type WithSyncSnapshotSlot = { [SYNC_SNAPSHOT_SLOT]?: SyncSnapshotWriter };

export function getSyncSnapshotWriter(db: object): SyncSnapshotWriter | undefined {
  return (db as WithSyncSnapshotSlot)[SYNC_SNAPSHOT_SLOT];
}

export function createSqlBridgeAdapter(database: SqlDatabase): QueryDb {
  const db = drizzle(
    async (query, params, method) => {
      if (method === 'run') {
        // The bridge's [rows affected, last id] is not reported: callers that need to know
        // whether a row changed read it back.
        await database.execute(query, params);
        return { rows: [] };
      }
      const rows = await database.select<Record<string, unknown>>(query, params);
      const arrays = rows.map((row) => Object.values(row));
      // "get" expects the one row itself, or nothing.
      if (method === 'get') return { rows: arrays[0] as unknown[] };
      return { rows: arrays };
    },
    { schema },
  );
  // The builder's transactions would send BEGIN and COMMIT as separate commands, each on any
  // pooled connection: refuse them and point at the batch executor.
  db.transaction = () => {
    throw new Error('transactions do not work over the SQL bridge: group writes with getBatchExecutor(db)');
  };
  attachBatchExecutor(db, async (statements) => {
    if (statements.length === 0) return;
    const batch: BatchStatement[] = statements.map((s) => ({ query: s.sql, values: [...s.params] }));
    await database.executeBatch(batch);
  });
  attachBatchPartsExecutor(db, (parts) =>
    database.executeBatchParts(
      (function* () {
        for (const part of parts) yield part.map((s) => ({ query: s.sql, values: [...s.params] }));
      })(),
    ),
  );
  (db as WithHostGzipSlot)[HOST_GZIP_SLOT] = () => database.beginGzip();
  (db as WithSyncSnapshotSlot)[SYNC_SNAPSHOT_SLOT] = ({ bytes, ...request }) =>
    database.restoreSyncSnapshot({ ...request, data: bytesToBase64(bytes) });
  (db as WithJsonSelectSlot)[JSON_SELECT_SLOT] = (query, params, jsonColumns) =>
    database.select(query, [...params], jsonColumns);
  return db;
}

export const DEFAULT_CONNECTION = 'sqlite:quorva.sqlite';

export interface Database {
  db: QueryDb;
  /** The bridge binding under the adapter, for the rare raw statement. */
  sql: SqlDatabase;
  /** Closes every database the bridge has open. */
  close(): Promise<void>;
}

export async function openDatabase(connection: string = DEFAULT_CONNECTION): Promise<Database> {
  const sql = await SqlDatabase.load(connection);
  return {
    db: createSqlBridgeAdapter(sql),
    sql,
    async close() {
      await closeAllDatabases();
    },
  };
}
