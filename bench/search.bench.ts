// The write path and the search of the operations through the headless host, each figure beside
// its baseline measured in the same run:
//   - an insert of 100,000 operations in one batch (as a restore, an import or a pull sends them)
//     with the schema's triggers, with no trigger at all, and with the six-UPDATE triggers the
//     schema had before the host folded the text itself;
//   - a word search (first 50 matches, the count, a word found nowhere) at 25k, 50k and 100k
//     operations, through the trigram index and as the scan of every description it replaced.
// Prints medians and ratios; asserts nothing about time.
//   npx vitest run --config bench/search.vitest.config.ts
import { readFileSync } from 'node:fs';
import { getBatchExecutor } from '@data/adapter';
import { newId } from '@data/ids';
import { freshStore } from '@data/testing';
import { insertSlices } from '@format/statements';
import { testScript } from '@host/testing';
import { type Db, type SqlValue, selectRows } from '@repositories/statements';
import { bookWithAccounts, contexts } from '@repositories/testing';
import { countTransactions, listTransactions } from '@repositories/transactions';
import { sql } from 'drizzle-orm';
import { it } from 'vitest';
import { cpuMs } from './cpu';
import { sized } from './smoke';

const OPERATIONS = sized(100_000, 2_000);
const STEPS = [OPERATIONS / 4, OPERATIONS / 2, OPERATIONS];
const RUNS = Number(process.env.QUORVA_BENCH_RUNS ?? sized(3, 1));
const SEARCH_RUNS = sized(30, 2);
const WORDS = [
  'продукты',
  'кофе',
  'такси',
  'обед',
  'бензин',
  'подписка',
  'подарок',
  'ремонт',
  'кино',
  'книги',
];
const RARE = 'аптека'; // about one operation in a hundred

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] as number;

async function time(runs: number, fn: () => Promise<unknown>): Promise<number> {
  await fn();
  const out: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    await fn();
    out.push(performance.now() - t0);
  }
  return median(out);
}

const COLUMNS = [
  'id',
  'book_id',
  'account_id',
  'kind',
  'amount_minor',
  'currency',
  'occurred_at',
  'description',
  'created_at',
  'updated_at',
  'hlc',
  'device_id',
];

/** The operation triggers of the schema that preceded the host's folding function. */
function oldTriggers(): string[] {
  const text = readFileSync(
    new URL('../native/migrations/0031_search_norm_shallow_triggers.sql', import.meta.url),
    'utf8',
  );
  return [...text.matchAll(/CREATE TRIGGER trg_transaction_description_norm_\w+ [\s\S]*?\nEND;/g)].map((m) =>
    m[0].slice(0, -1),
  );
}

