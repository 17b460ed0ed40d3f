import { attachBatchExecutor, getBatchExecutor } from '@data/adapter';
import type { Store } from '@data/store';
import { freshStore } from '@data/testing';
import { testScript } from '@host/testing';
import type { Db } from '@repositories/statements';
import { contexts, counting, seedTestCurrencies } from '@repositories/testing';
import { sql } from 'drizzle-orm';
import { gzipSync, zipSync } from 'fflate';
import { beforeEach, describe, expect, it } from 'vitest';
import {
  buildDataFormatDocument,
  collectBookRows,
  createBookSnapshot,
  type DataFormatDocument,
  exportBookDocument,
  packSnapshotContainer,
  packSnapshotContainerAsync,
  restoreBookFromDocument,
  restoreBookSnapshot,
  type SnapshotAttachmentStore,
  unpackSnapshotContainer,
  unpackSnapshotContainerAsync,
} from './index';
import { buildFullBook, dumpTables, type FullBook, RESTAMPED, searchBesideScan } from './testing';

const meta = { deviceId: 'device-test', appName: 'квор.ва Desktop', appVersion: '1.0.3' };
const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;
const pack = async (doc: unknown) => (await packSnapshotContainerAsync(JSON.stringify(doc), [])).blob;

let store: Store;
let db: Db;
let book: FullBook;
const { ctx } = contexts('device-restore', null);

beforeEach(async () => {
  store = await freshStore();
  db = store.db;
  book = await buildFullBook(db, ctx);
});

const dumpOfBook = () => dumpTables(db, { omit: [...RESTAMPED] });

/** The rows a snapshot of the book carries (the fixture's rows without a book column are all the book's). */
function rowsOfBook(dump: Record<string, Record<string, unknown>[]>, bookId: string) {
  const out: Record<string, unknown[]> = {};
  for (const [table, rows] of Object.entries(dump)) {
    if (['sync_event', 'field_clock', 'app_setting'].includes(table)) continue;
    out[table] = rows.filter((r) => {
      if (table === 'book') return r.id === bookId;
      if (table === 'currency') return r.is_custom === 1;
      return 'book_id' in r ? r.book_id === bookId : true;
    });
  }
  return out;
}

