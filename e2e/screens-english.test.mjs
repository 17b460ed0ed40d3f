// Every screen and dialog of a personal and of a business book in English on the real executable:
// no Russian text outside the book's own names, and a screenshot of each personal screen in both
// themes at 1400 and 960 px (saved when QUORVA_E2E_SHOTS names a folder).
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { CTRL, ENTER, keys } from './driver.mjs';
import { waitFor } from './harness.mjs';
import { startPrepared } from './opened.mjs';
import { click, clickText, openApp, seededFolder } from './overview-seed.mjs';
import { select, shot } from './settings-helpers.mjs';
import { seedBook, setSetting, withHeadless } from './shell-seed.mjs';

/**
 * Russian texts on the page (text, labels, placeholders, titles). A text is cut at " · " and each
 * piece is read without the book's own names (the user's data, as typed): whatever Cyrillic is
 * left came from the application. Text marked as written in another language is left out.
 */
const russianOnPage = (s, names) =>
  s.execute(
    `const names = [...arguments[0]].sort((a, b) => b.length - a.length);
     const cyr = /[А-Яа-яЁё]/;
     const out = new Set();
     const check = (text, where) => {
       const t = (text ?? '').replace(/\\s+/g, ' ').trim();
       if (!t || !cyr.test(t)) return;
       for (const piece of t.split(' · ')) {
         let rest = piece;
         for (const n of names) rest = rest.split(n).join('');
         if (cyr.test(rest)) out.add(where + ': ' + piece.slice(0, 80));
       }
     };
     const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
     for (let n = walker.nextNode(); n; n = walker.nextNode()) {
       const el = n.parentElement;
       // Text marked as written in another language (a language by its own name) is not the window's.
       if (!el || el.closest('[aria-hidden=true], script, style, body [lang]:not([lang=en])')) continue;
       if (el.getClientRects().length === 0) continue;
       check(n.textContent, el.tagName.toLowerCase());
     }
     for (const el of document.querySelectorAll('[aria-label], [placeholder], [title]'))
       for (const a of ['aria-label', 'placeholder', 'title']) check(el.getAttribute(a), a);
     return [...out];`,
    [names],
  );

/** The book's own names: they stay as the user typed them (the seed writes them in Russian). */
const bookNames = async (s) =>
  (
    await select(
      s,
      `SELECT name FROM book UNION SELECT name FROM account UNION SELECT name FROM category
       UNION SELECT name FROM counterparty UNION SELECT description FROM "transaction"
       UNION SELECT legal_name FROM book`,
    )
  )
    .map((r) => Object.values(r)[0])
    .filter(Boolean);

/** What is still Russian once the screen's texts are in (its dictionary may come after its data). */
async function russianLeft(s, names, what) {
  await waitFor(() => s.execute("return !document.querySelector('main [aria-busy=true]')"), { what });
  let left = [];
  await waitFor(
    async () => {
      left = await russianOnPage(s, names);
      return left.length === 0;
    },
    { what: `${what} in English`, timeoutMs: 5000 },
  ).catch(() => {});
  return left;
}

const ESCAPE = '\uE00C';

/** Runs a palette command by its English name. */
async function palette(s, label) {
  await keys(s, { mods: [CTRL], key: 'k' });
  await waitFor(() => s.execute("return document.activeElement?.getAttribute('role') === 'combobox'"), {
    what: 'the palette search',
  });
  await keys(s, label, ENTER);
}

const dialogOpen = (s) =>
  s.execute("return !!document.querySelector('[role=dialog], [data-testid=book-wizard]')");

async function closeDialogs(s) {
  for (let i = 0; i < 3 && (await dialogOpen(s)); i++) {
    await keys(s, ESCAPE);
    await new Promise((r) => setTimeout(r, 300));
  }
}

