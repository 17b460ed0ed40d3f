// Saving an operation in the real window over a book of 100,000 operations seeded through the
// headless host: from the click on "save" to the frame where the drawer is gone and the list
// shows the new row. Beside it, in the same run: the write alone (the same row inserted through
// the host by one command) and, per executable, the ready frame after the first paint. With
// BASELINE_BIN naming an earlier build of the executable, every window figure is measured for
// both, one after the other, over copies of the same book.
// Usage: [BASELINE_BIN=/path/to/old/quorva] [SAVE_PAUSE_MS=ms] node bench/save-reload.mjs [runs] [operations]
import { randomUUID } from 'node:crypto';
import { cpSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { keys } from '../e2e/driver.mjs';
import { repoRoot, startApp, waitFor } from '../e2e/harness.mjs';
import { headlessBeside, openHeadless, seedBook, setSetting, withHeadless } from '../e2e/shell-seed.mjs';

const runs = Number(process.argv[2] ?? 7);
const operations = Number(process.argv[3] ?? 100_000);
const current = process.env.QUORVA_BIN ?? join(repoRoot, process.env.BUILD_DIR ?? 'build', 'bin', 'quorva');
const builds = [
  ...(process.env.BASELINE_BIN ? [{ name: 'baseline', bin: process.env.BASELINE_BIN }] : []),
  { name: 'this build', bin: current },
];

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const median = v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  return { median, min: v[0], max: v[v.length - 1] };
}
const fmt = (s) => `median ${s.median.toFixed(1)} ms, min ${s.min.toFixed(1)}, max ${s.max.toFixed(1)}`;

// Each build's book is seeded through its own host: an older one refuses a book a newer one
// migrated ("migration N was previously applied but is missing").
const seededAt = performance.now();
for (const b of builds) {
  b.template = join(mkdtempSync(join(tmpdir(), 'quorva-save-bench-')), 'data');
  await withHeadless(
    b.template,
    async (h) => {
      b.bookId = await seedBook(h, { operations });
      await setSetting(h, 'app.language', 'ru');
      const [row] = await h.select('SELECT id FROM account WHERE book_id = ?', [b.bookId]);
      b.accountId = row.id;
    },
    headlessBeside(b.bin),
  );
}
const thisBuild = builds.at(-1);
const { template, bookId, accountId } = thisBuild;
console.log(
  `seeded ${operations} operations for each of ${builds.length} builds in ${((performance.now() - seededAt) / 1000).toFixed(1)} s`,
);

/** The write alone: one operation row inserted through the host by one command. */
async function writeAlone() {
  const home = join(mkdtempSync(join(tmpdir(), 'quorva-save-bench-w-')), 'data');
  cpSync(template, home, { recursive: true });
  const h = openHeadless(home);
  const out = [];
  try {
    await h.load();
    const device = '0190a000-0000-7000-8000-00000000be01';
    for (let i = -1; i < runs * 3; i++) {
      const now = Date.now();
      const t = performance.now();
      await h.execute(
        `INSERT INTO "transaction" (id, book_id, account_id, kind, amount_minor, currency, occurred_at, description, status, created_at, updated_at, hlc, device_id)
         VALUES (?, ?, ?, 'expense', ?, 'RUB', ?, ?, 'completed', ?, ?, ?, ?)`,
        [
          randomUUID(),
          bookId,
          accountId,
          -(1000 + i),
          now,
          `Запись ${i}`,
          now,
          now,
          `${String(now).padStart(15, '0')}-${String(i + 10).padStart(8, '0')}-${device}`,
          device,
        ],
      );
      if (i >= 0) out.push(performance.now() - t);
    }
  } finally {
    await h.close();
  }
  return out;
}

/** In the page: clicks save, answers the time to the frame where the drawer is gone and the row is listed. */
const SAVE = `
  const [marker, done] = arguments;
  const shown = () => document.querySelector('[data-testid=ops-shown]')?.textContent;
  const before = shown();
  const ready = () =>
    !document.querySelector('[data-testid=tx-drawer]') &&
    shown() !== before &&
    [...document.querySelectorAll('[data-testid=ops-row]')].some((r) => r.textContent.replace(/\\s/g, '').includes(marker));
  let over = false;
  const end = (v) => { if (!over) { over = true; observer.disconnect(); done(v); } };
  const observer = new MutationObserver(() => {
    if (ready()) requestAnimationFrame(() => end(performance.now() - t0));
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  setTimeout(() => end(-1), 20000);
  const t0 = performance.now();
  if (globalThis.__qprof) globalThis.__qprof.length = 0;
  globalThis.__qprofT0 = t0;
  if (globalThis.__qprof) {
    // Each frame's start and how late its callback ran: a long gap is the page busy.
    const tick = (ts) => {
      globalThis.__qprof.push({ t0: ts, t1: performance.now(), raf: 'frame' });
      if (!over) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }
  document.querySelector('[data-testid=tx-save]').click();
`;

/**
 * With SAVE_PROFILE=1: what the page recorded in `globalThis.__qprof` during the last save, as
 * entries {t0, t1} with `cmd` and `q` (a host call), `set` (a state change) or `mark`. Only a
 * build whose host binding and state store push such entries records anything.
 */
