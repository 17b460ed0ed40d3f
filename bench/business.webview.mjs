// The business dashboard, taxes, receivables and analytics screens (load and first render, as the
// shell loads them) on a business book of 100 000 operations, in the real web view, beside the
// overview summary's own reads of the same book; with "before", measured again on the same book
// with the period sums' index replaced by the plain (book, time) one. Needs a built application
// (scripts/build.sh). Usage: node bench/business.webview.mjs [operations] [runs] [before]
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot, startApp, waitFor } from '../e2e/harness.mjs';

const operations = Number(process.argv[2] ?? 100_000);
const runs = Number(process.argv[3] ?? 15);
const before = process.argv[4] === 'before';
execFileSync(
  'npx',
  ['vite', 'build', '--config', 'bench/business-bench.vite.config.ts', '--logLevel', 'warn'],
  {
    cwd: repoRoot,
    stdio: 'inherit',
  },
);
const bundle = readFileSync(join(repoRoot, 'bench/.out/business-bench/business-bench.js'), 'utf8');

const app = await startApp();
try {
  // Let the page finish its own start before the benchmark writes.
  await new Promise((r) => setTimeout(r, 3000));
  await app.session.execute(bundle);
  // The run outlasts one WebDriver call: start it, then poll for its answer.
  await app.session.execute(
    `window.__benchResult = null;
     window.__runBusinessBench(arguments[0], arguments[1], arguments[2]).then(
       (r) => { window.__benchResult = r; },
       (e) => { window.__benchResult = { error: String(e) + ' ' + (e && e.stack) }; });`,
    [operations, runs, before],
  );
  const result = await waitFor(() => app.session.execute('return window.__benchResult'), {
    timeoutMs: 540_000,
    intervalMs: 1000,
    what: 'the benchmark',
  });
  if (result.error) throw new Error(result.error);
  console.log(
    `business screens, ${result.operations} operations (seeded in ${Math.round(result.seedMs)} ms), ${runs} runs`,
  );
  const print = (figures) => {
    const base = figures['overview reads']?.median;
    for (const [name, r] of Object.entries(figures)) {
      const ratio =
        base && !name.startsWith('groups') ? `, ${(r.median / base).toFixed(2)} × the overview reads` : '';
      console.log(
        `  ${name.padEnd(18)} median ${r.median.toFixed(1)} ms, max ${r.max.toFixed(1)} ms${ratio}`,
      );
    }
  };
  print(result.results);
  if (result.plainIndex) {
    console.log('  the same book with the plain (book, time) index in place of the period sums index:');
    print(result.plainIndex);
  }
  console.log(`  load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
} finally {
  await app.close();
}
