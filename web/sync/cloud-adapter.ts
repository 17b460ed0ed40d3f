// The sync storage over the cloud service's REST API: per-book paths, strong tags on the
// manifest, create-only envelopes, envelope runs as binary frames.
import type { CloudConnection } from '@repositories/change-journal';
import type { CloudMemberRole, SyncStorageAdapter } from './contracts';
import {
  checkManifest,
  ENVELOPE_READ_MAX_BYTES,
  ID_SEGMENT,
  manifestEnvelopeUri,
  manifestSnapshotUri,
} from './envelope';
import {
  asText,
  FetchHttpClient,
  type RetryOptions,
  type SyncHttpClient,
  type SyncHttpRequest,
  type SyncHttpResponse,
  throwForStatus,
  withRetry,
} from './http';
import {
  BadManifestError,
  BookAccessLostError,
  ConflictError,
  EnvelopeMissingError,
  isMemberRole,
  type Manifest,
  type ManifestEntry,
  TransientError,
} from './protocol';

export const QUORVA_CLOUD_ID = 'quorva-cloud';

export interface CloudAdapterConfig {
  apiBase: string;
  accessToken: string;
  refreshAccessToken?: () => Promise<string | null>;
}

export class UnsupportedProviderError extends Error {
  override name = 'UnsupportedProviderError';
  constructor(readonly provider: string) {
    super(`Провайдер «${provider}» пока не поддерживается в desktop`);
  }
}

export class IncompleteCloudConfigError extends Error {
  override name = 'IncompleteCloudConfigError';
  constructor(readonly field: string) {
    super(`Не заполнено поле: ${field}`);
  }
}

/**
 * The largest manifest answer read. A manifest holds at most 256 index entries (about 400 bytes
 * each as the engine writes them) and 10,000 members (about 300 bytes each): some 3 MiB.
 */
export const MANIFEST_READ_MAX_BYTES = 4 * 1024 * 1024;

/** The largest envelope run or snapshot the client takes in one answer. */
const MAX_FRAME_BYTES = 64 * 1024 * 1024;

export function parseEventBatch(bytes: Uint8Array): Map<number, Uint8Array> {
  const out = new Map<number, Uint8Array>();
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 0;
  while (at < bytes.byteLength) {
    if (bytes.byteLength - at < 8)
      throw new TransientError('quorva-cloud events-batch: усечённый заголовок кадра');
    const seq = view.getUint32(at);
    const length = view.getUint32(at + 4);
    at += 8;
    if (length > MAX_FRAME_BYTES || at + length > bytes.byteLength) {
      throw new TransientError('quorva-cloud events-batch: усечённое тело кадра');
    }
    out.set(seq, bytes.slice(at, at + length));
    at += length;
  }
  return out;
}

/** Frames envelopes as the batch read answers them (the stand-in and tests build bodies with it). */
export function encodeEventBatch(frames: Iterable<[number, Uint8Array]>): Uint8Array {
  const list = [...frames];
  const total = list.reduce((n, [, b]) => n + 8 + b.byteLength, 0);
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  let at = 0;
  for (const [seq, b] of list) {
    view.setUint32(at, seq);
    view.setUint32(at + 4, b.byteLength);
    out.set(b, at + 8);
    at += 8 + b.byteLength;
  }
  return out;
}

/** 10,000 members at some 300 bytes each, as the manifest allows. */
const MEMBERS_READ_MAX = 10_000;
export const MEMBERS_READ_MAX_BYTES = 4 * 1024 * 1024;

/** The service's member list; an entry that is not a member with a known role is left out. */
export function readMemberList(text: string): CloudMemberRole[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new Error('quorva-cloud GET members: unreadable JSON');
  }
  const list = (parsed as { members?: unknown } | null)?.members;
  if (!Array.isArray(list) || list.length > MEMBERS_READ_MAX) {
    throw new Error('quorva-cloud GET members: no member list');
  }
  const out: CloudMemberRole[] = [];
  for (const m of list) {
    if (!m || typeof m !== 'object') continue;
    const { userId, email, role } = m as Record<string, unknown>;
    if (typeof userId !== 'string' || userId === '' || userId.length > 200) continue;
    if (typeof email !== 'string' || email.length > 320 || !isMemberRole(role)) continue;
    out.push({ userId, email, role });
  }
  return out;
}

