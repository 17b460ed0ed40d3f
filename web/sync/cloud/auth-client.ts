// The client of the cloud account service: registration with a mailed code, login, refresh, the
// account's books and sessions. Answers are checked before use: a session without its tokens or
// a book list with an unknown role fails as a whole.

import { isOAuthProvider, type OAuthProvider } from '@base/oauth-providers';
import type { CloudSession, CloudUser } from '@repositories/change-journal';
import { readCappedText } from '../http';

export { isOAuthProvider, type OAuthProvider, oauthProvidersForLanguage } from '@base/oauth-providers';

export const DEFAULT_REFRESH_LEEWAY_MS = 30_000;
/** No account answer is larger than this; a bigger one is refused before it is parsed. */
const MAX_ANSWER_BYTES = 1024 * 1024;
const tooLarge = () => new MalformedAnswerError('account service: answer too large');
const REQUEST_TIMEOUT_MS = 30_000;

export class AuthApiError extends Error {
  override name = 'AuthApiError';
  constructor(
    readonly code: string,
    readonly status: number,
    readonly retryAfterSec?: number,
  ) {
    super(`api/${code} (${status})`);
  }
}

const FATAL_CODES: ReadonlySet<string> = new Set([
  'invalid_token',
  'not_access_token',
  'not_refresh_token',
  'session_revoked',
  'session_expired',
  'no_session',
  'no_token',
  'unknown_user',
  'unknown_session',
  'subject_mismatch',
  'hash_mismatch',
]);

/** A failure that ends the cloud session: a session-ending code on a 4xx other than 429. */
export function isFatalAuthError(error: unknown): boolean {
  return (
    error instanceof AuthApiError && error.status < 500 && error.status !== 429 && FATAL_CODES.has(error.code)
  );
}

export const AUTH_ERROR_TEXT_RU: Readonly<Record<string, string>> = {
  session_revoked: 'Сессия была завершена. Войдите снова.',
  session_expired: 'Сессия устарела. Войдите ещё раз.',
  invalid_credentials: 'Неверный e-mail или пароль.',
  email_taken: 'Этот e-mail уже зарегистрирован.',
  invalid_or_expired_code: 'Код подтверждения неверный или его срок истёк. Запросите новый.',
  rate_limited: 'Слишком много попыток. Попробуйте через минуту.',
};

/** The JSON body's non-empty `error` text, else "unknown". */
export function readApiErrorCode(text: string): string {
  try {
    const v: unknown = JSON.parse(text);
    const code = (v as { error?: unknown } | null)?.error;
    if (typeof code === 'string' && code !== '' && code.length <= 128) return code;
  } catch {
    // Not JSON.
  }
  return 'unknown';
}

let defaultClientKind = 'web';
export const setDefaultClientKind = (kind: string) => {
  defaultClientKind = kind;
};
export const getDefaultClientKind = () => defaultClientKind;

export interface CloudBookEntry {
  bookId: string;
  role: 'owner' | 'member';
  ownerUserId: string;
  usedBytes: number;
  updatedAt: string;
}

export interface DeviceSession {
  id: string;
  clientKind: string;
  clientLabel: string;
  createdAt: string;
  lastSeenAt: string;
  current: boolean;
}

export class MalformedAnswerError extends Error {
  override name = 'MalformedAnswerError';
}

const obj = (v: unknown): Record<string, unknown> | null =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);
const optText = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const millis = (v: unknown): number | null =>
  typeof v === 'number' && Number.isSafeInteger(v) && v > 0 ? v : null;

/** A session in its wire form (snake_case), checked field by field. */
export function parseCloudSession(v: unknown): CloudSession {
  const body = obj(v);
  const user = obj(body?.user);
  const tokens = obj(body?.tokens);
  const id = text(user?.id);
  const email = text(user?.email);
  const accessToken = text(tokens?.access_token);
  const refreshToken = text(tokens?.refresh_token);
  const accessExpiresAt = millis(tokens?.access_expires_at);
  const refreshExpiresAt = millis(tokens?.refresh_expires_at);
  if (
    !user ||
    !id ||
    email === null ||
    !accessToken ||
    !refreshToken ||
    !accessExpiresAt ||
    !refreshExpiresAt
  ) {
    throw new MalformedAnswerError('account service: session answer is incomplete');
  }
  const out: CloudUser = { id, email };
  const createdAt = optText(user.created_at);
  const authMethod = optText(user.auth_method);
  const displayName = optText(user.display_name);
  const avatarUrl = optText(user.avatar_url);
  if (createdAt !== undefined) out.createdAt = createdAt;
  if (authMethod !== undefined) out.authMethod = authMethod;
  if (displayName !== undefined) out.displayName = displayName;
  if (avatarUrl !== undefined) out.avatarUrl = avatarUrl;
  if (Array.isArray(user.providers)) out.providers = user.providers.filter(isOAuthProvider);
  return { user: out, tokens: { accessToken, refreshToken, accessExpiresAt, refreshExpiresAt } };
}

