// The peer transport: two devices sync one book through the reference peer over loopback HTTP,
// and the peer refuses what a stranger, a replay or a rewritten answer would bring.
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { newId } from '@data/ids';
import type { CloudConnection } from '@repositories/change-journal';
import { recordSyncEvent } from '@repositories/change-journal';
import { ident, list, selectRows } from '@repositories/statements';
import { sql } from 'drizzle-orm';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { createSyncEngine } from '../create-engine';
import { createManifest } from '../envelope';
import { FetchHttpClient, type SyncHttpClient, type SyncHttpRequest, type SyncHttpResponse } from '../http';
import { ConflictError, PermanentError } from '../protocol';
import { type Device, startDevices, stopDevices } from '../testing';
import { P2pHttpAdapter, P2pReferenceServer, performP2pHandshake } from './index';
import { fromBase64Url, P2P_KEY_LABEL, requestSignature, toBase64Url } from './protocol';

const secret = (fill: number) => new Uint8Array(32).fill(fill);
const PAIRING = secret(7);

/** Serves the reference peer on 127.0.0.1; stopped by the returned function. */
async function serveOnLoopback(
  peer: P2pReferenceServer,
): Promise<{ url: string; stop: () => Promise<void> }> {
  const server: Server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      const body = new Uint8Array(Buffer.concat(chunks));
      const headers: Record<string, string> = {};
      for (const [k, v] of Object.entries(req.headers)) if (typeof v === 'string') headers[k] = v;
      const answer = peer.handle({
        method: req.method ?? 'GET',
        url: req.url ?? '/',
        headers,
        ...(body.length > 0 || req.method === 'PUT' || req.method === 'POST' ? { body } : {}),
      });
      res.writeHead(answer.status, answer.headers);
      res.end(Buffer.from(answer.body));
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    stop: () => new Promise<void>((r) => server.close(() => r())),
  };
}

/** An http client that hands every request to `inner`, letting a test look at or change it. */
function through(
  inner: SyncHttpClient,
  change: {
    request?: (r: SyncHttpRequest) => SyncHttpRequest;
    response?: (r: SyncHttpResponse) => SyncHttpResponse;
  },
  seen: SyncHttpRequest[] = [],
): SyncHttpClient {
  return {
    async request(r) {
      const sent = change.request ? change.request(r) : r;
      seen.push(sent);
      const answer = await inner.request(sent);
      return change.response ? change.response(answer) : answer;
    },
  };
}

test('the session key label is 23 ASCII characters', () => {
  expect(P2P_KEY_LABEL).toMatch(/^[\x20-\x7e]{23}$/);
});