/** Starts the application in English over a data folder the seed filled. */
async function englishApp(seed, firstTab) {
  const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-english-')), 'data');
  await withHeadless(dataHome, async (h) => {
    await seed(h);
    await setSetting(h, 'app.language', 'en');
  });
  return startPrepared({ dataHome, env: { LANG: 'ru_RU.UTF-8', LANGUAGE: 'ru' } }, ({ session }) =>
    waitFor(
      async () =>
        (await session.execute('return document.querySelector(arguments[0])?.textContent', [
          `[data-testid=nav-${firstTab}]`,
        ])) === 'Summary',
      { what: 'the English shell', timeoutMs: 30000 },
    ),
  );
}

const SCREENS = [
  'summary',
  'diary',
  'accounts',
  'categories',
  'counterparties',
  'budgets',
  'cashback',
  'analytics',
  'family',
  'cloud',
  'settings',
];

// The dialogs the palette opens, each waited for by what it shows first; the transaction drawer is
// saved empty so that its checks show.
const PERSONAL_DIALOGS = [
  [
    'New transaction',
    '.drawer-panel',
    async (s) => {
      await keys(s, { mods: [CTRL], key: ENTER });
      await waitFor(
        () =>
          s.execute(
            "return document.querySelector('.drawer-panel')?.textContent.includes('Enter an amount')",
          ),
        { what: 'the amount check in English' },
      );
    },
  ],
  ['New account', '.drawer-panel'],
  ['New category', '.drawer-panel'],
  ['New cashback', '.drawer-panel'],
  ['New book', '[data-testid=book-wizard]'],
  ['Import transactions', '[role=dialog]'],
  ['Export transactions', '[data-testid=export-run]'],
];

