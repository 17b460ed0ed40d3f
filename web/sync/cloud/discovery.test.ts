// Discovery, the leave queue and the start-up rule, with two devices and the cloud stand-in.

import { listAccounts } from '@repositories/accounts';
import {
  deleteArchivedBook,
  ensurePlaceholderBook,
  getBook,
  getBookAnyState,
  getBookSyncState,
  getCurrentBookId,
  listActiveBooks,
  listPendingLeaves,
  PLACEHOLDER_BOOK_NAME,
  queuePendingLeave,
  setBookSyncState,
  setCurrentBookId,
} from '@repositories/books';
import type { CloudConnection } from '@repositories/change-journal';
import { ensureDefaultBook } from '@repositories/seed';
import type { WriteContext } from '@repositories/statements';
import { countRows, sql } from '@repositories/testing';
import { createTransaction, softDeleteTransaction } from '@repositories/transaction-writes';
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../../tools/cloud-standin/server';
import { createSyncEngine } from '../create-engine';
import { type Device, startDevices, stopDevices } from '../testing';
import { AuthApiError, type CloudBookEntry } from './auth-client';
import {
  applyBookNameHint,
  drainPendingBookLeaves,
  LAST_OWNER_LEAVE_TEXT,
  leaveBookOnCloud,
  runCloudBookDiscovery,
  shouldRunStartupSync,
} from './discovery';

let cloud: CloudStandin;
let devices: Device[];
beforeAll(async () => {
  cloud = await startCloudStandin();
  devices = await startDevices(['first', 'second', 'third']);
}, 60_000);
afterAll(async () => {
  await stopDevices();
  await cloud?.stop();
});
afterEach(() => cloud.hooks.clearFaults());

const ctxOf = (d: Device) => (): WriteContext => ({
  deviceId: d.deviceId,
  actorMemberId: null,
  now: Date.now(),
  hlc: d.hlc.next(),
});
const bootstrap = (d: Device) =>
  ensureDefaultBook(d.db, ctxOf(d), { id: d.deviceId, name: d.name, kind: 'desktop', os: null }, 'ru');
const connectionOf = (token: string): CloudConnection => ({
  provider: 'quorva-cloud',
  config: { apiBase: cloud.url, accessToken: token },
  connectedAt: Date.now(),
});
const engineOf = (d: Device) => (input: { bookId: string; connection: CloudConnection }) =>
  createSyncEngine({
    db: d.db,
    bookId: input.bookId,
    connection: input.connection,
    deviceId: d.deviceId,
    deviceName: 'Этот компьютер',
    hlc: d.hlc,
    appVersion: '0.0.0',
  });
const quiet = () => vi.spyOn(console, 'warn').mockImplementation(() => {});

