// The account client and the session policy against the cloud stand-in.
import type { CloudSession } from '@repositories/change-journal';
import { humanizeError } from '@ui/humanize';
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { type CloudStandin, startCloudStandin } from '../../../tools/cloud-standin/server';
import {
  AuthApiError,
  AuthClient,
  isFatalAuthError,
  listDeviceSessions,
  oauthProvidersForLanguage,
  refreshIfNeeded,
  refreshIfNeededDeduped,
  revokeDeviceSession,
} from './auth-client';
import {
  cancelDesktopOAuth,
  type OAuthEnvironment,
  runDesktopOAuthLogin,
  setOAuthEnvironment,
} from './oauth';
import {
  ensureCloudReady,
  evaluateSessionExpiryStreak,
  sessionExpiredText,
  withCloudAccessToken,
} from './session';

let cloud: CloudStandin;
let client: AuthClient;
beforeAll(async () => {
  cloud = await startCloudStandin();
  client = new AuthClient({ apiBase: `${cloud.url}/`, clientKind: 'desktop' });
});
afterAll(() => cloud.stop());
afterEach(() => cloud.hooks.clearFaults());

const connection = () => ({
  provider: 'quorva-cloud',
  config: { apiBase: cloud.url, accessToken: 'x' },
  connectedAt: 0,
});
const refreshCount = () => cloud.hooks.requests.filter((r) => r === 'POST /auth/refresh').length;
const expiring = (s: CloudSession, inMs: number): CloudSession => ({
  ...s,
  tokens: { ...s.tokens, accessExpiresAt: Date.now() + inMs },
});

describe('account', () => {
  test('registers with the mailed code, logs in, and refuses a wrong password', async () => {
    await client.requestEmailVerification('Vera@example.test', 'пароль-надёжный', {
      honeypot: '',
      startedAt: Date.now() - 5000,
    });
    const code = cloud.hooks.lastMailedCode('vera@example.test') as string;
    await expect(client.verifyEmail('vera@example.test', '000000')).rejects.toMatchObject({
      code: 'invalid_code',
      status: 400,
    });
    const session = await client.verifyEmail('vera@example.test', code);
    expect(session.user.email).toBe('vera@example.test');
    expect(session.tokens.accessExpiresAt).toBeGreaterThan(Date.now());
    const login = await client.login('vera@example.test', 'пароль-надёжный');
    expect(login.user.id).toBe(session.user.id);
    const wrong = await client.login('vera@example.test', 'не тот').catch((e: unknown) => e);
    expect(wrong).toBeInstanceOf(AuthApiError);
    expect(wrong).toMatchObject({
      code: 'invalid_credentials',
      status: 401,
      message: 'api/invalid_credentials (401)',
    });
    expect(humanizeError(wrong)).toBe('Неверный e-mail или пароль.');
    expect(isFatalAuthError(wrong)).toBe(false);
  });

  test('the resend of the code carries the server wait: header or body', async () => {
    await client.requestEmailVerification('wait@example.test', 'пароль-надёжный');
    cloud.hooks.addFault({
      path: '/auth/verify-email/resend',
      status: 429,
      retryAfter: '42',
      body: '{"error":"rate_limited"}',
    });
    await expect(client.resendEmailVerification('wait@example.test')).rejects.toMatchObject({
      code: 'rate_limited',
      retryAfterSec: 42,
    });
    cloud.hooks.addFault({
      path: '/auth/verify-email/resend',
      status: 429,
      retryAfter: '42',
      body: '{"error":"rate_limited","retry_after_sec":7.4}',
    });
    await expect(client.resendEmailVerification('wait@example.test')).rejects.toMatchObject({
      retryAfterSec: 7,
    });
    await expect(client.resendEmailVerification('wait@example.test')).resolves.toBeUndefined();
  });

  test('lists the sessions of the account and revokes one', async () => {
    const a = await client.login('vera@example.test', 'пароль-надёжный');
    const target = { connection: connection(), apiBase: cloud.url };
    const list = await listDeviceSessions(target, a.tokens.accessToken);
    expect(list.filter((s) => s.current)).toHaveLength(1);
    const other = list.find((s) => !s.current);
    await revokeDeviceSession(target, a.tokens.accessToken, other?.id as string);
    await revokeDeviceSession(target, a.tokens.accessToken, 'no-such-session');
    expect((await listDeviceSessions(target, a.tokens.accessToken)).map((s) => s.id)).not.toContain(
      other?.id,
    );
    await expect(listDeviceSessions(target, 'bad')).rejects.toMatchObject({
      code: 'invalid_token',
      status: 401,
    });
    await expect(listDeviceSessions({ ...target, connection: null }, 'x')).rejects.toThrow(
      'Облако не подключено',
    );
  });

  test('the book list fails as a whole on a role the client does not know; 404 on leave is done', async () => {
    const fake = (books: unknown) =>
      new AuthClient({
        apiBase: 'http://127.0.0.1:9',
        fetch: async () => new Response(JSON.stringify({ books }), { status: 200 }),
      });
    const entry = { book_id: 'b1', role: 'owner', owner_user_id: 'u', used_bytes: 5, updated_at: 't' };
    expect(await fake([entry]).listMyBooks('t')).toEqual([
      { bookId: 'b1', role: 'owner', ownerUserId: 'u', usedBytes: 5, updatedAt: 't' },
    ]);
    await expect(fake([entry, { ...entry, role: 'viewer' }]).listMyBooks('t')).rejects.toThrow(
      'unsupported book role: viewer',
    );
    const { accessToken } = cloud.hooks.createUser('leaver@example.test');
    await expect(client.leaveBook(accessToken, 'never-joined')).resolves.toBeUndefined();
  });

  test('session answers missing a token are refused', async () => {
    const bad = new AuthClient({
      apiBase: 'http://127.0.0.1:9',
      fetch: async () =>
        new Response(JSON.stringify({ user: { id: 'u', email: 'e' }, tokens: { access_token: 'a' } }), {
          status: 200,
        }),
    });
    await expect(bad.login('e', 'p')).rejects.toThrow('session answer is incomplete');
  });

  test('the OAuth start URL and the providers per language', () => {
    expect(client.buildOAuthStartUrl('vk', 'desktop')).toBe(
      `${cloud.url}/v1/auth/oauth/vk/start?client=desktop`,
    );
    expect(client.buildOAuthStartUrl('google')).toBe(`${cloud.url}/v1/auth/oauth/google/start`);
    expect(() => client.buildOAuthStartUrl('../x' as never)).toThrow();
    expect(oauthProvidersForLanguage('ru')).toEqual(['yandex', 'vk']);
    expect(oauthProvidersForLanguage('en')).toEqual(['google']);
  });
});