const PROFILE = `
  const t0 = globalThis.__qprofT0;
  return (globalThis.__qprof ?? []).map((e) => ({ ...e, t0: e.t0 - t0, t1: e.t1 - t0 }));
`;
const profile = process.env.SAVE_PROFILE === '1';
const pauseMs = Number(process.env.SAVE_PAUSE_MS ?? 0);

async function inWindow({ bin, template }) {
  const home = join(mkdtempSync(join(tmpdir(), 'quorva-save-bench-run-')), 'data');
  cpSync(template, home, { recursive: true });
  // Named to the start: the harness reads QUORVA_BIN once, when it loads.
  const app = await startApp({ binary: bin, dataHome: home });
  const s = app.session;
  const save = [];
  try {
    const t = await waitFor(
      () =>
        s.execute(`const at = (n) => performance.getEntriesByName(n)[0]?.startTime ?? null;
          const ready = at('quorva:ready-frame');
          return ready === null ? null : { paint: at('quorva:first-paint'), ready };`),
      { what: 'the ready frame', timeoutMs: 60000 },
    );
    const readyAfterPaint = t.ready - t.paint;
    if (profile) await s.execute('globalThis.__qprof = [];');
    await s.execute("document.querySelector('[data-testid=nav-diary]').click()");
    await waitFor(() => s.execute("return document.querySelectorAll('[data-testid=ops-row]').length > 0"), {
      what: 'the list',
      timeoutMs: 60000,
    });
    for (let i = 0; i < runs; i++) {
      await s.execute("document.querySelector('[data-testid=ops-new]').click()");
      await waitFor(
        () => s.execute("return !!document.querySelector('[data-testid=tx-drawer] input[name=amount]')"),
        {
          what: 'the drawer',
        },
      );
      await s.execute(
        `const el = document.querySelector('[data-testid=tx-drawer] input[name=amount]'); el.focus(); el.select();`,
      );
      // A sum no seeded row has: its digits find the new row.
      const rubles = 91_001 + i * 11;
      await keys(s, String(rubles));
      const marker = String(rubles);
      // A person fills the drawer for a while: with SAVE_PAUSE_MS the window is quiet that long first.
      if (pauseMs > 0) await new Promise((r) => setTimeout(r, pauseMs));
      const ms = await s.executeAsync(SAVE, [marker]);
      if (ms < 0) {
        const seen = await s.execute(
          "return { drawer: !!document.querySelector('[data-testid=tx-drawer]'), amount: document.querySelector('[data-testid=tx-drawer] input[name=amount]')?.value, banner: document.querySelector('[role=alert], .banner')?.textContent, shown: document.querySelector('[data-testid=ops-shown]')?.textContent, rows: [...document.querySelectorAll('[data-testid=ops-row]')].slice(0, 2).map((r) => r.textContent) }",
        );
        throw new Error(`the saved row never showed (${marker}): ${JSON.stringify(seen)}`);
      }
      save.push(ms);
      if (profile) {
        const entries = await s.execute(PROFILE);
        console.log(`save ${i}: ${ms.toFixed(1)} ms`);
        for (const e of entries.sort((a, b) => a.t0 - b.t0)) {
          const what = e.cmd
            ? `${e.cmd} ${e.q} (${e.n} rows)`
            : (e.set ?? e.mark ?? `${e.micro ? 'micro' : 'raf'} ${e.micro ?? e.raf}`);
          console.log(
            `  ${e.t0.toFixed(1).padStart(7)} ${e.t1.toFixed(1).padStart(7)} ${(e.t1 - e.t0).toFixed(1).padStart(6)}  ${what}`,
          );
        }
      }
      await new Promise((r) => setTimeout(r, 300));
    }
    return { save, readyAfterPaint };
  } finally {
    await app.close();
  }
}

const write = await writeAlone();
const rounds = builds.map(() => []);
// Two windows per build, the builds taking turns so a change of the machine's load falls on both;
// the ready frame is a start-up figure, one per window.
for (let w = 0; w < 2; w++) for (const [i, b] of builds.entries()) rounds[i].push(await inWindow(b));
const results = builds.map((b, i) => ({
  name: b.name,
  save: rounds[i].flatMap((r) => r.save),
  ready: rounds[i].map((r) => r.readyAfterPaint),
}));
console.log(
  `saving an operation over ${operations} operations, ${runs} saves per window, 2 windows per build`,
);
console.log(`  the write alone (1 command)               ${fmt(stats(write))}`);
for (const r of results) {
  console.log(`  ${r.name.padEnd(11)} save click to row shown   ${fmt(stats(r.save))}`);
  console.log(`  ${r.name.padEnd(11)} ready frame after paint   ${fmt(stats(r.ready))}`);
}
if (results.length === 2) {
  const [old, now] = results.map((r) => stats(r.save).median);
  console.log(
    `  save: ${(old / now).toFixed(1)} x faster than the baseline; ${(now / stats(write).median).toFixed(1)} x the write alone`,
  );
}
