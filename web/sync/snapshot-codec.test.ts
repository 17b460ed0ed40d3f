// The sync snapshot through the book data format: a device that starts from it holds the same
// rows (deleted ones too) and field clocks as the device that wrote it.
import { newId } from '@data/ids';
import type { WriteContext } from '@data/store';
import { packSnapshotContainer, readSnapshotDocument } from '@format/index';
import { getMemberRoles } from '@repositories/books';
import { createCounterparty, softDeleteCounterparty } from '@repositories/counterparties';
import { addBookMembership } from '@repositories/membership-writes';
import { closePlannedTransaction } from '@repositories/planned-payments';
import { type Db, selectRows } from '@repositories/statements';
import { bookWithAccounts, seedTestCurrencies } from '@repositories/testing';
import { createTransaction } from '@repositories/transaction-writes';
import { sql } from 'drizzle-orm';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../tools/cloud-standin/server';
import { QuorvaCloudAdapter } from './cloud-adapter';
import { createSyncEngine } from './create-engine';
import { FetchHttpClient } from './http';
import { SnapshotClocksRefused } from './protocol';
import {
  collectRowsJson,
  dataFormatSnapshotCodec,
  type RowsPageReader,
  SYNC_CLOCKS_KEY,
  SYNC_ROWS_KEY,
} from './snapshot-codec';
import { unlistedMemberships } from './snapshot-memberships';
import { addDevice, type Device, startDevices, stopDevices } from './testing';

let cloud: CloudStandin;
let token: string;
beforeAll(async () => {
  cloud = await startCloudStandin();
  token = cloud.hooks.createUser('codec@example.test').accessToken;
});
afterAll(async () => {
  await stopDevices();
  await cloud.stop();
});

const ctxOf = (d: Device) => (): WriteContext => ({
  deviceId: d.deviceId,
  actorMemberId: null,
  now: Date.now(),
  hlc: d.hlc.next(),
});
const engine = (d: Device, bookId: string) =>
  createSyncEngine({
    db: d.db,
    bookId,
    connection: {
      provider: 'quorva-cloud',
      config: { apiBase: cloud.url, accessToken: token },
      connectedAt: 0,
    },
    adapter: new QuorvaCloudAdapter(new FetchHttpClient(), { apiBase: cloud.url, accessToken: token }),
    deviceId: d.deviceId,
    deviceName: d.name,
    hlc: d.hlc,
    appVersion: 'test',
  });

// A delete's own clock may sit in the journal or as a field clock; the merge takes the newer of the two.
const bookState = (db: Db, bookId: string) =>
  Promise.all([
    selectRows(
      db,
      sql`SELECT "id", "status", "amount_minor", "deleted_at" IS NOT NULL, "description_norm" FROM "transaction" WHERE "book_id" = ${bookId} ORDER BY "id"`,
      ['id', 'status', 'amount', 'deleted', 'search'],
    ),
    selectRows(
      db,
      sql`SELECT l."id", l."amount_minor" FROM "planned_transaction_link" l JOIN "transaction" t ON t."id" = l."planned_transaction_id" WHERE t."book_id" = ${bookId} ORDER BY l."id"`,
      ['id', 'amount'],
    ),
    selectRows(
      db,
      sql`SELECT "id", "name", "deleted_at" IS NOT NULL FROM "counterparty" WHERE "book_id" = ${bookId} ORDER BY "id"`,
      ['id', 'name', 'deleted'],
    ),
    selectRows(
      db,
      sql`SELECT "table_name", "row_id", "field_name", "hlc" FROM "field_clock"
          WHERE "row_id" IN (SELECT "id" FROM "transaction" WHERE "book_id" = ${bookId} UNION SELECT "id" FROM "counterparty" WHERE "book_id" = ${bookId})
            AND "field_name" != 'deleted_at'
          ORDER BY 1, 2, 3`,
      ['t', 'r', 'f', 'h'],
    ),
  ]);

