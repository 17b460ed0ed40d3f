// Import through the road a user takes: the file picked in the (scripted) native dialog and
// read through the host, parsed, mapped, and applied by the same handler the wizard calls, to
// idle. Prints each phase and the peak memory of the page process and of the host, the QIF
// import's time beside a bulk insert of the rows it writes (bench/raw_sqlite_import.cpp), the
// database's size by table, and the time and sizes of the base-clock migration over the imported
// book; asserts nothing about time.
//   npx vitest run --config bench/import-pipeline.vitest.config.ts
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { handleImportFromParser, handleImportRows, type ImportApplyContext } from '@exchange/import/apply';
import { pickedFileBytes, pickImportFile } from '@exchange/import/pick';
import { parserFor } from '@exchange/import/registry';
import { headlessBinaryPath } from '@host/headless';
import { listAccounts } from '@repositories/accounts';
import { eventPayloadSql, PAYLOAD_SHAPES_SQL, type PayloadShape } from '@repositories/insert-payloads';
import { countRows, sql } from '@repositories/testing';
import { it } from 'vitest';
import { cpuMs } from './cpu';
import { csv, qif } from './import-files.mjs';
import { bookWithPickedFile, csvPreview } from './import-setup';
import { SMOKE } from './smoke';

const dir = mkdtempSync(join(tmpdir(), 'quorva-import-bench-'));

/** Peak resident memory of the headless host, a child of this process, in MB. */
function hostPeakMb(): number {
  let peak = 0;
  for (const task of readdirSync('/proc/self/task')) {
    let children = '';
    try {
      children = readFileSync(`/proc/self/task/${task}/children`, 'utf8');
    } catch {
      continue;
    }
    for (const pid of children.split(/\s+/).filter(Boolean)) {
      try {
        const m = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
        if (m) peak = Math.max(peak, Number(m[1]) / 1024);
      } catch {
        // Gone already.
      }
    }
  }
  return peak;
}

/** CPU spent since `from`, as the figures print it. */
function cpuSince(from: { page: number; host: number }): string {
  const now = cpuMs();
  return `cpu page ${(now.page - from.page).toFixed(0)} ms, host ${(now.host - from.host).toFixed(0)} ms`;
}

async function setUp(path: string) {
  const { db, ctx, fx, root } = await bookWithPickedFile(dir, path);
  const app: ImportApplyContext = {
    db,
    ctx,
    bookId: fx.book.id,
    accounts: await listAccounts(db, fx.book.id),
    categories: [],
    counterparties: [],
    autobackup: { onImport: false, onImportRollback: false },
    takeSnapshot: async () => {},
    reloadBackups: async () => {},
    setProgress: () => {},
    reloadBook: async () => {},
    signalDataChange: () => {},
    closeWizard: () => {},
    banner: (kind, text) => {
      if (kind === 'error') throw new Error(text);
    },
    humanize: (e) => String(e),
    log: () => {},
    sleep: async () => {},
  };
  return { db, fx, app, root };
}

const MIB = 1024 * 1024;
const mib = (bytes: number) => `${(bytes / MIB).toFixed(1)} MiB`;

/**
 * The database's size after an import, by table, beside the baseline of the same run: the
 * operations alone as the schema's operations table and its indexes hold them. Per table through
 * the sqlite3 shell's dbstat, where the shell is installed (the page's connections have no dbstat).
 */
function databaseFile(root: string): string | undefined {
  return execFileSync('find', [root, '-name', 'quorva.sqlite'], { encoding: 'utf8', timeout: 20_000 })
    .trim()
    .split('\n')[0];
}

/** Bytes in use by table with its indexes, largest first, through the sqlite3 shell's dbstat. */
function tableSizes(file: string): [string, number][] {
  const out = execFileSync(
    'sqlite3',
    [
      '-readonly',
      file,
      'SELECT coalesce(i.tbl_name, d.name), sum(d.pgsize) FROM dbstat d LEFT JOIN sqlite_master i ON i.name = d.name GROUP BY 1 ORDER BY 2 DESC',
    ],
    { encoding: 'utf8', input: '', timeout: 60_000 },
  );
  return out
    .trim()
    .split('\n')
    .map((l) => {
      const [name, bytes] = l.split('|');
      return [name as string, Number(bytes)];
    });
}

