// The root controller of one App: its state store, its scope (every timer and loader of the App),
// and the operations the handlers and screens share. It holds no domain logic; the action modules
// and the loaders do.

import { hasNativeShell, type LoadResult } from '@data/store';
import { getVersion } from '@host/app';
import { checkUpdateForChannel, installUpdateForChannel } from '@host/app-commands';
import { relaunch } from '@host/process';
import { setCurrentBookId } from '@repositories/books';
import { loadStoreForStart, type OpenBookRows } from '@repositories/seed/load';
import type { CloudSync } from '@sync/cloud/orchestrator';
import type { UpdatesHost } from '@updates/root';
import type { ActionHost } from './actions/convention';
import { createGeneration, createScope, type Generation, type Scope } from './lifecycle';
import {
  type LoaderContext,
  loadMoreTransactions,
  refreshAll,
  refreshTouched,
  reloadBooks,
  reloadOperationsList,
} from './loaders/book';
import type { OperationsFilter } from './operations-filter';
import { createFetchWatch, type FetchWatch, runStartup, type StartupDeps } from './startup';
import {
  type AppBanner,
  type AppOverlay,
  type AppState,
  type AppStore,
  createAppStore,
  initialAppState,
  RECURRENCE_INTERVAL_MS,
} from './state';
import { guardTab, type TabKey } from './tabs';

/** The session-expired text always shows as an error, whatever kind the caller asked for. */
export const SESSION_EXPIRED_TEXT = 'Сессия устарела. Войдите ещё раз.';

export interface ControllerDeps extends StartupDeps {
  onSwitchBook(bookId: string): void;
  onReloadBook(): void;
  /** The page runs inside the desktop host (update checks, backups, file dialogs need it). */
  isDesktopShell: boolean;
  storeBuild: boolean;
  checkUpdate(channel: string): Promise<unknown>;
  installUpdate(channel: string): Promise<unknown>;
  /** Starts the process anew after an installed update; the host's restart unless given. */
  restart?(): Promise<unknown>;
  materialize(store: NonNullable<AppState['store']>, now: number): Promise<{ created: number }>;
  now(): number;
  initialTab?: TabKey;
}

/** How long a success banner stays before it closes itself. */
export const SUCCESS_BANNER_MS = 6000;

let earlyLoad: Promise<LoadResult<OpenBookRows>> | null = null;
let loadTaken = false;

/**
 * Starts loading the store as soon as the first frame is out, before the start-up asks for it.
 * The next start-up takes the load; later ones load anew. Once a start-up has loaded the store
 * itself, nothing is begun.
 */
export function loadStoreEarly(): void {
  if (earlyLoad || loadTaken || !hasNativeShell()) return;
  earlyLoad = loadStoreForStart();
  // The start-up that takes it reports its failure.
  earlyLoad.catch(() => {});
}

function takeStoreLoad(): Promise<LoadResult<OpenBookRows>> {
  const load = earlyLoad ?? loadStoreForStart();
  earlyLoad = null;
  loadTaken = true;
  return load;
}

export function defaultControllerDeps(
  onSwitchBook: (bookId: string) => void,
  onReloadBook: () => void,
): ControllerDeps {
  return {
    onSwitchBook,
    onReloadBook,
    loadStore: takeStoreLoad,
    appVersion: getVersion,
    isDesktopShell: hasNativeShell(),
    storeBuild: __QUORVA_BUILD__.STORE_BUILD,
    // Asked by the update schedules or for a book ahead of this version, never for the first frame.
    checkUpdate: async (channel) =>
      checkUpdateForChannel((await import('@updates/base')).updateCheckOptions(channel)),
    installUpdate: (channel) => installUpdateForChannel(channel),
    // The repeating rules run after the first screen is up: their code loads then.
    materialize: async (store, now) => {
      const { materializeRecurrences } = await import('@repositories/recurring');
      return materializeRecurrences(store.db, { bookId: store.book.id, now }, store.ctx());
    },
    now: () => Date.now(),
  };
}

export interface RootController extends ActionHost {
  readonly state: AppStore;
  /** Starts the App's life: the start-up and its timers. Safe to call again after stop(). */
  start(): void;
  stop(): void;
  retry(): void;
  navigateTo(tab: TabKey): void;
  openOverlay(overlay: AppOverlay): void;
  setPaletteOpen(open: boolean): void;
  setOperationsFilter(filter: OperationsFilter): void;
  loadMoreTransactions(): Promise<void>;
  materializeDueRecurrences(): Promise<void>;
  openBook(bookId: string): Promise<void>;
  installUpdate(): Promise<void>;
  /** What the updater, telemetry and feedback handlers need of the root. */
  updatesHost(): UpdatesHost;
  setMainElement(el: HTMLElement | null): void;
  /** True the first time a flag is taken in this App; holds across React's double effects. */
  once(flag: string): boolean;
  /** Remounts the root on another book (its id already stored as the current book). */
  switchBook(bookId: string): void;
  /** Remounts the root on the open book, so every screen reads it afresh. */
  reloadBook(): void;
  loaderContext(): LoaderContext;
  readonly fetchWatch: FetchWatch | null;
  /** The cloud sync of this App, once the open book's store is there. */
  readonly cloudSync: CloudSync | null;
}

