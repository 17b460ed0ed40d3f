// The smoke run of every bench: each once at a small size, one after another, so that a bench the
// code broke fails the test command. Nothing about time is checked and the figures mean nothing.
// Needs a built application (scripts/build.sh). Usage: node bench/run-smoke.mjs
// Left out: bench/speed-table.mjs (it needs an older build beside this one; its parts run here)
// and the screenshot scripts (*-screens.mjs), which time nothing.
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { repoRoot } from '../e2e/harness.mjs';

const bin = (name) => join(repoRoot, process.env.BUILD_DIR || 'build', 'bin', name);
const steps = [
  ['npx', ['vitest', 'run', '--config', 'bench/smoke.vitest.config.ts']],
  [bin('sql_bridge_bench'), []],
  ['node', ['bench/startup.mjs', '1', '0']],
  ['node', ['bench/operations-screen.mjs', '1', '500']],
  ['node', ['bench/overview.webview.mjs', '1', '500']],
  ['node', ['bench/save-reload.mjs', '1', '500']],
  ['node', ['bench/business.webview.mjs', '500', '1']],
  [
    'node',
    ['bench/idle-memory.webview.mjs', '500', '1'],
    { QUORVA_IDLE_SETTLE_MS: '1000', QUORVA_IDLE_JSC: '1', QUORVA_IDLE_SCREENS: '1' },
  ],
  ['node', ['bench/import-memory.webview.mjs', '500', 'qif'], { QUORVA_SKIP_IDLE: '1' }],
  ['node', ['bench/file-read.webview.mjs', '1', '256', '1']],
  ['node', ['bench/link-check.mjs', '1', '500']],
  ['node', ['bench/webkit_roundtrip.mjs', '200']],
  // Skips itself, saying so, where HomeBank is not installed.
  ['node', ['bench/homebank-import.mjs', '500']],
];

const failed = [];
for (const [cmd, args, env = {}] of steps) {
  const t0 = Date.now();
  const r = spawnSync(cmd, args, {
    cwd: repoRoot,
    env: { ...process.env, QUORVA_BENCH_SMOKE: '1', ...env },
    encoding: 'utf8',
    maxBuffer: 64 << 20,
  });
  const name = [cmd.startsWith('/') ? cmd.slice(cmd.lastIndexOf('/') + 1) : cmd, ...args].join(' ');
  const ok = r.status === 0;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name} (${((Date.now() - t0) / 1000).toFixed(1)} s)`);
  if (!ok) {
    failed.push(name);
    process.stdout.write((r.stdout ?? '').slice(-4000));
    process.stdout.write((r.stderr ?? '').slice(-4000));
    if (r.error) console.log(String(r.error));
  }
}
if (failed.length > 0) {
  console.log(`benches that failed their smoke run: ${failed.join('; ')}`);
  process.exit(1);
}