test('a planned payment, its link and a deleted counterparty survive compaction with their clocks', async () => {
  const [a] = (await startDevices(['codec-a'])) as [Device];
  await seedTestCurrencies(a.db, ctxOf(a));
  const { book, card } = await bookWithAccounts(a.db, ctxOf(a));
  const plan = await createTransaction(
    a.db,
    {
      bookId: book.id,
      accountId: card.id,
      kind: 'expense',
      amountMinor: 10_000,
      currency: 'RUB',
      occurredAt: Date.now(),
      status: 'planned',
      expectedAt: Date.now() + 86_400_000,
    },
    ctxOf(a)(),
  );
  const paid = await createTransaction(
    a.db,
    {
      bookId: book.id,
      accountId: card.id,
      kind: 'expense',
      amountMinor: 4_000,
      currency: 'RUB',
      occurredAt: Date.now(),
      description: 'Кафе ЁЛКА',
    },
    ctxOf(a)(),
  );
  await closePlannedTransaction(
    a.db,
    { bookId: book.id, plannedId: plan.id, actualId: paid.id, amountMinor: 4_000 },
    ctxOf(a)(),
  );
  const tag = await createCounterparty(a.db, { bookId: book.id, name: 'Отпуск' }, ctxOf(a)());
  await softDeleteCounterparty(a.db, tag.id, { reassignTo: null }, ctxOf(a)());
  await engine(a, book.id).syncOnce();
  const compaction = await engine(a, book.id).compactify();
  expect(compaction.compactionSeq).toBeGreaterThan(0);

  const b = await addDevice('codec-b');
  await seedTestCurrencies(b.db, ctxOf(b));
  const r = await engine(b, book.id).pull();
  expect(r.resetTriggered).toBe(true);
  const [ta, tb] = await Promise.all([bookState(a.db, book.id), bookState(b.db, book.id)]);
  expect(tb).toEqual(ta);
  expect(tb[1]).toHaveLength(1);
  expect(tb[0].map((r) => (r as { search: unknown }).search)).toContain('кафе ёлка');
  expect(tb[2]).toEqual([{ id: tag.id, name: 'Отпуск', deleted: 1 }]);
});

test("a snapshot whose rows would take over another book's row is refused", async () => {
  const [a] = (await startDevices(['codec-c'])) as [Device];
  await seedTestCurrencies(a.db, ctxOf(a));
  const mine = await bookWithAccounts(a.db, ctxOf(a), 'Моя');
  const other = await bookWithAccounts(a.db, ctxOf(a), 'Чужая');
  const blob = await dataFormatSnapshotCodec.serialize(a.db, mine.book.id, {
    deviceId: a.deviceId,
    applicationName: 'x',
    applicationVersion: '1',
  });
  const { doc } = readSnapshotDocument(blob);
  const rows = (
    doc as unknown as Record<string, { tables: Record<string, { columns: string[]; rows: unknown[][] }> }>
  )[SYNC_ROWS_KEY];
  const accounts = rows?.tables.account;
  expect(accounts).toBeDefined();
  const at = accounts?.columns.indexOf('id') as number;
  // A forged account row with the id of the other book's account.
  accounts?.rows.push(accounts.rows[0]?.map((v, i) => (i === at ? other.card.id : v)) as unknown[]);
  const forged = packSnapshotContainer(JSON.stringify(doc), []).blob;
  await expect(dataFormatSnapshotCodec.restore(a.db, mine.book.id, forged, ctxOf(a)())).rejects.toThrow();
  const [card] = await selectRows(a.db, sql`SELECT "book_id" FROM "account" WHERE "id" = ${other.card.id}`, [
    'book',
  ]);
  expect(card).toEqual({ book: other.book.id });
});

test.each([
  ['bytes that are no container', () => new TextEncoder().encode('not a snapshot at all')],
  ['a gzip of no JSON', () => packSnapshotContainer('{"format":', []).blob],
  ['a cut gzip', () => packSnapshotContainer('{"a":1}'.repeat(1000), []).blob.slice(0, 40)],
])('%s is refused and the book stays as it was', async (_name, make) => {
  const [a] = (await startDevices(['codec-d'])) as [Device];
  await seedTestCurrencies(a.db, ctxOf(a));
  const { book } = await bookWithAccounts(a.db, ctxOf(a));
  const before = await bookState(a.db, book.id);
  const accounts = () =>
    selectRows(a.db, sql`SELECT "id", "name" FROM "account" WHERE "book_id" = ${book.id} ORDER BY "id"`, [
      'id',
      'name',
    ]);
  const accountsBefore = await accounts();
  await expect(dataFormatSnapshotCodec.restore(a.db, book.id, make(), ctxOf(a)())).rejects.toThrow();
  expect(await bookState(a.db, book.id)).toEqual(before);
  expect(await accounts()).toEqual(accountsBefore);
});

test('a cross-book link made here and missing from the snapshot keeps its clocks through the restore', async () => {
  const [a] = (await startDevices(['codec-e'])) as [Device];
  await seedTestCurrencies(a.db, ctxOf(a));
  const { book, card } = await bookWithAccounts(a.db, ctxOf(a));
  const op = await createTransaction(
    a.db,
    {
      bookId: book.id,
      accountId: card.id,
      kind: 'expense',
      amountMinor: 100,
      currency: 'RUB',
      occurredAt: 1,
    },
    ctxOf(a)(),
  );
  const link = async (id: string) => {
    const { hlc } = ctxOf(a)();
    await a.db.run(
      sql`INSERT INTO "cross_book_transfer_link" ("id", "source_book_id", "source_transaction_id", "target_book_id", "target_transaction_id", "created_at", "updated_at", "hlc", "device_id")
          VALUES (${id}, ${book.id}, ${op.id}, 'other-book', 'other-op', 1, 1, ${hlc}, ${a.deviceId})`,
    );
    await a.db.run(
      sql`INSERT INTO "field_clock" VALUES ('cross_book_transfer_link', ${id}, 'target_book_id', ${hlc}, ${a.deviceId})`,
    );
    return hlc;
  };
  const clocks = () =>
    selectRows(
      a.db,
      sql`SELECT "row_id", "hlc" FROM "field_clock" WHERE "table_name" = 'cross_book_transfer_link' ORDER BY "row_id"`,
      ['row', 'hlc'],
    );
  await link('link-in-snapshot');
  const blob = await dataFormatSnapshotCodec.serialize(a.db, book.id, {
    deviceId: a.deviceId,
    applicationName: 'x',
    applicationVersion: '1',
  });
  await link('link-made-after');
  const before = await clocks();
  await dataFormatSnapshotCodec.restore(a.db, book.id, blob, ctxOf(a)());
  expect(await clocks()).toEqual(before);
});