function parseBookEntry(v: unknown): CloudBookEntry {
  const e = obj(v);
  const bookId = text(e?.book_id);
  if (!e || !bookId) throw new MalformedAnswerError('account service: book entry without book_id');
  const role = e.role;
  if (role !== 'owner' && role !== 'member') throw new Error(`unsupported book role: ${String(role)}`);
  return {
    bookId,
    role,
    ownerUserId: typeof e.owner_user_id === 'string' ? e.owner_user_id : '',
    usedBytes: typeof e.used_bytes === 'number' && Number.isFinite(e.used_bytes) ? e.used_bytes : 0,
    updatedAt: typeof e.updated_at === 'string' ? e.updated_at : '',
  };
}

function parseDeviceSession(v: unknown): DeviceSession {
  const e = obj(v);
  const id = text(e?.id);
  if (!e || !id) throw new MalformedAnswerError('account service: session entry without id');
  return {
    id,
    clientKind: optText(e.client_kind) ?? '',
    clientLabel: optText(e.client_label) ?? '',
    createdAt: optText(e.created_at) ?? '',
    lastSeenAt: optText(e.last_seen_at) ?? '',
    current: e.current === true,
  };
}

export interface AuthClientOptions {
  apiBase: string;
  clientKind?: string;
  fetch?: typeof fetch;
}

interface Answer {
  status: number;
  headers: Headers;
  text: string;
}

export class AuthClient {
  readonly apiBase: string;
  private readonly clientKind: string | undefined;
  private readonly fetchImpl: typeof fetch;

  constructor(options: AuthClientOptions) {
    this.apiBase = options.apiBase.replace(/\/$/, '');
    this.clientKind = options.clientKind;
    this.fetchImpl = options.fetch ?? ((...args) => fetch(...args));
  }

  private async request(
    method: string,
    path: string,
    options: { body?: unknown; token?: string; ok?: readonly number[]; retryAfter?: boolean } = {},
  ): Promise<Answer> {
    const headers: Record<string, string> = { 'X-Quorva-Client': this.clientKind ?? defaultClientKind };
    if (options.body !== undefined) headers['Content-Type'] = 'application/json';
    if (options.token !== undefined) headers.Authorization = `Bearer ${options.token}`;
    const response = await this.fetchImpl(`${this.apiBase}${path}`, {
      method,
      headers,
      body: options.body === undefined ? undefined : JSON.stringify(options.body),
      signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
    });
    const body = await readCappedText(response, MAX_ANSWER_BYTES, tooLarge);
    const answer = { status: response.status, headers: response.headers, text: body };
    const fine = options.ok ? options.ok.includes(response.status) : response.ok;
    if (!fine) {
      const wait = options.retryAfter
        ? readRetryAfterSec(body, response.headers.get('retry-after'))
        : undefined;
      throw new AuthApiError(readApiErrorCode(body), response.status, wait);
    }
    return answer;
  }

  private static json(answer: Answer): unknown {
    try {
      return JSON.parse(answer.text);
    } catch {
      throw new MalformedAnswerError('account service: answer is not JSON');
    }
  }

  private async session(path: string, body: unknown): Promise<CloudSession> {
    return parseCloudSession(AuthClient.json(await this.request('POST', path, { body })));
  }

  async requestEmailVerification(
    email: string,
    password: string,
    extra: { honeypot?: string; startedAt?: number; captchaToken?: string } = {},
  ): Promise<void> {
    const body: Record<string, unknown> = { email, password };
    if (extra.honeypot !== undefined) body.hp_email_alt = extra.honeypot;
    if (extra.startedAt !== undefined) body.started_at = extra.startedAt;
    if (extra.captchaToken !== undefined) body.captcha_token = extra.captchaToken;
    await this.request('POST', '/v1/auth/register', { body });
  }

  verifyEmail(email: string, code: string, extra: { captchaToken?: string } = {}): Promise<CloudSession> {
    return this.session('/v1/auth/verify-email', {
      email,
      code,
      ...(extra.captchaToken !== undefined ? { captcha_token: extra.captchaToken } : {}),
    });
  }

  async resendEmailVerification(email: string, extra: { captchaToken?: string } = {}): Promise<void> {
    await this.request('POST', '/v1/auth/verify-email/resend', {
      body: { email, ...(extra.captchaToken !== undefined ? { captcha_token: extra.captchaToken } : {}) },
      retryAfter: true,
    });
  }

  login(email: string, password: string): Promise<CloudSession> {
    return this.session('/v1/auth/login', { email, password });
  }

  refresh(refreshToken: string): Promise<CloudSession> {
    return this.session('/v1/auth/refresh', { refresh_token: refreshToken });
  }

  async listMyBooks(accessToken: string): Promise<CloudBookEntry[]> {
    const body = obj(AuthClient.json(await this.request('GET', '/v1/me/books', { token: accessToken })));
    if (!body || !Array.isArray(body.books)) throw new MalformedAnswerError('account service: no book list');
    return body.books.map(parseBookEntry);
  }

