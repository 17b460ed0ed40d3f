// Sync passes of the App against the stand-in: sign-up and discovery on a second device, the
// pass guard, the debounce, lost sessions and the faults a pass must survive.

import { getBookSyncState, listActiveBooks, setBookSyncState } from '@repositories/books';
import { CLOUD_SESSION_KEY, getCloudSession } from '@repositories/change-journal';
import { getSecret } from '@repositories/secrets';
import { ensureDefaultBook } from '@repositories/seed';
import type { WriteContext } from '@repositories/statements';
import { countRows, sql } from '@repositories/testing';
import { createTransaction } from '@repositories/transaction-writes';
import { humanizeError } from '@ui/humanize';
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../../tools/cloud-standin/server';
import { QuorvaCloudAdapter } from '../cloud-adapter';
import { createSyncEngine } from '../create-engine';
import { FetchHttpClient, type SyncHttpClient } from '../http';
import { BookAccessLostError } from '../protocol';
import { type Device, startDevices, stopDevices } from '../testing';
import { type CloudSync, type CloudSyncDeps, type CloudSyncState, createCloudSync } from './orchestrator';
import { stateStore } from './testing';

let cloud: CloudStandin;
let devices: Device[];
beforeAll(async () => {
  cloud = await startCloudStandin();
  devices = await startDevices(['anna', 'boris', 'vera']);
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

interface App {
  sync: CloudSync;
  state: CloudSyncState;
  banners: string[];
  book: { id: string; name: string };
  accountId: string;
  device: Device;
}

async function app(device: Device, extra: Partial<CloudSyncDeps> = {}): Promise<App> {
  const first = await ensureDefaultBook(
    device.db,
    ctxOf(device),
    { id: device.deviceId, name: device.name, kind: 'desktop', os: null },
    'ru',
  );
  const state = stateStore();
  const banners: string[] = [];
  const book = { id: first.book.id, name: first.book.name };
  const sync = createCloudSync({
    state,
    store: () => ({ db: device.db, deviceId: device.deviceId, hlc: device.hlc, book }),
    appVersion: () => '0.0.0',
    refreshAll: async () => {},
    reloadBooks: async () => {},
    materializeDueRecurrences: async () => {},
    showBanner: (t) => void banners.push(t),
    switchBook: (id) => {
      book.id = id;
    },
    humanize: (e, action) => humanizeError(e, { action }),
    log: { warn: () => {}, error: () => {}, info: () => {} },
    ...extra,
  });
  return { sync, state, banners, book, accountId: first.account?.id as string, device };
}

const spend = (a: App, amountMinor: number) =>
  createTransaction(
    a.device.db,
    {
      bookId: a.book.id,
      accountId: a.accountId,
      kind: 'expense',
      amountMinor,
      currency: 'RUB',
      occurredAt: Date.now(),
    },
    ctxOf(a.device)(),
  );

let anna: App;
let boris: App;

describe('two devices of one account', () => {
  test('sign up on one, sign in on the other: the book is discovered with its operations', async () => {
    anna = await app(devices[0] as Device);
    await anna.sync.register('anna@example.test', 'пароль-надёжный', cloud.url);
    await anna.sync.verifyEmail(
      'anna@example.test',
      cloud.hooks.lastMailedCode('anna@example.test') as string,
      cloud.url,
    );
    expect(anna.state.get().syncStatus.kind).toBe('idle');
    await spend(anna, -12_300);
    await spend(anna, -4_500);
    await anna.sync.runSync();
    expect(anna.state.get().lastSyncAt).not.toBeNull();
    // Tokens live in the secret store only.
    const stored = await anna.device.db.all<[string]>(
      sql`SELECT "value" FROM "app_setting" WHERE "key" = 'sync.cloud_session'`,
    );
    expect(JSON.stringify(stored)).not.toContain(anna.state.get().cloudSession?.tokens.accessToken);

    boris = await app(devices[1] as Device);
    const before = boris.book.id;
    // The sync screen follows the discovery through this flag: on while it runs, off after.
    const discovering: boolean[] = [];
    const unwatch = boris.state.subscribe(() => {
      const on = boris.state.get().discoveryActive;
      if (discovering.at(-1) !== on) discovering.push(on);
    });
    await boris.sync.signInWithPassword('anna@example.test', 'пароль-надёжный', cloud.url);
    unwatch();
    expect(discovering).toEqual([false, true, false]);
    expect(boris.book.id).toBe(anna.book.id);
    boris.accountId = anna.accountId;
    expect((await listActiveBooks(boris.device.db)).map((b) => b.id)).toEqual([anna.book.id]);
    expect(before).not.toBe(anna.book.id);
    expect(await countRows(boris.device.db, 'transaction', sql`"book_id" = ${anna.book.id}`)).toBe(2);
  });

  test('ten local changes within two seconds give one pass, two seconds after the last', async () => {
    anna.sync.start();
    try {
      // The start-up pass, and the one its own push wakes through the long-poll, settle first.
      await new Promise((r) => setTimeout(r, 2_000));
      await vi.waitFor(() => expect(anna.state.get().syncStatus.kind).toBe('idle'), { timeout: 5_000 });
      const before = anna.sync.passesRun;
      const puts = () => cloud.hooks.requests.filter((r) => /^PUT \/books\/.+\/events\//.test(r)).length;
      const putsBefore = puts();
      for (let i = 0; i < 10; i++) {
        await spend(anna, -100 - i);
        anna.sync.notifyLocalChange();
      }
      await new Promise((r) => setTimeout(r, 1_500));
      expect(anna.sync.passesRun).toBe(before);
      await vi.waitFor(() => expect(anna.sync.passesRun).toBeGreaterThan(before), {
        timeout: 3_000,
        interval: 50,
      });
      await vi.waitFor(() => expect(anna.state.get().syncStatus.kind).toBe('idle'), { timeout: 3_000 });
      expect(puts() - putsBefore).toBe(1);
      await boris.sync.runSync();
      expect(await countRows(boris.device.db, 'transaction', sql`"book_id" = ${anna.book.id}`)).toBe(12);
    } finally {
      anna.sync.stop();
    }
  });

  test('a server wait of a day does not stall the pass; the next pass succeeds', async () => {
    // Every wait of the pass goes through here, so a wait of a day shows without waiting it.
    const waits: number[] = [];
    const sleep = async (ms: number) => void waits.push(ms);
    const device = devices[0] as Device;
    const a = await app(device, {
      buildEngine: (input) =>
        createSyncEngine({
          ...input,
          deviceId: device.deviceId,
          deviceName: 'Этот компьютер',
          hlc: device.hlc,
          appVersion: '0.0.0',
          sleep,
          adapter: new QuorvaCloudAdapter(
            new FetchHttpClient(),
            { apiBase: cloud.url, accessToken: input.connection.config.accessToken },
            { sleep },
          ),
        }),
    });
    await a.sync.signInWithPassword('anna@example.test', 'пароль-надёжный', cloud.url);
    a.accountId = anna.accountId;
    await spend(a, -777);
    waits.length = 0;
    cloud.hooks.addFault({ method: 'GET', path: '/manifest', status: 503, retryAfter: '86400', times: 1 });
    await a.sync.runSync();
    expect(a.state.get().syncStatus).toMatchObject({ kind: 'error' });
    expect(waits.filter((ms) => ms >= 86_400_000)).toEqual([]);
    await a.sync.runSync();
    expect(a.state.get().syncStatus.kind).toBe('idle');
  });
});

describe('faults', () => {
  test('a stalled storage request times out and the next pass succeeds', async () => {
    const short: SyncHttpClient = {
      request: (r) => new FetchHttpClient().request({ ...r, timeoutMs: 300 }),
    };
    const a = await app(devices[2] as Device, {
      buildEngine: (input) =>
        createSyncEngine({
          ...input,
          deviceId: (devices[2] as Device).deviceId,
          deviceName: 'Этот компьютер',
          hlc: (devices[2] as Device).hlc,
          appVersion: '0.0.0',
          adapter: new QuorvaCloudAdapter(short, {
            apiBase: cloud.url,
            accessToken: input.connection.config.accessToken,
          }),
        }),
    });
    await a.sync.signInWithPassword('anna@example.test', 'пароль-надёжный', cloud.url);
    cloud.hooks.addFault({ method: 'GET', path: '/manifest', delayMs: 2_000, times: 4 });
    await a.sync.runSync();
    expect(a.state.get().syncStatus).toMatchObject({ kind: 'error' });
    await a.sync.runSync();
    expect(a.state.get().syncStatus.kind).toBe('idle');
  }, 30_000);

  test("a pull that refuses the cloud's book says why on the sync screen, and no banner says it again", async () => {
    const book = cloud.hooks.books.get(anna.book.id);
    if (!book?.manifest) throw new Error('no manifest');
    const real = book.manifest;
    const m = JSON.parse(real.text);
    const uri = `snapshots/${String(m.head_seq).padStart(10, '0')}.snap`;
    const forged = {
      ...m,
      manifest_id: 'forged-1',
      compaction_seq: m.head_seq,
      head_snapshot_uri: uri,
      events_index: [],
    };
    book.blobs.set(uri, new Uint8Array(64).fill(7));
    book.manifest = { text: JSON.stringify(forged), etag: 'forged-etag' };
    book.version += 1;
    const before = anna.banners.length;
    try {
      await anna.sync.runSync({ manual: true });
      expect(anna.state.get().syncStatus).toMatchObject({ kind: 'error' });
      expect(anna.banners.slice(before)).toEqual([]);
      // A failure no screen says is still a banner: here her own change that cannot go out.
      book.manifest = real;
      book.version += 1;
      await spend(anna, -700);
      cloud.hooks.addFault({ method: 'PUT', path: '/events/', status: 500, times: 50 });
      await anna.sync.runSync({ manual: true });
      expect(anna.banners.slice(before)).toHaveLength(1);
    } finally {
      cloud.hooks.clearFaults();
      book.manifest = real;
      book.blobs.delete(uri);
      book.version += 1;
    }
  }, 60_000);
});

describe('the pass guard', () => {
  test('callers at once never overlap: the pass asked for meanwhile runs once after', async () => {
    let running = 0;
    let most = 0;
    let calls = 0;
    let holding = false;
    let overlapped = false;
    const vera = await app(devices[2] as Device, {
      buildEngine: () => ({
        pull: async () => {
          throw new Error('unused');
        },
        syncOnce: async () => {
          calls += 1;
          if (holding) overlapped = true;
          running += 1;
          most = Math.max(most, running);
          await new Promise((r) => setTimeout(r, 50));
          running -= 1;
          const empty = {
            appliedEnvelopes: 0,
            skippedEnvelopes: 0,
            manifestEntry: null,
            resetTriggered: false,
            deadLetteredRows: 0,
          };
          return {
            pull: empty,
            push: {
              pushedEvents: 0,
              envelopeSeq: null,
              retries: 0,
              manifestEntry: null,
              cursorAdvanced: false,
            },
            pullAfter: null,
          };
        },
        maybeCompactify: async () => null,
        maybeRepublishIncompleteBook: async () => null,
      }),
    });
    const user = cloud.hooks.createUser('vera@example.test');
    vera.state.set({
      cloudConnection: {
        provider: 'quorva-cloud',
        config: { apiBase: cloud.url, accessToken: user.accessToken },
        connectedAt: 0,
      },
      cloudSession: {
        user: { id: user.userId, email: 'vera@example.test' },
        tokens: {
          accessToken: user.accessToken,
          refreshToken: user.refreshToken,
          accessExpiresAt: Date.now() + 3_600_000,
          refreshExpiresAt: Date.now() + 3_600_000,
        },
      },
    });
    for (const b of await listActiveBooks(vera.device.db))
      await setBookSyncState(vera.device.db, b.id, 'active', Date.now());
    await Promise.all([
      vera.sync.runSync(),
      vera.sync.runSync(),
      vera.sync.runSyncTick(),
      vera.sync.runSync({ manual: true }),
    ]);
    expect(most).toBe(1);
    expect(vera.sync.passesRun).toBe(2);
    expect(calls).toBe(2);

    // A book held (an import writing it) waits for the pass that runs, and the next one for it.
    const hold = async () => {
      holding = true;
      await new Promise((r) => setTimeout(r, 120));
      holding = false;
    };
    await Promise.all([vera.sync.runSync(), vera.sync.holdBook(vera.book.id, hold), vera.sync.runSync()]);
    expect(overlapped).toBe(false);
    expect(calls).toBe(4);
  });

  test('a book that lost its cloud access pauses; the other book still syncs', async () => {
    const vera = await app(devices[2] as Device);
    const second = (await listActiveBooks(vera.device.db)).length;
    expect(second).toBeGreaterThanOrEqual(1);
    const { createBookWithCategories } = await import('@repositories/seed');
    await createBookWithCategories(
      vera.device.db,
      ctxOf(vera.device),
      { name: 'Вторая', kind: 'personal', defaultCurrency: 'RUB', icon: null, color: null } as never,
      'ru',
    );
    const books = await listActiveBooks(vera.device.db);
    for (const b of books) await setBookSyncState(vera.device.db, b.id, 'active', Date.now());
    const lost = books[0]?.id as string;
    const synced: string[] = [];
    const v2 = await app(vera.device, {
      buildEngine: (input) => ({
        pull: async () => {
          throw new Error('unused');
        },
        syncOnce: async () => {
          if (input.bookId === lost) throw new BookAccessLostError(lost);
          synced.push(input.bookId);
          const empty = {
            appliedEnvelopes: 0,
            skippedEnvelopes: 0,
            manifestEntry: null,
            resetTriggered: false,
            deadLetteredRows: 0,
          };
          return {
            pull: empty,
            push: {
              pushedEvents: 0,
              envelopeSeq: null,
              retries: 0,
              manifestEntry: null,
              cursorAdvanced: false,
            },
            pullAfter: null,
          };
        },
        maybeCompactify: async () => null,
        maybeRepublishIncompleteBook: async () => null,
      }),
    });
    const user = cloud.hooks.createUser('vera2@example.test');
    v2.state.set({
      cloudConnection: {
        provider: 'quorva-cloud',
        config: { apiBase: cloud.url, accessToken: user.accessToken },
        connectedAt: 0,
      },
      cloudSession: {
        user: { id: user.userId, email: 'vera2@example.test' },
        tokens: {
          accessToken: user.accessToken,
          refreshToken: user.refreshToken,
          accessExpiresAt: Date.now() + 3_600_000,
          refreshExpiresAt: Date.now() + 3_600_000,
        },
      },
    });
    await v2.sync.runSync();
    expect(await getBookSyncState(vera.device.db, lost)).toBe('paused_cloud_access_lost');
    expect(synced).toEqual(books.slice(1).map((b) => b.id));
    // The status names the refused book and why, never a clean pass.
    const name = books[0]?.name as string;
    expect(v2.state.get().syncStatus).toMatchObject({
      kind: 'error',
      message: `Облако не приняло книгу «${name}»: у этого аккаунта больше нет к ней доступа.`,
    });
    expect(v2.state.get().booksVersion).toBe(1);
    // A later pass with nothing left to sync does not clear it into a clean status.
    for (const b of books.slice(1)) await setBookSyncState(vera.device.db, b.id, 'paused_manual', Date.now());
    await v2.sync.runSync();
    expect(v2.state.get().syncStatus).toMatchObject({
      kind: 'error',
      message: expect.stringContaining(name),
    });
  });
});

describe('a lost session', () => {
  test('a session the service ended is lost at the next pass: tokens leave the keyring, local data stays', async () => {
    const ops = await countRows(boris.device.db, 'transaction');
    cloud.hooks.endSessions('anna@example.test');
    await spend(boris, -1_000);
    await boris.sync.runSync();
    const s = boris.state.get();
    expect(s).toMatchObject({
      syncStatus: { kind: 'disconnected' },
      sessionExpired: true,
      cloudSession: null,
      cloudConnection: null,
    });
    expect(s.cloudLastEmail).toBe('anna@example.test');
    expect(boris.banners).toContain('Сессия устарела. Войдите ещё раз.');
    expect(await getCloudSession(boris.device.db)).toBeNull();
    expect(await getSecret(CLOUD_SESSION_KEY)).toBeNull();
    expect(await countRows(boris.device.db, 'transaction')).toBe(ops + 1);
  });

  test('three passes failing with the session-expired text while refresh still works end the session', async () => {
    const a = await app(devices[2] as Device, {
      buildEngine: () => ({
        pull: async () => {
          throw new Error('unused');
        },
        syncOnce: async () => {
          throw new Error('manifest: 401 ({"error":"session_expired"})');
        },
        maybeCompactify: async () => null,
        maybeRepublishIncompleteBook: async () => null,
      }),
    });
    for (const b of await listActiveBooks(a.device.db))
      await setBookSyncState(a.device.db, b.id, 'active', Date.now());
    const user = cloud.hooks.createUser('streak@example.test');
    a.state.set({
      cloudConnection: {
        provider: 'quorva-cloud',
        config: { apiBase: cloud.url, accessToken: user.accessToken },
        connectedAt: 0,
      },
      cloudSession: {
        user: { id: user.userId, email: 'streak@example.test' },
        tokens: {
          accessToken: user.accessToken,
          refreshToken: user.refreshToken,
          accessExpiresAt: Date.now() + 3_600_000,
          refreshExpiresAt: Date.now() + 3_600_000,
        },
      },
      lastSyncAt: 5,
    });
    await a.sync.runSync();
    expect(a.state.get().syncStatus).toEqual({ kind: 'idle', lastSyncAt: 5, lastError: null });
    await a.sync.runSync();
    expect(a.state.get().cloudSession).not.toBeNull();
    await a.sync.runSync();
    expect(a.state.get()).toMatchObject({
      cloudSession: null,
      syncStatus: { kind: 'disconnected' },
      sessionExpired: true,
    });
  });
});
