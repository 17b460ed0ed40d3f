// Tags and counterparties of one name made on devices apart: when they meet, whatever links the
// row set aside had move to the row kept, on every device, and a later edit of a link still wins.
import { newId } from '@data/ids';
import { SETTING_CURRENT_MEMBER_ID } from '@data/settings';
import { upsertSetting } from '@repositories/app-settings';
import type { CloudConnection } from '@repositories/change-journal';
import { deleteJournaled, insertJournaled, updateJournaled } from '@repositories/journal';
import { insertStamps } from '@repositories/row-writes';
import { type Fields, selectRows, type WriteContext } from '@repositories/statements';
import { sql } from 'drizzle-orm';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../tools/cloud-standin/server';
import { QuorvaCloudAdapter } from './cloud-adapter';
import type { SnapshotCodec } from './contracts';
import { createSyncEngine } from './create-engine';
import { FetchHttpClient } from './http';
import { dataFormatSnapshotCodec } from './snapshot-codec';
import { addDevice, type Device, startDevices, stopDevices } from './testing';

let cloud: CloudStandin;
let devices: Device[];
let token: string;
const fast = () => Promise.resolve();

beforeAll(async () => {
  cloud = await startCloudStandin();
  token = cloud.hooks.createUser('merge@example.test').accessToken;
  devices = await startDevices(['anna', 'boris', 'vera']);
}, 60_000);
afterAll(async () => {
  await stopDevices();
  await cloud?.stop();
});

const ctx = (d: Device): WriteContext => ({
  deviceId: d.deviceId,
  actorMemberId: null,
  now: Date.now(),
  hlc: d.hlc.next(),
});
const later = () => new Promise((r) => setTimeout(r, 3));

async function add(d: Device, bookId: string, table: string, fields: Fields): Promise<string> {
  const c = ctx(d);
  const id = newId();
  await insertJournaled(d.db, table, { id, ...fields, ...insertStamps(c) }, bookId, c);
  await later();
  return id;
}

function engine(d: Device, bookId: string, snapshotCodec: SnapshotCodec | null = null) {
  const connection: CloudConnection = {
    provider: 'quorva-cloud',
    config: { apiBase: cloud.url, accessToken: token },
    connectedAt: 0,
  };
  return createSyncEngine({
    db: d.db,
    bookId,
    connection,
    adapter: new QuorvaCloudAdapter(
      new FetchHttpClient(),
      { apiBase: cloud.url, accessToken: token },
      { sleep: fast },
    ),
    deviceId: d.deviceId,
    deviceName: d.name,
    hlc: d.hlc,
    appVersion: 'test',
    snapshotCodec,
    sleep: fast,
  });
}

const sync = (d: Device, bookId: string) => engine(d, bookId).syncOnce();

async function syncAll(bookId: string, ds: readonly Device[] = devices) {
  for (let round = 0; round < 3; round++) for (const d of ds) await sync(d, bookId);
}

/** A book on every device with one account and one operation, and members when given. */
async function sharedBook(roles: readonly string[] = []) {
  const [anna] = devices as [Device];
  for (const d of devices) {
    await d.db.run(
      sql`INSERT OR IGNORE INTO "currency" ("code", "name", "symbol", "minor_unit", "created_at", "updated_at", "hlc", "device_id")
          VALUES ('RUB', 'Рубль', '₽', 2, 0, 0, ${d.hlc.next()}, ${d.deviceId})`,
    );
  }
  const bookId = newId();
  const c = ctx(anna);
  await insertJournaled(
    anna.db,
    'book',
    { id: bookId, name: 'Общая', kind: 'personal', default_currency: 'RUB', ...insertStamps(c) },
    bookId,
    c,
  );
  const account = await add(anna, bookId, 'account', {
    book_id: bookId,
    name: 'Карта',
    kind: 'card',
    currency: 'RUB',
    initial_balance_minor: 0,
  });
  const operation = (d: Device, counterparty: string | null = null) =>
    add(d, bookId, 'transaction', {
      book_id: bookId,
      account_id: account,
      counterparty_id: counterparty,
      kind: 'expense',
      amount_minor: -1_000,
      currency: 'RUB',
      occurred_at: 1_700_000_000_000,
      is_pending: 0,
      status: 'completed',
    });
  for (const [i, role] of roles.entries()) {
    const d = devices[i] as Device;
    await upsertSetting(d.db, SETTING_CURRENT_MEMBER_ID, `member-${d.name}`, 0);
    await add(anna, bookId, 'book_membership', {
      book_id: bookId,
      member_id: `member-${d.name}`,
      role,
      joined_at: 1_700_000_000_000,
    });
  }
  const shared = await operation(anna);
  await syncAll(bookId);
  return { bookId, account, shared, operation };
}