describe('two devices through the reference peer on loopback', () => {
  let devices: Device[];
  let peer: P2pReferenceServer;
  let loopback: { url: string; stop: () => Promise<void> };
  const bookId = newId();

  beforeAll(async () => {
    devices = await startDevices(['laptop', 'desktop']);
    for (const d of devices) {
      await d.db.run(
        sql`INSERT OR IGNORE INTO "currency" ("code", "name", "symbol", "minor_unit", "created_at", "updated_at", "hlc", "device_id")
            VALUES ('RUB', 'Рубль', '₽', 2, 0, 0, ${d.hlc.next()}, ${d.deviceId})`,
      );
    }
    peer = new P2pReferenceServer({
      keyPair: P2pReferenceServer.generateKeyPair(),
      localBookIds: [bookId],
      pairingSecret: PAIRING,
    });
    loopback = await serveOnLoopback(peer);
  }, 60_000);

  afterAll(async () => {
    await stopDevices();
    await loopback?.stop();
  });

  async function write(d: Device, table: string, rowId: string, fields: Record<string, string | number>) {
    const hlc = d.hlc.next();
    const ctx = { deviceId: d.deviceId, actorMemberId: null, now: Date.now(), hlc };
    const existing = await selectRows(d.db, sql`SELECT "id" FROM ${ident(table)} WHERE "id" = ${rowId}`, [
      'id',
    ]);
    if (existing.length === 0) {
      const row = {
        ...fields,
        id: rowId,
        created_at: ctx.now,
        updated_at: ctx.now,
        hlc,
        device_id: d.deviceId,
      };
      const cols = Object.keys(row);
      await d.db.run(
        sql`INSERT INTO ${ident(table)} (${sql.join(
          cols.map((c) => ident(c)),
          sql`, `,
        )}) VALUES (${list(cols.map((c) => (row as Record<string, string | number>)[c] as string | number))})`,
      );
      const { id: _id, ...payload } = row;
      await recordSyncEvent(d.db, { bookId, tableName: table, rowId, op: 'insert', fields: payload }, ctx);
    } else {
      await d.db.run(
        sql`UPDATE ${ident(table)} SET ${sql.join(
          Object.entries({ ...fields, hlc }).map(([k, v]) => sql`${ident(k)} = ${v}`),
          sql`, `,
        )} WHERE "id" = ${rowId}`,
      );
      await recordSyncEvent(d.db, { bookId, tableName: table, rowId, op: 'update', fields }, ctx);
    }
  }

  async function engineFor(d: Device) {
    const http = new FetchHttpClient();
    const { session } = await performP2pHandshake({
      http,
      baseUrl: `${loopback.url}/`,
      serverPublicKey: peer.publicKey,
      bookId,
      pairingSecret: PAIRING,
    });
    const connection: CloudConnection = {
      provider: 'p2p',
      config: { apiBase: loopback.url, accessToken: '' },
      connectedAt: 0,
    };
    return createSyncEngine({
      db: d.db,
      bookId,
      connection,
      adapter: new P2pHttpAdapter(http, { baseUrl: loopback.url, session, peerName: 'peer' }),
      deviceId: d.deviceId,
      deviceName: d.name,
      hlc: d.hlc,
      appVersion: 'test',
      snapshotCodec: null,
      sleep: () => Promise.resolve(),
    });
  }

  const accounts = (d: Device) =>
    selectRows(
      d.db,
      sql`SELECT "id", "name", "initial_balance_minor" FROM "account" WHERE "book_id" = ${bookId} ORDER BY "id"`,
      ['id', 'name', 'initial_balance_minor'],
    );

  test('each sees the other side’s edits', async () => {
    const [laptop, desktop] = devices as [Device, Device];
    await write(laptop, 'book', bookId, { name: 'Семья', kind: 'personal', default_currency: 'RUB' });
    const card = newId();
    await write(laptop, 'account', card, {
      book_id: bookId,
      name: 'Карта',
      kind: 'card',
      currency: 'RUB',
      initial_balance_minor: 150_00,
    });
    await (await engineFor(laptop)).syncOnce();
    await (await engineFor(desktop)).syncOnce();
    expect(await accounts(desktop)).toEqual([{ id: card, name: 'Карта', initial_balance_minor: 150_00 }]);

    await write(desktop, 'account', card, { name: 'Карта семьи' });
    await (await engineFor(desktop)).syncOnce();
    await (await engineFor(laptop)).syncOnce();
    expect(await accounts(laptop)).toEqual([
      { id: card, name: 'Карта семьи', initial_balance_minor: 150_00 },
    ]);
    expect(await accounts(laptop)).toEqual(await accounts(desktop));
  }, 60_000);
});

