// The root controller's backup handlers, written against their dependencies so that the shell
// wires them in one call: take a backup (any trigger), reload the list, retention, and the
// settings screen's backup now, restore and delete with their staged progress.
import { isAutomaticKind, type SnapshotKind, type SnapshotListEntry } from '@base/backup-names';
import { type ProgressStage, type ProgressView, stagedProgress } from '@base/progress';
import {
  DESKTOP_APP_NAME,
  packBookSnapshot,
  packBookSnapshotIntoBackup,
  restoreBookBackupOnHost,
  restoreBookSnapshot,
} from '@format/index';
import { markBookRestored } from '@repositories/books';
import type { Db, WriteContext } from '@repositories/statements';
import { t } from '@ui/i18n';
import { restoreFailureText } from './restore-failure';
import { applyRollingRetention, checkAutobackupCoalesce, shouldSkipAutobackup, type WarnLog } from './rules';
import type { SnapshotFiles } from './store';

/** The backup group of the root controller's state. */
export interface BackupState {
  snapshots: SnapshotListEntry[];
  snapshotsTotalBytes: number;
  snapshotsBusy: boolean;
  currentSnapshotId: string | null;
  backupProgress: ProgressView | null;
  restoreProgress: ProgressView | null;
  snapshotRestoreError: string | null;
}

export const initialBackupState = (): BackupState => ({
  snapshots: [],
  snapshotsTotalBytes: 0,
  snapshotsBusy: false,
  currentSnapshotId: null,
  backupProgress: null,
  restoreProgress: null,
  snapshotRestoreError: null,
});

export type BackupStatePatch = Partial<BackupState> | ((state: BackupState) => Partial<BackupState>);

export interface BackupDeps {
  db: Db;
  deviceId: string;
  /** The application's version for the document's head. */
  appVersion: () => Promise<string>;
  files: SnapshotFiles;
  /** The open book, or null before one is open. */
  openBookId: () => string | null;
  /** The current `retainDays` of the autobackup settings. */
  retainDays: () => Promise<number>;
  setState: (patch: BackupStatePatch) => void;
  /** A fresh write context of the store. */
  ctx: () => WriteContext;
  /** The top banner with the humanised error and the action phrase. */
  banner: (error: unknown, action: string) => void;
  /** The humanised error text with the action phrase. */
  humanize: (error: unknown, action: string) => string;
  /**
   * After a restore: bump the sync screen's books counter, reload all of the book's data and
   * signal a data change.
   */
  afterRestore: () => Promise<void>;
  /** Before a restore writes, with the book it restores (what the restore replaces is read here). */
  beforeRestore?: (bookId: string) => Promise<void>;
  now?: () => number;
  /** Runs `fn` after `ms` (timers of the page; tests pass their own). */
  later?: (ms: number, fn: () => void) => void;
  warn?: WarnLog;
}

/** A manual backup's stages and a restore's, by key; their texts are the interface language's. */
export const BACKUP_STAGE_KEYS = ['pack', 'write', 'done'] as const;
export const RESTORE_STAGE_KEYS = ['read', 'apply', 'reload'] as const;

const stagesOf = (keys: readonly string[]): ProgressStage[] =>
  keys.map((key) => ({
    key,
    label: t(`backup.stage.${key}.label`),
    hint: t(`backup.stage.${key}.hint`),
  }));

export const ACTION_CREATE_BACKUP = 'создать бэкап';
export const ACTION_RESTORE_BACKUP = 'восстановить из бэкапа';
export const ACTION_DELETE_BACKUP = 'удалить бэкап';

export const BACKUP_PROGRESS_CLEAR_MS = 350;
export const RESTORE_PROGRESS_CLEAR_MS = 400;

export interface BackupActions {
  takeSnapshot(bookId: string, kind: SnapshotKind): Promise<SnapshotListEntry>;
  takeSnapshotOfOpenBook(kind: SnapshotKind): Promise<SnapshotListEntry>;
  reloadSnapshots(): Promise<void>;
  applySnapshotRetention(bookId: string): Promise<{ prunedCount: number }>;
  handleCreateSnapshotNow(): Promise<void>;
  handleRestoreSnapshot(id: string): Promise<void>;
  handleDeleteSnapshot(id: string): Promise<void>;
}

export class NoOpenBookError extends Error {
  override name = 'NoOpenBookError';
  constructor() {
    super('Нет открытой книги');
  }
}

