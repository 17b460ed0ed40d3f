// The sync passes of one App: after local changes (one pass two seconds after the last), on a
// one-minute tick, when the long-poll reports a change of the open book, at start-up and on the
// user's request. No two passes overlap, whoever asks: a pass asked for while one runs is run
// once more after it, and the first pull of a newly discovered book waits for the book's pass.
import type { QueryDb } from '@data/adapter';
import type { HybridLogicalClock } from '@data/hlc';
import {
  getCurrentBookId,
  initBookSyncStates,
  listSyncActiveBooks,
  PLACEHOLDER_BOOK_NAME,
  setBookLastOwner,
  setBookSyncState,
} from '@repositories/books';
import {
  type CloudConnection,
  type CloudSession,
  clearCloudConnection,
  clearCloudSession,
  hasUnpushedEvents,
  setCloudConnection,
  setCloudLastEmail,
  setCloudSession,
  setLastSyncAt,
} from '@repositories/change-journal';
import { withConnectionAccessToken } from '../cloud-adapter';
import { createSyncEngine } from '../create-engine';
import { loadDeviceSigner } from '../device-key';
import { DeviceKeyNotBoundError, type SyncEngine } from '../engine';
import { FetchHttpClient, type SyncHttpClient } from '../http';
import { startChangeLongPoll } from '../long-poll';
import {
  BookAccessLostError,
  ConflictError,
  isRecordedPullError,
  type SyncOnceResult,
  type SyncProgress,
} from '../protocol';
import { AuthClient, type OAuthProvider } from './auth-client';
import {
  applyBookNameHint,
  type DiscoveryResult,
  runCloudBookDiscovery,
  shouldRunStartupSync,
} from './discovery';
import { runDesktopOAuthLogin } from './oauth';
import {
  type CloudReady,
  connectionApiBase,
  type EnsureOptions,
  ensureCloudReady,
  evaluateSessionExpiryStreak,
  isTransientSessionExpiry,
  QUORVA_CLOUD,
  sessionExpiredText,
} from './session';

export const LOCAL_CHANGE_DELAY_MS = 2_000;
export const SYNC_TICK_MS = 60_000;
export const DEVICE_NAME = 'Этот компьютер';
export const ACTION_LIST_BOOKS = 'получить список книг';
/** The status of a pass in which the cloud refused a book: its name and why. */
export const bookRefusedText = (name: string) =>
  `Облако не приняло книгу «${name}»: у этого аккаунта больше нет к ней доступа.`;
export const SESSION_DEAD_LOG = '[quorva-cloud] устойчивый session-expired-401 — сессия мертва, soft-relogin';

export type SyncStatus =
  | { kind: 'disconnected' }
  | { kind: 'idle'; lastSyncAt: number | null; lastError: null }
  | { kind: 'syncing' }
  | { kind: 'error'; message: string; at: number };

/** The fields of the App's state this module reads and writes. */
export interface CloudSyncFields {
  cloudConnection: CloudConnection | null;
  cloudSession: CloudSession | null;
  cloudLastEmail: string | null;
  syncStatus: SyncStatus;
  lastSyncAt: number | null;
  syncProgress: SyncProgress | null;
  sessionExpired: boolean;
  disconnectedNotice: boolean;
  failedPullCount: number;
  failedPullFirstError: string | null;
  backupActive: boolean;
  /** A discovery of the account's books (with the first pulls of new ones) is running. */
  discoveryActive: boolean;
  booksVersion: number;
}

export interface CloudSyncState {
  get(): CloudSyncFields;
  set(patch: Partial<CloudSyncFields> | ((s: CloudSyncFields) => Partial<CloudSyncFields>)): void;
  subscribe(listener: () => void): () => void;
}

export interface SyncStoreView {
  db: QueryDb;
  deviceId: string;
  hlc: HybridLogicalClock;
  book: { id: string; name: string };
}