const stripQuotes = (tag: string) => tag.replace(/^"/, '').replace(/"$/, '');
const decoder = new TextDecoder();

function checkId(kind: string, value: string): string {
  if (!ID_SEGMENT.test(value)) throw new Error(`quorva-cloud: ${kind} is not an identifier`);
  return encodeURIComponent(value);
}

function checkSeq(seq: number): number {
  if (!Number.isSafeInteger(seq) || seq < 0 || seq > 9_999_999_999)
    throw new Error(`quorva-cloud: bad seq ${seq}`);
  return seq;
}

export class QuorvaCloudAdapter implements SyncStorageAdapter {
  readonly id = QUORVA_CLOUD_ID;
  private readonly base: string;

  constructor(
    private readonly http: SyncHttpClient,
    readonly config: CloudAdapterConfig,
    private readonly retry: RetryOptions = {},
  ) {
    this.base = `${config.apiBase.replace(/\/$/, '')}/v1`;
  }

  private bookPath(bookId: string, rest = ''): string {
    return `/books/${checkId('book id', bookId)}${rest}`;
  }

  private async send(request: Omit<SyncHttpRequest, 'url'> & { path: string }): Promise<SyncHttpResponse> {
    const { path, ...rest } = request;
    const make = (token: string): SyncHttpRequest => ({
      ...rest,
      url: `${this.base}${path}`,
      headers: { ...(rest.headers ?? {}), Authorization: `Bearer ${token}` },
    });
    const first = await this.http.request(make(this.config.accessToken));
    if (first.status !== 401 || !this.config.refreshAccessToken) return first;
    const token = await this.config.refreshAccessToken();
    if (!token || token === this.config.accessToken) return first;
    this.config.accessToken = token;
    return this.http.request(make(token));
  }

  private throwForBookStatus(response: SyncHttpResponse, bookId: string, operation: string): never {
    if (response.status === 403) throw new BookAccessLostError(bookId, `${operation}: 403 forbidden`);
    throwForStatus(response, operation);
  }

  private run<T>(fn: () => Promise<T>): Promise<T> {
    return withRetry(fn, this.retry);
  }

  async initBook(bookId: string): Promise<void> {
    return this.run(async () => {
      const r = await this.send({ method: 'POST', path: this.bookPath(bookId, '/init') });
      if (r.status === 200 || r.status === 201 || r.status === 409) return;
      this.throwForBookStatus(r, bookId, `quorva-cloud init ${bookId}`);
    });
  }

  private async readManifest(
    bookId: string,
    etag: string | null,
  ): Promise<ManifestEntry | 'not_modified' | null> {
    return this.run(async () => {
      const r = await this.send({
        method: 'GET',
        path: this.bookPath(bookId, '/manifest'),
        headers: etag ? { 'If-None-Match': `"${etag}"` } : {},
        maxBytes: MANIFEST_READ_MAX_BYTES,
      });
      if (r.status === 304) return 'not_modified';
      if (r.status === 404) return null;
      if (r.status !== 200) this.throwForBookStatus(r, bookId, 'quorva-cloud GET manifest');
      const tag = r.headers.etag;
      if (!tag) throw new Error('quorva-cloud: ETag отсутствует в ответе');
      let parsed: unknown;
      try {
        parsed = JSON.parse(asText(r));
      } catch {
        // The stored text reads the same on every try.
        throw new BadManifestError('quorva-cloud GET manifest: unreadable JSON');
      }
      return { manifest: checkManifest(parsed, bookId), etag: stripQuotes(tag) };
    });
  }

  async getManifest(bookId: string): Promise<ManifestEntry | null> {
    const r = await this.readManifest(bookId, null);
    return r === 'not_modified' ? null : r;
  }

  async getManifestIfChanged(bookId: string, etag: string): Promise<ManifestEntry | 'not_modified' | null> {
    return this.readManifest(bookId, etag);
  }

