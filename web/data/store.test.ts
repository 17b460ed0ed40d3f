import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { restartHeadlessHost, testScript } from '@host/testing';
import { getTransport, type HostTransport, setTransport } from '@host/transport';
import { eq, sql } from 'drizzle-orm';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { QueryDb } from './adapter';
import { deviceShortOf, formatHlc, parseHlc } from './hlc';
import { account, app_setting, book, category, SCHEMA_VERSION } from './schema';
import { setSetting, settingsQuery } from './settings';
import {
  type CurrentBook,
  createStore,
  type DefaultBookBootstrap,
  forgetSharedStore,
  loadStore,
  openStore,
  openStoreOnce,
  pickCurrentBook,
  SchemaAheadError,
  SchemaBehindError,
} from './store';
import { freshStore } from './testing';
import { insertBookWithAccount, stamp } from './testing-fixtures';

let host: HostTransport;
let calls: { cmd: string; args: Record<string, unknown> }[];

function recordCalls() {
  host = getTransport();
  calls = [];
  setTransport({
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      return host.invoke(cmd, args);
    },
    subscribe: (event, handler) => host.subscribe(event, handler),
  });
}
const loads = () =>
  calls.filter((c) => c.cmd === 'plugin:sql|load' || c.cmd === 'plugin:sql|load_and_select').length;

afterEach(() => {
  vi.useRealTimers();
  forgetSharedStore();
});

describe('loading the store', () => {
  beforeEach(async () => {
    await restartHeadlessHost();
    recordCalls();
  });

  it('opens a migrated database in onboarding mode, once for concurrent callers', async () => {
    const [a, b] = await Promise.all([loadStore(), loadStore()]);
    expect(a.mode).toBe('onboarding');
    expect(b.mode).toBe('onboarding');
    if (a.mode !== 'onboarding' || b.mode !== 'onboarding') return;
    expect(a.handle).toBe(b.handle);
    expect(loads()).toBe(1);

    const store = a.handle;
    expect(store.currentMemberId).toBeNull();
    store.currentMemberId = 'member-1';
    const [c1, c2] = [store.ctx(), store.ctx()];
    expect(c1).toMatchObject({ deviceId: store.deviceId, actorMemberId: 'member-1' });
    expect(c2.hlc > c1.hlc).toBe(true);
    expect(parseHlc(c1.hlc).deviceShort).toBe(store.deviceId.replaceAll('-', '').slice(0, 8));
    expect(Math.abs(c1.now - Date.now())).toBeLessThan(5000);

    await store.closeDb();
    const again = await openStoreOnce();
    expect(again).not.toBe(store);
    expect(loads()).toBe(2);
  });

  it.each([
    [String(SCHEMA_VERSION - 1), new SchemaBehindError(SCHEMA_VERSION - 1, SCHEMA_VERSION)],
    [String(SCHEMA_VERSION + 1), new SchemaAheadError(SCHEMA_VERSION + 1, SCHEMA_VERSION)],
  ])('refuses a schema_version of %s', async (stored, expected) => {
    const store = await openStoreOnce();
    await store.db.update(app_setting).set({ value: stored }).where(eq(app_setting.key, 'schema_version'));
    const error = await loadStore().catch((e: unknown) => e);
    expect(error).toEqual(expected);
    expect((error as Error).name).toBe(expected.name);
    expect((error as Error).message).toBe(expected.message);
  });

  it('reports a schema behind even when the book table of that version cannot be read', async () => {
    const store = await openStoreOnce();
    await setSetting(store.db, 'schema_version', String(SCHEMA_VERSION - 1), 1);
    await testScript('ALTER TABLE "book" RENAME TO "book_before"');
    await expect(loadStore()).rejects.toEqual(new SchemaBehindError(SCHEMA_VERSION - 1, SCHEMA_VERSION));
  });

  it.each([['not a number'], [null]])('goes on with a schema_version of %j', async (stored) => {
    const store = await openStoreOnce();
    if (stored === null) await store.db.delete(app_setting).where(eq(app_setting.key, 'schema_version'));
    else await setSetting(store.db, 'schema_version', stored, 1);
    await expect(loadStore()).resolves.toMatchObject({ mode: 'onboarding' });
  });

  it('stays in onboarding with only an archived book', async () => {
    const store = await openStoreOnce();
    await insertBookWithAccount(store.db);
    await store.db.update(book).set({ archived_at: 5 });
    await expect(loadStore()).resolves.toMatchObject({ mode: 'onboarding' });
  });

  it('takes the ready path when current_book_id is set, and says so while the bootstrap is missing', async () => {
    const store = await openStoreOnce();
    await setSetting(store.db, 'current_book_id', 'gone', 1);
    await expect(loadStore()).rejects.toThrow(/ready start needs the first-book bootstrap/);

    await insertBookWithAccount(store.db, 'boot', 'boot-account');
    await setSetting(store.db, 'current_member_id', 'member-7', 1);
    await setSetting(store.db, 'sync.cloud_connection', '{"kind":"cloud"}', 1);
    const bootstrap: DefaultBookBootstrap = async (db, ctx, device, language) => {
      expect([device.id, device.name, language]).toEqual([store.deviceId, 'Этот компьютер', 'ru']);
      expect(ctx().deviceId).toBe(store.deviceId);
      const row = await db.select().from(book).where(eq(book.id, 'boot')).get();
      return { book: row!, categories: [], account: null };
    };
    const result = await loadStore(bootstrap);
    expect(result.mode).toBe('ready');
    if (result.mode !== 'ready') return;
    expect(result.store).toBe(store);
    expect(result.store.book.id).toBe('boot');
    expect(result.store.currentMemberId).toBe('member-7');
    expect(result.store.cloudConnection).toEqual({ kind: 'cloud' });
  });
});

