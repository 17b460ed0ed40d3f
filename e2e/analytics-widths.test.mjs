// The personal analytics at the window's smallest size and its default one, both themes: a word
// is never broken inside (it wraps whole, or gives way with an ellipsis), and an amount never
// parts from its currency sign. Read from the DOM as laid out; screenshots go to QUORVA_SHOTS.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';
import { painted, startApp, waitFor } from './harness.mjs';
import { seedBook, setSetting, stampsOf, withHeadless } from './shell-seed.mjs';

const stampAt = stampsOf('0190a000-0000-7000-8000-00000000e2a1');
const stamp = (n) => stampAt(Date.now(), n);
// Long single words, as a family names its categories, and checks in the thousands (compact "k").
const CATEGORIES = ['Общественный транспорт', 'Коммунальные платежи', 'Развлечения', 'Продукты'];
const SIZES = [
  { width: 960, height: 600 },
  { width: 1200, height: 760 },
];

async function seeded(theme) {
  const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-analytics-')), 'data');
  await withHeadless(dataHome, async (h) => {
    const bookId = await seedBook(h);
    await setSetting(h, 'app.language', 'ru');
    await setSetting(h, 'app.theme', theme);
    const [account] = await h.select('SELECT id FROM account WHERE book_id = ?', [bookId]);
    const now = new Date();
    let n = 0;
    for (const [c, name] of CATEGORIES.entries()) {
      const id = randomUUID();
      await h.execute(
        `INSERT INTO category (id, book_id, name, kind, created_at, updated_at, hlc, device_id)
         VALUES (?, ?, ?, 'expense', ?, ?, ?, ?)`,
        [id, bookId, name, ...stamp(n++)],
      );
      for (let i = 0; i < 4; i++) {
        // Within this month, at noon of its first days, so every period the screen opens on has them.
        const day = new Date(now.getFullYear(), now.getMonth(), 1 + ((c + i) % now.getDate()), 12);
        await h.execute(
          `INSERT INTO "transaction" (id, book_id, account_id, category_id, kind, amount_minor, currency, occurred_at, status, created_at, updated_at, hlc, device_id)
           VALUES (?, ?, ?, ?, 'expense', ?, 'RUB', ?, 'completed', ?, ?, ?, ?)`,
          [
            randomUUID(),
            bookId,
            Object.values(account)[0],
            id,
            -(140_000 + c * 12_345 + i * 100),
            day.getTime(),
            ...stamp(n++),
          ],
        );
      }
    }
  });
  return dataHome;
}

/** Words laid out on more than one line, and currency signs on another line than their amount. */
const readBreaks = (s) =>
  s.execute(`
    const root = document.querySelector('[data-testid=analytics-screen]');
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    const lines = (node, from, to) => {
      const range = document.createRange();
      range.setStart(node, from);
      range.setEnd(node, to);
      const tops = [...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top));
      return new Set(tops).size;
    };
    const broken = [];
    const parted = [];
    let words = 0;
    let signs = 0;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent;
      for (const m of text.matchAll(/\\S+/g)) {
        words++;
        if (lines(node, m.index, m.index + m[0].length) > 1) broken.push(m[0]);
      }
      for (const m of text.matchAll(/[0-9k%M][\\s\\u00a0]+[₽$€]/g)) {
        signs++;
        if (lines(node, m.index, m.index + m[0].length) > 1) parted.push(text);
      }
    }
    return { broken, parted, words, signs };`);

for (const theme of ['light', 'dark']) {
  describe(`the analytics in the ${theme} theme`, () => {
    let app;
    after(async () => app?.close());

    it('keeps words whole and amounts with their sign at 960 and 1200 px', async () => {
      app = await startApp({ dataHome: await seeded(theme), env: { LANG: 'ru_RU.UTF-8', LANGUAGE: 'ru' } });
      const s = app.session;
      await waitFor(() => s.execute('return !!document.querySelector("[data-testid=nav-analytics]")'), {
        what: 'the side bar',
        timeoutMs: 30000,
      });
      await s.execute('document.querySelector("[data-testid=nav-analytics]").click()');
      for (const size of SIZES) {
        await s.setWindowRect(size);
        await waitFor(() => s.execute('return window.innerWidth === arguments[0]', [size.width]), {
          what: `a window ${size.width} px wide`,
        });
        await waitFor(
          () =>
            s.execute(
              'return document.querySelectorAll("[data-testid=observation]").length > 0 && document.querySelector("[data-testid=analytics-screen]").textContent.includes("Общественный")',
            ),
          { what: 'the figures', timeoutMs: 20000 },
        );
        await painted(s);
        if (process.env.QUORVA_SHOTS) {
          mkdirSync(process.env.QUORVA_SHOTS, { recursive: true });
          await s.execute(
            'document.querySelector("[data-testid=analytics-structure-expense]").scrollIntoView()',
          );
          await painted(s);
          const png = await s.cmd('GET', '/screenshot');
          writeFileSync(
            join(process.env.QUORVA_SHOTS, `analytics-${theme}-${size.width}.png`),
            Buffer.from(png, 'base64'),
          );
        }
        const at = `${theme}, ${size.width}×${size.height}`;
        const { broken, parted, words, signs } = await readBreaks(s);
        assert.ok(words > 50 && signs > 5, `the screen read (${at})`);
        assert.deepEqual(broken, [], `words broken inside (${at})`);
        assert.deepEqual(parted, [], `a sign parted from its amount (${at})`);
      }
    });
  });
}
