// Overview screens in the real web view over a book of 100,000 operations seeded through the
// headless host: opening the summary, switching the analytics period, opening the accounts screen
// and an account's detail, each from the click to the frame that shows its figures. Median and
// spread over several rounds. Needs a built application (scripts/build.sh).
// Usage: node bench/overview.webview.mjs [rounds] [operations]
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, waitFor } from '../e2e/harness.mjs';
import { seedBook, withHeadless } from '../e2e/shell-seed.mjs';

const rounds = Number(process.argv[2] ?? 7);
const operations = Number(process.argv[3] ?? 100_000);

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const median = v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  return { median, min: v[0], max: v[v.length - 1] };
}
const fmt = (s) => `median ${s.median.toFixed(1)} ms, min ${s.min.toFixed(1)}, max ${s.max.toFixed(1)}`;

const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-overview-bench-')), 'data');
const seededAt = Date.now();
await withHeadless(dataHome, (h) => seedBook(h, { operations }));
console.log(`seeded ${operations} operations in ${((Date.now() - seededAt) / 1000).toFixed(1)} s`);

/**
 * In the page: clicks `click`, then waits until `ready` holds (checked every frame) and two more
 * frames have passed; answers the milliseconds from the click.
 */
const STEP = `
  const [click, ready, answer] = arguments;
  window.__ovStep = null;
  const done = (ms) => { window.__ovStep = ms; };
  answer(true);
  const start = performance.now();
  // ready: every selector present (or, with "!", absent), and the changed text no longer the one before.
  const test = () =>
    ready.all.every((q) => (q.startsWith('!') ? !document.querySelector(q.slice(1)) : !!document.querySelector(q))) &&
    (!ready.changed || document.querySelector(ready.changed.sel)?.textContent !== ready.changed.before);
  document.querySelector(click).click();
  const tick = () => {
    let ok = false;
    try { ok = test(); } catch {}
    if (ok) requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
    else if (performance.now() - start > 90000) done(-1);
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
`;

const app = await startApp({ dataHome, env: { LANG: 'ru_RU.UTF-8', LANGUAGE: 'ru' } });
const s = app.session;
const step = async (click, ready) => {
  await s.executeAsync(STEP, [click, ready]);
  const ms = await waitFor(() => s.execute('return window.__ovStep'), {
    what: `${click} -> ${JSON.stringify(ready)}`,
    timeoutMs: 120_000,
    intervalMs: 20,
  });
  if (ms < 0) throw new Error(`timed out: ${click} -> ${JSON.stringify(ready)}`);
  return ms;
};
const results = {
  summary: [],
  analyticsPeriod: [],
  accountsFirst: [],
  accounts: [],
  detail: [],
  detailHistory: [],
};
try {
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=nav-summary]')"), {
    what: 'the ready shell',
    timeoutMs: 60000,
  });
  // The area dictionaries and chunks load once; the rounds measure the screens, not the first fetch.
  for (const tab of ['summary', 'analytics', 'summary']) {
    await step(`[data-testid=nav-${tab}]`, { all: [`[data-testid=${tab}-screen]`] });
  }
  // The first open reads the balance trend; later ones find it kept while the book is unchanged.
  await step('[data-testid=nav-diary]', { all: ['![data-testid=summary-screen]'] });
  const accountsFirst = await step('[data-testid=nav-accounts]', {
    all: ['[data-testid=account-card]', '[data-testid=trend-chart]'],
  });
  results.accountsFirst.push(accountsFirst);
  for (let i = 0; i < rounds; i++) {
    await step('[data-testid=nav-diary]', { all: ['![data-testid=summary-screen]'] });
    results.summary.push(
      await step('[data-testid=nav-summary]', {
        all: [
          '[data-testid=summary-donut] .donut-chart, [data-testid=summary-donut] .ov-empty',
          '[data-testid=cash-flow] .chart-bars',
        ],
      }),
    );
    await step('[data-testid=nav-analytics]', { all: ['[data-testid=analytics-expense]'] });
    const before = await s.execute(
      "return document.querySelector('[data-testid=analytics-expense] .ov-kpi__value').textContent",
    );
    await s.execute("document.querySelector('[data-testid=analytics-screen] .period-trigger').click()");
    await waitFor(() => s.execute("return !!document.querySelector('.period-menu [role=option]')"), {
      what: 'period menu',
    });
    // The screen opens on the year each time; this month or the quarter changes the figures.
    const option = i % 2 === 0 ? 3 : 4;
    results.analyticsPeriod.push(
      await step(`.period-menu [role=option]:nth-child(${option})`, {
        all: [],
        changed: { sel: '[data-testid=analytics-expense] .ov-kpi__value', before },
      }),
    );
    results.accounts.push(
      await step('[data-testid=nav-accounts]', {
        all: ['[data-testid=account-card]', '[data-testid=trend-chart]'],
      }),
    );
    results.detail.push(
      await step('[data-testid=account-card]', {
        all: [
          '[data-testid=detail-operations] [data-testid=ops-row]',
          '[data-testid=detail-count] .ov-kpi__value',
        ],
      }),
    );
    // The account's cash flow arrives after the list; the next round starts once it is drawn, so
    // no step waits behind another's reads.
    const started = Date.now();
    await waitFor(
      () =>
        s.execute(
          "return !!document.querySelector('[data-testid=account-detail] [data-testid=cash-flow]:not([aria-busy])')",
        ),
      {
        what: 'the account cash flow',
        timeoutMs: 120_000,
        intervalMs: 20,
      },
    );
    results.detailHistory.push(Date.now() - started + results.detail.at(-1));
    await s.execute("document.querySelector('[data-testid=account-detail] button[aria-label]')?.click()");
  }
} finally {
  await app.close();
}
console.log(
  `overview screens over ${operations} operations, ${rounds} rounds (target: each under 300 ms median)`,
);
console.log(`  open the summary:             ${fmt(stats(results.summary))}`);
console.log(`  switch the analytics period:  ${fmt(stats(results.analyticsPeriod))}`);
console.log(`  open the accounts screen:     ${fmt(stats(results.accounts))}`);
console.log(`  ... first open (trend read): ${results.accountsFirst[0].toFixed(1)} ms (one sample)`);
console.log(`  open an account's detail:     ${fmt(stats(results.detail))}`);
console.log(`  ... with its cash flow drawn: ${fmt(stats(results.detailHistory))}`);
