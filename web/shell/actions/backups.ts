// The root's local backups: one snapshot store per App, the backup handlers of the exchange area
// bound to the open book and the root's state, and the automatic-backup settings.
import {
  ACTION_CREATE_BACKUP,
  ACTION_DELETE_BACKUP,
  ACTION_RESTORE_BACKUP,
  type BackupActions,
  createBackupActions,
} from '@exchange/backup/actions';
import { LocalSnapshotStore, type SnapshotFiles } from '@exchange/backup/store';
import { EveryNOpsCounter } from '@exchange/backup/triggers';
import { getVersion } from '@host/app';
import {
  type AutobackupSettings,
  getAutobackupSettings,
  setAutobackupBeforeSync,
  setAutobackupEveryNOps,
  setAutobackupOnImport,
  setAutobackupOnImportRollback,
  setAutobackupOnSync,
  setAutobackupRetainDays,
} from '@repositories/autobackup';
import { journalRestoreSettle, settleCrossBookLinksAfterRestore } from '@repositories/restore-links';
import type { Db } from '@repositories/statements';
import { humanizeError } from '@ui/humanize';
import { t } from '@ui/i18n';
import type { AppState, AppStore } from '../state';
import { type ActionHost, joinTables } from './convention';

export const ACTION_SAVE_AUTOBACKUP = 'сохранить настройки автобэкапа';

// The actions' phrases in the interface language, for the general text of a failure.
const ACTION_KEYS: Readonly<Record<string, string>> = {
  [ACTION_CREATE_BACKUP]: 'error.action.create-backup',
  [ACTION_RESTORE_BACKUP]: 'error.action.restore-backup',
  [ACTION_DELETE_BACKUP]: 'error.action.delete-backup',
  [ACTION_SAVE_AUTOBACKUP]: 'error.action.save-autobackup',
};
const failureText = (error: unknown, action: string) => {
  const key = ACTION_KEYS[action];
  return humanizeError(error, { action: key ? t(key) : action });
};

export interface RootBackups extends BackupActions {
  loadAutobackupSettings(): Promise<void>;
  handleSaveAutobackupSettings(settings: AutobackupSettings): Promise<void>;
}

const WRITERS: Record<keyof AutobackupSettings, (db: Db, value: never, now: number) => Promise<void>> = {
  beforeSync: setAutobackupBeforeSync as never,
  onSync: setAutobackupOnSync as never,
  onImport: setAutobackupOnImport as never,
  onImportRollback: setAutobackupOnImportRollback as never,
  everyNOps: setAutobackupEveryNOps as never,
  retainDays: setAutobackupRetainDays as never,
};

/** What the backups ask of the root. */
export interface BackupsHost
  extends Pick<ActionHost, 'store' | 'refreshAll' | 'notifyDataChanged' | 'showBanner'> {
  readonly state: AppStore;
}

const cache = new WeakMap<BackupsHost, RootBackups>();

/**
 * The restored book's transfers into other books agree with it again, and the user is told what
 * changed in those books. A failure leaves the restore itself standing and says so.
 */
export async function settleLinksAfterRestore(
  controller: BackupsHost,
  known: ReadonlySet<string>,
): Promise<void> {
  const s = controller.store();
  if (!s) return;
  try {
    const settled = await settleCrossBookLinksAfterRestore(s.db, s.book.id, s.ctx(), known);
    const texts = settled.map((b) =>
      t('backup.restore.linksSettled', {
        book: b.name,
        removed: b.removed,
        broughtBack: b.broughtBack,
        changed: b.changed,
      }),
    );
    if (texts.length > 0) controller.showBanner(texts.join(' '), 'warning');
  } catch (error) {
    console.error('[quorva] failed to settle the transfers between books after a restore', error);
    controller.showBanner(humanizeError(error), 'warning');
  }
}

