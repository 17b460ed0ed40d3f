// The page's binding of the host's SQL bridge. Values travel as JSON: null, text, numbers (bound
// as REAL); rows come back as objects keyed by column name in column order.
import { base64ToBytes } from './bytes';
import { invoke, onHostEvent } from './invoke';

export type SqlValue = unknown;
export type SqlRow = Record<string, unknown>;

/** The host's reports of a backup's restore as its rows go in (see SqlDatabase.restoreBackup). */
export const RESTORE_PROGRESS_EVENT = 'sql://restore-progress';
let nextRestoreProgress = 1;

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

export interface BatchStatement {
  query: string;
  values: SqlValue[];
}

/** One select of loadAndSelect: its rows, or the text of its failure. */
export type SelectResult = { rows: SqlRow[] } | { error: string };

/** One loaded database, named by the connection string the host answered to `load`. */
export class SqlDatabase {
  private constructor(readonly path: string) {}

  /** Opens the database and applies the pending migrations (once per host run). */
  static async load(path: string): Promise<SqlDatabase> {
    const loaded = await invoke<string>('plugin:sql|load', { db: path });
    return new SqlDatabase(loaded);
  }

  /**
   * As load, with selects run on the loaded database in the same command: one answer instead of
   * one per read. Each select answers its rows or its own failure text; a failed load fails all.
   * `schemaMismatch` tells each object of the file's schema its migrations did not make, or made
   * otherwise ("unexpected trigger zz"); empty when the schema is theirs.
   */
  static async loadAndSelect(
    path: string,
    selects: readonly BatchStatement[],
  ): Promise<{ database: SqlDatabase; results: SelectResult[]; schemaMismatch: string[] }> {
    const answer = await invoke<{ db: string; results: SelectResult[]; schema_mismatch?: string[] }>(
      'plugin:sql|load_and_select',
      { db: path, selects },
    );
    return {
      database: new SqlDatabase(answer.db),
      results: answer.results,
      schemaMismatch: answer.schema_mismatch ?? [],
    };
  }

  async execute(query: string, values: SqlValue[] = []): Promise<ExecuteResult> {
    const answer = await invoke<[number, number]>('plugin:sql|execute', { db: this.path, query, values });
    return { rowsAffected: answer[0], lastInsertId: answer[1] };
  }

  /**
   * `jsonColumns` names result columns whose text is JSON: the host checks it and hands it over
   * as the value it holds, so a table's rows read as one JSON text are parsed once, not twice.
   */
  select<T = SqlRow>(query: string, values: SqlValue[] = [], jsonColumns?: readonly string[]): Promise<T[]> {
    const args: Record<string, unknown> = { db: this.path, query, values };
    if (jsonColumns?.length) args.json_columns = jsonColumns;
    return invoke<T[]>('plugin:sql|select', args);
  }

  /** Runs the statements in one transaction; resolves once the host has committed. */
  async executeBatch(statements: BatchStatement[]): Promise<void> {
    await executeBatch(this.path, statements);
  }

  /**
   * Runs the parts in one transaction the host holds across commands, each part one request, so
   * a write larger than a request commits whole or not at all. Parts go one after another; the
   * next one is taken from `parts` while the host runs the last. A failure rolls everything back.
   * With `restoreBook`, the batch is that book's restore (plugin:sql|restore_begin): the host
   * suspends the search index's triggers and the key checks while it runs, refuses rows of any
   * other book, and brings the index back and checks every reference at the commit.
   */
  async executeBatchParts(
    parts: Iterable<BatchStatement[]>,
    { restoreBook }: { restoreBook?: string } = {},
  ): Promise<void> {
    const handle =
      restoreBook === undefined
        ? await invoke<number>('plugin:sql|batch_begin', { db: this.path })
        : await invoke<number>('plugin:sql|restore_begin', { db: this.path, book_id: restoreBook });
    let done = false;
    try {
      const it = parts[Symbol.iterator]();
      let next = it.next();
      while (!next.done) {
        const running = invoke<null>('plugin:sql|batch_run', { handle, statements: next.value });
        // A part that fails to be made must not leave the host waiting on the one running.
        try {
          next = it.next();
        } finally {
          await running;
        }
      }
      done = true;
      await invoke<null>('plugin:sql|batch_commit', { handle });
    } catch (error) {
      // A failed part or commit has ended the batch already; anything else ends it here.
      if (!done) await invoke<null>('plugin:sql|batch_abort', { handle }).catch(() => {});
      throw error;
    }
  }

