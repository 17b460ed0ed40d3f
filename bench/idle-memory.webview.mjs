// Memory of the idle window: PSS of each process of the application once the ready frame is up
// and the window has settled, over an empty book and a book of N operations, with where each
// process holds it (its heap and other private memory, the database's mapped file, libraries).
// PSS shares a library's pages among every process on the machine that maps them, so it falls as
// other WebKit windows run; the private figure does not depend on them.
// With QUORVA_BASELINE_BIN set, each round runs that executable too, so both meet the machine
// alike. With QUORVA_IDLE_JSC=1 the script engine logs its collections, and the page's heap as the
// last one left it is printed (the engine's test object never reaches the driver's scripts).
// "own" beside the libraries is their pages this process wrote (relocations, data): never shared,
// whatever else runs on the machine.
// With QUORVA_IDLE_SCREENS=1 each run then pages through the operations list, goes to the summary and
// settles again, and prints what stays.
// Usage: node bench/idle-memory.webview.mjs [operations] [rounds]
//   QUORVA_BASELINE_BIN=/path/to/older/quorva QUORVA_IDLE_SETTLE_MS=15000 node bench/idle-memory.webview.mjs
import { cpSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appBinary, startApp, waitFor } from '../e2e/harness.mjs';
import { headlessBeside, headlessBinary, seedBook, setSetting, withHeadless } from '../e2e/shell-seed.mjs';
import { windowProcesses } from '../e2e/window-processes.mjs';

const operations = Number(process.argv[2] ?? 100_000);
const rounds = Number(process.argv[3] ?? 3);
const settleMs = Number(process.env.QUORVA_IDLE_SETTLE_MS ?? 15_000);
const withJsc = process.env.QUORVA_IDLE_JSC === '1';
const withScreens = process.env.QUORVA_IDLE_SCREENS === '1';
const binaries = [
  ...(process.env.QUORVA_BASELINE_BIN ? [['baseline', process.env.QUORVA_BASELINE_BIN]] : []),
  ['current', appBinary],
];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const work = mkdtempSync(join(tmpdir(), 'quorva-idle-bench-'));
// Each round copies the seeded books, about 300 MB a run at 100,000 operations: none stays behind.
process.on('exit', () => rmSync(work, { recursive: true, force: true }));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? 0;

// PSS in MB of one process, whole and by kind of mapping.
function smaps(pid) {
  const parts = { pss: 0, uss: 0, heap: 0, anon: 0, database: 0, libraries: 0, libsOwn: 0, files: 0 };
  let text = '';
  try {
    text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
  } catch {
    return parts;
  }
  let part = 'anon';
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      const name = head[1];
      part =
        name === '[heap]'
          ? 'heap'
          : name === '' || name.startsWith('[') || name.startsWith('/memfd:') || name.includes('(deleted)')
            ? 'anon'
            : /\.(sqlite|db)(-shm|-wal)?$/.test(name) || name.includes('quorva.db')
              ? 'database'
              : /\.so(\.|$)/.test(name) || name.endsWith('/quorva') || name.includes('/WebKit')
                ? 'libraries'
                : 'files';
      continue;
    }
    const own = /^Private_(Clean|Dirty):\s+(\d+) kB/.exec(line);
    if (own) parts.uss += Number(own[2]) / 1024;
    if (own && own[1] === 'Dirty' && part === 'libraries') parts.libsOwn += Number(own[2]) / 1024;
    const pss = /^Pss:\s+(\d+) kB/.exec(line);
    if (pss) {
      const v = Number(pss[1]) / 1024;
      parts[part] += v;
      parts.pss += v;
    }
  }
  return parts;
}

function sample(runtimeDir) {
  const out = {};
  for (const { pid, kind } of windowProcesses(runtimeDir)) {
    const s = smaps(pid);
    out[kind] ??= {
      pss: 0,
      uss: 0,
      heap: 0,
      anon: 0,
      database: 0,
      libraries: 0,
      libsOwn: 0,
      files: 0,
      count: 0,
    };
    for (const k of Object.keys(s)) out[kind][k] += s[k];
    out[kind].count += 1;
  }
  out.all = {
    pss: Object.values(out).reduce((sum, p) => sum + p.pss, 0),
    uss: Object.values(out).reduce((sum, p) => sum + p.uss, 0),
  };
  return out;
}