describe('the reads that travel with the load', () => {
  beforeEach(async () => {
    await restartHeadlessHost();
  });

  // A book 'first' (the bootstrap's), a current book 'other' with two accounts and a category.
  async function twoBooks() {
    const store = await openStoreOnce();
    await insertBookWithAccount(store.db, 'first', 'first-account');
    await insertBookWithAccount(store.db, 'other', 'other-late');
    await store.db.update(account).set({ sort_order: 2 }).where(eq(account.id, 'other-late'));
    await store.db.insert(account).values({
      id: 'other-first',
      book_id: 'other',
      name: 'A',
      kind: 'cash',
      currency: 'RUB',
      sort_order: 1,
      ...stamp(2),
    });
    await store.db
      .insert(category)
      .values({ id: 'oc', book_id: 'other', name: 'Еда', kind: 'expense', ...stamp() });
    await setSetting(store.db, 'current_book_id', 'other', 1);
    await setSetting(store.db, 'current_member_id', 'member-3', 1);
    await setSetting(store.db, 'sync.cloud_connection', '{"kind":"cloud"}', 1);
    await store.closeDb();
  }
  const firstBook: DefaultBookBootstrap = async (db) => {
    const row = await db.select().from(book).where(eq(book.id, 'first')).get();
    return { book: row!, categories: [], account: null };
  };
  const selects = () => calls.filter((c) => c.cmd === 'plugin:sql|select').map((c) => String(c.args.query));

  it('answer the start as reads of their own do, and the current book is read beside the bootstrap', async () => {
    await twoBooks();
    recordCalls();
    // The bootstrap goes on only once the current book's categories were asked for: read after
    // it, they would hold it for ever.
    const beside: DefaultBookBootstrap = async (...args) => {
      const deadline = Date.now() + 5000;
      while (!selects().some((q) => q.includes('"category"'))) {
        if (Date.now() > deadline) throw new Error('the current book was not read beside the bootstrap');
        await new Promise((r) => setTimeout(r, 5));
      }
      return firstBook(...args);
    };
    const early = await loadStore(beside);
    const opening = calls.filter((c) => c.cmd === 'plugin:sql|load_and_select');
    expect(opening).toHaveLength(1);
    expect(opening[0]?.args.selects).toHaveLength(3);
    // Nothing the load carried was asked again.
    const carried = /sync_event|app_setting|"archived_at" is null/;
    expect(selects().filter((q) => carried.test(q))).toEqual([]);
    // A second start on the same store reads everything itself.
    const again = await loadStore(firstBook);
    expect(selects().filter((q) => carried.test(q))).toHaveLength(2);
    for (const result of [early, again]) {
      expect(result.mode).toBe('ready');
      if (result.mode !== 'ready') return;
      const { book: b, account: a, categories, currentMemberId, cloudConnection } = result.store;
      expect([b.id, a?.id, categories.map((c) => c.id), currentMemberId, cloudConnection]).toEqual([
        'other',
        'other-first',
        ['oc'],
        'member-3',
        { kind: 'cloud' },
      ]);
    }
  });

  it('are not answered after a write, nor in a later task', async () => {
    const { openDatabase } = await import('./adapter');
    const { getSettings } = await import('./settings');
    const open = () => openDatabase(undefined, (q) => [settingsQuery(q, ['k'])]);
    const first = await open();
    await setSetting(first.db, 'k', 'old', 1);

    // A write through the adapter drops what the load brought.
    const written = await open();
    await written.db.run(sql`UPDATE "app_setting" SET "value" = 'new' WHERE "key" = 'k'`);
    expect((await getSettings(written.db, ['k'])).get('k')).toBe('new');

    // Another writer, then a task later: the host answers, not the load.
    const later = await open();
    await first.sql.execute(`UPDATE app_setting SET value = 'newer' WHERE key = 'k'`);
    await new Promise((r) => setTimeout(r, 0));
    expect((await getSettings(later.db, ['k'])).get('k')).toBe('newer');

    // Within the task, the load's answer serves the same read once.
    const now = await open();
    recordCalls();
    expect((await getSettings(now.db, ['k'])).get('k')).toBe('newer');
    expect(calls).toEqual([]);
    expect((await getSettings(now.db, ['k'])).get('k')).toBe('newer');
    expect(calls.map((c) => c.cmd)).toEqual(['plugin:sql|select']);
  });

  it('tells of an object of the schema its migrations did not make, and opens the book all the same', async () => {
    await openStoreOnce();
    await testScript('CREATE VIEW "planted" AS SELECT 1');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      const store = await createStore();
      expect(store.schemaMismatch).toEqual(['unexpected view planted']);
      expect(errors).toHaveBeenCalledWith(
        "[quorva] the book's schema is not the one its migrations made: unexpected view planted",
      );
    } finally {
      errors.mockRestore();
    }
  });

  it("fail the open with the clock read's own failure", async () => {
    await openStoreOnce();
    await testScript('ALTER TABLE "row_base_clock" RENAME TO "row_base_clock_before"');
    const error = await createStore().catch((e: unknown) => e);
    expect(String((error as Error).cause ?? error)).toMatch(/no such table: row_base_clock/);
  });
});

