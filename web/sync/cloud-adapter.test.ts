// The cloud adapter and the long-poll against the loopback stand-in of the cloud service.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../tools/cloud-standin/server';
import { AuthClient, MalformedAnswerError } from './cloud/auth-client';
import { CloudEgrulClient } from './cloud/egrul';
import {
  createSyncAdapter,
  IncompleteCloudConfigError,
  MANIFEST_READ_MAX_BYTES,
  QuorvaCloudAdapter,
  readMemberList,
  UnsupportedProviderError,
} from './cloud-adapter';
import { createManifest, ENVELOPE_READ_MAX_BYTES } from './envelope';
import { FetchHttpClient, ResponseTooLargeError, type SyncHttpClient, type SyncHttpRequest } from './http';
import { startChangeLongPoll } from './long-poll';
import {
  BadManifestError,
  BookAccessLostError,
  ConflictError,
  PermanentError,
  TransientError,
} from './protocol';

let cloud: CloudStandin;
let owner: { userId: string; accessToken: string };
const fast = { sleep: async () => {} };

beforeAll(async () => {
  cloud = await startCloudStandin({ maxWaitMs: 2000 });
  owner = cloud.hooks.createUser('owner@example.test');
});
afterAll(() => cloud.stop());

const adapterFor = (token: string, base = cloud.url, refresh?: () => Promise<string | null>) =>
  new QuorvaCloudAdapter(
    new FetchHttpClient(),
    { apiBase: base, accessToken: token, ...(refresh ? { refreshAccessToken: refresh } : {}) },
    fast,
  );

let n = 0;
const newBook = () => `book-${++n}-${Date.now()}`;