describe('round trip', () => {
  it('fills every array and restores the book column by column, in place and into a fresh database', async () => {
    const { snapshot, stats } = await exportBookDocument(db, { bookId: book.bookId, meta });
    const d = snapshot as unknown as Record<string, unknown[]>;
    for (const name of [
      'currencies',
      'books',
      'members',
      'book_memberships',
      'account_groups',
      'accounts',
      'categories',
      'tags',
      'counterparties',
      'transactions',
      'transaction_splits',
      'transaction_tags',
      'planned_transaction_links',
      'transfer_links',
      'cross_book_transfer_links',
      'attachments',
      'budgets',
      'budget_categories',
      'budget_tags',
      'cashback_rules',
      'recurring_transactions',
      'import_batches',
      'budget_counterparties',
      'import_records',
    ]) {
      expect(d[name]?.length, name).toBeGreaterThan(0);
    }
    expect(stats).toMatchObject({ transactions: 8, accounts: 3, customCurrencies: 1, attachments: 1 });
    // Only book A's rows; the custom currency comes although only book B uses it.
    expect(snapshot.scope.books).toEqual([book.bookId]);
    expect(snapshot.currencies.map((c) => c.code)).toEqual(['XBT']);

    const before = await dumpOfBook();
    // A child category listed before its parent still finds it.
    const doc = clone(snapshot);
    doc.categories.reverse();
    const result = await restoreBookSnapshot(db, await pack(doc), { bookId: book.bookId, ctx: ctx() });
    // every table of the book's rows but its own row and the cross-book links: 22 - 2
    expect(result.tablesWiped).toBe(20);
    const after = await dumpOfBook();
    expect(after).toEqual(before);
    // The search column, filled in bulk during the restore, holds what the trigger wrote.
    expect(after.transaction?.map((r) => r.description_norm)).toContain('оплата по счёту №1');

    // A fresh database on another device: the same rows of book A.
    const fresh = await freshStore();
    await seedTestCurrencies(fresh.db, ctx);
    await restoreBookSnapshot(fresh.db, await pack(snapshot), { bookId: book.bookId, ctx: ctx() });
    const restored = await dumpTables(fresh.db, { omit: [...RESTAMPED] });
    expect(rowsOfBook(restored, book.bookId)).toEqual(rowsOfBook(before, book.bookId));
  });

  it('gives restored operations the search form the insert trigger writes, and the trigger back', async () => {
    const triggerSql = sql`SELECT "sql" FROM "sqlite_master" WHERE "type" = 'trigger' AND "name" = 'trg_transaction_description_norm_ins'`;
    const trigger = await db.all(triggerSql);
    const texts = [
      'Кофе в СТАРБАКС Coffee SHOP',
      'ЁЛКА ёлка Ёж',
      'АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ ABCDEFGHIJKLMNOPQRSTUVWXYZ',
      'Її Єє Ґ É Ä Ö ß Ω İ Ǆ 😀',
      '50% _скидка_ \\ "кавычки" ; END',
      '',
      null,
    ];
    const doc = clone((await exportBookDocument(db, { bookId: book.bookId, meta })).snapshot);
    doc.transactions.slice(0, texts.length).forEach((t, i) => {
      const row = t as Record<string, unknown>;
      if (texts[i] === null) delete row.description;
      else row.description = texts[i];
    });
    await restoreBookFromDocument(db, doc, { bookId: book.bookId, ctx: ctx() });
    expect(await db.all(triggerSql)).toEqual(trigger);
    // The same texts through the trigger, one inserted row at a time.
    await db.run(sql`INSERT INTO "transaction" ("id", "book_id", "account_id", "kind", "amount_minor", "currency",
        "occurred_at", "description", "created_at", "updated_at", "hlc", "device_id")
      SELECT 'ref-' || "id", "book_id", "account_id", 'expense', -1, "currency", "occurred_at",
        "description", "created_at", "updated_at", "hlc", "device_id"
      FROM "transaction" WHERE "book_id" = ${book.bookId}`);
    const rows = (await dumpTables(db, { tables: ['transaction'] })).transaction ?? [];
    const normOf = new Map(rows.map((r) => [String(r.id), r.description_norm]));
    const restored = rows.filter((r) => r.book_id === book.bookId && !String(r.id).startsWith('ref-'));
    expect(restored.map((r) => r.description)).toEqual(expect.arrayContaining(texts));
    for (const r of restored)
      expect(r.description_norm, String(r.description)).toBe(normOf.get(`ref-${r.id}`));
  });

  it('answers searches after restores as the scan does, its index whole, and leaves the other book alone', async () => {
    const texts = ['Кофе в СТАРБАКС', 'ЁЛКА и ёлка', 'Їжак КОФЕ', '50% _скидка_', 'кофейня у дома', null];
    // Another book in the same database, with words the restored one uses too.
    const other = { bookId: 'book-other' };
    await testScript(`
      INSERT INTO "book" ("id", "name", "kind", "default_currency", "created_at", "updated_at", "hlc", "device_id")
        SELECT 'book-other', 'Другая', 'personal', "default_currency", 1, 1, 'h', 'd' FROM "book" WHERE "id" = '${book.bookId}';
      INSERT INTO "account" ("id", "book_id", "name", "kind", "currency", "created_at", "updated_at", "hlc", "device_id")
        SELECT 'account-other', 'book-other', 'Наличные', 'cash', "default_currency", 1, 1, 'h', 'd' FROM "book" WHERE "id" = 'book-other';
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12)
      INSERT INTO "transaction" ("id", "book_id", "account_id", "kind", "amount_minor", "currency", "occurred_at",
          "description", "created_at", "updated_at", "hlc", "device_id")
        SELECT 'op-other-' || i, 'book-other', 'account-other', 'expense', -i, "default_currency", i,
          CASE i % 3 WHEN 0 THEN 'Кофе у дома ' || i WHEN 1 THEN 'СКИДКА ' || i ELSE NULL END, 1, 1, 'h', 'd'
        FROM n, "book" WHERE "book"."id" = 'book-other';
    `);
    const otherRows = await collectBookRows(db, other.bookId);
    const doc = clone((await exportBookDocument(db, { bookId: book.bookId, meta })).snapshot);
    doc.transactions.forEach((t, i) => {
      const row = t as Record<string, unknown>;
      const text = texts[i % texts.length];
      if (text === null) delete row.description;
      else row.description = text;
    });
    await restoreBookFromDocument(db, doc, { bookId: book.bookId, ctx: ctx() });
    await restoreBookFromDocument(db, clone(doc), { bookId: book.bookId, ctx: ctx() });
    await testScript(
      `INSERT INTO "transaction_search" ("transaction_search", rank) VALUES ('integrity-check', 1)`,
    );
    expect(await collectBookRows(db, other.bookId)).toEqual(otherRows);
    for (const bookId of [book.bookId, other.bookId]) {
      for (const { word, listed, scanned } of await searchBesideScan(db, bookId)) {
        expect(listed, `${bookId === book.bookId ? 'restored' : 'other'}: ${word}`).toEqual(scanned);
        if (bookId === other.bookId && word === 'у дома') expect(listed.length).toBeGreaterThan(0);
      }
    }
  });

  it('writes the layouts as the format says', async () => {
    const rows = await collectBookRows(db, book.bookId);
    const op = rows.transactions?.find((t) => t.id === book.ids.income);
    expect(Object.keys(op ?? {})).toEqual([
      'id',
      'book_id',
      'account_id',
      'category_id',
      'counterparty_id',
      'kind',
      'amount_minor',
      'currency',
      'occurred_at',
      'description',
      'is_pending',
      'tags',
      'attributes',
      'created_at',
      'updated_at',
      'status',
    ]);
    expect(op).toMatchObject({
      is_pending: false,
      tags: [book.ids.tagWork],
      occurred_at: '2024-03-14T10:00:00.000Z',
    });
    const lunch = rows.transactions?.find((t) => t.id === book.ids.lunch);
    expect(lunch && 'tags' in lunch).toBe(false);
    const budget = rows.budgets?.[0];
    expect(budget).toMatchObject({ categories: [book.ids.food], tags: [book.ids.tagTrip], rollover: true });
    const cps = rows.counterparties ?? [];
    expect(cps.find((c) => c.id === book.ids.bank)?.is_favorite).toBe(true);
    expect('is_favorite' in (cps.find((c) => c.id === book.ids.client) ?? {})).toBe(false);
    const doc = buildDataFormatDocument({}, { deviceId: 'd', exportedAt: Date.UTC(2024, 2, 15, 10) });
    expect(Object.keys(doc).slice(0, 6)).toEqual([
      'format',
      'format_version',
      'format_url',
      'exported_at',
      'exported_by',
      'scope',
    ]);
    expect(doc).toMatchObject({
      format: 'quorva',
      format_version: '1.0',
      exported_at: '2024-03-15T10:00:00.000Z',
      exported_by: { app_name: 'квор.ва', app_version: '0.0.0', device_id: 'd' },
      scope: { books: [], include_attachments: false, include_archived: true },
      planned_transaction_links: [],
    });
  });

  it('restores a document of the first layouts as those layouts say, keeping the passport in place', async () => {
    const { snapshot } = await exportBookDocument(db, { bookId: book.bookId, meta });
    const doc = clone(snapshot) as unknown as Record<string, unknown>;
    for (const key of ['budget_counterparties', 'import_records']) delete doc[key];
    doc.planned_transaction_links = [];
    doc.cross_book_transfer_links = [];
    const strip = (rows: unknown, fields: string[]) => {
      for (const r of rows as Record<string, unknown>[]) for (const f of fields) delete r[f];
    };
    strip(doc.books, ['legal_name', 'inn', 'ogrn', 'kpp', 'tax_regime', 'vat_enabled', 'main_account_id']);
    strip(doc.transactions, ['status', 'expected_at']);
    strip(doc.counterparties, ['ogrn', 'kpp', 'address', 'egrul_status', 'legal_form']);
    await restoreBookSnapshot(db, await pack(doc), { bookId: book.bookId, ctx: ctx() });
    const [bookRow] =
      (await dumpTables(db, { tables: ['book'] })).book?.filter((b) => b.id === book.bookId) ?? [];
    expect(bookRow).toMatchObject({ inn: '500100732259', main_account_id: book.ids.card, kind: 'business' });
    const plan = (await dumpTables(db, { tables: ['transaction'] })).transaction?.find(
      (t) => t.id === book.ids.plan,
    );
    expect(plan?.status).toBe('completed');
    // The cross-book link has no keys and outlives the wipe.
    expect(
      (await dumpTables(db, { tables: ['cross_book_transfer_link'] })).cross_book_transfer_link,
    ).toHaveLength(1);
  });

  it('brings a deleted book back and leaves another book’s category of the same id alone', async () => {
    const { snapshot } = await exportBookDocument(db, { bookId: book.bookId, meta });
    await db.run(sql`UPDATE "book" SET "deleted_at" = 1, "name" = 'удалена' WHERE "id" = ${book.bookId}`);
    const doc = clone(snapshot);
    // A counterparty rule that also names a category keeps only the counterparty.
    const rule = doc.cashback_rules.find((r) => r.id === book.ids.cashCp);
    if (rule) rule.category = 'Кафе';
    const result = await restoreBookFromDocument(db, doc, { bookId: book.bookId, ctx: ctx() });
    expect(result.tablesWiped).toBe(20);
    const dump = await dumpTables(db, { tables: ['book', 'category', 'cashback_rule'] });
    expect(dump.book?.find((b) => b.id === book.bookId)).toMatchObject({
      deleted_at: null,
      name: 'ИП Иванов',
    });
    const bCafe = dump.category?.find((c) => c.id === book.ids.cafe && c.book_id === book.otherBookId);
    expect(bCafe?.parent_id).toBe(book.ids.bRoot);
    const aCafe = dump.category?.find((c) => c.id === book.ids.cafe && c.book_id === book.bookId);
    expect(aCafe?.parent_id).toBe(book.ids.food);
    expect(dump.cashback_rule?.find((r) => r.id === book.ids.cashCp)?.category).toBeNull();
  });

  it('exports an empty book without asking for children', async () => {
    const { db: watched, texts } = counting(db);
    const executor = getBatchExecutor(db);
    if (executor) attachBatchExecutor(watched, executor);
    const { snapshot, stats } = await exportBookDocument(watched, { bookId: book.otherBookId, meta });
    expect(stats.transactions).toBe(1);
    await db.run(sql`DELETE FROM "cross_book_transfer_link"`);
    await db.run(sql`DELETE FROM "transaction" WHERE "book_id" = ${book.otherBookId}`);
    texts.length = 0;
    const empty = await exportBookDocument(watched, { bookId: book.otherBookId, meta });
    expect(empty.stats.transactions).toBe(0);
    expect(empty.snapshot.transaction_splits).toEqual([]);
    expect(texts.some((t) => t.includes('"transaction_split"') || t.includes('"attachment"'))).toBe(false);
    expect(snapshot.planned_transaction_links).toEqual([]);
  });
});