describe('pickCurrentBook', () => {
  let db: QueryDb;
  let bootstrap: CurrentBook;

  beforeEach(async () => {
    ({ db } = await freshStore());
    await insertBookWithAccount(db, 'boot', 'boot-account');
    await insertBookWithAccount(db, 'other', 'other-late');
    await db.update(account).set({ sort_order: 2 }).where(eq(account.id, 'other-late'));
    await db.insert(account).values([
      {
        id: 'other-first',
        book_id: 'other',
        name: 'A',
        kind: 'cash',
        currency: 'RUB',
        sort_order: 1,
        ...stamp(2),
      },
      {
        id: 'other-tie',
        book_id: 'other',
        name: 'B',
        kind: 'cash',
        currency: 'RUB',
        sort_order: 1,
        ...stamp(3),
      },
      {
        id: 'other-gone',
        book_id: 'other',
        name: 'C',
        kind: 'cash',
        currency: 'RUB',
        sort_order: 0,
        ...stamp(1),
        deleted_at: 9,
      },
    ]);
    await db.insert(category).values([
      { id: 'c1', book_id: 'other', name: 'Еда', kind: 'expense', ...stamp() },
      { id: 'c2', book_id: 'other', name: 'Старое', kind: 'expense', ...stamp(), deleted_at: 9 },
    ]);
    const bootBook = await db.select().from(book).where(eq(book.id, 'boot')).get();
    bootstrap = { book: bootBook!, categories: [], account: null };
  });

  it('answers the book named by current_book_id with its live categories and first account', async () => {
    await setSetting(db, 'current_book_id', 'other', 1);
    const picked = await pickCurrentBook(db, bootstrap);
    expect(picked.book.id).toBe('other');
    expect(picked.categories.map((c) => c.id)).toEqual(['c1']);
    expect(picked.account?.id).toBe('other-first');
  });

  it.each([
    ['an archived book', async () => db.update(book).set({ archived_at: 1 }).where(eq(book.id, 'other'))],
    ['a deleted book', async () => db.update(book).set({ deleted_at: 1 }).where(eq(book.id, 'other'))],
    [
      'a missing book',
      async () => db.update(app_setting).set({ value: 'nope' }).where(eq(app_setting.key, 'current_book_id')),
    ],
  ])('falls back to the bootstrap book for %s', async (_, change) => {
    await setSetting(db, 'current_book_id', 'other', 1);
    await change();
    await expect(pickCurrentBook(db, bootstrap)).resolves.toBe(bootstrap);
  });
});

