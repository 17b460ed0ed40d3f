// The operations list at the window's ordinary widths, in both book kinds: every row's amount and
// its sign are whole and on screen (read from the DOM), the list never scrolls sideways, and the
// other columns give way instead. Screenshots of each go to QUORVA_SHOTS when it is set.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { painted, startApp, waitFor } from './harness.mjs';
import { seedBook, setSetting, stampsOf, withHeadless } from './shell-seed.mjs';

const stampAt = stampsOf('0190a000-0000-7000-8000-00000000e2e6');
const stamp = (n) => stampAt(Date.now(), n);
// Amounts of ten digits both ways beside the ones a family or a small firm writes.
const LARGE = [-123_456_789_012, 123_456_789_012, -150_000_000, -1_500_000, -125_000, 700];
const SIZES = [
  { width: 960, height: 600 },
  { width: 1024, height: 700 },
  { width: 1200, height: 760 },
];

async function seeded(kind, theme) {
  const dataHome = join(mkdtempSync(join(tmpdir(), `quorva-widths-${kind}-`)), 'data');
  await withHeadless(dataHome, async (h) => {
    const bookId = await seedBook(h, { kind, operations: 6, categories: 2, counterparties: 2 });
    await setSetting(h, 'app.language', 'ru');
    await setSetting(h, 'app.theme', theme);
    const [account] = await h.select('SELECT id FROM account WHERE book_id = ?', [bookId]);
    for (const [i, minor] of LARGE.entries())
      await h.execute(
        `INSERT INTO "transaction" (id, book_id, account_id, kind, amount_minor, currency, occurred_at, description, status, created_at, updated_at, hlc, device_id)
         VALUES (?, ?, ?, ?, ?, 'RUB', ?, ?, 'completed', ?, ?, ?, ?)`,
        [
          randomUUID(),
          bookId,
          Object.values(account)[0],
          minor < 0 ? 'expense' : 'income',
          minor,
          Date.now() - (i + 1) * 60_000,
          'Оплата по договору поставки оборудования для офиса, второй этап',
          ...stamp(100 + i),
        ],
      );
  });
  return dataHome;
}

/** Each shown row's amount: its text, whether it is cut, and whether it lies inside the list. */
const readAmounts = (s) =>
  s.execute(`
    const grid = document.querySelector('.ops-grid');
    const box = grid.getBoundingClientRect();
    return {
      sideways: grid.scrollWidth > grid.clientWidth + 1,
      rows: [...document.querySelectorAll('[data-testid=ops-row] .ops-cell--amount')].map((cell) => {
        const text = cell.querySelector('.ops-cell__amount');
        const r = text.getBoundingClientRect();
        return {
          text: text.textContent,
          cut: text.scrollWidth > text.clientWidth + 1 || r.right > cell.getBoundingClientRect().right + 1,
          inside: r.left >= box.left - 1 && r.right <= box.right + 1,
        };
      }),
    };`);

for (const [kind, theme] of [
  ['personal', 'light'],
  ['business', 'light'],
  ['personal', 'dark'],
  ['business', 'dark'],
]) {
  describe(`the operations list's amounts in a ${kind} book, ${theme} theme`, () => {
    let app;
    after(async () => app?.close());

    it('are whole and on screen at 960, 1024 and 1200 px', async () => {
      app = await startApp({
        dataHome: await seeded(kind, theme),
        env: { LANG: 'ru_RU.UTF-8', LANGUAGE: 'ru' },
      });
      const s = app.session;
      const nav = kind === 'business' ? '[data-testid=nav-operations]' : '[data-testid=nav-diary]';
      await waitFor(() => s.execute('return !!document.querySelector(arguments[0])', [nav]), {
        what: 'the side bar',
        timeoutMs: 30000,
      });
      await s.execute('document.querySelector(arguments[0]).click()', [nav]);
      for (const size of SIZES) {
        await s.setWindowRect(size);
        await waitFor(() => s.execute('return window.innerWidth === arguments[0]', [size.width]), {
          what: `a window ${size.width} px wide`,
        });
        await waitFor(async () => (await readAmounts(s)).rows.length === LARGE.length + 6, {
          what: 'the rows',
          timeoutMs: 20000,
        });
        await painted(s);
        const { sideways, rows } = await readAmounts(s);
        const at = `${kind}, ${theme}, at ${size.width}×${size.height}`;
        assert.equal(sideways, false, `the list scrolls sideways (${at})`);
        for (const row of rows) {
          assert.equal(row.cut, false, `cut: ${row.text} (${at})`);
          assert.equal(row.inside, true, `off screen: ${row.text} (${at})`);
        }
        assert.ok(
          rows.some((r) => r.text.replace(/\s/g, ' ') === '−1 234 567 890,12 ₽'),
          `the largest amount whole (${at})`,
        );
        if (process.env.QUORVA_SHOTS) {
          mkdirSync(process.env.QUORVA_SHOTS, { recursive: true });
          const png = await s.cmd('GET', '/screenshot');
          writeFileSync(
            join(process.env.QUORVA_SHOTS, `ops-${kind}-${theme}-${size.width}.png`),
            Buffer.from(png, 'base64'),
          );
        }
      }
    });
  });
}