describe('containers', () => {
  it('packs the same document to the same bytes, and reads gzip and both ZIP names', async () => {
    const json = JSON.stringify({ format: 'quorva', n: 1 });
    expect(await pack(JSON.parse(json))).toEqual(await pack(JSON.parse(json)));
    expect(packSnapshotContainer(json, []).blob).toEqual(packSnapshotContainer(json, []).blob);
    expect(unpackSnapshotContainer(packSnapshotContainer(json, []).blob).json).toBe(json);
    expect((await unpackSnapshotContainerAsync(await pack(JSON.parse(json)))).json).toBe(json);
    const bytes = new Uint8Array([1, 2, 3]);
    const sha = 'b'.repeat(64);
    const zipped = packSnapshotContainer(json, [
      { sha256: sha, bytes },
      { sha256: sha, bytes },
    ]);
    expect(zipped.plaintextBytes).toBe(json.length + 3);
    expect(unpackSnapshotContainer(zipped.blob)).toEqual({
      json,
      attachments: [{ sha256: sha, bytes }],
    });
    const legacy = zipSync({ 'data.quorva.json': new TextEncoder().encode(json), 'notes.txt': bytes });
    expect(unpackSnapshotContainer(legacy).json).toBe(json);
  });

  it('carries attachment files in a ZIP and hands back only files that match their digest', async () => {
    const file = new Uint8Array([37, 80, 68, 70]);
    const { sha256 } = await import('@noble/hashes/sha2.js');
    const { bytesToHex } = await import('@noble/hashes/utils.js');
    const digest = bytesToHex(sha256(file));
    await db.run(
      sql`UPDATE "attachment" SET "sha256" = ${digest}, "storage_uri" = ${`local:${digest}`} WHERE "id" = ${book.ids.attachment as string}`,
    );
    const put: Uint8Array[] = [];
    const files: SnapshotAttachmentStore = {
      get: async (_book, sha) => (sha === digest ? file : null),
      put: async ({ bytes }) => {
        put.push(bytes);
      },
    };
    const created = await createBookSnapshot(db, { bookId: book.bookId, meta, attachmentStore: files });
    expect(created).toMatchObject({ attachmentsPacked: 1, attachmentBytesPacked: 4 });
    expect([...created.blob.subarray(0, 4)]).toEqual([0x50, 0x4b, 0x03, 0x04]);
    const restored = await restoreBookSnapshot(db, created.blob, {
      bookId: book.bookId,
      ctx: ctx(),
      attachmentStore: files,
    });
    expect(restored.attachmentsRestored).toBe(1);
    expect(put).toEqual([file]);
    // A file under a name its bytes do not hash to is not restored.
    const forged = (
      await packSnapshotContainer(created.snapshotJson, [{ sha256: 'c'.repeat(64), bytes: file }])
    ).blob;
    const again = await restoreBookSnapshot(db, forged, {
      bookId: book.bookId,
      ctx: ctx(),
      attachmentStore: files,
    });
    expect(again.attachmentsRestored).toBe(0);
  });
});

