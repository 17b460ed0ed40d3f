// The HTTP transport of the cloud storage: requests with a deadline, the status rules and the
// retries of transient failures.
import { readStreamCapped } from '@host/streams';
import { PermanentError, TransientError } from './protocol';

export interface SyncHttpRequest {
  method: string;
  url: string;
  headers?: Record<string, string>;
  body?: string | Uint8Array;
  /** Milliseconds before the attempt is given up as transient; 30 s unless said. */
  timeoutMs?: number;
  /** The largest body taken; MAX_RESPONSE_BYTES unless said. */
  maxBytes?: number;
  signal?: AbortSignal;
}

export interface SyncHttpResponse {
  status: number;
  headers: Record<string, string>;
  body: Uint8Array;
}

export interface SyncHttpClient {
  request(request: SyncHttpRequest): Promise<SyncHttpResponse>;
}

export const REQUEST_TIMEOUT_MS = 30_000;
export const LONG_POLL_TIMEOUT_MS = 35_000;
/** A server-set wait beyond this is not waited out: the attempt fails as transient. */
export const MAX_SERVER_WAIT_MS = 60_000;
export const RETRY_ATTEMPTS = 4;
const RETRY_BASE_MS = 500;
const RETRY_JITTER_MS = 250;
/** Bodies larger than this are refused before they fill memory. */
export const MAX_RESPONSE_BYTES = 512 * 1024 * 1024;

export class FetchHttpClient implements SyncHttpClient {
  constructor(private readonly fetchImpl: typeof fetch = (...args) => fetch(...args)) {}

  async request(request: SyncHttpRequest): Promise<SyncHttpResponse> {
    const timeout = AbortSignal.timeout(request.timeoutMs ?? REQUEST_TIMEOUT_MS);
    const signal = request.signal ? AbortSignal.any([request.signal, timeout]) : timeout;
    let response: Response;
    let body: Uint8Array;
    try {
      response = await this.fetchImpl(request.url, {
        method: request.method,
        headers: request.headers,
        body: request.body as BodyInit | undefined,
        signal,
      });
      body =
        request.method === 'HEAD'
          ? new Uint8Array()
          : await readCappedBody(response, request.maxBytes ?? MAX_RESPONSE_BYTES);
    } catch (e) {
      if (e instanceof ResponseTooLargeError) {
        throw new ResponseTooLargeError(e.limit, `${request.method} ${pathOf(request.url)}`);
      }
      if (e instanceof PermanentError) throw e;
      if (request.signal?.aborted) throw e;
      const message = timeout.aborted
        ? `timed out after ${request.timeoutMs ?? REQUEST_TIMEOUT_MS} ms`
        : messageOf(e);
      throw new TransientError(`network: ${message}`);
    }
    const headers: Record<string, string> = {};
    response.headers.forEach((value, name) => {
      headers[name.toLowerCase()] = value;
    });
    return { status: response.status, headers, body };
  }
}

export class ResponseTooLargeError extends PermanentError {
  override name = 'ResponseTooLargeError';
  constructor(
    readonly limit: number,
    what = 'answer',
  ) {
    super(`${what}: the answer is larger than ${limit} bytes`);
  }
}

/**
 * Reads a body as it comes, counting bytes, and gives up at the limit: a server that sends no
 * length, or a false one, cannot fill memory. The error is not retried.
 */
export async function readCappedBody(
  response: Response,
  limit: number,
  tooLarge: (limit: number) => Error = (n) => new ResponseTooLargeError(n),
): Promise<Uint8Array> {
  const declared = Number(response.headers.get('content-length') ?? '');
  if (Number.isFinite(declared) && declared > limit) {
    await response.body?.cancel().catch(() => {});
    throw tooLarge(limit);
  }
  if (!response.body) return new Uint8Array();
  const body = await readStreamCapped(response.body, limit);
  if (!body) throw tooLarge(limit);
  return body;
}

const utf8 = new TextDecoder();
/** A capped body as text. */
export async function readCappedText(
  response: Response,
  limit: number,
  tooLarge?: (limit: number) => Error,
): Promise<string> {
  return utf8.decode(await readCappedBody(response, limit, tooLarge));
}

function pathOf(url: string): string {
  try {
    return new URL(url).pathname;
  } catch {
    return '';
  }
}

function messageOf(e: unknown): string {
  if (e instanceof Error) {
    const cause = e.cause instanceof Error ? `: ${e.cause.message}` : '';
    return `${e.message}${cause}`;
  }
  return String(e);
}

const decoder = new TextDecoder();
export const asText = (response: SyncHttpResponse): string => decoder.decode(response.body);

export function parseRetryAfter(response: SyncHttpResponse, bodyText: string): number | null {
  const header = response.headers['retry-after']?.trim();
  if (header) {
    if (/^\d+(\.\d+)?$/.test(header)) return Math.round(Number(header) * 1000);
    const at = Date.parse(header);
    if (Number.isFinite(at) && at > Date.now()) return at - Date.now();
  }
  if (bodyText.startsWith('{')) {
    try {
      const parsed: unknown = JSON.parse(bodyText);
      const sec = (parsed as { retry_after_sec?: unknown } | null)?.retry_after_sec;
      if (typeof sec === 'number' && Number.isFinite(sec) && sec >= 0) return Math.round(sec * 1000);
    } catch {
      // Not JSON after all.
    }
  }
  return null;
}

export function throwForStatus(response: SyncHttpResponse, operation: string): never {
  const text = asText(response);
  const message = `${operation}: ${response.status} (${text.slice(0, 256)})`;
  if (response.status === 401 || response.status === 403) throw new PermanentError(message);
  if (response.status === 408 || response.status === 429 || response.status >= 500) {
    throw new TransientError(message, parseRetryAfter(response, text));
  }
  throw new PermanentError(message);
}

export interface RetryOptions {
  attempts?: number;
  sleep?: (ms: number) => Promise<void>;
  random?: () => number;
}

const defaultSleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Retries transient failures: the server's wait when it names one (at most a minute), else 0.5, 1, 2 s. */
export async function withRetry<T>(run: () => Promise<T>, options: RetryOptions = {}): Promise<T> {
  const attempts = options.attempts ?? RETRY_ATTEMPTS;
  const sleep = options.sleep ?? defaultSleep;
  const random = options.random ?? Math.random;
  for (let n = 0; ; n++) {
    try {
      return await run();
    } catch (e) {
      if (!(e instanceof TransientError) || n + 1 >= attempts) throw e;
      if (e.retryAfterMs !== null && e.retryAfterMs > MAX_SERVER_WAIT_MS) {
        throw new TransientError(`${e.message}; server asked to wait ${e.retryAfterMs} ms`, e.retryAfterMs);
      }
      const wait = e.retryAfterMs ?? RETRY_BASE_MS * 2 ** n;
      await sleep(wait + Math.floor(random() * RETRY_JITTER_MS));
    }
  }
}
