// The root's settings handlers: links in the system browser, the rollback of an import from the
// settings screen, and the reset of all local data.
import { clearAppStorageKeys } from '@data/storage-keys';
import { hasNativeShell } from '@data/store';
import { openExternalUrl } from '@host/app-commands';
import * as fs from '@host/fs';
import * as path from '@host/path';
import { relaunch } from '@host/process';
import { type CloudConnection, clearCloudConnection, clearCloudSession } from '@repositories/change-journal';
import { listDeviceSessions, revokeDeviceSession } from '@sync/cloud/auth-client';
import type { CloudSync } from '@sync/cloud/orchestrator';
import { connectionApiBase, QUORVA_CLOUD } from '@sync/cloud/session';
import { humanizeError } from '@ui/humanize';
import { t } from '@ui/i18n';
import { type BackupsHost, rootBackups } from './backups';

/** What the settings handlers ask of the root. */
export interface SettingsHost extends BackupsHost {
  readonly cloudSync: CloudSync | null;
}

export const openLinkFailedText = (detail: string) => t('actions.open-link-failed', { detail });
export const DATABASE_FILES = [
  'quorva.sqlite',
  'quorva.sqlite-journal',
  'quorva.sqlite-wal',
  'quorva.sqlite-shm',
];
export const DATABASE_FOLDER = 'database';

const describe = (e: unknown) => String((e as Error)?.message ?? e);

export interface LinkDeps {
  desktop: boolean;
  openExternalUrl(url: string): Promise<unknown>;
  openWindow(url: string): void;
}

const linkDeps = (): LinkDeps => ({
  desktop: hasNativeShell(),
  openExternalUrl,
  openWindow: (url) => {
    window.open(url, '_blank', 'noopener,noreferrer');
  },
});

/** A web address in the system browser; only http and https addresses leave the application. */
async function openExternal(
  controller: SettingsHost,
  url: string,
  deps: LinkDeps = linkDeps(),
): Promise<void> {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch (e) {
    controller.showBanner(openLinkFailedText(describe(e)), 'warning');
    return;
  }
  if (parsed.protocol !== 'https:' && parsed.protocol !== 'http:') {
    controller.showBanner(openLinkFailedText(parsed.protocol), 'warning');
    return;
  }
  if (!deps.desktop) {
    try {
      deps.openWindow(parsed.href);
    } catch (e) {
      console.error('window.open failed', e);
    }
    return;
  }
  try {
    await deps.openExternalUrl(parsed.href);
  } catch (e) {
    console.error('open_external_url failed', e);
    controller.showBanner(openLinkFailedText(describe(e)), 'warning');
  }
}

/**
 * Rolls an import back from the settings screen, with the backup before it when the setting asks
 * for one; a failure reaches the screen, which says so.
 */
async function handleRollbackImport(controller: SettingsHost, batchId: string): Promise<void> {
  const store = controller.store();
  if (!store) throw new Error('store not ready');
  const backups = rootBackups(controller);
  const settings = controller.state.get().autobackupSettings;
  const s = controller.state.get();
  const { handleRollbackImport: rollbackImport } = await import('@exchange/import/apply');
  await rollbackImport(
    {
      db: store.db,
      ctx: () => store.ctx(),
      bookId: store.book.id,
      accounts: s.accounts,
      categories: s.categories,
      counterparties: s.counterparties,
      autobackup: {
        onImport: settings?.onImport ?? true,
        onImportRollback: settings?.onImportRollback ?? true,
      },
      takeSnapshot: (kind) => backups.takeSnapshotOfOpenBook(kind),
      reloadBackups: () => backups.reloadSnapshots(),
      setProgress: () => {},
      reloadBook: () => controller.refreshAll(),
      signalDataChange: () => controller.notifyDataChanged(),
      closeWizard: () => {},
      banner: (kind, text) => controller.showBanner(text, kind),
      humanize: (error, action) => humanizeError(error, { action }),
      log: (message, ...details) => console.info(message, ...details),
      // The deletions reach the book's other devices now rather than with the next change.
      ...(s.cloudConnection && controller.cloudSync
        ? { syncPass: () => controller.cloudSync?.runSync() ?? Promise.resolve() }
        : {}),
    },
    batchId,
  );
}

