import { snapshotFileName } from '@base/backup-names';
import type { ProgressView } from '@base/progress';
import type { Store } from '@data/store';
import { freshStore } from '@data/testing';
import { DESKTOP_APP_NAME, exportBookDocument, packBookSnapshot } from '@format/index';
import { buildFullBook, dumpTables, type FullBook } from '@format/testing';
import * as fs from '@host/fs';
import * as path from '@host/path';
import { readSetting } from '@repositories/app-settings';
import type { AutobackupSettings } from '@repositories/autobackup';
import { contexts } from '@repositories/testing';
import { changeLanguage, ensureLocaleLoaded } from '@ui/i18n';
import { sql } from 'drizzle-orm';
import { gzipSync } from 'fflate';
import { beforeEach, describe, expect, it } from 'vitest';
import { type BackupState, createBackupActions, initialBackupState } from './actions';
import { saveToDownloads } from './downloads';
import { contentDigest } from './rules';
import { LocalSnapshotStore } from './store';
import { backupBeforeImportRollback, backupBeforeSync, EveryNOpsCounter } from './triggers';

const T = Date.UTC(2025, 5, 15, 12, 0, 0);
const minute = 60_000;

let store: Store;
let book: FullBook;
let files: LocalSnapshotStore;
let state: BackupState;
let clock: number;
let timers: [number, () => void][];
let banners: [string, string][];
let progress: ProgressView[];
let afterRestoreCalls: number;
const { ctx } = contexts('device-backup');

function actions(overrides: { retainDays?: number } = {}) {
  return createBackupActions({
    db: store.db,
    deviceId: store.deviceId,
    appVersion: async () => '1.0.3',
    files,
    openBookId: () => book.bookId,
    retainDays: async () => overrides.retainDays ?? 30,
    setState: (patch) => {
      const p = typeof patch === 'function' ? patch(state) : patch;
      if (p.restoreProgress) progress.push(p.restoreProgress);
      if (p.backupProgress) progress.push(p.backupProgress);
      state = { ...state, ...p };
    },
    ctx: () => store.ctx(),
    banner: (error, action) => banners.push([String((error as Error).message), action]),
    humanize: (error, action) => `Не удалось ${action}: ${(error as Error).message}`,
    afterRestore: async () => {
      afterRestoreCalls++;
      state = { ...state, currentSnapshotId: null };
    },
    now: () => clock,
    later: (ms, fn) => timers.push([ms, fn]),
    warn: () => {},
  });
}

beforeEach(async () => {
  store = await freshStore();
  book = await buildFullBook(store.db, ctx);
  files = new LocalSnapshotStore();
  state = initialBackupState();
  clock = T;
  timers = [];
  banners = [];
  progress = [];
  afterRestoreCalls = 0;
});

const lunch = async () =>
  (await dumpTables(store.db, { tables: ['transaction'] })).transaction?.find((t) => t.id === book.ids.lunch);

