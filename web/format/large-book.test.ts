import { getBatchExecutor } from '@data/adapter';
import { newId } from '@data/ids';
import type { Store } from '@data/store';
import { freshStore } from '@data/testing';
import { bookWithAccounts, contexts } from '@repositories/testing';
import { sql } from 'drizzle-orm';
import { gunzipSync, gzipSync } from 'fflate';
import { beforeAll, describe, expect, it } from 'vitest';
import { packBookSnapshot, restoreBookSnapshot } from './index';
import { insertSlices } from './statements';
import { dumpTables, RESTAMPED } from './testing';

// A book whose restore is larger than one request to the host (64 MiB): 200 operations whose
// attributes hold a note of 200,000 two-byte characters, 80,000,000 bytes in all (in a column no
// search index reads, so the fixture costs little beyond its size).
const OPERATIONS = 200;
const NOTE = 200_000;
const meta = { deviceId: 'device-test', appName: 'квор.ва Desktop', appVersion: '1.0.3' };
const { ctx } = contexts('device-restore', null);

let store: Store;
let bookId: string;
let backup: Uint8Array;

/** The book's rows, with each long note as its length and its first four characters. */
const bookDump = async () => {
  const dump = await dumpTables(store.db, {
    omit: [...RESTAMPED, 'attributes'],
    tables: ['book', 'account', 'category', 'transaction'],
  });
  const texts = await store.db.all(
    sql`SELECT "id", length("attributes" ->> '$.note'), substr("attributes" ->> '$.note', 1, 4) FROM "transaction" ORDER BY "id"`,
  );
  return { ...dump, texts };
};

beforeAll(async () => {
  store = await freshStore();
  const fx = await bookWithAccounts(store.db, ctx);
  bookId = fx.book.id;
  const w = ctx();
  const columns = ['id', 'book_id', 'account_id', 'kind', 'amount_minor', 'currency', 'occurred_at'];
  const rows = Array.from({ length: OPERATIONS }, (_, i) => [
    newId(),
    bookId,
    fx.cash.id,
    'expense',
    -(i + 1),
    'RUB',
    1_700_000_000_000 + i * 60_000,
  ]);
  await getBatchExecutor(store.db)?.(
    insertSlices(
      'transaction',
      [...columns, 'created_at', 'updated_at', 'hlc', 'device_id'],
      rows.map((r) => [...r, w.now, w.now, w.hlc, w.deviceId]),
    ),
  );
  // Each text is its own command, so the fixture itself stays under the cap.
  for (const [id] of rows) {
    await store.db.run(
      sql`UPDATE "transaction" SET "attributes" = ${JSON.stringify({ note: `${String(id).slice(-4)} ${'ж'.repeat(NOTE - 5)}` })} WHERE "id" = ${id as string}`,
    );
  }
  backup = (await packBookSnapshot(store.db, { bookId, meta })).blob;
}, 300_000);

describe('a book larger than one request', () => {
  it('restores whole', async () => {
    const before = await bookDump();
    await restoreBookSnapshot(store.db, backup, { bookId, ctx: ctx() });
    const [sums] = await store.db.all<[number, number]>(
      sql`SELECT count(*), sum(length("attributes" ->> '$.note')) FROM "transaction" WHERE "book_id" = ${bookId}`,
    );
    expect(sums).toEqual([OPERATIONS, OPERATIONS * NOTE]);
    const after = await bookDump();
    expect(after.texts.map((t) => (t as unknown[])[2])).toEqual(
      after.texts.map((t) => String((t as unknown[])[0]).slice(-4)),
    );
    expect(after).toEqual(before);
  }, 300_000);

  it('leaves the book as it was when a statement fails after parts have run', async () => {
    const before = await bookDump();
    // The last operation breaks a rule only the database checks (no zero amounts): the wipe and
    // every earlier operation have reached the host by then.
    const doc = JSON.parse(new TextDecoder().decode(gunzipSync(backup))) as {
      transactions: { amount_minor: number }[];
    };
    const last = doc.transactions.at(-1);
    if (last) last.amount_minor = 0;
    const broken = gzipSync(new TextEncoder().encode(JSON.stringify(doc)));
    await expect(restoreBookSnapshot(store.db, broken, { bookId, ctx: ctx() })).rejects.toThrow(
      /CHECK constraint failed/,
    );
    expect(await bookDump()).toEqual(before);
    // The host holds no transaction afterwards: a write gets in.
    await store.db.run(sql`UPDATE "book" SET "name" = 'после' WHERE "id" = ${bookId}`);
  }, 300_000);
});