  async putManifest(bookId: string, manifest: Manifest, etag: string | null): Promise<{ etag: string }> {
    return this.run(async () => {
      const r = await this.send({
        method: 'PUT',
        path: this.bookPath(bookId, '/manifest'),
        headers: {
          'Content-Type': 'application/json; charset=utf-8',
          ...(etag ? { 'If-Match': `"${etag}"` } : { 'If-None-Match': '*' }),
        },
        body: JSON.stringify(manifest, null, 2),
      });
      if (r.status === 412 || r.status === 409)
        throw new ConflictError(`quorva-cloud PUT manifest: ${r.status}`);
      if (r.status < 200 || r.status > 299) this.throwForBookStatus(r, bookId, 'quorva-cloud PUT manifest');
      const tag = r.headers.etag;
      if (!tag) throw new Error('quorva-cloud: ETag отсутствует в ответе на PUT');
      return { etag: stripQuotes(tag) };
    });
  }

  private async getBlob(bookId: string, rest: string): Promise<Uint8Array> {
    const path = this.bookPath(bookId, rest);
    return this.run(async () => {
      const r = await this.send({ method: 'GET', path });
      if (r.status !== 200) this.throwForBookStatus(r, bookId, `quorva-cloud GET ${path}`);
      return r.body;
    });
  }

  private async putBlob(
    bookId: string,
    rest: string,
    bytes: Uint8Array,
    conflictOn409: boolean,
  ): Promise<void> {
    const path = this.bookPath(bookId, rest);
    return this.run(async () => {
      const r = await this.send({
        method: 'PUT',
        path,
        headers: { 'Content-Type': 'application/octet-stream' },
        body: bytes,
      });
      if (conflictOn409 && r.status === 409) {
        throw new ConflictError(`quorva-cloud PUT ${path}: 409 Conflict (already exists)`);
      }
      if (r.status < 200 || r.status > 299) this.throwForBookStatus(r, bookId, `quorva-cloud PUT ${path}`);
    });
  }

  private async deleteBlob(bookId: string, rest: string): Promise<void> {
    const path = this.bookPath(bookId, rest);
    return this.run(async () => {
      const r = await this.send({ method: 'DELETE', path });
      if (r.status === 200 || r.status === 204 || r.status === 404) return;
      this.throwForBookStatus(r, bookId, `quorva-cloud DELETE ${path}`);
    });
  }

  /** The index's `uri` is never followed: every read uses the standard name of its seq. */
  async getEvent(bookId: string, seq: number): Promise<Uint8Array> {
    const path = this.bookPath(bookId, `/${manifestEnvelopeUri(checkSeq(seq))}`);
    return this.run(async () => {
      const r = await this.send({ method: 'GET', path, maxBytes: ENVELOPE_READ_MAX_BYTES });
      if (r.status === 404) throw new EnvelopeMissingError(seq, `quorva-cloud GET ${path}: 404`);
      if (r.status !== 200) this.throwForBookStatus(r, bookId, `quorva-cloud GET ${path}`);
      return r.body;
    });
  }

  async getEvents(bookId: string, from: number, to: number): Promise<Map<number, Uint8Array>> {
    checkSeq(from);
    checkSeq(to);
    return this.run(async () => {
      const r = await this.send({
        method: 'GET',
        path: this.bookPath(bookId, `/events-batch?from=${from}&to=${to}`),
      });
      if (r.status !== 200)
        this.throwForBookStatus(r, bookId, `quorva-cloud GET events-batch ${from}..${to}`);
      return parseEventBatch(r.body);
    });
  }

  async putEvent(bookId: string, seq: number, bytes: Uint8Array): Promise<void> {
    return this.putBlob(bookId, `/${manifestEnvelopeUri(checkSeq(seq))}`, bytes, true);
  }

  async deleteEvent(bookId: string, seq: number): Promise<void> {
    return this.deleteBlob(bookId, `/${manifestEnvelopeUri(checkSeq(seq))}`);
  }

