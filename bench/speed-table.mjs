// The speed table in one command: each row measured for this build and an older one in the same
// run (in alternation), beside its own baseline, with the ratios and the load average.
//   import of a QIF, click to the banner (100,000 and 10,000 rows): bench/import-memory.webview.mjs
//     with the older build's executable, the two alternated for QUORVA_IMPORT_ROUNDS rounds
//     (default 3; one sample each flattered whichever build ran on the quieter moment), beside a bulk insert of the same rows (prepared
//     statements in one transaction) and HomeBank's import of the same file (bench/homebank-import.mjs)
//     when it is installed;
//   restore of 100,000 operations: bench/backup.bench.ts in this worktree and in the older one in
//     alternation,
//     beside the fair baseline (the same rows through prepared statements in one transaction,
//     triggers suspended, the index rebuilt once);
//   first paint of an empty book: bench/startup.mjs with the older build compared, beside a blank
//     page served the same way.
// Usage: QUORVA_OLDER=/path/to/older/worktree node bench/speed-table.mjs [startup runs]
// (the older worktree built with scripts/build.sh: its dist/ and build/bin/).
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot } from '../e2e/harness.mjs';

const older = process.env.QUORVA_OLDER;
if (!older || !existsSync(join(older, 'build', 'bin', 'quorva')))
  throw new Error('QUORVA_OLDER must name a built worktree of the older build');
const runs = process.argv[2] ?? '7';
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const table = [];

function run(cmd, args, { cwd = repoRoot, env = {} } = {}) {
  const r = spawnSync(cmd, args, {
    cwd,
    env: { ...process.env, ...env },
    encoding: 'utf8',
    maxBuffer: 256 << 20,
  });
  process.stdout.write(r.stdout ?? '');
  process.stderr.write((r.stderr ?? '').slice(-4000));
  return r.stdout ?? '';
}
const results = (out) =>
  out
    .split('\n')
    .filter((l) => l.startsWith('RESULT '))
    .map((l) => JSON.parse(l.slice('RESULT '.length)));
const ratio = (a, b) => (a && b ? (a / b).toFixed(2) : '—');
const s = (x) => (x === undefined || x === null ? '—' : `${x.toFixed(1)} s`);

// ---- import
const loadImport = load();
const imports = results(
  run('node', ['bench/import-memory.webview.mjs', '100000,10000', 'qif'], {
    env: {
      QUORVA_BASELINE_BIN: join(older, 'build', 'bin', 'quorva'),
      QUORVA_SKIP_IDLE: '1',
      QUORVA_IMPORT_ROUNDS: process.env.QUORVA_IMPORT_ROUNDS ?? '3',
    },
  }),
);
// HomeBank's import of the same files, driven through its dialog under Xvfb (skipped, saying so,
// when it or xdotool is not installed); its clicks through menus and dialogs are left out of its
// time, so this build's is given from the pick as well (the palette and the wizard's first page
// left out).
const homebank = new Map(
  results(
    run('node', ['bench/homebank-import.mjs', process.env.QUORVA_HOMEBANK_SIZES ?? '100000,10000']),
  ).map((r) => [r.row, r]),
);
const rounds = (r, label) => (r.samples?.[label]?.seconds ?? []).map((x) => x.toFixed(1)).join(', ');
for (const r of imports) {
  table.push([
    `${r.row.replace('qif', 'QIF')} rows, click to banner (medians; rounds: older ${rounds(r, 'baseline')} s, this ${rounds(r, 'current')} s)`,
    s(r.baseline),
    s(r.current),
    ratio(r.current, r.baseline),
    `bulk insert ${s(r.bulk)} (×${ratio(r.current, r.bulk)}, target ≤ 2)`,
    r.load,
  ]);
  const hb = homebank.get(r.row);
  table.push([
    '  HomeBank, the same QIF (read, its pages and apply, nothing saved)',
    '',
    '',
    '',
    hb
      ? `HomeBank ${s(hb.homebank)}: this build ×${ratio(r.current, hb.homebank)}; from the pick, as HomeBank's is timed, ${s(r.fromPick?.current)} ×${ratio(r.fromPick?.current, hb.homebank)} (older ${s(r.fromPick?.baseline)}); target ≤ 0.5`
      : 'not timed: skipped',
    hb ? hb.load : '',
  ]);
}
console.log(`import rows measured, load at start ${loadImport}`);

// ---- restore, the older worktree and this one in alternation (QUORVA_RESTORE_ROUNDS rounds of
// QUORVA_BENCH_RUNS runs each), each seeding its book through its own headless host
const restore = { older: [], current: [], fair: [] };
const restoreRounds = Number(process.env.QUORVA_RESTORE_ROUNDS ?? 2);
for (let round = 0; round < restoreRounds; round++) {
  for (const [label, cwd] of [
    ['older', older],
    ['current', repoRoot],
  ]) {
    const out = run(
      'npx',
      ['vitest', 'run', '--config', 'bench/backup.vitest.config.ts', '--reporter=verbose'],
      { cwd, env: { QUORVA_BENCH_RUNS: process.env.QUORVA_BENCH_RUNS ?? '3' } },
    );
    const m = /restore: median (\d+) ms/.exec(out);
    if (m) restore[label].push(Number(m[1]) / 1000);
    const fair = results(out)[0]?.fair;
    if (fair) restore.fair.push(fair / 1000);
  }
}
const list = (xs) => `${xs.map((x) => x.toFixed(2)).join(', ')} s`;
const mid = (xs) => {
  if (!xs.length) return undefined;
  const o = [...xs].sort((a, b) => a - b);
  return (o[Math.floor((o.length - 1) / 2)] + o[Math.ceil((o.length - 1) / 2)]) / 2;
};
const [olderRestore, currentRestore, fairRestore] = [restore.older, restore.current, restore.fair].map(mid);
console.log(
  `restore rounds: older ${list(restore.older)}; this build ${list(restore.current)}; fair ${list(restore.fair)}`,
);
table.push([
  'restore of 100,000 operations',
  s(olderRestore),
  s(currentRestore),
  ratio(currentRestore, olderRestore),
  `fair baseline ${s(fairRestore)} (×${ratio(currentRestore, fairRestore)}, target ≤ 1.5)`,
  load(),
]);

// ---- first paint
const startup = run('node', ['bench/startup.mjs', runs, '0'], {
  env: {
    STARTUP_COMPARE_DIST: join(older, 'dist'),
    STARTUP_COMPARE_BINARY: join(older, 'build', 'bin', 'quorva'),
  },
});
const blank = Number(/blank page, start to first paint: median ([\d.]+)/.exec(startup)?.[1]);
const paints = [...startup.matchAll(/process start to first paint:\s+median ([\d.]+)/g)].map((m) =>
  Number(m[1]),
);
// The compared build is listed first.
const [olderPaint, currentPaint] = paints;
table.push([
  'first paint, empty book (ms)',
  `${olderPaint?.toFixed(0)} (×${ratio(olderPaint, blank)} blank)`,
  `${currentPaint?.toFixed(0)} (×${ratio(currentPaint, blank)} blank)`,
  ratio(currentPaint, olderPaint),
  `blank page ${blank.toFixed(0)} ms (target ≤ 1.3 ×)`,
  load(),
]);

console.log('\nmeasure | older build | this build | this / older | beside it, same run | load average');
console.log('---|---|---|---|---|---');
for (const row of table) console.log(row.join(' | '));
