// An in-memory peer that serves the peer protocol: the handshake, then signed book routes. It
// never throws for bad input; it answers with a status and an error code. Every answer it can
// tie to a session carries the answer tag.
import { x25519 } from '@noble/curves/ed25519.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import type { SyncHttpClient, SyncHttpRequest, SyncHttpResponse } from '../http';
import {
  answerTag,
  checkPairingSecret,
  clientTag,
  deriveSessionKey,
  equalBytes,
  fromBase64Url,
  hexToBytes,
  P2P_ANSWER_TAG_HEADER,
  P2P_AUTH_SCHEME,
  P2P_BOOKS_PATH,
  P2P_CLOCK_WINDOW_MS,
  P2P_HELLO_PATH,
  P2P_NONCE_BYTES,
  P2P_NONCE_HEADER,
  P2P_SIGNATURE_HEADER,
  requestSignature,
  serverTag,
  sha256Hex,
  toBase64Url,
  utf8,
} from './protocol';

export interface P2pKeyPair {
  privateKey: Uint8Array;
  publicKey: Uint8Array;
}

export interface P2pReferenceServerOptions {
  keyPair: P2pKeyPair;
  localBookIds: readonly string[];
  /** The secret both devices were given when they were paired. */
  pairingSecret: Uint8Array;
  genSessionId?: () => string;
  nowFn?: () => number;
  randomBytes?: (n: number) => Uint8Array;
}

interface BookState {
  manifest: { bytes: Uint8Array; tag: string } | null;
  events: Map<number, Uint8Array>;
  snapshots: Map<number, Uint8Array>;
  attachments: Map<string, Uint8Array>;
}

interface Session {
  key: Uint8Array;
  bookId: string;
  /** Nonces seen within the clock window, with their time stamps. */
  seen: Map<string, number>;
}

export type AuthResult =
  | { ok: true; sessionId: string; session: Session; nonce: string }
  | { ok: false; error: string; session?: Session; nonce?: string };

const JSON_TYPE = 'application/json';
const OCTETS = 'application/octet-stream';
const empty = new Uint8Array();
const systemRandom = (n: number) => crypto.getRandomValues(new Uint8Array(n));

function headerOf(request: SyncHttpRequest, name: string): string | undefined {
  for (const [key, value] of Object.entries(request.headers ?? {}))
    if (key.toLowerCase() === name) return value;
  return undefined;
}

function bodyOf(request: SyncHttpRequest): Uint8Array | null {
  if (request.body === undefined) return null;
  return typeof request.body === 'string' ? utf8(request.body) : request.body;
}

/** The path of a request: of an absolute http(s) URL its path, else the text before "?". */
function pathOf(url: string): string {
  if (/^https?:\/\//i.test(url)) {
    try {
      return new URL(url).pathname;
    } catch {
      return url;
    }
  }
  return url.split('?')[0] ?? '';
}

function json(status: number, value: unknown, headers: Record<string, string> = {}): SyncHttpResponse {
  return { status, headers: { 'content-type': JSON_TYPE, ...headers }, body: utf8(JSON.stringify(value)) };
}

export class P2pReferenceServer {
  readonly publicKey: Uint8Array;
  private readonly books = new Map<string, BookState>();
  private readonly sessions = new Map<string, Session>();
  private readonly now: () => number;
  private readonly random: (n: number) => Uint8Array;
  private readonly genSessionId: () => string;

  constructor(private readonly options: P2pReferenceServerOptions) {
    checkPairingSecret(options.pairingSecret);
    this.publicKey = options.keyPair.publicKey;
    this.now = options.nowFn ?? (() => Date.now());
    this.random = options.randomBytes ?? systemRandom;
    this.genSessionId = options.genSessionId ?? (() => bytesToHex(this.random(16)));
    for (const id of options.localBookIds) this.registerBook(id);
  }

  static generateKeyPair(): P2pKeyPair {
    const privateKey = x25519.utils.randomSecretKey();
    return { privateKey, publicKey: x25519.getPublicKey(privateKey) };
  }

  registerBook(bookId: string): void {
    if (this.books.has(bookId)) return;
    this.books.set(bookId, {
      manifest: null,
      events: new Map(),
      snapshots: new Map(),
      attachments: new Map(),
    });
  }

  asHttpClient(): SyncHttpClient {
    return { request: async (request) => this.handle(request) };
  }