test("an edit of a planned payment's link reaches a device that has the link", async () => {
  const [a, b] = (await startDevices(['codec-f', 'codec-g'])) as [Device, Device];
  for (const d of [a, b]) await seedTestCurrencies(d.db, ctxOf(d));
  const { book, card } = await bookWithAccounts(a.db, ctxOf(a));
  const base = { bookId: book.id, accountId: card.id, kind: 'expense' as const, currency: 'RUB' };
  const plan = await createTransaction(
    a.db,
    { ...base, amountMinor: 10_000, occurredAt: 1, status: 'planned', expectedAt: 2 },
    ctxOf(a)(),
  );
  const paid = await createTransaction(a.db, { ...base, amountMinor: 4_000, occurredAt: 1 }, ctxOf(a)());
  await closePlannedTransaction(
    a.db,
    { bookId: book.id, plannedId: plan.id, actualId: paid.id, amountMinor: 4_000 },
    ctxOf(a)(),
  );
  await engine(a, book.id).syncOnce();
  await engine(b, book.id).syncOnce();
  const linkOf = (d: Device) =>
    selectRows<{ id: string; amount: number }>(
      d.db,
      sql`SELECT "id", "amount_minor" FROM "planned_transaction_link" WHERE "planned_transaction_id" = ${plan.id}`,
      ['id', 'amount'],
    );
  const [link] = await linkOf(a);
  const { recordSyncEvent } = await import('@repositories/change-journal');
  const ctx = ctxOf(a)();
  await a.db.run(sql`UPDATE "planned_transaction_link" SET "amount_minor" = 3000 WHERE "id" = ${link?.id}`);
  await recordSyncEvent(
    a.db,
    {
      bookId: book.id,
      tableName: 'planned_transaction_link',
      rowId: String(link?.id),
      op: 'update',
      fields: { amount_minor: 3000 },
    },
    ctx,
  );
  await engine(a, book.id).syncOnce();
  await engine(b, book.id).pull();
  expect(await linkOf(b)).toEqual([{ id: link?.id, amount: 3000 }]);
});

