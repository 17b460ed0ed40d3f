// Every screen of a personal book in English on the real executable: no Russian text outside the
// book's own names and the texts kept in Russian on purpose, and a screenshot of each screen in
// both themes at 1400 and 960 px (saved when QUORVA_E2E_SHOTS names a folder).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { waitFor } from './harness.mjs';
import { click, openApp, seededFolder } from './overview-seed.mjs';
import { select, shot } from './settings-helpers.mjs';
import { setSetting, withHeadless } from './shell-seed.mjs';

// Texts the screens keep in Russian whatever the language, as their specification writes them:
// the accounts and categories screens, the loaders, the sync tooltip, the brand, the language
// menu's label and the operations screen's button.
const FIXED = [
  // accounts
  /^Счета$/,
  /^(счёт|счёта|счетов)$/,
  /^· общий остаток$/,
  /^Новый счёт$/,
  /^Общий остаток$/,
  /^Архивные счета · \d+$/,
  /^нет архивных счетов$/,
  /^Действия со счётом$/,
  /^за месяц$/,
  /^Динамика общего остатка$/,
  /^Год$/,
  /^Всё время$/,
  // categories
  /^Категории$/,
  /^Сумма$/,
  /^Доля$/,
  /^Поиск категории…$/,
  /^\d+ (категория|категории|категорий) · [а-я]+$/,
  /^(Расходы|Доходы|Переводы) · \d+$/,
  /^[а-я]{3}$/,
  /^всё время$/,
  /^Название$/,
  /^Операций$/,
  /^[а-я]{3} · всё время$/,
  /^\d{1,2} [а-я]+( \d{4})?$/,
  /^опер\.$/,
  /^Пока нет категорий типа «(доходы|переводы)»\. Нажмите «Категория» в шапке, чтобы добавить\.$/,
  /^Категория$/,
  // loaders, the sync tooltip
  /^Загрузка/,
  /^Синхронизация не настроена\./,
  // the charts' part without a category, the table's column picker, the language by its own name
  /^Без категории$/,
  /^Настроить столбцы таблицы$/,
  /^Русский$/,
  // everywhere
  /^квор\.ва/,
  /^Язык интерфейса$/,
  /^Операция$/,
];

/** Russian texts on the page (text, labels, placeholders, titles) outside `allowed`. */
const russianOnPage = (s, allowed) =>
  s.execute(
    `const allowed = arguments[0];
     const fixed = arguments[1].map((r) => new RegExp(r));
     const cyr = /[А-Яа-яЁё]/;
     const out = new Set();
     const check = (text, where) => {
       const t = (text ?? '').replace(/\\s+/g, ' ').trim();
       if (!t || !cyr.test(t)) return;
       if (allowed.some((a) => t === a || t.includes(a))) return;
       if (fixed.some((r) => r.test(t))) return;
       out.add(where + ': ' + t.slice(0, 80));
     };
     const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
     for (let n = walker.nextNode(); n; n = walker.nextNode()) {
       const el = n.parentElement;
       if (!el || el.closest('[aria-hidden=true], script, style')) continue;
       if (el.getClientRects().length === 0) continue;
       check(n.textContent, el.tagName.toLowerCase());
     }
     for (const el of document.querySelectorAll('[aria-label], [placeholder], [title]'))
       for (const a of ['aria-label', 'placeholder', 'title']) check(el.getAttribute(a), a);
     return [...out];`,
    [allowed, FIXED.map((r) => r.source)],
  );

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
    // The book's own names are the user's: they stay as typed.
    const rows = await select(
      s,
      `SELECT name FROM book UNION SELECT name FROM account UNION SELECT name FROM category
       UNION SELECT name FROM counterparty UNION SELECT description FROM "transaction"`,
    );
    names = rows.map((r) => Object.values(r)[0]).filter(Boolean);
  });
  after(async () => {
    await app?.close();
  });

  it('shows no Russian outside the book names and the fixed texts on every screen', async () => {
    const found = {};
    for (const tab of SCREENS) {
      await click(s, `[data-testid=nav-${tab}]`);
      await waitFor(() => s.execute("return !document.querySelector('main [aria-busy=true]')"), {
        what: tab,
      });
      // Texts of a screen's own dictionary may come a moment after its data: wait for them, and
      // keep what is still Russian when the wait ends.
      let left = [];
      await waitFor(
        async () => {
          left = await russianOnPage(s, names);
          return left.length === 0;
        },
        { what: `${tab} in English`, timeoutMs: 5000 },
      ).catch(() => {});
      if (left.length) found[tab] = left;
    }
    assert.deepEqual(found, {});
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