describe('openStore retries', () => {
  // Waits on real I/O with the timers faked: only setTimeout is, so Date.now still runs.
  const flush = async (cond: () => boolean) => {
    const deadline = Date.now() + 10_000;
    while (!cond() && Date.now() < deadline) await new Promise((r) => setImmediate(r));
    expect(cond()).toBe(true);
  };
  const logLines = () =>
    calls
      .filter((c) => c.cmd === 'plugin:log|log')
      .map((c) => `${String(c.args.level)} ${String(c.args.message)}`);

  async function obstructedHost() {
    const h = await restartHeadlessHost();
    recordCalls();
    // A file where the database folder belongs: every load fails until it is removed.
    const obstruction = join(h.dataHome, 'Quorva', 'database');
    mkdirSync(join(h.dataHome, 'Quorva'), { recursive: true });
    writeFileSync(obstruction, 'not a folder');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    return () => rmSync(obstruction);
  }

  it('retries a failing host after 200 and 500 ms and returns the store', async () => {
    const unblock = await obstructedHost();
    const opening = openStore();
    await flush(() => vi.getTimerCount() === 1);
    expect(loads()).toBe(1);
    vi.advanceTimersByTime(199);
    await new Promise((r) => setImmediate(r));
    expect(loads()).toBe(1);
    vi.advanceTimersByTime(1);
    await flush(() => loads() === 2 && vi.getTimerCount() === 1);
    unblock();
    vi.advanceTimersByTime(499);
    await new Promise((r) => setImmediate(r));
    expect(loads()).toBe(2);
    vi.advanceTimersByTime(1);
    const store = await opening;
    expect(loads()).toBe(3);
    expect(store.deviceId).toBeTypeOf('string');
    // The log is sent once its module has loaded, which a cold start makes later than the retry.
    await flush(() => logLines().length === 2);
    const lines = logLines();
    expect(lines).toHaveLength(2);
    expect(lines[0]).toMatch(/^info openStore retry=1 reason=\S/);
    expect(lines[1]).toMatch(/^info openStore retry=2 reason=\S/);
  });

  it('throws the last failure after three attempts and 1,900 ms of waiting', async () => {
    await obstructedHost();
    let settled = false;
    const opening = openStore().finally(() => {
      settled = true;
    });
    opening.catch(() => {});
    for (const [attempt, delay] of [
      [1, 200],
      [2, 500],
      [3, 1200],
    ] as const) {
      await flush(() => loads() === attempt && vi.getTimerCount() === 1);
      vi.advanceTimersByTime(delay - 1);
      await new Promise((r) => setImmediate(r));
      expect(settled).toBe(false);
      vi.advanceTimersByTime(1);
    }
    const error = await opening.catch((e: unknown) => e);
    expect(loads()).toBe(3);
    expect(String((error as Error).message)).not.toBe('');
    await flush(() => logLines().length === 3);
    expect(logLines()[2]).toMatch(/^error openStore final fail after 3 attempts: \S/);
  });
});

describe('the clock of a reopened store', () => {
  it('starts above the highest clock this device stored, even with the wall clock behind', async () => {
    const first = await freshStore();
    const ahead = formatHlc(Date.now() + 86_400_000, 7, deviceShortOf(first.deviceId));
    const other = formatHlc(Date.now() + 2 * 86_400_000, 0, 'ffffffff');
    await first.db.run(
      sql`INSERT INTO "field_clock" ("table_name", "row_id", "field_name", "hlc", "device_id")
          VALUES ('account', 'a', 'name', ${ahead}, ${first.deviceId}), ('account', 'a', 'kind', ${other}, 'someone-else')`,
    );
    const reopened = await createStore();
    const next = reopened.ctx().hlc;
    expect(next > ahead).toBe(true);
    // Only this device's own values seed it: another device's clock is observed through sync.
    expect(next < other).toBe(true);
  });
});