export function createRootController(deps: ControllerDeps): RootController {
  const state = createAppStore(initialAppState(deps.initialTab));
  const flags = new Set<string>();
  let scope: Scope = createScope();
  scope.dispose();
  let runScope: Scope = scope;
  let listGeneration: Generation = createGeneration(scope);
  let dataGeneration: Generation = createGeneration(scope);
  let watch: FetchWatch | null = null;
  let mainEl: HTMLElement | null = null;
  let unsubscribe = () => {};
  let cloudSync: CloudSync | null = null;
  // A change made while the sync's code still loads is handed to it once it starts.
  let changedBeforeSync = false;

  const ctx = (): LoaderContext => ({
    state,
    scope: runScope,
    listGeneration,
    dataGeneration,
    now: deps.now,
  });

  const openStore = () => state.get().store;

  const controller: RootController = {
    state,
    get fetchWatch() {
      return watch;
    },
    get cloudSync() {
      return cloudSync;
    },
    store: openStore,
    loaderContext: ctx,
    async refreshAll() {
      const s = state.get();
      if (s.store) await refreshAll(ctx(), s.store, s.operationsFilter);
    },
    async refreshTouched(touched) {
      const s = state.get();
      if (s.store) await refreshTouched(ctx(), s.store, s.operationsFilter, touched);
    },
    async reloadBooks() {
      const s = state.get();
      if (s.store) await reloadBooks(ctx(), s.store);
    },
    notifyDataChanged() {
      state.set((s) => ({ currentSnapshotId: null, changeCounter: s.changeCounter + 1 }));
      if (cloudSync) cloudSync.notifyLocalChange();
      else changedBeforeSync = true;
    },
    closeOverlay() {
      state.set({ overlay: null });
    },
    showBanner(text, kind: AppBanner['kind'] = 'warning') {
      if (!text) {
        state.set({ banner: null });
        return;
      }
      const banner: AppBanner = { text, kind: text === SESSION_EXPIRED_TEXT ? 'error' : kind };
      state.set({ banner });
      // A success needs no answer: it closes itself unless another banner took its place.
      if (banner.kind === 'success') {
        setTimeout(() => {
          if (state.get().banner === banner) state.set({ banner: null });
        }, SUCCESS_BANNER_MS);
      }
    },
    navigateTo(tab) {
      const s = state.get();
      state.set({
        overlay: null,
        activeTab: tab,
        detailAccountId: tab === 'accounts' ? s.detailAccountId : null,
      });
      // A change of tab starts at the top; so does a second click on the tab already shown.
      mainEl?.scrollTo?.({ top: 0, left: 0 });
    },
    openOverlay(overlay) {
      state.set({ overlay, commandPaletteOpen: false });
    },
    setPaletteOpen(open) {
      state.set({ commandPaletteOpen: open });
    },
    setOperationsFilter(filter) {
      state.set({ operationsFilter: filter });
      const s = state.get();
      if (s.mode !== 'ready' || !s.store) return;
      reloadOperationsList(ctx(), s.store, filter).catch((e) => {
        console.error('[quorva] operations reload failed', e);
        controller.showBanner(String((e as Error)?.message ?? e), 'warning');
      });
    },
    loadMoreTransactions: () => loadMoreTransactions(ctx()),
    async materializeDueRecurrences() {
      const store = openStore();
      if (!store || runScope.cancelled) return;
      try {
        const { created } = await deps.materialize(store, deps.now());
        if (created > 0 && !runScope.cancelled) {
          await controller.refreshAll();
          controller.notifyDataChanged();
        }
      } catch {
        // The next tick tries again.
      }
    },
    async openBook(bookId) {
      const store = openStore();
      if (!store || store.book.id === bookId) return;
      await setCurrentBookId(store.db, bookId, deps.now());
      deps.onSwitchBook(bookId);
    },
    installUpdate: async () =>
      (await import('@updates/root')).updatesHandlers(controller.updatesHost()).handleInstallUpdate(),
    updatesHost: () => ({
      state,
      isDesktopShell: deps.isDesktopShell,
      storeBuild: deps.storeBuild,
      now: deps.now,
      checkUpdate: deps.checkUpdate,
      installUpdate: deps.installUpdate,
      restart: deps.restart ?? relaunch,
      showBanner: (text, kind) => controller.showBanner(text, kind),
      telemetryBase: __QUORVA_BUILD__.TELEMETRY_BASE,
    }),
    setMainElement(el) {
      mainEl = el;
    },
    once(flag) {
      if (flags.has(flag)) return false;
      flags.add(flag);
      return true;
    },
    switchBook(bookId) {
      deps.onSwitchBook(bookId);
    },
    reloadBook() {
      deps.onReloadBook();
    },
    start() {
      if (!scope.cancelled) return;
      scope = createScope();
      listGeneration = createGeneration(scope);
      dataGeneration = createGeneration(scope);
      runStartupOnce();
      unsubscribe = watchState();
      scope.onDispose(() => unsubscribe());
    },
    stop() {
      scope.dispose();
    },
    retry() {
      state.set((s) => ({ retryCounter: s.retryCounter + 1 }));
      runStartupOnce();
    },
  };

  function runStartupOnce() {
    runScope.dispose();
    runScope = scope.child();
    listGeneration = createGeneration(runScope);
    dataGeneration = createGeneration(runScope);
    watch = createFetchWatch(ctx());
    const mine = runScope;
    runStartup(ctx(), deps, watch).then(
      () => {
        if (!mine.cancelled) afterStartup(mine);
      },
      (e) => console.error('[quorva] start-up failed', e),
    );
  }

  function afterStartup(run: Scope) {
    const s = state.get();
    if (s.mode === 'error' && s.schemaMismatch === 'ahead') schemaAheadCheck();
    if (!s.store) return;
    controller.materializeDueRecurrences();
    run.interval(() => controller.materializeDueRecurrences(), RECURRENCE_INTERVAL_MS);
    // The backups and the sync come in chunks of their own, after the first screen is up.
    import('./actions/backups').then(
      ({ startEveryNBackups }) => {
        if (!run.cancelled) run.onDispose(startEveryNBackups(controller));
      },
      (e) => console.error('[quorva] every-N backups failed to load', e),
    );
    startCloudSync(run);
    startUpdates(run);
  }

  /** The automatic update check and the telemetry ping of this store; the opt-in for the about tab. */
  function startUpdates(run: Scope) {
    // Their first look is half a minute away: the code comes in a chunk of its own.
    import('@updates/root').then(
      ({ startUpdateSchedules }) => {
        if (!run.cancelled) run.onDispose(startUpdateSchedules(controller.updatesHost()));
      },
      (e) => console.error('[quorva] update checks failed to load', e),
    );
    const store = state.get().store;
    if (!store) return;
    import('@updates/settings')
      .then(({ getTelemetryOptIn }) => getTelemetryOptIn(store.db))
      .then(
        (on) => {
          if (!run.cancelled) state.set({ telemetryOptIn: on });
        },
        (e) => console.error('[quorva] telemetry opt-in read failed', e),
      );
  }

  function startCloudSync(run: Scope) {
    import('./actions/sync').then(
      ({ automationHandle, createSyncActions }) => {
        if (run.cancelled) return;
        const sync = cloudSync ?? createSyncActions(controller);
        cloudSync = sync;
        sync.start();
        run.onDispose(() => sync.stop());
        if (changedBeforeSync) {
          changedBeforeSync = false;
          sync.notifyLocalChange();
        }
        // Under WebDriver the end-to-end tests reach the sign-in that no screen offers yet.
        if (typeof navigator !== 'undefined' && navigator.webdriver === true) {
          (window as unknown as { __quorvaAutomation?: unknown }).__quorvaAutomation = automationHandle(
            controller,
            sync,
          );
        }
      },
      (e) => console.error('[quorva] cloud sync failed to load', e),
    );
  }

  function schemaAheadCheck() {
    if (!deps.isDesktopShell || deps.storeBuild || !controller.once('schema-ahead-check')) return;
    state.set({ updaterStatus: { kind: 'checking' } });
    deps.checkUpdate(state.get().updaterChannel).then(
      (result) => {
        if (scope.cancelled) return;
        const r = result as { available?: boolean; latestVersion?: string } | null;
        state.set({
          updaterStatus: r?.available
            ? { kind: 'available', info: r as { latestVersion?: string } }
            : { kind: 'up-to-date', checkedAt: deps.now() },
        });
      },
      (e) => {
        if (!scope.cancelled)
          state.set({ updaterStatus: { kind: 'error', message: String(e?.message ?? e) } });
      },
    );
  }

  /** Reactions of the App to its own state: the tab guard of the open book's kind. */
  function watchState(): () => void {
    return state.subscribe(() => {
      const s = state.get();
      if (!s.store) return;
      const kind = s.store.book.kind === 'business' ? 'business' : 'personal';
      const guarded = guardTab(s.activeTab, kind);
      if (guarded !== s.activeTab) state.set({ activeTab: guarded });
    });
  }

  return controller;
}
