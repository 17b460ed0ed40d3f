import type { QueryDb } from '@data/adapter';
import { app_setting, currency, device } from '@data/schema';
import { forgetSharedStore, openStoreOnce } from '@data/store';
import { freshDatabase } from '@data/testing';
import { getTransport, setTransport } from '@host/transport';
import { createAccount, listAccounts } from '@repositories/accounts';
import { upsertSetting } from '@repositories/app-settings';
import {
  archiveBook,
  createBook,
  getBookSyncState,
  listActiveBooks,
  listArchivedBooks,
} from '@repositories/books';
import { createCategory, listCategories } from '@repositories/categories';
import {
  CLOUD_LAST_EMAIL_KEY,
  getCloudLastEmail,
  getCloudSession,
  getLastSyncAt,
  setCloudConnection,
} from '@repositories/change-journal';
import { createCounterparty, listCounterparties } from '@repositories/counterparties';
import { contexts } from '@repositories/testing';
import { createLanguageSettingAdapter, createThemeSettingAdapter, sharedDatabase } from '@shell/adapters';
import { sql } from 'drizzle-orm';
import { beforeEach, describe, expect, it } from 'vitest';
import { loadStore, loadStoreForStart, type OpenBookRows } from './load';

beforeEach(async () => {
  await freshDatabase();
});

it('boots a personal book when current_book_id is set but no book exists', async () => {
  const store = await openStoreOnce();
  await upsertSetting(store.db, 'current_book_id', 'gone', 1);
  await upsertSetting(store.db, 'app.language', 'en', 1);
  const result = await loadStore();
  expect(result.mode).toBe('ready');
  if (result.mode !== 'ready') return;
  expect(result.store.book.name).toBe('Personal book');
  expect(result.store.account?.name).toBe('Card');
  expect(result.store.categories).toHaveLength(57);
});

it('falls back to the bootstrap book when current_book_id names an archived book', async () => {
  const store = await openStoreOnce();
  const { ctx } = contexts(store.deviceId);
  await upsertSetting(store.db, 'current_book_id', 'not-yet', 1);
  const first = await loadStore();
  if (first.mode !== 'ready') throw new Error('expected a ready start');
  const archived = await createBook(
    store.db,
    { name: 'Архив', kind: 'personal', defaultCurrency: 'RUB' },
    ctx(),
  );
  await archiveBook(store.db, archived.id, ctx());
  await upsertSetting(store.db, 'current_book_id', archived.id, 2);
  const again = await loadStore();
  expect(again.mode === 'ready' && again.store.book.id).toBe(first.store.book.id);
});

it('opens the live book current_book_id names when it is not the first one', async () => {
  const store = await openStoreOnce();
  const { ctx } = contexts(store.deviceId);
  await upsertSetting(store.db, 'current_book_id', 'not-yet', 1);
  const first = await loadStore();
  if (first.mode !== 'ready') throw new Error('expected a ready start');
  const other = await createBook(
    store.db,
    { name: 'Вторая', kind: 'personal', defaultCurrency: 'RUB' },
    ctx(),
  );
  const card = await createAccount(
    store.db,
    { bookId: other.id, name: 'Наличные', kind: 'cash', currency: 'RUB' },
    ctx(),
  );
  await upsertSetting(store.db, 'current_book_id', other.id, 2);
  const again = await loadStore();
  if (again.mode !== 'ready') throw new Error('expected a ready start');
  expect([again.store.book.id, again.store.account?.id, again.store.categories]).toEqual([
    other.id,
    card.id,
    [],
  ]);
  await upsertSetting(store.db, 'current_book_id', first.store.book.id, 3);
  const back = await loadStore();
  expect(back.mode === 'ready' && back.store.book.id).toBe(first.store.book.id);
});

it('carries the cloud connection with its access token', async () => {
  const store = await openStoreOnce();
  await upsertSetting(store.db, 'current_book_id', 'x', 1);
  const connection = {
    provider: 'quorva-cloud',
    config: { apiBase: 'https://api.example', accessToken: 'token-1' },
    connectedAt: 3,
  };
  await setCloudConnection(store.db, connection, 1);
  const result = await loadStore();
  expect(result.mode === 'ready' && result.store.cloudConnection).toEqual(connection);
});

