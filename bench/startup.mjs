// Start-up benchmark: process start to the first painted frame of the entry page's view, and
// the time to serve the main script (brotli decompression in the scheme handler) — median and
// spread over several runs. Needs a built application (scripts/build.sh).
// Then the ready shell: process start to the first interactive frame of the ready mode over a
// book of 100,000 operations seeded through the headless host, with where the time goes.
// The baseline: the same host relinked with an asset table of one blank page (an inline script
// marks its first frame), started the same way in alternation with the application.
// Usage: node bench/startup.mjs [runs] [operations]   (0 operations: start-up only)
import { execFileSync, execSync } from 'node:child_process';
import {
  copyFileSync,
  cpSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  writeFileSync,
} from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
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

const BLANK_PAGE = `<!doctype html>
<html lang="ru"><head><meta charset="UTF-8" /><title>blank</title></head>
<body><div id="root"></div>
<script type="module">requestAnimationFrame(() => performance.mark('quorva:first-paint'));</script>
</body></html>
`;

// Recompiles only the asset table and relinks the executable from the build's own commands.
function blankPageBinary() {
  const buildDir = join(repoRoot, process.env.BUILD_DIR ?? 'build');
  const work = mkdtempSync(join(tmpdir(), 'quorva-blank-'));
  mkdirSync(join(work, 'dist'));
  writeFileSync(join(work, 'dist', 'index.html'), BLANK_PAGE);
  const table = join(work, 'assets_table.cpp');
  execFileSync(process.execPath, [join(repoRoot, 'native/config/gen-assets.mjs'), join(work, 'dist'), table]);
  const commands = execFileSync('ninja', ['-C', buildDir, '-t', 'commands', 'bin/quorva'], {
    encoding: 'utf8',
    maxBuffer: 64 << 20,
  }).split('\n');
  const objectName = 'native/config/CMakeFiles/quorva_builtin.dir/generated/assets_table.cpp.o';
  const compile = commands.find((c) => c.includes(`-o ${objectName} -c `));
  const link = commands.find((c) => c.includes(' -o bin/quorva '));
  if (!compile || !link) throw new Error('the build has no asset table or link command');
  const object = join(work, 'assets_table.cpp.o');
  execSync(
    compile
      .replace(/-MD -MT \S+ -MF \S+ /, '')
      .replace(`-o ${objectName}`, `-o ${object}`)
      .replace(/-c \S+assets_table\.cpp/, `-c ${table}`),
    { cwd: buildDir, stdio: 'inherit' },
  );
  const lib = join(work, 'libquorva_builtin.a');
  copyFileSync(join(buildDir, 'native/config/libquorva_builtin.a'), lib);
  execFileSync('ar', ['r', lib, object]);
  const binary = join(work, 'quorva');
  execSync(
    link
      .replace(/^: && /, '')
      .replace(/ && :$/, '')
      .replace(' -o bin/quorva ', ` -o ${binary} `)
      .replace(' native/config/libquorva_builtin.a ', ` ${lib} `),
    { cwd: buildDir, stdio: 'inherit' },
  );
  return binary;
}

const paintMark = `const m = performance.getEntriesByName('quorva:first-paint')[0];
  return m ? performance.timeOrigin + m.startTime : null;`;

const blankBinary = blankPageBinary();
const blankPaint = [];
const firstPaint = [];
const sessionReady = [];
const serve = [];
const loadBefore = loadavg();
for (let i = 0; i < runs; i++) {
  const blank = await startApp({ binary: blankBinary });
  try {
    const paintedAt = await waitFor(() => blank.session.execute(paintMark), { what: 'the blank page' });
    blankPaint.push(paintedAt - blank.requestedAt);
  } finally {
    await blank.close();
  }
  const app = await startApp();
  try {
    const s = app.session;
    sessionReady.push(Date.now() - app.requestedAt);
    const paintedAt = await waitFor(() => s.execute(paintMark), { what: 'the first-paint mark' });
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
const loadAfter = loadavg();
const ratio = stats(firstPaint).median / stats(blankPaint).median;
console.log(`  load average before / after:      ${loadBefore[0].toFixed(2)} / ${loadAfter[0].toFixed(2)}`);
console.log(`  blank page, start to first paint: ${fmt(stats(blankPaint))}`);
console.log(`  process start to first paint:     ${fmt(stats(firstPaint))}`);
console.log(`  first paint / blank page:         ${ratio.toFixed(2)} (medians; target at most 1.3)`);
console.log(`  process start to driver session:  ${fmt(stats(sessionReady))}`);
console.log(`  serve main script through scheme: ${fmt(stats(serve))} (${serve.length} fetches)`);
console.log(`  brotli decompression alone:       ${fmt(stats(decompress))} (50 runs)`);

// ---- the ready shell over a large book (0 operations: skip it)
const operations = Number(process.argv[3] ?? 100_000);
if (operations === 0) process.exit(0);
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