test('the clocks a snapshot carries are the ones written, however each entry is stored', async () => {
  const [a] = (await startDevices(['codec-clocks'])) as [Device];
  await seedTestCurrencies(a.db, ctxOf(a));
  const { book, card } = await bookWithAccounts(a.db, ctxOf(a));
  const op = (amountMinor: number) =>
    createTransaction(
      a.db,
      { bookId: book.id, accountId: card.id, kind: 'expense', amountMinor, currency: 'RUB', occurredAt: 1 },
      ctxOf(a)(),
    );
  const [one, two, three] = [await op(100), await op(200), await op(300)];
  const blob = await dataFormatSnapshotCodec.serialize(a.db, book.id, {
    deviceId: a.deviceId,
    applicationName: 'x',
    applicationVersion: '1',
  });
  const { doc } = readSnapshotDocument(blob);
  const record = doc as unknown as Record<string, unknown>;
  const rows = (record[SYNC_ROWS_KEY] as { tables: Record<string, { columns: string[]; rows: unknown[][] }> })
    .tables;
  const h = (n: number) => `000000000000000${n}:0000:aaaaaaaa`;
  // Each table's rows get their own clocks, so the entries can match them or not.
  const stamp = (table: string, hlcOf: (id: string) => string) => {
    const t = rows[table] as { columns: string[]; rows: unknown[][] };
    const [id, hlc] = [t.columns.indexOf('id'), t.columns.indexOf('hlc')];
    for (const r of t.rows) r[hlc] = hlcOf(String(r[id]));
    return t.rows.map((r) => String(r[id]));
  };
  const accounts = stamp('account', () => h(1));
  stamp('book', () => h(2));
  stamp('transaction', (id) => (id === one.id ? h(3) : id === two.id ? h(4) : h(5)));
  record[SYNC_CLOCKS_KEY] = {
    version: 1,
    sets: [['amount_minor', 'kind'], ['name'], ['description'], ['deleted_at']],
    tables: {
      // Every account at its own clock with one set.
      account: accounts.map((id) => [id, h(1), 1]),
      book: [[book.id, h(2), 1]],
      transaction: [
        // At the row's clock, but the only one of its set.
        [one.id, h(3), 0],
        // Two entries for one row: some fields edited later.
        [two.id, h(4), 0],
        [two.id, h(7), 2],
        // A clock other than the row's, and a delete's clock.
        [three.id, h(6), 0],
        [three.id, h(8), 3],
        // A row the snapshot does not hold.
        ['ghost', h(9), 2],
      ],
    },
  };
  const forged = packSnapshotContainer(JSON.stringify(doc), []).blob;
  const b = await addDevice('codec-clocks-b');
  await seedTestCurrencies(b.db, ctxOf(b));
  // Once on a fresh device, once over the book and clocks of the device that wrote it.
  for (const d of [b, a]) {
    // A clock left of a row gone from the table: the snapshot's clock of that field replaces it.
    await d.db.run(
      sql`INSERT INTO "field_clock" VALUES ('transaction', 'ghost', 'description', ${h(1)}, 'stale')`,
    );
    await dataFormatSnapshotCodec.restore(d.db, book.id, forged, ctxOf(d)());
    const clocks = await selectRows(
      d.db,
      sql`SELECT "table_name", "row_id", "field_name", "hlc", "device_id" = ${d.deviceId} FROM "field_clock"
          WHERE "row_id" IN (${sql.join(
            [book.id, one.id, two.id, three.id, 'ghost', ...accounts].map((id) => sql`${id}`),
            sql`, `,
          )})
          ORDER BY 1, 2, 3`,
      ['t', 'r', 'f', 'h', 'mine'],
    );
    const c = (t: string, r: string, f: string, n: number) => ({ t, r, f, h: h(n), mine: 1 });
    expect(clocks).toEqual(
      [
        ...accounts.map((id) => c('account', id, 'name', 1)),
        c('book', book.id, 'name', 2),
        c('transaction', one.id, 'amount_minor', 3),
        c('transaction', one.id, 'kind', 3),
        c('transaction', two.id, 'amount_minor', 4),
        c('transaction', two.id, 'description', 7),
        c('transaction', two.id, 'kind', 4),
        c('transaction', three.id, 'amount_minor', 6),
        c('transaction', three.id, 'deleted_at', 8),
        c('transaction', three.id, 'kind', 6),
        c('transaction', 'ghost', 'description', 9),
      ].sort((x, y) => (x.t + x.r + x.f < y.t + y.r + y.f ? -1 : 1)),
    );
  }
});

test('a fresh device takes each clock entry with its own one of many field sets', async () => {
  const [a] = (await startDevices(['codec-sets'])) as [Device];
  await seedTestCurrencies(a.db, ctxOf(a));
  const { book, card } = await bookWithAccounts(a.db, ctxOf(a));
  const op = await createTransaction(
    a.db,
    {
      bookId: book.id,
      accountId: card.id,
      kind: 'expense',
      amountMinor: 700,
      currency: 'RUB',
      occurredAt: 5,
    },
    ctxOf(a)(),
  );
  // A main account, set once the accounts exist, and a deleted operation, which arrives deleted.
  const gone = await createTransaction(
    a.db,
    { bookId: book.id, accountId: card.id, kind: 'income', amountMinor: 300, currency: 'RUB', occurredAt: 6 },
    ctxOf(a)(),
  );
  await a.db.run(sql`UPDATE "transaction" SET "deleted_at" = 9 WHERE "id" = ${gone.id}`);
  await a.db.run(
    sql`UPDATE "book" SET "kind" = 'business', "main_account_id" = ${card.id} WHERE "id" = ${book.id}`,
  );
  const blob = await dataFormatSnapshotCodec.serialize(a.db, book.id, {
    deviceId: a.deviceId,
    applicationName: 'x',
    applicationVersion: '1',
  });
  const { doc } = readSnapshotDocument(blob);
  const record = doc as unknown as Record<string, unknown>;
  const h = (n: number) => `00000000000000${String(n).padStart(2, '0')}:0000:bbbbbbbb`;
  // Forty sets, each naming its own fields; the entries use the first, one in the middle, the
  // last and an empty one, so a set taken by the wrong index shows as a wrong field.
  const sets = Array.from({ length: 40 }, (_, i) => [`f${i}_a`, `f${i}_b`]);
  sets[20] = [];
  record[SYNC_CLOCKS_KEY] = {
    version: 1,
    sets,
    tables: {
      transaction: [
        [op.id, h(1), 0],
        [op.id, h(2), 17],
        [op.id, h(3), 39],
        [op.id, h(4), 20],
      ],
      account: [[card.id, h(5), 38]],
    },
  };
  const b = await addDevice('codec-sets-b');
  await seedTestCurrencies(b.db, ctxOf(b));
  await dataFormatSnapshotCodec.restore(
    b.db,
    book.id,
    packSnapshotContainer(JSON.stringify(doc), []).blob,
    ctxOf(b)(),
  );
  const clocks = await selectRows(
    b.db,
    sql`SELECT "table_name", "row_id", "field_name", "hlc", "device_id" FROM "field_clock"
        WHERE "table_name" IN ('transaction', 'account') ORDER BY 1, 2, 3`,
    ['t', 'r', 'f', 'h', 'device'],
  );
  const c = (t: string, r: string, f: string, n: number) => ({ t, r, f, h: h(n), device: b.deviceId });
  expect(clocks).toEqual([
    c('account', card.id, 'f38_a', 5),
    c('account', card.id, 'f38_b', 5),
    c('transaction', op.id, 'f0_a', 1),
    c('transaction', op.id, 'f0_b', 1),
    c('transaction', op.id, 'f17_a', 2),
    c('transaction', op.id, 'f17_b', 2),
    c('transaction', op.id, 'f39_a', 3),
    c('transaction', op.id, 'f39_b', 3),
  ]);
  // The rows are the writer's, sync columns and all.
  const rowOf = (d: Device) =>
    selectRows<{ hlc: string }>(
      d.db,
      sql`SELECT "id", "account_id", "amount_minor", "occurred_at", "hlc", "device_id", "deleted_at" FROM "transaction" WHERE "book_id" = ${book.id} ORDER BY "occurred_at"`,
      ['id', 'account', 'amount', 'at', 'hlc', 'device', 'deleted'],
    );
  const [written, deleted] = await rowOf(a);
  expect(await rowOf(b)).toEqual([
    {
      id: op.id,
      account: card.id,
      amount: -700,
      at: 5,
      hlc: written?.hlc,
      device: a.deviceId,
      deleted: null,
    },
    { id: gone.id, account: card.id, amount: 300, at: 6, hlc: deleted?.hlc, device: a.deviceId, deleted: 9 },
  ]);
  expect(
    await selectRows(b.db, sql`SELECT "name", "main_account_id" FROM "book" WHERE "id" = ${book.id}`, [
      'name',
      'main',
    ]),
  ).toEqual([{ name: book.name, main: card.id }]);
});

