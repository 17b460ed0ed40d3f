// A stand-in of the cloud service for tests and development: the account, per-book storage,
// family and the small services, in memory, on 127.0.0.1 only. Test hooks read the mailed codes,
// issue short-lived tokens and inject faults per route.
import { createHash, randomBytes, randomUUID } from 'node:crypto';
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export type Role = 'owner' | 'editor' | 'viewer';

export interface FaultRule {
  /** Method to match; any when absent. */
  method?: string;
  /** Matches the path after /v1 (a text is a substring, a RegExp is tested). */
  path: string | RegExp;
  /** Answer this status (with `body`) instead of handling the request. */
  status?: number;
  retryAfter?: string;
  body?: string;
  delayMs?: number;
  /** Close the connection without an answer. */
  drop?: boolean;
  /** Handle the request (its write lands), then close the connection without the answer. */
  dropAfterWrite?: boolean;
  /** Batch reads: cut the body in the middle of a frame. */
  truncate?: boolean;
  /** Batch reads: answer at most this many frames. */
  partial?: number;
  /** Answer 200 with a body that never ends and names no length, until the client hangs up. */
  flood?: boolean;
  /** With `flood`: end the body after about this many bytes (whole MiB). */
  floodBytes?: number;
  /** With `flood`: the ETag header of the answer, as a manifest read has one. */
  etag?: string;
  /** How many requests it hits; once when absent. */
  times?: number;
}

interface User {
  id: string;
  email: string;
  password: string;
  verified: boolean;
  createdAt: string;
}

interface Token {
  userId: string;
  sessionId: string;
  kind: 'access' | 'refresh';
  expiresAt: number;
}

interface Session {
  id: string;
  userId: string;
  clientKind: string;
  createdAt: string;
  lastSeenAt: string;
  revoked: boolean;
}

interface Book {
  id: string;
  ownerUserId: string;
  members: Map<string, Role>;
  manifest: { text: string; etag: string } | null;
  blobs: Map<string, Uint8Array>;
  version: number;
  waiters: Set<() => void>;
  updatedAt: string;
}

export interface StandinOptions {
  /** The application's origin allowed by CORS. */
  origin?: string;
  accessTtlMs?: number;
  refreshTtlMs?: number;
  /** Longest long-poll wait the server holds. */
  maxWaitMs?: number;
}

export interface CloudStandin {
  url: string;
  stop(): Promise<void>;
  hooks: StandinHooks;
}

export interface StandinHooks {
  /** A verified user with a session; answers its tokens. */
  createUser(email: string, password?: string): { userId: string; accessToken: string; refreshToken: string };
  issueToken(userId: string, options?: { ttlMs?: number; kind?: 'access' | 'refresh' }): string;
  lastMailedCode(email: string): string | null;
  addMember(bookId: string, userId: string, role: Role): void;
  /** Takes a member off the book's list, as the owner's removal does. */
  removeMember(bookId: string, userId: string): void;
  /** Lets an invitation's validity run out, as a day passing would. */
  expireInvite(token: string): void;
  addFault(rule: FaultRule): void;
  clearFaults(): void;
  setCompany(inn: string, record: unknown): void;
  feedback: unknown[];
  telemetry: unknown[];
  /**
   * What the OAuth start page does: sign in (or up) the given e-mail, or send the given error
   * back; either way it returns the state it was given.
   */
  oauth: { email?: string; error?: string };
  /** Ends every session of the account, as a sign-out elsewhere or a server-side reset would. */
  endSessions(email: string): void;
  /** Requests seen per "METHOD path-pattern", for tests that count round trips. */
  requests: string[];
  books: Map<string, Book>;
}

const MAX_BODY_BYTES = 64 * 1024 * 1024;
const BATCH_MAX_FRAMES = 512;
const BATCH_MAX_BYTES = 16 * 1024 * 1024;
const DELETE_BATCH_MAX = 500;
const ID = /^[A-Za-z0-9_-]{1,128}$/;
const SEQ_NAME = /^(events|snapshots)\/(\d{10})\.(evt|snap)$/;
const ATTACHMENT_NAME = /^attachments\/[0-9a-f]{64}\.bin$/;