  async leaveBook(accessToken: string, bookId: string): Promise<void> {
    await this.request('DELETE', `/v1/books/${encodeURIComponent(bookId)}/members/me`, {
      token: accessToken,
      ok: [200, 204, 404],
    });
  }

  buildOAuthStartUrl(provider: OAuthProvider, clientKind = 'web'): string {
    if (!isOAuthProvider(provider)) throw new Error(`unknown OAuth provider: ${String(provider)}`);
    const url = `${this.apiBase}/v1/auth/oauth/${provider}/start`;
    return clientKind === 'web' ? url : `${url}?client=${encodeURIComponent(clientKind)}`;
  }
}

/** Retry-After of a resend: the body's `retry_after_sec`, else the header, as whole seconds >= 0. */
export function readRetryAfterSec(bodyText: string, header: string | null): number | undefined {
  try {
    const sec = (JSON.parse(bodyText) as { retry_after_sec?: unknown } | null)?.retry_after_sec;
    if (typeof sec === 'number' && Number.isFinite(sec) && sec >= 0) return Math.round(sec);
  } catch {
    // Not JSON.
  }
  if (header !== null && /^\s*\d+\s*$/.test(header)) return Number(header.trim());
  return undefined;
}

// ---- refresh policy

export interface RefreshArgs {
  client: Pick<AuthClient, 'refresh'>;
  session: CloudSession;
  now?: number;
  leewayMs?: number;
}

export async function refreshIfNeeded(args: RefreshArgs): Promise<CloudSession> {
  const now = args.now ?? Date.now();
  const leeway = args.leewayMs ?? DEFAULT_REFRESH_LEEWAY_MS;
  if (args.session.tokens.accessExpiresAt - now > leeway) return args.session;
  return args.client.refresh(args.session.tokens.refreshToken);
}

const inFlight = new Map<string, Promise<CloudSession>>();

/** As refreshIfNeeded, with at most one refresh per refresh token in flight. */
export function refreshIfNeededDeduped(args: RefreshArgs): Promise<CloudSession> {
  const now = args.now ?? Date.now();
  const leeway = args.leewayMs ?? DEFAULT_REFRESH_LEEWAY_MS;
  if (args.session.tokens.accessExpiresAt - now > leeway) return Promise.resolve(args.session);
  const key = args.session.tokens.refreshToken;
  const running = inFlight.get(key);
  if (running) return running;
  const p = args.client.refresh(key).finally(() => {
    if (inFlight.get(key) === p) inFlight.delete(key);
  });
  inFlight.set(key, p);
  return p;
}

// ---- the account's sessions (the device list)

export const NOT_CONNECTED_TEXT = 'Облако не подключено';

async function sessionsRequest(
  apiBase: string,
  path: string,
  init: RequestInit,
  token: string,
  fetchImpl: typeof fetch,
): Promise<Response> {
  return fetchImpl(`${apiBase.replace(/\/$/, '')}${path}`, {
    ...init,
    headers: { 'X-Quorva-Client': 'desktop', Authorization: `Bearer ${token}` },
    signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
  });
}

export interface SessionsTarget {
  connection: { provider: string; config: { apiBase: string } } | null;
  apiBase: string;
  fetch?: typeof fetch;
}

function checkConnected(target: SessionsTarget): void {
  if (target.connection?.provider !== 'quorva-cloud') throw new Error(NOT_CONNECTED_TEXT);
}

export async function listDeviceSessions(target: SessionsTarget, token: string): Promise<DeviceSession[]> {
  checkConnected(target);
  const r = await sessionsRequest(
    target.apiBase,
    '/v1/auth/sessions',
    { method: 'GET' },
    token,
    target.fetch ?? fetch,
  );
  const body = await readCappedText(r, MAX_ANSWER_BYTES, tooLarge);
  if (r.status === 401) throw new AuthApiError(readApiErrorCode(body), 401);
  if (!r.ok) throw new Error(`Не удалось загрузить устройства (${r.status}): ${body.slice(0, 120)}`);
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    throw new MalformedAnswerError('account service: answer is not JSON');
  }
  const list = obj(parsed)?.sessions;
  if (!Array.isArray(list)) throw new MalformedAnswerError('account service: no session list');
  return list.map(parseDeviceSession);
}

export async function revokeDeviceSession(target: SessionsTarget, token: string, id: string): Promise<void> {
  checkConnected(target);
  const r = await sessionsRequest(
    target.apiBase,
    `/v1/auth/sessions/${encodeURIComponent(id)}/revoke`,
    { method: 'POST' },
    token,
    target.fetch ?? fetch,
  );
  const body = await readCappedText(r, MAX_ANSWER_BYTES, tooLarge);
  if (r.status === 204 || r.status === 404 || r.ok) return;
  if (r.status === 401) throw new AuthApiError(readApiErrorCode(body), 401);
  throw new Error(`Не удалось отозвать сессию (${r.status}): ${body.slice(0, 120)}`);
}
