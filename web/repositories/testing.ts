// Test helpers: a freshly migrated database through the headless host and write contexts.
import { CURRENCY_CODES } from '@base/currencies';
import { attachBatchExecutor, getBatchExecutor } from '@data/adapter';
import { HybridLogicalClock } from '@data/hlc';
import { newId } from '@data/ids';
import { freshDatabase } from '@data/testing';
import { type SQL, sql } from 'drizzle-orm';
import { SQLiteAsyncDialect } from 'drizzle-orm/sqlite-core';
import { insertJournaled } from './journal';
import { insertStamps } from './row-writes';
import { type Db, type Fields, selectRows, type WriteContext } from './statements';

export const TEST_DEVICE = '0190a000-0000-7000-8000-00000000d001';

export async function freshDb(): Promise<Db> {
  return (await freshDatabase()).db;
}

/** A write-context factory with its own clock; `at` fixes the time of the next contexts. */
export function contexts(deviceId = TEST_DEVICE, actorMemberId: string | null = null) {
  let fixed: number | null = null;
  const clock = new HybridLogicalClock(deviceId, () => fixed ?? Date.now());
  const ctx = (): WriteContext => ({ deviceId, actorMemberId, now: fixed ?? Date.now(), hlc: clock.next() });
  return {
    ctx,
    at(ms: number | null) {
      fixed = ms;
    },
  };
}

export async function rows<T = Record<string, unknown>>(
  db: Db,
  query: ReturnType<typeof sql>,
  columns: readonly string[],
): Promise<T[]> {
  return selectRows<T>(db, query, columns);
}

export { sql };

/** A bare personal book with its journaled insert, for tests below the book repository. */
export async function addBook(db: Db, ctx: WriteContext, name = 'Book'): Promise<string> {
  const row: Fields = { id: newId(), name, kind: 'personal', default_currency: 'RUB', ...insertStamps(ctx) };
  const id = String(row.id);
  await insertJournaled(db, 'book', row, id, ctx);
  return id;
}

/** The four seeded currencies, which every account needs. */
export async function seedTestCurrencies(db: Db, ctx: () => WriteContext): Promise<void> {
  for (const code of CURRENCY_CODES) {
    const w = ctx();
    await db.run(
      sql`INSERT INTO "currency" ("code", "name", "symbol", "created_at", "updated_at", "hlc", "device_id")
          VALUES (${code}, ${code}, ${code}, ${w.now}, ${w.now}, ${w.hlc}, ${w.deviceId}) ON CONFLICT DO NOTHING`,
    );
  }
}

export async function countRows(db: Db, table: string, where = sql`1`): Promise<number> {
  const [r] = await selectRows<{ n: number }>(
    db,
    sql`SELECT count(*) FROM ${sql.raw(`"${table}"`)} WHERE ${where}`,
    ['n'],
  );
  return Number(r?.n ?? 0);
}

/** A book with two RUB accounts and a USD account, the currencies seeded. */
export async function bookWithAccounts(db: Db, ctx: () => WriteContext, name = 'Книга') {
  const { createBook } = await import('./books');
  const { createAccount } = await import('./accounts');
  await seedTestCurrencies(db, ctx);
  const book = await createBook(db, { name, kind: 'personal', defaultCurrency: 'RUB' }, ctx());
  const card = await createAccount(
    db,
    { bookId: book.id, name: 'Карта', kind: 'card', currency: 'RUB' },
    ctx(),
  );
  const cash = await createAccount(
    db,
    { bookId: book.id, name: 'Нал', kind: 'cash', currency: 'RUB' },
    ctx(),
  );
  const usd = await createAccount(db, { bookId: book.id, name: 'USD', kind: 'bank', currency: 'USD' }, ctx());
  return { book, card, cash, usd };
}

export async function eventsOf(db: Db, bookId: string) {
  const { listPendingEvents } = await import('./change-journal');
  return (await listPendingEvents(db, bookId, 0)).map((e) => ({
    seq: e.seq,
    table: e.table_name,
    row: e.row_id,
    op: e.op,
    fields: e.payload === 'null' ? null : Object.keys(JSON.parse(e.payload) as object),
  }));
}

const dialect = new SQLiteAsyncDialect();

/** Records the text of every statement that reaches the host. */
export function counting(db: Db) {
  const texts: string[] = [];
  const commands: string[][] = [];
  const wrapped: Db = {
    all: (q: SQL) => {
      texts.push(dialect.sqlToQuery(q).sql);
      commands.push([dialect.sqlToQuery(q).sql]);
      return db.all(q);
    },
    run: (q: SQL) => {
      texts.push(dialect.sqlToQuery(q).sql);
      commands.push([dialect.sqlToQuery(q).sql]);
      return db.run(q);
    },
  };
  const executor = getBatchExecutor(db);
  if (executor) {
    attachBatchExecutor(wrapped, (statements) => {
      texts.push(...statements.map((s) => s.sql));
      commands.push(statements.map((s) => s.sql));
      return executor(statements);
    });
  }
  /** `texts`: every statement; `commands`: what each host command carried. */
  return { db: wrapped, texts, commands };
}