describe('session-ending failures', () => {
  test.each([
    ['session_revoked', 401, true],
    ['invalid_token', 401, true],
    ['hash_mismatch', 403, true],
    ['session_expired', 503, false],
    ['session_revoked', 429, false],
    ['invalid_credentials', 401, false],
  ])('%s with %i ends the session: %s', (code, status, fatal) => {
    expect(isFatalAuthError(new AuthApiError(code, status))).toBe(fatal);
  });
});

describe('refresh policy', () => {
  test('refreshes within the leeway, not outside it, always when forced', async () => {
    const refresh = vi.fn(async (t: string) => ({ t }) as unknown as CloudSession);
    const base = {
      user: { id: 'u', email: 'e' },
      tokens: { accessToken: 'a', refreshToken: 'r', accessExpiresAt: 0, refreshExpiresAt: 0 },
    };
    await refreshIfNeeded({ client: { refresh }, session: expiring(base, 31_000) });
    expect(refresh).not.toHaveBeenCalled();
    await refreshIfNeeded({ client: { refresh }, session: expiring(base, 29_000) });
    expect(refresh).toHaveBeenCalledTimes(1);
    await refreshIfNeeded({ client: { refresh }, session: expiring(base, 3_600_000), leewayMs: Infinity });
    expect(refresh).toHaveBeenCalledTimes(2);
  });

  test('parallel callers at expiry send one refresh and share its session', async () => {
    const session = expiring(await client.login('vera@example.test', 'пароль-надёжный'), 1000);
    const before = refreshCount();
    const [a, b] = await Promise.all([
      refreshIfNeededDeduped({ client, session }),
      refreshIfNeededDeduped({ client, session }),
    ]);
    expect(refreshCount() - before).toBe(1);
    expect(a).toBe(b);
    expect(a.tokens.refreshToken).not.toBe(session.tokens.refreshToken);
  });

  const ensure = (session: CloudSession, extra: Partial<Parameters<typeof ensureCloudReady>[1]> = {}) => {
    const calls = { lost: 0, refreshed: [] as CloudSession[], sleeps: [] as number[] };
    const run = ensureCloudReady(
      {},
      {
        connection: connection(),
        session,
        buildAuthClient: (base) => new AuthClient({ apiBase: base }),
        onSessionRefreshed: (s) => void calls.refreshed.push(s),
        onSessionLost: () => void calls.lost++,
        sleep: async (ms) => void calls.sleeps.push(ms),
        ...extra,
      },
    );
    return { run, calls };
  };

  test('a transient refresh failure is retried after 200 and 800 ms', async () => {
    const session = expiring(await client.login('vera@example.test', 'пароль-надёжный'), 0);
    cloud.hooks.addFault({ path: '/auth/refresh', status: 503, times: 2 });
    const { run, calls } = ensure(session);
    const ready = await run;
    expect(calls.sleeps).toEqual([200, 800]);
    expect(ready?.accessToken).toBe(calls.refreshed[0]?.tokens.accessToken);
    expect(calls.lost).toBe(0);
  });

  test('three transient failures keep the session and answer null', async () => {
    const session = expiring(await client.login('vera@example.test', 'пароль-надёжный'), 0);
    cloud.hooks.addFault({ path: '/auth/refresh', status: 429, times: 3 });
    const { run, calls } = ensure(session);
    expect(await run).toBeNull();
    expect(calls.lost).toBe(0);
  });

  test.each(['session_revoked', 'invalid_token', 'not_refresh_token', 'unknown_session'])(
    'a refresh answered %s ends the session at once',
    async (code) => {
      const session = expiring(await client.login('vera@example.test', 'пароль-надёжный'), 0);
      cloud.hooks.addFault({ path: '/auth/refresh', status: 401, body: JSON.stringify({ error: code }) });
      const { run, calls } = ensure(session);
      expect(await run).toBeNull();
      expect(calls.lost).toBe(1);
      expect(calls.sleeps).toEqual([]);
    },
  );

  test('without a session or with another provider there is nothing to ready', async () => {
    const session = await client.login('vera@example.test', 'пароль-надёжный');
    expect(await ensure(session, { connection: null }).run).toBeNull();
    expect(await ensure(session, { connection: { ...connection(), provider: 'webdav' } }).run).toBeNull();
  });

  test('a call failing with a session-ending code runs once more after a forced refresh', async () => {
    const seen: string[] = [];
    const forced: boolean[] = [];
    const result = await withCloudAccessToken(
      async (o) => {
        forced.push(o.forceRefresh === true);
        return { accessToken: o.forceRefresh ? 'new' : 'old', session: {} as CloudSession };
      },
      async (token) => {
        seen.push(token);
        if (token === 'old') throw new AuthApiError('session_expired', 401);
        return 'ok';
      },
    );
    expect(result).toBe('ok');
    expect(seen).toEqual(['old', 'new']);
    expect(forced).toEqual([false, true]);
    await expect(
      withCloudAccessToken(
        async () => null,
        async () => 1,
      ),
    ).rejects.toMatchObject({
      code: 'no_session',
    });
  });

  test('three failing passes in a row end the session; a success in between starts again', () => {
    let streak = 0;
    const pass = (success: boolean, expired: boolean) => {
      const r = evaluateSessionExpiryStreak({
        prevStreak: streak,
        tickHadSuccess: success,
        tickHadSessionExpired401: expired,
      });
      streak = r.streak;
      return r.terminal;
    };
    expect([
      pass(false, true),
      pass(false, true),
      pass(true, true),
      pass(false, true),
      pass(false, true),
    ]).toEqual([false, false, false, false, false]);
    expect(pass(false, true)).toBe(true);
    expect(sessionExpiredText()).toBe('Сессия устарела. Войдите ещё раз.');
  });
});

