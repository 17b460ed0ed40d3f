// Start-up benchmark: process start to the first painted frame of the entry page's view, and
// the time to serve the main script (brotli decompression in the scheme handler) — median and
// spread over several runs. Needs a built application (scripts/build.sh).
// Then the ready shell: process start to the first interactive frame of the ready mode over a
// book of 100,000 operations seeded through the headless host, with where the time goes.
// Usage: node bench/startup.mjs [runs] [operations]
import { cpSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { brotliCompressSync, brotliDecompressSync, constants } from 'node:zlib';
import { repoRoot, startApp, waitFor } from '../e2e/harness.mjs';
import { seedBook, withHeadless } from '../e2e/shell-seed.mjs';

const runs = Number(process.argv[2] ?? 7);

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const median = v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  return { median, min: v[0], max: v[v.length - 1] };
}
const fmt = (s, unit = 'ms') =>
  `median ${s.median.toFixed(1)} ${unit}, min ${s.min.toFixed(1)}, max ${s.max.toFixed(1)}`;

const html = readFileSync(join(repoRoot, 'dist', 'index.html'), 'utf8');
const mainScript = html.match(/<script type="module"[^>]*src="([^"]+)"/)?.[1];
if (!mainScript) throw new Error('no main script in dist/index.html');

const firstPaint = [];
const sessionReady = [];
const serve = [];
for (let i = 0; i < runs; i++) {
  const app = await startApp();
  try {
    const s = app.session;
    sessionReady.push(Date.now() - app.requestedAt);
    const paintedAt = await waitFor(
      () =>
        s.execute(`const m = performance.getEntriesByName('quorva:first-paint')[0];
          return m ? performance.timeOrigin + m.startTime : null;`),
      { what: 'the first-paint mark' },
    );
    firstPaint.push(paintedAt - app.requestedAt);
    // Each fetch asks the scheme handler again: look-up, decompression, hand-over to the page.
    const times = await s.executeAsync(
      `const [url, n, done] = arguments;
       (async () => {
         const out = [];
         for (let k = 0; k < n; k++) {
           const t = performance.now();
           const r = await fetch(url, { cache: 'no-store' });
           await r.arrayBuffer();
           out.push(performance.now() - t);
         }
         done(out);
       })();`,
      [mainScript, 20],
    );
    serve.push(...times);
  } finally {
    await app.close();
  }
}

const bytes = readFileSync(join(repoRoot, 'dist', mainScript.slice(1)));
const compressed = brotliCompressSync(bytes, {
  params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
});
const decompress = [];
for (let k = 0; k < 50; k++) {
  const t = performance.now();
  brotliDecompressSync(compressed);
  decompress.push(performance.now() - t);
}

const assets = readdirSync(join(repoRoot, 'dist', 'assets')).length + 1;
console.log(
  `start-up over ${runs} runs (${assets} assets, main script ${bytes.length} bytes, ${compressed.length} compressed)`,
);
console.log(`  process start to first paint:     ${fmt(stats(firstPaint))}`);
console.log(`  process start to driver session:  ${fmt(stats(sessionReady))}`);
console.log(`  serve main script through scheme: ${fmt(stats(serve))} (${serve.length} fetches)`);
console.log(`  brotli decompression alone:       ${fmt(stats(decompress))} (50 runs)`);

// ---- the ready shell over a large book
const operations = Number(process.argv[3] ?? 100_000);
const template = join(mkdtempSync(join(tmpdir(), 'quorva-bench-')), 'data');
const seededAt = performance.now();
await withHeadless(template, (h) => seedBook(h, { operations }));
console.log(`seeded ${operations} operations in ${((performance.now() - seededAt) / 1000).toFixed(1)} s`);

const phases = { navigation: [], domContentLoaded: [], firstPaint: [], modeReady: [], readyFrame: [] };
for (let i = 0; i < runs; i++) {
  const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-bench-run-')), 'data');
  cpSync(template, dataHome, { recursive: true });
  const app = await startApp({ dataHome });
  try {
    const s = app.session;
    const t = await waitFor(
      () =>
        s.execute(`const at = (n) => { const m = performance.getEntriesByName(n)[0]; return m ? performance.timeOrigin + m.startTime : null; };
          const ready = at('quorva:ready-frame');
          if (ready === null) return null;
          const nav = performance.getEntriesByType('navigation')[0];
          return { origin: performance.timeOrigin, dcl: performance.timeOrigin + nav.domContentLoadedEventEnd,
                   paint: at('quorva:first-paint'), mode: at('quorva:mode:ready'), ready };`),
      { what: 'the ready frame', timeoutMs: 60000 },
    );
    phases.navigation.push(t.origin - app.requestedAt);
    phases.domContentLoaded.push(t.dcl - app.requestedAt);
    phases.firstPaint.push(t.paint - app.requestedAt);
    phases.modeReady.push(t.mode - app.requestedAt);
    phases.readyFrame.push(t.ready - app.requestedAt);
  } finally {
    await app.close();
  }
}
console.log(`ready shell over ${operations} operations, ${runs} runs (from the driver's start request):`);
console.log(`  page navigation starts:           ${fmt(stats(phases.navigation))}`);
console.log(`  DOMContentLoaded:                 ${fmt(stats(phases.domContentLoaded))}`);
console.log(`  first paint (loading screen):     ${fmt(stats(phases.firstPaint))}`);
console.log(`  ready mode rendered:              ${fmt(stats(phases.modeReady))}`);
console.log(`  first interactive ready frame:    ${fmt(stats(phases.readyFrame))}`);
