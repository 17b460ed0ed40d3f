import fc from 'fast-check';
import { describe, expect, it, vi } from 'vitest';
import { listPendingEvents } from './change-journal';
import { applyImportBatch, type ImportRow } from './import-batches';
import type { Db } from './statements';
import { bookWithAccounts, contexts, freshDb, rows, sql } from './testing';
import { softDeleteTransaction, updateTransaction } from './transaction-writes';

// Two books built by the same steps must hold the same ids for their envelopes to compare.
let idCounter = 0;
vi.mock('@data/ids', () => ({
  newId: () => `0190a000-0000-7000-8000-${String(++idCounter).padStart(12, '0')}`,
}));

type Step =
  | { kind: 'edit'; at: number; description: string; amountMinor: number }
  | {
      kind: 'write';
      at: number;
      column: 'description' | 'occurred_at' | 'is_pending';
      value: string | number;
    }
  | { kind: 'delete'; at: number }
  | { kind: 'drop'; at: number };

const text = fc.string({ unit: 'grapheme', maxLength: 12 });
const step: fc.Arbitrary<Step> = fc.oneof(
  fc.record({
    kind: fc.constant('edit' as const),
    at: fc.nat(),
    description: text,
    amountMinor: fc.integer({ min: 1, max: 10_000_000 }),
  }),
  fc.oneof(
    fc.record({
      kind: fc.constant('write' as const),
      at: fc.nat(),
      column: fc.constant('description' as const),
      value: text,
    }),
    fc.record({
      kind: fc.constant('write' as const),
      at: fc.nat(),
      column: fc.constant('occurred_at' as const),
      value: fc.nat(),
    }),
    fc.record({
      kind: fc.constant('write' as const),
      at: fc.nat(),
      column: fc.constant('is_pending' as const),
      value: fc.constantFrom(0, 1),
    }),
  ),
  fc.record({ kind: fc.constant('delete' as const), at: fc.nat() }),
  fc.record({ kind: fc.constant('drop' as const), at: fc.nat() }),
);

/**
 * A book with the operations imported and the steps taken. `writtenOut`: each insert's payload
 * written out as a copy of its row right after the import, as the journal stored it before.
 */
async function book(descriptions: readonly string[], steps: readonly Step[], writtenOut: boolean) {
  idCounter = 0;
  const db: Db = await freshDb();
  const { ctx, at } = contexts();
  at(1_700_000_000_000);
  const fx = await bookWithAccounts(db, ctx);
  const drafts: ImportRow[] = descriptions.map((d, i) => ({
    raw: `row ${i}`,
    tx: {
      accountId: fx.card.id,
      kind: i % 2 ? 'expense' : 'income',
      amountMinor: 100 + i,
      currency: 'RUB',
      occurredAt: 1_600_000_000_000 + i,
      description: d === '' ? null : d,
    },
    error: null,
  }));
  const { batchId } = await applyImportBatch(
    db,
    { bookId: fx.book.id, source: 'csv', fileName: 'a.csv', rows: drafts },
    ctx(),
  );
  if (writtenOut) {
    const [shape] = await rows<{ fields: string }>(db, sql`SELECT "fields" FROM "journal_shape"`, ['fields']);
    const fields = JSON.parse(shape?.fields ?? '[]') as string[];
    await db.run(
      sql`UPDATE "sync_event" SET "payload" = (
            SELECT json_object(${sql.raw(fields.map((f) => `'${f}', t."${f}"`).join(', '))})
            FROM "transaction" t WHERE t."id" = "sync_event"."row_id")
          WHERE substr("payload", 1, 1) = '@'`,
    );
  }
  const ids = (
    await rows<{ id: string }>(
      db,
      sql`SELECT "id" FROM "transaction" WHERE "import_batch_id" = ${batchId} ORDER BY "id"`,
      ['id'],
    )
  ).map((r) => r.id);
  for (const s of steps) {
    const id = ids[s.at % ids.length] as string;
    if (s.kind === 'edit')
      await updateTransaction(db, id, { description: s.description, amountMinor: s.amountMinor }, ctx());
    else if (s.kind === 'delete') await softDeleteTransaction(db, id, ctx());
    // Written past the journal, as a remote apply's or a restore's statements write a row.
    else if (s.kind === 'write')
      await db.run(sql`UPDATE "transaction" SET ${sql.raw(`"${s.column}"`)} = ${s.value} WHERE "id" = ${id}`);
    else {
      await db.run(sql`UPDATE "import_record" SET "transaction_id" = NULL WHERE "transaction_id" = ${id}`);
      await db.run(sql`DELETE FROM "transaction" WHERE "id" = ${id}`);
    }
  }
  return { db, bookId: fx.book.id };
}