describe('storage API', () => {
  test('manifest create-only and compare-and-swap, with quoted tags kept without quotes', async () => {
    const book = newBook();
    const a = adapterFor(owner.accessToken, `${cloud.url}/`);
    await a.initBook(book);
    await a.initBook(book);
    expect(await a.getManifest(book)).toBeNull();
    const m = createManifest({ bookId: book, schemaVersion: 1, formatVersion: '1.0' });
    const { etag } = await a.putManifest(book, m, null);
    expect(etag).not.toContain('"');
    await expect(a.putManifest(book, m, null)).rejects.toThrow(ConflictError);
    expect(await a.getManifestIfChanged(book, etag)).toBe('not_modified');
    const next = await a.putManifest(book, { ...m, head_seq: 0 }, etag);
    await expect(a.putManifest(book, m, etag)).rejects.toThrow(ConflictError);
    expect((await a.getManifest(book))?.etag).toBe(next.etag);
  });

  test('the manifest cap holds the largest manifest a reader accepts, as the engine writes it', () => {
    const uuid = (i: number) => `0190a0b0-c0d0-7000-8000-${String(i).padStart(12, '0')}`;
    const hlc = `${'0'.repeat(3)}18f00000000:0000:abcdef01`;
    const m = {
      ...createManifest({ bookId: uuid(0), schemaVersion: 1, formatVersion: '1.0' }),
      head_seq: 9_999_999_999,
      book_name_hint: 'Семейный бюджет Ивановых и Петровых на каждый день',
      // The reader's bounds: four index tails and ten thousand members.
      events_index: Array.from({ length: 256 }, (_, i) => ({
        seq: 9_999_999_744 + i,
        uri: `events/${9_999_999_744 + i}.evt`,
        device_id: uuid(i),
        size_bytes: 4 * 1024 * 1024,
        hlc_min: hlc,
        hlc_max: hlc,
        event_count: 2000,
        plaintext_hash: 'f'.repeat(64),
      })),
      members: Array.from({ length: 10_000 }, (_, i) => ({
        device_id: uuid(i),
        device_name: 'Этот компьютер',
        first_seen_at: new Date(0).toISOString(),
        last_seen_seq: 9_999_999_999,
        actor_member_id: uuid(i),
      })),
    };
    const bytes = new TextEncoder().encode(JSON.stringify(m, null, 2)).byteLength;
    expect(bytes).toBeLessThan(MANIFEST_READ_MAX_BYTES);
  });

  test('an unreadable manifest is a bad manifest, read once', async () => {
    const book = newBook();
    const a = adapterFor(owner.accessToken);
    await a.initBook(book);
    cloud.hooks.requests.length = 0;
    cloud.hooks.addFault({
      method: 'GET',
      path: '/manifest',
      flood: true,
      floodBytes: 1,
      etag: 'x',
      times: 4,
    });
    await expect(a.getManifest(book)).rejects.toThrow(BadManifestError);
    expect(cloud.hooks.requests.filter((r) => r.endsWith('/manifest'))).toHaveLength(1);
    cloud.hooks.clearFaults();
  });

  test('envelopes are create-only and come back in batched frames, in runs when the server cuts them', async () => {
    const book = newBook();
    const a = adapterFor(owner.accessToken);
    await a.initBook(book);
    for (let s = 1; s <= 5; s++) await a.putEvent(book, s, new TextEncoder().encode(`env ${s}`));
    await expect(a.putEvent(book, 3, new Uint8Array([1]))).rejects.toThrow(ConflictError);
    expect([...(await a.getEvents(book, 2, 5)).keys()]).toEqual([2, 3, 4, 5]);
    cloud.hooks.addFault({ path: 'events-batch', partial: 2 });
    expect([...(await a.getEvents(book, 1, 5)).keys()]).toEqual([1, 2]);
    expect(new TextDecoder().decode(await a.getEvent(book, 4))).toBe('env 4');
    expect(await a.deleteEvents(book, 1, 5)).toBe(5);
    expect((await a.getEvents(book, 1, 5)).size).toBe(0);
  });

  test('transient faults are retried; a dropped answer and a truncated batch too', async () => {
    const book = newBook();
    const a = adapterFor(owner.accessToken);
    await a.initBook(book);
    await a.putEvent(book, 1, new Uint8Array([1, 2, 3]));
    cloud.hooks.addFault({ path: '/events/0000000001.evt', status: 503, retryAfter: '0', times: 3 });
    expect(await a.getEvent(book, 1)).toEqual(new Uint8Array([1, 2, 3]));
    cloud.hooks.addFault({ path: 'events-batch', truncate: true });
    cloud.hooks.addFault({ path: 'manifest', drop: true });
    expect((await a.getEvents(book, 1, 1)).size).toBe(1);
    expect(await a.getManifest(book)).toBeNull();
    cloud.hooks.addFault({ path: '/events/0000000001.evt', status: 500, times: 4, retryAfter: '0' });
    await expect(a.getEvent(book, 1)).rejects.toThrow(TransientError);
  });

  test('a viewer cannot write; a stranger has lost access; checkBookAccess tells which', async () => {
    const book = newBook();
    const a = adapterFor(owner.accessToken);
    await a.initBook(book);
    const viewer = cloud.hooks.createUser('viewer@example.test');
    cloud.hooks.addMember(book, viewer.userId, 'viewer');
    const v = adapterFor(viewer.accessToken);
    await v.getManifest(book);
    await expect(v.putEvent(book, 1, new Uint8Array([1]))).rejects.toThrow(BookAccessLostError);
    const stranger = adapterFor(cloud.hooks.createUser('stranger@example.test').accessToken);
    await expect(stranger.getManifest(book)).rejects.toThrow(BookAccessLostError);
    expect(await stranger.checkBookAccess(book)).toBe('access-lost');
    expect(await a.checkBookAccess(book)).toBe('ok');
    expect(await adapterFor('nonsense').checkBookAccess(book)).toBe('unknown');
    expect(await adapterFor(owner.accessToken, 'http://127.0.0.1:1').checkBookAccess(book)).toBe('unknown');
  });

  test('an expired token is refreshed once; a refresh that gives the same token is not resent', async () => {
    const book = newBook();
    await adapterFor(owner.accessToken).initBook(book);
    const expired = cloud.hooks.issueToken(owner.userId, { ttlMs: -1 });
    let refreshes = 0;
    const a = adapterFor(expired, cloud.url, async () => {
      refreshes += 1;
      return owner.accessToken;
    });
    expect(await a.getManifest(book)).toBeNull();
    expect(a.config.accessToken).toBe(owner.accessToken);
    expect(refreshes).toBe(1);
    const same = adapterFor(expired, cloud.url, async () => expired);
    await expect(same.getManifest(book)).rejects.toThrow(PermanentError);
  });

  test('ids that are not identifiers never reach a path', async () => {
    const a = adapterFor(owner.accessToken);
    await expect(a.getManifest('../other')).rejects.toThrow('not an identifier');
    await expect(a.getEvent('book', -1)).rejects.toThrow('bad seq');
  });

  test('CORS lets the application read ETag and Retry-After', async () => {
    const r = await fetch(`${cloud.url}/v1/books/x/manifest`, { method: 'OPTIONS' });
    expect(r.status).toBe(204);
    expect(r.headers.get('access-control-allow-origin')).toBe('quorva-app://localhost');
    expect(r.headers.get('access-control-expose-headers')).toContain('ETag');
    expect(r.headers.get('access-control-allow-headers')).toContain('If-Match');
  });
});

