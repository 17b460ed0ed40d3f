// Start-up benchmark: process start to the first painted frame of the entry page's view, and
// the time to serve the main script (brotli decompression in the scheme handler) — median and
// spread over several runs. Needs a built application (scripts/build.sh).
// Then the ready shell: process start to the first interactive frame of the ready mode over a
// book of 100,000 operations seeded through the headless host and opened in the window once (as a
// kept book has been), with where the time goes, and
// when the figures the start reads after the ready mode are in and drawn.
// The baseline: the same host relinked with an asset table of one blank page (an inline script
// marks its first frame), started the same way in alternation with the application.
// A second baseline splits the gap: the application's loading screen as static markup under its
// stylesheet, no script (taken from a first run), so the first layout's own cost shows apart from
// the main script's fetch, compile, evaluation and first render, whose marks are printed too.
// With STARTUP_COMPARE_DIST=<dir> (another build's dist/), the host is relinked with those assets
// too and timed in the same alternation, so two builds of the page compare in one run. With
// STARTUP_COMPARE_BINARY=<file> as well, that executable is run as it is (its own host and the
// assets built into it), so two builds of the host compare too; the dist then gives the sizes.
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
import { headlessBeside, headlessBinary, seedBook, withHeadless } from '../e2e/shell-seed.mjs';

const runs = Number(process.argv[2] ?? 7);

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const median = v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  return { median, min: v[0], max: v[v.length - 1] };
}
const fmt = (s, unit = 'ms') =>
  `median ${s.median.toFixed(1)} ${unit}, min ${s.min.toFixed(1)}, max ${s.max.toFixed(1)}`;

function mainScriptOf(dist) {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const src = html.match(/<script type="module"[^>]*src="([^"]+)"/)?.[1];
  if (!src) throw new Error(`no main script in ${dist}/index.html`);
  return src;
}
const appDist = join(repoRoot, 'dist');
const mainScript = mainScriptOf(appDist);
const brotli = (bytes) =>
  brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  });
const brotliSizeOf = (dist, src) => brotli(readFileSync(join(dist, src.slice(1)))).length;

const BLANK_PAGE = `<!doctype html>
<html lang="ru"><head><meta charset="UTF-8" /><title>blank</title></head>
<body><div id="root"></div>
<script type="module">requestAnimationFrame(() => performance.mark('quorva:first-paint'));</script>
</body></html>
`;

function blankPageDist() {
  const dist = join(mkdtempSync(join(tmpdir(), 'quorva-blank-')), 'dist');
  mkdirSync(dist);
  writeFileSync(join(dist, 'index.html'), BLANK_PAGE);
  return dist;
}

// The mounted loading screen as markup under the application's stylesheet, with the blank page's
// one inline script marking its first frame.
function staticScreenDist(markup) {
  const dist = join(mkdtempSync(join(tmpdir(), 'quorva-static-')), 'dist');
  mkdirSync(join(dist, 'assets'), { recursive: true });
  const sheets = readdirSync(join(appDist, 'assets')).filter((n) => /^index-.*\.css$/.test(n));
  for (const n of sheets) copyFileSync(join(appDist, 'assets', n), join(dist, 'assets', n));
  const links = sheets.map((n) => `<link rel="stylesheet" href="/assets/${n}" />`).join('');
  writeFileSync(
    join(dist, 'index.html'),
    BLANK_PAGE.replace('</head>', `${links}</head>`).replace(
      '<div id="root"></div>',
      `<div id="root">${markup}</div>`,
    ),
  );
  return dist;
}

