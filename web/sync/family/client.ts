// The members and invitations of a cloud book. The answers are checked field by field: what the
// screens show comes from another account's hands.
import { AuthApiError, MalformedAnswerError, readApiErrorCode } from '../cloud/auth-client';
import { readCappedText } from '../http';

export type CloudRole = 'owner' | 'editor' | 'viewer';

export interface CloudFamilyMember {
  userId: string;
  email: string;
  role: string;
}

export interface CloudFamilyView {
  members: CloudFamilyMember[];
}

export interface AcceptedInvite {
  bookId: string;
  alreadyMember: boolean;
  role: string | null;
}

const MAX_ANSWER_BYTES = 1024 * 1024;
const MAX_MEMBERS = 1000;
const REQUEST_TIMEOUT_MS = 30_000;

const obj = (v: unknown): Record<string, unknown> | null =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
const text = (v: unknown, max = 320): string | null => (typeof v === 'string' && v.length <= max ? v : null);

export class CloudFamilyClient {
  private readonly apiBase: string;
  private readonly accessToken: string;
  private readonly fetchImpl: typeof fetch;

  constructor(options: { apiBase: string; accessToken: string; fetch?: typeof fetch }) {
    this.apiBase = options.apiBase.replace(/\/$/, '');
    this.accessToken = options.accessToken;
    this.fetchImpl = options.fetch ?? ((...args) => fetch(...args));
  }

  private async request(
    method: string,
    path: string,
    body?: unknown,
  ): Promise<{ status: number; text: string }> {
    const headers: Record<string, string> = { Authorization: `Bearer ${this.accessToken}` };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    const response = await this.fetchImpl(`${this.apiBase}${path}`, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
    });
    const answer = await readCappedText(
      response,
      MAX_ANSWER_BYTES,
      () => new MalformedAnswerError('family service: answer too large'),
    );
    if (!response.ok) throw new AuthApiError(readApiErrorCode(answer) || 'unknown', response.status);
    return { status: response.status, text: answer };
  }

  private static json(answer: { text: string }): Record<string, unknown> {
    let parsed: unknown;
    try {
      parsed = JSON.parse(answer.text);
    } catch {
      throw new MalformedAnswerError('family service: answer is not JSON');
    }
    const body = obj(parsed);
    if (!body) throw new MalformedAnswerError('family service: answer is not an object');
    return body;
  }

  async listMembers(bookId: string): Promise<CloudFamilyView> {
    const body = CloudFamilyClient.json(
      await this.request('GET', `/v1/books/${encodeURIComponent(bookId)}/members`),
    );
    if (!Array.isArray(body.members) || body.members.length > MAX_MEMBERS) {
      throw new MalformedAnswerError('family service: no member list');
    }
    const members: CloudFamilyMember[] = [];
    for (const m of body.members) {
      const e = obj(m);
      const userId = text(e?.userId, 200);
      if (!e || !userId) continue;
      members.push({ userId, email: text(e.email) ?? '', role: text(e.role, 40) ?? '' });
    }
    return { members };
  }

  async createInvite(bookId: string, options: { role: CloudRole }): Promise<{ token: string }> {
    const body = CloudFamilyClient.json(
      await this.request('POST', `/v1/books/${encodeURIComponent(bookId)}/members/invites`, options),
    );
    const token = text(body.token, 200);
    if (!token) throw new MalformedAnswerError('family service: invite without token');
    return { token };
  }

  async acceptInvite(token: string): Promise<AcceptedInvite> {
    const body = CloudFamilyClient.json(await this.request('POST', '/v1/books/members/accept', { token }));
    const bookId = text(body.bookId, 200);
    if (!bookId) throw new MalformedAnswerError('family service: accepted invite without book');
    const role = text(body.role, 40) ?? text(obj(body.payload)?.role, 40);
    return { bookId, alreadyMember: body.alreadyMember === true, role };
  }

  async removeMember(bookId: string, userId: string): Promise<void> {
    const answer = await this.request(
      'DELETE',
      `/v1/books/${encodeURIComponent(bookId)}/members/${encodeURIComponent(userId)}`,
    );
    if (answer.status !== 204) throw new AuthApiError('unexpected_status', answer.status);
  }
}
