// The company lookup by INN on the cloud service. It never throws: every failure is a result kind,
// so the drawer can tell the registry's own failure from a missing network. The answer comes from
// outside, so its size is bounded and only the fields the drawer reads are kept, as short texts.
import { isValidInn } from '@base/requisites';
import { ResponseTooLargeError, readCappedText } from '../http';

export interface EgrulCompany {
  shortName?: string;
  legalName?: string;
  ogrn?: string;
  kpp?: string;
  address?: string;
  director?: string;
  status?: string;
}

/** `registry`: the cloud reached the registry and the registry failed; the network is fine. */
export type EgrulErrorReason = 'network' | 'auth' | 'rate_limited' | 'registry' | 'unknown';

export type EgrulLookupResult =
  | { kind: 'ok'; company: EgrulCompany; cachedAt: number }
  | { kind: 'not_found' }
  | { kind: 'invalid_inn' }
  | { kind: 'unavailable' }
  | { kind: 'error'; reason: EgrulErrorReason; retryAfterSec?: number };

export const EGRUL_TIMEOUT_MS = 15_000;
export const MAX_EGRUL_ANSWER_BYTES = 64 * 1024;
const MAX_FIELD_CHARS = 1000;
const COMPANY_FIELDS = ['shortName', 'legalName', 'ogrn', 'kpp', 'address', 'director', 'status'] as const;

const error = (reason: EgrulErrorReason): EgrulLookupResult => ({ kind: 'error', reason });

function companyOf(value: unknown): EgrulCompany | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const source = value as Record<string, unknown>;
  const company: EgrulCompany = {};
  for (const key of COMPANY_FIELDS) {
    const v = source[key];
    if (typeof v === 'string' && v.trim() !== '') company[key] = v.trim().slice(0, MAX_FIELD_CHARS);
  }
  return company;
}

/** Whole seconds of a `retry-after` header, when it is a whole number >= 0. */
function retryAfterOf(header: string | null): number | undefined {
  const text = header?.trim() ?? '';
  return /^\d{1,9}$/.test(text) ? Number(text) : undefined;
}

async function boundedText(response: Response): Promise<string | null> {
  try {
    return await readCappedText(response, MAX_EGRUL_ANSWER_BYTES);
  } catch (e) {
    if (e instanceof ResponseTooLargeError) return null;
    throw e;
  }
}

export class CloudEgrulClient {
  private readonly apiBase: string;
  private readonly accessToken: string;
  private readonly fetchImpl: typeof fetch;

  constructor(options: { apiBase: string; accessToken: string; fetch?: typeof fetch }) {
    this.apiBase = options.apiBase.replace(/\/$/, '');
    this.accessToken = options.accessToken;
    this.fetchImpl = options.fetch ?? ((...args) => fetch(...args));
  }

  async lookupByInn(inn: string): Promise<EgrulLookupResult> {
    const digits = String(inn ?? '').replace(/\D/g, '');
    // A number that cannot be an INN never leaves the device.
    if (!isValidInn(digits)) return { kind: 'invalid_inn' };
    let response: Response;
    let text: string | null;
    try {
      response = await this.fetchImpl(`${this.apiBase}/v1/egrul/by-inn/${encodeURIComponent(digits)}`, {
        method: 'GET',
        headers: { Authorization: `Bearer ${this.accessToken}` },
        signal: AbortSignal.timeout(EGRUL_TIMEOUT_MS),
      });
    } catch {
      return error('network');
    }
    if (response.status === 401 || response.status === 403) return error('auth');
    if (response.status === 429) {
      const retryAfterSec = retryAfterOf(response.headers.get('retry-after'));
      return {
        kind: 'error',
        reason: 'rate_limited',
        ...(retryAfterSec !== undefined ? { retryAfterSec } : {}),
      };
    }
    if (response.status === 503) return { kind: 'unavailable' };
    if (!response.ok) return error('unknown');
    try {
      text = await boundedText(response);
    } catch {
      return error('network');
    }
    if (text === null) return error('unknown');
    let body: unknown;
    try {
      body = JSON.parse(text);
    } catch {
      return error('unknown');
    }
    if (!body || typeof body !== 'object' || Array.isArray(body)) return error('unknown');
    const answer = body as Record<string, unknown>;
    switch (answer.status) {
      case 'ok': {
        const company = companyOf(answer.company);
        if (!company) return error('unknown');
        const cachedAt = answer.cached_at;
        return {
          kind: 'ok',
          company,
          cachedAt: typeof cachedAt === 'number' && Number.isFinite(cachedAt) ? cachedAt : 0,
        };
      }
      case 'not_found':
        return { kind: 'not_found' };
      case 'invalid_inn':
        return { kind: 'invalid_inn' };
      case 'egrul_error':
        return error(answer.code === 'auth' ? 'auth' : 'registry');
      default:
        return error('unknown');
    }
  }
}
