// A backup and a restore of a book of 100,000 operations through the headless host: the backup
// (rows written as text and compressed on the host, the file written) and the restore (read,
// unpack, check, the statements in parts of one transaction).
// Prints the medians and the container's size beside the same book through SQLite alone (JSON +
// gzip into a file, and back by a wipe and inserts: bench/raw_sqlite_backup.cpp, with the host's own
// search-text function) measured in the same run, and the ratios; asserts nothing about time.

import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { getBatchExecutor } from '@data/adapter';
import { newId } from '@data/ids';
import { freshStore, headlessHost } from '@data/testing';
import { createBackupActions, initialBackupState, LocalSnapshotStore } from '@exchange/backup';
import { packSnapshotContainerAsync } from '@format/container';
import {
  exportBookDocument,
  readSnapshotDocumentAsync,
  restoreBookBackupOnHost,
  restoreBookFromDocument,
  restoreBookSnapshot,
} from '@format/index';
import { insertSlices } from '@format/statements';
import { bookWithAccounts, contexts } from '@repositories/testing';
import { it } from 'vitest';
import { cpuMs } from './cpu';
import { sized } from './smoke';

const OPERATIONS = sized(100_000, 2_000);
const RUNS = Number(process.env.QUORVA_BENCH_RUNS ?? sized(5, 1));

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] as number;

