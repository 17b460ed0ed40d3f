// The App's start-up: open the store, decide the mode, read the open book, and arm the fetch
// screen's watchdog for a synchronised book. Every step checks its scope after each wait, so an
// App that unmounts mid-way writes nothing more. The ready mode waits for the rows the shell draws
// with; the figures over the book's operations follow it, each writing its fields when it is in.
import {
  getSettings,
  hasUnfinishedImports,
  readMillis,
  readUpdaterAutoCheck,
  readUpdaterChannel,
  SETTING_UPDATER_AUTO_CHECK,
  SETTING_UPDATER_CHANNEL,
  SETTING_UPDATER_LAST_CHECK_AT,
} from '@data/settings';
import {
  databaseFilePath,
  HostUnavailableError,
  type LoadResult,
  openErrorCode,
  type ReadyStore,
  SchemaAheadError,
  SchemaBehindError,
} from '@data/store';
import { getAutobackupSettings } from '@repositories/autobackup';
import { initBookSyncStates } from '@repositories/books';
import { listCashbackRules } from '@repositories/cashback';
import { type CloudConnection, setCloudLastEmail } from '@repositories/change-journal';
import { type OpenBookRows, readOpenBookRows } from '@repositories/seed/load';
import { t } from '@ui/i18n';
import { restoreSettledText, unfinishedImportFailure, unfinishedImportTexts } from './banner-text';
import type { Scope } from './lifecycle';
import {
  type LoaderContext,
  loadBudgetsWithLegacyMigration,
  loadFamilyMembers,
  reloadBookData,
  reloadBooks,
  withOpenBalances,
  withoutBalances,
  withoutStats,
} from './loaders/book';
import { DEFAULT_OPERATIONS_FILTER } from './operations-filter';
import {
  type BannerText,
  FETCH_SNAPSHOT_TIMEOUT_MS,
  FETCH_STAGE_TIMEOUT_MS,
  type FigureSlice,
  OFFLINE_NOTICE,
  withFigure,
} from './state';

export const QUORVA_CLOUD = 'quorva-cloud';
export const DEV_HOST_MESSAGE =
  'Десктопный хост недоступен: страница открыта в браузере без приложения. Запустите десктоп-приложение квор.ва — это сообщение появляется только при dev-запуске в браузере.';

export interface StartupDeps {
  loadStore(): Promise<LoadResult<OpenBookRows>>;
  appVersion(): Promise<string>;
  dbFilePath?: () => Promise<string | undefined>;
  /** Fetches the code of the first screen, so its mode shows no loader of its own. */
  firstScreenCode?: (screen: FirstScreen) => Promise<unknown>;
}

export type FirstScreen = 'onboarding' | 'personal' | 'business';

/** The fetch screen's watchdog: one timer, replaced at each progress report, off with the flag. */
export interface FetchWatch {
  readonly fetching: boolean;
  start(): void;
  arm(stage?: string): void;
  /** The start-up sync ended: the book opens after the ready delay. */
  finish(readyDelayMs: number): void;
  stop(): void;
}

export function createFetchWatch(ctx: LoaderContext): FetchWatch {
  let fetching = false;
  let cancel = () => {};
  const watch: FetchWatch = {
    get fetching() {
      return fetching;
    },
    start() {
      fetching = true;
    },
    arm(stage) {
      if (!fetching) return;
      cancel();
      const ms = stage === 'pull-snapshot' ? FETCH_SNAPSHOT_TIMEOUT_MS : FETCH_STAGE_TIMEOUT_MS;
      cancel = ctx.scope.timeout(() => {
        if (!fetching) return;
        fetching = false;
        ctx.state.set({
          fetchStageIdx: 0,
          fetchProgress: null,
          banner: { text: '', textKey: OFFLINE_NOTICE, kind: 'warning' },
          mode: 'ready',
        });
      }, ms);
    },
    finish(readyDelayMs) {
      if (!fetching) return;
      fetching = false;
      cancel();
      ctx.state.set({ fetchStageIdx: 2, fetchProgress: 1 });
      ctx.scope.timeout(() => ctx.state.set({ mode: 'ready' }), readyDelayMs);
    },
    stop() {
      fetching = false;
      cancel();
    },
  };
  ctx.scope.onDispose(() => watch.stop());
  return watch;
}

