// Sign-in through an OAuth provider in the system browser; the service ends it by sending the
// browser to a quorva://oauth/return link that a second start hands to this instance. Any program
// can open such a link, so one is accepted only while a sign-in started here is pending (one at a
// time, for at most ten minutes) and only with the state sent out: a link without it, tokens or an
// error alike, neither completes nor ends the pending sign-in.
import type { CloudSession } from '@repositories/change-journal';
import { currentLanguage, loadNamespace, t } from '@ui/i18n';
import type { AuthClient, OAuthProvider } from './auth-client';

export const OAUTH_RETURN_URL_PREFIX = 'quorva://oauth/return';
export const OAUTH_TIMEOUT_MS = 300_000;
export const OAUTH_TIMEOUT_MESSAGE = 'OAuth flow timed out after 5 minutes';
/** The browser could not be started: the host answered the launch with xdg-open's failure. */
export const OAUTH_LAUNCH_FAILED = 'shell_open_failed';

/** A failed launch as the sign-in forms show it, in the window's language. */
export async function oauthLaunchFailedText(): Promise<string> {
  try {
    await loadNamespace(currentLanguage(), 'sync');
  } catch {
    // The key's text in the language loaded so far.
  }
  return t('sync.error.browser-not-started');
}

/** Thrown by a form's sign-in so that its banner shows the text as it is. */
export class OAuthLaunchError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'OAuthLaunchError';
  }
}

/** A return link is a handful of tokens; a longer one is nobody's answer. */
const MAX_RETURN_URL_CHARS = 16 * 1024;

export type OAuthOutcome =
  | { kind: 'success'; session: CloudSession }
  | { kind: 'error'; error: string; message: string }
  | { kind: 'cancelled' };

export interface OAuthEnvironment {
  openUrl(url: string): Promise<unknown>;
  subscribe(handler: (urls: string[]) => void): Promise<() => void>;
  randomState(): string;
}

function randomState(): string {
  const bytes = new Uint8Array(24);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

async function hostEnvironment(): Promise<OAuthEnvironment> {
  const [shell, deepLink] = await Promise.all([import('@host/shell'), import('@host/deep-link')]);
  return {
    openUrl: (url) => shell.open(url),
    subscribe: (handler) => deepLink.onOpenUrl(handler),
    randomState,
  };
}

let environment: Promise<OAuthEnvironment> | null = null;
let subscription: Promise<() => void> | null = null;

interface PendingFlow {
  provider: OAuthProvider;
  state: string;
  finish(outcome: OAuthOutcome): void;
}
let pending: PendingFlow | null = null;

/** Tests and tools replace the browser and the deep-link source. */
export function setOAuthEnvironment(env: OAuthEnvironment | null): void {
  cancelDesktopOAuth();
  environment = env ? Promise.resolve(env) : null;
}

const env = () => {
  environment ??= hostEnvironment();
  return environment;
};

/** The link without its fragment or query (where tokens travel), for the log. */
const withoutFragment = (url: string) => {
  const end = url.search(/[?#]/);
  return (end < 0 ? url : url.slice(0, end)).slice(0, 200);
};

function isReturnLink(url: string): boolean {
  if (!url.startsWith(OAUTH_RETURN_URL_PREFIX)) return false;
  const next = url.charAt(OAUTH_RETURN_URL_PREFIX.length);
  return next === '' || next === '#' || next === '?' || next === '/';
}

const REQUIRED = [
  'access_token',
  'refresh_token',
  'access_expires_at',
  'refresh_expires_at',
  'email',
  'user_id',
] as const;

function outcomeOf(params: URLSearchParams): OAuthOutcome {
  const error = params.get('error');
  if (error !== null) return { kind: 'error', error, message: error };
  const v: Record<string, string> = {};
  for (const name of REQUIRED) {
    const value = params.get(name);
    if (!value)
      return { kind: 'error', error: 'malformed_fragment', message: 'OAuth deep-link missing tokens' };
    v[name] = value;
  }
  const accessExpiresAt = Number(v.access_expires_at);
  const refreshExpiresAt = Number(v.refresh_expires_at);
  if (!Number.isSafeInteger(accessExpiresAt) || !Number.isSafeInteger(refreshExpiresAt)) {
    return { kind: 'error', error: 'malformed_fragment', message: 'OAuth deep-link missing tokens' };
  }
  return {
    kind: 'success',
    session: {
      user: { id: v.user_id as string, email: v.email as string },
      tokens: {
        accessToken: v.access_token as string,
        refreshToken: v.refresh_token as string,
        accessExpiresAt,
        refreshExpiresAt,
      },
    },
  };
}

function handleUrl(url: string): void {
  if (typeof url !== 'string' || !isReturnLink(url)) return;
  const flow = pending;
  if (!flow) {
    console.warn('[quorva-cloud] OAuth return ignored: no sign-in pending', withoutFragment(url));
    return;
  }
  if (url.length > MAX_RETURN_URL_CHARS) {
    console.warn('[quorva-cloud] OAuth return ignored: too long', withoutFragment(url));
    return;
  }
  const hash = url.indexOf('#');
  const params = new URLSearchParams(hash < 0 ? '' : url.slice(hash + 1));
  const state = params.get('state');
  if (state === null) {
    console.warn('[quorva-cloud] OAuth return ignored: no state', withoutFragment(url));
    return;
  }
  if (state !== flow.state) {
    console.warn('[quorva-cloud] OAuth return ignored: state does not match', withoutFragment(url));
    return;
  }
  flow.finish(outcomeOf(params));
}

function subscribe(e: OAuthEnvironment): Promise<() => void> {
  subscription ??= e
    .subscribe((urls) => {
      for (const url of Array.isArray(urls) ? urls : []) handleUrl(url);
    })
    .catch((error: unknown) => {
      subscription = null;
      throw error;
    });
  return subscription;
}

export async function runDesktopOAuthLogin(
  client: AuthClient,
  provider: OAuthProvider,
): Promise<OAuthOutcome> {
  const e = await env();
  await subscribe(e);
  pending?.finish({ kind: 'cancelled' });
  const state = e.randomState();
  const url = `${client.buildOAuthStartUrl(provider, 'desktop')}&state=${encodeURIComponent(state)}`;
  return new Promise<OAuthOutcome>((resolve) => {
    const timer = setTimeout(
      () => flow.finish({ kind: 'error', error: 'timeout', message: OAUTH_TIMEOUT_MESSAGE }),
      OAUTH_TIMEOUT_MS,
    );
    const flow: PendingFlow = {
      provider,
      state,
      finish(outcome) {
        if (pending !== flow) return;
        pending = null;
        clearTimeout(timer);
        resolve(outcome);
      },
    };
    pending = flow;
    e.openUrl(url).catch(async (error: unknown) => {
      // The host's own text (xdg-open's status) is for the log; the form says what to do.
      console.warn(
        '[quorva-cloud] the browser could not be started:',
        error instanceof Error ? error.message : String(error),
      );
      flow.finish({ kind: 'error', error: OAUTH_LAUNCH_FAILED, message: await oauthLaunchFailedText() });
    });
  });
}

/** Ends a pending sign-in as cancelled and drops the deep-link subscription. */
export function cancelDesktopOAuth(): void {
  pending?.finish({ kind: 'cancelled' });
  const sub = subscription;
  subscription = null;
  sub?.then(
    (off) => off(),
    () => {},
  );
}

export const hasPendingOAuth = () => pending !== null;
