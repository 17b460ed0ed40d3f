// The stand-in's account, family and small services, as the clients of those parts call them.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { type CloudStandin, startCloudStandin } from './server';

let cloud: CloudStandin;
beforeAll(async () => {
  cloud = await startCloudStandin();
});
afterAll(() => cloud.stop());

const call = async (method: string, path: string, body?: unknown, token?: string) => {
  const r = await fetch(`${cloud.url}/v1${path}`, {
    method,
    headers: {
      'Content-Type': 'application/json',
      'X-Quorva-Client': 'desktop',
      ...(token ? { Authorization: `Bearer ${token}` } : {}),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await r.text();
  return { status: r.status, body: text ? JSON.parse(text) : null };
};

test('register with a mailed code, log in, refresh, list and revoke sessions', async () => {
  expect(
    (await call('POST', '/auth/register', { email: 'Anna@example.test', password: 'секрет-12345' })).status,
  ).toBe(202);
  const code = cloud.hooks.lastMailedCode('anna@example.test');
  expect(code).toMatch(/^\d{6}$/);
  expect(
    (await call('POST', '/auth/verify-email', { email: 'anna@example.test', code: '000000' })).body,
  ).toEqual({
    error: 'invalid_code',
  });
  const verified = await call('POST', '/auth/verify-email', { email: 'anna@example.test', code });
  expect(verified.body.tokens.access_token).toBeTruthy();
  const login = await call('POST', '/auth/login', { email: 'anna@example.test', password: 'секрет-12345' });
  expect(login.status).toBe(200);
  const refreshed = await call('POST', '/auth/refresh', { refresh_token: login.body.tokens.refresh_token });
  expect(refreshed.status).toBe(200);
  expect(
    (await call('POST', '/auth/refresh', { refresh_token: login.body.tokens.refresh_token })).status,
  ).toBe(401);
  const token = refreshed.body.tokens.access_token;
  const sessions = await call('GET', '/auth/sessions', undefined, token);
  expect(sessions.body.sessions.filter((s: { current: boolean }) => s.current)).toHaveLength(1);
  const other = sessions.body.sessions.find((s: { current: boolean }) => !s.current);
  expect((await call('POST', `/auth/sessions/${other.id}/revoke`, undefined, token)).status).toBe(204);
  expect((await call('GET', '/me/books', undefined, verified.body.tokens.access_token)).body).toEqual({
    error: 'session_revoked',
  });
  const short = cloud.hooks.issueToken(verified.body.user.id, { ttlMs: -1 });
  expect((await call('GET', '/me/books', undefined, short)).body).toEqual({ error: 'session_expired' });
});

test('an owner invites, the invitee joins as a viewer and may read but not write', async () => {
  const owner = cloud.hooks.createUser('owner2@example.test');
  const guest = cloud.hooks.createUser('guest@example.test');
  expect((await call('POST', '/books/family-1/init', undefined, owner.accessToken)).status).toBe(201);
  const invite = await call('POST', '/books/family-1/members/invites', { role: 'viewer' }, owner.accessToken);
  expect(invite.body.token).toMatch(/^[A-Za-z0-9_-]{20,80}$/);
  expect(
    (await call('POST', '/books/members/accept', { token: invite.body.token }, guest.accessToken)).status,
  ).toBe(200);
  const members = await call('GET', '/books/family-1/members', undefined, guest.accessToken);
  expect(members.body.members.map((m: { role: string }) => m.role).sort()).toEqual(['owner', 'viewer']);
  expect((await call('GET', '/me/books', undefined, guest.accessToken)).body.books).toEqual([
    expect.objectContaining({ book_id: 'family-1', role: 'member', owner_user_id: owner.userId }),
  ]);
  expect((await call('GET', '/books/family-1/manifest', undefined, guest.accessToken)).status).toBe(404);
  expect((await call('PUT', '/books/family-1/manifest', {}, guest.accessToken)).status).toBe(403);
  expect((await call('DELETE', '/books/family-1/members/me', undefined, owner.accessToken)).body).toEqual({
    error: 'last_owner_with_members',
  });
  expect((await call('DELETE', '/books/family-1/members/me', undefined, guest.accessToken)).status).toBe(204);
  expect((await call('DELETE', '/books/family-1/members/me', undefined, guest.accessToken)).status).toBe(404);
  expect((await call('GET', '/books/family-1/quota', undefined, guest.accessToken)).status).toBe(403);
  // Alone in the book, the owner may leave; the book stays on the service without a member.
  expect((await call('DELETE', '/books/family-1/members/me', undefined, owner.accessToken)).status).toBe(204);
  expect((await call('GET', '/me/books', undefined, owner.accessToken)).body.books).toEqual([]);
  expect((await call('GET', '/books/family-1/manifest', undefined, owner.accessToken)).status).toBe(403);
  // A book its members left is not handed to another account, a former member's included; only
  // the account that made it starts it again, as a new book. One with members is refused.
  const stranger = cloud.hooks.createUser('stranger@example.test');
  for (const other of [guest, stranger]) {
    expect((await call('POST', '/books/family-1/init', undefined, other.accessToken)).body).toEqual({
      error: 'forbidden',
    });
  }
  expect((await call('POST', '/books/family-1/init', undefined, owner.accessToken)).status).toBe(201);
  expect((await call('GET', '/books/family-1/manifest', undefined, owner.accessToken)).status).toBe(404);
  expect((await call('POST', '/books/family-1/init', undefined, guest.accessToken)).status).toBe(403);
});

test('a member the owner removed can neither write to the book nor take it back', async () => {
  const owner = cloud.hooks.createUser('owner3@example.test');
  const member = cloud.hooks.createUser('removed@example.test');
  await call('POST', '/books/family-3/init', undefined, owner.accessToken);
  cloud.hooks.addMember('family-3', member.userId, 'editor');
  const put = (token: string) =>
    fetch(`${cloud.url}/v1/books/family-3/events/0000000001.evt`, {
      method: 'PUT',
      headers: { Authorization: `Bearer ${token}` },
      body: new Uint8Array([1]),
    }).then((r) => r.status);
  expect(
    (await call('DELETE', `/books/family-3/members/${member.userId}`, undefined, member.accessToken)).status,
  ).toBe(403);
  expect(
    (await call('DELETE', `/books/family-3/members/${member.userId}`, undefined, owner.accessToken)).status,
  ).toBe(204);
  expect(await put(member.accessToken)).toBe(403);
  expect((await call('PUT', '/books/family-3/manifest', {}, member.accessToken)).status).toBe(403);
  expect((await call('POST', '/books/family-3/init', undefined, member.accessToken)).status).toBe(403);
  expect(await put(owner.accessToken)).toBe(201);
});

test('company lookup, feedback and telemetry', async () => {
  const { accessToken } = cloud.hooks.createUser('biz@example.test');
  cloud.hooks.setCompany('7707083893', { inn: '7707083893', shortName: 'ПАО Пример' });
  const found = (await call('GET', '/egrul/by-inn/7707083893', undefined, accessToken)).body;
  expect(found).toMatchObject({ status: 'ok', company: { shortName: 'ПАО Пример' } });
  expect((await call('GET', '/egrul/by-inn/0000000000', undefined, accessToken)).body).toEqual({
    status: 'not_found',
  });
  expect((await call('GET', '/egrul/by-inn/123', undefined, accessToken)).body).toEqual({
    status: 'invalid_inn',
  });
  expect((await call('POST', '/telemetry/ping', { device_hash: 'h', app_version: '1' })).status).toBe(204);
  expect(cloud.hooks.telemetry).toEqual([{ device_hash: 'h', app_version: '1' }]);
  const form = new FormData();
  form.append('type', 'bug');
  form.append('message', 'Не сходится баланс за март');
  expect((await fetch(`${cloud.url}/v1/feedback`, { method: 'POST', body: form })).status).toBe(201);
  expect(JSON.stringify(cloud.hooks.feedback)).toContain('Не сходится баланс');
});