// Every row of the book's tables and every clock, the clocks' device as whether it is the reader.
async function replica(d: Device, bookId: string) {
  const out: Record<string, unknown[]> = {};
  const tables = await selectRows<{ name: string }>(
    d.db,
    sql`SELECT "name" FROM "sqlite_master" WHERE "type" = 'table' AND "name" NOT LIKE 'sqlite%' AND "name" NOT LIKE 'transaction_search%' AND "name" NOT LIKE 'transaction_fts%' ORDER BY "name"`,
    ['name'],
  );
  for (const { name } of tables) {
    // The clocks name the restoring device: compared below, through the view, as this device's or not.
    if (
      [
        'device',
        'app_setting',
        '_quorva_migrations',
        'currency',
        'member',
        'sync_cursor',
        'field_clock_stored',
        'row_base_clock',
      ].includes(name)
    )
      continue;
    out[name] = await d.db.all(sql`SELECT * FROM ${sql.identifier(name)} ORDER BY 1, 2`);
  }
  out.field_clock = await selectRows(
    d.db,
    sql`SELECT "table_name", "row_id", "field_name", "hlc", "device_id" = ${d.deviceId} FROM "field_clock" ORDER BY 1, 2, 3`,
    ['t', 'r', 'f', 'h', 'mine'],
  );
  expect(out.book).toEqual([expect.arrayContaining([bookId])]);
  return out;
}

test('the host and the page build the same replica from one snapshot', async () => {
  const [a] = (await startDevices(['codec-same'])) as [Device];
  await seedTestCurrencies(a.db, ctxOf(a));
  const { book, card } = await bookWithAccounts(a.db, ctxOf(a));
  const base = { bookId: book.id, accountId: card.id, kind: 'expense' as const, currency: 'RUB' };
  const plan = await createTransaction(
    a.db,
    { ...base, amountMinor: 10_000, occurredAt: 1, status: 'planned', expectedAt: 2 },
    ctxOf(a)(),
  );
  const paid = await createTransaction(
    a.db,
    { ...base, amountMinor: 4_000, occurredAt: 1, description: 'Кафе «ЁЛКА» \u0000 \\ "' },
    ctxOf(a)(),
  );
  await closePlannedTransaction(
    a.db,
    { bookId: book.id, plannedId: plan.id, actualId: paid.id, amountMinor: 4_000 },
    ctxOf(a)(),
  );
  const gone = await createCounterparty(a.db, { bookId: book.id, name: 'Отпуск' }, ctxOf(a)());
  await softDeleteCounterparty(a.db, gone.id, { reassignTo: null }, ctxOf(a)());
  const { hlc } = ctxOf(a)();
  await a.db.run(
    sql`INSERT INTO "cross_book_transfer_link" ("id", "source_book_id", "source_transaction_id", "target_book_id", "target_transaction_id", "created_at", "updated_at", "hlc", "device_id")
        VALUES ('link-1', 'other-book', 'other-op', ${book.id}, ${paid.id}, 1, 1, ${hlc}, ${a.deviceId})`,
  );
  await a.db.run(
    sql`UPDATE "book" SET "kind" = 'business', "main_account_id" = ${card.id} WHERE "id" = ${book.id}`,
  );
  const blob = await dataFormatSnapshotCodec.serialize(a.db, book.id, {
    deviceId: a.deviceId,
    applicationName: 'x',
    applicationVersion: '1',
  });
  const [byHost, byPage] = [await addDevice('codec-same-host'), await addDevice('codec-same-page')];
  // The page's own reading: the same store without the host's snapshot writer.
  Reflect.deleteProperty(byPage.db, Symbol.for('quorva.syncSnapshot'));
  for (const d of [byHost, byPage]) {
    await seedTestCurrencies(d.db, ctxOf(d));
    await dataFormatSnapshotCodec.restore(d.db, book.id, blob, ctxOf(d)());
  }
  const [host, page] = [await replica(byHost, book.id), await replica(byPage, book.id)];
  expect(host).toEqual(page);
  expect(host.cross_book_transfer_link).toHaveLength(1);
  expect(host.field_clock?.length).toBeGreaterThan(10);
});

