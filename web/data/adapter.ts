// The query builder over the host's SQL bridge. Each query is one host command; rows come back
// as objects in column order and are handed to the builder as arrays, which it maps by position.
// So every query through here must name its result columns uniquely, and none like an integer
// ("0", "1"): such keys would come first in the object.

import { bytesToBase64 } from '@host/bytes';
import {
  type BatchStatement,
  closeAllDatabases,
  type HostGzip,
  type SelectResult,
  SqlDatabase,
} from '@host/sql';
import { HostCommandError } from '@host/transport';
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
export type BatchPartsExecutor = (
  parts: Iterable<readonly BatchItem[]>,
  options?: { restoreBook?: string },
) => Promise<void>;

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

/** A book restored by the host from one of its backup files (see SqlDatabase.restoreBackup). */
export type BackupRestorer = (
  request: Omit<Parameters<SqlDatabase['restoreBackup']>[0], 'wipe'> & { wipe: readonly BatchItem[] },
) => Promise<number | null>;

const BACKUP_RESTORE_SLOT = Symbol.for('quorva.backupRestore');
type WithBackupRestoreSlot = { [BACKUP_RESTORE_SLOT]?: BackupRestorer };

export function getBackupRestorer(db: object): BackupRestorer | undefined {
  return (db as WithBackupRestoreSlot)[BACKUP_RESTORE_SLOT];
}

/** A query built (never run) by the builder; toSQL of a select, getQuery of db.all(sql`…`). */
export type OpeningRead =
  { toSQL(): { sql: string; params: unknown[] } } | { getQuery(): { sql: string; params: unknown[] } };

const queryOf = (read: OpeningRead) => ('toSQL' in read ? read.toSQL() : read.getQuery());
const readKey = (query: string, params: readonly unknown[]) => `${query}\u0000${JSON.stringify(params)}`;

/**
 * Answers of reads that came with the load. Each answers the same query with the same values
 * once; all are dropped by any write through the adapter and at the end of the task that opened
 * it, so a later read never sees the database as it was at the load.
 */
class OpeningAnswers {
  private readonly answers = new Map<string, SelectResult>();

  constructor(queries: readonly { sql: string; params: unknown[] }[], results: readonly SelectResult[]) {
    queries.forEach((q, i) => {
      const result = results[i];
      if (result) this.answers.set(readKey(q.sql, q.params), result);
    });
    if (this.answers.size > 0) setTimeout(() => this.drop(), 0);
  }

  take(query: string, params: readonly unknown[]): SelectResult | undefined {
    if (this.answers.size === 0) return undefined;
    const key = readKey(query, params);
    const answer = this.answers.get(key);
    this.answers.delete(key);
    return answer;
  }

  drop(): void {
    this.answers.clear();
  }
}

export function createSqlBridgeAdapter(database: SqlDatabase, opening?: OpeningAnswers): QueryDb {
  const db = drizzle(
    async (query, params, method) => {
      if (method === 'run') {
        opening?.drop();
        // The bridge's [rows affected, last id] is not reported: callers that need to know
        // whether a row changed read it back.
        await database.execute(query, params);
        return { rows: [] };
      }
      const early = opening?.take(query, params);
      if (early && 'error' in early) throw new HostCommandError('plugin:sql|select', early.error);
      const rows = early ? early.rows : await database.select<Record<string, unknown>>(query, params);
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
    opening?.drop();
    const batch: BatchStatement[] = statements.map(toHostStatement);
    await database.executeBatch(batch);
  });
  attachBatchPartsExecutor(db, (parts, options) => {
    opening?.drop();
    return database.executeBatchParts(
      (function* () {
        for (const part of parts) yield part.map(toHostStatement);
      })(),
      options,
    );
  });
  (db as WithHostGzipSlot)[HOST_GZIP_SLOT] = () => database.beginGzip();
  (db as WithSyncSnapshotSlot)[SYNC_SNAPSHOT_SLOT] = ({ bytes, ...request }) => {
    opening?.drop();
    return database.restoreSyncSnapshot({ ...request, data: bytesToBase64(bytes) });
  };
  (db as WithBackupRestoreSlot)[BACKUP_RESTORE_SLOT] = ({ wipe, ...request }) => {
    opening?.drop();
    return database.restoreBackup({ ...request, wipe: wipe.map(toHostStatement) });
  };
  (db as WithJsonSelectSlot)[JSON_SELECT_SLOT] = (query, params, jsonColumns) =>
    database.select(query, [...params], jsonColumns);
  return db;
}

const toHostStatement = (s: BatchItem): BatchStatement => ({ query: s.sql, values: [...s.params] });

export const DEFAULT_CONNECTION = 'sqlite:quorva.sqlite';

export interface Database {
  db: QueryDb;
  /** The bridge binding under the adapter, for the rare raw statement. */
  sql: SqlDatabase;
  /** Closes every database the bridge has open. */
  close(): Promise<void>;
  /** What the host found in the schema that its migrations did not make (see loadAndSelect). */
  schemaMismatch: readonly string[];
}

let queryBuilder: QueryDb | null = null;
// Builds queries for the load to carry; running one through it is a mistake. Without the schema
// it is made at once: the open builds its reads before the page's first frame.
const builder = (): QueryDb =>
  (queryBuilder ??= drizzle(async () => {
    throw new Error('the opening reads are built here, not run');
  }) as unknown as QueryDb);

/**
 * Loads the database. `openingReads` are the reads its opener makes right after the load: they
 * travel with the load in one command, and the adapter answers them from it.
 */
export async function openDatabase(
  connection: string = DEFAULT_CONNECTION,
  openingReads?: (builder: QueryDb) => readonly OpeningRead[],
): Promise<Database> {
  let sql: SqlDatabase;
  let opening: OpeningAnswers | undefined;
  let schemaMismatch: readonly string[] = [];
  if (openingReads) {
    const queries = openingReads(builder()).map(queryOf);
    const loaded = await SqlDatabase.loadAndSelect(
      connection,
      queries.map((q) => ({ query: q.sql, values: [...q.params] })),
    );
    sql = loaded.database;
    opening = new OpeningAnswers(queries, loaded.results);
    schemaMismatch = loaded.schemaMismatch;
  } else {
    sql = await SqlDatabase.load(connection);
  }
  return {
    db: createSqlBridgeAdapter(sql, opening),
    sql,
    async close() {
      await closeAllDatabases();
    },
    schemaMismatch,
  };
}
