// A backup and a restore of a book of 100,000 operations through the headless host: the backup
// (collect, serialise, gzip, write the file) and the restore (read, unpack, check, one batch).
// Prints the medians and the container's size; asserts nothing about time.
import { getBatchExecutor } from '@data/adapter';
import { newId } from '@data/ids';
import { freshStore } from '@data/testing';
import { createBackupActions, initialBackupState, LocalSnapshotStore } from '@exchange/backup';
import { restoreBookSnapshot } from '@exchange/format';
import { insertSlices } from '@exchange/format/statements';
import { bookWithAccounts, contexts } from '@repositories/testing';
import { it } from 'vitest';

const OPERATIONS = 100_000;
const RUNS = 5;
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

  const backups: number[] = [];
  let id = '';
  let size = 0;
  for (let run = 0; run < RUNS; run++) {
    const t0 = performance.now();
    const entry = await actions.takeSnapshot(fx.book.id, 'manual');
    backups.push(performance.now() - t0);
    id = entry.id;
    size = entry.byteSize;
  }
  const restores: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    const t0 = performance.now();
    const blob = await files.read(id);
    await restoreBookSnapshot(store.db, blob, { bookId: fx.book.id, ctx: store.ctx() });
    restores.push(performance.now() - t0);
  }
  console.log(
    `backup of ${OPERATIONS.toLocaleString('en')} operations: median ${median(backups).toFixed(0)} ms; ` +
      `restore: median ${median(restores).toFixed(0)} ms over ${RUNS} runs; ` +
      `container ${(size / 1024 / 1024).toFixed(2)} MiB`,
  );
});
