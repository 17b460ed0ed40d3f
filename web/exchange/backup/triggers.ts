// The automatic triggers. Each reads the current settings, runs the backup and lets the action
// that triggered it go on when the backup fails (a warning in the console), except before an
// import is rolled back: losing that backup would leave no way back, so its failure stops the
// rollback.

import type { SnapshotListEntry } from '@base/backup-names';
import type { AutobackupSettings } from '@repositories/autobackup';
import type { BackupActions } from './actions';
import type { WarnLog } from './rules';

export interface TriggerDeps {
  actions: Pick<BackupActions, 'takeSnapshot' | 'takeSnapshotOfOpenBook' | 'reloadSnapshots'>;
  settings: () => Promise<AutobackupSettings>;
  warn?: WarnLog;
}

export const WARN_EVERY_N_OPS = 'autobackup every-N-ops snapshot failed';
export const WARN_AFTER_SYNC = 'autobackup after incoming sync failed';
export const WARN_BEFORE_IMPORT = 'autobackup before import failed';
export const WARN_PRE_SYNC = '[quorva-sync] pre-sync snapshot failed';
export const WARN_PENDING_CHECK = '[quorva-sync] hasPendingPushEvents check failed';

async function attempt(
  deps: TriggerDeps,
  message: string,
  run: () => Promise<SnapshotListEntry>,
): Promise<SnapshotListEntry | null> {
  const warn = deps.warn ?? console.warn;
  try {
    const entry = await run();
    await deps.actions.reloadSnapshots();
    return entry;
  } catch (error) {
    warn(message, error);
    return null;
  }
}

/** Before an import into the open book. */
export async function backupBeforeImport(deps: TriggerDeps): Promise<SnapshotListEntry | null> {
  if (!(await deps.settings()).onImport) return null;
  return attempt(deps, WARN_BEFORE_IMPORT, () => deps.actions.takeSnapshotOfOpenBook('import'));
}

/** Before an import batch is rolled back; a failure reaches the caller and stops the rollback. */
export async function backupBeforeImportRollback(deps: TriggerDeps): Promise<SnapshotListEntry | null> {
  if (!(await deps.settings()).onImportRollback) return null;
  const entry = await deps.actions.takeSnapshotOfOpenBook('pre-rollback');
  await deps.actions.reloadSnapshots();
  return entry;
}

/**
 * Before the sync pass of a book (any book) that has journal events not yet pushed. When the
 * check fails no backup is taken.
 */
export async function backupBeforeSync(
  deps: TriggerDeps,
  bookId: string,
  hasPendingPushEvents: () => Promise<boolean>,
): Promise<SnapshotListEntry | null> {
  if (!(await deps.settings()).beforeSync) return null;
  let pending: boolean;
  try {
    pending = await hasPendingPushEvents();
  } catch (error) {
    (deps.warn ?? console.warn)(WARN_PENDING_CHECK, error);
    return null;
  }
  if (!pending) return null;
  return attempt(deps, WARN_PRE_SYNC, () => deps.actions.takeSnapshot(bookId, 'pre-sync'));
}

/** After a sync pass of the open book that applied incoming events. */
export async function backupAfterSync(
  deps: TriggerDeps,
  appliedEvents: number,
): Promise<SnapshotListEntry | null> {
  if (appliedEvents <= 0 || !(await deps.settings()).onSync) return null;
  return attempt(deps, WARN_AFTER_SYNC, () => deps.actions.takeSnapshotOfOpenBook('sync'));
}

/**
 * Counts the open book's data changes and takes a backup at every N-th. The count starts again
 * after each such backup, when the setting changes and when another book is opened.
 */
export class EveryNOpsCounter {
  private count = 0;
  private everyNOps: number | null = null;

  constructor(private readonly deps: TriggerDeps) {}

  /** Forget the count (another book opened, or the setting saved). */
  reset(): void {
    this.count = 0;
  }

  get pending(): number {
    return this.count;
  }

  /** One data change of the open book. */
  async change(): Promise<SnapshotListEntry | null> {
    const n = (await this.deps.settings()).everyNOps;
    if (n !== this.everyNOps) {
      this.everyNOps = n;
      this.count = 0;
    }
    if (n <= 0) return null;
    this.count += 1;
    if (this.count < n) return null;
    this.count = 0;
    return attempt(this.deps, WARN_EVERY_N_OPS, () =>
      this.deps.actions.takeSnapshotOfOpenBook('every-n-ops'),
    );
  }
}
