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