it('insert and search benchmark', async () => {
  const store = await freshStore();
  const db: Db = store.db;
  const run = getBatchExecutor(db);
  if (!run) throw new Error('no batch executor');
  const { ctx } = contexts();
  const fx = await bookWithAccounts(db, ctx);
  const w = ctx();
  let seed = 42;
  const rand = () => {
    seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31;
    return seed / 2 ** 31;
  };
  const makeRows = (from: number, n: number): SqlValue[][] =>
    Array.from({ length: n }, (_, k) => {
      const i = from + k;
      const word = rand() < 0.01 ? RARE : (WORDS[Math.floor(rand() * WORDS.length)] as string);
      return [
        newId(),
        fx.book.id,
        i % 2 ? fx.card.id : fx.cash.id,
        'expense',
        -(i + 1) * 100,
        'RUB',
        1_700_000_000_000 + i * 60_000,
        `${word} №${i} Оплата`,
        w.now,
        w.now,
        w.hlc,
        w.deviceId,
      ];
    });

  const current = (
    await selectRows<{ sql: string }>(
      db,
      sql`SELECT "sql" FROM "sqlite_master" WHERE "type" = 'trigger' AND "tbl_name" = 'transaction' ORDER BY "name"`,
      ['sql'],
    )
  ).map((r) => r.sql);
  const names = (texts: string[]) => texts.map((t) => /CREATE TRIGGER (\w+)/.exec(t)?.[1] as string);
  const variants: Record<'now' | 'none' | 'before', string[]> = {
    now: current,
    none: [],
    before: oldTriggers(),
  };
  let installed = current;
  // The page's connections change no schema: the triggers are swapped on the test lane.
  const install = async (texts: string[]) => {
    await testScript([...names(installed).map((n) => `DROP TRIGGER IF EXISTS "${n}"`), ...texts].join(';\n'));
    installed = texts;
  };
  // Emptied without the triggers: only the insert is measured.
  const wipe = async () => {
    const keep = installed;
    await install([]);
    // A control insert of the index, which only the test lane may send.
    await testScript(
      `DELETE FROM "transaction" WHERE "book_id" = '${fx.book.id}';
       INSERT INTO "transaction_search" ("transaction_search") VALUES ('delete-all')`,
    );
    await install(keep);
  };

  const rows = makeRows(0, OPERATIONS);
  const statements = insertSlices('transaction', COLUMNS, rows);
  const inserts: Record<keyof typeof variants, number[]> = { now: [], none: [], before: [] };
  const hostCpu: Record<keyof typeof variants, number[]> = { now: [], none: [], before: [] };
  for (let r = 0; r < RUNS; r++) {
    for (const v of ['now', 'none', 'before'] as const) {
      await install(variants[v]);
      await wipe();
      const t0 = performance.now();
      const c0 = cpuMs().host;
      await run(statements);
      inserts[v].push(performance.now() - t0);
      hostCpu[v].push(cpuMs().host - c0);
    }
  }
  await install(current);
  await wipe();

  // Search at growing sizes, the index against the scan it replaced.
  const scanQuery = (needle: string, count: boolean) =>
    sql`SELECT ${count ? sql`count(*)` : sql`t."id", t."description"`} FROM "transaction" t NOT INDEXED
        WHERE t."book_id" = ${fx.book.id} AND t."deleted_at" IS NULL AND t."status" = 'completed'
          AND (instr(t."description_norm", ${needle}) > 0
            OR t."category_id" IN (SELECT c."id" FROM "category" c WHERE c."book_id" = ${fx.book.id} AND instr(c."name_norm", ${needle}) > 0)
            OR t."counterparty_id" IN (SELECT p."id" FROM "counterparty" p WHERE instr(p."name_norm", ${needle}) > 0))
        ${count ? sql`` : sql`ORDER BY t."occurred_at" DESC, t."id" DESC LIMIT 50`}`;
  const searches: string[] = [];
  let have = 0;
  for (const size of STEPS) {
    await run(insertSlices('transaction', COLUMNS, rows.slice(have, size)));
    have = size;
    const f = {
      first: await time(SEARCH_RUNS, () =>
        listTransactions(db, { bookId: fx.book.id, search: RARE, limit: 50 }),
      ),
      firstScan: await time(SEARCH_RUNS, () => db.all(scanQuery(RARE, false))),
      count: await time(SEARCH_RUNS, () => countTransactions(db, { bookId: fx.book.id, search: RARE })),
      countScan: await time(SEARCH_RUNS, () => db.all(scanQuery(RARE, true))),
      none: await time(SEARCH_RUNS, () =>
        listTransactions(db, { bookId: fx.book.id, search: 'нигде', limit: 50 }),
      ),
      noneScan: await time(SEARCH_RUNS, () => db.all(scanQuery('нигде', false))),
    };
    const line = (label: string, a: number, b: number) =>
      `    ${label.padEnd(34)} ${a.toFixed(2).padStart(7)} ms  scan ${b.toFixed(2).padStart(7)} ms  ratio ${(a / b).toFixed(3)}`;
    searches.push(
      `  ${size.toLocaleString('en')} operations:`,
      line('first 50 matches of a rare word', f.first, f.firstScan),
      line("count of the word's matches", f.count, f.countScan),
      line('a word found nowhere', f.none, f.noneScan),
    );
  }
  const load = readFileSync('/proc/loadavg', 'utf8').trim();
  const now = median(inserts.now);
  const none = median(inserts.none);
  const before = median(inserts.before);
  console.log(
    [
      `insert and search benchmark (load ${load}); medians of ${RUNS} inserts and ${SEARCH_RUNS} searches`,
      `  insert of ${OPERATIONS.toLocaleString('en')} operations in one batch:`,
      `    with the triggers          ${now.toFixed(0).padStart(6)} ms  ratio to trigger-free ${(now / none).toFixed(2)} (target <= 1.5)`,
      `    trigger-free               ${none.toFixed(0).padStart(6)} ms`,
      `    with the six-UPDATE ones   ${before.toFixed(0).padStart(6)} ms  ratio to trigger-free ${(before / none).toFixed(2)}`,
      `    host CPU: with the triggers ${median(hostCpu.now).toFixed(0)} ms, trigger-free ${median(hostCpu.none).toFixed(0)} ms (ratio ${(median(hostCpu.now) / median(hostCpu.none)).toFixed(2)}), six-UPDATE ${median(hostCpu.before).toFixed(0)} ms (ratio ${(median(hostCpu.before) / median(hostCpu.none)).toFixed(2)})`,
      `    (runs: now ${inserts.now.map((x) => x.toFixed(0)).join(', ')}; none ${inserts.none.map((x) => x.toFixed(0)).join(', ')}; before ${inserts.before.map((x) => x.toFixed(0)).join(', ')})`,
      '  word search through the index against the scan (target < 10 ms at 100k):',
      ...searches,
    ].join('\n'),
  );
});