const rows = (d: Device, query: ReturnType<typeof sql>, columns: string[]) =>
  selectRows<Record<string, unknown>>(d.db, query, columns);

describe('rows of one name made apart', () => {
  test('the links of the row set aside move to the row kept; a doubled link becomes one', async () => {
    const [anna, boris] = devices as [Device, Device];
    const { bookId, account, shared, operation } = await sharedBook();
    // Anna's rows reach the log first, so theirs stay.
    const tagA = await add(anna, bookId, 'tag', { book_id: bookId, name: 'Еда' });
    const shopA = await add(anna, bookId, 'counterparty', {
      book_id: bookId,
      name: 'Магазин',
      kind: 'other',
      is_favorite: 0,
    });
    await add(anna, bookId, 'transaction_tag', { transaction_id: shared, tag_id: tagA });

    const tagB = await add(boris, bookId, 'tag', { book_id: bookId, name: 'Еда' });
    const shopB = await add(boris, bookId, 'counterparty', {
      book_id: bookId,
      name: 'Магазин',
      kind: 'other',
      is_favorite: 0,
    });
    const branch = await add(boris, bookId, 'counterparty', {
      book_id: bookId,
      name: 'Магазин у дома',
      kind: 'other',
      is_favorite: 0,
      parent_id: shopB,
    });
    const own = await operation(boris, shopB);
    await add(boris, bookId, 'transaction_tag', { transaction_id: own, tag_id: tagB });
    await add(boris, bookId, 'transaction_tag', { transaction_id: shared, tag_id: tagB });
    const split = await add(boris, bookId, 'transaction_split', {
      transaction_id: own,
      book_id: bookId,
      tag_id: tagB,
      amount_minor: -400,
    });
    const rule = await add(boris, bookId, 'cashback_rule', {
      book_id: bookId,
      account_id: account,
      counterparty_id: shopB,
      pct: 5,
      period_kind: 'permanent',
    });
    const template = { accountId: account, kind: 'expense', amountMinor: 1_000, counterpartyId: shopB };
    const recurring = await add(boris, bookId, 'recurring_transaction', {
      book_id: bookId,
      template: JSON.stringify(template),
      schedule: JSON.stringify({ kind: 'monthly', anchor: '2026-01-05' }),
      next_run_at: 1_800_000_000_000,
      active: 1,
      notify: 1,
    });
    const budget = await add(boris, bookId, 'budget', {
      book_id: bookId,
      name: 'Еда и магазины',
      period: 'month',
      limit_minor: 1_000_000,
      currency: 'RUB',
    });
    await add(boris, bookId, 'budget_tag', { budget_id: budget, tag_id: tagB });
    await add(boris, bookId, 'budget_counterparty', { budget_id: budget, counterparty_id: shopB });

    await syncAll(bookId);

    const live = sql`"deleted_at" IS NULL`;
    const cases: [string, ReturnType<typeof sql>, string[], unknown[]][] = [
      [
        'tags of operations',
        sql`SELECT "transaction_id", "tag_id" FROM "transaction_tag" WHERE ${live} AND "transaction_id" IN (${shared}, ${own}) ORDER BY "transaction_id"`,
        ['transaction_id', 'tag_id'],
        [
          { transaction_id: shared, tag_id: tagA },
          { transaction_id: own, tag_id: tagA },
        ],
      ],
      [
        'the counterparty of the operation',
        sql`SELECT "counterparty_id" FROM "transaction" WHERE "id" = ${own}`,
        ['to'],
        [{ to: shopA }],
      ],
      [
        'the split',
        sql`SELECT "tag_id" FROM "transaction_split" WHERE "id" = ${split}`,
        ['to'],
        [{ to: tagA }],
      ],
      [
        'the cashback rule',
        sql`SELECT "counterparty_id" FROM "cashback_rule" WHERE "id" = ${rule}`,
        ['to'],
        [{ to: shopA }],
      ],
      [
        'the repeating rule',
        sql`SELECT "template" FROM "recurring_transaction" WHERE "id" = ${recurring}`,
        ['to'],
        [{ to: JSON.stringify({ ...template, counterpartyId: shopA }) }],
      ],
      [
        'the budget',
        sql`SELECT (SELECT group_concat("tag_id") FROM "budget_tag" WHERE "budget_id" = ${budget} AND ${live}),
                   (SELECT group_concat("counterparty_id") FROM "budget_counterparty" WHERE "budget_id" = ${budget} AND ${live})`,
        ['tags', 'counterparties'],
        [{ tags: tagA, counterparties: shopA }],
      ],
      [
        'the branch',
        sql`SELECT "parent_id" FROM "counterparty" WHERE "id" = ${branch}`,
        ['to'],
        [{ to: shopA }],
      ],
      [
        'the rows set aside',
        sql`SELECT "id", "deleted_at" FROM "tag" WHERE "id" = ${tagB} UNION ALL SELECT "id", "deleted_at" FROM "counterparty" WHERE "id" = ${shopB}`,
        ['id', 'deleted_at'],
        [
          { id: tagB, deleted_at: 1 },
          { id: shopB, deleted_at: 1 },
        ],
      ],
    ];
    for (const d of devices) {
      for (const [what, query, columns, expected] of cases) {
        expect(await rows(d, query, columns), `${d.name}: ${what}`).toEqual(expected);
      }
    }
  }, 60_000);

  test('an edit of a link made after the moved value wins over the move', async () => {
    const [anna, boris] = devices as [Device, Device];
    const { bookId, operation } = await sharedBook();
    const cafe = (d: Device, name: string) =>
      add(d, bookId, 'counterparty', { book_id: bookId, name, kind: 'other', is_favorite: 0 });
    await cafe(anna, 'Кафе');
    const cafeB = await cafe(boris, 'Кафе');
    const lunch = await operation(boris, cafeB);
    await sync(boris, bookId);
    // Boris picks another counterparty before he hears of Anna's «Кафе»; Anna moves the link meanwhile.
    const pharmacy = await cafe(boris, 'Аптека');
    const c = ctx(boris);
    await updateJournaled(boris.db, 'transaction', lunch, { counterparty_id: pharmacy }, bookId, c);
    await later();
    await sync(anna, bookId);
    await syncAll(bookId);
    for (const d of devices) {
      expect(
        await rows(d, sql`SELECT "counterparty_id" FROM "transaction" WHERE "id" = ${lunch}`, ['to']),
        d.name,
      ).toEqual([{ to: pharmacy }]);
    }
  }, 60_000);

  test('a name made again after the kept row was deleted keeps the operations it was put on', async () => {
    const [anna, boris, vera] = devices as [Device, Device, Device];
    const { bookId, operation } = await sharedBook();
    const home = await add(anna, bookId, 'tag', { book_id: bookId, name: 'Дом' });
    await sync(anna, bookId);
    await sync(vera, bookId);
    // Boris makes «Дом» of his own before he hears of Anna's; it is set aside behind hers.
    const homeB = await add(boris, bookId, 'tag', { book_id: bookId, name: 'Дом' });
    await syncAll(bookId, [anna, boris]);
    // Vera, who never saw Boris's row, deletes Anna's and makes «Дом» anew for an operation.
    await deleteJournaled(vera.db, 'tag', home, bookId, ctx(vera));
    const again = await add(vera, bookId, 'tag', { book_id: bookId, name: 'Дом' });
    const rent = await operation(vera);
    await add(vera, bookId, 'transaction_tag', { transaction_id: rent, tag_id: again });
    await syncAll(bookId);
    for (const d of devices) {
      expect(
        await rows(
          d,
          sql`SELECT g."id", g."name" FROM "transaction_tag" l JOIN "tag" g ON g."id" = l."tag_id"
              WHERE l."transaction_id" = ${rent} AND l."deleted_at" IS NULL AND g."deleted_at" IS NULL`,
          ['id', 'name'],
        ),
        d.name,
      ).toEqual([{ id: homeB, name: 'Дом' }]);
    }
  }, 60_000);

  test('a twin written later with the smallest id takes none of the links of the row the log gave first', async () => {
    // Анна's two devices (the first and the third) and Борис's.
    const [anna, boris, annaTwo] = devices as [Device, Device, Device];
    const { bookId, account } = await sharedBook();
    const romashka = await add(anna, bookId, 'counterparty', {
      book_id: bookId,
      name: 'ООО Ромашка',
      kind: 'supplier',
      inn: '7707083893',
      is_favorite: 0,
    });
    const payment = await add(anna, bookId, 'transaction', {
      book_id: bookId,
      account_id: account,
      counterparty_id: romashka,
      kind: 'expense',
      amount_minor: -5_000_000,
      currency: 'RUB',
      occurred_at: 1_700_000_000_000,
      is_pending: 0,
      status: 'completed',
    });
    await syncAll(bookId, [anna, annaTwo]);
    // Борис, who has not pulled yet, picks the id that sorts first, another INN and his bank
    // account in the note: his row reaches the log after Анна's.
    const forged = '00000000-0000-7000-8000-000000000001';
    const c = ctx(boris);
    await insertJournaled(
      boris.db,
      'counterparty',
      {
        id: forged,
        book_id: bookId,
        name: 'ООО Ромашка',
        kind: 'supplier',
        inn: '7736207543',
        note: 'Оплата на р/с 40702810900000012345',
        is_favorite: 0,
        ...insertStamps(c),
      },
      bookId,
      c,
    );
    const own = (d: Device) =>
      rows(
        d,
        sql`SELECT count(*) FROM "sync_event" WHERE "book_id" = ${bookId} AND "device_id" = ${d.deviceId}`,
        ['n'],
      );
    const before = [await own(anna), await own(annaTwo)];
    await syncAll(bookId);
    for (const d of devices) {
      expect(
        await rows(
          d,
          sql`SELECT t."counterparty_id", c."inn", c."deleted_at" FROM "transaction" t
              JOIN "counterparty" c ON c."id" = t."counterparty_id" WHERE t."id" = ${payment}`,
          ['to', 'inn', 'deleted_at'],
        ),
        d.name,
      ).toEqual([{ to: romashka, inn: '7707083893', deleted_at: null }]);
    }
    expect([await own(anna), await own(annaTwo)], "events journaled as Анна's devices").toEqual(before);
  }, 60_000);

  test('a row renamed onto a name, or edited there, takes none of the links of the row the log put there first', async () => {
    const [anna, boris] = devices as [Device, Device];
    const { bookId, operation } = await sharedBook();
    const supplier = (d: Device, name: string) =>
      add(d, bookId, 'counterparty', { book_id: bookId, name, kind: 'supplier', is_favorite: 0 });
    // Борис's row reaches the log first, under another name.
    const his = await supplier(boris, 'ООО Лютик');
    await syncAll(bookId);
    const romashka = await supplier(anna, 'ООО Ромашка');
    const payment = await operation(anna, romashka);
    await sync(anna, bookId);
    // Before he hears of Анна's row he renames his onto its name, then marks it a favourite.
    await updateJournaled(boris.db, 'counterparty', his, { name: 'ООО Ромашка' }, bookId, ctx(boris));
    await later();
    await syncAll(bookId);
    await updateJournaled(
      boris.db,
      'counterparty',
      his,
      { name: 'ООО Ромашка', is_favorite: 1 },
      bookId,
      ctx(boris),
    );
    await later();
    await syncAll(bookId);
    for (const d of devices) {
      expect(
        await rows(
          d,
          sql`SELECT (SELECT "counterparty_id" FROM "transaction" WHERE "id" = ${payment}) AS "to",
                     (SELECT "deleted_at" FROM "counterparty" WHERE "id" = ${romashka}) AS "kept",
                     (SELECT "deleted_at" FROM "counterparty" WHERE "id" = ${his}) AS "aside"`,
          ['to', 'kept', 'aside'],
        ),
        d.name,
      ).toEqual([{ to: romashka, kept: null, aside: 1 }]);
    }
  }, 60_000);

  // A place moves only on a name write that wins on the row's clock: a rename that loses leaves
  // her row's name as it was everywhere and her row where it was, before his twin. The writer
  // places its own rename at the landing by the same rule, from the log's name clock below it.
  // Two renames that win (away and back) still move it, in sight.
  test("a rename of another's row that loses on its clock leaves it before his twin", async () => {
    const [anna, boris] = devices as [Device, Device];
    const { bookId, operation } = await sharedBook();
    const supplier = (d: Device, name: string) =>
      add(d, bookId, 'counterparty', { book_id: bookId, name, kind: 'supplier', is_favorite: 0 });
    const romashka = await supplier(anna, 'ООО Ромашка');
    const payment = await operation(anna, romashka);
    await sync(anna, bookId);
    // His twin, made before he heard of hers, comes after it in the log; then he renames her row
    // with a clock from 2023, so the name stays hers on every device.
    const his = await supplier(boris, 'ООО Ромашка');
    await syncAll(bookId);
    await updateJournaled(boris.db, 'counterparty', romashka, { name: 'x' }, bookId, {
      ...ctx(boris),
      hlc: '0000018a00000000:0000:deadbeef',
    });
    await later();
    await syncAll(bookId);
    for (const d of [anna, devices[2] as Device]) {
      expect(
        await rows(
          d,
          sql`SELECT (SELECT "counterparty_id" FROM "transaction" WHERE "id" = ${payment}) AS "to",
                     (SELECT "name" FROM "counterparty" WHERE "id" = ${romashka}) AS "name",
                     (SELECT "deleted_at" FROM "counterparty" WHERE "id" = ${his}) AS "aside"`,
          ['to', 'name', 'aside'],
        ),
        d.name,
      ).toEqual([{ to: romashka, name: 'ООО Ромашка', aside: 1 }]);
    }
  }, 60_000);

  test('a member who restores a row no delete reached moves it nowhere', async () => {
    const [anna, boris] = devices as [Device, Device];
    const { bookId, operation } = await sharedBook();
    const supplier = (d: Device) =>
      add(d, bookId, 'counterparty', {
        book_id: bookId,
        name: 'ООО Ромашка',
        kind: 'supplier',
        is_favorite: 0,
      });
    const romashka = await supplier(anna);
    const payment = await operation(anna, romashka);
    await sync(anna, bookId);
    const his = await supplier(boris);
    await syncAll(bookId);
    // Борис sends a restore of Анна's live row, as if to put it behind his.
    await updateJournaled(boris.db, 'counterparty', romashka, { deleted_at: null }, bookId, ctx(boris));
    await later();
    await syncAll(bookId);
    for (const d of devices) {
      expect(
        await rows(
          d,
          sql`SELECT (SELECT "counterparty_id" FROM "transaction" WHERE "id" = ${payment}) AS "to",
                     (SELECT "deleted_at" FROM "counterparty" WHERE "id" = ${his}) AS "aside",
                     (SELECT "hlc" FROM "field_clock" WHERE "row_id" = ${romashka} AND "field_name" = '_log_order') AS "place"`,
          ['to', 'aside', 'place'],
        ),
        d.name,
      ).toMatchObject([{ to: romashka, aside: 1 }]);
    }
    const places = await Promise.all(
      devices.map((d) =>
        rows(
          d,
          sql`SELECT "hlc" FROM "field_clock" WHERE "row_id" = ${romashka} AND "field_name" = '_log_order'`,
          ['place'],
        ),
      ),
    );
    expect(new Set(places.map((p) => JSON.stringify(p))).size, 'one place on every device').toBe(1);
  }, 60_000);

  test('a device that starts from a snapshot keeps the row the log gave first, as the others do', async () => {
    const [anna, boris] = devices as [Device, Device];
    const { bookId, operation } = await sharedBook();
    const tag = (d: Device, id: string) =>
      insertJournaled(
        d.db,
        'tag',
        { id, book_id: bookId, name: 'Дача', ...insertStamps(ctx(d)) },
        bookId,
        ctx(d),
      );
    // Борис's twin, written later, has the id that sorts first.
    const first = newId();
    await tag(anna, first);
    await sync(anna, bookId);
    await tag(boris, '00000000-0000-7000-8000-00000000d0c0');
    const link = await add(boris, bookId, 'transaction_tag', {
      transaction_id: await operation(boris),
      tag_id: '00000000-0000-7000-8000-00000000d0c0',
    });
    await syncAll(bookId);
    await engine(anna, bookId, dataFormatSnapshotCodec).compactify();
    const fresh = await addDevice(`fresh-${bookId.slice(-6)}`);
    await fresh.db.run(
      sql`INSERT INTO "currency" ("code", "name", "symbol", "minor_unit", "created_at", "updated_at", "hlc", "device_id")
          VALUES ('RUB', 'Рубль', '₽', 2, 0, 0, ${fresh.hlc.next()}, ${fresh.deviceId})`,
    );
    await engine(fresh, bookId, dataFormatSnapshotCodec).pull();
    const state = (d: Device) =>
      rows(
        d,
        sql`SELECT t."id", t."deleted_at", c."hlc" FROM "tag" t LEFT JOIN "field_clock" c ON c."table_name" = 'tag'
              AND c."row_id" = t."id" AND c."field_name" = '_log_order'
            WHERE t."book_id" = ${bookId} ORDER BY t."id"`,
        ['id', 'deleted_at', 'place'],
      );
    const held = await state(anna);
    expect(held.map((r) => [r.id, r.deleted_at])).toEqual([
      ['00000000-0000-7000-8000-00000000d0c0', 1],
      [first, null],
    ]);
    for (const d of [...devices, fresh]) {
      expect(await state(d), d.name).toEqual(held);
      expect(
        await rows(d, sql`SELECT "tag_id" FROM "transaction_tag" WHERE "id" = ${link}`, ['tag']),
        d.name,
      ).toEqual([{ tag: first }]);
    }
  }, 60_000);

  test('a viewer journals no moves: they are left to the members who may write', async () => {
    const [anna, , vera] = devices as [Device, Device, Device];
    const { bookId, shared } = await sharedBook(['owner', 'owner', 'viewer']);
    const kept = await add(anna, bookId, 'tag', { book_id: bookId, name: 'Отпуск' });
    await syncAll(bookId);
    // A double of the tag, set aside, with a link, as another member's rows leave it on arrival.
    const other = newId();
    const link = newId();
    await vera.db.run(
      sql`INSERT INTO "tag" ("id", "book_id", "name", "created_at", "updated_at", "deleted_at", "hlc", "device_id")
          VALUES (${other}, ${bookId}, 'Отпуск', 0, 0, 1, ${vera.hlc.next()}, ${anna.deviceId})`,
    );
    await vera.db.run(
      sql`INSERT INTO "transaction_tag" ("id", "transaction_id", "tag_id", "created_at", "updated_at", "hlc", "device_id")
          VALUES (${link}, ${shared}, ${other}, 0, 0, ${vera.hlc.next()}, ${anna.deviceId})`,
    );
    await add(anna, bookId, 'tag', { book_id: bookId, name: 'Работа' });
    await syncAll(bookId);
    expect(
      await rows(
        vera,
        sql`SELECT (SELECT count(*) FROM "sync_event" WHERE "book_id" = ${bookId} AND "device_id" = ${vera.deviceId}),
                   (SELECT "tag_id" FROM "transaction_tag" WHERE "id" = ${link})`,
        ['own', 'tag'],
      ),
    ).toEqual([{ own: 0, tag: other }]);
    expect(kept < other).toBe(true);
  }, 60_000);
});