// Recompiles only the asset table (from `dist`) and relinks the executable from the build's own
// commands.
function relinkWithAssets(dist) {
  const buildDir = join(repoRoot, process.env.BUILD_DIR ?? 'build');
  const work = mkdtempSync(join(tmpdir(), 'quorva-assets-'));
  const table = join(work, 'assets_table.cpp');
  execFileSync(process.execPath, [join(repoRoot, 'native/config/gen-assets.mjs'), dist, table]);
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
const firstScreenMark = `const m = performance.getEntriesByName('quorva:mode:onboarding')[0]
    ?? performance.getEntriesByName('quorva:mode:ready')[0];
  return m ? performance.timeOrigin + m.startTime : null;`;

// What a first screen needs: the main script, the chunk of the screen's views (when the build has
// one) and every chunk they import statically. The dictionaries' areas are left out.
function firstScreenScripts(dist, views) {
  const names = readdirSync(join(dist, 'assets'));
  const seeds = [mainScriptOf(dist).slice('/assets/'.length)];
  const chunk = names.find((n) => n.startsWith(`${views}-`) && n.endsWith('.js'));
  if (chunk) seeds.push(chunk);
  const seen = new Set();
  while (seeds.length > 0) {
    const name = seeds.pop();
    if (seen.has(name)) continue;
    seen.add(name);
    const text = readFileSync(join(dist, 'assets', name), 'utf8');
    for (const m of text.matchAll(/(?:from|import)\s*"\.\/([^"]+\.js)"/g)) seeds.push(m[1]);
  }
  return [...seen].map((n) => `/assets/${n}`);
}
const bytesOf = (dist, scripts) => scripts.reduce((sum, src) => sum + brotliSizeOf(dist, src), 0);

const compareDist = process.env.STARTUP_COMPARE_DIST;
const compareBinary = process.env.STARTUP_COMPARE_BINARY;
const blankBinary = relinkWithAssets(blankPageDist());
const rootAtPaint = `const m = performance.getEntriesByName('quorva:first-paint')[0];
  return m ? document.getElementById('root').innerHTML : null;`;
const staticBinary = await (async () => {
  const app = await startApp();
  try {
    const markup = await waitFor(() => app.session.execute(rootAtPaint), { what: 'the first-paint mark' });
    return relinkWithAssets(staticScreenDist(markup));
  } finally {
    await app.close();
  }
})();
// Where the first paint's time goes, from the navigation's start: the page's answer, the main
// script's first module (fetched and compiled), every module evaluated (the mount), the first frame.
const phaseMarks = `const at = (n) => { const m = performance.getEntriesByName(n)[0]; return m ? m.startTime : null; };
  return { page: performance.getEntriesByType('navigation')[0].responseEnd, script: at('quorva:script-start'),
           mount: at('quorva:mount'), paint: at('quorva:first-paint') };`;
// Each build's books are seeded through its own host: an older host refuses a book that a newer
// one migrated. A compared dist alone runs on this host.
const current = { name: 'this build', dist: appDist, binary: undefined, headless: headlessBinary };
const builds = [current];
if (compareDist)
  builds.unshift({
    name: 'compared build',
    dist: compareDist,
    binary: compareBinary ?? relinkWithAssets(compareDist),
    headless: compareBinary ? headlessBeside(compareBinary) : headlessBinary,
  });
for (const b of builds) Object.assign(b, { firstPaint: [], firstScreen: [], phases: [] });
const blankPaint = [];
const staticPaint = [];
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
  const still = await startApp({ binary: staticBinary });
  try {
    const paintedAt = await waitFor(() => still.session.execute(paintMark), { what: 'the static screen' });
    staticPaint.push(paintedAt - still.requestedAt);
  } finally {
    await still.close();
  }
  for (const b of builds) {
    const app = await startApp(b.binary ? { binary: b.binary } : {});
    try {
      const s = app.session;
      if (!b.binary) sessionReady.push(Date.now() - app.requestedAt);
      const paintedAt = await waitFor(() => s.execute(paintMark), { what: 'the first-paint mark' });
      b.firstPaint.push(paintedAt - app.requestedAt);
      const phases = await s.execute(phaseMarks);
      if (phases.script !== null && phases.mount !== null) b.phases.push(phases);
      const first = await waitFor(() => s.execute(firstScreenMark), { what: 'the first screen' });
      b.firstScreen.push(first - app.requestedAt);
      if (b.binary) continue;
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
}

const bytes = readFileSync(join(appDist, mainScript.slice(1)));
const compressed = brotli(bytes);
const decompress = [];
for (let k = 0; k < 50; k++) {
  const t = performance.now();
  brotliDecompressSync(compressed);
  decompress.push(performance.now() - t);
}

const loadAfter = loadavg();
const blank = stats(blankPaint).median;
console.log(`start-up over ${runs} runs, each build in alternation with a blank page`);
console.log(`  load average before / after:      ${loadBefore[0].toFixed(2)} / ${loadAfter[0].toFixed(2)}`);
console.log(`  blank page, start to first paint: ${fmt(stats(blankPaint))}`);
console.log(
  `  loading screen as static markup:  ${fmt(stats(staticPaint))} (${(stats(staticPaint).median / blank).toFixed(2)} × blank: the first layout alone)`,
);
for (const b of builds) {
  const main = mainScriptOf(b.dist);
  const assets = readdirSync(join(b.dist, 'assets')).length + 1;
  console.log(`${b.name} (${b.dist}, ${assets} assets):`);
  console.log(
    `  main script, brotli:              ${brotliSizeOf(b.dist, main)} bytes (${readFileSync(join(b.dist, main.slice(1))).length} raw)`,
  );
  for (const [screen, views] of [
    ['onboarding', 'onboarding-view'],
    ['personal summary', 'summary-view'],
    ['business dashboard', 'dashboard-view'],
  ]) {
    const scripts = firstScreenScripts(b.dist, views);
    console.log(
      `  scripts for the ${`${screen}:`.padEnd(20)}${bytesOf(b.dist, scripts)} bytes brotli in ${scripts.length} files (target under 150 KB)`,
    );
  }
  console.log(`  process start to first paint:     ${fmt(stats(b.firstPaint))}`);
  console.log(
    `  first paint / blank page:         ${(stats(b.firstPaint).median / blank).toFixed(2)} (medians; target at most 1.2)`,
  );
  console.log(
    `  process start to first screen:    ${fmt(stats(b.firstScreen))} (empty book: the onboarding)`,
  );
  if (b.phases.length > 0) {
    const m = (f) => stats(b.phases.map(f)).median.toFixed(1);
    console.log(
      `  from navigation start (medians):  page answered ${m((p) => p.page)}, script compiled ${m((p) => p.script)}, modules evaluated ${m((p) => p.mount)}, first frame ${m((p) => p.paint)} ms`,
    );
    console.log(
      `  of which (medians):               fetch and compile ${m((p) => p.script - p.page)}, evaluation ${m((p) => p.mount - p.script)}, first render and layout ${m((p) => p.paint - p.mount)} ms`,
    );
  }
}
console.log(`  process start to driver session:  ${fmt(stats(sessionReady))}`);
console.log(`  serve main script through scheme: ${fmt(stats(serve))} (${serve.length} fetches)`);
console.log(`  brotli decompression alone:       ${fmt(stats(decompress))} (50 runs)`);

// ---- the ready shell over a large book (0 operations: skip it)
const operations = Number(process.argv[3] ?? 100_000);
if (operations === 0) process.exit(0);
for (const b of builds) {
  b.template = join(mkdtempSync(join(tmpdir(), 'quorva-bench-')), 'data');
  const seededAt = performance.now();
  // Categories and counterparties as a kept book has them: the figures per key cost what they do there.
  await withHeadless(
    b.template,
    (h) => seedBook(h, { operations, categories: 30, counterparties: 200 }),
    b.headless,
  );
  console.log(
    `seeded ${operations} operations for ${b.name} in ${((performance.now() - seededAt) / 1000).toFixed(1)} s`,
  );
  // A kept book has been opened in the window before: what the window keeps of a start (its
  // storage) is there, as on a person's machine. Every run then starts from a copy of it.
  const app = await startApp(
    b.binary ? { dataHome: b.template, binary: b.binary } : { dataHome: b.template },
  );
  try {
    await waitFor(
      () => app.session.execute("return performance.getEntriesByName('quorva:ready-frame').length > 0"),
      {
        what: 'the ready frame of the first start',
        timeoutMs: 60000,
      },
    );
    await new Promise((r) => setTimeout(r, 2000));
  } finally {
    await app.close();
  }
}

for (const b of builds)
  b.phases = {
    navigation: [],
    domContentLoaded: [],
    firstPaint: [],
    modeReady: [],
    readyFrame: [],
    afterPaint: [],
    figuresRead: [],
    figuresFrame: [],
  };
const readyLoadBefore = loadavg();
for (let i = 0; i < runs; i++) {
  for (const b of builds) {
    const phases = b.phases;
    const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-bench-run-')), 'data');
    cpSync(b.template, dataHome, { recursive: true });
    const app = await startApp(b.binary ? { dataHome, binary: b.binary } : { dataHome });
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
      phases.afterPaint.push(t.ready - t.paint);
      // The figures the start reads after the ready mode: the last of their reads has written
      // the state, and the first frame that shows them. An older compared build may read them
      // all before its ready mode and mark neither.
      const f = await waitFor(
        () =>
          s.execute(`const at = (n) => { const m = performance.getEntriesByName(n)[0]; return m ? performance.timeOrigin + m.startTime : null; };
            const read = at('quorva:figures-ready'), frame = at('quorva:figures-frame');
            return read !== null && frame !== null ? { read, frame } : null;`),
        { what: 'the figures', timeoutMs: b === current ? 60000 : 10000 },
      ).catch((error) => {
        if (b === current) throw error;
        return null;
      });
      if (f) {
        phases.figuresRead.push(f.read - t.ready);
        phases.figuresFrame.push(f.frame - t.ready);
      }
    } finally {
      await app.close();
    }
  }
}
const readyLoadAfter = loadavg();
console.log(
  `ready shell over ${operations} operations, ${runs} runs per build in alternation (from the driver's start request):`,
);
console.log(
  `  load average before / after:      ${readyLoadBefore[0].toFixed(2)} / ${readyLoadAfter[0].toFixed(2)}`,
);
for (const b of builds) {
  const phases = b.phases;
  console.log(`${b.name}:`);
  console.log(`  page navigation starts:           ${fmt(stats(phases.navigation))}`);
  console.log(`  DOMContentLoaded:                 ${fmt(stats(phases.domContentLoaded))}`);
  console.log(`  first paint (loading screen):     ${fmt(stats(phases.firstPaint))}`);
  console.log(`  ready mode rendered:              ${fmt(stats(phases.modeReady))}`);
  console.log(`  first interactive ready frame:    ${fmt(stats(phases.readyFrame))}`);
  console.log(`  ready frame after first paint:    ${fmt(stats(phases.afterPaint))} (target within 400 ms)`);
  if (phases.figuresFrame.length > 0) {
    console.log(`  figures read, after ready frame:  ${fmt(stats(phases.figuresRead))}`);
    console.log(`  figures drawn, after ready frame: ${fmt(stats(phases.figuresFrame))}`);
  } else console.log('  figures:                          all read before the ready frame');
}