describe('a second open of an existing store', () => {
  const rows = async (db: QueryDb) => ({
    devices: await db.select().from(device).orderBy(device.id),
    currencies: await db.select().from(currency).orderBy(currency.code),
    settings: await db.select().from(app_setting).orderBy(app_setting.key),
  });

  async function openedTwice() {
    const store = await openStoreOnce();
    await upsertSetting(store.db, 'current_book_id', 'not-yet', 1);
    await upsertSetting(store.db, 'app.theme', 'dark', 1);
    await upsertSetting(store.db, 'current_member_id', 'member-1', 1);
    const first = await loadStore();
    if (first.mode !== 'ready') throw new Error('expected a ready start');
    await upsertSetting(store.db, 'current_book_id', first.store.book.id, 2);
    // The user's own changes to seeded rows, which no start may undo.
    await store.db.run(sql`UPDATE "currency" SET "name" = 'Рубль', "updated_at" = 5 WHERE "code" = 'RUB'`);
    await store.db.run(sql`UPDATE "currency" SET "deleted_at" = 6 WHERE "code" = 'CNY'`);
    const before = await rows(store.db);

    forgetSharedStore();
    const host = getTransport();
    const calls: string[] = [];
    setTransport({
      invoke: (cmd, args) => {
        calls.push(cmd);
        return host.invoke(cmd, args);
      },
      subscribe: (event, handler) => host.subscribe(event, handler),
    });
    try {
      // As the page does it: the preference adapters load beside the root's start.
      const [second, theme, language] = await Promise.all([
        loadStore(),
        createThemeSettingAdapter(sharedDatabase).load(),
        createLanguageSettingAdapter(sharedDatabase).load(),
      ]);
      setTransport(host);
      return { first: first.store, second, theme, language, calls, before, after: await rows(store.db) };
    } finally {
      setTransport(host);
    }
  }

  it('sends one load, one write batch and the reads that do not repeat', async () => {
    const { calls } = await openedTwice();
    const count = (cmd: string) => calls.filter((c) => c === cmd).length;
    // The load carries the clock, the start's settings (the cloud connection among them) and
    // the live books; then the first book's accounts and categories.
    expect({
      load: count('plugin:sql|load'),
      loadAndSelect: count('plugin:sql|load_and_select'),
      select: count('plugin:sql|select'),
      execute: count('plugin:sql|execute'),
      batch: count('plugin:sql|execute_batch'),
      total: calls.length,
    }).toEqual({ load: 0, loadAndSelect: 1, select: 2, execute: 0, batch: 1, total: 4 });
  });

  it('holds the same device, currencies and settings, and answers the same store', async () => {
    const { first, second, theme, language, before, after } = await openedTwice();
    expect(second.mode).toBe('ready');
    if (second.mode !== 'ready') return;
    expect([second.store.book, second.store.account, second.store.categories]).toEqual([
      first.book,
      first.account,
      first.categories,
    ]);
    expect(second.store.currentMemberId).toBe('member-1');
    expect([theme, language]).toEqual(['dark', null]);
    expect(after.settings).toEqual(before.settings);
    expect(after.currencies).toEqual(before.currencies);
    const [was] = before.devices;
    const [now] = after.devices;
    expect(after.devices).toHaveLength(1);
    expect(now?.created_at).toBe(was?.created_at);
    expect(now?.last_seen_at).toBeGreaterThanOrEqual(was?.last_seen_at ?? Number.POSITIVE_INFINITY);
  });

  it('a fresh database gets this device and the four seeded currencies', async () => {
    const store = await openStoreOnce();
    await upsertSetting(store.db, 'current_book_id', 'not-yet', 1);
    const result = await loadStore();
    expect(result.mode).toBe('ready');
    const { devices, currencies } = await rows(store.db);
    expect(devices).toEqual([
      expect.objectContaining({ id: store.deviceId, name: 'Этот компьютер', kind: 'desktop' }),
    ]);
    expect(devices[0]?.last_seen_at).toBe(devices[0]?.created_at);
    const seeded = currencies.map((c) => [
      c.code,
      c.name,
      c.symbol,
      c.minor_unit,
      c.is_custom,
      c.deleted_at,
      c.device_id,
      c.actor_member_id,
    ]);
    expect(seeded).toEqual([
      ['CNY', 'Юань', '¥', 2, 0, null, store.deviceId, null],
      ['EUR', 'Евро', '€', 2, 0, null, store.deviceId, null],
      ['RUB', 'Российский рубль', '₽', 2, 0, null, store.deviceId, null],
      ['USD', 'Доллар США', '$', 2, 0, null, store.deviceId, null],
    ]);
    const clocks = currencies.map((c) => c.hlc);
    expect(new Set(clocks).size).toBe(4);
  });
});

