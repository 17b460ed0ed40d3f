import type { ReadyStore } from '@data/store';
import { parseCsv } from '@exchange/import/csv';
import { convertMappedRow, guessColumnTargets } from '@exchange/import/mapping';
import type { GenericImportRequest } from '@exchange/import/types';
import { listAccounts } from '@repositories/accounts';
import { listImportBatches } from '@repositories/import-batches';
import type { Db } from '@repositories/statements';
import { bookWithAccounts, contexts, countRows, freshDb, sql } from '@repositories/testing';
import { beforeEach, describe, expect, it } from 'vitest';
import { createAppStore, initialAppState } from '../state';
import { createImportActions, humanizeImportError, type ImportActionDeps, type ImportHost } from './import';

describe('import actions', () => {
  let db: Db;
  let store: ReadyStore;
  let fx: Awaited<ReturnType<typeof bookWithAccounts>>;
  let calls: string[];
  const { ctx } = contexts();

  function setup(over: Partial<ImportActionDeps> = {}) {
    const state = createAppStore(initialAppState('summary'));
    const host: ImportHost = {
      state,
      store: () => store,
      refreshAll: async () => {
        calls.push('refreshAll');
        state.set({ accounts: (await listAccounts(db, fx.book.id)).map((a) => ({ ...a, balanceMinor: 0 })) });
      },
      reloadBooks: async () => void calls.push('books'),
      notifyDataChanged: () => void calls.push('change'),
      closeOverlay: () => void calls.push('close'),
      showBanner: (text, kind) => void calls.push(`banner:${kind}:${text}`),
    };
    const deps: ImportActionDeps = {
      hasHost: () => true,
      pick: async () => null,
      backups: () => ({
        takeSnapshot: async (kind) => {
          calls.push(`snapshot:${kind}`);
          return {} as never;
        },
        reloadSnapshots: async () => void calls.push('snapshots'),
      }),
      log: () => {},
      ...over,
    };
    return { host, actions: createImportActions(host, deps) };
  }

  beforeEach(async () => {
    db = await freshDb();
    fx = await bookWithAccounts(db, ctx);
    store = { db, deviceId: 'd', ctx, book: fx.book } as unknown as ReadyStore;
    calls = [];
  });

  function request(): GenericImportRequest {
    const table = parseCsv('Дата;Сумма;Описание\n15.03.2024;-1 200,00;Продукты\n16.03.2024;500;Зарплата');
    const mapping = guessColumnTargets(table.headers);
    return {
      fileName: 'bank.csv',
      source: 'csv',
      accountId: fx.card.id,
      currency: 'RUB',
      mapping,
      previewRows: table.rows.map((r) => convertMappedRow(r, mapping, table.delimiter)),
    };
  }

  it('imports with a backup first, reloads, closes and banners; cancel waits for the import', async () => {
    const { host, actions } = setup();
    const seen: (string | null)[] = [];
    actions.progress.subscribe(() => {
      const p = actions.progress.get();
      seen.push(p ? (p.stages[p.stageIndex]?.key ?? null) : null);
      // The wizard's cancel while the import runs is ignored.
      if (p) actions.handleCancelImport();
    });
    await actions.handleImportRows(request());
    expect(await countRows(db, 'transaction', sql`"book_id" = ${fx.book.id}`)).toBe(2);
    expect(seen[0]).toBe('backup');
    expect(seen.at(-1)).toBeNull();
    expect(calls).toEqual([
      'snapshot:import',
      'snapshots',
      'refreshAll',
      'change',
      'close',
      'banner:success:Импорт CSV: 2 операции из 2 строк.',
    ]);
    // Once it is done, cancel closes the wizard.
    actions.handleCancelImport();
    expect(calls.at(-1)).toBe('close');
    expect(host.state.get().accounts).toHaveLength(3);
  });

  it('rolls a batch back after its backup, and fails without rolling back when the backup fails', async () => {
    const { actions } = setup();
    await actions.handleImportRows(request());
    const [batch] = await listImportBatches(db, fx.book.id);
    calls = [];
    const failing = setup({
      backups: () => ({
        takeSnapshot: async () => {
          throw new Error('disk full');
        },
        reloadSnapshots: async () => {},
      }),
    });
    await expect(failing.actions.handleRollbackImport(String(batch?.id))).rejects.toThrow(
      'Не удалось создать бэкап перед откатом. Попробуйте ещё раз.',
    );
    expect(await countRows(db, 'transaction', sql`"deleted_at" IS NULL AND "book_id" = ${fx.book.id}`)).toBe(
      2,
    );
    calls = [];
    await actions.handleRollbackImport(String(batch?.id));
    expect(calls).toEqual(['snapshot:pre-rollback', 'snapshots', 'refreshAll', 'change']);
    expect(await countRows(db, 'transaction', sql`"deleted_at" IS NULL AND "book_id" = ${fx.book.id}`)).toBe(
      0,
    );
  });

  // Closing the window at "Переношу строки: 110000 из 300000" ended the import with nothing said.
  it('holds the window close and the sync while an import runs, and closes the window when asked to', async () => {
    const guard: boolean[] = [];
    let closeRequested: (() => void) | null = null;
    let held = false;
    const { actions } = setup({
      window: {
        setCloseGuard: async (on) => void guard.push(on),
        onCloseRequested: async (handler) => {
          closeRequested = handler;
          return () => {
            closeRequested = null;
          };
        },
        close: async () => void calls.push('window closed'),
      },
      holdSync: async (_store, run) => {
        held = true;
        try {
          await run();
        } finally {
          held = false;
        }
      },
    });
    const asked: boolean[] = [];
    actions.closeAsked.subscribe(() => asked.push(actions.closeAsked.get()));
    let heldWhileRunning = true;
    let importing = false;
    actions.progress.subscribe(() => {
      if (importing && actions.progress.get()) heldWhileRunning &&= held;
    });
    actions.progress.set({ stages: [], stageIndex: 0, progress: 0 });
    // The close arrives while it runs: the dialog shows; staying hides it.
    await Promise.resolve();
    (closeRequested as unknown as () => void)();
    expect(actions.closeAsked.get()).toBe(true);
    actions.handleKeepImporting();
    (closeRequested as unknown as () => void)();
    await actions.handleCloseDuringImport();
    expect(calls).toContain('window closed');
    actions.progress.set(null);
    expect(guard).toEqual([true, false]);
    expect(asked).toEqual([true, false, true, false]);

    importing = true;
    await actions.handleImportRows(request());
    expect(heldWhileRunning).toBe(true);
    expect(held).toBe(false);
    expect(guard).toEqual([true, false, true, false]);
    await Promise.resolve();
    expect(closeRequested).toBeNull();
  });

  // The backup before an import cost the person its whole time after the click; it now runs from
  // the file's choice, beside the reading and the preview, and is taken again if the book changed.
  it.each([
    ['an unchanged book', false, ['snapshot:import', 'read', 'rows:0', 'snapshots']],
    [
      'a book changed after the pick',
      true,
      ['snapshot:import', 'read', 'snapshot:import', 'rows:0', 'rows:0', 'snapshots'],
    ],
  ] as const)(
    'takes the backup before an import of %s from the pick on, and before any row',
    async (_, changed, backups) => {
      let release = () => {};
      const gate = new Promise<void>((r) => {
        release = r;
      });
      let started = () => {};
      const backupStarted = new Promise<void>((r) => {
        started = r;
      });
      const { host, actions } = setup({
        pick: async (_onNoHost, onChosen) => {
          onChosen?.();
          // The reading ends only once the backup has begun (without it, the test times out).
          await backupStarted;
          calls.push('read');
          return {} as never;
        },
        backups: () => ({
          takeSnapshot: async (kind) => {
            calls.push(`snapshot:${kind}`);
            started();
            await gate;
            calls.push(`rows:${await countRows(db, 'transaction', sql`"book_id" = ${fx.book.id}`)}`);
            return {} as never;
          },
          reloadSnapshots: async () => void calls.push('snapshots'),
        }),
      });
      await actions.handlePickImportFile();
      if (changed) host.state.set((s) => ({ changeCounter: s.changeCounter + 1 }));
      // The backup goes on while the apply waits at its stage.
      actions.progress.subscribe(() => {
        if (actions.progress.get()?.stages[0]?.key === 'backup') setTimeout(release, 20);
      });
      await actions.handleImportRows(request());
      // The pick's backup begins before the reading ends; two backups' later steps may interleave.
      expect(calls.slice(0, 2)).toEqual(backups.slice(0, 2));
      expect([...calls.slice(0, backups.length)].sort()).toEqual([...backups].sort());
      expect(calls[backups.length]).toBe('refreshAll');
      expect(await countRows(db, 'transaction', sql`"book_id" = ${fx.book.id}`)).toBe(2);
    },
  );

  it('tells the person when there is no host to pick a file with', async () => {
    const { actions } = setup({
      pick: async (onNoHost) => {
        onNoHost('только в приложении');
        return null;
      },
    });
    expect(await actions.handlePickImportFile()).toBeNull();
    expect(calls).toEqual(['banner:warning:только в приложении']);
  });

  it.each([
    [Object.assign(new Error('Пустой CSV'), { name: 'CsvParseError' }), 'Пустой CSV'],
    [
      Object.assign(new Error('Файл больше 200 МБ'), { name: 'ImportFileTooLargeError' }),
      'Файл больше 200 МБ',
    ],
    [new Error('SQLITE_BUSY'), 'Не удалось прочитать файл импорта. Попробуйте ещё раз.'],
  ])('humanizes %s', (error, text) => {
    expect(humanizeImportError(error, 'прочитать файл импорта')).toBe(text);
  });
});