describe('discovery', () => {
  test('a second device pulls the account book, drops its untouched first book and opens the pulled one', async () => {
    const [first, second] = devices as [Device, Device];
    const owner = cloud.hooks.createUser('owner@example.test');
    const mine = await bootstrap(first);
    await createTransaction(
      first.db,
      {
        bookId: mine.book.id,
        accountId: mine.account?.id as string,
        kind: 'expense',
        amountMinor: -45_000,
        currency: 'RUB',
        occurredAt: Date.now(),
        categoryId: mine.categories.find((c) => c.kind === 'expense')?.id ?? null,
      },
      ctxOf(first)(),
    );
    const push = await engineOf(first)({
      bookId: mine.book.id,
      connection: connectionOf(owner.accessToken),
    }).syncOnce();
    expect(push.push.pushedEvents).toBeGreaterThan(0);

    const theirs = await bootstrap(second);
    await setCurrentBookId(second.db, theirs.book.id, Date.now());
    const progress: boolean[] = [];
    const result = await runCloudBookDiscovery({
      db: second.db,
      deviceId: second.deviceId,
      apiBase: cloud.url,
      accessToken: owner.accessToken,
      buildEngine: engineOf(second),
      onBookPullProgress: (p) => progress.push(p.ok),
    });
    expect(result).toMatchObject({
      allMyBookIds: [mine.book.id],
      newBookIds: [mine.book.id],
      survivedNewBookIds: [mine.book.id],
      failedCount: 0,
      bootstrapCleanup: { deleted: true, deletedBookId: theirs.book.id, switchedCurrentBookTo: mine.book.id },
    });
    expect(progress).toEqual([true]);
    expect((await getBook(second.db, mine.book.id))?.name).toBe('Личная книга');
    expect(await countRows(second.db, 'transaction', sql`"book_id" = ${mine.book.id}`)).toBe(1);
    expect(await getBookAnyState(second.db, theirs.book.id)).toBeNull();
    expect(await getCurrentBookId(second.db)).toBe(mine.book.id);
    // Nothing new the second time.
    const again = await runCloudBookDiscovery({
      db: second.db,
      deviceId: second.deviceId,
      apiBase: cloud.url,
      accessToken: owner.accessToken,
      buildEngine: engineOf(second),
    });
    expect(again.newBookIds).toEqual([]);
  });

  const fakeEngine = (behaviour: 'fail' | 'no-manifest' | { hint: string }) => () => ({
    pull: async () => {
      if (behaviour === 'fail') throw new Error('сеть недоступна');
      return {
        appliedEnvelopes: 0,
        skippedEnvelopes: 0,
        resetTriggered: false,
        deadLetteredRows: 0,
        manifestEntry:
          behaviour === 'no-manifest'
            ? null
            : ({ manifest: { book_name_hint: behaviour.hint }, etag: 'e' } as never),
      };
    },
  });
  const listing = (entries: CloudBookEntry[]) => () => ({
    listMyBooks: async () => entries,
    leaveBook: async () => {},
  });
  const entry = (bookId: string, role: 'owner' | 'member' = 'owner'): CloudBookEntry => ({
    bookId,
    role,
    ownerUserId: 'u',
    usedBytes: 0,
    updatedAt: '',
  });

  test('a failing first pull keeps the shell and names the book; a book without a manifest is not synced yet', async () => {
    const third = devices[2] as Device;
    const kept = await bootstrap(third);
    const warn = quiet();
    const failing = '0190aaaa-0000-7000-8000-000000000001';
    const empty = '0190bbbb-0000-7000-8000-000000000002';
    const base = { db: third.db, deviceId: third.deviceId, apiBase: cloud.url, accessToken: 't' };
    const failed = await runCloudBookDiscovery({
      ...base,
      buildClient: listing([entry(failing)]),
      buildEngine: fakeEngine('fail'),
    });
    expect(failed.failedCount).toBe(1);
    expect(failed.firstError).toBe('сеть недоступна (книга 0190aaaa…)');
    expect((await getBook(third.db, failing))?.name).toBe(PLACEHOLDER_BOOK_NAME);
    const none = await runCloudBookDiscovery({
      ...base,
      buildClient: listing([entry(failing), entry(empty)]),
      buildEngine: fakeEngine('no-manifest'),
    });
    expect(none.newBookIds).toEqual([empty]);
    expect(none.survivedNewBookIds).toEqual([]);
    expect(none.bootstrapCleanup.deleted).toBe(false);
    expect(await getBook(third.db, kept.book.id)).not.toBeNull();
    warn.mockRestore();
  });

  test('a shell whose book left the list is purged; a locally deleted book is not brought back; the user name stays', async () => {
    const third = devices[2] as Device;
    const base = { db: third.db, deviceId: third.deviceId, apiBase: cloud.url, accessToken: 't' };
    const renamed = '0190cccc-0000-7000-8000-000000000003';
    const earlier = ['0190aaaa-0000-7000-8000-000000000001', '0190bbbb-0000-7000-8000-000000000002'];
    await runCloudBookDiscovery({
      ...base,
      buildClient: listing([...earlier.map((id) => entry(id)), entry(renamed)]),
      buildEngine: fakeEngine('no-manifest'),
    });
    await third.db.run(sql`UPDATE "book" SET "name" = 'Моя' WHERE "id" = ${renamed}`);
    expect(await applyBookNameHint(third.db, renamed, 'Из облака', Date.now())).toEqual({ updated: false });
    const result = await runCloudBookDiscovery({
      ...base,
      buildClient: listing([entry(renamed)]),
      buildEngine: fakeEngine({ hint: 'Из облака' }),
    });
    expect(result.purgedBookIds.sort()).toEqual(
      ['0190aaaa-0000-7000-8000-000000000001', '0190bbbb-0000-7000-8000-000000000002'].sort(),
    );
    expect(await getBookAnyState(third.db, '0190aaaa-0000-7000-8000-000000000001')).toBeNull();
    expect((await getBook(third.db, renamed))?.name).toBe('Моя');

    const kept = (await listActiveBooks(third.db)).find((b) => b.name === 'Личная книга');
    const c = ctxOf(third);
    await third.db.run(sql`UPDATE "book" SET "archived_at" = ${Date.now()} WHERE "id" = ${kept?.id}`);
    await deleteArchivedBook(third.db, kept?.id as string, c());
    const back = await runCloudBookDiscovery({
      ...base,
      buildClient: listing([entry(renamed), entry(kept?.id as string)]),
      buildEngine: fakeEngine({ hint: 'x' }),
    });
    expect(back.newBookIds).toEqual([]);
  });

  test('a book paused for a refused access syncs again once the account holds it anew; others stay', async () => {
    const third = devices[2] as Device;
    const [regained, other] = [
      '0190dddd-0000-7000-8000-000000000004',
      '0190eeee-0000-7000-8000-000000000005',
    ];
    for (const id of [regained, other]) {
      await ensurePlaceholderBook(third.db, {
        id,
        name: 'Своя',
        kind: 'personal',
        defaultCurrency: 'RUB',
        now: 1,
        deviceId: third.deviceId,
      });
      await setBookSyncState(third.db, id, 'paused_cloud_access_lost', 1);
    }
    await runCloudBookDiscovery({
      db: third.db,
      deviceId: third.deviceId,
      apiBase: cloud.url,
      accessToken: 't',
      buildClient: listing([entry(regained)]),
      buildEngine: fakeEngine({ hint: 'x' }),
    });
    expect(await getBookSyncState(third.db, regained)).toBe('active');
    expect(await getBookSyncState(third.db, other)).toBe('paused_cloud_access_lost');
  });

  test('an empty first book is kept when it holds anything the user made, or when the cloud book is not owned', async () => {
    const first = devices[0] as Device;
    const cases: [string, (bookId: string) => Promise<void>, 'owner' | 'member'][] = [
      [
        'an edited category',
        (id) =>
          first.db
            .run(sql`UPDATE "category" SET "updated_at" = "updated_at" + 1 WHERE "book_id" = ${id}`)
            .then(() => {}),
        'owner',
      ],
      [
        'a new account',
        (id) =>
          first.db
            .run(
              sql`UPDATE "account" SET "created_at" = "created_at" + 120000, "updated_at" = "created_at" + 120000 WHERE "book_id" = ${id}`,
            )
            .then(() => {}),
        'owner',
      ],
      ['nothing, but a shared cloud book', async () => {}, 'member'],
      [
        'one deleted operation',
        async (id) => {
          const [account] = await listAccounts(first.db, id);
          const tx = await createTransaction(
            first.db,
            {
              bookId: id,
              accountId: account?.id as string,
              kind: 'income',
              amountMinor: 100,
              currency: 'RUB',
              occurredAt: Date.now(),
            },
            ctxOf(first)(),
          );
          await softDeleteTransaction(first.db, tx.id, ctxOf(first)());
        },
        'owner',
      ],
    ];
    for (const [what, touch, role] of cases) {
      const db = first.db;
      for (const b of await listActiveBooks(db))
        await db.run(sql`UPDATE "book" SET "archived_at" = 1 WHERE "id" = ${b.id}`);
      const fresh = await bootstrap(first);
      await touch(fresh.book.id);
      const cloudBook = crypto.randomUUID();
      const r = await runCloudBookDiscovery({
        db,
        deviceId: first.deviceId,
        apiBase: cloud.url,
        accessToken: 't',
        buildClient: listing([entry(cloudBook, role)]),
        buildEngine: fakeEngine({ hint: 'Облачная' }),
      });
      expect(r.bootstrapCleanup.deleted, what).toBe(false);
      expect(await getBook(db, fresh.book.id), what).not.toBeNull();
    }
  });
});