async function sizeReport(root: string): Promise<string> {
  const found = databaseFile(root);
  if (!found) return 'database file not found';
  let tables: [string, number][] = [];
  try {
    tables = tableSizes(found);
  } catch (e) {
    return `database file ${mib(statSync(found).size)} (no figures by table: ${String(e).split('\n')[0]})`;
  }
  // Read through the write-ahead log, which the file alone may not hold yet.
  const total = tables.reduce((sum, [, b]) => sum + b, 0);
  const ops = tables.find(([n]) => n === 'transaction')?.[1] ?? 0;
  const all = tables
    .filter(([, b]) => b >= 64 * 1024)
    .map(([n, b]) => `${n} ${mib(b)}`)
    .join(', ');
  return `database ${mib(total)} (by table with its indexes: ${all}); the operations table with its indexes alone ${mib(ops)}, the database ${(total / ops).toFixed(2)} × it`;
}

/**
 * The baseline of the import's time: the rows it writes, inserted by prepared statements in one
 * transaction into a copy of the same book (bench/raw_sqlite_import.cpp, beside the host).
 */
function bulkInsertMs(root: string, bookId: string, accountId: string, n: number): number | null {
  const raw = join(dirname(headlessBinaryPath()), 'raw_sqlite_import');
  const file = databaseFile(root);
  if (!existsSync(raw) || !file) return null;
  const out = execFileSync(raw, [file, bookId, accountId, String(n)], { encoding: 'utf8', timeout: 600_000 });
  return (JSON.parse(out) as { ms: number }).ms;
}

const MIGRATION = join(import.meta.dirname, '..', 'native', 'migrations', '0038_row_base_clock.sql');

/** The base clocks written out as one clock a field, as a book before the migration holds them. */
const UNFOLD = `PRAGMA legacy_alter_table = ON;
BEGIN;
CREATE TABLE field_clock_old (table_name TEXT NOT NULL, row_id TEXT NOT NULL, field_name TEXT NOT NULL,
  hlc TEXT NOT NULL, device_id TEXT NOT NULL, PRIMARY KEY (table_name, row_id, field_name)) WITHOUT ROWID;
INSERT INTO field_clock_old SELECT table_name, row_id, field_name, hlc, device_id FROM field_clock;
DROP VIEW field_clock;
DROP TABLE field_clock_stored;
DROP TABLE row_base_clock;
DROP TABLE clock_column;
ALTER TABLE field_clock_old RENAME TO field_clock;
UPDATE app_setting SET value = '37' WHERE key = 'schema_version';
COMMIT;
VACUUM;`;

/**
 * The migration over the imported book: a copy unfolded to one clock a field, then the migration's
 * script run on it through the sqlite3 shell (SQLite alone, as the host's runner runs it).
 */
