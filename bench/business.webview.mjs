// The business dashboard, taxes, receivables and analytics screens (load and first render, as the
// shell loads them) on a business book of 100 000 operations, in the real web view, beside the
// overview summary's own reads of the same book; with "before", measured again on the same book
// with the period sums' index replaced by the plain (book, time) one. Needs a built application
// (scripts/build.sh). Usage: node bench/business.webview.mjs [operations] [runs] [before|profile]
// or [operations] [runs] compare <commit>: the screens' loaders of that commit are timed beside
// the current ones, interleaved, on the same book.
// With "profile", prints per screen the median run's statements (start and end from the run's
// start, rows) and the script time after the last answer, in place of the figures.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { repoRoot, startApp, waitFor } from '../e2e/harness.mjs';

const operations = Number(process.argv[2] ?? 100_000);
const runs = Number(process.argv[3] ?? 15);
const before = process.argv[4] === 'before';
const profile = process.argv[4] === 'profile';
const compareRef = process.argv[4] === 'compare' ? process.argv[5] : undefined;
if (process.argv[4] === 'compare' && !compareRef) throw new Error('compare needs a commit');
execFileSync(
  'npx',
  ['vite', 'build', '--config', 'bench/business-bench.vite.config.ts', '--logLevel', 'warn'],
  {
    cwd: repoRoot,
    stdio: 'inherit',
  },
);
const bundle = readFileSync(join(repoRoot, 'bench/.out/business-bench/business-bench.js'), 'utf8');
const beforeBundle = compareRef ? buildBefore(compareRef) : null;

/** The loaders of `ref` as a script that registers them for the benchmark to time. */
function buildBefore(ref) {
  const dir = join(repoRoot, 'bench/.out/business-before');
  const out = join(repoRoot, 'bench/.out/business-before-bundle');
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  try {
    execFileSync('sh', ['-c', `git archive "$0" web/business | tar -x -C "$1"`, ref, dir], { cwd: repoRoot });
    writeFileSync(
      join(dir, 'entry.js'),
      `import { loadBusinessAnalytics } from './web/business/analytics';
import { loadBusinessCashFlow } from './web/business/cash-flow';
import { loadBusinessDashboardData, loadOpenPlanned, loadTaxTotals } from './web/business/dashboard-data';
window.__businessLoaders = { ...window.__businessLoaders, before: {
  loadBusinessAnalytics, loadBusinessCashFlow, loadBusinessDashboardData, loadOpenPlanned, loadTaxTotals } };
`,
    );
    execFileSync(
      'npx',
      ['vite', 'build', '--config', 'bench/business-bench.vite.config.ts', '--logLevel', 'warn'],
      {
        cwd: repoRoot,
        stdio: 'inherit',
        env: { ...process.env, BUSINESS_BENCH_ENTRY: join(dir, 'entry.js'), BUSINESS_BENCH_OUT: out },
      },
    );
  } finally {
    // Out of the type check's way.
    rmSync(dir, { recursive: true, force: true });
  }
  return readFileSync(join(out, 'business-bench.js'), 'utf8');
}

// The book's folder, shared with a headless host when the index is swapped ("before").
const dataHome = mkdtempSync(join(tmpdir(), 'quorva-business-bench-'));
const app = await startApp({ dataHome });

/** Runs the statements on the book file through the headless host's test lane. */
function swapIndex(statements) {
  const headless = join(repoRoot, process.env.BUILD_DIR || 'build', 'bin', 'quorva-headless');
  const lines = [
    { id: 1, cmd: 'plugin:sql|load', args: { db: 'sqlite:quorva.sqlite' } },
    { id: 2, cmd: 'test:sql|script', args: { db: 'sqlite:quorva.sqlite', sql: statements.join(';\n') } },
  ];
  const out = execFileSync(headless, [], {
    input: `${lines.map((l) => JSON.stringify(l)).join('\n')}\n`,
    env: { ...process.env, XDG_DATA_HOME: dataHome, QUORVA_TEST_LANE: '1' },
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  const answers = out
    .toString()
    .trim()
    .split('\n')
    .map((l) => JSON.parse(l));
  const failed = answers.find((a) => a.error);
  if (failed) throw new Error(`swapping the index failed: ${failed.error}`);
}
try {
  // Let the page finish its own start before the benchmark writes.
  await new Promise((r) => setTimeout(r, 3000));
  if (beforeBundle) await app.session.execute(beforeBundle);
  await app.session.execute(bundle);
  // The run outlasts one WebDriver call: start it, then poll for its answer.
  await app.session.execute(
    `window.__benchResult = null;
     window.__runBusinessBench(arguments[0], arguments[1], arguments[2], arguments[3]).then(
       (r) => { window.__benchResult = r; },
       (e) => { window.__benchResult = { error: String(e) + ' ' + (e && e.stack) }; });`,
    [operations, runs, before, profile],
  );
  const result = await waitFor(
    async () => {
      const asked = await app.session.execute(
        'const a = window.__benchPlainIndex; return a && !a.taken ? (a.taken = true, a.statements) : null',
      );
      if (asked) {
        swapIndex(asked);
        await app.session.execute('window.__benchPlainIndex.done()');
      }
      return app.session.execute('return window.__benchResult');
    },
    {
      timeoutMs: 540_000,
      intervalMs: 1000,
      what: 'the benchmark',
    },
  );
  if (result.error) throw new Error(result.error);
  if (result.traces) {
    console.log(
      `business screens traced, ${result.operations} operations, ${runs} runs, the median run each`,
    );
    for (const [name, list] of Object.entries(result.traces)) {
      const sorted = [...list].sort((a, b) => a.total - b.total);
      const t = sorted[Math.floor(sorted.length / 2)];
      console.log(
        `${name}: ${t.total.toFixed(1)} ms, reads done at ${t.readsDone.toFixed(1)} ms, ${(t.total - t.readsDone).toFixed(1)} ms after`,
      );
      for (const s of [...t.statements].sort((a, b) => a.start - b.start))
        console.log(
          `  ${s.start.toFixed(1).padStart(6)} → ${s.end.toFixed(1).padStart(6)} (${(s.end - s.start).toFixed(1).padStart(6)} ms, ${String(s.rows).padStart(5)} rows) ${s.sql}`,
        );
    }
  } else {
    printFigures(result);
  }
  console.log(`  load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
} finally {
  await app.close();
}

function printFigures(result) {
  console.log(
    `business screens, ${result.operations} operations (seeded in ${Math.round(result.seedMs)} ms), ${runs} runs${compareRef ? `, beside the loaders of ${compareRef}` : ''}`,
  );
  const print = (figures) => {
    const base = figures['overview reads']?.median;
    // Each screen beside its earlier commit's figure, whatever order the answer kept.
    const entries = Object.entries(figures).sort(([a], [b]) =>
      a === 'overview reads' ? -1 : b === 'overview reads' ? 1 : a.localeCompare(b),
    );
    for (const [name, r] of entries) {
      const ratio =
        base && !name.startsWith('groups') ? `, ${(r.median / base).toFixed(2)} × the overview reads` : '';
      console.log(
        `  ${name.padEnd(18)} median ${r.median.toFixed(1)} ms, max ${r.max.toFixed(1)} ms${ratio}`,
      );
    }
  };
  print(result.results);
  if (result.compared)
    console.log(
      result.compared.length === 0
        ? '  the same figures from both commits on this book'
        : `  figures differ from the earlier commit's: ${result.compared.join(', ')}`,
    );
  if (result.plainIndex) {
    console.log('  the same book with the plain (book, time) index in place of the period sums index:');
    print(result.plainIndex);
  }
}
