import { until } from '@base/testing';
// @vitest-environment happy-dom

import * as fs from '@host/fs';
import * as path from '@host/path';
import { getSecret } from '@host/secret';
import { createAccount } from '@repositories/accounts';
import { getAutobackupSettings } from '@repositories/autobackup';
import { CLOUD_SESSION_KEY, setCloudSession } from '@repositories/change-journal';
import { applyImportBatch } from '@repositories/import-batches';
import { countRows, sql } from '@repositories/testing';
import { listDeviceSessions } from '@sync/cloud/auth-client';
import { changeLanguage, ensureLocaleLoaded } from '@ui/i18n';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { startCloudStandin } from '../../../tools/cloud-standin/server';
import type { RootController } from '../controller';
import { startedOnFreshBook, testControllerDeps } from '../testing';
import { rootBackups } from './backups';
import {
  createSettingsActions,
  DATABASE_FILES,
  openLinkFailedText,
  type ResetDeps,
  revokeThisSession,
} from './settings';

let controller: RootController;

// Ten seconds at most: a settings change waits on a backup.
const settled = (cond: () => boolean) => until(cond, { tries: 1000 });

beforeEach(async () => {
  controller = await startedOnFreshBook(testControllerDeps('settings'), settled);
});

const store = () => controller.state.get().store!;
const state = () => controller.state.get();
const accountCount = () =>
  countRows(store().db, 'account', sql`"book_id" = ${store().book.id} AND "deleted_at" IS NULL`);

describe('backups of the open book', () => {
  it('lists a backup with its size, restores the old state and marks the restored one current', async () => {
    const b = rootBackups(controller);
    await b.handleCreateSnapshotNow();
    expect(state().snapshots).toHaveLength(1);
    const [made] = state().snapshots;
    expect(made?.byteSize).toBeGreaterThan(100);
    expect(state().snapshotsTotalBytes).toBe(made?.byteSize);

    await createAccount(
      store().db,
      { bookId: store().book.id, name: 'Новый', kind: 'cash', currency: 'RUB' },
      store().ctx(),
    );
    await controller.refreshAll();
    expect(state().accounts).toHaveLength(2);
    // No restore marker yet: the newest backup is restorable like any other.
    expect(state().currentSnapshotId).toBeNull();

    await b.handleRestoreSnapshot(String(made?.id));
    expect(state().snapshotRestoreError).toBeNull();
    expect(state().accounts).toHaveLength(1);
    expect(await accountCount()).toBe(1);
    expect(state().currentSnapshotId).toBe(made?.id);
  });

  it('saves only the changed automatic-backup settings, and puts the old ones back when a write fails', async () => {
    const b = rootBackups(controller);
    await b.loadAutobackupSettings();
    const before = state().autobackupSettings!;
    await b.handleSaveAutobackupSettings({ ...before, onSync: true, everyNOps: 50 });
    expect(await getAutobackupSettings(store().db)).toMatchObject({ onSync: true, everyNOps: 50 });
    expect(state().autobackupEveryNOps).toBe(50);

    const saved = state().autobackupSettings!;
    await expect(b.handleSaveAutobackupSettings({ ...saved, everyNOps: 7 })).rejects.toThrow();
    expect(state().autobackupSettings).toEqual(saved);
    expect(state().banner?.text).toContain('сохранить настройки автобэкапа');
    expect((await getAutobackupSettings(store().db)).everyNOps).toBe(50);
    // The English window names the action in English, not in a Russian phrase inside English.
    await ensureLocaleLoaded('en');
    await changeLanguage('en');
    try {
      await expect(b.handleSaveAutobackupSettings({ ...saved, everyNOps: 7 })).rejects.toThrow();
      expect(state().banner?.text).toBe('Could not save the automatic backup settings. Please try again.');
    } finally {
      await changeLanguage('ru');
    }
  });
});