it('backup and restore benchmark', async () => {
  const store = await freshStore();
  const { ctx } = contexts();
  const fx = await bookWithAccounts(store.db, ctx);
  const w = ctx();
  const columns = [
    'id',
    'book_id',
    'account_id',
    'kind',
    'amount_minor',
    'currency',
    'occurred_at',
    'description',
    'attributes',
    'created_at',
    'updated_at',
    'hlc',
    'device_id',
  ];
  const rows = Array.from({ length: OPERATIONS }, (_, i) => [
    newId(),
    fx.book.id,
    i % 2 ? fx.card.id : fx.cash.id,
    i % 3 ? 'expense' : 'income',
    i % 3 ? -(i + 1) * 100 : (i + 1) * 100,
    'RUB',
    1_700_000_000_000 + i * 60_000,
    `Операция номер ${i}`,
    i % 10 ? null : JSON.stringify({ note: `чек ${i}` }),
    w.now,
    w.now,
    w.hlc,
    w.deviceId,
  ]);
  await getBatchExecutor(store.db)?.(insertSlices('transaction', columns, rows));

  const files = new LocalSnapshotStore();
  let clock = Date.now();
  const actions = createBackupActions({
    db: store.db,
    deviceId: store.deviceId,
    appVersion: async () => '1.0.3',
    files,
    openBookId: () => fx.book.id,
    retainDays: async () => 0,
    setState: () => {},
    ctx: () => store.ctx(),
    banner: () => {},
    humanize: () => '',
    afterRestore: async () => {},
    now: () => clock++,
    warn: () => {},
  });
  void initialBackupState;

  // The page's peak heap above its level at the start of a run, sampled as the run goes.
  const peakHeap = async <T>(work: () => Promise<T>): Promise<[T, number]> => {
    const start = process.memoryUsage().heapUsed;
    let peak = start;
    const timer = setInterval(() => {
      peak = Math.max(peak, process.memoryUsage().heapUsed);
    }, 10);
    try {
      const result = await work();
      return [result, Math.max(peak, process.memoryUsage().heapUsed) - start];
    } finally {
      clearInterval(timer);
    }
  };
  const mib = (bytes: number) => `${(bytes / 2 ** 20).toFixed(0)} MiB`;
  const backups: number[] = [];
  const heaps: number[] = [];
  let id = '';
  let size = 0;
  for (let run = 0; run < RUNS; run++) {
    global.gc?.();
    const t0 = performance.now();
    const [entry, heap] = await peakHeap(() => actions.takeSnapshot(fx.book.id, 'manual'));
    backups.push(performance.now() - t0);
    heaps.push(heap);
    id = entry.id;
    size = entry.byteSize;
  }
  const restores: number[] = [];
  const pageRestores: number[] = [];
  const backupPath = await files.pathOf?.(id);
  if (!backupPath) throw new Error('the store names no file for the host to read');
  for (let run = 0; run < RUNS; run++) {
    const c0 = cpuMs();
    const t0 = performance.now();
    // As the settings screen restores: the host reads the file and writes the book itself.
    const written = await restoreBookBackupOnHost(store.db, backupPath, {
      bookId: fx.book.id,
      ctx: store.ctx(),
    });
    if (!written) throw new Error('the host left its own backup to the page');
    restores.push(performance.now() - t0);
    const c1 = cpuMs();
    console.log(
      `restore on the host, run ${run + 1}: ${restores.at(-1)?.toFixed(0)} ms (cpu page ${(c1.page - c0.page).toFixed(0)}, host ${(c1.host - c0.host).toFixed(0)})`,
    );
    // The page's own restore of the same file, which it runs for a file the host leaves to it.
    const t1 = performance.now();
    await restoreBookSnapshot(store.db, files.readChunks(id), { bookId: fx.book.id, ctx: store.ctx() });
    pageRestores.push(performance.now() - t1);
  }
  // One more of each, phase by phase.
  const phase = async <T>(label: string, work: () => Promise<T>, out: string[]): Promise<T> => {
    const t0 = performance.now();
    const c0 = cpuMs();
    const result = await work();
    const c1 = cpuMs();
    out.push(
      `${label} ${(performance.now() - t0).toFixed(0)} ms (cpu page ${(c1.page - c0.page).toFixed(0)}, host ${(c1.host - c0.host).toFixed(0)})`,
    );
    return result;
  };
  const backupPhases: string[] = [];
  const meta = { deviceId: store.deviceId, appName: 'bench', appVersion: '1.0.3' };
  const exported = await phase(
    'the whole document through the page',
    () => exportBookDocument(store.db, { bookId: fx.book.id, meta }),
    backupPhases,
  );
  const packed = await phase(
    'gzip',
    () => packSnapshotContainerAsync(exported.snapshotJson, []),
    backupPhases,
  );
  const restorePhases: string[] = [];
  const { doc } = await phase(
    'unpack and parse',
    () => readSnapshotDocumentAsync(packed.blob),
    restorePhases,
  );
  const t1 = performance.now();
  await phase(
    'wipe and insert',
    () => restoreBookFromDocument(store.db, doc, { bookId: fx.book.id, ctx: store.ctx() }),
    restorePhases,
  );
  const wipeAndInsert = performance.now() - t1;
  console.log(`backup phases: ${backupPhases.join(', ')}; restore phases: ${restorePhases.join(', ')}`);
  console.log(
    `backup of ${OPERATIONS.toLocaleString('en')} operations: median ${median(backups).toFixed(0)} ms; ` +
      `restore: median ${median(restores).toFixed(0)} ms over ${RUNS} runs (the page's own restore of the same file ${median(pageRestores).toFixed(0)} ms); ` +
      `container ${(size / 1024 / 1024).toFixed(2)} MiB`,
  );
  console.log(`backup: peak heap +${mib(median(heaps))}`);
  const file = findDatabase(headlessHost().dataHome);
  const rawBinary = resolve(process.env.BUILD_DIR || 'build', 'bin', 'raw_sqlite_backup');
  const raw = JSON.parse(execFileSync(rawBinary, [file, fx.book.id, String(RUNS)], { encoding: 'utf8' })) as {
    backup: number;
    restore: number;
    fair_restore: number;
  };
  console.log(
    `beside raw SQLite (load ${readFileSync('/proc/loadavg', 'utf8').trim()}): ` +
      `backup ${median(backups).toFixed(0)} ms against ${raw.backup.toFixed(0)} ms, ratio ${(median(backups) / raw.backup).toFixed(2)} (target <= 1.5); ` +
      `restore ${median(restores).toFixed(0)} ms against ${raw.restore.toFixed(0)} ms, ratio ${(median(restores) / raw.restore).toFixed(2)}`,
  );
  // The fair baseline: the same rows deleted and inserted in one transaction through prepared
  // statements, search triggers suspended and the index rebuilt once, the document already read.
  console.log(
    `restore beside the fair baseline ${raw.fair_restore.toFixed(0)} ms: the whole restore ${median(restores).toFixed(0)} ms, ` +
      `ratio ${(median(restores) / raw.fair_restore).toFixed(2)}; its wipe and insert alone ${wipeAndInsert.toFixed(0)} ms, ` +
      `ratio ${(wipeAndInsert / raw.fair_restore).toFixed(2)} (target <= 1.5)`,
  );
  console.log(
    `RESULT ${JSON.stringify({ restore: median(restores), pageRestore: median(pageRestores), wipeAndInsert, fair: raw.fair_restore, load: readFileSync('/proc/loadavg', 'utf8').split(' ')[0] })}`,
  );
});

function findDatabase(folder: string): string {
  for (const entry of readdirSync(folder, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && entry.name === 'quorva.sqlite')
      return join(entry.parentPath ?? entry.path, entry.name);
  }
  throw new Error(`no quorva.sqlite below ${folder}`);
}