describe('refused snapshots leave every row as it was', () => {
  type Case = [name: string, blob: () => Promise<Uint8Array>, message: RegExp, bookId?: () => string];
  const docOf = async () => clone((await exportBookDocument(db, { bookId: book.bookId, meta })).snapshot);
  const edited = (edit: (doc: DataFormatDocument) => void) => async () => {
    const doc = await docOf();
    edit(doc);
    return await pack(doc);
  };
  const cases: Case[] = [
    [
      'another book',
      async () => pack(await docOf()),
      /^Snapshot не содержит книгу .+: books=/,
      () => book.otherBookId,
    ],
    [
      'another format',
      edited((d) => {
        d.format = 'other';
      }),
      /^Snapshot blob — не формат данных квор\.ва: format=other$/,
    ],
    [
      'format version 2.0',
      edited((d) => {
        d.format_version = '2.0';
      }),
      /версии формата 2\.0/,
    ],
    [
      'a bad ISO time',
      edited((d) => {
        (d.transactions[0] as Record<string, unknown>).occurred_at = '15.03.2024';
      }),
      /^Невалидная ISO-дата в snapshot: 15\.03\.2024$/,
    ],
    [
      'a ZIP without data.json',
      async () => zipSync({ 'other.json': new Uint8Array([123, 125]) }),
      /^Snapshot zip без data\.json$/,
    ],
    [
      'gzip garbage',
      async () =>
        new Uint8Array([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 0xff, 0xff, 0xff, 1, 2, 3, 4, 5, 0, 0, 0]),
      /gzip/,
    ],
    ['not gzip at all', async () => new TextEncoder().encode('{"format":"quorva"}'), /ни ZIP, ни gzip/],
    ['a gzip bomb', async () => gzipSync(new Uint8Array(80 * 2 ** 20)), /слишком большой/],
    [
      'a child row of another book’s operation',
      edited((d) => {
        d.transaction_splits.push({
          ...d.transaction_splits[0],
          id: 'split-x',
          transaction_id: book.ids.crossIn,
        });
      }),
      /transaction_splits\.transaction_id ссылается на строку вне книги/,
    ],
    [
      'an operation on another book’s account',
      edited((d) => {
        (d.transactions[0] as Record<string, unknown>).account_id = book.ids.bAccount;
      }),
      /transactions\.account_id ссылается на строку вне книги/,
    ],
    [
      'a path-like digest',
      edited((d) => {
        const a = d.attachments[0] as Record<string, unknown>;
        a.sha256 = '../../../.ssh/id_rsa';
        a.storage_uri = `local:${a.sha256}`;
      }),
      /недопустимый SHA-256/,
    ],
    [
      'a row the database refuses half-way',
      edited((d) => {
        // An id that another book's account holds: the batch fails after the wipe ran.
        d.accounts.push({ ...d.accounts[0], id: book.ids.bAccount });
      }),
      /UNIQUE|constraint/i,
    ],
  ];

  it.each(cases)(
    '%s',
    async (_name, blob, message, bookId) => {
      const bytes = await blob();
      const before = await dumpTables(db);
      await expect(
        restoreBookSnapshot(db, bytes, {
          bookId: bookId ? bookId() : book.bookId,
          ctx: ctx(),
          limits: { maxInflatedBytes: 64 * 1024 * 1024 },
        }),
      ).rejects.toThrow(message);
      expect(await dumpTables(db)).toEqual(before);
      // The bomb compresses and inflates tens of megabytes: a loaded machine needs more than 20 s.
    },
    60_000,
  );

  it('bounds ZIP entries and trusts no gzip trailer', async () => {
    const many: Record<string, Uint8Array> = {};
    for (let i = 0; i < 12; i++) many[`attachments/${String(i).padStart(64, '0')}`] = new Uint8Array([i]);
    many['data.json'] = new Uint8Array([123, 125]);
    expect(() => unpackSnapshotContainer(zipSync(many), { maxEntries: 10 })).toThrow(/больше 10 файлов/);
    // A trailer that claims a small size lets no large text through, on either inflater.
    const gz = gzipSync(new Uint8Array(8 * 2 ** 20));
    gz.set([10, 0, 0, 0], gz.length - 4);
    expect(unpackSnapshotContainer(gz, { maxInflatedBytes: 2 ** 20 }).json).toHaveLength(10);
    await expect(unpackSnapshotContainerAsync(gz, { maxInflatedBytes: 2 ** 20 })).rejects.toThrow(
      /слишком большой/,
    );
  });
});