  handle(request: SyncHttpRequest): SyncHttpResponse {
    const path = pathOf(request.url);
    const method = request.method.toUpperCase();
    if (method === 'POST' && path === P2P_HELLO_PATH) return this.hello(request);
    if (!path.startsWith(P2P_BOOKS_PATH)) return json(404, { error: 'not_found', path });
    const auth = this.verifyAuth(request, path);
    const answer = auth.ok
      ? this.bookRoute(method, path, request, auth.session)
      : json(401, { error: auth.error });
    // A refusal of an unknown session cannot be tagged: no key is shared with its sender.
    if (!auth.session) return answer;
    const tag = answerTag(auth.session.key, {
      status: answer.status,
      method,
      path,
      nonce: auth.nonce ?? '',
      etag: answer.headers.etag ?? '',
      body: answer.body,
    });
    return { ...answer, headers: { ...answer.headers, [P2P_ANSWER_TAG_HEADER]: tag } };
  }

  verifyAuth(request: SyncHttpRequest, path: string): AuthResult {
    const header = headerOf(request, 'authorization');
    if (!header?.startsWith(P2P_AUTH_SCHEME)) return { ok: false, error: 'no_auth' };
    const params = new Map<string, string>();
    for (const part of header.slice(P2P_AUTH_SCHEME.length).split(';')) {
      const at = part.indexOf('=');
      if (at > 0) params.set(part.slice(0, at).trim(), part.slice(at + 1).trim());
    }
    const sessionId = params.get('session');
    const tsText = params.get('ts');
    if (sessionId === undefined || tsText === undefined) return { ok: false, error: 'invalid_auth_header' };
    const ts = Number(tsText);
    if (!/^\d+$/.test(tsText) || !Number.isSafeInteger(ts)) return { ok: false, error: 'invalid_ts' };
    const session = this.sessions.get(sessionId);
    if (!session) return { ok: false, error: 'unknown_session' };
    const nonce = headerOf(request, P2P_NONCE_HEADER) ?? '';
    const refuse = (error: string): AuthResult => ({ ok: false, error, session, nonce });
    const signature = headerOf(request, P2P_SIGNATURE_HEADER);
    if (signature === undefined) return refuse('no_signature');
    const given = hexToBytes(signature);
    if (!given) return refuse('invalid_signature_hex');
    const now = this.now();
    if (Math.abs(now - ts) > P2P_CLOCK_WINDOW_MS) return refuse('expired');
    const nonceBytes = fromBase64Url(nonce);
    if (!nonceBytes || nonceBytes.length !== P2P_NONCE_BYTES) return refuse('invalid_nonce');
    const expected = requestSignature(session.key, {
      method: request.method,
      path,
      body: bodyOf(request) ?? empty,
      timestamp: ts,
      nonce,
      ifMatch: headerOf(request, 'if-match') ?? '',
      ifNoneMatch: headerOf(request, 'if-none-match') ?? '',
      contentType: headerOf(request, 'content-type') ?? '',
    });
    if (!equalBytes(given, hexToBytes(expected) as Uint8Array)) return refuse('invalid_signature');
    // A nonce is good once within the window; older ones are refused as expired anyway.
    for (const [seenNonce, at] of session.seen)
      if (Math.abs(now - at) > P2P_CLOCK_WINDOW_MS) session.seen.delete(seenNonce);
    if (session.seen.has(nonce)) return refuse('replayed');
    session.seen.set(nonce, ts);
    return { ok: true, sessionId, session, nonce };
  }

  private hello(request: SyncHttpRequest): SyncHttpResponse {
    let message: { pub_C?: unknown; tag_C?: unknown; nonce_C?: unknown };
    try {
      const body = bodyOf(request);
      message = JSON.parse(new TextDecoder().decode(body ?? empty));
    } catch {
      return json(400, { error: 'invalid_json' });
    }
    const pub = fromBase64Url(message?.pub_C);
    const tag = fromBase64Url(message?.tag_C);
    const nonce = fromBase64Url(message?.nonce_C);
    if (pub?.length !== 32 || tag?.length !== 32 || nonce?.length !== P2P_NONCE_BYTES) {
      return json(400, { error: 'invalid_handshake' });
    }
    let key: Uint8Array;
    try {
      key = deriveSessionKey(this.options.keyPair.privateKey, pub, this.options.pairingSecret);
    } catch {
      return json(400, { error: 'invalid_handshake' });
    }
    const bookId = [...this.books.keys()].find((id) => equalBytes(clientTag(key, id), tag));
    if (bookId === undefined) return json(404, { error: 'no_matching_book' });
    const sessionId = this.genSessionId();
    this.sessions.set(sessionId, { key, bookId, seen: new Map() });
    return json(200, {
      tag_S: toBase64Url(serverTag(key, bookId, nonce)),
      session_id: sessionId,
      server_nonce: toBase64Url(this.random(P2P_NONCE_BYTES)),
    });
  }