  async deleteEvents(bookId: string, from: number, to: number): Promise<number | null> {
    let total = 0;
    let next: number | null = checkSeq(from);
    checkSeq(to);
    while (next !== null) {
      const start: number = next;
      const answer = await this.run(async () => {
        const r = await this.send({
          method: 'POST',
          path: this.bookPath(bookId, '/events/delete-batch'),
          headers: { 'Content-Type': 'application/json; charset=utf-8' },
          body: JSON.stringify({ from: start, to }),
        });
        if (r.status === 404) return null;
        if (r.status !== 200) this.throwForBookStatus(r, bookId, `quorva-cloud delete-batch ${start}..${to}`);
        const body = JSON.parse(asText(r)) as { deleted?: unknown; next_from?: unknown };
        return body;
      });
      if (answer === null) return null;
      total += typeof answer.deleted === 'number' ? answer.deleted : 0;
      const nf = answer.next_from;
      next = typeof nf === 'number' && Number.isSafeInteger(nf) && nf > start && nf <= to ? nf : null;
    }
    return total;
  }

  async putSnapshot(bookId: string, seq: number, bytes: Uint8Array): Promise<void> {
    return this.putBlob(bookId, `/${manifestSnapshotUri(checkSeq(seq))}`, bytes, false);
  }

  async getSnapshot(bookId: string, seq: number): Promise<Uint8Array> {
    return this.getBlob(bookId, `/${manifestSnapshotUri(checkSeq(seq))}`);
  }

  async deleteSnapshot(bookId: string, seq: number): Promise<void> {
    return this.deleteBlob(bookId, `/${manifestSnapshotUri(checkSeq(seq))}`);
  }

  private attachmentPath(sha256: string): string {
    if (!/^[0-9a-f]{64}$/.test(sha256)) throw new Error('quorva-cloud: attachment hash is not SHA-256');
    return `/attachments/${sha256}.bin`;
  }

  async getAttachment(bookId: string, sha256: string): Promise<Uint8Array> {
    return this.getBlob(bookId, this.attachmentPath(sha256));
  }

  async putAttachment(bookId: string, sha256: string, bytes: Uint8Array): Promise<void> {
    return this.putBlob(bookId, this.attachmentPath(sha256), bytes, false);
  }

  async deleteAttachment(bookId: string, sha256: string): Promise<void> {
    return this.deleteBlob(bookId, this.attachmentPath(sha256));
  }

  async listMembers(bookId: string): Promise<CloudMemberRole[]> {
    return this.run(async () => {
      const r = await this.send({
        method: 'GET',
        path: this.bookPath(bookId, '/members'),
        maxBytes: MEMBERS_READ_MAX_BYTES,
      });
      if (r.status !== 200) this.throwForBookStatus(r, bookId, 'quorva-cloud GET members');
      return readMemberList(asText(r));
    });
  }

  async checkBookAccess(bookId: string): Promise<'ok' | 'access-lost' | 'unknown'> {
    try {
      const r = await this.http.request({
        method: 'GET',
        url: `${this.base}${this.bookPath(bookId, '/quota')}`,
        headers: { Authorization: `Bearer ${this.config.accessToken}` },
      });
      if (r.status === 200) return 'ok';
      if (r.status === 403) return 'access-lost';
      return 'unknown';
    } catch {
      return 'unknown';
    }
  }
}

export function createSyncAdapter(
  connection: CloudConnection,
  refreshAccessToken?: () => Promise<string | null>,
): QuorvaCloudAdapter {
  if (connection.provider !== QUORVA_CLOUD_ID) throw new UnsupportedProviderError(connection.provider);
  const base = connection.config.apiBase || __QUORVA_BUILD__.API_BASE;
  const token = connection.config.accessToken;
  if (!token) throw new IncompleteCloudConfigError('JWT-токен');
  return new QuorvaCloudAdapter(new FetchHttpClient(), {
    apiBase: base,
    accessToken: token,
    ...(refreshAccessToken ? { refreshAccessToken } : {}),
  });
}

export function withConnectionAccessToken(connection: CloudConnection, token: string): CloudConnection {
  if (connection.provider !== QUORVA_CLOUD_ID) return connection;
  return { ...connection, config: { ...connection.config, accessToken: token } };
}

export { decoder as utf8Decoder };
