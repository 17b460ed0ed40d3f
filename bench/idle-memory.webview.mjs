// Memory of the idle window: PSS of each process of the application once the ready frame is up
// and the window has settled, over an empty book and a book of N operations, with where each
// process holds it (its heap and other private memory, the database's mapped file, libraries).
// PSS shares a library's pages among every process on the machine that maps them, so it falls as
// other WebKit windows run; the private figure does not depend on them.
// With QUORVA_BASELINE_BIN set, each round runs that executable too, so both meet the machine
// alike. With QUORVA_IDLE_JSC=1 the web process runs with JavaScriptCore's test object, and the
// page's heap is collected and its size printed before the figures are read.
// Usage: node bench/idle-memory.webview.mjs [operations] [rounds]
//   QUORVA_BASELINE_BIN=/path/to/older/quorva QUORVA_IDLE_SETTLE_MS=15000 node bench/idle-memory.webview.mjs
import { cpSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appBinary, startApp, waitFor } from '../e2e/harness.mjs';
import { headlessBeside, headlessBinary, seedBook, setSetting, withHeadless } from '../e2e/shell-seed.mjs';
import { windowProcesses } from '../e2e/window-processes.mjs';

const operations = Number(process.argv[2] ?? 100_000);
const rounds = Number(process.argv[3] ?? 3);
const settleMs = Number(process.env.QUORVA_IDLE_SETTLE_MS ?? 15_000);
const withJsc = process.env.QUORVA_IDLE_JSC === '1';
const binaries = [
  ...(process.env.QUORVA_BASELINE_BIN ? [['baseline', process.env.QUORVA_BASELINE_BIN]] : []),
  ['current', appBinary],
];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const work = mkdtempSync(join(tmpdir(), 'quorva-idle-bench-'));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? 0;

// PSS in MB of one process, whole and by kind of mapping.
function smaps(pid) {
  const parts = { pss: 0, uss: 0, heap: 0, anon: 0, database: 0, libraries: 0, files: 0 };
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
    out[kind] ??= { pss: 0, uss: 0, heap: 0, anon: 0, database: 0, libraries: 0, files: 0, count: 0 };
    for (const k of Object.keys(s)) out[kind][k] += s[k];
    out[kind].count += 1;
  }
  out.all = {
    pss: Object.values(out).reduce((sum, p) => sum + p.pss, 0),
    uss: Object.values(out).reduce((sum, p) => sum + p.uss, 0),
  };
  return out;
}

async function idle(binary, seeded) {
  const dataHome = join(mkdtempSync(join(work, 'run-')), 'data');
  cpSync(seeded, dataHome, { recursive: true });
  const app = await startApp({
    binary,
    dataHome,
    env: { LANG: '', LANGUAGE: '', LC_ALL: '', ...(withJsc ? { JSC_useDollarVM: '1' } : {}) },
  });
  try {
    const s = app.session;
    await waitFor(() => s.execute("return performance.getEntriesByName('quorva:ready-frame').length > 0"), {
      what: 'the ready frame',
      timeoutMs: 180_000,
      intervalMs: 200,
    });
    await sleep(settleMs);
    const page = await s.execute(`
      const vm = globalThis.$vm;
      if (vm) vm.gc();
      return { elements: document.getElementsByTagName('*').length,
               heap: vm && typeof vm.heapSize === 'function' ? vm.heapSize() : null };`);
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
    for (const kind of kinds)
      result[kind] = Object.fromEntries(
        ['pss', 'uss', 'heap', 'anon', 'database', 'libraries', 'files', 'count'].map((k) => [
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
        `${k}${r[k].count > 1 ? `×${r[k].count}` : ''} ${mb(r[k].pss)} (private ${mb(r[k].uss)}; heap ${mb(r[k].heap)}, anon ${mb(r[k].anon)}, db ${mb(r[k].database)}, libs ${mb(r[k].libraries)}, files ${mb(r[k].files)})`,
    );
  const page = `${r.page.elements} elements${r.page.heap === null ? '' : `, JS heap ${mb(r.page.heap / 1048576)} MB`}`;
  return `${book} [${label}]: PSS all ${mb(r.all)} MB (private ${mb(r.uss)}): ${procs.join('; ')}; page ${page}; accounts screen after the idle ${r.firstScreen.toFixed(0)} ms`;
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
  for (const [book] of books) {
    for (const [label, binary] of binaries) {
      const r = await idle(binary, seeded.get(`${book} [${label}]`));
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
