// Memory of the real window: the idle window over a book of 100,000 operations (PSS of every
// process of the application, summed), and the import of large QIF and CSV files through the
// wizard, with the web process's PSS, RSS and private memory sampled from the pick to the finished
// banner (PSS shares the libraries' pages with other windows on the machine; private memory
// does not): the peak
// up to the preview, up to the end of the write (the progress at its last stage, before the book
// is loaded again), and over the whole import with that reload; then the highest and lowest
// figure of each phase (pick and read, preview, the apply's stages, the reload, the seconds after).
// With QUORVA_BASELINE_BIN set, every figure is measured for that executable too, in the same run,
// and printed beside the current one. Needs a built application (scripts/build.sh).
// Usage: node bench/import-memory.webview.mjs [rows,rows,...] [qif,csv,qif-shops]
//   (qif-shops: a QIF whose shop changes every 500 records, so each piece the reader decodes
//   names a shop of its own)
//   QUORVA_BASELINE_BIN=/path/to/older/quorva node bench/import-memory.webview.mjs 100000,300000
//   QUORVA_APP_ENV='JSC_logGC=1' QUORVA_APP_LOG=/tmp/window.log adds variables to the window's
//   environment and writes the end of its output there after each import (with that variable,
//   each heap's size before and after each collection).
import { execFileSync } from 'node:child_process';
import {
  appendFileSync,
  cpSync,
  existsSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { CTRL, ENTER, keys } from '../e2e/driver.mjs';
import { appBinary, startApp, waitFor } from '../e2e/harness.mjs';
import { headlessBeside, headlessBinary, seedBook, setSetting, withHeadless } from '../e2e/shell-seed.mjs';
import { windowProcesses } from '../e2e/window-processes.mjs';
import { csv, qif } from './import-files.mjs';

const sizes = (process.argv[2] ?? '100000,300000').split(',').map(Number);
const formats = (process.argv[3] ?? 'qif,csv').split(',').filter(Boolean);
const idleRounds = Number(process.env.QUORVA_IDLE_ROUNDS ?? 3);
const importRounds = Math.max(1, Number(process.env.QUORVA_IMPORT_ROUNDS ?? 1));
const binaries = [
  ...(process.env.QUORVA_BASELINE_BIN ? [['baseline', process.env.QUORVA_BASELINE_BIN]] : []),
  ['current', appBinary],
];
// Each build's books are seeded through its own host: an older one refuses a book a newer one
// migrated ("migration N was previously applied but is missing").
const headlessOf = (binary) => (binary === appBinary ? headlessBinary : headlessBeside(binary));
const appEnv = Object.fromEntries(
  (process.env.QUORVA_APP_ENV ?? '')
    .split(/\s+/)
    .filter((kv) => kv.includes('='))
    .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]),
);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const work = mkdtempSync(join(tmpdir(), 'quorva-memory-bench-'));

/**
 * PSS, RSS and private memory (USS) in MB of each kind of process, and of all of them. PSS shares
 * a library's pages among every process that maps it, other windows on the machine too; USS does
 * not depend on them.
 */