// A window that is hidden draws no frames: the wait for one ends after this long.
const FRAME_WAIT_MS = 250;

/**
 * Resolves once the frame after the next one begins: the frame that draws a state set now has
 * been painted; a hidden window's after FRAME_WAIT_MS, and without frames at all on the next task.
 */
export function afterNextFrame(scope: Scope): Promise<void> {
  return new Promise((resolve) => {
    const frames = typeof requestAnimationFrame === 'function';
    scope.timeout(resolve, frames ? FRAME_WAIT_MS : 0);
    if (!frames) return;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => resolve());
    });
    scope.onDispose(() => cancelAnimationFrame(frame));
  });
}

/** Progress of the fetch screen: current / total clamped to 0..1, none without a total. */
export function fetchProgressFraction(current: number, total: number): number | null {
  if (!(total > 0)) return null;
  return Math.min(1, Math.max(0, current / total));
}

export async function runStartup(
  ctx: LoaderContext,
  deps: StartupDeps,
  watch: FetchWatch,
  scope: Scope = ctx.scope,
): Promise<void> {
  const { state } = ctx;
  const alive = () => !scope.cancelled;
  const screenCode = (screen: FirstScreen) =>
    (deps.firstScreenCode?.(screen) ?? Promise.resolve()).catch((e) =>
      console.error('[quorva] first screen failed to load', e),
    );
  watch.stop();
  state.set({
    mode: 'loading',
    fetchStageIdx: 0,
    fetchProgress: null,
    devMessage: null,
    dbFilePath: undefined,
    errorCode: undefined,
    hostUnavailable: false,
    schemaMismatch: null,
  });

  deps.appVersion().then(
    (v) => {
      if (alive()) state.set({ appVersion: v });
    },
    (e) => console.error('failed to load app version', e),
  );

  try {
    const result = await deps.loadStore();
    if (!alive()) return;
    if (result.mode === 'onboarding') {
      await screenCode('onboarding');
      if (!alive()) return;
      state.set({ onboardingHandle: result.handle, mode: 'onboarding' });
      return;
    }
    const store = result.store;
    // An import the last run left unfinished is taken back before anything reads or syncs the book.
    const undone = await takeBackUnfinishedImports(store);
    if (!alive()) return;
    // A restore closed before it settled its transfers into other books is settled now.
    const settled = await finishPendingRestores(store);
    if (!alive()) return;
    // Fetched while the book is read; a failure leaves it to the screen's own loader.
    const firstScreen = screenCode(store.book.kind === 'business' ? 'business' : 'personal').then(() => {
      if (alive()) state.set({ firstScreenLoaded: true });
    });
    const { db } = store;
    const bookId = store.book.id;
    const connection = (store.cloudConnection ?? null) as CloudConnection | null;
    // The book and the book list share the open book's rows, asked beside the bootstrap when the
    // load knew the book, otherwise now; its balance sums go with the figures.
    // Rows read beside the bootstrap saw the book before an unfinished import was taken back.
    const openBook =
      !undone && !settled && result.rows?.bookId === bookId ? result.rows : readOpenBookRows(db, bookId);
    const rows = Promise.all([
      openBook.accounts,
      openBook.categories,
      openBook.counterparties,
      openBook.books,
    ]);
    rows.catch(() => {});
    const storedMarks = Promise.all([openBook.cloudLastEmail, openBook.lastSyncAt]);
    storedMarks.catch(() => {});
    const [session, syncState] = await Promise.all([openBook.cloudSession, openBook.syncState]);
    if (!alive()) return;
    const fetching =
      connection !== null &&
      syncState === 'active' &&
      (connection.provider !== QUORVA_CLOUD || session !== null);

    // A schema changed outside the application (a planted trigger, a dropped index) is told, and
    // the book opens all the same: its objects are named in the log. The text is looked up when
    // drawn: the interface's language may not be loaded yet.
    const changed = (store.schemaMismatch?.length ?? 0) > 0;
    const notice =
      undone || settled || changed
        ? {
            text: '',
            kind: 'warning' as const,
            ...(undone || settled ? { texts: [...(undone ?? []), ...(settled ?? [])] } : {}),
            ...(changed ? { textKey: 'error.schemaChanged' } : {}),
          }
        : null;
    state.set({
      store,
      cloudConnection: connection,
      currentMemberId: store.currentMemberId,
      syncStatus: connection ? { kind: 'idle', lastSyncAt: null, lastError: null } : { kind: 'disconnected' },
      cloudSession: session,
      ...(notice ? { banner: notice } : {}),
    });
    loadBudgetsWithLegacyMigration(store).then(
      (budgets) => {
        if (alive()) state.set({ budgets });
      },
      (e) => {
        console.error('[budgets] failed to load from DB', e);
        if (alive()) state.set({ budgets: [] });
      },
    );
    // The cashback screen reads its rules from the state: without them it offers a first rule.
    listCashbackRules(db, store.book.id).then(
      (cashbackRules) => {
        if (alive()) state.set({ cashbackRules });
      },
      (e) => console.error('[cashback] failed to load from DB', e),
    );

    // The reads below do not wait for one another: each sets its own fields of the state. The
    // short ones go to the host before the figures, which would otherwise hold its connections.
    const cloudMarks = async () => {
      const [storedEmail, lastSyncAt] = await storedMarks;
      let lastEmail = storedEmail;
      const sessionEmail = session?.user.email ?? null;
      if (!lastEmail && sessionEmail) {
        lastEmail = sessionEmail;
        setCloudLastEmail(db, sessionEmail, Date.now()).catch((e) =>
          console.error('failed to backfill cloud_last_email', e),
        );
      }
      if (alive()) state.set({ cloudLastEmail: lastEmail, lastSyncAt });
    };
    const marks = cloudMarks();
    const settings = Promise.all([
      getSettings(db, [SETTING_UPDATER_CHANNEL, SETTING_UPDATER_AUTO_CHECK, SETTING_UPDATER_LAST_CHECK_AT]),
      getAutobackupSettings(db),
    ]).then(
      ([updater, autobackup]) => {
        if (!alive()) return;
        state.set({
          updaterChannel: readUpdaterChannel(updater.get(SETTING_UPDATER_CHANNEL)),
          updaterAutoCheckEnabled: readUpdaterAutoCheck(updater.get(SETTING_UPDATER_AUTO_CHECK)),
          updaterLastCheckAt: readMillis(updater.get(SETTING_UPDATER_LAST_CHECK_AT)),
          autobackupEveryNOps: autobackup.everyNOps,
        });
      },
      (e) => console.error('failed to load updater/autobackup settings', e),
    );
    // A figure that cannot be read says so in its screen and in the banner, never as a zero.
    // Behind the fetch screen, which waits for them all, the book's reads fail the start as the
    // whole read always did.
    let fetchFailure: { error: unknown } | null = null;
    const figure = (slice: FigureSlice, read: Promise<unknown>, failure: string, banner: boolean) =>
      read.then(
        () => {},
        (e) => {
          console.error(failure, e);
          if (!alive()) return;
          if (fetching && banner) {
            fetchFailure ??= { error: e };
            return;
          }
          state.set((s) => ({
            figures: withFigure(s, slice, 'failed'),
            ...(banner
              ? {
                  banner: {
                    text: `${t('shell.figures.failed')}: ${(e as Error)?.message ?? e}`,
                    kind: 'error',
                  },
                }
              : {}),
          }));
        },
      );
    const readFigures = () => {
      const shared = withOpenBalances(store, openBook);
      return Promise.all([
        figure(
          'book',
          reloadBookData(ctx, store, DEFAULT_OPERATIONS_FILTER, shared),
          '[quorva] startup book data failed',
          true,
        ),
        figure('books', reloadBooks(ctx, store, shared), '[quorva] startup book list failed', true),
        figure('family', loadFamilyMembers(ctx, store), '[quorva] startup loadFamilyMembers failed', false),
      ]).then(() => {
        if (alive()) performance.mark('quorva:figures-ready');
      });
    };
    // Behind the fetch screen they are read at once; otherwise once the ready shell is drawn, so
    // the rows, the first screen's code and its first frame do not wait behind them.
    const figures = fetching ? readFigures() : null;

    // The rows fail the start as the whole read did; they stand in the state until the figures
    // come, which write them again with theirs.
    const [accounts, categories, counterparties, [activeBooks, archivedBooks]] = await rows;
    if (!alive()) return;
    state.set((s) => ({
      ...(s.figures.book === 'loading'
        ? { accounts: withoutBalances(accounts), categories, counterparties: withoutStats(counterparties) }
        : {}),
      ...(s.figures.books === 'loading' ? { activeBooks, archivedBooks } : {}),
      rowsLoaded: true,
    }));
    // The cloud marks fail the start as before; the settings show in no first frame and only
    // log their failure, so they write their fields when they are in.
    await marks;
    if (!alive()) return;
    // A synchronised book's fetch screen covers the whole read, as it always did.
    if (figures) await Promise.all([settings, figures]);
    if (!alive()) return;
    if (fetchFailure) throw (fetchFailure as { error: unknown }).error;
    if (connection?.provider === QUORVA_CLOUD) {
      try {
        await initBookSyncStates(db, Date.now());
      } catch (e) {
        console.error('[quorva] startup backfillBookSyncEnabled failed', e);
      }
    }
    if (!alive()) return;
    await firstScreen;
    if (!alive()) return;

    if (fetching) {
      watch.start();
      state.set({ fetchStageIdx: 1, fetchProgress: null, mode: 'fetching' });
      watch.arm();
    } else {
      state.set({ mode: 'ready' });
      await afterNextFrame(scope);
      if (!alive()) return;
      // The background jobs that follow the start (the sync, the recurring operations, the
      // update checks) wait for the rest of the start rather than compete with it for the host.
      await Promise.all([settings, readFigures()]);
    }
  } catch (error) {
    if (!alive()) return;
    if (error instanceof HostUnavailableError) {
      state.set({ hostUnavailable: true, devMessage: DEV_HOST_MESSAGE, mode: 'error' });
      return;
    }
    if (error instanceof SchemaBehindError || error instanceof SchemaAheadError) {
      state.set({
        schemaMismatch: error instanceof SchemaBehindError ? 'behind' : 'ahead',
        errorCode: `schema ${error.stored} / ${error.expected}`,
        mode: 'error',
      });
      return;
    }
    console.error('[quorva] store open failed', error);
    const path = await (deps.dbFilePath ?? databaseFilePath)().catch(() => undefined);
    if (!alive()) return;
    state.set({ errorCode: openErrorCode(error), dbFilePath: path, mode: 'error' });
  }
}

/** What settling a restore a closed run left unsettled changed in other books, or null. */
async function finishPendingRestores(store: ReadyStore): Promise<BannerText[] | null> {
  try {
    const { settlePendingRestores } = await import('@repositories/restore-links');
    const settled = await settlePendingRestores(store.db, store.ctx());
    return settled.length > 0 ? settled.map(restoreSettledText) : null;
  } catch (e) {
    console.error('[quorva] failed to settle the transfers between books after a restore', e);
    return null;
  }
}

/**
 * The notice of the unfinished imports taken back, or null when there were none: dictionary texts,
 * since the interface's language is not known yet.
 */
async function takeBackUnfinishedImports(store: ReadyStore): Promise<BannerText[] | null> {
  try {
    if (!(await hasUnfinishedImports(store.db))) return null;
    const { rollbackUnfinishedImports } = await import('@repositories/import-batches');
    const undone = await rollbackUnfinishedImports(store.db, store.ctx());
    return undone.length > 0 ? unfinishedImportTexts(undone) : null;
  } catch (e) {
    console.error('[import] taking back an unfinished import failed', e);
    return [unfinishedImportFailure(e)];
  }
}
