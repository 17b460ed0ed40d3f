// The client side of the peer transport: the handshake that opens a session, and the storage
// adapter that signs every request and accepts only answers tagged with the session key.
import { x25519 } from '@noble/curves/ed25519.js';
import type { SyncStorageAdapter } from '../contracts';
import { manifestAttachmentUri, manifestEnvelopeUri, manifestSnapshotUri } from '../envelope';
import { asText, type SyncHttpClient, type SyncHttpResponse, throwForStatus } from '../http';
import {
  ConflictError,
  EnvelopeMissingError,
  type Manifest,
  type ManifestEntry,
  PermanentError,
} from '../protocol';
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
  P2P_HELLO_PATH,
  P2P_NONCE_BYTES,
  P2P_NONCE_HEADER,
  P2P_SIGNATURE_HEADER,
  type P2pSession,
  requestSignature,
  serverTag,
  toBase64Url,
  utf8,
} from './protocol';

export type RandomBytes = (n: number) => Uint8Array;
const systemRandom: RandomBytes = (n) => crypto.getRandomValues(new Uint8Array(n));
const trimBase = (base: string) => (base.endsWith('/') ? base.slice(0, -1) : base);

export interface P2pHandshakeOptions {
  http: SyncHttpClient;
  baseUrl: string;
  serverPublicKey: Uint8Array;
  bookId: string;
  /** The secret both devices were given when they were paired. */
  pairingSecret: Uint8Array;
  randomBytes?: RandomBytes;
}

export async function performP2pHandshake(
  options: P2pHandshakeOptions,
): Promise<{ session: P2pSession; ourPublicKey: Uint8Array }> {
  checkPairingSecret(options.pairingSecret);
  const random = options.randomBytes ?? systemRandom;
  const ourPrivateKey = random(32);
  const ourPublicKey = x25519.getPublicKey(ourPrivateKey);
  const sessionKey = deriveSessionKey(ourPrivateKey, options.serverPublicKey, options.pairingSecret);
  const nonce = random(P2P_NONCE_BYTES);
  const response = await options.http.request({
    method: 'POST',
    url: trimBase(options.baseUrl) + P2P_HELLO_PATH,
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      pub_C: toBase64Url(ourPublicKey),
      tag_C: toBase64Url(clientTag(sessionKey, options.bookId)),
      nonce_C: toBase64Url(nonce),
    }),
  });
  if (response.status !== 200) throw new Error(`p2p handshake failed: status=${response.status}`);
  let answer: { tag_S?: unknown; session_id?: unknown };
  try {
    answer = JSON.parse(asText(response));
  } catch {
    throw new Error('p2p handshake failed: the answer is not JSON');
  }
  const tag = fromBase64Url(answer?.tag_S);
  if (!tag || !equalBytes(tag, serverTag(sessionKey, options.bookId, nonce))) {
    throw new Error('p2p handshake: server tag mismatch (MITM?)');
  }
  if (typeof answer.session_id !== 'string' || !/^[0-9a-f]{32}$/.test(answer.session_id)) {
    throw new Error('p2p handshake failed: no session id');
  }
  return { session: { sessionId: answer.session_id, sessionKey }, ourPublicKey };
}

export interface P2pAdapterOptions {
  baseUrl: string;
  session: P2pSession;
  peerName?: string;
  nowFn?: () => number;
  randomBytes?: RandomBytes;
}

interface SignedRequest {
  method: 'GET' | 'PUT' | 'DELETE';
  path: string;
  body?: Uint8Array;
  headers?: Record<string, string>;
}

const OCTETS = 'application/octet-stream';

export class P2pHttpAdapter implements SyncStorageAdapter {
  readonly id: string;
  private readonly base: string;
  private readonly now: () => number;
  private readonly random: RandomBytes;

  constructor(
    private readonly http: SyncHttpClient,
    private readonly options: P2pAdapterOptions,
  ) {
    this.base = trimBase(options.baseUrl);
    this.id = `p2p:${options.peerName ?? options.baseUrl}`;
    this.now = options.nowFn ?? (() => Date.now());
    this.random = options.randomBytes ?? systemRandom;
  }

  async initBook(): Promise<void> {}

  async getManifest(bookId: string): Promise<ManifestEntry | null> {
    const response = await this.send({ method: 'GET', path: this.bookPath(bookId, 'manifest') });
    if (response.status === 404) return null;
    if (response.status !== 200) throwForStatus(response, 'p2p GET manifest');
    const etag = unquote(headerOf(response, 'etag'));
    if (!etag) throw new PermanentError('p2p: ETag отсутствует');
    return { manifest: JSON.parse(asText(response)) as Manifest, etag };
  }

  async putManifest(bookId: string, manifest: Manifest, etag: string | null): Promise<{ etag: string }> {
    const headers: Record<string, string> = { 'content-type': 'application/json; charset=utf-8' };
    if (etag) headers['if-match'] = `"${etag}"`;
    else headers['if-none-match'] = '*';
    const response = await this.send({
      method: 'PUT',
      path: this.bookPath(bookId, 'manifest'),
      body: utf8(JSON.stringify(manifest, null, 2)),
      headers,
    });
    if (response.status === 412 || response.status === 409 || response.status === 428) {
      throw new ConflictError(`p2p PUT manifest: ${response.status}`);
    }
    if (response.status < 200 || response.status > 299) throwForStatus(response, 'p2p PUT manifest');
    const tag = unquote(headerOf(response, 'etag'));
    if (!tag) throw new PermanentError('p2p: не удалось получить ETag после PUT');
    return { etag: tag };
  }