class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
  ) {
    super(code);
  }
}

const FEEDBACK_TYPES = ['idea', 'bug', 'question'];
const FEEDBACK_MIME = [
  'image/png',
  'image/jpeg',
  'image/webp',
  'application/pdf',
  'text/plain',
  'application/json',
];

export interface FeedbackFile {
  name: string;
  type: string;
  size: number;
  text: string;
}

/** The feedback service's checks of a multipart form; answers its fields and files or the error code. */
async function checkFeedback(
  contentType: string,
  body: Buffer,
): Promise<{ fields: Record<string, string>; files: FeedbackFile[] } | { error: string }> {
  let form: FormData;
  try {
    if (!contentType.startsWith('multipart/form-data')) throw new Error('not multipart');
    form = await new Response(new Uint8Array(body), { headers: { 'content-type': contentType } }).formData();
  } catch {
    return { error: 'invalid_form' };
  }
  const fields: Record<string, string> = {};
  const files: FeedbackFile[] = [];
  for (const [key, value] of form.entries()) {
    if (typeof value === 'string') fields[key] = value;
    else if (key === 'attachments')
      files.push({ name: value.name, type: value.type, size: value.size, text: await value.text() });
  }
  const message = (fields.message ?? '').trim();
  if (!FEEDBACK_TYPES.includes(fields.type ?? '')) return { error: 'invalid_type' };
  if (message.length < 20) return { error: 'message_too_short' };
  if (message.length > 2000) return { error: 'message_too_long' };
  if (files.length > 5) return { error: 'too_many_attachments' };
  if (files.some((f) => f.size > 10 * 1024 * 1024)) return { error: 'attachment_too_large' };
  if (files.reduce((n, f) => n + f.size, 0) > 30 * 1024 * 1024)
    return { error: 'attachments_total_too_large' };
  if (files.some((f) => !FEEDBACK_MIME.includes(f.type))) return { error: 'unsupported_mime' };
  return { fields, files };
}

const nowIso = () => new Date().toISOString();
const tagOf = (text: string) => createHash('sha256').update(text).digest('hex').slice(0, 32);

const FLOOD_CHUNK = new Uint8Array(1024 * 1024).fill(0x7b);
const FLOOD_MAX_BYTES = 4 * 1024 * 1024 * 1024;

/** Chunked bytes, as fast as the client takes them, for as long as it reads (at most 4 GiB). */
function flood(res: ServerResponse, limit = FLOOD_MAX_BYTES, etag?: string): void {
  res.writeHead(200, { 'Content-Type': 'application/octet-stream', ...(etag ? { ETag: `"${etag}"` } : {}) });
  let sent = 0;
  let closed = false;
  res.on('close', () => {
    closed = true;
  });
  const pump = () => {
    while (!closed && sent < limit) {
      sent += FLOOD_CHUNK.byteLength;
      if (!res.write(FLOOD_CHUNK)) {
        res.once('drain', pump);
        return;
      }
    }
    if (!closed) res.end();
  };
  pump();
}