/** The automatic backups the settings ask for around a pass, run by the backups' own code. */
export interface SyncBackups {
  /** Before a pass that has this book's changes to push. */
  beforeSync(bookId: string, hasPendingPushEvents: () => Promise<boolean>): Promise<unknown>;
  /** After a pass that applied others' changes. */
  afterSync(appliedEvents: number): Promise<unknown>;
}

export interface CloudSyncDeps {
  state: CloudSyncState;
  store(): SyncStoreView | null;
  appVersion(): string;
  refreshAll(): Promise<void>;
  reloadBooks(): Promise<void>;
  materializeDueRecurrences(): Promise<void>;
  showBanner(text: string, kind?: 'warning' | 'error' | 'success'): void;
  /** Opens another book (the open one was removed by discovery). */
  switchBook(bookId: string): void;
  humanize(error: unknown, action: string): string;
  /** The automatic backups around a pass; none without a backup folder. */
  backup?: SyncBackups | null;
  /** Every progress report of a pass (the fetch screen follows it). */
  onProgress?(progress: SyncProgress): void;
  /** The start-up pass ended, well or not. */
  onStartupSyncDone?(): void;
  /** Tests shorten the engine's waits or replace its storage. */
  buildEngine?(
    input: EngineInput,
  ): Pick<SyncEngine, 'syncOnce' | 'maybeCompactify' | 'maybeRepublishIncompleteBook' | 'pull'>;
  http?: SyncHttpClient;
  fetch?: typeof fetch;
  now?: () => number;
  log?: Pick<Console, 'warn' | 'error' | 'info'>;
}

export interface EngineInput {
  db: QueryDb;
  bookId: string;
  connection: CloudConnection;
  bookNameHint: string | null;
  refreshAccessToken: () => Promise<string | null>;
  onProgress: (p: SyncProgress) => void;
}

export interface CloudSync {
  runSync(options?: { manual?: boolean }): Promise<void>;
  runSyncTick(): Promise<void>;
  ensureCloudSession(options?: EnsureOptions): Promise<CloudReady | null>;
  /** One local change: the pass follows two seconds after the last. */
  notifyLocalChange(): void;
  /**
   * Runs `fn` while no pass or pull touches the book: it waits for one that runs, and the next
   * waits for it (an import's pages are pushed only once they are all written).
   */
  holdBook<T>(bookId: string, fn: () => Promise<T>): Promise<T>;
  /** Stores a session from a sign-in, connects, discovers the account's books and syncs. */
  connectWithSession(session: CloudSession, apiBase?: string): Promise<void>;
  signInWithPassword(email: string, password: string, apiBase?: string): Promise<void>;
  register(email: string, password: string, apiBase?: string): Promise<void>;
  verifyEmail(email: string, code: string, apiBase?: string): Promise<void>;
  signInWithProvider(provider: OAuthProvider, apiBase?: string): Promise<{ kind: string; error?: string }>;
  handleSessionLost(): Promise<void>;
  /** Starts the triggers: start-up pass, tick, long-poll, the reactions to state. */
  start(): void;
  stop(): void;
  /** Settles once no pass, pull, tick or discovery is running (after stop, none starts again). */
  idle(): Promise<void>;
  readonly passesRun: number;
}

const isCloud = (c: CloudConnection | null): c is CloudConnection => c?.provider === QUORVA_CLOUD;
const newestEntry = (r: SyncOnceResult) =>
  r.pullAfter?.manifestEntry ?? r.push.manifestEntry ?? r.pull.manifestEntry ?? null;