describe('the English walk', () => {
  let app;
  let s;
  let names;
  before(async () => {
    const { dataHome } = await seededFolder({ operations: 40 });
    await withHeadless(dataHome, (h) => setSetting(h, 'app.language', 'en'));
    app = await openApp(dataHome);
    s = app.session;
    await waitFor(
      async () =>
        (await s.execute("return document.querySelector('[data-testid=nav-summary]')?.textContent")) ===
        'Summary',
      { what: 'the English shell', timeoutMs: 30000 },
    );
    names = await bookNames(s);
  });
  after(async () => {
    await app?.close();
  });

  it('shows no Russian outside the book names on every screen', async () => {
    const found = {};
    for (const tab of SCREENS) {
      await click(s, `[data-testid=nav-${tab}]`);
      const left = await russianLeft(s, names, tab);
      if (left.length) found[tab] = left;
    }
    assert.deepEqual(found, {});
  });

  it("shows no Russian on an account's page", async () => {
    await click(s, '[data-testid=nav-accounts]');
    await click(s, '.ov-acc-card');
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=account-detail]')"), {
      what: "the account's page",
    });
    assert.deepEqual(await russianLeft(s, names, "the account's page"), []);
  });

  it('shows no Russian in any dialog or drawer, nor in the checks of an empty operation', async () => {
    const found = {};
    for (const [command, shown, then] of PERSONAL_DIALOGS) {
      await click(s, '[data-testid=nav-diary]');
      await palette(s, command);
      await waitFor(() => s.execute('return !!document.querySelector(arguments[0])', [shown]), {
        what: command,
        timeoutMs: 15000,
      });
      if (then) await then(s);
      const left = await russianLeft(s, names, command);
      if (left.length) found[command] = left;
      await closeDialogs(s);
    }
    assert.deepEqual(found, {});
  });

  it("shows no Russian in the kit's pieces: the custom period, a delete asked twice, a category made from the drawer", async () => {
    const found = {};
    const check = async (what) => {
      const left = await russianLeft(s, names, what);
      if (left.length) found[what] = left;
    };
    await click(s, '[data-testid=nav-diary]');
    await click(s, 'main .period-trigger');
    await clickText(s, '[role=listbox] [role=option]', 'Custom');
    await waitFor(() => s.execute("return !!document.querySelector('.period-custom')"), {
      what: 'the custom period',
    });
    await check('the custom period');
    await keys(s, ESCAPE);

    await click(s, '[data-testid=nav-analytics]');
    await click(s, '[data-testid=analytics-screen] .period-trigger');
    await clickText(s, '[role=listbox] [role=option]', 'Custom');
    await waitFor(
      () => s.execute("return !!document.querySelector('[data-testid=analytics-period-popover]')"),
      {
        what: "the analytics' custom period",
      },
    );
    await check("the analytics' custom period");
    await keys(s, ESCAPE);

    await click(s, '[data-testid=nav-diary]');
    await click(s, '[data-testid=ops-row]');
    await waitFor(() => s.execute("return !!document.querySelector('.drawer-panel .btn-delete')"), {
      what: "an operation's drawer",
    });
    // A click while the drawer still slides in may miss: click again until it arms.
    await waitFor(
      () =>
        s.execute(`if (document.querySelector('.btn-delete-confirm')) return true;
                   document.querySelector('.drawer-panel .btn-delete')?.click(); return false;`),
      { what: 'the second click of a delete', intervalMs: 300 },
    );
    await check('a delete asked twice');
    await closeDialogs(s);

    await palette(s, 'New transaction');
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=tx-drawer]')"), {
      what: 'the transaction drawer',
    });
    await s.execute(
      `const field = [...document.querySelectorAll('[data-testid=tx-drawer] .field')]
         .find((f) => /categor/i.test(f.querySelector('.field__label')?.textContent ?? ''));
       field.querySelector('.cs-trigger, button[aria-haspopup]').click();`,
    );
    await waitFor(() => s.execute("return document.activeElement?.tagName === 'INPUT'"), {
      what: "the category picker's search",
    });
    await keys(s, 'Zebra rides');
    await click(s, '.cs-row--create');
    await waitFor(
      () =>
        s.execute(
          "return [...document.querySelectorAll('[role=dialog]')].some((d) => d.textContent.includes('New category'))",
        ),
      { what: 'the quick category dialog' },
    );
    await check('the quick category dialog');
    await closeDialogs(s);
    assert.deepEqual(found, {});
  });

  it('refuses to archive the only book in English', async () => {
    await click(s, '[data-testid=sidebar-book]');
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=books-screen]')"), {
      what: 'the books screen',
    });
    await waitFor(
      () =>
        s.execute(`if (document.querySelector('[data-testid=book-card-form]')) return true;
          document.querySelector('[data-testid=book-settings]')?.click(); return false;`),
      { what: "the book's card form", intervalMs: 300 },
    );
    await click(s, '[data-testid=book-archive]');
    await waitFor(() => s.execute("return document.querySelector('[data-testid=banner]')?.textContent"), {
      what: 'the refusal',
    });
    assert.match(
      await s.execute("return document.querySelector('[data-testid=banner]').textContent"),
      /The last active book cannot be archived\./,
    );
    await closeDialogs(s);
  });

  it('takes a screenshot of each screen in both themes at 1400 and 960 px', async () => {
    for (const width of [1400, 960]) {
      await s.setWindowRect({ width, height: 860 });
      for (const theme of ['light', 'dark']) {
        await s.execute('document.documentElement.setAttribute("data-theme", arguments[0])', [theme]);
        for (const tab of SCREENS) {
          await click(s, `[data-testid=nav-${tab}]`);
          await waitFor(() => s.execute("return !document.querySelector('main [aria-busy=true]')"), {
            what: tab,
          });
          const png = await s.screenshot();
          assert.equal(png.subarray(1, 4).toString(), 'PNG');
          await shot(s, `en-${tab}-${theme}-${width}`);
        }
      }
    }
  });
});

const BUSINESS_SCREENS = [
  'dashboard',
  'operations',
  'accounts',
  'categories',
  'counterparties',
  'receivables',
  'taxes',
  'analytics',
  'reports',
  'settings',
];

/** A sole proprietor on USN 6% with a year of operations, a client and a plan it owes. */
async function seedBusinessBook(h) {
  const bookId = await seedBook(h, { name: 'Студия', kind: 'business', operations: 40, counterparties: 2 });
  await h.execute(
    `UPDATE book SET legal_name = 'ИП Смирнова', inn = '500100732259', tax_regime = 'usn_income' WHERE id = ?`,
    [bookId],
  );
  await h.execute(
    `UPDATE "transaction" SET kind = 'income', amount_minor = -amount_minor
     WHERE book_id = ? AND rowid % 3 = 0`,
    [bookId],
  );
  await h.execute(
    `UPDATE "transaction" SET status = 'planned', expected_at = occurred_at + 400 * 86400000,
       occurred_at = occurred_at + 400 * 86400000
     WHERE book_id = ? AND rowid % 7 = 0 AND counterparty_id IS NOT NULL`,
    [bookId],
  );
}