describe('taking backups', () => {
  it('writes a backup now with its stages, lists it with its size and never coalesces manual ones', async () => {
    const a = actions();
    await a.takeSnapshot(book.bookId, 'every-n-ops');
    await a.handleCreateSnapshotNow();
    expect(state.snapshots.map((s) => s.kind)).toEqual(['manual', 'every-n-ops']);
    expect(state.snapshots[0]?.byteSize).toBeGreaterThan(100);
    expect(state.snapshotsTotalBytes).toBe(state.snapshots.reduce((n, s) => n + s.byteSize, 0));
    expect(progress.map((p) => p.stageKey)).toEqual(['pack', 'write', 'done']);
    expect(state.snapshotsBusy).toBe(false);
    expect(timers.map(([ms]) => ms)).toEqual([350]);
    for (const [, fn] of timers) fn();
    expect(state.backupProgress).toBeNull();
  });

  it('coalesces automatic backups within 15 minutes and skips one of an unchanged book', async () => {
    const a = actions();
    const first = await a.takeSnapshot(book.bookId, 'every-n-ops');
    clock += 10 * minute;
    expect(await a.takeSnapshot(book.bookId, 'sync')).toEqual(first);
    clock += 10 * minute;
    // Nothing changed: the same document but for its time of writing.
    expect((await a.takeSnapshot(book.bookId, 'every-n-ops')).id).toBe(first.id);
    await store.db.run(
      sql`UPDATE "transaction" SET "description" = 'новое' WHERE "id" = ${book.ids.lunch as string}`,
    );
    const third = await a.takeSnapshot(book.bookId, 'every-n-ops');
    expect(third.id).not.toBe(first.id);
    expect((await files.list(book.bookId)).map((e) => e.id)).toEqual([third.id, first.id]);
  });

  it('runs triggers fired together one after another, so they write one backup', async () => {
    const a = actions();
    const [x, y] = await Promise.all([
      a.takeSnapshot(book.bookId, 'pre-sync'),
      a.takeSnapshot(book.bookId, 'sync'),
    ]);
    expect(x).toEqual(y);
    expect(await files.list(book.bookId)).toHaveLength(1);
  });

  it('prunes by the retention rules after each backup, never a manual one', async () => {
    const old = { bookId: book.bookId, blob: new Uint8Array([1]) };
    await files.write({ ...old, kind: 'manual', now: T - 400 * 86_400_000 });
    await files.write({ ...old, kind: 'every-n-ops', now: T - 40 * 86_400_000 });
    await actions({ retainDays: 30 }).takeSnapshot(book.bookId, 'import');
    expect((await files.list(book.bookId)).map((e) => e.kind)).toEqual(['import', 'manual']);
  });
});

describe('a backup the host writes', () => {
  it('holds what the page would pack; a store of another folder writes the bytes itself', async () => {
    expect(files.writeOnHost).toBeDefined();
    const entry = await actions().takeSnapshot(book.bookId, 'manual');
    const bytes = await files.read(entry.id);
    expect(entry.byteSize).toBe(bytes.length);
    const meta = { deviceId: store.deviceId, appName: DESKTOP_APP_NAME, appVersion: '1.0.3' };
    const { blob } = await packBookSnapshot(store.db, { bookId: book.bookId, meta });
    expect(await contentDigest(bytes)).toBe(await contentDigest(blob));

    const folder = await path.join(await path.appLocalDataDir(), 'elsewhere');
    files = new LocalSnapshotStore(async () => folder);
    expect(files.writeOnHost).toBeUndefined();
    const other = await actions().takeSnapshot(book.bookId, 'manual');
    expect(await fs.exists(await path.join(folder, other.id))).toBe(true);
    expect(await contentDigest(await files.read(other.id))).toBe(await contentDigest(blob));
  });
});

