import fc from 'fast-check';
import { beforeEach, describe, expect, it } from 'vitest';
import { createCategory } from './categories';
import { attachBatchExecutor, getBatchExecutor, listPendingEvents } from './change-journal';
import { createCounterparty } from './counterparties';
import {
  applyImportBatch,
  arrayPages,
  finishImportBatch,
  type ImportRow,
  importParsedResult,
  listImportBatches,
  pendingAccountKey,
  type RowPages,
  rollbackImportBatch,
  rollbackUnfinishedImports,
  unfinishedImportKey,
} from './import-batches';
import type { Db } from './statements';
import { bookWithAccounts, contexts, countRows, eventsOf, freshDb, rows, sql } from './testing';
import { softDeleteTransaction } from './transaction-writes';
import { getTransaction } from './transactions';

describe('import batches', () => {
  let db: Db;
  const { ctx } = contexts();
  let fx: Awaited<ReturnType<typeof bookWithAccounts>>;
  const draftRows = (n: number, skipEvery = 15, extra = {}): ImportRow[] =>
    Array.from({ length: n }, (_, i) => ({
      raw: `row ${i}`,
      tx:
        i % skipEvery === 0
          ? null
          : {
              accountId: fx.card.id,
              kind: i % 2 ? 'expense' : 'income',
              amountMinor: i % 2 ? 1200 : -300,
              currency: 'RUB',
              occurredAt: 1_700_000_000_000 + i,
              ...extra,
            },
      error: i % skipEvery === 0 ? 'пусто' : null,
    }));

  beforeEach(async () => {
    db = await freshDb();
    fx = await bookWithAccounts(db, ctx);
  });

  it('writes 450 rows with 30 skipped as one batch with consecutive journal numbers', async () => {
    const before = (await eventsOf(db, fx.book.id)).length;
    const progress: number[] = [];
    const r = await applyImportBatch(
      db,
      {
        bookId: fx.book.id,
        source: 'csv',
        fileName: 'a.csv',
        rows: draftRows(450),
        onProgress: (d) => void progress.push(d),
      },
      ctx(),
    );
    expect(r).toMatchObject({ inserted: 420, skipped: 30 });
    expect(progress).toEqual([214, 429, 450, 450]);
    expect(await countRows(db, 'import_record', sql`"import_batch_id" = ${r.batchId}`)).toBe(450);
    const events = (await eventsOf(db, fx.book.id)).slice(before);
    expect(events).toHaveLength(421);
    expect(events.map((e) => e.seq)).toEqual(events.map((_, i) => before + 1 + i));
    expect(events[0]?.table).toBe('import_batch');
    expect(events[1]?.fields).not.toContain('status');
    const amounts = await rows<{ a: number }>(
      db,
      sql`SELECT DISTINCT "amount_minor" FROM "transaction" WHERE "import_batch_id" = ${r.batchId} ORDER BY 1`,
      ['a'],
    );
    expect(amounts.map((x) => x.a)).toEqual([-1200, 300]);
    // An operation's event carries its stored row, and every field of it has its clock.
    const op = events[5] as (typeof events)[number];
    const fields = op.fields ?? [];
    const [stored] = await rows<Record<string, unknown>>(
      db,
      sql`SELECT ${sql.raw(fields.map((f) => `"${f}"`).join(', '))} FROM "transaction" WHERE "id" = ${op.row}`,
      fields,
    );
    const read = (await listPendingEvents(db, fx.book.id, 0)).find((e) => e.row_id === op.row);
    expect(JSON.parse(read?.payload ?? '')).toEqual(stored);
    // Read from the row: the journal keeps no copy of it.
    const [kept] = await rows<{ p: string }>(
      db,
      sql`SELECT "payload" FROM "sync_event" WHERE "row_id" = ${op.row} AND "op" = 'insert'`,
      ['p'],
    );
    expect(kept?.p).toMatch(/^@\d+$/);
    expect(fields).toEqual(expect.arrayContaining(['book_id', 'amount_minor', 'import_batch_id', 'hlc']));
    expect(
      await countRows(db, 'field_clock', sql`"table_name" = 'transaction' AND "row_id" = ${op.row}`),
    ).toBe(fields.length);
    expect(await countRows(db, 'field_clock', sql`"table_name" = 'transaction'`)).toBe(420 * fields.length);
  });

  it('writes statement by statement when no batch executor is attached', async () => {
    attachBatchExecutor(db, undefined as never);
    const r = await applyImportBatch(
      db,
      { bookId: fx.book.id, source: 'csv', fileName: 'a', rows: draftRows(5, 1000) },
      ctx(),
    );
    expect(r).toMatchObject({ inserted: 4, skipped: 1 });
    expect(await countRows(db, 'transaction', sql`"import_batch_id" = ${r.batchId}`)).toBe(4);
  });

  it.each([
    ['checked draft', { amountMinor: 0 }, 'Строка 2: недопустимая сумма 0.', true],
    // The database takes any known currency: the account's own is the page's to hold to.
    [
      'draft in another currency than its account',
      { currency: 'USD' },
      'Строка 2: валюта операции «USD» не совпадает с валютой счёта «RUB».',
      true,
    ],
    ['draft the database refuses', { categoryId: 'no-such-category' }, 'FOREIGN KEY', false],
  ])('leaves nothing written for a bad %s in a late slice', async (_n, bad, message, checked) => {
    const input = draftRows(450, 1000);
    const late = input[401] as ImportRow;
    input[401] = { ...late, tx: { ...(late.tx as NonNullable<ImportRow['tx']>), ...bad } };
    if (checked) input[1] = input[401] as ImportRow;
    const events = await countRows(db, 'sync_event');
    await expect(
      applyImportBatch(db, { bookId: fx.book.id, source: 'csv', fileName: 'a', rows: input }, ctx()),
    ).rejects.toThrow(message);
    expect(await countRows(db, 'import_batch')).toBe(0);
    expect(await countRows(db, 'transaction')).toBe(0);
    expect(await countRows(db, 'sync_event')).toBe(events);
  });

  // A large batch went to the host as one request holding every row's statements, which the page
  // held all at once beside the rows.
  it('writes a large batch in pages, and rolls the written pages back when a later one fails', async () => {
    const base = getBatchExecutor(db) as NonNullable<ReturnType<typeof getBatchExecutor>>;
    const sent: number[] = [];
    attachBatchExecutor(db, (statements) => {
      sent.push(statements.filter((s) => s.sql.startsWith('INSERT INTO "import_record"')).length);
      return base(statements);
    });
    const progress: number[] = [];
    const before = (await eventsOf(db, fx.book.id)).length;
    // 5002 rows, every 1000th skipped: 6 skipped, 4996 operations.
    const r = await applyImportBatch(
      db,
      {
        bookId: fx.book.id,
        source: 'csv',
        fileName: 'big.csv',
        rows: draftRows(5002, 1000),
        onProgress: (d) => void progress.push(d),
      },
      ctx(),
    );
    expect(r).toMatchObject({ inserted: 4996, skipped: 6 });
    // Two pages of 5000 and 2 rows, each one request.
    expect(sent).toHaveLength(2);
    expect(sent.every((n) => n > 0)).toBe(true);
    expect(await countRows(db, 'import_record', sql`"import_batch_id" = ${r.batchId}`)).toBe(5002);
    // Each record keeps its row's place in the file and its own operation, past the first page too.
    const misplaced = await countRows(
      db,
      'import_record',
      sql`"import_batch_id" = ${r.batchId} AND ("raw_data" <> 'row ' || "row_index"
        OR ("transaction_id" IS NULL) <> ("row_index" % 1000 = 0)
        OR ("transaction_id" IS NOT NULL AND "transaction_id" NOT IN
          (SELECT "id" FROM "transaction" WHERE "occurred_at" = 1700000000000 + "row_index")))`,
    );
    expect(misplaced).toBe(0);
    const events = (await eventsOf(db, fx.book.id)).slice(before);
    expect(events).toHaveLength(4997);
    expect(events.map((e) => e.seq)).toEqual(events.map((_, i) => before + 1 + i));
    expect(progress.at(-1)).toBe(5002);
    expect(progress).toEqual([...progress].sort((a, b) => a - b));

    // The refused draft is the second page's last row.
    const bad = draftRows(5002, 1000);
    const late = bad[5001] as ImportRow;
    bad[5001] = {
      ...late,
      tx: { ...(late.tx as NonNullable<ImportRow['tx']>), categoryId: 'no-such-category' },
    };
    await expect(
      applyImportBatch(db, { bookId: fx.book.id, source: 'csv', fileName: 'bad.csv', rows: bad }, ctx()),
    ).rejects.toThrow('FOREIGN KEY');
    const [failed] = await rows<{ id: string; status: string }>(
      db,
      sql`SELECT "id", "status" FROM "import_batch" WHERE "file_name" = 'bad.csv'`,
      ['id', 'status'],
    );
    expect(failed?.status).toBe('rolled_back');
    expect(
      await countRows(db, 'transaction', sql`"import_batch_id" = ${failed?.id} AND "deleted_at" IS NULL`),
    ).toBe(0);
  }, 60_000);

  // Rows read from the file page by page cannot all be checked first: a bad draft in a later
  // page takes back the pages already written.
  it('checks rows that come in pages as each page is written, rolling back the ones before', async () => {
    const input = draftRows(4500, 1000);
    const late = input[4001] as ImportRow;
    input[4001] = { ...late, tx: { ...(late.tx as NonNullable<ImportRow['tx']>), amountMinor: 0 } };
    await expect(
      applyImportBatch(
        db,
        {
          bookId: fx.book.id,
          source: 'csv',
          fileName: 'paged.csv',
          rows: arrayPages(input, 3000),
          drafts: 4496,
        },
        ctx(),
      ),
    ).rejects.toThrow('Строка 4002: недопустимая сумма 0.');
    const [failed] = await rows<{ id: string; status: string; count: number }>(
      db,
      sql`SELECT "id", "status", "record_count" FROM "import_batch" WHERE "file_name" = 'paged.csv'`,
      ['id', 'status', 'count'],
    );
    expect(failed).toMatchObject({ status: 'rolled_back', count: 4500 });
    expect(
      await countRows(db, 'transaction', sql`"import_batch_id" = ${failed?.id} AND "deleted_at" IS NULL`),
    ).toBe(0);
  }, 60_000);

  it('writes rows in pages page by page with the progress of the rows given whole', async () => {
    // 450 rows, every 15th without a draft: 140 drafts a page of 150, reported per 200 drafts
    // (200 and 400 of 420 drafts are 214 and 429 of 450 rows), then the whole, then the end; no
    // rows still write the batch, and report only the end.
    const cases: [string, ImportRow[], number, number[], number][] = [
      ['three pages', draftRows(450), 420, [214, 429, 450, 450], 450],
      ['no pages', [], 0, [0], 0],
    ];
    for (const [what, input, drafts, expected, records] of cases) {
      const progress: number[] = [];
      const r = await applyImportBatch(
        db,
        {
          bookId: fx.book.id,
          source: 'csv',
          fileName: `${what}.csv`,
          rows: arrayPages(input, 150),
          drafts,
          onProgress: (d) => void progress.push(d),
        },
        ctx(),
      );
      expect(progress, what).toEqual(expected);
      expect(r.inserted, what).toBe(drafts);
      expect(await countRows(db, 'import_record', sql`"import_batch_id" = ${r.batchId}`), what).toBe(records);
      expect(await countRows(db, 'import_batch', sql`"id" = ${r.batchId}`), what).toBe(1);
      const recorded = await rows<{ index: number; raw: string }>(
        db,
        sql`SELECT "row_index", "raw_data" FROM "import_record" WHERE "import_batch_id" = ${r.batchId} ORDER BY "row_index"`,
        ['index', 'raw'],
      );
      expect(
        recorded.every((x, i) => x.index === i && x.raw === `row ${i}`),
        what,
      ).toBe(true);
    }
  });

  /** Pages of `input` that stop for good after `pages` of them, as an application ended midway would. */
  const cutAfter = (input: ImportRow[], size: number, pages: number): RowPages<ImportRow> => ({
    total: input.length,
    open() {
      let at = 0;
      return {
        next: () => {
          if (at >= pages) return new Promise<never>(() => {});
          at++;
          return Promise.resolve(input.slice((at - 1) * size, at * size));
        },
      };
    },
  });
  const liveOps = (batchId: string) =>
    countRows(db, 'transaction', sql`"import_batch_id" = ${batchId} AND "deleted_at" IS NULL`);
  const batchOf = async (file: string) =>
    (
      await rows<{ id: string; status: string; deleted: number | null }>(
        db,
        sql`SELECT "id", "status", "deleted_at" FROM "import_batch" WHERE "file_name" = ${file}`,
        ['id', 'status', 'deleted'],
      )
    )[0];
  const unfinishedMarks = () => countRows(db, 'app_setting', sql`"key" LIKE 'import.unfinished.%'`);
  const journal = async () =>
    (await eventsOf(db, fx.book.id)).map((e) => `${e.seq} ${e.table} ${e.row} ${e.op}`);

  // The application ended after the first of three pages: 140 operations stood under a batch that
  // read "applied" with the file's 450 rows, and their events waited to be pushed.
  it('keeps a batch cut short after its first page out of the history, and takes it back at start with its journal', async () => {
    const pushedBefore = await journal();
    await db.run(
      sql`INSERT INTO "app_setting" ("key", "value", "updated_at")
          VALUES (${`sync.push_cursor.${fx.book.id}.quorva-cloud`}, ${String(pushedBefore.length)}, 1)`,
    );
    void applyImportBatch(
      db,
      {
        bookId: fx.book.id,
        source: 'csv',
        fileName: 'cut.csv',
        rows: cutAfter(draftRows(450), 150, 2),
        drafts: 420,
      },
      ctx(),
    );
    await expect
      .poll(async () => (await journal()).length, { timeout: 20_000 })
      .toBe(pushedBefore.length + 141);
    const batch = await batchOf('cut.csv');
    expect(await liveOps(batch?.id as string)).toBe(140);
    expect(await unfinishedMarks()).toBe(1);
    expect(await listImportBatches(db, fx.book.id)).toEqual([]);

    // Started again: the operations go, and so does every event of the batch, never pushed.
    expect(await rollbackUnfinishedImports(db, ctx())).toEqual([
      { batchId: batch?.id, fileName: 'cut.csv', removed: 140 },
    ]);
    expect(await liveOps(batch?.id as string)).toBe(0);
    expect(await journal()).toEqual(pushedBefore);
    expect(await batchOf('cut.csv')).toMatchObject({ status: 'rolled_back', deleted: expect.any(Number) });
    expect(await unfinishedMarks()).toBe(0);
    expect(await listImportBatches(db, fx.book.id)).toEqual([]);
    expect(await rollbackUnfinishedImports(db, ctx())).toEqual([]);
  }, 60_000);

  // Wherever the writing stops, the start leaves the book and its journal as they were before.
  it('takes back a batch cut after any of its pages to the book and journal it found', async () => {
    let run = 0;
    await fc.assert(
      fc.asyncProperty(
        fc.integer({ min: 2, max: 40 }),
        fc.integer({ min: 1, max: 9 }),
        fc.integer({ min: 2, max: 15 }),
        async (n, size, skipEvery) => {
          const pages = Math.ceil(n / size);
          // A page is written once the next has come: the first `cut` are, the one after is held.
          const cut = 1 + (run++ % pages);
          const file = `cut-${run}.csv`;
          const before = {
            journal: await journal(),
            live: await countRows(db, 'transaction', sql`"deleted_at" IS NULL`),
          };
          const input = draftRows(n, skipEvery);
          void applyImportBatch(
            db,
            {
              bookId: fx.book.id,
              source: 'csv',
              fileName: file,
              rows: cutAfter(input, size, cut + 1),
              drafts: 0,
            },
            ctx(),
          );
          const written = input.slice(0, Math.min(n, cut * size)).filter((r) => r.tx).length;
          await expect
            .poll(async () => (await journal()).length, { timeout: 20_000 })
            .toBe(before.journal.length + 1 + written);
          const undone = await rollbackUnfinishedImports(db, ctx());
          expect(undone.map((u) => [u.fileName, u.removed])).toEqual([[file, written]]);
          expect(await journal()).toEqual(before.journal);
          expect(await countRows(db, 'transaction', sql`"deleted_at" IS NULL`)).toBe(before.live);
          expect(await unfinishedMarks()).toBe(0);
        },
      ),
      { numRuns: 20 },
    );
  }, 120_000);

  it('rolls an unfinished batch back the journaled way when its first event was pushed already', async () => {
    void applyImportBatch(
      db,
      {
        bookId: fx.book.id,
        source: 'csv',
        fileName: 'sent.csv',
        rows: cutAfter(draftRows(40, 1000), 20, 2),
        drafts: 39,
      },
      ctx(),
    );
    await expect.poll(() => batchOf('sent.csv'), { timeout: 20_000 }).toBeDefined();
    const batch = await batchOf('sent.csv');
    await expect.poll(() => liveOps(batch?.id as string), { timeout: 20_000 }).toBe(19);
    const all = await journal();
    await db.run(
      sql`INSERT INTO "app_setting" ("key", "value", "updated_at")
          VALUES (${`sync.push_cursor.${fx.book.id}.quorva-cloud`}, ${String(all.length)}, 1)`,
    );
    expect(await rollbackUnfinishedImports(db, ctx())).toEqual([
      { batchId: batch?.id, fileName: 'sent.csv', removed: 19 },
    ]);
    const after = (await eventsOf(db, fx.book.id)).slice(all.length);
    expect(after.map((e) => `${e.table} ${e.op}`)).toEqual(Array(19).fill('transaction delete'));
    expect(await liveOps(batch?.id as string)).toBe(0);
    expect(await unfinishedMarks()).toBe(0);
  }, 60_000);

  it('marks a batch unfinished only while its pages are written, or until it is finished', async () => {
    const paged = await applyImportBatch(
      db,
      {
        bookId: fx.book.id,
        source: 'csv',
        fileName: 'paged.csv',
        rows: arrayPages(draftRows(30), 10),
        drafts: 28,
      },
      ctx(),
    );
    expect(await unfinishedMarks()).toBe(0);
    const open = await applyImportBatch(
      db,
      { bookId: fx.book.id, source: 'csv', fileName: 'open.csv', rows: draftRows(5), keepOpen: true },
      ctx(),
    );
    expect(await countRows(db, 'app_setting', sql`"key" = ${unfinishedImportKey(open.batchId)}`)).toBe(1);
    expect((await listImportBatches(db, fx.book.id)).map((b) => b.id)).toEqual([paged.batchId]);
    await finishImportBatch(db, open.batchId);
    expect(await unfinishedMarks()).toBe(0);
    expect((await listImportBatches(db, fx.book.id)).map((b) => b.id).sort()).toEqual(
      [paged.batchId, open.batchId].sort(),
    );
  });

  // The rollback dialog said "(5)" of a batch that held 4 operations, one debt row skipped.
  it('counts the operations a batch holds beside the rows of its file', async () => {
    const r = await applyImportBatch(
      db,
      { bookId: fx.book.id, source: 'alzex', fileName: 'a.csv', rows: draftRows(5, 4) },
      ctx(),
    );
    const [one] = await rows<{ id: string }>(
      db,
      sql`SELECT "id" FROM "transaction" WHERE "import_batch_id" = ${r.batchId} LIMIT 1`,
      ['id'],
    );
    await softDeleteTransaction(db, one?.id as string, ctx());
    const [batch] = await listImportBatches(db, fx.book.id);
    // Five rows, the first and the fifth without a draft, one operation deleted by hand.
    expect(batch).toMatchObject({ record_count: 5, operation_count: 2 });
  });

  it('rolls back what is left after hand deletions and journals only that', async () => {
    const r = await applyImportBatch(
      db,
      { bookId: fx.book.id, source: 'csv', fileName: 'a', rows: draftRows(20, 1000) },
      ctx(),
    );
    const ids = (
      await rows<{ id: string }>(
        db,
        sql`SELECT "id" FROM "transaction" WHERE "import_batch_id" = ${r.batchId} LIMIT 5`,
        ['id'],
      )
    ).map((x) => x.id);
    for (const id of ids) await softDeleteTransaction(db, id, ctx());
    const before = (await eventsOf(db, fx.book.id)).length;
    expect(await rollbackImportBatch(db, r.batchId, ctx())).toEqual({ revertedTx: 14 });
    const after = (await eventsOf(db, fx.book.id)).slice(before);
    expect(after).toHaveLength(14);
    expect(after.every((e) => e.op === 'delete')).toBe(true);
    expect((await listImportBatches(db, fx.book.id))[0]?.status).toBe('rolled_back');
    expect(await countRows(db, 'import_record')).toBe(20);
    expect(await getTransaction(db, ids[0] as string)).toBeNull();
  });

  it('matches suggestions by trimmed, case-folded names and skips rows without an account', async () => {
    await createCategory(db, { bookId: fx.book.id, name: 'Дом', kind: 'expense' }, ctx());
    const key = pendingAccountKey('Сбер', 'RUB');
    const result = await importParsedResult(
      db,
      {
        bookId: fx.book.id,
        source: 'csv',
        fileName: 'a',
        suggestedAccounts: [
          { name: 'Сбер', currency: 'RUB' },
          { name: ' сбер ', currency: 'RUB' },
          { name: 'Сбер', currency: 'USD', kind: 'weird' },
        ],
        suggestedCategories: [
          { name: 'Ремонт', kind: 'expense', path: ['дом', 'Ремонт'] },
          { name: 'Ремонт', kind: 'expense', path: [' Дом ', 'ремонт'] },
        ],
        suggestedCounterparties: [{ name: 'ООО' }, { name: ' ооо ' }, { name: ' ' }],
        rows: [
          {
            raw: 'a',
            tx: { accountId: key, kind: 'expense', amountMinor: 5, currency: 'RUB', occurredAt: 1 },
          },
          {
            raw: 'b',
            tx: {
              accountId: 'pending-account:Нет:RUB',
              kind: 'expense',
              amountMinor: 5,
              currency: 'RUB',
              occurredAt: 1,
            },
          },
        ],
      },
      ctx(),
    );
    expect(result).toMatchObject({
      inserted: 1,
      skipped: 1,
      createdAccounts: 2,
      createdCategories: 1,
      createdCounterparties: 1,
    });
    const colours = await rows(
      db,
      sql`SELECT "color", "kind" FROM "account" WHERE "name" = 'Сбер' ORDER BY "currency"`,
      ['color', 'kind'],
    );
    expect(colours).toEqual([
      { color: 'olive', kind: 'bank' },
      { color: 'amber', kind: 'bank' },
    ]);
    const skipped = await rows(db, sql`SELECT "error" FROM "import_record" WHERE "raw_data" = 'b'`, [
      'error',
    ]);
    expect(skipped).toEqual([{ error: 'Не создан счёт для строки (pending-account:Нет:RUB)' }]);
  });

  it('journals 250 new counterparties as each one’s own write would, a set-aside name staying aside', async () => {
    const aside = await createCounterparty(db, { bookId: fx.book.id, name: 'Магазин 7' }, ctx());
    await db.run(sql`UPDATE "counterparty" SET "deleted_at" = 1 WHERE "id" = ${aside.id}`);
    const lastSeq = async () =>
      Number(
        (
          await rows(db, sql`SELECT max("seq") AS "s" FROM "sync_event" WHERE "book_id" = ${fx.book.id}`, [
            's',
          ])
        )[0]?.s,
      );
    const seqBefore = await lastSeq();
    const names = Array.from({ length: 250 }, (_, i) => ({ name: `Магазин ${i}` }));
    const result = await importParsedResult(
      db,
      {
        bookId: fx.book.id,
        source: 'qif',
        fileName: 'a.qif',
        suggestedAccounts: [],
        suggestedCategories: [],
        suggestedCounterparties: names,
        rows: [],
      },
      ctx(),
    );
    expect(result.createdCounterparties).toBe(250);
    const made = await rows(
      db,
      sql`SELECT "id", "name", "deleted_at" FROM "counterparty" WHERE "book_id" = ${fx.book.id} AND "id" <> ${aside.id}`,
      ['id', 'name', 'deleted_at'],
    );
    expect(made).toHaveLength(250);
    // The older row of the name comes back; the new one goes aside in its place.
    expect(made.filter((r) => r.deleted_at !== null).map((r) => [r.name, r.deleted_at])).toEqual([
      ['Магазин 7', 1],
    ]);
    expect(
      await rows(db, sql`SELECT "deleted_at" FROM "counterparty" WHERE "id" = ${aside.id}`, ['d']),
    ).toEqual([{ d: null }]);
    // One insert event a row, numbered on from the book's last, its payload the row as written.
    const events = await rows(
      db,
      sql`SELECT "seq", "row_id", "op", "payload" FROM "sync_event" WHERE "table_name" = 'counterparty' AND "seq" > ${seqBefore} ORDER BY "seq"`,
      ['seq', 'row_id', 'op', 'payload'],
    );
    expect(events.map((e) => Number(e.seq))).toEqual(names.map((_, i) => seqBefore + 1 + i));
    expect(new Set(events.map((e) => e.row_id))).toEqual(new Set(made.map((r) => r.id)));
    // The same event and clocks as the counterparty written on its own.
    const own = async (id: unknown) => {
      const [e] = await rows(db, sql`SELECT "payload" FROM "sync_event" WHERE "row_id" = ${id}`, ['payload']);
      // Its own stamps and clock apart.
      const { name, created_at, updated_at, hlc, ...rest } = JSON.parse(String(e?.payload)) as Record<
        string,
        unknown
      >;
      const clocks = await rows(
        db,
        sql`SELECT "field_name" FROM "field_clock" WHERE "row_id" = ${id} ORDER BY "field_name"`,
        ['field'],
      );
      return { name, rest, fields: clocks.map((c) => c.field) };
    };
    const single = await own(aside.id);
    const bulk = await own(events[7]?.row_id);
    expect(bulk).toEqual({ ...single, name: 'Магазин 7' });
    expect(await countRows(db, 'field_clock', sql`"table_name" = 'counterparty'`)).toBe(
      251 * single.fields.length,
    );
  });

  it.each([
    ['a zero-amount draft', { amountMinor: 0 }],
    ['a host failure in the last statement', { currency: 'ZZZ' }],
  ])('leaves no account, category, counterparty or event behind after %s', async (_name, bad) => {
    const tables = [
      'account',
      'category',
      'counterparty',
      'transaction',
      'import_batch',
      'sync_event',
      'field_clock',
    ];
    const before = await Promise.all(tables.map((t) => countRows(db, t)));
    const draft = { kind: 'expense' as const, amountMinor: 5, currency: 'RUB', occurredAt: 1 };
    await expect(
      importParsedResult(
        db,
        {
          bookId: fx.book.id,
          source: 'csv',
          fileName: 'a',
          suggestedAccounts: [{ name: 'Тинькофф', currency: 'RUB' }],
          suggestedCategories: [{ name: 'Кафе', kind: 'expense', path: ['Еда', 'Кафе'] }],
          suggestedCounterparties: [{ name: 'Кофейня' }],
          rows: [
            { raw: 'a', tx: { ...draft, accountId: pendingAccountKey('Тинькофф', 'RUB') } },
            { raw: 'b', tx: { ...draft, accountId: fx.card.id, ...bad } },
          ],
        },
        ctx(),
      ),
    ).rejects.toThrow();
    expect(await Promise.all(tables.map((t) => countRows(db, t)))).toEqual(before);
  });
});