export function createCloudSync(deps: CloudSyncDeps): CloudSync {
  const { state } = deps;
  const now = deps.now ?? Date.now;
  const log = deps.log ?? console;
  const http = deps.http ?? new FetchHttpClient();
  const authClient = (base: string) =>
    new AuthClient({ apiBase: base, clientKind: 'desktop', ...(deps.fetch ? { fetch: deps.fetch } : {}) });
  let streak = 0;
  let passes = 0;
  let stopped = true;
  const timers = new Set<ReturnType<typeof setTimeout>>();
  const cleanups: (() => void)[] = [];
  let changeTimer: ReturnType<typeof setTimeout> | null = null;
  let tickRunning = false;
  let discovery: Promise<unknown> | null = null;
  let startupDone = false;
  let earlyRefreshDone = false;

  // ---- one pass at a time, one pull of a book at a time

  const bookLocks = new Map<string, Promise<unknown>>();
  function withBook<T>(bookId: string, fn: () => Promise<T>): Promise<T> {
    const run = (bookLocks.get(bookId) ?? Promise.resolve()).catch(() => {}).then(fn);
    bookLocks.set(bookId, run);
    void run
      .finally(() => {
        if (bookLocks.get(bookId) === run) bookLocks.delete(bookId);
      })
      .catch(() => {});
    return run;
  }

  let current: Promise<void> | null = null;
  let queued: Promise<void> | null = null;
  let queuedManual = false;

  function runSync(options: { manual?: boolean } = {}): Promise<void> {
    if (!current) {
      current = pass(options.manual === true)
        .catch((e) => log.error('[quorva-sync] sync pass failed', e))
        .finally(() => {
          current = null;
        });
      return current;
    }
    queuedManual ||= options.manual === true;
    queued ??= current.then(() => {
      const manual = queuedManual;
      queuedManual = false;
      queued = null;
      return runSync({ manual });
    });
    return queued;
  }

  async function idle(): Promise<void> {
    for (;;) {
      const busy = [current, queued, discovery, ...bookLocks.values()].filter((p) => p !== null);
      if (busy.length === 0 && !tickRunning) return;
      // A tick holds no promise of its own; it is over within a turn or two of its pass.
      await Promise.allSettled(busy.length > 0 ? busy : [new Promise((r) => setTimeout(r, 10))]);
    }
  }

  // ---- the session

  async function storeRefreshed(session: CloudSession): Promise<void> {
    const store = deps.store();
    state.set({ cloudSession: session });
    if (store)
      await setCloudSession(store.db, session, now()).catch((e) =>
        log.error('failed to persist cloud session', e),
      );
    const connection = state.get().cloudConnection;
    if (isCloud(connection)) {
      const next = withConnectionAccessToken(connection, session.tokens.accessToken);
      state.set({ cloudConnection: next });
      if (store)
        await setCloudConnection(store.db, next, now()).catch((e) =>
          log.error('failed to persist cloud connection', e),
        );
    }
    const s = state.get();
    if (s.syncStatus.kind === 'error' && s.syncStatus.message === sessionExpiredText()) {
      state.set({ syncStatus: { kind: 'idle', lastSyncAt: s.lastSyncAt, lastError: null } });
    }
  }

  async function handleSessionLost(): Promise<void> {
    const store = deps.store();
    const email = state.get().cloudSession?.user.email ?? null;
    if (store) {
      if (email) {
        await setCloudLastEmail(store.db, email, now()).catch((e) =>
          log.error('failed to persist cloud_last_email on refresh fail', e),
        );
      }
      await clearCloudSession(store.db, now()).catch((e) => log.error('failed to clear cloud session', e));
      await clearCloudConnection(store.db, now()).catch((e) =>
        log.error('failed to clear cloud connection on refresh fail', e),
      );
    }
    state.set({
      ...(email ? { cloudLastEmail: email } : {}),
      cloudSession: null,
      cloudConnection: null,
      syncStatus: { kind: 'disconnected' },
      disconnectedNotice: false,
      sessionExpired: true,
      syncProgress: null,
    });
    deps.showBanner(sessionExpiredText(), 'error');
  }

  function buildEngine(input: EngineInput) {
    if (deps.buildEngine) return deps.buildEngine(input);
    const store = deps.store() as SyncStoreView;
    return createSyncEngine({
      db: input.db,
      bookId: input.bookId,
      connection: input.connection,
      deviceId: store.deviceId,
      deviceName: DEVICE_NAME,
      hlc: store.hlc,
      appVersion: deps.appVersion(),
      signer: loadDeviceSigner,
      bookNameHint: input.bookNameHint,
      refreshAccessToken: input.refreshAccessToken,
      onProgress: input.onProgress,
    });
  }

  const refresher = async () => (await ensureCloudSession({ forceRefresh: true }))?.accessToken ?? null;

  function progress(p: SyncProgress) {
    state.set({ syncProgress: p });
    deps.onProgress?.(p);
  }

  async function discover(base: string, _client: AuthClient, token: string): Promise<void> {
    const store = deps.store();
    if (!store) return;
    if (discovery) {
      await discovery;
      return;
    }
    state.set({ failedPullCount: 0, failedPullFirstError: null, discoveryActive: true });
    const run = runCloudBookDiscovery({
      db: store.db,
      deviceId: store.deviceId,
      apiBase: base,
      accessToken: token,
      buildClient: authClient,
      setBanner: (t) => deps.showBanner(t, 'warning'),
      buildEngine: ({ bookId, connection }) => ({
        pull: () =>
          withBook(bookId, () =>
            buildEngine({
              db: store.db,
              bookId,
              connection,
              bookNameHint: null,
              refreshAccessToken: refresher,
              onProgress: progress,
            }).pull(),
          ),
      }),
      onAfterPurge: () => deps.reloadBooks(),
      onAfterNewBooksCreated: () => deps.reloadBooks(),
      onComplete: () => deps.reloadBooks(),
    }).then(async (result: DiscoveryResult) => {
      state.set({ failedPullCount: result.failedCount, failedPullFirstError: result.firstError });
      const cleanup = result.bootstrapCleanup;
      const open = deps.store()?.book.id;
      if (cleanup.deleted && open && cleanup.deletedBookId === open) {
        const next = cleanup.switchedCurrentBookTo ?? (await getCurrentBookId(store.db));
        if (next) deps.switchBook(next);
      }
    });
    const settled = run.finally(() => {
      discovery = null;
      state.set({ discoveryActive: false });
    });
    // Waiters on `discovery` see a failure; the copy nobody waits on must not go unhandled.
    settled.catch(() => undefined);
    discovery = settled;
    await run;
  }

  async function ensureCloudSession(options: EnsureOptions = {}): Promise<CloudReady | null> {
    if (!deps.store()) return null;
    const s = state.get();
    return ensureCloudReady(options, {
      connection: s.cloudConnection,
      session: s.cloudSession,
      buildAuthClient: authClient,
      onSessionRefreshed: storeRefreshed,
      onSessionLost: handleSessionLost,
      runDiscovery: discover,
    });
  }

  // ---- one pass

  async function pass(manual: boolean): Promise<void> {
    const store = deps.store();
    const startConnection = state.get().cloudConnection;
    if (!store || !startConnection) return;
    passes += 1;
    const previous = state.get().lastSyncAt;
    const standing = state.get().syncStatus;
    state.set({ syncStatus: { kind: 'syncing' }, syncProgress: null });
    const fail = (message: string) => {
      state.set({ syncStatus: { kind: 'error', message, at: now() }, syncProgress: null });
      if (manual) deps.showBanner(message, 'warning');
    };
    let books: { id: string; name: string }[];
    try {
      books = await listSyncActiveBooks(store.db);
    } catch (e) {
      fail(deps.humanize(e, ACTION_LIST_BOOKS));
      return;
    }
    if (books.length === 0) {
      // Nothing synced: a refusal or failure of an earlier pass still stands.
      const idle = { kind: 'idle', lastSyncAt: previous, lastError: null } as const;
      state.set({ syncStatus: standing.kind === 'error' ? standing : idle, syncProgress: null });
      return;
    }
    const ready = isCloud(startConnection) ? await ensureCloudSession() : null;
    if (isCloud(startConnection) && !ready) {
      if (state.get().syncStatus.kind === 'syncing') {
        state.set({
          syncStatus: { kind: 'idle', lastSyncAt: previous, lastError: null },
          syncProgress: null,
        });
      }
      return;
    }
    const connection = state.get().cloudConnection;
    if (!connection) return;
    const live = ready ? withConnectionAccessToken(connection, ready.accessToken) : connection;
    const expired = sessionExpiredText();
    let syncedAt: number | null = null;
    let incoming = 0;
    let success = false;
    let sessionExpiredFailure = false;
    let firstError: { message: string; at: number } | null = null;
    // The first error no screen says already.
    let bannerText: string | null = null;

    for (const book of books) {
      try {
        await withBook(book.id, async () => {
          const engine = buildEngine({
            db: store.db,
            bookId: book.id,
            connection: live,
            bookNameHint: book.name === PLACEHOLDER_BOOK_NAME ? null : book.name,
            refreshAccessToken: refresher,
            onProgress: progress,
          });
          if (deps.backup) {
            state.set({ backupActive: true });
            try {
              await deps.backup.beforeSync(book.id, () =>
                hasUnpushedEvents(store.db, book.id, live.provider),
              );
            } finally {
              state.set({ backupActive: false });
            }
          }
          const result = await engine.syncOnce();
          const entry = newestEntry(result);
          try {
            await engine.maybeCompactify(entry);
            try {
              await engine.maybeRepublishIncompleteBook(entry);
            } catch (e) {
              log.warn('[quorva-sync] post-sync maybeRepublishIncompleteBook failed', e);
            }
          } catch (e) {
            log.warn('[quorva-sync] post-sync maybeCompactify failed', e);
          }
          const hint =
            result.pullAfter?.manifestEntry?.manifest.book_name_hint ??
            result.pull.manifestEntry?.manifest.book_name_hint ??
            null;
          await applyBookNameHint(store.db, book.id, hint, now()).catch((e) =>
            log.warn('[quorva-sync] post-sync applyBookNameHint failed', e),
          );
          syncedAt = now();
          await setLastSyncAt(store.db, book.id, syncedAt).catch((e) =>
            log.warn('failed to persist sync.last_at', e),
          );
          const session = state.get().cloudSession;
          if (session && isCloud(connection)) {
            await setBookLastOwner(
              store.db,
              book.id,
              { userId: session.user.id, email: session.user.email },
              now(),
            ).catch((e) => log.warn('failed to persist last_synced_cloud_owner', e));
          }
          incoming += result.pull.appliedEnvelopes + (result.pullAfter?.appliedEnvelopes ?? 0);
          success = true;
        });
      } catch (e) {
        if (e instanceof BookAccessLostError) {
          try {
            await setBookSyncState(store.db, book.id, 'paused_cloud_access_lost', now());
            state.set((s) => ({ booksVersion: s.booksVersion + 1 }));
          } catch (err) {
            log.warn('[quorva-sync] pausing a book without cloud access failed', err);
          }
          firstError ??= { message: bookRefusedText(book.name), at: now() };
          bannerText ??= bookRefusedText(book.name);
          continue;
        }
        if (e instanceof ConflictError) {
          log.info(`[quorva-sync] conflict on book "${book.name}", will retry on next tick`);
          continue;
        }
        if (e instanceof DeviceKeyNotBoundError) {
          // Not a failure to retry: its changes wait for the owner, and the sync screen's card
          // says so with this device's fingerprint.
          firstError ??= { message: e.message, at: now() };
          continue;
        }
        const text = deps.humanize(e, `синхронизировать «${book.name}»`);
        if (isTransientSessionExpiry(text, expired, state.get().sessionExpired)) sessionExpiredFailure = true;
        else {
          log.warn(`[quorva-sync] sync of book "${book.name}" failed`, e);
          firstError ??= { message: text, at: now() };
          // A pull that kept its error says it on the sync screen: no banner repeats it.
          if (!isRecordedPullError(e)) bannerText ??= text;
        }
      }
    }

    await deps.refreshAll().catch((e) => log.warn('[quorva-sync] refresh after sync failed', e));
    // The session was lost during the pass: the status says disconnected, not the book's failure.
    if (isCloud(startConnection) && state.get().cloudConnection === null) {
      streak = 0;
      state.set({ syncProgress: null });
      return;
    }
    const verdict = evaluateSessionExpiryStreak({
      prevStreak: streak,
      tickHadSuccess: success,
      tickHadSessionExpired401: sessionExpiredFailure,
    });
    streak = verdict.streak;
    if (verdict.terminal) {
      streak = 0;
      log.warn(SESSION_DEAD_LOG);
      await handleSessionLost();
      state.set({ syncProgress: null });
      return;
    }
    if (firstError) {
      const f = firstError as { message: string; at: number };
      state.set({ syncStatus: { kind: 'error', message: f.message, at: f.at }, syncProgress: null });
      if (manual && bannerText) deps.showBanner(bannerText, 'warning');
      return;
    }
    const at = success ? syncedAt : previous;
    state.set({
      syncStatus: { kind: 'idle', lastSyncAt: at, lastError: null },
      ...(success ? { lastSyncAt: syncedAt } : {}),
      syncProgress: null,
    });
    if (deps.backup && incoming > 0) await deps.backup.afterSync(incoming);
  }

  async function runSyncTick(): Promise<void> {
    if (tickRunning) return;
    tickRunning = true;
    try {
      await ensureCloudSession();
      await runSync();
      await deps.materializeDueRecurrences();
    } catch (e) {
      log.warn('[quorva-cloud] periodic sync tick failed', e);
    } finally {
      tickRunning = false;
    }
  }

  // ---- sign-in

  async function connectWithSession(session: CloudSession, apiBase?: string): Promise<void> {
    const store = deps.store();
    if (!store) throw new Error('Нет открытой книги');
    const base = apiBase || connectionApiBase(state.get().cloudConnection);
    const connection: CloudConnection = {
      provider: QUORVA_CLOUD,
      config: {
        apiBase: base,
        accessToken: session.tokens.accessToken,
        email: session.user.email,
        ...(session.user.createdAt ? { createdAt: session.user.createdAt } : {}),
        ...(session.user.authMethod ? { authMethod: session.user.authMethod } : {}),
      },
      connectedAt: now(),
    };
    await setCloudSession(store.db, session, now());
    await setCloudConnection(store.db, connection, now());
    await setCloudLastEmail(store.db, session.user.email, now()).catch((e) =>
      log.warn('failed to persist cloud_last_email', e),
    );
    await initBookSyncStates(store.db, now()).catch((e) =>
      log.warn('[quorva] backfillBookSyncEnabled failed', e),
    );
    streak = 0;
    state.set((s) => ({
      cloudSession: session,
      cloudConnection: connection,
      cloudLastEmail: session.user.email,
      sessionExpired: false,
      syncStatus: { kind: 'idle', lastSyncAt: s.lastSyncAt, lastError: null },
      booksVersion: s.booksVersion + 1,
    }));
    await ensureCloudSession({ withDiscovery: true });
    await runSync({ manual: true });
  }

  const baseFor = (apiBase?: string) => apiBase || connectionApiBase(state.get().cloudConnection);

  // ---- triggers

  function later(ms: number, fn: () => void) {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
    return t;
  }

  function armChangeTimer() {
    if (changeTimer) {
      clearTimeout(changeTimer);
      timers.delete(changeTimer);
    }
    changeTimer = later(LOCAL_CHANGE_DELAY_MS, () => {
      changeTimer = null;
      void (async () => {
        const s = state.get();
        if (isCloud(s.cloudConnection) && s.cloudSession) await ensureCloudSession();
        await runSync();
      })();
    });
  }

  let stopPoll: (() => void) | null = null;
  let pollKey = '';
  function updateLongPoll() {
    const s = state.get();
    const store = deps.store();
    const enabled =
      !stopped && store !== null && isCloud(s.cloudConnection) && !!s.cloudConnection.config.accessToken;
    const base = connectionApiBase(s.cloudConnection);
    const key = enabled && store ? `${base}|${store.book.id}` : '';
    if (key === pollKey) return;
    pollKey = key;
    stopPoll?.();
    stopPoll = null;
    if (!key || !store) return;
    try {
      stopPoll = startChangeLongPoll({
        apiBase: base,
        bookId: store.book.id,
        http,
        getToken: async () => {
          const ready = await ensureCloudSession();
          if (!ready) throw new Error('cloud session is not ready');
          return ready.accessToken;
        },
        onChange: () => void runSyncTick(),
      });
    } catch (e) {
      log.warn('[quorva-sync] long-poll did not start', e);
    }
  }

  function maybeStartup() {
    const s = state.get();
    const store = deps.store();
    if (!earlyRefreshDone && store && s.cloudSession && isCloud(s.cloudConnection)) {
      earlyRefreshDone = true;
      void ensureCloudSession();
    }
    if (startupDone) return;
    if (
      !shouldRunStartupSync({
        hasStore: store !== null,
        cloudConnection: s.cloudConnection,
        hasAuthSession: s.cloudSession !== null,
        syncing: s.syncStatus.kind === 'syncing',
      })
    ) {
      return;
    }
    startupDone = true;
    void (async () => {
      try {
        if (isCloud(state.get().cloudConnection) && state.get().cloudSession) {
          await ensureCloudSession({ withDiscovery: true });
        }
        await runSync();
      } catch (e) {
        log.warn('[quorva-sync] startup auto-sync failed', e);
      } finally {
        deps.onStartupSyncDone?.();
      }
    })();
  }

  let lastSeen: [unknown, unknown, unknown] = [null, null, null];
  function react() {
    if (stopped) return;
    const s = state.get();
    const seen: [unknown, unknown, unknown] = [
      s.cloudConnection,
      s.cloudConnection?.config.accessToken,
      s.cloudSession,
    ];
    const changed = seen.some((v, i) => v !== lastSeen[i]);
    lastSeen = seen;
    if (changed && changeTimer) armChangeTimer();
    maybeStartup();
    updateLongPoll();
  }

  return {
    runSync,
    runSyncTick,
    ensureCloudSession,
    handleSessionLost,
    connectWithSession,
    get passesRun() {
      return passes;
    },
    notifyLocalChange() {
      if (stopped) return;
      armChangeTimer();
    },
    holdBook: withBook,
    idle,
    async signInWithPassword(email, password, apiBase) {
      const base = baseFor(apiBase);
      await connectWithSession(await authClient(base).login(email, password), base);
    },
    async register(email, password, apiBase) {
      await authClient(baseFor(apiBase)).requestEmailVerification(email, password, {
        honeypot: '',
        startedAt: now() - 5_000,
      });
    },
    async verifyEmail(email, code, apiBase) {
      const base = baseFor(apiBase);
      await connectWithSession(await authClient(base).verifyEmail(email, code), base);
    },
    async signInWithProvider(provider, apiBase) {
      const base = baseFor(apiBase);
      const outcome = await runDesktopOAuthLogin(authClient(base), provider);
      if (outcome.kind === 'success') await connectWithSession(outcome.session, base);
      return outcome.kind === 'error' ? { kind: 'error', error: outcome.error } : { kind: outcome.kind };
    },
    start() {
      if (!stopped) return;
      stopped = false;
      lastSeen = [
        state.get().cloudConnection,
        state.get().cloudConnection?.config.accessToken,
        state.get().cloudSession,
      ];
      cleanups.push(state.subscribe(react));
      const tick = setInterval(() => {
        const s = state.get();
        if (deps.store() && isCloud(s.cloudConnection) && s.cloudConnection.config.accessToken)
          void runSyncTick();
      }, SYNC_TICK_MS);
      cleanups.push(() => clearInterval(tick));
      react();
    },
    stop() {
      stopped = true;
      for (const c of cleanups.splice(0)) c();
      for (const t of timers) clearTimeout(t);
      timers.clear();
      changeTimer = null;
      stopPoll?.();
      stopPoll = null;
      pollKey = '';
    },
  };
}
