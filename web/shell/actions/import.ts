// The import wizard's handlers: the file pick through the host's dialog, the two apply paths and
// the rollback of a batch. The apply handlers banner their own outcome (counts, skips) and the
// rollback fails to its caller, so they build the import's context from the root instead of
// going through defineAction's failure banner.

import type { SnapshotKind, SnapshotListEntry } from '@base/backup-names';
import { pluralRu } from '@base/plural';
import type { ReadyStore } from '@data/store';
import { hasNativeShell } from '@data/store';
import { createBackupActions, LocalSnapshotStore } from '@exchange/backup';
import type { BannerKind, ImportApplyContext, RunningProgress } from '@exchange/import/apply';
import type { GenericImportRequest, ParserImportRequest, PickedImportFile } from '@exchange/import/types';
import { getVersion } from '@host/app';
import { getAutobackupSettings } from '@repositories/autobackup';
import type { UnfinishedImport } from '@repositories/import-batches';
import { humanizeError } from '@ui/humanize';
import { closeGuard } from '../close-guard';
import type { AppStore } from '../state';
import type { ActionHost } from './convention';

/** What the import handlers ask of the root: the convention's host and the root's state. */
// The apply and the file pick load with the first import, not with the shell.
const applyCode = () => import('@exchange/import/apply');

export interface ImportHost extends ActionHost {
  readonly state: AppStore;
}

/** The backups an import takes before it runs and before a rollback. */
export interface ImportBackups {
  takeSnapshot(kind: SnapshotKind): Promise<SnapshotListEntry>;
  reloadSnapshots(): Promise<void>;
}

export interface ImportActionDeps {
  hasHost(): boolean;
  /** `onChosen` is called once a file is chosen, before it is read. */
  pick(onNoHost: (text: string) => void, onChosen?: () => void): Promise<PickedImportFile | null>;
  backups(store: ReadyStore): ImportBackups;
  /** A sync pass of the open book when it has a cloud connection. */
  syncPass?(store: ReadyStore): Promise<void>;
  /** Runs an apply while no sync pass touches the open book. */
  holdSync?(store: ReadyStore, run: () => Promise<void>): Promise<void>;
  /** The window's close while an import runs; absent without the desktop host. */
  window?: ImportWindow;
  log?(message: string, ...details: unknown[]): void;
}

/** What an import asks of the window: to be asked before it closes, and to close. */
export interface ImportWindow {
  setCloseGuard(guarded: boolean): Promise<unknown>;
  onCloseRequested(handler: () => void): Promise<() => void>;
  close(): Promise<unknown>;
}

// The import holds the window's close through the shell's one guard, beside the drawers.
const hostWindow = (): ImportWindow => closeGuard().windowFor('import');

// One backup runner per open store, so a backup before an import and one before its rollback
// queue behind each other as the backup rules expect.
const backupsByStore = new WeakMap<ReadyStore, ImportBackups>();

function defaultBackups(store: ReadyStore): ImportBackups {
  let found = backupsByStore.get(store);
  if (!found) {
    const actions = createBackupActions({
      db: store.db,
      deviceId: store.deviceId,
      appVersion: getVersion,
      files: new LocalSnapshotStore(),
      openBookId: () => store.book.id,
      retainDays: async () => (await getAutobackupSettings(store.db)).retainDays,
      // The backup list lives with the settings screen, which reloads it when shown.
      setState: () => {},
      ctx: () => store.ctx(),
      banner: () => {},
      humanize: (error, action) => humanizeError(error, { action }),
      afterRestore: async () => {},
    });
    found = {
      takeSnapshot: (kind) => actions.takeSnapshotOfOpenBook(kind),
      reloadSnapshots: () => actions.reloadSnapshots(),
    };
    backupsByStore.set(store, found);
  }
  return found;
}

export const defaultImportDeps = (): ImportActionDeps => ({
  hasHost: hasNativeShell,
  pick: async (onNoHost, onChosen) =>
    (await import('@exchange/import/pick')).pickImportFile({
      hasHost: hasNativeShell,
      onNoHost,
      ...(onChosen && { onChosen }),
    }),
  backups: defaultBackups,
  ...(hasNativeShell() ? { window: hostWindow() } : {}),
});

/** The progress of the running import, held per root so the wizard finds it when it opens again. */
export interface ImportProgressStore {
  get(): RunningProgress | null;
  set(progress: RunningProgress | null): void;
  subscribe(listener: () => void): () => void;
}

