// The page's binding of the host's SQL bridge. Values travel as JSON: null, text, numbers (bound
// as REAL); rows come back as objects keyed by column name in column order.
import { invoke } from './invoke';

export type SqlValue = unknown;
export type SqlRow = Record<string, unknown>;

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

export interface BatchStatement {
  query: string;
  values: SqlValue[];
}

/** One loaded database, named by the connection string the host answered to `load`. */
export class SqlDatabase {
  private constructor(readonly path: string) {}

  /** Opens the database and applies the pending migrations (once per host run). */
  static async load(path: string): Promise<SqlDatabase> {
    const loaded = await invoke<string>('plugin:sql|load', { db: path });
    return new SqlDatabase(loaded);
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
   */
  async executeBatchParts(parts: Iterable<BatchStatement[]>): Promise<void> {
    const handle = await invoke<number>('plugin:sql|batch_begin', { db: this.path });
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

  async close(): Promise<boolean> {
    return invoke<boolean>('plugin:sql|close', { db: this.path });
  }
}

export async function executeBatch(db: string, statements: BatchStatement[]): Promise<void> {
  await invoke<null>('plugin:sql|execute_batch', { db, statements });
}

/** Closes every database the bridge has open. */
export function closeAllDatabases(): Promise<boolean> {
  return invoke<boolean>('plugin:sql|close', {});
}