  /**
   * A sync snapshot (Base64 of its gzip) written into the book by the host in one transaction:
   * `clear`, `linkClear` (its last value becomes the JSON list of the snapshot's cross-book link
   * ids), `wipe`, then the rows and clocks, checked by `tables` and `clockTables`. False, with
   * nothing written, when the host leaves the snapshot to the page.
   */
  restoreSyncSnapshot(request: {
    bookId: string;
    deviceId: string;
    data: string;
    tables: {
      name: string;
      columns: string[];
      book_column: boolean;
      parent: string;
      links: [string, string][];
    }[];
    clockTables: string[];
    clockQuery: string;
    clear: BatchStatement[];
    linkClear: BatchStatement;
    wipe: BatchStatement[];
  }): Promise<boolean> {
    return invoke<boolean>('plugin:sql|restore_sync_snapshot', {
      db: this.path,
      book_id: request.bookId,
      device_id: request.deviceId,
      data: request.data,
      tables: request.tables,
      clock_tables: request.clockTables,
      clock_query: request.clockQuery,
      clear: request.clear,
      link_clear: [request.linkClear],
      wipe: request.wipe,
    });
  }

  /**
   * A book restored from one of its backup files by the host inside the book's restore batch
   * (plugin:sql|restore_begin's guards and checks): the file at `path` (a backup of the backups'
   * folder or a file the user picked) is read, checked against the format's `layouts` and written
   * after the `wipe` with the `stamps`. The rows written, or null, with nothing written, when the
   * host leaves this backup to the page. `onProgress` hears the rows gone through of all the file
   * holds as the host writes them (about a hundred times in all).
   */
  async restoreBackup(request: {
    bookId: string;
    path: string;
    layouts: unknown;
    stamps: { hlc: string; deviceId: string; actorMemberId: string | null };
    wipe: BatchStatement[];
    onProgress?: (done: number, total: number) => void;
  }): Promise<number | null> {
    const args: Record<string, unknown> = {
      db: this.path,
      book_id: request.bookId,
      path: request.path,
      layouts: request.layouts,
      hlc: request.stamps.hlc,
      device_id: request.stamps.deviceId,
      actor_member_id: request.stamps.actorMemberId,
      wipe: request.wipe,
    };
    const { onProgress } = request;
    if (!onProgress) return invoke<number | null>('plugin:sql|restore_backup', args);
    const token = nextRestoreProgress++;
    args.progress = token;
    const stop = onHostEvent(RESTORE_PROGRESS_EVENT, (payload) => {
      const p = payload as { progress?: unknown; done?: unknown; total?: unknown } | null;
      if (p?.progress !== token || typeof p.done !== 'number' || typeof p.total !== 'number') return;
      onProgress(p.done, p.total);
    });
    try {
      return await invoke<number | null>('plugin:sql|restore_backup', args);
    } finally {
      stop();
    }
  }

  /**
   * A gzip made on the host: text selected into it is compressed where it is read and never
   * crosses to the page; the page adds its own pieces in order.
   */
  async beginGzip(): Promise<HostGzip> {
    // The database rides along on every call (the host reads it only to select), so a caller
    // routing by database finds the host that holds the gzip.
    const db = this.path;
    const handle = await invoke<number>('plugin:sql|gzip_begin', { db });
    return {
      write: async (text) => {
        await invoke<null>('plugin:sql|gzip_write', { db, handle, text });
      },
      select: (query, values, column) =>
        invoke<Record<string, unknown>>('plugin:sql|gzip_select', { db, handle, query, values, column }),
      finish: async () => base64ToBytes(await invoke<string>('plugin:sql|gzip_finish', { db, handle })),
      finishBackup: (name) => invoke<number>('plugin:sql|gzip_finish_backup', { db, handle, name }),
      abort: async () => {
        await invoke<null>('plugin:sql|gzip_abort', { db, handle }).catch(() => {});
      },
    };
  }

  async close(): Promise<boolean> {
    return invoke<boolean>('plugin:sql|close', { db: this.path });
  }
}

export interface HostGzip {
  /** Appends the text (at most a request's worth). */
  write(text: string): Promise<void>;
  /** Appends `column` of the select's first row; answers the row with that column as its byte count. */
  select(query: string, values: SqlValue[], column: string): Promise<Record<string, unknown>>;
  /** The gzip's bytes; the gzip is gone afterwards, as after a failed call. */
  finish(): Promise<Uint8Array>;
  /**
   * As finish, the bytes written by the host into the backup file of that name in the local
   * backups' folder (the host refuses any other name); answers their count.
   */
  finishBackup(name: string): Promise<number>;
  abort(): Promise<void>;
}

export async function executeBatch(db: string, statements: BatchStatement[]): Promise<void> {
  await invoke<null>('plugin:sql|execute_batch', { db, statements });
}

/** Closes every database the bridge has open. */
export function closeAllDatabases(): Promise<boolean> {
  return invoke<boolean>('plugin:sql|close', {});
}
