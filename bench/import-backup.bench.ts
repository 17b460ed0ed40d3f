// What the person waits for in an import into a large book, with the automatic backup before it
// on and off: from the file's choice to its preview (the backup runs beside it), and from the
// click to the done banner. The same handlers as the wizard's, through the headless host, the
// two settings alternated round by round into the same book. Also the write's growth with the
// book: the click to done with the backup off into an empty book beside the large one, by stage.
// Prints figures beside their baseline of the same run; asserts nothing about time.
//   npx vitest run --config bench/import-backup.vitest.config.ts
// QUORVA_IMPORT_BACKUP_BOOK (operations already in the book, 100,000), _ROWS (the import, 10,000),
// _ROUNDS (3), _LOOK_MS (3000: the preview's reading, between the waits).
import { mkdtempSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import type { ReadyStore } from '@data/store';
import { createBackupActions, LocalSnapshotStore } from '@exchange/backup';
import type { RunningProgress } from '@exchange/import/apply';
import { pickImportFile } from '@exchange/import/pick';
import { setAutobackupOnImport } from '@repositories/autobackup';
import { listCategories } from '@repositories/category-reads';
import { listCounterparties } from '@repositories/counterparty-reads';
import { applyImportBatch } from '@repositories/import-batches';
import type { Db } from '@repositories/statements';
import { countRows, sql } from '@repositories/testing';
import { createImportActions, type ImportHost } from '@shell/actions/import';
import { createAppStore, initialAppState } from '@shell/state';
import { it } from 'vitest';
import { csv } from './import-files.mjs';
import { bookWithPickedFile, csvPreview, expenseDrafts } from './import-setup';
import { sized } from './smoke';

const env = (name: string, full: number, smoke: number) =>
  Number(process.env[`QUORVA_IMPORT_BACKUP_${name}`] ?? sized(full, smoke));
const BOOK = env('BOOK', 100_000, 300);
const ROWS = env('ROWS', 10_000, 100);
const ROUNDS = env('ROUNDS', 3, 1);
// The person's look at the preview before the click, in every mode alike; counted in no wait.
const LOOK_MS = env('LOOK_MS', 3000, 0);
const DAY = 86_400_000;
// The backup off, on (from the pick), and on as before (at the click).
type Mode = 'off' | 'on' | 'click';
const MODES: readonly Mode[] = ['on', 'off', 'click'];

const dir = mkdtempSync(join(tmpdir(), 'quorva-import-backup-bench-'));
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] as number;
const f0 = (ms: number) => `${ms.toFixed(0)} ms`;

async function setUp(bookSize: number) {
  const file = join(dir, `import-${ROWS}.csv`);
  writeFileSync(file, csv(ROWS));
  const { db, ctx, fx } = await bookWithPickedFile(dir, file);
  const deviceId = 'device-bench';
  const t0 = performance.now();
  for (let from = 0; from < bookSize; from += 20_000) {
    const rows = expenseDrafts(fx.card.id, {
      from,
      to: Math.min(from + 20_000, bookSize),
      startAt: 1_600_000_000_000,
      amountMinor: (i) => (i % 5000) + 1,
      raw: (i) => `seed ${i}`,
    });
    await applyImportBatch(db, { bookId: fx.book.id, source: 'csv', fileName: 'seed.csv', rows }, ctx());
  }
  const seeded = performance.now() - t0;
  // Each automatic backup a day after the last, so none is coalesced into the one before.
  let clock = Date.now();
  const now = () => clock;
  const store = { db, deviceId, ctx, book: fx.book } as unknown as ReadyStore;
  const backups = createBackupActions({
    db,
    deviceId,
    appVersion: async () => '0.0.0-bench',
    files: new LocalSnapshotStore(),
    openBookId: () => fx.book.id,
    retainDays: async () => 0,
    setState: () => {},
    ctx,
    banner: () => {},
    humanize: (e) => String(e),
    afterRestore: async () => {},
    now,
  });
  const stages: [string, number][] = [];
  const state = createAppStore(initialAppState('summary'));
  const host: ImportHost = {
    state,
    store: () => store,
    // The wizard's next import finds what the last one made.
    refreshAll: async () => {
      state.set({
        categories: await listCategories(db, fx.book.id),
        counterparties: (await listCounterparties(db, fx.book.id)) as never,
      });
    },
    reloadBooks: async () => {},
    notifyDataChanged: () => {},
    closeOverlay: () => {},
    showBanner: (text, kind) => {
      if (kind === 'error') throw new Error(text ?? '');
    },
  };
  // Off for a round that takes the backup at the click, as the import did before.
  let early = true;
  const actions = createImportActions(host, {
    hasHost: () => true,
    pick: (onNoHost, onChosen) =>
      pickImportFile({ hasHost: () => true, onNoHost, ...(onChosen && early && { onChosen }) }),
    backups: () => ({
      takeSnapshot: (kind) => backups.takeSnapshotOfOpenBook(kind),
      reloadSnapshots: () => backups.reloadSnapshots(),
    }),
    log: (message, ...details) => {
      if (/failed/.test(message)) console.warn(message, ...details);
    },
  });
  actions.progress.subscribe(() => {
    const p: RunningProgress | null = actions.progress.get();
    const key = p ? (p.stages[p.stageIndex]?.key ?? '?') : 'end';
    if (stages.at(-1)?.[0] !== key) stages.push([key, performance.now()]);
  });

  /** One import with the backup off, from the pick, or at the click: its waits, and the click's stages. */
  async function run(mode: Mode) {
    early = mode === 'on';
    await setAutobackupOnImport(db as Db, mode !== 'off', clock);
    clock += DAY;
    const t0 = performance.now();
    const picked = await actions.handlePickImportFile();
    if (!picked) throw new Error('no file picked');
    const { mapping, previewRows } = await csvPreview(picked);
    const preview = performance.now() - t0;
    await new Promise((r) => setTimeout(r, LOOK_MS));
    stages.length = 0;
    const t1 = performance.now();
    await actions.handleImportRows({
      fileName: 'bench.csv',
      source: 'csv',
      accountId: fx.card.id,
      currency: 'RUB',
      mapping,
      previewRows,
    });
    const done = performance.now() - t1;
    const byStage = stages
      .slice(0, -1)
      .map(([key, at], i) => `${key} ${f0((stages[i + 1]?.[1] ?? at) - at)}`)
      .join(', ');
    return { preview, done, byStage };
  }
  // A first import, not timed, makes the file's categories and counterparties: every timed one
  // meets them made, as a second import of the same bank's file does.
  await run('off');
  return { db, bookId: fx.book.id, seeded, run };
}