  async getEvent(bookId: string, seq: number): Promise<Uint8Array> {
    const path = this.bookPath(bookId, manifestEnvelopeUri(seq));
    const response = await this.send({ method: 'GET', path });
    if (response.status === 404) throw new EnvelopeMissingError(seq, `p2p GET ${path}: 404`);
    if (response.status !== 200) throwForStatus(response, `p2p GET ${path}`);
    return response.body;
  }

  async putEvent(bookId: string, seq: number, bytes: Uint8Array): Promise<void> {
    const path = this.bookPath(bookId, manifestEnvelopeUri(seq));
    const response = await this.send({
      method: 'PUT',
      path,
      body: bytes,
      headers: { 'content-type': OCTETS },
    });
    if (response.status === 409) throw new ConflictError(`p2p PUT event seq=${seq}: already exists`);
    if (response.status < 200 || response.status > 299) throwForStatus(response, `p2p PUT event seq=${seq}`);
  }

  deleteEvent(bookId: string, seq: number): Promise<void> {
    return this.deletePath(this.bookPath(bookId, manifestEnvelopeUri(seq)));
  }

  putSnapshot(bookId: string, seq: number, bytes: Uint8Array): Promise<void> {
    return this.putBytes(this.bookPath(bookId, manifestSnapshotUri(seq)), bytes);
  }

  getSnapshot(bookId: string, seq: number): Promise<Uint8Array> {
    return this.getBytes(this.bookPath(bookId, manifestSnapshotUri(seq)));
  }

  getAttachment(bookId: string, sha256: string): Promise<Uint8Array> {
    return this.getBytes(this.bookPath(bookId, manifestAttachmentUri(sha256)));
  }

  putAttachment(bookId: string, sha256: string, bytes: Uint8Array): Promise<void> {
    return this.putBytes(this.bookPath(bookId, manifestAttachmentUri(sha256)), bytes);
  }

  deleteAttachment(bookId: string, sha256: string): Promise<void> {
    return this.deletePath(this.bookPath(bookId, manifestAttachmentUri(sha256)));
  }

  private bookPath(bookId: string, rest: string): string {
    return `/p2p/v1/books/${encodeURIComponent(bookId)}/${rest}`;
  }

  private async getBytes(path: string): Promise<Uint8Array> {
    const response = await this.send({ method: 'GET', path });
    if (response.status !== 200) throwForStatus(response, `p2p GET ${path}`);
    return response.body;
  }

  private async putBytes(path: string, bytes: Uint8Array): Promise<void> {
    const response = await this.send({
      method: 'PUT',
      path,
      body: bytes,
      headers: { 'content-type': OCTETS },
    });
    if (response.status < 200 || response.status > 299) throwForStatus(response, `p2p PUT ${path}`);
  }

  private async deletePath(path: string): Promise<void> {
    const response = await this.send({ method: 'DELETE', path });
    if (response.status !== 200 && response.status !== 204 && response.status !== 404) {
      throwForStatus(response, `p2p DELETE ${path}`);
    }
  }

  /** Signs the request and answers only an answer tagged for it with the session key. */
  private async send(request: SignedRequest): Promise<SyncHttpResponse> {
    const { sessionId, sessionKey } = this.options.session;
    const timestamp = this.now();
    const nonce = toBase64Url(this.random(P2P_NONCE_BYTES));
    const headers = { ...(request.headers ?? {}) };
    const body = request.body ?? new Uint8Array();
    const signature = requestSignature(sessionKey, {
      method: request.method,
      path: request.path,
      body,
      timestamp,
      nonce,
      ifMatch: headers['if-match'] ?? '',
      ifNoneMatch: headers['if-none-match'] ?? '',
      contentType: headers['content-type'] ?? '',
    });
    headers.authorization = `${P2P_AUTH_SCHEME}session=${sessionId}; ts=${timestamp}`;
    headers[P2P_SIGNATURE_HEADER] = signature;
    headers[P2P_NONCE_HEADER] = nonce;
    const response = await this.http.request({
      method: request.method,
      url: this.base + request.path,
      headers,
      ...(request.body ? { body: request.body } : {}),
    });
    const tag = hexToBytes(headerOf(response, P2P_ANSWER_TAG_HEADER));
    const expected = hexToBytes(
      answerTag(sessionKey, {
        status: response.status,
        method: request.method,
        path: request.path,
        nonce,
        etag: headerOf(response, 'etag'),
        body: response.body,
      }),
    ) as Uint8Array;
    if (!tag || !equalBytes(tag, expected)) {
      throw new PermanentError(
        `p2p ${request.method} ${request.path}: the answer (${response.status}) is not signed by the peer`,
      );
    }
    return response;
  }
}

function headerOf(response: SyncHttpResponse, name: string): string {
  for (const [key, value] of Object.entries(response.headers)) if (key.toLowerCase() === name) return value;
  return '';
}

function unquote(value: string | undefined): string {
  let v = (value ?? '').trim();
  if (v.startsWith('"')) v = v.slice(1);
  if (v.endsWith('"')) v = v.slice(0, -1);
  return v;
}