function createProgressStore(): ImportProgressStore {
  return createValueStore<RunningProgress | null>(null);
}

interface ValueStore<T> {
  get(): T;
  set(value: T): void;
  subscribe(listener: () => void): () => void;
}

function createValueStore<T>(initial: T): ValueStore<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(next: T) {
      if (next === value) return;
      value = next;
      for (const l of [...listeners]) l();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

// Texts of the import's own failures that name the problem better than the generic fallback:
// the readers' and the size check's texts are written for the person importing.
const OWN_TEXT_ERRORS: ReadonlySet<string> = new Set([
  'CsvParseError',
  'XlsxParseError',
  'ImportFileTooLargeError',
  'OldExcelFormatError',
  'ImporterError',
]);

/** The humanizer of the wizard and the apply handlers. */
export function humanizeImportError(error: unknown, action: string): string {
  const e = error as { name?: unknown; message?: unknown } | null;
  if (e && typeof e.name === 'string' && OWN_TEXT_ERRORS.has(e.name) && typeof e.message === 'string')
    return e.message;
  return humanizeError(error, { action });
}

export interface ImportActions {
  readonly progress: ImportProgressStore;
  /** Whether the window was asked to close while the import runs: its dialog then shows. */
  readonly closeAsked: {
    get(): boolean;
    subscribe(listener: () => void): () => void;
  };
  /** The close dialog's answers: the import goes on, or the application ends now. */
  handleKeepImporting(): void;
  handleCloseDuringImport(): Promise<void>;
  handlePickImportFile(): Promise<PickedImportFile | null>;
  handleImportRows(request: GenericImportRequest): Promise<void>;
  handleImportFromParser(request: ParserImportRequest): Promise<void>;
  /** Fails with the text the settings screen shows when the backup before it fails. */
  handleRollbackImport(batchId: string): Promise<void>;
  /** The wizard's cancel: ignored while an import runs. */
  handleCancelImport(): void;
}

const actionsByHost = new WeakMap<ImportHost, ImportActions>();

/** The import handlers of one root; the same object for every call with that root. */
export function importActionsOf(
  host: ImportHost,
  deps: ImportActionDeps = defaultImportDeps(),
): ImportActions {
  let found = actionsByHost.get(host);
  if (!found) {
    found = createImportActions(host, deps);
    actionsByHost.set(host, found);
  }
  return found;
}

export function createImportActions(host: ImportHost, deps: ImportActionDeps): ImportActions {
  const progress = createProgressStore();
  const closeAsked = createValueStore(false);
  const log = deps.log ?? ((message: string, ...details: unknown[]) => console.info(message, ...details));
  if (deps.window) guardCloseWhileRunning(progress, closeAsked, deps.window, log);

  // The backup before an import starts once the file is chosen and runs beside its reading and the
  // preview; the apply waits only for what is left of it. It stands for the book before the
  // import only while the book is unchanged since (no edit, no sync pass in between).
  let early: { store: ReadyStore; bookId: string; changes: number; backup: Promise<boolean> } | null = null;

  function startEarlyBackup(): void {
    const store = host.store();
    if (!store) return;
    const bookId = store.book.id;
    const changes = host.state.get().changeCounter;
    const backup = getAutobackupSettings(store.db).then(async ({ onImport }) => {
      if (!onImport) return false;
      await deps.backups(store).takeSnapshot('import');
      return true;
    });
    // A failure is the apply's to meet (it logs it and goes on); until then, nobody's.
    backup.catch(() => {});
    early = { store, bookId, changes, backup };
  }

  // The early backup, when it still stands for the book as the apply finds it; taken once.
  function earlyBackupFor(store: ReadyStore): Promise<boolean> | null {
    const found = early;
    early = null;
    if (!found || found.store !== store || found.bookId !== store.book.id) return null;
    if (found.changes !== host.state.get().changeCounter) return null;
    return found.backup;
  }

  async function contextOf(store: ReadyStore): Promise<ImportApplyContext> {
    const s = host.state.get();
    const backups = deps.backups(store);
    const autobackup = await getAutobackupSettings(store.db);
    return {
      db: store.db,
      ctx: () => store.ctx(),
      bookId: store.book.id,
      accounts: s.accounts,
      categories: s.categories,
      counterparties: s.counterparties,
      autobackup: { onImport: autobackup.onImport, onImportRollback: autobackup.onImportRollback },
      takeSnapshot: async (kind) => {
        const ready = kind === 'import' ? earlyBackupFor(store) : null;
        if (ready && (await ready)) return;
        await backups.takeSnapshot(kind);
      },
      reloadBackups: () => backups.reloadSnapshots(),
      setProgress: (p) => progress.set(p),
      reloadBook: () => host.refreshAll(),
      signalDataChange: () => host.notifyDataChanged(),
      closeWizard: () => host.closeOverlay(),
      banner: (kind: BannerKind, text: string) => host.showBanner(text, kind),
      clearError: () => {
        if (host.state.get().banner?.kind === 'error') host.showBanner('');
      },
      humanize: humanizeImportError,
      log,
      ...(deps.syncPass && s.cloudConnection
        ? { syncPass: () => deps.syncPass?.(store) ?? Promise.resolve() }
        : {}),
    };
  }

  // The handlers banner their own failures; this one only covers building the context.
  async function withContext(action: string, run: (app: ImportApplyContext) => Promise<void>) {
    const store = host.store();
    if (!store) return;
    let app: ImportApplyContext;
    try {
      app = await contextOf(store);
    } catch (error) {
      host.showBanner(humanizeImportError(error, action), 'error');
      return;
    }
    await run(app);
  }

  // The apply runs with the open book's sync held, so none of its pages is pushed before its last.
  const held = (store: ReadyStore | null, run: () => Promise<void>) =>
    store && deps.holdSync ? deps.holdSync(store, run) : run();

  return {
    progress,
    closeAsked,
    handleKeepImporting: () => {
      closeAsked.set(false);
      closeGuard().stay();
    },
    async handleCloseDuringImport() {
      closeAsked.set(false);
      try {
        await deps.window?.close();
      } catch (e) {
        log('[import] closing the window failed', e);
      }
    },
    handlePickImportFile: () =>
      deps.pick((text) => {
        host.showBanner(text, 'warning');
      }, startEarlyBackup),
    handleImportRows: (request) =>
      withContext('импортировать файл', async (app) => {
        const code = await applyCode();
        await held(host.store(), () => code.handleImportRows(app, request));
      }),
    handleImportFromParser: (request) =>
      withContext(`импортировать из «${request.sourceLabel}»`, async (app) => {
        const code = await applyCode();
        await held(host.store(), () => code.handleImportFromParser(app, request));
      }),
    async handleRollbackImport(batchId) {
      const store = host.store();
      if (!store) return;
      await (await applyCode()).handleRollbackImport(await contextOf(store), batchId);
    },
    handleCancelImport() {
      if (progress.get() === null) host.closeOverlay();
    },
  };
}

/**
 * While an import runs the window asks before it closes: the host holds the close and tells the
 * page, which shows its dialog. The guard goes with the import.
 */
function guardCloseWhileRunning(
  progress: ImportProgressStore,
  closeAsked: { set(v: boolean): void },
  window: ImportWindow,
  log: (message: string, ...details: unknown[]) => void,
) {
  let guarded = false;
  let unlisten: Promise<() => void> | null = null;
  progress.subscribe(() => {
    const running = progress.get() !== null;
    if (running === guarded) return;
    guarded = running;
    if (running) {
      unlisten = window.onCloseRequested(() => closeAsked.set(true));
      unlisten.catch((e) => log('[import] listening for the window close failed', e));
    } else {
      closeAsked.set(false);
      unlisten?.then((off) => off()).catch(() => {});
      unlisten = null;
    }
    window.setCloseGuard(running).catch((e) => log('[import] the close guard failed', e));
  });
}

/** What the start tells of the batches it took back: which file, how much was undone, and why. */
export function unfinishedImportNotice(undone: readonly UnfinishedImport[]): string {
  return undone
    .map(({ fileName, removed }) => {
      const what =
        removed > 0
          ? `Записанные ${removed} ${pluralRu(removed, ['операция', 'операции', 'операций'])} удалены`
          : 'Ничего из него не записано';
      return `Импорт «${fileName}» не был завершён: приложение закрылось во время записи. ${what} — книга такая же, как до импорта. Импортируйте файл ещё раз.`;
    })
    .join(' ');
}

/** Takes back the batches an ended run left unfinished; the notice to show, or null. */
export async function takeBackUnfinishedImports(store: ReadyStore): Promise<string | null> {
  const { rollbackUnfinishedImports } = await import('@repositories/import-batches');
  const undone = await rollbackUnfinishedImports(store.db, store.ctx());
  return undone.length > 0 ? unfinishedImportNotice(undone) : null;
}
