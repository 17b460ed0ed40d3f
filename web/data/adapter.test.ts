import { getTransport, type HostTransport, setTransport } from '@host/transport';
import { eq, sql } from 'drizzle-orm';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { type Database, getBatchExecutor } from './adapter';
import { account, app_setting, book, counterparty } from './schema';
import { freshDatabase } from './testing';
import { insertBookWithAccount, stamp } from './testing-fixtures';

let database: Database;
let calls: string[];
let host: HostTransport;

beforeEach(async () => {
  database = await freshDatabase();
  host = getTransport();
  calls = [];
  setTransport({
    invoke: (cmd, args) => {
      calls.push(cmd);
      return host.invoke(cmd, args);
    },
    subscribe: (event, handler) => host.subscribe(event, handler),
  });
  await insertBookWithAccount(database.db);
});
afterEach(() => setTransport(host));

describe('query adapter over the SQL bridge', () => {
  it('answers one row for get, every row for all, arrays for values', async () => {
    const { db } = database;
    await db.insert(app_setting).values([
      { key: 'a', value: '1', updated_at: 10 },
      { key: 'b', value: '2', updated_at: 20 },
    ]);
    calls.length = 0;
    const one = await db
      .select({ key: app_setting.key, at: app_setting.updated_at })
      .from(app_setting)
      .where(eq(app_setting.key, 'b'))
      .get();
    expect(one).toEqual({ key: 'b', at: 20 });
    const none = await db.select().from(app_setting).where(eq(app_setting.key, 'zzz')).get();
    expect(none).toBeUndefined();
    const all = await db.select().from(app_setting).orderBy(app_setting.key);
    expect(all.filter((r) => r.key !== 'schema_version')).toEqual([
      { key: 'a', value: '1', updated_at: 10 },
      { key: 'b', value: '2', updated_at: 20 },
    ]);
    const values = await db.values<[string, number]>(
      sql`SELECT key, updated_at FROM app_setting WHERE key IN ('a', 'b') ORDER BY key`,
    );
    expect(values).toEqual([
      ['a', 10],
      ['b', 20],
    ]);
    expect(calls).toEqual(Array(4).fill('plugin:sql|select'));
  });

  it('sends writes as execute and reads RETURNING rows through select', async () => {
    const { db } = database;
    calls.length = 0;
    const result = await db.update(book).set({ name: 'Другая' }).where(eq(book.id, 'book-1'));
    expect(result).toEqual({ rows: [] });
    const returned = await db
      .update(book)
      .set({ name: 'Третья' })
      .where(eq(book.id, 'book-1'))
      .returning({ name: book.name })
      .get();
    expect(returned).toEqual({ name: 'Третья' });
    expect(calls).toEqual(['plugin:sql|execute', 'plugin:sql|select']);
  });

  it('maps the favourite flag to a boolean and keeps other flags as numbers', async () => {
    const { db } = database;
    await db
      .insert(counterparty)
      .values({ id: 'cp-1', book_id: 'book-1', name: 'Ромашка', is_favorite: true, ...stamp() });
    const stored = await database.sql.select<{ fav: unknown }>(
      "SELECT is_favorite AS fav FROM counterparty WHERE id = 'cp-1'",
    );
    expect(stored).toEqual([{ fav: 1 }]);
    const row = await db.select({ fav: counterparty.is_favorite }).from(counterparty).get();
    expect(row).toEqual({ fav: true });
    const acc = await db
      .select({ sort: account.sort_order, balance: account.initial_balance_minor })
      .from(account)
      .get();
    expect(acc).toEqual({ sort: 0, balance: 0 });
  });

  it('needs unique result column names: a join of two id columns loses a value', async () => {
    const { db } = database;
    const unaliased = await db
      .select({ bookId: book.id, accountId: account.id, accountName: account.name })
      .from(book)
      .innerJoin(account, eq(account.book_id, book.id))
      .get();
    // Both columns are named "id": the row arrives with one value fewer and later fields shift.
    expect(unaliased).not.toEqual({ bookId: 'book-1', accountId: 'account-1', accountName: 'Карта' });
    const aliased = await db
      .select({
        bookId: sql<string>`${book.id}`.as('book_id_'),
        accountId: sql<string>`${account.id}`.as('account_id_'),
        accountName: account.name,
      })
      .from(book)
      .innerJoin(account, eq(account.book_id, book.id))
      .get();
    expect(aliased).toEqual({ bookId: 'book-1', accountId: 'account-1', accountName: 'Карта' });
  });

  it('runs a batch as one transaction: all of it, or nothing with the failing statement’s error', async () => {
    const exec = getBatchExecutor(database.db);
    expect(exec).toBeTypeOf('function');
    const insert = 'INSERT INTO app_setting (key, value, updated_at) VALUES (?, ?, ?)';
    await exec?.([
      { sql: insert, params: ['x', '1', 1] },
      { sql: insert, params: ['y', '2', 2] },
    ]);
    const failure = await exec?.([
      { sql: insert, params: ['z', '3', 3] },
      { sql: insert, params: ['x', 'dup', 4] },
    ]).catch((e: unknown) => e);
    expect(String(failure)).toMatch(/UNIQUE|constraint/i);
    const keys = await database.sql.select<{ key: string }>(
      "SELECT key FROM app_setting WHERE key IN ('x', 'y', 'z') ORDER BY key",
    );
    expect(keys.map((k) => k.key)).toEqual(['x', 'y']);

    calls.length = 0;
    await exec?.([]);
    expect(calls).toEqual([]);
  });

  it('refuses the builder’s own transactions', () => {
    calls.length = 0;
    expect(() => database.db.transaction(async () => {})).toThrow(/getBatchExecutor/);
    expect(calls).toEqual([]);
  });

  it('closes every open database', async () => {
    await database.close();
    await expect(database.sql.select('SELECT 1 AS one')).rejects.toThrow(/closed pool/);
  });
});