describe('the English walk in a business book', () => {
  let app;
  let s;
  let names;
  before(async () => {
    app = await englishApp(seedBusinessBook, 'dashboard');
    s = app.session;
    names = await bookNames(s);
  });
  after(async () => {
    await app?.close();
  });

  it('shows no Russian outside the book names on every screen', async () => {
    const found = {};
    for (const tab of BUSINESS_SCREENS) {
      await click(s, `[data-testid=nav-${tab}]`);
      const left = await russianLeft(s, names, tab);
      if (left.length) found[tab] = left;
      await shot(s, `en-business-${tab}`);
    }
    assert.deepEqual(found, {});
  });

  it('shows no Russian in the planned payment drawer, nor in its checks', async () => {
    await click(s, '[data-testid=nav-receivables]');
    await palette(s, 'New planned payment');
    await waitFor(() => s.execute("return !!document.querySelector('.drawer-panel')"), {
      what: 'the planned payment drawer',
      timeoutMs: 15000,
    });
    await keys(s, { mods: [CTRL], key: ENTER });
    await waitFor(
      () =>
        s.execute("return document.querySelector('.drawer-panel')?.textContent.includes('Enter an amount')"),
      { what: 'the amount check in English' },
    );
    assert.deepEqual(await russianLeft(s, names, 'the planned payment drawer'), []);
    await closeDialogs(s);
  });
});

describe('the next start after an unfinished import, in English', () => {
  let app;
  after(async () => {
    await app?.close();
  });

  it('tells what it took back in English', async () => {
    app = await englishApp(async (h) => {
      const bookId = await seedBook(h, { name: 'Дом' });
      const [account] = await h.select('SELECT id FROM account WHERE book_id = ?', [bookId]);
      const batchId = '0190a000-0000-7000-8000-0000000e2b01';
      const now = Date.now();
      const stamp = (n) => [
        now,
        now,
        `${String(now).padStart(15, '0')}-${String(n).padStart(8, '0')}-e2e`,
        'e2e',
      ];
      await h.execute(
        `INSERT INTO import_batch (id, book_id, source, file_name, record_count, imported_at, status, created_at, updated_at, hlc, device_id)
         VALUES (?, ?, 'csv', 'statement.csv', 2, ?, 'applied', ?, ?, ?, ?)`,
        [batchId, bookId, now, ...stamp(1)],
      );
      for (const n of [2, 3])
        await h.execute(
          `INSERT INTO "transaction" (id, book_id, account_id, kind, amount_minor, currency, occurred_at, import_batch_id, status, created_at, updated_at, hlc, device_id)
           VALUES (?, ?, ?, 'expense', -1000, 'RUB', ?, ?, 'completed', ?, ?, ?, ?)`,
          [
            `0190a000-0000-7000-8000-0000000e2b0${n}`,
            bookId,
            Object.values(account)[0],
            now,
            batchId,
            ...stamp(n),
          ],
        );
      await setSetting(h, `import.unfinished.${batchId}`, bookId);
    }, 'summary');
    const s = app.session;
    const banner = await waitFor(
      () => s.execute("return document.querySelector('[data-testid=banner]')?.textContent ?? null"),
      { what: 'the banner', timeoutMs: 20000 },
    );
    assert.equal(
      banner,
      'The import of “statement.csv” was not finished: the application closed while writing. The 2 transactions written were removed — the book is as it was before the import. Import the file again.',
    );
    assert.equal(
      (
        await select(
          s,
          'SELECT count(*) AS n FROM "transaction" WHERE deleted_at IS NULL AND import_batch_id IS NOT NULL',
        )
      )[0].n,
      0,
    );
  });
});