/** Runs `work` and answers how far the process's buffers grew above where they stood, at most. */
async function peakGrowth(work: () => Promise<unknown>): Promise<number> {
  const base = process.memoryUsage().arrayBuffers;
  let peak = base;
  const timer = setInterval(() => {
    peak = Math.max(peak, process.memoryUsage().arrayBuffers);
  }, 2);
  try {
    await work();
  } finally {
    clearInterval(timer);
    peak = Math.max(peak, process.memoryUsage().arrayBuffers);
  }
  return peak - base;
}

describe('answers without a length', () => {
  const MiB = 1024 * 1024;

  test('a storage read that never ends fails at its cap, once, with memory bounded', async () => {
    const book = newBook();
    const a = adapterFor(owner.accessToken);
    await a.initBook(book);
    await a.putEvent(book, 1, new Uint8Array([1]));
    cloud.hooks.requests.length = 0;
    cloud.hooks.addFault({ path: '/events/0000000001.evt', flood: true, times: 4 });
    let error: unknown;
    const grown = await peakGrowth(() => a.getEvent(book, 1).catch((e) => (error = e)));
    expect(error).toBeInstanceOf(ResponseTooLargeError);
    expect((error as Error).message).toBe(
      `GET /v1/books/${book}/events/0000000001.evt: the answer is larger than ${ENVELOPE_READ_MAX_BYTES} bytes`,
    );
    expect(cloud.hooks.requests.filter((r) => r.endsWith('0000000001.evt'))).toHaveLength(1);
    console.log(
      `[flood] envelope read, cap ${ENVELOPE_READ_MAX_BYTES / MiB} MiB: buffers grew ${(grown / MiB).toFixed(1)} MiB`,
    );
    expect(grown).toBeLessThan(3 * ENVELOPE_READ_MAX_BYTES);
    cloud.hooks.clearFaults();
  });

  test('a manifest answer beyond what a manifest can hold is refused at its own cap, once', async () => {
    const book = newBook();
    const a = adapterFor(owner.accessToken);
    await a.initBook(book);
    // 12 MiB of "{": far below the storage cap, far above any manifest the engine accepts.
    for (const floodBytes of [12 * MiB, undefined]) {
      cloud.hooks.requests.length = 0;
      cloud.hooks.addFault({
        method: 'GET',
        path: '/manifest',
        flood: true,
        floodBytes,
        etag: 'x',
        times: 4,
      });
      let error: unknown;
      const grown = await peakGrowth(() => a.getManifest(book).catch((e) => (error = e)));
      expect(error).toBeInstanceOf(ResponseTooLargeError);
      expect((error as Error).message).toBe(
        `GET /v1/books/${book}/manifest: the answer is larger than ${MANIFEST_READ_MAX_BYTES} bytes`,
      );
      expect(cloud.hooks.requests.filter((r) => r.endsWith('/manifest'))).toHaveLength(1);
      expect(grown).toBeLessThan(3 * MANIFEST_READ_MAX_BYTES);
      cloud.hooks.clearFaults();
    }
  });

  test('the transport takes a cap per request and a snapshot read stops at it', async () => {
    const book = newBook();
    await adapterFor(owner.accessToken).initBook(book);
    cloud.hooks.addFault({ path: '/snapshots/', flood: true });
    const cap = 16 * MiB;
    const http = new FetchHttpClient();
    let error: unknown;
    const grown = await peakGrowth(() =>
      http
        .request({
          method: 'GET',
          url: `${cloud.url}/v1/books/${book}/snapshots/0000000001.snap`,
          headers: { Authorization: `Bearer ${owner.accessToken}` },
          maxBytes: cap,
        })
        .catch((e) => (error = e)),
    );
    expect(error).toBeInstanceOf(ResponseTooLargeError);
    console.log(`[flood] snapshot read, cap ${cap / MiB} MiB: buffers grew ${(grown / MiB).toFixed(1)} MiB`);
    expect(grown).toBeLessThan(3 * cap);
  });

  test('the account service and the registry lookup stop at their own caps', async () => {
    cloud.hooks.addFault({ path: '/auth/login', flood: true });
    const auth = new AuthClient({ apiBase: cloud.url, clientKind: 'desktop' });
    const grown = await peakGrowth(() =>
      expect(auth.login('owner@example.test', 'password')).rejects.toThrow(MalformedAnswerError),
    );
    expect(grown).toBeLessThan(8 * MiB);
    cloud.hooks.addFault({ path: '/egrul/', flood: true });
    const egrul = new CloudEgrulClient({ apiBase: cloud.url, accessToken: owner.accessToken });
    expect(await egrul.lookupByInn('7707083893')).toMatchObject({ kind: 'error', reason: 'unknown' });
  });
});