/**
 * What the book sends: at its first push, and again from an acknowledged point (its `ack`-th
 * event), then once every row has changed, with the inserts still read from a row. One host
 * holds one database, so each book is read out before the next is made.
 */
async function envelopes(
  descriptions: readonly string[],
  steps: readonly Step[],
  ack: number,
  writtenOut: boolean,
) {
  const { db, bookId } = await book(descriptions, steps, writtenOut);
  const first = await listPendingEvents(db, bookId, 0);
  const again = await listPendingEvents(db, bookId, first[ack % first.length]?.seq ?? 0, 5);
  await db.run(sql`UPDATE "transaction" SET "is_pending" = 1 - "is_pending"`);
  const changed = await listPendingEvents(db, bookId, 0);
  const [left] = await rows<{ n: number }>(
    db,
    sql`SELECT count(*) FROM "sync_event" WHERE substr("payload", 1, 1) = '@'`,
    ['n'],
  );
  return { first, again, changed, left: left?.n };
}

describe('insert payloads read from their rows', () => {
  it('send the same envelopes as a book holding a copy of each row, whatever the rows went through', async () => {
    await fc.assert(
      fc.asyncProperty(
        fc.array(text, { minLength: 1, maxLength: 12 }),
        fc.array(step, { maxLength: 10 }),
        fc.nat(),
        async (descriptions, steps, ack) => {
          const read = await envelopes(descriptions, steps, ack, false);
          const copied = await envelopes(descriptions, steps, ack, true);
          expect(read.first).toEqual(copied.first);
          expect(read.again).toEqual(copied.again);
          // Written out before each row changed, the inserts read as they were.
          expect(read.changed).toEqual(copied.first);
          expect(read.left).toBe(0);
        },
      ),
      { numRuns: 12 },
    );
  }, 180_000); // two fresh databases a run

  it.each([
    ['is gone', sql`DELETE FROM "journal_shape"`],
    ['names what is no column', sql`UPDATE "journal_shape" SET "fields" = '["book_id","x\" FROM t --"]'`],
    ['is no list', sql`UPDATE "journal_shape" SET "fields" = '{}'`],
  ])(
    'refuses to send an insert whose list of fields %s rather than an empty or other one',
    async (_, spoil) => {
      const read = await book(['a'], [], false);
      await read.db.run(spoil);
      await expect(listPendingEvents(read.db, read.bookId, 0)).rejects.toThrow(/lost its payload/);
    },
  );

  it('names every column of the operations in the triggers that write a payload out', async () => {
    const { db } = await book(['a'], [], false);
    const columns = await rows<{ name: string }>(
      db,
      sql`SELECT "name" FROM pragma_table_info('transaction')`,
      ['name'],
    );
    const triggers = await rows<{ sql: string }>(
      db,
      sql`SELECT "sql" FROM "sqlite_master" WHERE "type" = 'trigger' AND "name" LIKE 'trg_transaction_insert_payload_%'`,
      ['sql'],
    );
    expect(triggers).toHaveLength(2);
    for (const t of triggers)
      for (const c of columns) expect(t.sql).toMatch(new RegExp(`WHEN '${c.name}' THEN OLD\\.${c.name}\\b`));
  });
});
