// The overview screens' end-to-end helpers: a seeded book in a fresh data folder, the figures it
// should show computed with SQL of their own, and the few page actions the tests need.
import { randomUUID } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitFor } from './harness.mjs';
import { startPrepared } from './opened.mjs';
import { seedBook, stampsOf, withHeadless } from './shell-seed.mjs';

const stamp = stampsOf('0190a000-0000-7000-8000-00000000e2e1');

/** The first day of this local month and of the next, as the screens count them. */
export function thisMonth(now = Date.now()) {
  const d = new Date(now);
  return {
    from: new Date(d.getFullYear(), d.getMonth(), 1).getTime(),
    to: new Date(d.getFullYear(), d.getMonth() + 1, 1).getTime(),
  };
}

/** "1 234,56" with a narrow no-break-free space, as the kit writes amounts. */
export function amount(minor) {
  const neg = minor < 0;
  const abs = Math.abs(minor);
  const int = String(Math.trunc(abs / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, ' ');
  return `${neg ? '\u2212' : ''}${int},${String(abs % 100).padStart(2, '0')}`;
}

/**
 * A personal book with the shell's seeded operations plus this month's salary and a food expense
 * in the category "Еда"; answers the data folder and the figures read back with SQL.
 */
export async function seededFolder({ operations = 120 } = {}) {
  const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-overview-')), 'data');
  const figures = await withHeadless(dataHome, async (h) => {
    const bookId = await seedBook(h, { operations });
    const [{ id: accountId }] = await h.select('SELECT id FROM account WHERE book_id = ?', [bookId]);
    const now = Date.now();
    const food = randomUUID();
    await h.execute(
      `INSERT INTO category (id, book_id, name, kind, icon, color, name_norm, created_at, updated_at, hlc, device_id)
       VALUES (?, ?, 'Еда', 'expense', 'groceries', 'olive', 'еда', ?, ?, ?, ?)`,
      [food, bookId, ...stamp(now, 900_001)],
    );
    const m = thisMonth(now);
    const insert = (kind, amountMinor, at, categoryId, n) =>
      h.execute(
        `INSERT INTO "transaction" (id, book_id, account_id, kind, amount_minor, currency, occurred_at, category_id, status, created_at, updated_at, hlc, device_id)
         VALUES (?, ?, ?, ?, ?, 'RUB', ?, ?, 'completed', ?, ?, ?, ?)`,
        [randomUUID(), bookId, accountId, kind, amountMinor, at, categoryId, ...stamp(now, n)],
      );
    await insert('income', 5_000_000, m.from + 3_600_000, null, 900_002);
    await insert('expense', -300_000, Math.min(now - 60_000, m.from + 7_200_000), food, 900_003);
    const one = async (q, v) => Number(Object.values((await h.select(q, v))[0] ?? {})[0] ?? 0);
    const live = `book_id = ? AND deleted_at IS NULL AND status = 'completed'`;
    return {
      bookId,
      balance:
        10_000_000 +
        (await one(`SELECT coalesce(sum(amount_minor), 0) FROM "transaction" WHERE ${live}`, [bookId])),
      monthIncome: await one(
        `SELECT coalesce(sum(amount_minor), 0) FROM "transaction" WHERE ${live} AND kind != 'transfer' AND amount_minor > 0 AND occurred_at >= ? AND occurred_at < ?`,
        [bookId, m.from, m.to],
      ),
      monthExpense: -(await one(
        `SELECT coalesce(sum(amount_minor), 0) FROM "transaction" WHERE ${live} AND kind != 'transfer' AND amount_minor < 0 AND occurred_at >= ? AND occurred_at < ?`,
        [bookId, m.from, m.to],
      )),
      yearExpense: -(await one(
        `SELECT coalesce(sum(amount_minor), 0) FROM "transaction" WHERE ${live} AND kind != 'transfer' AND amount_minor < 0 AND occurred_at >= ?`,
        [bookId, new Date(new Date(now).getFullYear(), 0, 1).getTime()],
      )),
      foodMonth: 300_000,
    };
  });
  return { dataHome, figures };
}

export function openApp(dataHome) {
  return startPrepared({ dataHome, env: { LANG: 'ru_RU.UTF-8', LANGUAGE: 'ru' } }, async ({ session: s }) => {
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=nav-summary]')"), {
      what: 'the ready shell',
      timeoutMs: 20000,
    });
    // The ready shell comes before the book's figures: the checks start once they are in.
    await waitFigures(s);
  });
}

/** The book `seededFolder(options)` makes, opened: { app, s, figures }. */
export async function openSeeded(options) {
  const { dataHome, figures } = await seededFolder(options);
  const app = await openApp(dataHome);
  return { app, s: app.session, figures };
}

/** Waits until the figures the start reads after the ready mode are in (the main area is not busy). */
export async function waitFigures(s) {
  await waitFor(() => s.execute("return !!document.querySelector('main.main:not([aria-busy])')"), {
    what: "the book's figures",
    timeoutMs: 30000,
  });
}

export const text = (s, selector) =>
  s.execute('const el = document.querySelector(arguments[0]); return el ? el.textContent : null;', [
    selector,
  ]);

export const texts = (s, selector) =>
  s.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', [selector]);

async function element(s, selector) {
  const el = await s.cmd('POST', '/element', { using: 'css selector', value: selector });
  return Object.values(el)[0];
}

export async function click(s, selector) {
  await waitFor(() => s.execute('return !!document.querySelector(arguments[0])', [selector]), {
    what: selector,
  });
  try {
    await s.cmd('POST', `/element/${await element(s, selector)}/click`, {});
  } catch {
    // A card under a sticky header or an animating drawer: the page's own click reaches it.
    await s.execute('document.querySelector(arguments[0]).click()', [selector]);
  }
}

/** Clicks the first element under `selector` whose text holds `label`. */
export async function clickText(s, selector, label) {
  await waitFor(
    () =>
      s.execute(
        'return [...document.querySelectorAll(arguments[0])].some((e) => e.textContent.includes(arguments[1]))',
        [selector, label],
      ),
    { what: `${selector} «${label}»` },
  );
  const id = await s.execute(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));
     el.setAttribute('data-e2e-pick', '1'); return true;`,
    [selector, label],
  );
  if (id) {
    await click(s, '[data-e2e-pick]');
    await s.execute("document.querySelector('[data-e2e-pick]')?.removeAttribute('data-e2e-pick')");
  }
}

export async function type(s, selector, value) {
  await waitFor(() => s.execute('return !!document.querySelector(arguments[0])', [selector]), {
    what: selector,
  });
  await s.cmd('POST', `/element/${await element(s, selector)}/value`, { text: value });
}

export async function waitText(s, selector, expected, what = selector) {
  let last = null;
  await waitFor(
    async () => {
      last = await text(s, selector);
      return typeof expected === 'function' ? expected(last) : last === expected;
    },
    { what: `${what} (last: ${last})`, timeoutMs: 15000 },
  );
  return last;
}

/** Whole units with digit groups, halves up, as the summary's hero writes its balance. */
export function wholeUnits(minor) {
  const units = Math.floor((minor + 50) / 100);
  const int = String(Math.abs(units)).replace(/\B(?=(\d{3})+(?!\d))/g, ' ');
  return `${units < 0 ? '\u2212' : ''}${int}`;
}