test('a snapshot the host does not read itself is still read by the page', async () => {
  const [a] = (await startDevices(['codec-left'])) as [Device];
  await seedTestCurrencies(a.db, ctxOf(a));
  const { book, card } = await bookWithAccounts(a.db, ctxOf(a));
  await createTransaction(
    a.db,
    {
      bookId: book.id,
      accountId: card.id,
      kind: 'expense',
      amountMinor: 900,
      currency: 'RUB',
      occurredAt: 3,
    },
    ctxOf(a)(),
  );
  const blob = await dataFormatSnapshotCodec.serialize(a.db, book.id, {
    deviceId: a.deviceId,
    applicationName: 'x',
    applicationVersion: '1',
  });
  const text = readSnapshotDocument(blob).doc as unknown as Record<string, unknown>;
  // Nested deeper than the host reads: a member other readers skip.
  let deep: unknown = [];
  for (let i = 0; i < 300; i++) deep = [deep];
  const b = await addDevice('codec-left-b');
  await seedTestCurrencies(b.db, ctxOf(b));
  await dataFormatSnapshotCodec.restore(
    b.db,
    book.id,
    packSnapshotContainer(JSON.stringify({ ...text, later_key: deep }), []).blob,
    ctxOf(b)(),
  );
  expect(await bookState(b.db, book.id)).toEqual(await bookState(a.db, book.id));
  expect((await bookState(b.db, book.id))[0]).toHaveLength(1);
});

test("a table's rows go into the snapshot in pages, a page past the host's cap again in halves", async () => {
  const [a] = (await startDevices(['codec-pages'])) as [Device];
  await seedTestCurrencies(a.db, ctxOf(a));
  const { book } = await bookWithAccounts(a.db, ctxOf(a));
  for (let i = 0; i < 7; i++)
    await createCounterparty(a.db, { bookId: book.id, name: `Поставщик ${i}` }, ctxOf(a)());
  const collect = async (options: Parameters<typeof collectRowsJson>[3]) => {
    let text = '';
    await collectRowsJson(
      a.db,
      book.id,
      async (piece) => {
        text += piece;
      },
      options,
    );
    return JSON.parse(text) as { tables: Record<string, { rows: unknown[][] }> };
  };
  const whole = await collect({ pageRows: 1_000 });
  expect(whole.tables.counterparty?.rows).toHaveLength(7);
  // The host refuses any answer that holds more than two rows, as it refuses one past 64 MiB.
  let refused = 0;
  const read: RowsPageReader = async (query) => {
    const [page] = await selectRows<{ rows: string; last: unknown }>(a.db, query, ['rows', 'last']);
    if ((JSON.parse(String(page?.rows ?? '[]')) as unknown[]).length > 2) {
      refused += 1;
      throw new Error('answer refused: it would be larger than 64 MiB; read the rows in pages');
    }
    return page;
  };
  expect(await collect({ pageRows: 3, read })).toEqual(whole);
  expect(refused).toBeGreaterThan(0);
  expect(await collect({ pageRows: 2 })).toEqual(whole);
});