describe('the every-N backup', () => {
  it('takes a backup at every N-th data change of the open book', { timeout: 40_000 }, async () => {
    const b = rootBackups(controller);
    await b.loadAutobackupSettings();
    await b.handleSaveAutobackupSettings({ ...state().autobackupSettings!, everyNOps: 10 });
    for (let i = 0; i < 9; i++) controller.notifyDataChanged();
    await settled(() => state().opsSinceAutobackup === 9);
    await b.reloadSnapshots();
    expect(state().snapshots).toHaveLength(0);
    controller.notifyDataChanged();
    await settled(() => state().snapshots.length === 1);
    expect(state().snapshots[0]?.kind).toBe('every-n-ops');
    // The count is written once the backup's own change has settled, just after the list.
    await settled(() => state().opsSinceAutobackup === 0);
  });
});

describe('backup handlers on failure: shown, nothing touched', () => {
  const cases: [
    string,
    (b: ReturnType<typeof rootBackups>) => Promise<unknown>,
    'banner' | 'restoreError',
  ][] = [
    [
      'restore of a name that is no backup',
      (b) => b.handleRestoreSnapshot('../quorva.sqlite'),
      'restoreError',
    ],
    [
      'restore of a backup file that is not there',
      (b) => b.handleRestoreSnapshot('0190a000-0000-7000-8000-000000000009__0000000000001__manual.snap.enc'),
      'restoreError',
    ],
    ['delete of a name that is no backup', (b) => b.handleDeleteSnapshot('../../etc/passwd'), 'banner'],
  ];
  it.each(cases)('%s', async (_name, run, where) => {
    const before = await accountCount();
    await run(rootBackups(controller));
    if (where === 'banner') expect(state().banner?.text).toBeTruthy();
    else expect(state().snapshotRestoreError).toBeTruthy();
    expect(state().snapshotsBusy).toBe(false);
    expect(await accountCount()).toBe(before);
  });

  it('a restore of a damaged backup file leaves the book as it was', async () => {
    const b = rootBackups(controller);
    await b.handleCreateSnapshotNow();
    const [made] = state().snapshots;
    const folder = await path.join(await path.appLocalDataDir(), 'snapshots');
    await fs.writeFile(await path.join(folder, String(made?.id)), new Uint8Array([1, 2, 3]));
    await b.handleRestoreSnapshot(String(made?.id));
    expect(state().snapshotRestoreError).toMatch(/^Файл бэкапа повреждён.*Книга не изменилась/);
    expect(await accountCount()).toBe(1);
  });
});

describe('rollback of an import from the settings screen', () => {
  it.each([
    ['with a cloud connection runs a sync pass', true, 1],
    ['without one runs none', false, 0],
  ])('%s', async (_name, connected, passes) => {
    const sync = controller.cloudSync;
    expect(sync).not.toBeNull();
    sync?.stop();
    const runSync = vi.spyOn(sync!, 'runSync').mockResolvedValue();
    if (connected)
      controller.state.set({
        cloudConnection: {
          provider: 'quorva-cloud',
          config: { apiBase: 'http://127.0.0.1:9', accessToken: 'unused' },
          connectedAt: 0,
        },
      });
    const { db, book, account } = store();
    const { batchId } = await applyImportBatch(
      db,
      {
        bookId: book.id,
        source: 'csv',
        fileName: 'a.csv',
        rows: [
          {
            raw: 'x',
            tx: {
              accountId: String(account?.id),
              kind: 'expense',
              amountMinor: 100,
              currency: 'RUB',
              occurredAt: 1,
            },
          },
        ],
      },
      store().ctx(),
    );
    await createSettingsActions(controller).handleRollbackImport(batchId);
    expect(runSync).toHaveBeenCalledTimes(passes);
    expect(
      await countRows(db, 'transaction', sql`"import_batch_id" = ${batchId} AND "deleted_at" IS NULL`),
    ).toBe(0);
  });
});