// The page's heap as its last collection left it, from the engine's log of collections: the
// largest heap collected (workers keep small ones of their own), and how often it was collected.
function collections(log) {
  const byHeap = new Map();
  for (const m of log.matchAll(/\[GC<(0x[0-9a-f]+)>: M .*?=> (\d+)kb/g)) {
    const h = byHeap.get(m[1]) ?? { heapKb: 0, collections: 0 };
    byHeap.set(m[1], { heapKb: Number(m[2]), collections: h.collections + 1 });
  }
  return [...byHeap.values()].sort((a, b) => b.heapKb - a.heapKb)[0] ?? { heapKb: null, collections: 0 };
}

// What the page keeps once its largest screen is left: ten pages of the operations list, then the
// summary and the same settle, so the quiet hooks and the engine's own collection have run.
async function leftScreens(app) {
  const s = app.session;
  const click = (sel) => s.execute(`document.querySelector('${sel}')?.click()`);
  const rows = "return document.querySelectorAll('[data-testid=ops-row]').length > 0";
  await click('[data-testid=nav-diary]');
  await waitFor(() => s.execute(rows), { what: 'the operations list', timeoutMs: 60_000 });
  for (let i = 0; i < 10; i++) {
    await click('[data-testid=ops-next]');
    await sleep(300);
  }
  await click('[data-testid=nav-summary]');
  await waitFor(async () => !(await s.execute(rows)), { what: 'the summary' });
  await sleep(settleMs);
  const x = sample(app.env.XDG_RUNTIME_DIR);
  return {
    all: x.all.pss,
    uss: x.all.uss,
    webAnon: (x.web?.anon ?? 0) + (x.web?.heap ?? 0),
    ...collections(app.output()),
  };
}

async function idle(binary, seeded, operationsIn) {
  const dataHome = join(mkdtempSync(join(work, 'run-')), 'data');
  cpSync(seeded, dataHome, { recursive: true });
  const app = await startApp({
    binary,
    dataHome,
    env: { LANG: '', LANGUAGE: '', LC_ALL: '', ...(withJsc ? { JSC_logGC: '1' } : {}) },
  });
  try {
    const s = app.session;
    await waitFor(() => s.execute("return performance.getEntriesByName('quorva:ready-frame').length > 0"), {
      what: 'the ready frame',
      timeoutMs: 180_000,
      intervalMs: 200,
    });
    await sleep(settleMs);
    const page = {
      elements: await s.execute("return document.getElementsByTagName('*').length"),
      ...collections(app.output()),
    };
    const samples = [];
    for (let i = 0; i < 5; i++) {
      samples.push(sample(app.env.XDG_RUNTIME_DIR));
      await sleep(400);
    }
    // The first screen after the idle window: its reads find the file unmapped and the caches
    // handed back, where the window released them.
    const firstScreen = await s.executeAsync(`
      const done = arguments[arguments.length - 1];
      const start = performance.now();
      document.querySelector('[data-testid=nav-accounts]').click();
      const tick = () => {
        if (document.querySelector('[data-testid=account-card]') && document.querySelector('[data-testid=trend-chart]'))
          requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
        else if (performance.now() - start > 60000) done(-1);
        else requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);`);
    const pick = (kind, key) => median(samples.map((x) => x[kind]?.[key] ?? 0));
    const kinds = [...new Set(samples.flatMap((x) => Object.keys(x)))].filter((k) => k !== 'all');
    const result = { all: pick('all', 'pss'), uss: pick('all', 'uss'), page, firstScreen };
    if (withScreens && operationsIn > 0) result.left = await leftScreens(app);
    for (const kind of kinds)
      result[kind] = Object.fromEntries(
        ['pss', 'uss', 'heap', 'anon', 'database', 'libraries', 'libsOwn', 'files', 'count'].map((k) => [
          k,
          pick(kind, k),
        ]),
      );
    return result;
  } finally {
    await app.close();
  }
}

const mb = (x) => `${(x ?? 0).toFixed(0)}`;
function line(label, book, r) {
  const procs = ['host', 'web', 'network', 'other']
    .filter((k) => r[k])
    .map(
      (k) =>
        `${k}${r[k].count > 1 ? `×${r[k].count}` : ''} ${mb(r[k].pss)} (private ${mb(r[k].uss)}; heap ${mb(r[k].heap)}, anon ${mb(r[k].anon)}, db ${mb(r[k].database)}, libs ${mb(r[k].libraries)} (own ${mb(r[k].libsOwn)}), files ${mb(r[k].files)})`,
    );
  const heap = (p) =>
    p.heapKb === null ? '' : `, JS heap ${mb(p.heapKb / 1024)} MB after ${p.collections} collections`;
  const page = `${r.page.elements} elements${withJsc ? heap(r.page) || ', JS heap not collected yet' : ''}`;
  const left = r.left
    ? `; the operations list left: PSS all ${mb(r.left.all)} (private ${mb(r.left.uss)}), web heap and anon ${mb(r.left.webAnon)}${withJsc ? heap(r.left) : ''}`
    : '';
  return `${book} [${label}]: PSS all ${mb(r.all)} MB (private ${mb(r.uss)}): ${procs.join('; ')}; page ${page}; accounts screen after the idle ${r.firstScreen.toFixed(0)} ms${left}`;
}

console.log(`load average at start: ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
const books = [
  ['empty book', 0],
  [`${operations.toLocaleString('en')} operations`, operations],
];
// Each build's books are seeded through its own host: an older one refuses a book a newer one
// migrated ("migration N was previously applied but is missing").
const headlessOf = (binary) => (binary === appBinary ? headlessBinary : headlessBeside(binary));
const seeded = new Map();
for (const [name, n] of books) {
  for (const [label, binary] of binaries) {
    const dir = join(mkdtempSync(join(work, 'seed-')), 'data');
    await withHeadless(
      dir,
      async (h) => {
        await seedBook(h, { name: 'Домашняя книга', operations: n });
        await setSetting(h, 'app.language', 'ru');
      },
      headlessOf(binary),
    );
    seeded.set(`${name} [${label}]`, dir);
  }
}

const runs = new Map();
for (let round = 0; round < rounds; round++) {
  for (const [book, n] of books) {
    for (const [label, binary] of binaries) {
      const r = await idle(binary, seeded.get(`${book} [${label}]`), n);
      const key = `${book} [${label}]`;
      runs.set(key, [...(runs.get(key) ?? []), r]);
      console.log(`round ${round + 1}: ${line(label, book, r)}`);
    }
  }
}
console.log(`load average at end: ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
console.log(`\nmedians of ${rounds} rounds, MB (settle ${settleMs} ms after the ready frame):`);
for (const [book] of books) {
  for (const [label] of binaries) {
    const all = runs.get(`${book} [${label}]`);
    const mid = [...all].sort((a, b) => a.all - b.all)[Math.floor(all.length / 2)];
    console.log(
      `${line(label, book, mid)}  (over the rounds: PSS all ${all.map((r) => mb(r.all)).join(', ')}; accounts screen ${all.map((r) => r.firstScreen.toFixed(0)).join(', ')} ms)`,
    );
  }
}
