// The operations screen in the real web view over a book of 100,000 operations seeded through
// the headless host: open the screen to its first rendered page, change a filter, go to the next
// page (in memory, and at the end of what is loaded, which reads the next 200 rows), type a
// search word, open a month in the calendar. Each figure is measured in the page from the user's
// action to the animation frame that shows the result in the DOM.
// Usage: node bench/operations-screen.mjs [runs] [operations]
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp, waitFor } from '../e2e/harness.mjs';
import { seedBook, setSetting, withHeadless } from '../e2e/shell-seed.mjs';

const runs = Number(process.argv[2] ?? 7);
const operations = Number(process.argv[3] ?? 100_000);
const DEBOUNCE_MS = 300;

function stats(values) {
  const v = [...values].sort((a, b) => a - b);
  const median = v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
  return { median, min: v[0], max: v[v.length - 1] };
}
const fmt = (s) => `median ${s.median.toFixed(1)} ms, min ${s.min.toFixed(1)}, max ${s.max.toFixed(1)}`;

/**
 * Runs `act` in the page and answers the time until `done` holds, to the next frame.
 * Both are function bodies; `done` may read `window.__before`, which `prepare` sets.
 */
function measure(s, prepare, act, done) {
  return s.executeAsync(
    `const finish = arguments[arguments.length - 1];
     ${prepare}
     const until = () => { ${done} };
     let over = false;
     const end = (v) => {
       if (over) return;
       over = true;
       observer.disconnect();
       finish(v);
     };
     // The DOM is checked on every change; the figure ends at the next frame, the one that shows it.
     const observer = new MutationObserver(() => {
       if (until()) requestAnimationFrame(() => end(performance.now() - t0));
     });
     observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
     setTimeout(() => end(-1), 20000);
     const t0 = performance.now();
     ${act}
     if (until()) requestAnimationFrame(() => end(performance.now() - t0));`,
  );
}

const click = (selector, text = null) =>
  `[...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => ${JSON.stringify(text)} === null || e.textContent.includes(${JSON.stringify(text)})).click();`;

const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-ops-bench-')), 'data');
const seedStart = Date.now();
await withHeadless(dataHome, async (h) => {
  await seedBook(h, { operations });
  // The clicks below find controls by their Russian texts.
  await setSetting(h, 'app.language', 'ru');
});
console.log(`seeded ${operations} operations in ${((Date.now() - seedStart) / 1000).toFixed(1)} s`);

const app = await startApp({ dataHome });
const s = app.session;
try {
  await waitFor(() => s.execute("return !!document.querySelector('[data-testid=nav-diary]')"), {
    what: 'the ready shell',
    timeoutMs: 60000,
  });
  const firstPage = [];
  const filter = [];
  const nextPage = [];
  const loadMore = [];
  const search = [];
  const calendar = [];
  const rows = "return document.querySelectorAll('[data-testid=ops-row]').length > 0";
  const shown = "document.querySelector('[data-testid=ops-shown]')?.textContent";
  const page = "document.querySelector('[data-testid=ops-page]')?.textContent";
  for (let i = 0; i < runs; i++) {
    await s.execute(click('[data-testid=nav-summary]'));
    await waitFor(async () => !(await s.execute(rows)), { what: 'the summary' });
    firstPage.push(await measure(s, '', click('[data-testid=nav-diary]'), rows));

    // Filter changes: the kind chip to "Доход" (none in this book) and back to "Тип: все".
    for (const [from, to] of [
      ['Тип: все', 'Доход'],
      ['Доход', 'Тип: все'],
    ]) {
      await s.execute(click('.ops-filters button[aria-haspopup=listbox]', from));
      await waitFor(() => s.execute("return !!document.querySelector('.chip-select-list')"), {
        what: 'the list',
      });
      filter.push(
        await measure(
          s,
          `window.__before = ${shown};`,
          click('.chip-select-list [role=option]', to),
          `return ${shown} !== window.__before;`,
        ),
      );
    }
    await waitFor(() => s.execute(rows), { what: 'the rows back' });

    nextPage.push(
      await measure(
        s,
        `window.__before = ${page};`,
        click('[data-testid=ops-next]'),
        `return ${page} !== window.__before;`,
      ),
    );
    // Page 10 is the last of the 200 loaded rows: reaching it reads the next 200, and the
    // pager's "next" turns on when they are there.
    for (let p = 0; p < 7; p++) await s.execute(click('[data-testid=ops-next]'));
    loadMore.push(
      await measure(
        s,
        '',
        click('[data-testid=ops-next]'),
        `return ${page}?.startsWith('10 ') && !document.querySelector('[data-testid=ops-next]').disabled;`,
      ),
    );

    // A search word; the debounce is the screen's own wait and is taken off the figure.
    const word = i % 2 === 0 ? 'Покупка №77' : 'Покупка №12';
    const t = await measure(
      s,
      `window.__before = ${shown};
       const input = document.querySelector('[data-hotkey-search]');
       const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;`,
      `set.call(input, ${JSON.stringify(word)}); input.dispatchEvent(new Event('input', { bubbles: true }));`,
      `return ${shown} !== window.__before;`,
    );
    search.push(t - DEBOUNCE_MS);
    await s.execute(
      `const input = document.querySelector('[data-hotkey-search]');
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '');
       input.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
    await new Promise((r) => setTimeout(r, 600));
  }
  // The calendar of this month: the period chip to this month once, then the view toggled.
  const month = await s.execute(
    "const m = new Intl.DateTimeFormat('ru-RU', { month: 'long' }).format(new Date()); return m[0].toUpperCase() + m.slice(1);",
  );
  await s.execute(click('.ops-filters .period-trigger'));
  await waitFor(() => s.execute("return !!document.querySelector('.period-menu')"), {
    what: 'the period menu',
  });
  await s.execute(click('.period-menu [role=option]', month));
  await waitFor(async () => !(await s.execute("return !!document.querySelector('.period-menu')")), {
    what: 'the period chosen',
  });
  await new Promise((r) => setTimeout(r, 1000));
  for (let i = 0; i < runs; i++) {
    calendar.push(
      await measure(
        s,
        '',
        click('[data-testid=operations-screen] .screen-header [role=radio]', 'Календарь'),
        "return document.querySelectorAll('[data-testid=ops-calendar] [data-testid=cal-day]').length >= 28;",
      ),
    );
    await s.execute(click('[data-testid=operations-screen] .screen-header [role=radio]', 'Список'));
    // A small book may hold nothing this month: its empty list counts as the list.
    await waitFor(
      () => s.execute("return !!document.querySelector('[data-testid=ops-row], [data-testid=ops-empty]')"),
      { what: 'the list again' },
    );
  }
  console.log(`operations screen over ${operations} operations, ${runs} runs`);
  console.log(`  first rendered page     ${fmt(stats(firstPage))}   (target < 150 ms)`);
  console.log(`  filter change           ${fmt(stats(filter))}   (target < 100 ms)`);
  console.log(`  next page, loaded       ${fmt(stats(nextPage))}   (target < 50 ms)`);
  console.log(`  page 10, next 200 read  ${fmt(stats(loadMore))}   (target < 50 ms)`);
  console.log(`  search word (-300 ms)   ${fmt(stats(search))}   (target < 100 ms)`);
  console.log(`  calendar, this month     ${fmt(stats(calendar))}   (target < 150 ms)`);
} finally {
  await app.close();
}