function sample(runtimeDir) {
  const out = { all: { pss: 0, rss: 0, uss: 0 } };
  for (const { pid, kind } of windowProcesses(runtimeDir)) {
    let text = '';
    try {
      text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    } catch {
      continue;
    }
    const pss = Number(/^Pss:\s+(\d+) kB/m.exec(text)?.[1] ?? 0) / 1024;
    const rss = Number(/^Rss:\s+(\d+) kB/m.exec(text)?.[1] ?? 0) / 1024;
    const uss =
      (Number(/^Private_Clean:\s+(\d+) kB/m.exec(text)?.[1] ?? 0) +
        Number(/^Private_Dirty:\s+(\d+) kB/m.exec(text)?.[1] ?? 0)) /
      1024;
    out[kind] ??= { pss: 0, rss: 0, uss: 0 };
    out[kind].pss += pss;
    out[kind].rss += rss;
    out[kind].uss += uss;
    out.all.pss += pss;
    out.all.rss += rss;
    out.all.uss += uss;
  }
  return out;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? 0;
const mb = (x) => `${x.toFixed(0)} MB`;

async function withApp(binary, dataHome, run) {
  const answers = join(work, 'answers.json');
  writeFileSync(answers, JSON.stringify({ open: null }));
  // Named to the start: the harness reads QUORVA_BIN once, when it loads.
  const app = await startApp({
    binary,
    dataHome,
    env: { LANG: '', LANGUAGE: '', LC_ALL: '', QUORVA_DIALOG_SCRIPT: answers, ...appEnv },
  });
  try {
    await waitFor(() => app.session.execute("return !!document.querySelector('[data-testid=nav-summary]')"), {
      what: 'the side bar',
      timeoutMs: 120_000,
    });
    return await run(app, (path) => writeFileSync(answers, JSON.stringify({ open: path })));
  } finally {
    await app.close();
  }
}

const hasText = (s, text) => s.execute('return document.body.textContent.includes(arguments[0])', [text]);

async function clickButton(s, prefix) {
  const el = await waitFor(
    async () =>
      (
        await s.cmd('POST', '/elements', {
          using: 'xpath',
          value: `//button[starts-with(normalize-space(), "${prefix}") and not(@disabled)]`,
        })
      )[0],
    { what: `the button «${prefix}»`, timeoutMs: 600_000, intervalMs: 200 },
  );
  await s.cmd('POST', `/element/${Object.values(el)[0]}/click`, {});
}

async function idle(binary, seeded) {
  const dataHome = join(mkdtempSync(join(work, 'idle-')), 'data');
  cpSync(seeded, dataHome, { recursive: true });
  return withApp(binary, dataHome, async (app) => {
    await waitFor(() => hasText(app.session, 'Карта'), { what: 'the book', timeoutMs: 120_000 });
    await sleep(15_000);
    const samples = [];
    for (let i = 0; i < 10; i++) {
      samples.push(sample(app.env.XDG_RUNTIME_DIR));
      await sleep(500);
    }
    const m = (kind, what = 'pss') => median(samples.map((x) => x[kind]?.[what] ?? 0));
    return {
      all: m('all'),
      web: m('web'),
      host: m('host'),
      network: m('network'),
      uss: m('all', 'uss'),
      webUss: m('web', 'uss'),
    };
  });
}

const phaseText = (phases) =>
  phases
    .map((p, i) => {
      const end = phases[i + 1]?.at;
      const low = Number.isFinite(p.low) ? ` (low ${mb(p.low)})` : '';
      return `${p.name} ${mb(p.peak)}${low}${end ? ` ${((end - p.at) / 1000).toFixed(1)} s` : ''}`;
    })
    .join(' · ');

async function seedImportBook(binary) {
  const dataHome = join(mkdtempSync(join(work, 'import-')), 'data');
  const bookId = await withHeadless(
    dataHome,
    async (h) => {
      const id = await seedBook(h, { name: 'Домашняя книга' });
      await setSetting(h, 'app.language', 'ru');
      return id;
    },
    headlessOf(binary),
  );
  return { dataHome, bookId };
}

function databaseIn(folder) {
  for (const entry of readdirSync(folder, { withFileTypes: true, recursive: true }))
    if (entry.isFile() && entry.name === 'quorva.sqlite')
      return join(entry.parentPath ?? entry.path, entry.name);
  throw new Error(`no database in ${folder}`);
}

/**
 * The same rows an import of n QIF records writes (batch, operations, records, events, clocks),
 * inserted by prepared statements bound row by row in one transaction through SQLite alone, into
 * a book seeded as the import's (bench/raw_sqlite_import.cpp).
 */
async function bulkInsert(n) {
  const raw = join(dirname(headlessBinary), 'raw_sqlite_import');
  if (!existsSync(raw)) return null;
  const { dataHome, bookId } = await seedImportBook(appBinary);
  const file = databaseIn(dataHome);
  const account = execFileSync('sqlite3', [file, `SELECT id FROM account WHERE book_id = '${bookId}'`], {
    encoding: 'utf8',
  }).trim();
  return JSON.parse(execFileSync(raw, [file, bookId, account, String(n)], { encoding: 'utf8' })).ms / 1000;
}

async function importRun(binary, format, path) {
  const { dataHome } = await seedImportBook(binary);
  return withApp(binary, dataHome, async (app, pickNext) => {
    const s = app.session;
    const peak = { webPss: 0, webRss: 0, webUss: 0, allPss: 0, readPss: 0, writePss: 0 };
    let reading = true;
    let writing = true;
    // The web process's peak PSS and the time spent in each phase of the import, in order: the
    // driver names the phases it starts; the watcher those the progress shows.
    const phases = [];
    const enter = (name) => {
      if (phases.at(-1)?.name !== name) phases.push({ name, at: Date.now(), peak: 0, low: Infinity });
    };
    enter('open the wizard');
    const before = sample(app.env.XDG_RUNTIME_DIR);
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        const x = sample(app.env.XDG_RUNTIME_DIR);
        peak.webPss = Math.max(peak.webPss, x.web?.pss ?? 0);
        peak.webRss = Math.max(peak.webRss, x.web?.rss ?? 0);
        peak.webUss = Math.max(peak.webUss, x.web?.uss ?? 0);
        peak.allPss = Math.max(peak.allPss, x.all.pss);
        const phase = phases.at(-1);
        phase.peak = Math.max(phase.peak, x.web?.pss ?? 0);
        phase.low = Math.min(phase.low, x.web?.pss ?? 0);
        if (reading) peak.readPss = peak.webPss;
        if (writing) peak.writePss = peak.webPss;
        await sleep(100);
      }
    })();
    // The stages of the apply as the progress names them; the last shows once every row is
    // written, and the book's reload follows it.
    const stages = [
      ['Создаю новые счета', 'apply: names'],
      ['Переношу', 'apply: write'],
      ['Очищаю буфер', 'reload'],
    ];
    let stage = -1;
    const watcher = (async () => {
      while (sampling && writing) {
        try {
          for (let k = stage + 1; k < stages.length; k++) {
            if (!(await hasText(s, stages[k][0]))) continue;
            stage = k;
            enter(stages[k][1]);
          }
          if (await hasText(s, 'Очищаю буфер')) writing = false;
        } catch {
          // Between pages of the session: asked again.
        }
        await sleep(150);
      }
    })();
    let t0 = Date.now();
    try {
      pickNext(path);
      await keys(s, { mods: [CTRL], key: 'k' });
      await waitFor(() => s.execute("return document.activeElement?.getAttribute('role') === 'combobox'"), {
        what: 'the palette search',
      });
      await keys(s, 'Импорт операций', ENTER);
      await waitFor(() => hasText(s, 'Откуда переносите?'), { what: 'the wizard', timeoutMs: 30_000 });
      if (format.startsWith('qif')) {
        enter('pick and read');
        await clickButton(s, 'CoinKeeper');
        await waitFor(() => hasText(s, 'Превью импорта'), { what: 'the preview', timeoutMs: 1_200_000 });
        reading = false;
        enter('preview');
        // The level the read leaves once it is over, left out of the import's time.
        await sleep(3000);
        t0 += 3000;
        await clickButton(s, 'Импортировать');
        enter('apply');
        await waitFor(() => hasText(s, 'Импорт «QIF»:'), {
          what: 'the finished import',
          timeoutMs: 1_200_000,
          intervalMs: 500,
        });
      } else {
        enter('pick and read');
        await clickButton(s, 'Универсальный CSV');
        await clickButton(s, 'Выбрать файл');
        await clickButton(s, 'Превью →');
        enter('preview pass');
        await waitFor(() => hasText(s, 'Превью импорта'), { what: 'the preview', timeoutMs: 1_200_000 });
        reading = false;
        enter('preview');
        // The level the read leaves once it is over, left out of the import's time.
        await sleep(3000);
        t0 += 3000;
        await clickButton(s, 'Импортировать');
        enter('apply');
        await waitFor(() => hasText(s, 'Импорт CSV:'), {
          what: 'the finished import',
          timeoutMs: 1_200_000,
          intervalMs: 500,
        });
      }
      const seconds = (Date.now() - t0) / 1000;
      // The driver's way to the wizard (the palette, its search, the wizard's first page), which
      // a timing of another application through its own dialog leaves out too.
      const opening = phases.find((p) => p.name === 'pick and read');
      const work = opening ? seconds - (opening.at - phases[0].at) / 1000 : undefined;
      // What the window keeps once the import is over.
      enter('after');
      await sleep(8000);
      if (process.env.QUORVA_APP_LOG) appendFileSync(process.env.QUORVA_APP_LOG, app.output());
      return {
        ...peak,
        webBefore: before.web?.pss ?? 0,
        webUssBefore: before.web?.uss ?? 0,
        seconds,
        work,
        phases: phaseText(phases),
      };
    } finally {
      sampling = false;
      await sampler;
      await watcher;
    }
  });
}