export interface ResetDeps {
  closeDb(): Promise<void>;
  /** Clears the stored cloud session and connection, their tokens in the keyring with them. */
  clearCloud(): Promise<void>;
  dataDir(): Promise<string>;
  join(...parts: string[]): Promise<string>;
  exists(path: string): Promise<boolean>;
  remove(path: string): Promise<unknown>;
  clearStorage(): void;
  relaunch(): Promise<unknown>;
  reload(): void;
  log(message: string, error?: unknown): void;
}

const REVOKE_WAIT_MS = 5000;

/** Ends this device's session on the service when it answers in time; the reset goes on anyway. */
export async function revokeThisSession(
  connection: CloudConnection | null,
  token: string | null,
): Promise<void> {
  if (!token || connection?.provider !== QUORVA_CLOUD) return;
  const target = { connection, apiBase: connectionApiBase(connection) };
  const revoke = (async () => {
    const current = (await listDeviceSessions(target, token)).find((d) => d.current);
    if (current) await revokeDeviceSession(target, token, current.id);
  })();
  const timeout = new Promise<void>((resolve) => setTimeout(resolve, REVOKE_WAIT_MS));
  await Promise.race([revoke, timeout]).catch((e) =>
    console.warn('[quorva] resetLocalData: revoking the session failed', String(e)),
  );
}

function resetDeps(controller: SettingsHost): ResetDeps {
  return {
    closeDb: async () => {
      const s = controller.state.get();
      const store = s.store ?? s.onboardingHandle;
      if (store) await store.closeDb();
    },
    clearCloud: async () => {
      const s = controller.state.get();
      const db = (s.store ?? s.onboardingHandle)?.db;
      if (!db) return;
      await revokeThisSession(s.cloudConnection, s.cloudSession?.tokens.accessToken ?? null);
      const now = Date.now();
      // Each on its own: a failing session must not keep the connection's token.
      const results = await Promise.allSettled([clearCloudSession(db, now), clearCloudConnection(db, now)]);
      const failed = results.find((r) => r.status === 'rejected');
      if (failed) throw (failed as PromiseRejectedResult).reason;
    },
    dataDir: path.appLocalDataDir,
    join: path.join,
    exists: fs.exists,
    remove: (p) => fs.remove(p),
    clearStorage: () => {
      clearAppStorageKeys(typeof localStorage === 'undefined' ? null : localStorage);
    },
    relaunch,
    reload: () => window.location.reload(),
    log: (message, error) => console.error(message, error ?? ''),
  };
}

/**
 * Back to a fresh start: the cloud session and its tokens, the database and its side files and
 * the application's local storage go, then the process starts again. Every step goes on past a
 * failure of the one before; local backups and attachment copies stay.
 */
async function resetLocalData(controller: SettingsHost, given?: Partial<ResetDeps>): Promise<void> {
  const deps = { ...resetDeps(controller), ...given };
  try {
    await deps.clearCloud();
  } catch (e) {
    deps.log('[quorva] resetLocalData: clear cloud session failed', e);
  }
  try {
    await deps.closeDb();
  } catch (e) {
    deps.log('[quorva] resetLocalData: closeDb failed', e);
  }
  try {
    const folder = await deps.join(await deps.dataDir(), DATABASE_FOLDER);
    for (const name of DATABASE_FILES) {
      try {
        const file = await deps.join(folder, name);
        if (await deps.exists(file)) await deps.remove(file);
      } catch (e) {
        deps.log(`[quorva] resetLocalData: fs.remove ${name} failed`, e);
      }
    }
  } catch (e) {
    deps.log('[quorva] resetLocalData: filesystem cleanup failed', e);
  }
  try {
    deps.clearStorage();
  } catch (e) {
    deps.log('[quorva] resetLocalData: clear localStorage failed', e);
  }
  try {
    await deps.relaunch();
  } catch (e) {
    deps.log('[quorva] resetLocalData: relaunch failed', e);
    deps.reload();
  }
}

/** The settings screen's handlers on their host. */
export function createSettingsActions(host: SettingsHost) {
  return {
    openExternal: (url: string, deps?: LinkDeps) => openExternal(host, url, deps),
    handleRollbackImport: (batchId: string) => handleRollbackImport(host, batchId),
    resetLocalData: (given?: Partial<ResetDeps>) => resetLocalData(host, given),
  };
}

export type SettingsActions = ReturnType<typeof createSettingsActions>;