describe('the load of a start', () => {
  async function openedForStart() {
    const host = getTransport();
    const selects: string[] = [];
    setTransport({
      invoke: (cmd, args) => {
        if (cmd === 'plugin:sql|select') selects.push(`${args.query} ${JSON.stringify(args.values)}`);
        return host.invoke(cmd, args);
      },
      subscribe: (event, handler) => host.subscribe(event, handler),
    });
    try {
      const result = await loadStoreForStart();
      return { result, sentBefore: [...selects] };
    } finally {
      setTransport(host);
    }
  }

  const ownReads = async (db: QueryDb, bookId: string) => ({
    accounts: await listAccounts(db, bookId),
    categories: await listCategories(db, bookId),
    counterparties: await listCounterparties(db, bookId),
    books: [await listActiveBooks(db), await listArchivedBooks(db)],
    cloudLastEmail: await getCloudLastEmail(db),
    lastSyncAt: await getLastSyncAt(db, bookId),
    cloudSession: await getCloudSession(db),
    syncState: await getBookSyncState(db, bookId),
  });
  const handedOver = async (rows: OpenBookRows) => ({
    accounts: await rows.accounts,
    categories: await rows.categories,
    counterparties: await rows.counterparties,
    books: await rows.books,
    cloudLastEmail: await rows.cloudLastEmail,
    lastSyncAt: await rows.lastSyncAt,
    cloudSession: await rows.cloudSession,
    syncState: await rows.syncState,
  });

  it("hands over the open book's rows read beside the bootstrap, as reads of their own give them", async () => {
    const store = await openStoreOnce();
    const { ctx } = contexts(store.deviceId);
    await upsertSetting(store.db, 'current_book_id', 'not-yet', 1);
    const first = await loadStore();
    if (first.mode !== 'ready') throw new Error('expected a ready start');
    const second = await createBook(
      store.db,
      { name: 'Вторая', kind: 'personal', defaultCurrency: 'RUB' },
      ctx(),
    );
    await createAccount(
      store.db,
      { bookId: second.id, name: 'Наличные', kind: 'cash', currency: 'RUB' },
      ctx(),
    );
    await createCounterparty(store.db, { bookId: second.id, name: 'Магазин', kind: 'other' }, ctx());
    await upsertSetting(store.db, CLOUD_LAST_EMAIL_KEY, 'me@example.com', 2);
    // The first live book, then another one as the current book.
    for (const open of [first.store.book.id, second.id]) {
      await upsertSetting(store.db, 'current_book_id', open, 3);
      forgetSharedStore();
      const { result, sentBefore } = await openedForStart();
      if (result.mode !== 'ready' || !result.rows) throw new Error('expected the rows with a ready start');
      expect(result.rows.bookId).toBe(open);
      expect(result.store.book.id).toBe(open);
      expect(await handedOver(result.rows)).toEqual(await ownReads(result.store.db, open));
      // They went out before the load was done, and the open book's accounts were asked once.
      expect(sentBefore.filter((q) => q.includes('FROM "counterparty"'))).toHaveLength(1);
      const accountReads = sentBefore.filter((q) => /FROM "account" WHERE "book_id" = \?/.test(q));
      expect(accountReads.filter((q) => q.includes(open))).toHaveLength(1);
    }
  });

  it('hands over the categories the bootstrap restyled, and no rows of a book it had to make', async () => {
    const store = await openStoreOnce();
    const { ctx } = contexts(store.deviceId);
    const book = await createBook(store.db, { name: 'Моя', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
    const taxi = await createCategory(store.db, { bookId: book.id, name: 'Такси', kind: 'expense' }, ctx());
    await store.db.run(sql`UPDATE "category" SET "icon" = 'no-such-icon' WHERE "id" = ${taxi.id}`);
    forgetSharedStore();
    const { result } = await openedForStart();
    if (result.mode !== 'ready' || !result.rows) throw new Error('expected the rows with a ready start');
    const categories = await result.rows.categories;
    expect(categories.find((c) => c.id === taxi.id)?.icon).toBe('taxi');
    expect(categories).toEqual(await listCategories(result.store.db, book.id));

    await freshDatabase();
    const empty = await openStoreOnce();
    await upsertSetting(empty.db, 'current_book_id', 'gone', 1);
    forgetSharedStore();
    const made = await openedForStart();
    expect(made.result.mode).toBe('ready');
    expect(made.result.mode === 'ready' && made.result.rows).toBeUndefined();
  });
});