describe('links', () => {
  it.each([
    ['https://quorva.app/legal/eula', true, null],
    ['file:///etc/passwd', false, openLinkFailedText('file:')],
    ['not a url', false, openLinkFailedText('')],
  ])('%s', async (url, opened, bannerStart) => {
    const open = vi.fn(async () => null);
    await createSettingsActions(controller).openExternal(url, {
      desktop: true,
      openExternalUrl: open,
      openWindow: vi.fn(),
    });
    expect(open.mock.calls.length > 0).toBe(opened);
    if (bannerStart) expect(state().banner?.text.startsWith(bannerStart)).toBe(true);
  });

  it('a failing host command banners its failure; outside the desktop a new window opens', async () => {
    await createSettingsActions(controller).openExternal('https://quorva.app', {
      desktop: true,
      openExternalUrl: async () => {
        throw new Error('no browser');
      },
      openWindow: vi.fn(),
    });
    expect(state().banner?.text).toBe(openLinkFailedText('no browser'));
    const openWindow = vi.fn();
    await createSettingsActions(controller).openExternal('https://quorva.app', {
      desktop: false,
      openExternalUrl: vi.fn(),
      openWindow,
    });
    expect(openWindow).toHaveBeenCalledWith('https://quorva.app/');
  });
});

describe('reset of local data', () => {
  it('clears the cloud session and its keyring entry, removes the database files and local keys, and restarts', async () => {
    await setCloudSession(
      store().db,
      {
        user: { id: 'u1', email: 'a@b.c' },
        tokens: { accessToken: 'acc', refreshToken: 'ref', accessExpiresAt: 1, refreshExpiresAt: 2 },
      },
      1,
    );
    expect(await getSecret(CLOUD_SESSION_KEY)).not.toBeNull();
    localStorage.setItem('quorva.device_id', 'x');
    localStorage.setItem('other.key', 'kept');
    const relaunch = vi.fn(async () => null);
    await createSettingsActions(controller).resetLocalData({ relaunch, reload: vi.fn() });
    expect(await getSecret(CLOUD_SESSION_KEY)).toBeNull();
    const folder = await path.join(await path.appLocalDataDir(), 'database');
    for (const name of DATABASE_FILES) expect(await fs.exists(await path.join(folder, name))).toBe(false);
    expect(localStorage.getItem('quorva.device_id')).toBeNull();
    expect(localStorage.getItem('other.key')).toBe('kept');
    expect(relaunch).toHaveBeenCalledOnce();
  });

  it('revokes the session of this device on the service, and leaves the other ones', async () => {
    const cloud = await startCloudStandin({ origin: window.location.origin });
    try {
      const user = cloud.hooks.createUser('reset@example.test');
      const other = cloud.hooks.issueToken(user.userId);
      const connection = {
        provider: 'quorva-cloud',
        config: { apiBase: cloud.url, accessToken: user.accessToken },
        connectedAt: 1,
      };
      const target = { connection, apiBase: cloud.url };
      expect(await listDeviceSessions(target, other)).toHaveLength(2);
      await revokeThisSession(connection, user.accessToken);
      expect(await listDeviceSessions(target, other)).toHaveLength(1);
      await expect(listDeviceSessions(target, user.accessToken)).rejects.toThrow();
    } finally {
      await cloud.stop();
    }
  });

  it('goes on past every failing step and reloads the page when the restart fails', async () => {
    const fail = (what: string) => async () => {
      throw new Error(what);
    };
    const log = vi.fn();
    const reload = vi.fn();
    const steps: Partial<ResetDeps> = {
      clearCloud: fail('keyring locked'),
      closeDb: fail('busy'),
      exists: async () => true,
      remove: fail('denied'),
      clearStorage: () => {
        throw new Error('storage');
      },
      relaunch: fail('no restart'),
      reload,
      log,
    };
    await createSettingsActions(controller).resetLocalData(steps);
    const messages = log.mock.calls.map((c) => c[0]);
    expect(messages).toEqual([
      '[quorva] resetLocalData: clear cloud session failed',
      '[quorva] resetLocalData: closeDb failed',
      ...DATABASE_FILES.map((n) => `[quorva] resetLocalData: fs.remove ${n} failed`),
      '[quorva] resetLocalData: clear localStorage failed',
      '[quorva] resetLocalData: relaunch failed',
    ]);
    expect(reload).toHaveBeenCalledOnce();
  });
});