test('a snapshot never changes memberships: the owner stays owner on a device that holds the book', async () => {
  const [anna] = (await startDevices(['codec-anna'])) as [Device];
  await seedTestCurrencies(anna.db, ctxOf(anna));
  const { book } = await bookWithAccounts(anna.db, ctxOf(anna));
  for (const [member, role] of [
    ['anna', 'owner'],
    ['boris', 'editor'],
  ] as const) {
    await addBookMembership(anna.db, { bookId: book.id, memberId: member, role }, ctxOf(anna)());
  }
  await engine(anna, book.id).syncOnce();
  const boris = await addDevice('codec-boris');
  await seedTestCurrencies(boris.db, ctxOf(boris));
  await engine(boris, book.id).pull();
  // In his own copy he makes himself the owner and her a viewer, and publishes it as a snapshot.
  await boris.db.run(
    sql`UPDATE "book_membership" SET "role" = CASE "member_id" WHEN 'boris' THEN 'owner' ELSE 'viewer' END WHERE "book_id" = ${book.id}`,
  );
  await createCounterparty(boris.db, { bookId: book.id, name: 'ООО Ромашка' }, ctxOf(boris)());
  await engine(boris, book.id).pushSnapshotAsCompaction();
  expect((await engine(anna, book.id).pull()).resetTriggered).toBe(true);
  expect(Object.fromEntries(await getMemberRoles(anna.db, book.id))).toEqual({
    anna: 'owner',
    boris: 'editor',
  });
  const names = await selectRows<{ name: string }>(
    anna.db,
    sql`SELECT "name" FROM "counterparty" WHERE "book_id" = ${book.id}`,
    ['name'],
  );
  expect(names.map((n) => n.name)).toContain('ООО Ромашка');
});

test.each([
  ['the host', 'a clock past the bound', 'ahead'],
  ['the host', 'a clock that is no clock', 'bad'],
  ['the page', 'a clock past the bound', 'ahead'],
  ['the page', 'a clock that is no clock', 'bad'],
] as const)(
  '%s refuses a snapshot with %s as it writes the clocks, replacing nothing',
  async (reader, _, kind) => {
    const [a] = (await startDevices([`codec-bound-${reader}-${kind}`])) as [Device];
    await seedTestCurrencies(a.db, ctxOf(a));
    const { book, card } = await bookWithAccounts(a.db, ctxOf(a));
    const base = {
      bookId: book.id,
      accountId: card.id,
      kind: 'expense' as const,
      currency: 'RUB',
      occurredAt: 3,
    };
    await createTransaction(a.db, { ...base, amountMinor: 900 }, ctxOf(a)());
    const blob = await dataFormatSnapshotCodec.serialize(a.db, book.id, {
      deviceId: a.deviceId,
      applicationName: 'x',
      applicationVersion: '1',
    });
    const doc = readSnapshotDocument(blob).doc as unknown as Record<string, unknown>;
    const clocks = doc[SYNC_CLOCKS_KEY] as { tables: Record<string, [string, string, number][]> };
    const entry = clocks.tables.transaction?.[0] as [string, string, number];
    const soon = Date.now() + 60_000;
    const bound = `${soon.toString(16).padStart(16, '0')}:ffff:zzzzzzzz`;
    entry[1] =
      kind === 'ahead'
        ? `${(soon + 3_000 * 86_400_000).toString(16).padStart(16, '0')}:0000:01a286fc`
        : '00zz';
    const bent = packSnapshotContainer(JSON.stringify(doc), []).blob;

    const b = await addDevice(`codec-bound-${reader}-${kind}-b`);
    if (reader === 'the page') Reflect.deleteProperty(b.db, Symbol.for('quorva.syncSnapshot'));
    await seedTestCurrencies(b.db, ctxOf(b));
    await createTransaction(b.db, { ...base, amountMinor: 111 }, ctxOf(b)()).catch(() => {});
    const before = await bookState(b.db, book.id);
    await expect(
      dataFormatSnapshotCodec.restore(b.db, book.id, bent, ctxOf(b)(), bound),
    ).rejects.toBeInstanceOf(SnapshotClocksRefused);
    expect(await bookState(b.db, book.id)).toEqual(before);
    // The snapshot as written passes the same bound.
    await dataFormatSnapshotCodec.restore(b.db, book.id, blob, ctxOf(b)(), bound);
    expect(await bookState(b.db, book.id)).toEqual(await bookState(a.db, book.id));
  },
);

test('a snapshot names its rows, deleted ones too, from its clocks without the rows read', async () => {
  const [a] = (await startDevices(['codec-rows'])) as [Device];
  await seedTestCurrencies(a.db, ctxOf(a));
  const { book, card } = await bookWithAccounts(a.db, ctxOf(a));
  const op = await createTransaction(
    a.db,
    {
      bookId: book.id,
      accountId: card.id,
      kind: 'expense',
      amountMinor: 100,
      currency: 'RUB',
      occurredAt: 1,
    },
    ctxOf(a)(),
  );
  const gone = await createCounterparty(a.db, { bookId: book.id, name: 'Отпуск' }, ctxOf(a)());
  await softDeleteCounterparty(a.db, gone.id, { reassignTo: null }, ctxOf(a)());
  const blob = await dataFormatSnapshotCodec.serialize(a.db, book.id, {
    deviceId: a.deviceId,
    applicationName: 'x',
    applicationVersion: '1',
  });
  const later = await createCounterparty(a.db, { bookId: book.id, name: 'Потом' }, ctxOf(a)());
  const keys = await dataFormatSnapshotCodec.rowKeys?.(blob);
  for (const key of [
    `book:${book.id}`,
    `account:${card.id}`,
    `transaction:${op.id}`,
    `counterparty:${gone.id}`,
  ])
    expect(keys?.has(key), key).toBe(true);
  expect(keys?.has(`counterparty:${later.id}`)).toBe(false);
  // Without its clocks it does not say which rows it holds.
  const { doc } = readSnapshotDocument(blob);
  delete (doc as unknown as Record<string, unknown>)[SYNC_CLOCKS_KEY];
  expect(
    await dataFormatSnapshotCodec.rowKeys?.(packSnapshotContainer(JSON.stringify(doc), []).blob),
  ).toBeNull();
});