console.log(`load average at start: ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
const seededOf = new Map();
for (const [label, binary] of binaries) {
  if (process.env.QUORVA_SKIP_IDLE) break;
  const seeded = join(mkdtempSync(join(work, `seed-${label}-`)), 'data');
  await withHeadless(
    seeded,
    async (h) => {
      await seedBook(h, { name: 'Домашняя книга', operations: 100_000 });
      await setSetting(h, 'app.language', 'ru');
    },
    headlessOf(binary),
  );
  seededOf.set(label, seeded);
}

const lines = [];
// Rounds alternate between the executables, so a change on the machine meets both alike.
const idleRuns = new Map(binaries.map(([label]) => [label, []]));
for (let round = 0; round < (process.env.QUORVA_SKIP_IDLE ? 0 : idleRounds); round++) {
  for (const [label, binary] of binaries) {
    const r = await idle(binary, seededOf.get(label));
    idleRuns.get(label).push(r);
    console.log(
      `idle window, 100,000 operations [${label}], round ${round + 1}: PSS all ${mb(r.all)} (web ${mb(r.web)}, host ${mb(r.host)}, network ${mb(r.network)}); private all ${mb(r.uss)} (web ${mb(r.webUss)})`,
    );
  }
}
for (const [label, runs] of idleRuns) {
  if (runs.length === 0) continue;
  const m = (key) => median(runs.map((r) => r[key]));
  lines.push(
    `idle window, 100,000 operations [${label}], median of ${runs.length}: PSS all ${mb(m('all'))} (web ${mb(m('web'))}, host ${mb(m('host'))}, network ${mb(m('network'))}); private all ${mb(m('uss'))} (web ${mb(m('webUss'))})`,
  );
}
for (const format of formats) {
  for (const n of sizes) {
    const path = join(work, `bench-${n}-${format}.${format.split('-')[0]}`);
    writeFileSync(
      path,
      format === 'qif' ? qif(n) : format === 'qif-shops' ? qif(n, { shopEvery: 500 }) : csv(n),
    );
    // Rounds alternate between the executables (QUORVA_IMPORT_ROUNDS, default 1), so a change
    // on the machine meets both alike; the figures are the medians of the rounds.
    const samples = Object.fromEntries(binaries.map(([label]) => [label, { seconds: [], fromPick: [] }]));
    for (let round = 0; round < importRounds; round++) {
      for (const [label, binary] of binaries) {
        let r;
        try {
          r = await importRun(binary, format, path);
          samples[label].seconds.push(r.seconds);
          if (r.work !== undefined) samples[label].fromPick.push(r.work);
        } catch (e) {
          lines.push(
            `import ${format.toUpperCase()} ${n.toLocaleString('en')} rows [${label}], round ${round + 1}: failed: ${String(e?.message ?? e).split('\n')[0]}`,
          );
          console.log(lines.at(-1));
          continue;
        }
        lines.push(
          `import ${format.toUpperCase()} ${n.toLocaleString('en')} rows [${label}], round ${round + 1}: web process peak PSS ${mb(r.webPss)} (RSS ${mb(r.webRss)}; private ${mb(r.webUss)}, ${mb(r.webUssBefore)} before the pick; ${mb(r.webBefore)} before the pick, ${mb(r.readPss)} up to the preview, ${mb(r.writePss)} up to the end of the write), all processes peak PSS ${mb(r.allPss)}; ${r.seconds.toFixed(1)} s (${r.work?.toFixed(1)} s from the pick)\n  peak per phase: ${r.phases}`,
        );
        console.log(lines.at(-1));
      }
    }
    const seconds = {};
    const fromPick = {};
    for (const [label] of binaries) {
      if (samples[label].seconds.length > 0) seconds[label] = median(samples[label].seconds);
      if (samples[label].fromPick.length > 0) fromPick[label] = median(samples[label].fromPick);
    }
    const bulk = await bulkInsert(n);
    const load = readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
    const against = (label) =>
      seconds[label] === undefined ? '' : `${label} ${seconds[label].toFixed(1)} s`;
    lines.push(
      `import ${format.toUpperCase()} ${n.toLocaleString('en')} rows, click to banner (median of ${importRounds} round${importRounds === 1 ? '' : 's'}): ${binaries
        .map(([l]) => against(l))
        .filter(Boolean)
        .join(' · ')}` +
        (seconds.baseline !== undefined && seconds.current !== undefined
          ? `; current / baseline ${(seconds.current / seconds.baseline).toFixed(2)} (target at most 1)`
          : '') +
        (bulk !== null && seconds.current !== undefined
          ? `; bulk insert of the same rows ${bulk.toFixed(1)} s, current / bulk ${(seconds.current / bulk).toFixed(2)} (target at most 2)`
          : '') +
        `; load ${load}`,
    );
    console.log(lines.at(-1));
    console.log(
      `RESULT ${JSON.stringify({ row: `import ${format} ${n}`, ...seconds, fromPick, samples, bulk, load })}`,
    );
  }
}
console.log(`load average at end: ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
// Each run's books and files take more than a gigabyte.
rmSync(work, { recursive: true, force: true });
console.log(`\n${lines.join('\n')}`);