describe('restoring', () => {
  it('brings the book back to the backup, marks it restored and remembers the backup', async () => {
    const a = actions();
    const entry = await a.takeSnapshot(book.bookId, 'manual');
    const before = await lunch();
    await store.db.run(
      sql`UPDATE "transaction" SET "amount_minor" = -1 WHERE "id" = ${book.ids.lunch as string}`,
    );
    await a.handleRestoreSnapshot(entry.id);
    expect(state.snapshotRestoreError).toBeNull();
    expect((await lunch())?.amount_minor).toBe(before?.amount_minor);
    expect(state.currentSnapshotId).toBe(entry.id);
    expect(afterRestoreCalls).toBe(1);
    expect(await readSetting(store.db, `sync.book.restored_at.${book.bookId}`)).toBe(String(T));
    const seen = progress.map((p) => [p.stageKey, p.progress] as const);
    expect([...seen.slice(0, 2), ...seen.slice(-3)]).toEqual([
      ['read', 0.05],
      ['apply', 0.25],
      ['apply', 0.65],
      ['reload', 0.9],
      ['reload', 1],
    ]);
    // Between them, the host's reports of the rows it writes.
    expect(seen.slice(2, -3).every(([key, p]) => key === 'apply' && p > 0.25 && p <= 0.65)).toBe(true);
    expect(timers.map(([ms]) => ms)).toEqual([400]);

    await a.handleDeleteSnapshot(entry.id);
    expect(state.currentSnapshotId).toBeNull();
    expect(state.snapshots).toEqual([]);
  });

  it('says why a backup cannot be restored, leaves the book as it was and drops a backup that is gone', async () => {
    await changeLanguage('ru');
    const meta = { deviceId: 'device-backup', appName: DESKTOP_APP_NAME, appVersion: '1.0.3' };
    const own = (await exportBookDocument(store.db, { bookId: book.bookId, meta })).snapshot;
    const other = (await exportBookDocument(store.db, { bookId: book.otherBookId, meta })).snapshot;
    const gz = (doc: unknown) => gzipSync(new TextEncoder().encode(JSON.stringify(doc)));
    const whole = gz(own);
    const folder = await path.join(await path.appLocalDataDir(), 'snapshots');
    await fs.mkdir(folder, { recursive: true });
    const cases: [string, Uint8Array | null, string][] = [
      ['another book', gz(other), 'В этом файле — бэкап другой книги'],
      ['cut short', whole.slice(0, whole.length >> 1), 'Файл бэкапа повреждён или это не бэкап приложения'],
      ['not compressed', new TextEncoder().encode(JSON.stringify(own)), 'Файл бэкапа повреждён'],
      [
        'a newer format',
        gz({ ...own, format_version: '2.0' }),
        'Бэкап сделан более новой версией приложения',
      ],
      [
        'a bad field',
        gz({ ...own, accounts: [{ id: 1 }] }),
        'Бэкап повреждён: в нём есть недопустимые данные',
      ],
      ['gone from the folder', null, 'Файла этого бэкапа больше нет в папке бэкапов'],
    ];
    const before = await dumpTables(store.db);
    const a = actions();
    for (const [what, bytes, text] of cases) {
      clock += minute;
      const id = snapshotFileName({ bookId: book.bookId, createdAt: clock, kind: 'manual' });
      await fs.writeFile(await path.join(folder, id), bytes ?? new Uint8Array([1]));
      await a.reloadSnapshots();
      if (!bytes) await fs.remove(await path.join(folder, id));
      await a.handleRestoreSnapshot(id);
      expect(state.snapshotRestoreError, what).toContain(text);
      expect(state.snapshotRestoreError, what).toContain('Книга не изменилась');
      expect(state.snapshotsBusy).toBe(false);
      expect(
        state.snapshots.some((e) => e.id === id),
        what,
      ).toBe(bytes !== null);
    }
    expect(await dumpTables(store.db)).toEqual(before);
    expect(afterRestoreCalls).toBe(0);

    // In the English window the same refusal is told in English.
    await ensureLocaleLoaded('en');
    await changeLanguage('en');
    try {
      clock += minute;
      const id = snapshotFileName({ bookId: book.bookId, createdAt: clock, kind: 'manual' });
      await fs.writeFile(await path.join(folder, id), gz(other));
      await a.handleRestoreSnapshot(id);
      expect(state.snapshotRestoreError).toBe(
        'This file holds a backup of another book; it cannot be restored into the open book. The book is unchanged.',
      );
    } finally {
      await changeLanguage('ru');
    }
  });
});

describe('the folder of backups', () => {
  it('lists only recognised names of the asked book and refuses ids that are not backup names', async () => {
    expect(await files.list()).toEqual([]);
    await files.write({ bookId: book.bookId, kind: 'manual', blob: new Uint8Array([1, 2, 3]), now: T });
    const folder = await path.join(await path.appLocalDataDir(), 'snapshots');
    await fs.writeFile(await path.join(folder, 'notes.txt'), new Uint8Array([1]));
    expect(await files.list(book.otherBookId)).toEqual([]);
    expect((await files.list()).map((e) => e.byteSize)).toEqual([3]);
    expect(await files.totalBytes()).toBe(3);
    await expect(files.read('../database/quorva.sqlite')).rejects.toThrow(/Бэкап не найден/);
    await expect(files.delete('notes.txt')).rejects.toThrow(/Бэкап не найден/);
    expect(await fs.exists(await path.join(folder, 'notes.txt'))).toBe(true);
  });
});