const load = () =>
  loadavg()
    .map((x) => x.toFixed(1))
    .join(' ');

it('import into a large book with the backup before it on and off', async () => {
  console.log(`load average at start: ${load()}`);
  const large = await setUp(BOOK);
  console.log(`book of ${BOOK.toLocaleString('en')} operations seeded in ${f0(large.seeded)}`);
  const times: Record<Mode, { preview: number; done: number }[]> = { on: [], off: [], click: [] };
  for (let round = 0; round < ROUNDS; round++) {
    // Alternated, the order turned each round, into the same (growing) book.
    const order = MODES.map((_, i) => MODES[(i + round) % MODES.length] as Mode);
    for (const mode of order) {
      const ops = await countRows(large.db, 'transaction', sql`"book_id" = ${large.bookId}`);
      const r = await large.run(mode);
      times[mode].push(r);
      console.log(
        `round ${round + 1}, backup ${mode.padEnd(5)}, book ${ops.toLocaleString('en')}: pick to preview ${f0(r.preview)}, click to done ${f0(r.done)} (${r.byStage})`,
      );
    }
  }
  const { on, off, click } = times;
  const m = (xs: { preview: number; done: number }[], k: 'preview' | 'done') => median(xs.map((x) => x[k]));
  const waits = (xs: typeof on) => m(xs, 'preview') + m(xs, 'done');
  const ratio = (xs: typeof on, k: 'preview' | 'done') => (m(xs, k) / m(off, k)).toFixed(2);
  console.log(
    `medians of ${ROUNDS}, against the backup off: pick to preview off ${f0(m(off, 'preview'))}, on ${f0(m(on, 'preview'))} = ${ratio(on, 'preview')} × (at the click ${ratio(click, 'preview')} ×); click to done off ${f0(m(off, 'done'))}, on ${f0(m(on, 'done'))} = ${ratio(on, 'done')} × (at the click ${f0(m(click, 'done'))} = ${ratio(click, 'done')} ×); both waits on ${(waits(on) / waits(off)).toFixed(2)} ×, at the click ${(waits(click) / waits(off)).toFixed(2)} ×`,
  );

  // The write's growth: the same import with the backup off into a book that holds only the first.
  const empty = await setUp(0);
  const alone: number[] = [];
  for (let round = 0; round < ROUNDS; round++) {
    const r = await empty.run('off');
    alone.push(r.done);
    console.log(`small book, backup off, round ${round + 1}: click to done ${f0(r.done)} (${r.byStage})`);
  }
  console.log(
    `load average at end: ${load()}; click to done with the backup off: ${BOOK.toLocaleString('en')}-operation book ${f0(m(off, 'done'))}, a book of ${ROWS.toLocaleString('en')} ${f0(median(alone))} = ${(m(off, 'done') / median(alone)).toFixed(2)} ×`,
  );
});