describe('OAuth through the browser', () => {
  let deliver: (urls: string[]) => void = () => {};
  let opened: string[] = [];
  let openFails = false;
  const env: OAuthEnvironment = {
    openUrl: async (url) => {
      if (openFails) throw new Error('xdg-open spawn failed: ENOENT');
      opened.push(url);
    },
    subscribe: async (h) => {
      deliver = h;
      return () => {
        deliver = () => {};
      };
    },
    randomState: () => 'state-sent-out',
  };
  beforeAll(() => setOAuthEnvironment(env));
  afterAll(() => setOAuthEnvironment(null));
  afterEach(() => {
    cancelDesktopOAuth();
    opened = [];
    openFails = false;
    cloud.hooks.oauth = {};
  });
  const settle = () => new Promise((r) => setTimeout(r, 10));

  /** The stand-in's start page answers with a redirect to the return link, as a browser would follow. */
  const browse = async (url: string) => {
    const r = await fetch(url, { redirect: 'manual' });
    return r.headers.get('location') as string;
  };

  test('the start page sends the browser back with a session and the state', async () => {
    const flow = runDesktopOAuthLogin(client, 'yandex');
    await settle();
    expect(opened[0]).toBe(`${cloud.url}/v1/auth/oauth/yandex/start?client=desktop&state=state-sent-out`);
    deliver([await browse(opened[0] as string)]);
    const outcome = await flow;
    expect(outcome.kind).toBe('success');
    if (outcome.kind !== 'success') return;
    expect(outcome.session.user.email).toBe('yandex-user@example.test');
    expect((await client.listMyBooks(outcome.session.tokens.accessToken)).length).toBe(0);
  });

  test('an error in the fragment ends the flow with that code', async () => {
    cloud.hooks.oauth = { error: 'provider_access_denied' };
    const flow = runDesktopOAuthLogin(client, 'vk');
    await settle();
    deliver([await browse(opened[0] as string)]);
    expect(await flow).toEqual({
      kind: 'error',
      error: 'provider_access_denied',
      message: 'provider_access_denied',
    });
  });

  test('links of other paths, a wrong state and unsolicited returns change nothing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    deliver([
      'quorva://oauth/return#access_token=a&refresh_token=r&access_expires_at=1&refresh_expires_at=1&email=e&user_id=u',
    ]);
    expect(warn.mock.calls.flat().join(' ')).not.toContain('access_token');
    const flow = runDesktopOAuthLogin(client, 'google');
    await settle();
    let done = false;
    void flow.then(() => {
      done = true;
    });
    const good = await browse(opened[0] as string);
    deliver([
      'quorva://oauth/other#error=x',
      'quorva://oauth/returned#error=x',
      good.replace('state-sent-out', 'forged'),
    ]);
    await settle();
    expect(done).toBe(false);
    deliver([good.replace(/user_id=[^&]+&?/, '')]);
    expect(await flow).toEqual({
      kind: 'error',
      error: 'malformed_fragment',
      message: 'OAuth deep-link missing tokens',
    });
    warn.mockRestore();
  });

  test('returns without the state sent out neither complete nor end the pending sign-in', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const flow = runDesktopOAuthLogin(client, 'google');
    await settle();
    let done = false;
    void flow.then(() => {
      done = true;
    });
    const good = await browse(opened[0] as string);
    const attacker =
      'access_token=ATTACKER&refresh_token=R&access_expires_at=1&refresh_expires_at=1&email=evil@x.test&user_id=evil';
    // An attacker's tokens with no state, with a wrong or empty state, right after a wrong-state
    // link; a link with no tokens and one with an error, both without the state.
    deliver([
      `quorva://oauth/return#state=forged&${attacker}`,
      `quorva://oauth/return#${attacker}`,
      `quorva://oauth/return#state=&${attacker}`,
      `quorva://oauth/return?access_token=ATTACKER#${attacker}`,
      'quorva://oauth/return',
      'quorva://oauth/return#',
      'quorva://oauth/return#error=provider_access_denied',
      'quorva://oauth/return#error=state_expired&state=forged',
    ]);
    await settle();
    expect(done).toBe(false);
    const logged = warn.mock.calls.flat().join(' ');
    expect(logged).toContain('OAuth return ignored: no state');
    expect(logged).toContain('OAuth return ignored: state does not match');
    expect(logged).not.toMatch(/ATTACKER|evil|access_token|error=/);
    deliver([good]);
    const outcome = await flow;
    expect(outcome.kind).toBe('success');
    if (outcome.kind === 'success') expect(outcome.session.user.email).toBe('google-user@example.test');
    warn.mockRestore();
  });

  test('a sign-in nobody returns from ends after five minutes', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      let outcome: unknown;
      void runDesktopOAuthLogin(client, 'yandex').then((o) => {
        outcome = o;
      });
      for (let i = 0; i < 10; i++) await Promise.resolve();
      await vi.advanceTimersByTimeAsync(5 * 60_000 - 1);
      expect(outcome).toBeUndefined();
      await vi.advanceTimersByTimeAsync(1);
      expect(outcome).toEqual({
        kind: 'error',
        error: 'timeout',
        message: 'OAuth flow timed out after 5 minutes',
      });
    } finally {
      vi.useRealTimers();
    }
  });

  test('a new flow cancels the pending one; a browser that fails to start ends the flow', async () => {
    const first = runDesktopOAuthLogin(client, 'google');
    await settle();
    const second = runDesktopOAuthLogin(client, 'vk');
    expect(await first).toEqual({ kind: 'cancelled' });
    cancelDesktopOAuth();
    expect(await second).toEqual({ kind: 'cancelled' });
    openFails = true;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await runDesktopOAuthLogin(client, 'vk')).toEqual({
      kind: 'error',
      error: 'shell_open_failed',
      message:
        'Не удалось открыть браузер для входа. Войдите по почте и паролю или попробуйте снова, когда браузер сможет запуститься.',
    });
    expect(warn.mock.calls.flat().join(' ')).toContain('xdg-open spawn failed: ENOENT');
    warn.mockRestore();
  });
});