  private bookRoute(
    method: string,
    path: string,
    request: SyncHttpRequest,
    session: Session,
  ): SyncHttpResponse {
    const rest = path.slice(P2P_BOOKS_PATH.length);
    const slash = rest.indexOf('/');
    let bookId: string;
    try {
      bookId = decodeURIComponent(slash < 0 ? rest : rest.slice(0, slash));
    } catch {
      return json(400, { error: 'invalid_path' });
    }
    const item = slash < 0 ? '' : rest.slice(slash + 1);
    const route =
      item === 'manifest'
        ? { kind: 'manifest' as const }
        : /^events\/\d+\.evt$/.test(item)
          ? { kind: 'events' as const, key: Number(item.slice(7, -4)) }
          : /^snapshots\/\d+\.snap$/.test(item)
            ? { kind: 'snapshots' as const, key: Number(item.slice(10, -5)) }
            : /^attachments\/[0-9a-f]{64}\.bin$/.test(item)
              ? { kind: 'attachments' as const, key: item.slice(12, -4) }
              : null;
    if (!bookId || !route) return json(400, { error: 'invalid_path' });
    if (bookId !== session.bookId) return json(403, { error: 'session_book_mismatch' });
    const book = this.books.get(bookId);
    if (!book) return json(404, { error: 'not_found' });
    if (route.kind === 'manifest') return this.manifest(method, request, book);
    const store =
      route.kind === 'events'
        ? (book.events as Map<number | string, Uint8Array>)
        : route.kind === 'snapshots'
          ? (book.snapshots as Map<number | string, Uint8Array>)
          : (book.attachments as Map<number | string, Uint8Array>);
    if (method === 'GET') {
      const bytes = store.get(route.key);
      return bytes
        ? { status: 200, headers: { 'content-type': OCTETS }, body: bytes }
        : json(404, { error: 'not_found' });
    }
    if (method === 'PUT') {
      const body = bodyOf(request);
      if (route.kind === 'events' && store.has(route.key)) return json(409, { error: 'already_exists' });
      if (!body) return json(400, { error: 'no_body' });
      store.set(route.key, body.slice());
      return json(201, { status: 'ok' });
    }
    if (method === 'DELETE') {
      store.delete(route.key);
      return { status: 204, headers: {}, body: empty };
    }
    return json(405, { error: 'method_not_allowed' });
  }

  private manifest(method: string, request: SyncHttpRequest, book: BookState): SyncHttpResponse {
    if (method === 'GET') {
      if (!book.manifest) return json(404, { error: 'not_found' });
      return {
        status: 200,
        headers: { etag: `"${book.manifest.tag}"`, 'content-type': 'application/json; charset=utf-8' },
        body: book.manifest.bytes,
      };
    }
    if (method !== 'PUT') return json(405, { error: 'method_not_allowed' });
    const body = bodyOf(request);
    if (!body) return json(400, { error: 'no_body' });
    let ifMatch = (headerOf(request, 'if-match') ?? '').trim();
    if (ifMatch === '*') ifMatch = '';
    ifMatch = ifMatch.replace(/"/g, '');
    const ifNoneMatch = (headerOf(request, 'if-none-match') ?? '').trim();
    if (book.manifest) {
      if (ifNoneMatch === '*') return json(412, { error: 'cas_conflict' });
      if (!ifMatch) return json(428, { error: 'if_match_required' });
      if (ifMatch !== book.manifest.tag) {
        return json(412, { error: 'cas_conflict', expected: ifMatch, current: book.manifest.tag });
      }
    } else if (ifMatch) {
      return json(412, { error: 'cas_conflict' });
    }
    const tag = sha256Hex(body);
    book.manifest = { bytes: body.slice(), tag };
    return json(200, { status: 'ok', etag: tag }, { etag: `"${tag}"` });
  }
}