describe('leave queue', () => {
  test('a leave that fails stays queued across a restart and is retried by the next drain', async () => {
    const d = devices[0] as Device;
    const warn = quiet();
    const bookId = '0190dddd-0000-7000-8000-000000000004';
    let fail = true;
    const calls: string[] = [];
    const client = () => ({
      leaveBook: async (_t: string, id: string) => {
        calls.push(id);
        if (fail) throw new TypeError('Failed to fetch');
      },
    });
    await leaveBookOnCloud(bookId, {
      db: d.db,
      apiBase: cloud.url,
      ensureFreshAccessToken: async () => 't',
      buildClient: client,
    });
    expect(await listPendingLeaves(d.db)).toEqual([bookId]);
    // What survives a restart is what the database holds.
    expect(
      await drainPendingBookLeaves({
        db: d.db,
        apiBase: cloud.url,
        ensureFreshAccessToken: async () => null,
      }),
    ).toEqual({
      resolved: [],
      remaining: [bookId],
    });
    fail = false;
    expect(
      await drainPendingBookLeaves({
        db: d.db,
        apiBase: cloud.url,
        ensureFreshAccessToken: async () => 't',
        buildClient: client,
      }),
    ).toEqual({ resolved: [bookId], remaining: [] });
    expect(await listPendingLeaves(d.db)).toEqual([]);
    expect(calls).toEqual([bookId, bookId]);
    warn.mockRestore();
  });

  test('the last owner of a shared book is told so and the entry goes', async () => {
    const d = devices[0] as Device;
    const banners: string[] = [];
    const client = () => ({
      leaveBook: async () => {
        throw new AuthApiError('last_owner_with_members', 409);
      },
    });
    await queuePendingLeave(d.db, 'b-queued', 1);
    const drained = await drainPendingBookLeaves({
      db: d.db,
      apiBase: cloud.url,
      ensureFreshAccessToken: async () => 't',
      buildClient: client,
      setBanner: (t) => banners.push(t),
    });
    expect(drained).toEqual({ resolved: ['b-queued'], remaining: [] });
    await leaveBookOnCloud('b-now', {
      db: d.db,
      apiBase: cloud.url,
      ensureFreshAccessToken: async () => 't',
      buildClient: client,
      setBanner: (t) => banners.push(t),
    });
    expect(banners).toEqual([LAST_OWNER_LEAVE_TEXT, LAST_OWNER_LEAVE_TEXT]);
    expect(await listPendingLeaves(d.db)).toEqual([]);
  });

  test('leaving through the stand-in removes the membership', async () => {
    const d = devices[0] as Device;
    const owner = cloud.hooks.createUser('sharer@example.test');
    const guest = cloud.hooks.createUser('guest2@example.test');
    cloud.hooks.addMember('shared-book', owner.userId, 'owner');
    cloud.hooks.addMember('shared-book', guest.userId, 'editor');
    await leaveBookOnCloud('shared-book', {
      db: d.db,
      apiBase: cloud.url,
      ensureFreshAccessToken: async () => guest.accessToken,
    });
    expect(cloud.hooks.books.get('shared-book')?.members.has(guest.userId)).toBe(false);
    expect(await listPendingLeaves(d.db)).toEqual([]);
  });
});

test.each([
  [{ hasStore: false, provider: 'quorva-cloud', hasAuthSession: true, syncing: false }, false],
  [{ hasStore: true, provider: null, hasAuthSession: true, syncing: false }, false],
  [{ hasStore: true, provider: 'quorva-cloud', hasAuthSession: false, syncing: false }, false],
  [{ hasStore: true, provider: 'quorva-cloud', hasAuthSession: true, syncing: true }, false],
  [{ hasStore: true, provider: 'quorva-cloud', hasAuthSession: true, syncing: false }, true],
  [{ hasStore: true, provider: 'webdav', hasAuthSession: false, syncing: false }, true],
])('start-up sync rule %o -> %s', (input, expected) => {
  const cloudConnection = input.provider
    ? { provider: input.provider, config: { apiBase: '', accessToken: '' }, connectedAt: 0 }
    : null;
  expect(shouldRunStartupSync({ ...input, cloudConnection })).toBe(expected);
});