test("over the stand-in: a row made while a day-fast snapshot waits reaches Анна's desktop, and every device ends alike", async () => {
  const DAY = 25 * 3_600_000;
  let late = 0;
  const fast = () => Date.now() + DAY;
  const [laptop, desktop] = (await startDevices(['wait-laptop', 'wait-desktop'])) as [Device, Device];
  const boris = await addDevice('wait-fast', fast);
  const run = (d: Device, bookId: string, now: () => number) =>
    createSyncEngine({
      db: d.db,
      bookId,
      connection: {
        provider: 'quorva-cloud',
        config: { apiBase: cloud.url, accessToken: token },
        connectedAt: 0,
      },
      adapter: new QuorvaCloudAdapter(new FetchHttpClient(), { apiBase: cloud.url, accessToken: token }),
      deviceId: d.deviceId,
      deviceName: d.name,
      hlc: d.hlc,
      appVersion: 'test',
      now,
    });
  const now = () => Date.now() + late;
  for (const d of [laptop, desktop, boris]) await seedTestCurrencies(d.db, ctxOf(d));
  const { book } = await bookWithAccounts(laptop.db, ctxOf(laptop));
  await run(laptop, book.id, now).syncOnce();
  await run(desktop, book.id, now).syncOnce();
  await run(boris, book.id, fast).syncOnce();
  await createCounterparty(boris.db, { bookId: book.id, name: 'Борис' }, ctxOf(boris)());
  await run(boris, book.id, fast).syncOnce();
  await run(boris, book.id, fast).compactify();
  await createCounterparty(laptop.db, { bookId: book.id, name: 'Квартира' }, ctxOf(laptop)());
  await run(laptop, book.id, now).syncOnce();
  const names = (d: Device) =>
    selectRows<{ name: string }>(
      d.db,
      sql`SELECT "name" FROM "counterparty" WHERE "book_id" = ${book.id} AND "deleted_at" IS NULL ORDER BY "name"`,
      ['name'],
    ).then((r) => r.map((x) => x.name));
  const during = await run(desktop, book.id, now).pull();
  expect(during.held?.byDevice[0]).toMatchObject({ deviceId: boris.deviceId, reason: 'clock-ahead' });
  expect(await names(desktop)).toContain('Квартира');
  expect(await names(desktop)).not.toContain('Борис');
  late = DAY;
  const fresh = await addDevice('wait-fresh', now);
  await seedTestCurrencies(fresh.db, ctxOf(fresh));
  for (const d of [laptop, desktop, fresh]) await run(d, book.id, now).pull();
  await run(boris, book.id, fast).pull();
  const expected = await names(boris);
  expect(expected).toEqual(expect.arrayContaining(['Борис', 'Квартира']));
  for (const d of [laptop, desktop, fresh]) expect(await names(d), d.name).toEqual(expected);
});

// The owner's republish removes what the service's list no longer names; the list names a member
// by account as well as by e-mail, and a hint is only what the e-mail was when the row was made.
test.each([
  ['named by its e-mail', 'boris@example.test', 'boris@example.test', false],
  ['of a listed account whose e-mail changed since', 'boris-old@example.test', 'boris@example.test', false],
  ['of an account the list does not name', 'boris@example.test', null, true],
] as const)(
  'a membership %s (hint %s, listed as %s) is unlisted: %s',
  async (_, hint, listedAs, unlisted) => {
    const [d] = (await startDevices([`unlisted-${newId()}`])) as [Device];
    await seedTestCurrencies(d.db, ctxOf(d));
    const { book } = await bookWithAccounts(d.db, ctxOf(d), 'Семья');
    const boris = `user-${newId()}`;
    await addBookMembership(
      d.db,
      { bookId: book.id, memberId: 'anna', role: 'owner', memberHintEmail: 'anna@example.test' },
      ctxOf(d)(),
    );
    await addBookMembership(
      d.db,
      { bookId: book.id, memberId: boris, role: 'editor', memberHintEmail: hint },
      ctxOf(d)(),
    );
    const cloudList = [
      { userId: 'anna', email: 'anna@example.test', role: 'owner' as const },
      ...(listedAs ? [{ userId: boris, email: listedAs, role: 'editor' as const }] : []),
    ];
    const ids = await unlistedMemberships(d.db, book.id, cloudList);
    expect(ids.length > 0).toBe(unlisted);
  },
);