function migrationReport(root: string): string {
  const file = databaseFile(root);
  if (!file) return 'database file not found';
  const work = mkdtempSync(join(tmpdir(), 'quorva-migrate-bench-'));
  try {
    const copy = join(work, 'copy.sqlite');
    execFileSync('sqlite3', [file, `.backup '${copy}'`], { input: '', timeout: 120_000 });
    execFileSync('sqlite3', [copy], { input: UNFOLD, timeout: 600_000 });
    const before = statSync(copy).size;
    const clocksBefore = tableSizes(copy).find(([n]) => n === 'field_clock')?.[1] ?? 0;
    const t0 = performance.now();
    execFileSync('sqlite3', [copy], {
      input: `PRAGMA legacy_alter_table = ON;
BEGIN;
${readFileSync(MIGRATION, 'utf8')}
COMMIT;`,
      timeout: 600_000,
    });
    const took = performance.now() - t0;
    const after = statSync(copy).size;
    const sizes = tableSizes(copy);
    const clocksAfter = sizes
      .filter(([n]) => n === 'field_clock_stored' || n === 'row_base_clock' || n === 'clock_column')
      .reduce((sum, [, b]) => sum + b, 0);
    const inUse = sizes.reduce((sum, [, b]) => sum + b, 0);
    execFileSync('sqlite3', [copy, 'VACUUM'], { input: '', timeout: 600_000 });
    return `migration to base clocks ${took.toFixed(0)} ms; file ${mib(before)} before, ${mib(after)} after (${mib(inUse)} in use, ${mib(statSync(copy).size)} once vacuumed); clocks ${mib(clocksBefore)} before, ${mib(clocksAfter)} after`;
  } catch (e) {
    return `no migration figures: ${String(e).split('\n')[0]}`;
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

const PAYLOAD_MIGRATION = join(
  import.meta.dirname,
  '..',
  'native',
  'migrations',
  '0039_insert_payload_from_row.sql',
);

/** Every insert read from its row written out as its own payload, as a book before that migration holds it. */
const WRITE_OUT_PAYLOADS = `BEGIN;
UPDATE "transaction" SET "is_pending" = "is_pending";
DROP TRIGGER trg_transaction_insert_payload_upd;
DROP TRIGGER trg_transaction_insert_payload_del;
DROP INDEX idx_sync_event_kept;
DROP TABLE journal_shape;
UPDATE app_setting SET value = '38' WHERE key = 'schema_version';
COMMIT;
VACUUM;`;

/** The migration that reads inserts from their rows, over a copy of the book written out as before it. */
function payloadMigrationReport(root: string): string {
  const file = databaseFile(root);
  if (!file) return 'database file not found';
  const work = mkdtempSync(join(tmpdir(), 'quorva-migrate-bench-'));
  try {
    const copy = join(work, 'copy.sqlite');
    execFileSync('sqlite3', [file, `.backup '${copy}'`], { input: '', timeout: 120_000 });
    execFileSync('sqlite3', [copy], { input: WRITE_OUT_PAYLOADS, timeout: 600_000 });
    const before = statSync(copy).size;
    const journal = (f: string) => tableSizes(f).find(([n]) => n === 'sync_event')?.[1] ?? 0;
    const journalBefore = journal(copy);
    execFileSync(
      'sqlite3',
      [copy, 'CREATE TABLE "payload_before" AS SELECT "id", "payload" FROM "sync_event"'],
      {
        input: '',
        timeout: 600_000,
      },
    );
    const t0 = performance.now();
    execFileSync('sqlite3', [copy], {
      input: `BEGIN;\n${readFileSync(PAYLOAD_MIGRATION, 'utf8')}\nCOMMIT;`,
      timeout: 600_000,
    });
    const took = performance.now() - t0;
    const journalAfter = journal(copy);
    // Every payload as read after it, against the one written before it.
    const shapes = execFileSync('sqlite3', ['-json', copy, PAYLOAD_SHAPES_SQL], {
      encoding: 'utf8',
      input: '',
    });
    const read = eventPayloadSql('e', shapes.trim() === '' ? [] : (JSON.parse(shapes) as PayloadShape[]));
    const [changed, folded] = execFileSync(
      'sqlite3',
      [
        copy,
        `SELECT count(*) FILTER (WHERE b."payload" IS NOT ${read}),
           count(*) FILTER (WHERE substr(e."payload", 1, 1) = '@')
         FROM "payload_before" b JOIN "sync_event" e ON e."id" = b."id"; DROP TABLE "payload_before";`,
      ],
      { encoding: 'utf8', input: '', timeout: 600_000 },
    )
      .trim()
      .split('|');
    execFileSync('sqlite3', [copy, 'VACUUM'], { input: '', timeout: 600_000 });
    return `migration to inserts read from their rows ${took.toFixed(0)} ms; journal ${mib(journalBefore)} before, ${mib(journalAfter)} after, ${folded} inserts read from their rows, ${changed} payloads read otherwise than before; file ${mib(before)} before, ${mib(statSync(copy).size)} once vacuumed`;
  } catch (e) {
    return `no migration figures: ${String(e).split('\n')[0]}`;
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

const ms = (t0: number) => `${(performance.now() - t0).toFixed(0)} ms`;

async function runQif(n: number) {
  const path = join(dir, `bench-${n}.qif`);
  writeFileSync(path, qif(n));
  const { db, fx, app, root } = await setUp(path);
  const bulk = bulkInsertMs(root, fx.book.id, fx.card.id, n);
  const cpu0 = cpuMs();
  const t0 = performance.now();
  const file = await pickImportFile({ hasHost: () => true, onNoHost: () => {} });
  const read = ms(t0);
  const t1 = performance.now();
  const parser = parserFor('coinkeeper')!;
  const result = await parser.parse({
    bytes: await pickedFileBytes(file!),
    fileName: 'bench.qif',
    hints: { currency: 'RUB' },
  });
  const parse = ms(t1);
  const t2 = performance.now();
  await handleImportFromParser(app, {
    source: 'coinkeeper',
    sourceLabel: 'CoinKeeper',
    fileName: 'bench.qif',
    result,
  });
  const applyMs = performance.now() - t2;
  const apply = ms(t2);
  const totalMs = performance.now() - t0;
  const written = await countRows(db, 'transaction', sql`"import_batch_id" IS NOT NULL`);
  console.log(
    `QIF ${n.toLocaleString('en')}: total ${ms(t0)} (read ${read}, parse ${parse}, apply ${apply}; ${cpuSince(cpu0)}); ${written} operations; peak RSS page ${(process.resourceUsage().maxRSS / 1024).toFixed(0)} MB, host ${hostPeakMb().toFixed(0)} MB`,
  );
  if (bulk !== null) {
    console.log(
      `QIF ${n.toLocaleString('en')}: bulk insert of the same rows ${bulk.toFixed(0)} ms; the import ${(totalMs / bulk).toFixed(2)} × it, its apply ${(applyMs / bulk).toFixed(2)} × it`,
    );
  }
  console.log(`QIF ${n.toLocaleString('en')}: ${await sizeReport(root)}`);
  console.log(`QIF ${n.toLocaleString('en')}: ${migrationReport(root)}`);
  console.log(`QIF ${n.toLocaleString('en')}: ${payloadMigrationReport(root)}`);
}

async function runCsv(n: number) {
  const path = join(dir, `bench-${n}.csv`);
  writeFileSync(path, csv(n));
  const { db, fx, app } = await setUp(path);
  const cpu0 = cpuMs();
  const t0 = performance.now();
  const file = await pickImportFile({ hasHost: () => true, onNoHost: () => {} });
  const read = ms(t0);
  const t1 = performance.now();
  const { mapping, previewRows } = await csvPreview(file!);
  const parse = ms(t1);
  const t2 = performance.now();
  await handleImportRows(app, {
    fileName: 'bench.csv',
    source: 'csv',
    accountId: fx.card.id,
    currency: 'RUB',
    mapping,
    previewRows,
  });
  const apply = ms(t2);
  const written = await countRows(db, 'transaction', sql`"import_batch_id" IS NOT NULL`);
  console.log(
    `CSV ${n.toLocaleString('en')}: total ${ms(t0)} (read ${read}, parse and map ${parse}, apply ${apply}; ${cpuSince(cpu0)}); ${written} operations; peak RSS page ${(process.resourceUsage().maxRSS / 1024).toFixed(0)} MB, host ${hostPeakMb().toFixed(0)} MB`,
  );
}

// QUORVA_IMPORT_BENCH picks runs by name (e.g. "qif-10000"); all of them by default.
const RUNS: [string, () => Promise<void>][] = SMOKE
  ? [
      ['qif-500', () => runQif(500)],
      ['csv-500', () => runCsv(500)],
    ]
  : [
      ['qif-10000', () => runQif(10_000)],
      ['qif-100000', () => runQif(100_000)],
      ['csv-100000', () => runCsv(100_000)],
    ];
const picked = process.env.QUORVA_IMPORT_BENCH?.split(',');

it('import pipeline benchmark', async () => {
  for (const [name, run] of RUNS) if (!picked || picked.includes(name)) await run();
});