describe('what the peer refuses', () => {
  const bookId = 'book-1';
  let clock = 1_000_000;
  const now = () => clock;
  const make = () =>
    new P2pReferenceServer({
      keyPair: P2pReferenceServer.generateKeyPair(),
      localBookIds: [bookId, 'book-2'],
      pairingSecret: PAIRING,
      nowFn: now,
    });
  const open = async (
    peer: P2pReferenceServer,
    http: SyncHttpClient = peer.asHttpClient(),
    book = bookId,
  ) => {
    const { session } = await performP2pHandshake({
      http: peer.asHttpClient(),
      baseUrl: 'http://peer',
      serverPublicKey: peer.publicKey,
      bookId: book,
      pairingSecret: PAIRING,
    });
    return { session, adapter: new P2pHttpAdapter(http, { baseUrl: 'http://peer', session, nowFn: now }) };
  };
  const manifest = () => createManifest({ bookId, schemaVersion: 1, formatVersion: '1.0' });

  test('a client without the pairing secret, or with another one, gets no session', async () => {
    const peer = make();
    for (const pairingSecret of [secret(8), secret(0)]) {
      await expect(
        performP2pHandshake({
          http: peer.asHttpClient(),
          baseUrl: 'http://peer',
          serverPublicKey: peer.publicKey,
          bookId,
          pairingSecret,
        }),
      ).rejects.toThrow('p2p handshake failed: status=404');
    }
    await expect(
      performP2pHandshake({
        http: peer.asHttpClient(),
        baseUrl: 'http://peer',
        serverPublicKey: peer.publicKey,
        bookId,
        pairingSecret: new Uint8Array(),
      }),
    ).rejects.toThrow('pairing secret must be at least 16 bytes, got 0');
    // A peer that holds another private key than the one trusted cannot answer the tag.
    const impostor = make();
    await expect(
      performP2pHandshake({
        http: impostor.asHttpClient(),
        baseUrl: 'http://peer',
        serverPublicKey: peer.publicKey,
        bookId,
        pairingSecret: PAIRING,
      }),
    ).rejects.toThrow('p2p handshake failed: status=404');
    const liar = through(peer.asHttpClient(), {
      response: (r) => {
        const body = JSON.parse(new TextDecoder().decode(r.body));
        // One bit flipped: the tag always changes, whatever its first character was.
        const tag = fromBase64Url(body.tag_S) as Uint8Array;
        tag[0] = (tag[0] as number) ^ 1;
        body.tag_S = toBase64Url(tag);
        return { ...r, body: new TextEncoder().encode(JSON.stringify(body)) };
      },
    });
    await expect(
      performP2pHandshake({
        http: liar,
        baseUrl: 'http://peer',
        serverPublicKey: peer.publicKey,
        bookId,
        pairingSecret: PAIRING,
      }),
    ).rejects.toThrow('p2p handshake: server tag mismatch (MITM?)');
  });

  test('a request sent again is refused, also within the clock window', async () => {
    const peer = make();
    const seen: SyncHttpRequest[] = [];
    const { adapter } = await open(peer, through(peer.asHttpClient(), {}, seen));
    await adapter.putManifest(bookId, manifest(), null);
    const [put] = seen as [SyncHttpRequest];
    const again = peer.handle(put);
    expect(again.status).toBe(401);
    expect(JSON.parse(new TextDecoder().decode(again.body))).toEqual({ error: 'replayed' });
    clock += 59_000;
    expect(peer.handle(put).status).toBe(401);
  });

  test('an answer changed on the way is refused', async () => {
    const peer = make();
    const cases: { name: string; response: (r: SyncHttpResponse) => SyncHttpResponse }[] = [
      { name: 'body', response: (r) => ({ ...r, body: new TextEncoder().encode('{"head_seq":99}') }) },
      { name: 'status', response: () => ({ status: 404, headers: {}, body: new Uint8Array() }) },
      { name: 'entity tag', response: (r) => ({ ...r, headers: { ...r.headers, etag: '"0000"' } }) },
      { name: 'no tag', response: (r) => ({ ...r, headers: { etag: r.headers.etag ?? '' } }) },
    ];
    const { adapter: writer } = await open(peer);
    await writer.putManifest(bookId, manifest(), null);
    for (const c of cases) {
      const { adapter } = await open(peer, through(peer.asHttpClient(), { response: c.response }));
      await expect(adapter.getManifest(bookId), c.name).rejects.toThrow(PermanentError);
      await expect(adapter.getManifest(bookId), c.name).rejects.toThrow('is not signed by the peer');
    }
    // An answer of another request, even a genuine one, does not fit.
    let previous: SyncHttpResponse | null = null;
    const { adapter } = await open(
      peer,
      through(peer.asHttpClient(), {
        response: (r) => {
          const given = previous ?? r;
          previous = r;
          return given;
        },
      }),
    );
    await adapter.getManifest(bookId);
    await expect(adapter.getManifest(bookId)).rejects.toThrow('is not signed by the peer');
  });

  test('signed requests are checked field by field', async () => {
    const peer = make();
    const seen: SyncHttpRequest[] = [];
    const { session, adapter } = await open(peer, through(peer.asHttpClient(), {}, seen));
    const { adapter: other } = await open(peer, peer.asHttpClient(), 'book-2');
    await adapter.putEvent(bookId, 1, new Uint8Array([1, 2, 3]));
    const base = seen[0] as SyncHttpRequest;
    const error = (r: SyncHttpRequest) => {
      const answer = peer.handle(r);
      return [answer.status, JSON.parse(new TextDecoder().decode(answer.body)).error];
    };
    const resigned = (r: SyncHttpRequest, ts: number) => {
      const headers = { ...(r.headers as Record<string, string>) };
      headers['x-quorva-nonce'] = `AAAAAAAAAAAAAAAAAAAA${String(ts % 100).padStart(2, '0')}`;
      headers.authorization = `QUORVA-P2P session=${session.sessionId}; ts=${ts}`;
      headers['x-quorva-sig'] = requestSignature(session.sessionKey, {
        method: r.method,
        path: '/p2p/v1/books/book-1/events/0000000002.evt',
        body: r.body as Uint8Array,
        timestamp: ts,
        nonce: headers['x-quorva-nonce'],
        ifMatch: '',
        ifNoneMatch: '',
        contentType: headers['content-type'] ?? '',
      });
      return { ...r, url: 'http://peer/p2p/v1/books/book-1/events/0000000002.evt', headers };
    };
    const header = (name: string, value: string | null) => {
      const headers = { ...(base.headers as Record<string, string>) };
      if (value === null) delete headers[name];
      else headers[name] = value;
      return { ...base, headers };
    };
    const cases: [string, SyncHttpRequest, [number, string]][] = [
      ['no authorization', header('authorization', null), [401, 'no_auth']],
      ['other scheme', header('authorization', 'Bearer x'), [401, 'no_auth']],
      [
        'no ts',
        header('authorization', `QUORVA-P2P session=${session.sessionId}`),
        [401, 'invalid_auth_header'],
      ],
      [
        'bad ts',
        header('authorization', `QUORVA-P2P session=${session.sessionId}; ts=soon`),
        [401, 'invalid_ts'],
      ],
      [
        'unknown session',
        header('authorization', `QUORVA-P2P session=${'0'.repeat(32)}; ts=${clock}`),
        [401, 'unknown_session'],
      ],
      ['no signature', header('x-quorva-sig', null), [401, 'no_signature']],
      ['odd signature', header('x-quorva-sig', 'abc'), [401, 'invalid_signature_hex']],
      ['body changed', { ...base, body: new Uint8Array([1, 2, 4]) }, [401, 'invalid_signature']],
      ['content type changed', header('content-type', 'text/plain'), [401, 'invalid_signature']],
      ['if-match added', header('if-match', '"x"'), [401, 'invalid_signature']],
      ['if-none-match added', header('if-none-match', '*'), [401, 'invalid_signature']],
      ['no nonce', header('x-quorva-nonce', null), [401, 'invalid_nonce']],
      ['signed 61 s ago', resigned(base, clock - 61_000), [401, 'expired']],
      ['signed 59 s ahead', resigned(base, clock + 59_000), [201, undefined as unknown as string]],
    ];
    for (const [name, request, expected] of cases) expect(error(request), name).toEqual(expected);
    // A session opened for one book reaches no other.
    await expect(other.getManifest(bookId)).rejects.toThrow('p2p GET manifest: 403');
  });

  test('manifest writes compare entity tags; envelopes are written once', async () => {
    const peer = make();
    const { adapter } = await open(peer);
    const first = await adapter.putManifest(bookId, manifest(), null);
    expect((await adapter.getManifest(bookId))?.etag).toBe(first.etag);
    const second = await adapter.putManifest(bookId, manifest(), first.etag);
    await expect(adapter.putManifest(bookId, manifest(), first.etag)).rejects.toThrow(ConflictError);
    await expect(adapter.putManifest(bookId, manifest(), null)).rejects.toThrow('p2p PUT manifest: 412');
    expect((await adapter.getManifest(bookId))?.etag).toBe(second.etag);

    await adapter.putEvent(bookId, 3, new Uint8Array([9]));
    await expect(adapter.putEvent(bookId, 3, new Uint8Array([8]))).rejects.toThrow(
      new ConflictError('p2p PUT event seq=3: already exists'),
    );
    expect(await adapter.getEvent(bookId, 3)).toEqual(new Uint8Array([9]));
    await adapter.deleteEvent(bookId, 3);
    await adapter.deleteEvent(bookId, 3);
    await expect(adapter.getEvent(bookId, 3)).rejects.toThrow(
      'p2p GET /p2p/v1/books/book-1/events/0000000003.evt: 404',
    );
  });
});