export async function startCloudStandin(options: StandinOptions = {}): Promise<CloudStandin> {
  const origin = options.origin ?? 'quorva-app://localhost';
  const accessTtl = options.accessTtlMs ?? 15 * 60 * 1000;
  const refreshTtl = options.refreshTtlMs ?? 30 * 24 * 3600 * 1000;
  const maxWait = options.maxWaitMs ?? 25_000;
  const users = new Map<string, User>();
  const byEmail = new Map<string, string>();
  const tokens = new Map<string, Token>();
  const sessions = new Map<string, Session>();
  const codes = new Map<string, string>();
  const pending = new Map<string, { password: string; code: string }>();
  const books = new Map<string, Book>();
  const invites = new Map<
    string,
    { bookId: string; role: Role; ownerId: string; expiresAt: number; used: boolean }
  >();
  const companies = new Map<string, unknown>();
  let faults: (FaultRule & { left: number })[] = [];
  const hooks: StandinHooks = {
    createUser(email, password = 'password') {
      const user = addUser(email, password);
      const s = newSession(user.id, 'desktop');
      return { userId: user.id, accessToken: s.access, refreshToken: s.refresh };
    },
    issueToken(userId, o = {}) {
      const s = newSession(userId, 'desktop', o.ttlMs);
      return o.kind === 'refresh' ? s.refresh : s.access;
    },
    lastMailedCode: (email) => codes.get(email.toLowerCase()) ?? null,
    addMember(bookId, userId, role) {
      const book = ensureBook(bookId, userId);
      book.members.set(userId, role);
    },
    removeMember(bookId, userId) {
      books.get(bookId)?.members.delete(userId);
    },
    expireInvite(token) {
      const invite = invites.get(token);
      if (invite) invite.expiresAt = 0;
    },
    addFault(rule) {
      faults.push({ ...rule, left: rule.times ?? 1 });
    },
    clearFaults() {
      faults = [];
    },
    setCompany(inn, record) {
      companies.set(inn, record);
    },
    oauth: {},
    endSessions(email) {
      const id = byEmail.get(email.toLowerCase());
      for (const session of sessions.values()) if (session.userId === id) session.revoked = true;
    },
    feedback: [],
    telemetry: [],
    requests: [],
    books,
  };

  function addUser(email: string, password: string): User {
    const user: User = {
      id: randomUUID(),
      email: email.toLowerCase(),
      password,
      verified: true,
      createdAt: nowIso(),
    };
    users.set(user.id, user);
    byEmail.set(user.email, user.id);
    return user;
  }

  function newSession(userId: string, clientKind: string, ttl = accessTtl) {
    const session: Session = {
      id: randomUUID(),
      userId,
      clientKind,
      createdAt: nowIso(),
      lastSeenAt: nowIso(),
      revoked: false,
    };
    sessions.set(session.id, session);
    const access = randomBytes(24).toString('base64url');
    const refresh = randomBytes(24).toString('base64url');
    const now = Date.now();
    tokens.set(access, { userId, sessionId: session.id, kind: 'access', expiresAt: now + ttl });
    tokens.set(refresh, { userId, sessionId: session.id, kind: 'refresh', expiresAt: now + refreshTtl });
    return { access, refresh, accessExpiresAt: now + ttl, refreshExpiresAt: now + refreshTtl, session };
  }

  function wireSession(userId: string, s: ReturnType<typeof newSession>) {
    const user = users.get(userId) as User;
    return {
      user: { id: user.id, email: user.email, created_at: user.createdAt, auth_method: 'email' },
      tokens: {
        access_token: s.access,
        refresh_token: s.refresh,
        access_expires_at: s.accessExpiresAt,
        refresh_expires_at: s.refreshExpiresAt,
      },
    };
  }

  function ensureBook(bookId: string, ownerUserId: string): Book {
    let book = books.get(bookId);
    if (!book) {
      book = {
        id: bookId,
        ownerUserId,
        members: new Map([[ownerUserId, 'owner']]),
        manifest: null,
        blobs: new Map(),
        version: 0,
        waiters: new Set(),
        updatedAt: nowIso(),
      };
      books.set(bookId, book);
    }
    return book;
  }

  function changed(book: Book) {
    book.version += 1;
    book.updatedAt = nowIso();
    for (const w of book.waiters) w();
    book.waiters.clear();
  }

  function auth(req: IncomingMessage): Token {
    const header = req.headers.authorization ?? '';
    if (!header.startsWith('Bearer ')) throw new HttpError(401, 'no_token');
    const token = tokens.get(header.slice(7));
    if (!token) throw new HttpError(401, 'invalid_token');
    if (token.kind !== 'access') throw new HttpError(401, 'not_access_token');
    if (token.expiresAt <= Date.now()) throw new HttpError(401, 'session_expired');
    const session = sessions.get(token.sessionId);
    if (!session || session.revoked) throw new HttpError(401, 'session_revoked');
    session.lastSeenAt = nowIso();
    return token;
  }

  async function readBody(req: IncomingMessage): Promise<Buffer> {
    const chunks: Buffer[] = [];
    let size = 0;
    for await (const chunk of req) {
      size += (chunk as Buffer).length;
      if (size > MAX_BODY_BYTES) throw new HttpError(413, 'too_large');
      chunks.push(chunk as Buffer);
    }
    return Buffer.concat(chunks);
  }

  async function readJson(req: IncomingMessage): Promise<Record<string, unknown>> {
    const body = await readBody(req);
    try {
      const v: unknown = JSON.parse(body.toString('utf8') || '{}');
      if (v && typeof v === 'object' && !Array.isArray(v)) return v as Record<string, unknown>;
    } catch {
      // Falls through.
    }
    throw new HttpError(400, 'invalid_json');
  }

  function cors(res: ServerResponse) {
    res.setHeader('Access-Control-Allow-Origin', origin);
    res.setHeader('Access-Control-Expose-Headers', 'ETag, Retry-After');
    res.setHeader('Vary', 'Origin');
  }

  function send(res: ServerResponse, status: number, body?: unknown, headers: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(headers)) res.setHeader(k, v);
    if (body === undefined) {
      res.writeHead(status);
      res.end();
    } else if (body instanceof Uint8Array) {
      res.writeHead(status, {
        'Content-Type': 'application/octet-stream',
        'Content-Length': body.byteLength,
      });
      res.end(body);
    } else {
      const text = JSON.stringify(body);
      res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' });
      res.end(text);
    }
  }

  function takeFault(method: string, path: string): (FaultRule & { left: number }) | null {
    for (const f of faults) {
      if (f.left <= 0) continue;
      if (f.method && f.method !== method) continue;
      if (typeof f.path === 'string' ? !path.includes(f.path) : !f.path.test(path)) continue;
      f.left -= 1;
      return f;
    }
    return null;
  }

  function bookFor(token: Token, bookId: string, write: boolean): Book {
    const book = books.get(bookId);
    if (!book) throw new HttpError(404, 'no_book');
    const role = book.members.get(token.userId);
    if (!role) throw new HttpError(403, 'forbidden');
    if (write && role === 'viewer') throw new HttpError(403, 'viewer_read_only');
    return book;
  }

  function batch(book: Book, from: number, to: number, fault: FaultRule | null): Uint8Array {
    const frames: Buffer[] = [];
    let bytes = 0;
    let count = 0;
    const limit = fault?.partial ?? BATCH_MAX_FRAMES;
    for (let seq = from; seq <= to && count < limit; seq++) {
      const blob = book.blobs.get(`events/${String(seq).padStart(10, '0')}.evt`);
      if (!blob) break;
      if (frames.length > 0 && bytes + blob.byteLength > BATCH_MAX_BYTES) break;
      const head = Buffer.alloc(8);
      head.writeUInt32BE(seq, 0);
      head.writeUInt32BE(blob.byteLength, 4);
      frames.push(head, Buffer.from(blob));
      bytes += blob.byteLength + 8;
      count += 1;
    }
    const body = Buffer.concat(frames);
    if (fault?.truncate && body.length > 0) return body.subarray(0, Math.max(5, Math.floor(body.length / 2)));
    return body;
  }

  async function handleBook(
    req: IncomingMessage,
    res: ServerResponse,
    method: string,
    bookId: string,
    rest: string,
    query: URLSearchParams,
    fault: FaultRule | null,
  ): Promise<void> {
    const token = auth(req);
    if (!ID.test(bookId)) throw new HttpError(400, 'invalid_book_id');
    if (rest === 'init' && method === 'POST') {
      const existing = books.get(bookId);
      if (existing && existing.members.size > 0) {
        bookFor(token, bookId, true);
        return send(res, 409, { error: 'exists' });
      }
      // A book its last member left starts again as a new book only for the account that made
      // it: another account's book under that id would take the owner's devices when they join.
      // The long-polls still waiting on the old one hear of it.
      if (existing) {
        if (existing.ownerUserId !== token.userId) throw new HttpError(403, 'forbidden');
        books.delete(bookId);
        changed(existing);
      }
      ensureBook(bookId, token.userId);
      return send(res, 201, { book_id: bookId });
    }
    if (rest === 'quota' && method === 'GET') {
      const book = bookFor(token, bookId, false);
      let used = 0;
      for (const b of book.blobs.values()) used += b.byteLength;
      return send(res, 200, { used_bytes: used, limit_bytes: 1024 * 1024 * 1024 });
    }
    if (rest === 'manifest') {
      if (method === 'GET') {
        const book = books.get(bookId);
        if (!book) return send(res, 404, { error: 'no_manifest' });
        bookFor(token, bookId, false);
        if (!book.manifest) return send(res, 404, { error: 'no_manifest' });
        const quoted = `"${book.manifest.etag}"`;
        if (req.headers['if-none-match'] === quoted) return send(res, 304, undefined, { ETag: quoted });
        res.setHeader('ETag', quoted);
        res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
        res.end(book.manifest.text);
        return;
      }
      if (method === 'PUT') {
        const book = bookFor(token, bookId, true);
        const text = (await readBody(req)).toString('utf8');
        try {
          JSON.parse(text);
        } catch {
          throw new HttpError(400, 'invalid_json');
        }
        const ifMatch = req.headers['if-match'];
        const ifNone = req.headers['if-none-match'];
        if (ifNone === '*') {
          if (book.manifest) return send(res, 412, { error: 'exists' });
        } else if (typeof ifMatch === 'string') {
          if (!book.manifest || ifMatch !== `"${book.manifest.etag}"`)
            return send(res, 412, { error: 'etag_mismatch' });
        } else {
          return send(res, 428, { error: 'precondition_required' });
        }
        const etag = tagOf(`${book.version}:${text}`);
        book.manifest = { text, etag };
        changed(book);
        return send(res, 200, { ok: true }, { ETag: `"${etag}"` });
      }
    }
    if (rest === 'events' && method === 'GET') {
      const book = bookFor(token, bookId, false);
      const wait = Math.min(Math.max(Number(query.get('wait') ?? '0') || 0, 0), maxWait);
      const started = book.version;
      if (wait > 0) {
        await new Promise<void>((resolve) => {
          const timer = setTimeout(done, wait);
          function done() {
            clearTimeout(timer);
            book.waiters.delete(done);
            resolve();
          }
          book.waiters.add(done);
          req.on('close', done);
        });
      }
      if (book.version !== started) return send(res, 200, { changed: true });
      return send(res, 204);
    }
    if (rest === 'events-batch' && method === 'GET') {
      const book = bookFor(token, bookId, false);
      const from = Number(query.get('from'));
      const to = Number(query.get('to'));
      if (!Number.isSafeInteger(from) || !Number.isSafeInteger(to) || from < 1 || to < from) {
        throw new HttpError(400, 'invalid_range');
      }
      return send(res, 200, batch(book, from, to, fault));
    }
    if (rest === 'events/delete-batch' && method === 'POST') {
      const book = bookFor(token, bookId, true);
      const body = await readJson(req);
      const from = Number(body.from);
      const to = Number(body.to);
      if (!Number.isSafeInteger(from) || !Number.isSafeInteger(to) || from < 1 || to < from) {
        throw new HttpError(400, 'invalid_range');
      }
      const end = Math.min(to, from + DELETE_BATCH_MAX - 1);
      let deleted = 0;
      for (let seq = from; seq <= end; seq++) {
        if (book.blobs.delete(`events/${String(seq).padStart(10, '0')}.evt`)) deleted += 1;
      }
      return send(res, 200, end < to ? { deleted, next_from: end + 1 } : { deleted });
    }
    const isSeqBlob = SEQ_NAME.test(rest);
    if (isSeqBlob || ATTACHMENT_NAME.test(rest)) {
      if (method === 'GET') {
        const book = bookFor(token, bookId, false);
        const blob = book.blobs.get(rest);
        if (!blob) return send(res, 404, { error: 'not_found' });
        return send(res, 200, blob);
      }
      if (method === 'PUT') {
        const book = bookFor(token, bookId, true);
        const body = await readBody(req);
        if (rest.startsWith('events/') && book.blobs.has(rest)) return send(res, 409, { error: 'exists' });
        book.blobs.set(rest, new Uint8Array(body));
        return send(res, 201, { ok: true });
      }
      if (method === 'DELETE') {
        const book = bookFor(token, bookId, true);
        return send(res, book.blobs.delete(rest) ? 204 : 404);
      }
    }
    if (rest === 'members' && method === 'GET') {
      const book = bookFor(token, bookId, false);
      return send(res, 200, {
        members: [...book.members].map(([userId, role]) => ({
          userId,
          email: users.get(userId)?.email ?? '',
          role,
        })),
      });
    }
    if (rest === 'members/invites' && method === 'POST') {
      // The service answers a book it does not know yet as forbidden; the client syncs and asks again.
      if (!books.has(bookId)) throw new HttpError(403, 'forbidden');
      const book = bookFor(token, bookId, true);
      if (book.members.get(token.userId) !== 'owner') throw new HttpError(403, 'not_owner');
      const body = await readJson(req);
      const role = body.role === 'viewer' ? 'viewer' : 'editor';
      const inviteToken = randomBytes(24).toString('base64url');
      const expiresAt = Date.now() + 24 * 3600 * 1000;
      invites.set(inviteToken, { bookId, role, ownerId: token.userId, expiresAt, used: false });
      return send(res, 201, { token: inviteToken, role, expiresAt });
    }
    if (rest === 'members/me' && method === 'DELETE') {
      const book = books.get(bookId);
      const role = book?.members.get(token.userId);
      if (!book || role === undefined) return send(res, 404, { error: 'not_member' });
      // The only owner may not walk away from members: the book would be left without one.
      const roles = [...book.members.values()];
      if (role === 'owner' && roles.length > 1 && roles.filter((r) => r === 'owner').length === 1) {
        throw new HttpError(409, 'last_owner_with_members');
      }
      book.members.delete(token.userId);
      return send(res, 204);
    }
    const memberMatch = /^members\/([^/]+)$/.exec(rest);
    if (memberMatch && method === 'DELETE') {
      const book = bookFor(token, bookId, true);
      if (book.members.get(token.userId) !== 'owner') throw new HttpError(403, 'not_owner');
      const target = decodeURIComponent(memberMatch[1] as string);
      if (!book.members.delete(target)) return send(res, 404, { error: 'not_member' });
      return send(res, 204);
    }
    throw new HttpError(404, 'not_found');
  }

  async function handleAccount(
    req: IncomingMessage,
    res: ServerResponse,
    method: string,
    path: string,
    query: URLSearchParams,
  ) {
    const client = String(req.headers['x-quorva-client'] ?? 'web');
    if (method === 'POST' && path === '/auth/register') {
      const body = await readJson(req);
      const email = String(body.email ?? '').toLowerCase();
      const password = String(body.password ?? '');
      if (!email.includes('@') || password.length < 8) throw new HttpError(400, 'invalid_credentials');
      if (byEmail.has(email)) throw new HttpError(409, 'email_taken');
      const code = String(100000 + Math.floor(Math.random() * 900000));
      pending.set(email, { password, code });
      codes.set(email, code);
      return send(res, 202, { ok: true });
    }
    if (method === 'POST' && path === '/auth/verify-email/resend') {
      const body = await readJson(req);
      const email = String(body.email ?? '').toLowerCase();
      const p = pending.get(email);
      if (!p) throw new HttpError(404, 'no_pending');
      p.code = String(100000 + Math.floor(Math.random() * 900000));
      codes.set(email, p.code);
      return send(res, 202, { ok: true });
    }
    if (method === 'POST' && path === '/auth/verify-email') {
      const body = await readJson(req);
      const email = String(body.email ?? '').toLowerCase();
      const p = pending.get(email);
      if (!p || p.code !== String(body.code ?? '')) throw new HttpError(400, 'invalid_code');
      pending.delete(email);
      const user = addUser(email, p.password);
      return send(res, 200, wireSession(user.id, newSession(user.id, client)));
    }
    if (method === 'POST' && path === '/auth/login') {
      const body = await readJson(req);
      const id = byEmail.get(String(body.email ?? '').toLowerCase());
      const user = id ? users.get(id) : undefined;
      if (!user || user.password !== String(body.password ?? ''))
        throw new HttpError(401, 'invalid_credentials');
      return send(res, 200, wireSession(user.id, newSession(user.id, client)));
    }
    const oauthStart = /^\/auth\/oauth\/([^/]+)\/start$/.exec(path);
    if (method === 'GET' && oauthStart) {
      const provider = oauthStart[1] as string;
      const state = query.get('state');
      const params = new URLSearchParams();
      if (!['yandex', 'google', 'vk'].includes(provider)) params.set('error', 'unknown_provider');
      else if (hooks.oauth.error) params.set('error', hooks.oauth.error);
      else {
        const email = (hooks.oauth.email ?? `${provider}-user@example.test`).toLowerCase();
        const id = byEmail.get(email);
        const user = (id ? users.get(id) : undefined) ?? addUser(email, randomBytes(16).toString('hex'));
        const wire = wireSession(user.id, newSession(user.id, query.get('client') ?? 'web'));
        params.set('access_token', wire.tokens.access_token);
        params.set('refresh_token', wire.tokens.refresh_token);
        params.set('access_expires_at', String(wire.tokens.access_expires_at));
        params.set('refresh_expires_at', String(wire.tokens.refresh_expires_at));
        params.set('email', user.email);
        params.set('user_id', user.id);
      }
      if (state !== null) params.set('state', state);
      return send(res, 302, undefined, { Location: `quorva://oauth/return#${params.toString()}` });
    }
    if (method === 'POST' && path === '/auth/refresh') {
      const body = await readJson(req);
      const token = tokens.get(String(body.refresh_token ?? ''));
      if (!token) throw new HttpError(401, 'invalid_token');
      if (token.kind !== 'refresh') throw new HttpError(401, 'not_refresh_token');
      if (token.expiresAt <= Date.now()) throw new HttpError(401, 'session_expired');
      const session = sessions.get(token.sessionId);
      if (!session || session.revoked) throw new HttpError(401, 'session_revoked');
      tokens.delete(String(body.refresh_token));
      return send(res, 200, wireSession(token.userId, newSession(token.userId, session.clientKind)));
    }
    if (method === 'GET' && path === '/auth/sessions') {
      const token = auth(req);
      return send(res, 200, {
        sessions: [...sessions.values()]
          .filter((s) => s.userId === token.userId && !s.revoked)
          .map((s) => ({
            id: s.id,
            client_kind: s.clientKind,
            client_label: s.clientKind,
            created_at: s.createdAt,
            last_seen_at: s.lastSeenAt,
            current: s.id === token.sessionId,
          })),
      });
    }
    const revoke = /^\/auth\/sessions\/([^/]+)\/revoke$/.exec(path);
    if (method === 'POST' && revoke) {
      const token = auth(req);
      const s = sessions.get(decodeURIComponent(revoke[1] as string));
      if (!s || s.userId !== token.userId) return send(res, 404, { error: 'unknown_session' });
      s.revoked = true;
      return send(res, 204);
    }
    if (method === 'GET' && path === '/me/books') {
      const token = auth(req);
      const list = [...books.values()]
        .filter((b) => b.members.has(token.userId))
        .map((b) => {
          let used = 0;
          for (const blob of b.blobs.values()) used += blob.byteLength;
          return {
            book_id: b.id,
            role: b.ownerUserId === token.userId ? 'owner' : 'member',
            owner_user_id: b.ownerUserId,
            used_bytes: used,
            updated_at: b.updatedAt,
          };
        });
      return send(res, 200, { books: list });
    }
    if (method === 'POST' && path === '/books/members/accept') {
      const token = auth(req);
      const body = await readJson(req);
      const invite = invites.get(String(body.token ?? ''));
      if (!invite) throw new HttpError(404, 'invite_not_found');
      if (invite.used) throw new HttpError(409, 'invite_already_used');
      if (invite.expiresAt <= Date.now()) throw new HttpError(410, 'invite_expired');
      if (invite.ownerId === token.userId) throw new HttpError(409, 'cannot_accept_own_invite');
      const book = books.get(invite.bookId);
      if (!book) throw new HttpError(404, 'no_book');
      const existing = book.members.get(token.userId);
      if (existing !== undefined) {
        return send(res, 200, { bookId: book.id, alreadyMember: true, role: existing });
      }
      invite.used = true;
      book.members.set(token.userId, invite.role);
      return send(res, 200, { bookId: book.id, role: invite.role });
    }
    // The registry's answers come as a status in the body, as the service gives them.
    const egrul = /^\/egrul\/by-inn\/([^/]+)$/.exec(path);
    if (method === 'GET' && egrul) {
      auth(req);
      const inn = decodeURIComponent(egrul[1] as string);
      if (!/^(\d{10}|\d{12})$/.test(inn)) return send(res, 200, { status: 'invalid_inn' });
      const record = companies.get(inn);
      if (!record) return send(res, 200, { status: 'not_found' });
      return send(res, 200, { status: 'ok', company: record, cached_at: Date.now() });
    }
    if (method === 'POST' && path === '/feedback') {
      const body = await readBody(req);
      const contentType = req.headers['content-type'] ?? '';
      const checked = await checkFeedback(contentType, body);
      if ('error' in checked) return send(res, 400, { error: checked.error });
      hooks.feedback.push({ contentType, body: body.toString('utf8'), ...checked });
      return send(res, 201, { ok: true });
    }
    if (method === 'POST' && path === '/telemetry/ping') {
      hooks.telemetry.push(await readJson(req));
      return send(res, 204);
    }
    throw new HttpError(404, 'not_found');
  }

  const server = createServer((req, res) => {
    void (async () => {
      cors(res);
      const method = req.method ?? 'GET';
      if (method === 'OPTIONS') {
        res.setHeader('Access-Control-Allow-Methods', 'GET, POST, PUT, DELETE, OPTIONS');
        res.setHeader(
          'Access-Control-Allow-Headers',
          'Authorization, Content-Type, If-Match, If-None-Match, X-Quorva-Client',
        );
        res.setHeader('Access-Control-Max-Age', '600');
        return send(res, 204);
      }
      const url = new URL(req.url ?? '/', 'http://127.0.0.1');
      if (!url.pathname.startsWith('/v1/')) throw new HttpError(404, 'not_found');
      const path = url.pathname.slice(3);
      hooks.requests.push(`${method} ${path}`);
      const fault = takeFault(method, path);
      if (fault?.delayMs) await new Promise((r) => setTimeout(r, fault.delayMs));
      if (fault?.drop) {
        req.socket.destroy();
        return;
      }
      if (fault?.flood) return flood(res, fault.floodBytes, fault.etag);
      if (fault?.status) {
        return send(
          res,
          fault.status,
          fault.body === undefined ? { error: 'injected' } : JSON.parse(fault.body),
          {
            ...(fault.retryAfter !== undefined ? { 'Retry-After': fault.retryAfter } : {}),
          },
        );
      }
      if (fault?.dropAfterWrite) {
        // The request is handled, and its answer never reaches the client.
        const realEnd = res.end.bind(res);
        res.end = ((..._args: unknown[]) => {
          req.socket.destroy();
          return res;
        }) as typeof res.end;
        void realEnd;
      }
      const bookMatch = /^\/books\/([^/]+)\/(.+)$/.exec(path);
      if (bookMatch && bookMatch[1] !== 'members') {
        return handleBook(
          req,
          res,
          method,
          decodeURIComponent(bookMatch[1] as string),
          bookMatch[2] as string,
          url.searchParams,
          fault,
        );
      }
      return handleAccount(req, res, method, path, url.searchParams);
    })().catch((e: unknown) => {
      if (res.headersSent) {
        res.destroy();
        return;
      }
      if (e instanceof HttpError) return send(res, e.status, { error: e.code });
      send(res, 500, { error: 'internal', message: e instanceof Error ? e.message : String(e) });
    });
  });

  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    hooks,
    stop: () =>
      new Promise<void>((resolve) => {
        for (const b of books.values()) for (const w of b.waiters) w();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