/** The backups of this App, made once it has a store; `files` replaces the snapshot folder in tests. */
export function rootBackups(controller: BackupsHost, files?: SnapshotFiles): RootBackups {
  const known = cache.get(controller);
  if (known) return known;
  const snapshotFiles = files ?? new LocalSnapshotStore();
  const store = () => {
    const s = controller.store();
    if (!s) throw new Error('store not ready');
    return s;
  };
  // An App holds one open book for its whole life, so its store is taken once.
  const { db, deviceId } = store();
  let knownLinks: ReadonlySet<string> = new Set();
  const actions = createBackupActions({
    db,
    deviceId,
    appVersion: async () => {
      try {
        return await getVersion();
      } catch {
        return controller.state.get().appVersion;
      }
    },
    files: snapshotFiles,
    openBookId: () => controller.store()?.book.id ?? null,
    retainDays: async () => (await getAutobackupSettings(db)).retainDays,
    setState: (patch) =>
      controller.state.set(patch as Partial<AppState> | ((s: AppState) => Partial<AppState>)),
    ctx: () => store().ctx(),
    banner: (error, action) => {
      const text = failureText(error, action);
      if (text) controller.showBanner(text, 'warning');
      console.error(`[quorva] failed to ${action}`, error);
    },
    humanize: failureText,
    // The links the book had before the restore: only those may settle into other books. The
    // settle is journaled with them, so a close before it is finished at the next start.
    beforeRestore: async (bookId) => {
      knownLinks = await journalRestoreSettle(db, bookId, store().ctx().now);
    },
    afterRestore: async () => {
      await settleLinksAfterRestore(controller, knownLinks);
      knownLinks = new Set();
      // The books' list reads the restored book's sync state again (books.ts bumps it the same way).
      controller.state.set((st) => ({ booksVersion: st.booksVersion + 1 }));
      await controller.refreshAll();
      controller.notifyDataChanged();
    },
  });

  async function loadAutobackupSettings(): Promise<void> {
    const settings = await getAutobackupSettings(db);
    controller.state.set({ autobackupSettings: settings, autobackupEveryNOps: settings.everyNOps });
  }

  /** Shown at once; only what changed is written, all with one time stamp; a failure puts the old back. */
  async function handleSaveAutobackupSettings(next: AutobackupSettings): Promise<void> {
    const previous = controller.state.get().autobackupSettings;
    controller.state.set({ autobackupSettings: next, autobackupEveryNOps: next.everyNOps });
    try {
      const now = Date.now();
      const keys = (Object.keys(WRITERS) as (keyof AutobackupSettings)[]).filter(
        (k) => !previous || previous[k] !== next[k],
      );
      await Promise.all(keys.map((k) => WRITERS[k](db, next[k] as never, now)));
    } catch (error) {
      controller.state.set({
        autobackupSettings: previous,
        autobackupEveryNOps: previous?.everyNOps ?? 0,
      });
      const text = failureText(error, ACTION_SAVE_AUTOBACKUP);
      if (text) controller.showBanner(text, 'warning');
      console.error(`[quorva] failed to ${ACTION_SAVE_AUTOBACKUP}`, error);
      throw error;
    }
  }

  const root: RootBackups = joinTables(actions, { loadAutobackupSettings, handleSaveAutobackupSettings });
  cache.set(controller, root);
  return root;
}

/**
 * Counts the open book's data changes (the root's change signal) and takes the every-N backup;
 * answers the unsubscribe. A failed backup only logs: the change itself went through.
 */
export function startEveryNBackups(controller: BackupsHost): () => void {
  const backups = rootBackups(controller);
  const db = controller.store()?.db;
  if (!db) return () => {};
  const counter = new EveryNOpsCounter({ actions: backups, settings: () => getAutobackupSettings(db) });
  let seen = controller.state.get().changeCounter;
  return controller.state.subscribe(() => {
    const now = controller.state.get().changeCounter;
    if (now === seen) return;
    const changes = Math.max(0, now - seen);
    seen = now;
    for (let i = 0; i < changes; i++) {
      counter.change().then(
        () => controller.state.set({ opsSinceAutobackup: counter.pending }),
        (e) => console.warn('[quorva] every-N backup failed', e),
      );
    }
  });
}