export function createBackupActions(deps: BackupDeps): BackupActions {
  const now = deps.now ?? Date.now;
  const later = deps.later ?? ((ms, fn) => void setTimeout(fn, ms));
  const warn = deps.warn ?? console.warn;
  const openBook = () => {
    const id = deps.openBookId();
    if (!id) throw new NoOpenBookError();
    return id;
  };
  // Backups of one book run one after another, so two triggers at once cannot both pass the
  // coalescing check.
  const queues = new Map<string, Promise<unknown>>();

  async function previousEntry(bookId: string, previousId: string | undefined) {
    const entries = await deps.files.list(bookId);
    return entries.find((e) => e.id === previousId) ?? entries[0] ?? null;
  }

  async function reloadSnapshots(): Promise<void> {
    const bookId = deps.openBookId();
    const snapshots = bookId ? await deps.files.list(bookId) : [];
    deps.setState({ snapshots, snapshotsTotalBytes: snapshots.reduce((n, e) => n + e.byteSize, 0) });
  }

  async function applySnapshotRetention(bookId: string) {
    return applyRollingRetention(
      deps.files,
      bookId,
      { now: now(), retainDays: await deps.retainDays() },
      warn,
    );
  }

  async function take(bookId: string, kind: SnapshotKind): Promise<SnapshotListEntry> {
    if (isAutomaticKind(kind)) {
      const early = await checkAutobackupCoalesce(deps.files, { bookId, kind }, { now: now() });
      if (early.skip) {
        const previous = await previousEntry(bookId, early.previousId);
        if (previous) return previous;
      }
    }
    const options = {
      bookId,
      meta: { deviceId: deps.deviceId, appName: DESKTOP_APP_NAME, appVersion: await deps.appVersion() },
    };
    // A kind never de-duplicated needs no bytes on the page: the host writes them to the file.
    const writeOnHost = isAutomaticKind(kind) ? undefined : deps.files.writeOnHost?.bind(deps.files);
    const written =
      writeOnHost &&
      (await packBookSnapshotIntoBackup(deps.db, options, (write) =>
        writeOnHost({ bookId, kind, now: now() }, write),
      ));
    if (written) {
      await applySnapshotRetention(bookId);
      if (deps.openBookId() === bookId) await reloadSnapshots();
      return written.result;
    }
    const { blob } = await packBookSnapshot(deps.db, options);
    const decision = await shouldSkipAutobackup(deps.files, { bookId, kind, blob }, { now: now() });
    if (decision.skip) {
      const previous = await previousEntry(bookId, decision.previousId);
      if (previous) return previous;
    }
    const entry = await deps.files.write({ bookId, kind, blob, now: now() });
    await applySnapshotRetention(bookId);
    if (deps.openBookId() === bookId) await reloadSnapshots();
    return entry;
  }

  function takeSnapshot(bookId: string, kind: SnapshotKind): Promise<SnapshotListEntry> {
    const run = (queues.get(bookId) ?? Promise.resolve()).catch(() => {}).then(() => take(bookId, kind));
    queues.set(bookId, run);
    void run
      .finally(() => {
        if (queues.get(bookId) === run) queues.delete(bookId);
      })
      .catch(() => {});
    return run;
  }

  async function handleCreateSnapshotNow(): Promise<void> {
    deps.setState({ snapshotsBusy: true });
    const progress = stagedProgress(stagesOf(BACKUP_STAGE_KEYS), (v) => deps.setState({ backupProgress: v }));
    try {
      progress.stage('pack');
      await takeSnapshot(openBook(), 'manual');
      progress.stage('write');
      await reloadSnapshots();
      progress.finish();
    } catch (error) {
      deps.banner(error, ACTION_CREATE_BACKUP);
    } finally {
      deps.setState({ snapshotsBusy: false });
      later(BACKUP_PROGRESS_CLEAR_MS, () => deps.setState({ backupProgress: null }));
    }
  }

  async function handleRestoreSnapshot(id: string): Promise<void> {
    deps.setState({ snapshotsBusy: true, snapshotRestoreError: null });
    const progress = stagedProgress(stagesOf(RESTORE_STAGE_KEYS), (v) =>
      deps.setState({ restoreProgress: v }),
    );
    try {
      progress.stage('read', 0.05);
      const bookId = openBook();
      const ctx = deps.ctx();
      // Read as it is inflated where the store can hand the file over in chunks.
      const read = async () => (deps.files.readChunks ? deps.files.readChunks(id) : deps.files.read(id));
      const path = deps.files.pathOf ? await deps.files.pathOf(id) : null;
      const blob = path === null ? await read() : null;
      progress.stage('apply', 0.25);
      await deps.beforeRestore?.(bookId);
      // A file of the host's folder is read and written by the host; one it leaves, the page reads.
      // The host's rows as they go in move the bar from "apply" to where the page's part begins.
      const onProgress = (fraction: number) => progress.set(0.25 + 0.4 * fraction);
      const onHost =
        path === null ? null : await restoreBookBackupOnHost(deps.db, path, { bookId, ctx, onProgress });
      if (!onHost) await restoreBookSnapshot(deps.db, blob ?? (await read()), { bookId, ctx });
      progress.set(0.65);
      await markBookRestored(deps.db, bookId, now());
      await deps.afterRestore();
      // After the data-change signal, which clears it.
      deps.setState({ currentSnapshotId: id });
      progress.stage('reload', 0.9);
      await reloadSnapshots();
      progress.set(1);
    } catch (error) {
      // The list again, so a backup whose file has gone leaves it.
      const listed = await reloadSnapshots()
        .then(() => deps.files.list())
        .catch(() => null);
      const bookId = deps.openBookId();
      const gone = listed !== null && !listed.some((e) => e.id === id);
      const own = bookId && listed ? restoreFailureText(error, bookId, !gone) : null;
      deps.setState({ snapshotRestoreError: own ?? deps.humanize(error, ACTION_RESTORE_BACKUP) });
    } finally {
      deps.setState({ snapshotsBusy: false });
      later(RESTORE_PROGRESS_CLEAR_MS, () => deps.setState({ restoreProgress: null }));
    }
  }

  async function handleDeleteSnapshot(id: string): Promise<void> {
    deps.setState({ snapshotsBusy: true });
    try {
      await deps.files.delete(id);
      deps.setState((s) => (s.currentSnapshotId === id ? { currentSnapshotId: null } : {}));
      await reloadSnapshots();
    } catch (error) {
      deps.banner(error, ACTION_DELETE_BACKUP);
    } finally {
      deps.setState({ snapshotsBusy: false });
    }
  }

  return {
    takeSnapshot,
    takeSnapshotOfOpenBook: async (kind) => takeSnapshot(openBook(), kind),
    reloadSnapshots,
    applySnapshotRetention,
    handleCreateSnapshotNow,
    handleRestoreSnapshot,
    handleDeleteSnapshot,
  };
}
