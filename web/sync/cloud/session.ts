// The rules that keep a cloud session alive: refresh with its retries, the session-ending
// failures, a call repeated once after a forced refresh, and the streak of failing sync passes
// after which the session counts as lost.
import type { CloudConnection, CloudSession } from '@repositories/change-journal';
import { t } from '@ui/i18n';
import { AuthApiError, type AuthClient, isFatalAuthError, refreshIfNeededDeduped } from './auth-client';

export const QUORVA_CLOUD = 'quorva-cloud';
export const SESSION_EXPIRED_TICK_LIMIT = 3;
export const REFRESH_RETRY_DELAYS_MS = [200, 800] as const;

export const defaultApiBase = (): string => __QUORVA_BUILD__.API_BASE;

/** The API base of a connection: its own, else the build's. */
export const connectionApiBase = (connection: CloudConnection | null): string =>
  connection?.config.apiBase || defaultApiBase();

export interface CloudReady {
  accessToken: string;
  session: CloudSession;
}

export interface EnsureOptions {
  forceRefresh?: boolean;
  withDiscovery?: boolean;
}

export interface EnsureDeps {
  connection: CloudConnection | null;
  session: CloudSession | null;
  buildAuthClient(apiBase: string): AuthClient;
  onSessionRefreshed(session: CloudSession): void | Promise<void>;
  onSessionLost(): void | Promise<void>;
  runDiscovery?(apiBase: string, client: AuthClient, accessToken: string): Promise<unknown>;
  sleep?: (ms: number) => Promise<void>;
  now?: () => number;
}

const defaultSleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

async function refreshWithRetries(
  client: AuthClient,
  session: CloudSession,
  force: boolean,
  deps: EnsureDeps,
): Promise<CloudSession> {
  const sleep = deps.sleep ?? defaultSleep;
  for (let attempt = 0; ; attempt++) {
    try {
      return await refreshIfNeededDeduped({
        client,
        session,
        ...(deps.now ? { now: deps.now() } : {}),
        ...(force ? { leewayMs: Number.POSITIVE_INFINITY } : {}),
      });
    } catch (e) {
      const delay = REFRESH_RETRY_DELAYS_MS[attempt];
      if (isFatalAuthError(e) || delay === undefined) throw e;
      await sleep(delay);
    }
  }
}

export async function ensureCloudReady(options: EnsureOptions, deps: EnsureDeps): Promise<CloudReady | null> {
  const { connection, session } = deps;
  if (!session || connection?.provider !== QUORVA_CLOUD) return null;
  const base = connectionApiBase(connection);
  const client = deps.buildAuthClient(base);
  let fresh: CloudSession;
  try {
    fresh = await refreshWithRetries(client, session, options.forceRefresh === true, deps);
  } catch (e) {
    if (isFatalAuthError(e)) {
      await deps.onSessionLost();
      return null;
    }
    console.warn('[quorva-cloud] ensureCloudReady: transient refresh failure', String(e));
    return null;
  }
  if (fresh !== session) await deps.onSessionRefreshed(fresh);
  if (options.withDiscovery && deps.runDiscovery) {
    try {
      await deps.runDiscovery(base, client, fresh.tokens.accessToken);
    } catch (e) {
      console.warn('[quorva-cloud] ensureCloudReady discovery failed', e);
    }
  }
  return { accessToken: fresh.tokens.accessToken, session: fresh };
}

/** Runs a cloud call with a ready token; a session-ending failure is retried once after a forced refresh. */
export async function withCloudAccessToken<T>(
  getReady: (options: EnsureOptions) => Promise<CloudReady | null>,
  call: (accessToken: string) => Promise<T>,
): Promise<T> {
  const ready = await getReady({});
  if (!ready) throw new AuthApiError('no_session', 401);
  try {
    return await call(ready.accessToken);
  } catch (first) {
    if (!isFatalAuthError(first)) throw first;
    const again = await getReady({ forceRefresh: true });
    if (!again) throw first;
    return call(again.accessToken);
  }
}

export function evaluateSessionExpiryStreak(input: {
  prevStreak: number;
  tickHadSuccess: boolean;
  tickHadSessionExpired401: boolean;
}): { streak: number; terminal: boolean } {
  const streak = input.tickHadSessionExpired401 && !input.tickHadSuccess ? input.prevStreak + 1 : 0;
  return { streak, terminal: streak >= SESSION_EXPIRED_TICK_LIMIT };
}

export const sessionExpiredText = (): string => t('error.sessionExpired');

export const isTransientSessionExpiry = (message: string, expiredText: string, sessionLost: boolean) =>
  !sessionLost && message === expiredText;

export const isSyncErrorWithMessage = (status: { kind: string; message?: string }, message: string) =>
  status.kind === 'error' && status.message === message;

export type PendingCloudAction = { kind: 'sync' } | { kind: 'load-family-view'; bookId: string };

export function resumePendingCloudAction(
  action: PendingCloudAction | null,
  handlers: { onLoadFamilyView(bookId: string): void },
): PendingCloudAction | null {
  if (!action) return null;
  if (action.kind === 'load-family-view') handlers.onLoadFamilyView(action.bookId);
  return action;
}