describe('triggers', () => {
  const settings =
    (patch: Partial<AutobackupSettings> = {}) =>
    async (): Promise<AutobackupSettings> => ({
      beforeSync: true,
      onSync: false,
      onImport: true,
      onImportRollback: true,
      everyNOps: 10,
      retainDays: 30,
      ...patch,
    });

  it('backs up at every N-th change and starts the count again when the setting changes', async () => {
    let n = 10;
    const counter = new EveryNOpsCounter({
      actions: actions(),
      settings: async () => ({ ...(await settings()()), everyNOps: n }),
    });
    for (let i = 0; i < 9; i++) expect(await counter.change()).toBeNull();
    expect((await counter.change())?.kind).toBe('every-n-ops');
    for (let i = 0; i < 5; i++) await counter.change();
    n = 50;
    await counter.change();
    expect(counter.pending).toBe(1);
  });

  it('takes no pre-sync backup when the pending check fails, and stops a rollback when its backup fails', async () => {
    const warnings: string[] = [];
    const deps = { actions: actions(), settings: settings(), warn: (m: string) => warnings.push(m) };
    expect(
      await backupBeforeSync(deps, book.bookId, async () => {
        throw new Error('offline');
      }),
    ).toBeNull();
    expect(warnings).toEqual(['[quorva-sync] hasPendingPushEvents check failed']);
    expect((await backupBeforeSync(deps, book.bookId, async () => true))?.kind).toBe('pre-sync');
    const broken = {
      ...deps,
      actions: {
        ...deps.actions,
        takeSnapshotOfOpenBook: async () => Promise.reject(new Error('disk full')),
      },
    };
    await expect(backupBeforeImportRollback(broken)).rejects.toThrow('disk full');
    expect(
      await backupBeforeImportRollback({ ...broken, settings: settings({ onImportRollback: false }) }),
    ).toBeNull();
  });
});

describe('saving to Downloads', () => {
  it('takes the first free numbered name and stays inside the folder', async () => {
    const folder = await path.downloadDir();
    await fs.mkdir(folder, { recursive: true });
    await fs.writeFile(await path.join(folder, 'отчёт.csv'), new Uint8Array([1]));
    await fs.writeFile(await path.join(folder, 'отчёт_2.csv'), new Uint8Array([1]));
    const saved = await saveToDownloads('отчёт', 'csv', new Uint8Array([7]));
    expect(saved).toEqual({ fileName: 'отчёт_3.csv', path: `${folder}/отчёт_3.csv` });
    expect(await fs.readFile(saved.path)).toEqual(new Uint8Array([7]));
    const sneaky = await saveToDownloads('../../.bashrc', '/sh', new Uint8Array([1]));
    expect(sneaky.path.startsWith(`${folder}/`)).toBe(true);
    expect(sneaky.fileName).not.toContain('/');
  });

  it('tells a failed write in the interface language with its path, and logs the cause', async () => {
    const logged: string[] = [];
    const deps = (cause: string) => ({
      downloadDir: async () => '/home/u/Загрузки',
      exists: async () => false,
      writeFile: async () => Promise.reject(new Error(`plugin:fs|write_file: failed to write x: ${cause}`)),
      log: async (line: string) => logged.push(line),
    });
    const cases: [string, string][] = [
      ['No such file or directory', 'Не удалось записать файл /home/u/Загрузки/отчёт.csv. Папки нет.'],
      ['No space left on device', 'Не удалось записать файл /home/u/Загрузки/отчёт.csv. На диске нет места.'],
      ['Not a directory', 'Не удалось записать файл /home/u/Загрузки/отчёт.csv.'],
    ];
    for (const [cause, shown] of cases) {
      const failure = saveToDownloads('отчёт', 'csv', new Uint8Array([1]), deps(cause));
      await expect(failure).rejects.toMatchObject({ name: 'DownloadWriteError', message: shown });
    }
    // The English interface tells it in English.
    await ensureLocaleLoaded('en');
    await changeLanguage('en');
    try {
      const failure = saveToDownloads('отчёт', 'csv', new Uint8Array([1]), deps('Permission denied'));
      await expect(failure).rejects.toMatchObject({
        message:
          'Could not write the file /home/u/Загрузки/отчёт.csv. There is no permission to write into this folder.',
      });
    } finally {
      await changeLanguage('ru');
    }
    expect(logged[0]).toBe(
      '[quorva] saving /home/u/Загрузки/отчёт.csv failed: plugin:fs|write_file: failed to write x: No such file or directory',
    );
  });
});