describe('createSyncAdapter', () => {
  test.each([
    [
      { provider: 'quorva-cloud', config: { apiBase: 'http://x', accessToken: '' }, connectedAt: 0 },
      IncompleteCloudConfigError,
      'Не заполнено поле: JWT-токен',
    ],
    [
      { provider: 'local-fs', config: { apiBase: '', accessToken: 't' }, connectedAt: 0 },
      UnsupportedProviderError,
      'Провайдер «local-fs» пока не поддерживается в desktop',
    ],
  ])('%o is refused', (connection, kind, message) => {
    expect(() => createSyncAdapter(connection)).toThrow(kind);
    expect(() => createSyncAdapter(connection)).toThrow(message);
  });
});

describe('long-poll', () => {
  test('a manifest change answers 200 and wakes the caller; stopping aborts the request', async () => {
    const book = newBook();
    const a = adapterFor(owner.accessToken);
    await a.initBook(book);
    const seen: string[] = [];
    const http: SyncHttpClient = {
      request: (r: SyncHttpRequest) => {
        seen.push(r.url);
        return new FetchHttpClient().request(r);
      },
    };
    let changes = 0;
    const woke = new Promise<void>((resolve) => {
      const stop = startChangeLongPoll({
        apiBase: cloud.url,
        bookId: book,
        getToken: async () => owner.accessToken,
        onChange: () => {
          changes += 1;
          stop();
          resolve();
        },
        http,
      });
    });
    await new Promise((r) => setTimeout(r, 100));
    await a.putManifest(book, createManifest({ bookId: book, schemaVersion: 1, formatVersion: '1.0' }), null);
    await woke;
    expect(changes).toBe(1);
    expect(seen[0]).toBe(`${cloud.url}/v1/books/${book}/events?wait=25000`);
  });
});

describe("the service's member list", () => {
  test.each([
    [
      'a member',
      [{ userId: 'u1', email: 'a@x.test', role: 'owner' }],
      [{ userId: 'u1', email: 'a@x.test', role: 'owner' }],
    ],
    ['a role the engine does not know', [{ userId: 'u1', email: 'a@x.test', role: 'admin' }], []],
    ['no user id', [{ email: 'a@x.test', role: 'owner' }], []],
    ['an email that is no text', [{ userId: 'u1', email: 7, role: 'editor' }], []],
    ['an entry that is no object', [null, 'u1', ['owner']], []],
  ])('%s', (_name, members, expected) => {
    expect(readMemberList(JSON.stringify({ members }))).toEqual(expected);
  });

  test.each([
    ['not JSON', '{'],
    ['no list', '{"members":{}}'],
    ['more members than the book may have', JSON.stringify({ members: Array(10_001).fill(0) })],
  ])('refuses %s', (_name, text) => {
    expect(() => readMemberList(text)).toThrow(/members/);
  });
});
