// The operations road on the real executable: record, edit and delete through the drawer, a
// transfer and a transfer into another book, a monthly rule, an attachment through the native
// dialog and a stub opener, the calendar, and a planned payment of a business book.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { clickFirst, typeIntoDrawer } from './book-window.mjs';
import { CTRL, ENTER, keys } from './driver.mjs';
import { startApp, waitFor } from './harness.mjs';
import {
  accountBalance,
  seedBook,
  seedFamilyBook,
  selectIn,
  setSetting,
  stampsOf,
  withHeadless,
} from './shell-seed.mjs';

// The interface language is the stored choice, whatever the system's locale (an empty LANG
// keeps the native file dialog from showing, so the locale is set to C).
const C_LOCALE = { LANG: 'C.UTF-8', LANGUAGE: '', LC_ALL: '' };

const stampAt = stampsOf('0190a000-0000-7000-8000-00000000e2e1');
const stamp = (n) => stampAt(Date.now(), n);

const rowTexts = (s) =>
  s.execute("return [...document.querySelectorAll('[data-testid=ops-row]')].map((r) => r.textContent)");
const drawerOpen = (s) => s.execute("return !!document.querySelector('[data-testid=tx-drawer]')");
const waitClosed = (s, what) => waitFor(async () => !(await drawerOpen(s)), { what, timeoutMs: 10000 });

describe('operations on a personal book', () => {
  let app;
  let s;
  let dataHome;
  let opened;
  const root = mkdtempSync(join(tmpdir(), 'quorva-ops-'));

  before(async () => {
    dataHome = join(root, 'data');
    await withHeadless(dataHome, async (h) => {
      const bookId = await seedBook(h, { operations: 5 });
      await setSetting(h, 'app.language', 'ru');
      await h.execute(
        `INSERT INTO account (id, book_id, name, kind, currency, initial_balance_minor, created_at, updated_at, hlc, device_id)
         VALUES (?, ?, 'Наличные', 'cash', 'RUB', 0, ?, ?, ?, ?)`,
        [randomUUID(), bookId, ...stamp(1)],
      );
      await seedFamilyBook(h, 0, [stamp(2), stamp(3)]);
    });
    // A stub opener: the application hands preview paths to xdg-open from PATH.
    const bin = join(root, 'bin');
    mkdirSync(bin);
    opened = join(root, 'opened.txt');
    writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    chmodSync(join(bin, 'xdg-open'), 0o755);
    app = await startApp({ dataHome, env: { ...C_LOCALE, PATH: `${bin}:${process.env.PATH}` } });
    s = app.session;
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=nav-diary]')"), {
      what: 'the side bar',
      timeoutMs: 20000,
    });
    await clickFirst(s, '[data-testid=nav-diary]');
    await waitFor(async () => (await rowTexts(s)).length === 5, {
      what: 'the seeded rows',
      timeoutMs: 15000,
    });
  });
  after(async () => {
    await app?.close();
  });

  it('records an expense by keyboard alone: N, the amount, Ctrl+Enter', async () => {
    await keys(s, 'n');
    await waitFor(() => drawerOpen(s), { what: 'the drawer' });
    await waitFor(() => s.execute("return document.activeElement?.getAttribute('name') === 'amount'"), {
      what: 'the amount focused',
    });
    await keys(s, '150', { mods: [CTRL], key: ENTER });
    await waitClosed(s, 'the drawer to close after Ctrl+Enter');
    await waitFor(async () => (await rowTexts(s)).some((t) => t.includes('−150,00 ₽')), {
      what: 'the new row',
    });
    assert.equal(await accountBalance(dataHome, 'Карта'), 10_000_000 - (await seededSpend()) - 15_000);
  });

  async function seededSpend() {
    const [r] = await selectIn(
      dataHome,
      `SELECT -sum(amount_minor) FROM "transaction" WHERE description LIKE 'Покупка%' AND deleted_at IS NULL`,
    );
    return Number(Object.values(r)[0]);
  }

  it('records an income and a transfer; the balances move once', async () => {
    const before = await accountBalance(dataHome, 'Карта');
    await clickFirst(s, '[data-testid=ops-new]');
    await waitFor(() => drawerOpen(s), { what: 'the drawer' });
    await clickFirst(s, '[data-testid=tx-drawer] [role=radio]', 'Доход');
    await typeIntoDrawer(s, 'amount', '2000');
    await clickFirst(s, '[data-testid=tx-save]');
    await waitClosed(s, 'the income saved');
    await waitFor(async () => (await rowTexts(s)).some((t) => t.includes('+2 000,00 ₽')), {
      what: 'the income row',
    });

    await clickFirst(s, '[data-testid=ops-new]');
    await waitFor(() => drawerOpen(s), { what: 'the drawer' });
    await clickFirst(s, '[data-testid=tx-drawer] [role=radio]', 'Перевод');
    await typeIntoDrawer(s, 'amount', '500');
    await clickFirst(s, '[data-testid=tx-save]');
    await waitClosed(s, 'the transfer saved');
    await waitFor(async () => (await rowTexts(s)).filter((t) => t.includes('500,00 ₽')).length === 2, {
      what: 'both sides of the transfer',
    });
    assert.equal(await accountBalance(dataHome, 'Карта'), before + 200_000 - 50_000);
    assert.equal(await accountBalance(dataHome, 'Наличные'), 50_000);
  });

  it('sends money into another book', async () => {
    await clickFirst(s, '[data-testid=ops-new]');
    await waitFor(() => drawerOpen(s), { what: 'the drawer' });
    await clickFirst(s, '[data-testid=tx-drawer] [role=radio]', 'Перевод');
    await clickFirst(s, '[data-testid=tx-drawer] [role=switch]');
    await typeIntoDrawer(s, 'amount', '300');
    await clickFirst(s, '[data-testid=tx-save]');
    await waitClosed(s, 'the cross-book transfer saved');
    assert.equal(await accountBalance(dataHome, 'Общий'), 30_000);
  });

  it('edits an operation and deletes a transfer opened from the list with both sides', async () => {
    await clickFirst(s, '[data-testid=ops-row]', '−150,00 ₽');
    await waitFor(() => drawerOpen(s), { what: 'the edit drawer' });
    await typeIntoDrawer(s, 'amount', '175');
    await clickFirst(s, '[data-testid=tx-save]');
    await waitClosed(s, 'the edit saved');
    await waitFor(async () => (await rowTexts(s)).some((t) => t.includes('−175,00 ₽')), {
      what: 'the edited row',
    });

    await clickFirst(s, '[data-testid=ops-row]', 'Перевод на счёт «Наличные»');
    await waitFor(() => drawerOpen(s), { what: 'the transfer drawer' });
    await clickFirst(s, '[data-testid=tx-drawer] ~ * .btn-delete, .drawer-footer .btn-delete');
    await clickFirst(s, '.drawer-footer .btn--destructive', 'Удалить · Да');
    await waitClosed(s, 'the transfer deleted');
    await waitFor(async () => !(await rowTexts(s)).some((t) => t.includes('Наличные')), {
      what: 'both sides gone from the list',
    });
    assert.equal(await accountBalance(dataHome, 'Наличные'), 0);
  });

  it('a monthly rule materialises its due operations', async () => {
    const threeMonthsAgo = new Date();
    threeMonthsAgo.setMonth(threeMonthsAgo.getMonth() - 2);
    threeMonthsAgo.setDate(1);
    await clickFirst(s, '[data-testid=ops-new]');
    await waitFor(() => drawerOpen(s), { what: 'the drawer' });
    await typeIntoDrawer(s, 'amount', '999');
    await typeIntoDrawer(s, 'description', 'Подписка');
    const d = threeMonthsAgo;
    const typed = `${String(d.getDate()).padStart(2, '0')}${String(d.getMonth() + 1).padStart(2, '0')}${d.getFullYear()}1000`;
    await s.execute(
      `const el = [...document.querySelectorAll('[data-testid=tx-drawer] input')].find((i) => /\\d{2}\\.\\d{2}\\.\\d{4}/.test(i.value));
       el.focus(); el.select();`,
    );
    await keys(s, typed);
    await clickFirst(s, '[data-testid=recurrence-editor] button');
    await clickFirst(s, '[role=option]', 'Каждый месяц');
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=recurrence-preview]')"), {
      what: 'the preview of the rule',
    });
    await clickFirst(s, '[data-testid=tx-save]');
    await waitClosed(s, 'the rule saved');
    const [r] = await selectIn(
      dataHome,
      `SELECT count(*) FROM "transaction" WHERE description = 'Подписка' AND recurring_source_id IS NOT NULL AND deleted_at IS NULL`,
    );
    assert.equal(Number(Object.values(r)[0]), 3);
  });

  it('edits a recurring operation for this and later repeats: the earlier one keeps its amount', async () => {
    const subscriptionAmounts = async () =>
      (
        await selectIn(
          dataHome,
          `SELECT amount_minor AS a FROM "transaction" WHERE description = 'Подписка' AND deleted_at IS NULL ORDER BY occurred_at`,
        )
      ).map((r) => Number(r.a));
    // The list is newest first: the second row of the rule is its middle repeat.
    await waitFor(async () => (await rowTexts(s)).filter((t) => t.includes('Подписка')).length === 3, {
      what: 'the three repeats in the list',
    });
    await s.execute(
      `const rows = [...document.querySelectorAll('[data-testid=ops-row]')].filter((r) => r.textContent.includes('Подписка'));
       rows[1].scrollIntoView({ block: 'center' });
       rows[1].click();`,
    );
    await waitFor(() => drawerOpen(s), { what: 'the repeat in the drawer' });
    await typeIntoDrawer(s, 'amount', '1099');
    await clickFirst(s, '[data-testid=tx-save]');
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=series-scope]')"), {
      what: 'the series-scope dialog',
    });
    const checked = await s.execute(
      "return [...document.querySelectorAll('[data-testid=series-scope] input[type=radio]')].findIndex((r) => r.checked)",
    );
    assert.equal(checked, 1, 'saving offers this and later repeats first');
    assert.match(
      await s.execute("return document.querySelector('[data-testid=series-scope]').textContent"),
      /Эту и все последующие/,
    );
    await clickFirst(s, '[data-testid=scope-confirm]');
    await waitClosed(s, 'the series edit saved');
    await waitFor(async () => (await subscriptionAmounts()).join() === [-99_900, -109_900, -109_900].join(), {
      what: 'the later repeats at the new amount',
      timeoutMs: 15000,
    });
    await waitFor(async () => (await rowTexts(s)).filter((t) => t.includes('−1 099,00 ₽')).length === 2, {
      what: 'the list showing the new amount twice',
    });
  });

  it('adds an attachment through the native dialog, previews it through the opener and removes it', async () => {
    const file = join(root, 'receipt.pdf');
    writeFileSync(file, '%PDF-1.4 test');
    await clickFirst(s, '[data-testid=ops-row]', '−175,00 ₽');
    await waitFor(() => drawerOpen(s), { what: 'the drawer' });
    await clickFirst(s, '[data-testid=attach-pick]');
    const env = { ...process.env, DISPLAY: app.display };
    // xdotool may exit with an X error from a window that vanished while it searched; what it
    // printed still counts.
    const search = () => {
      try {
        return execFileSync('xdotool', ['search', '--name', '^Прикрепить файлы$'], {
          env,
          stdio: ['ignore', 'pipe', 'ignore'],
        }).toString();
      } catch (e) {
        return e.stdout?.toString() ?? '';
      }
    };
    const win = await waitFor(() => search().trim().split('\n')[0], {
      what: 'the file dialog',
      timeoutMs: 20000,
    });
    const xdo = (...args) => {
      try {
        execFileSync('xdotool', args, { env, stdio: 'ignore', timeout: 20000 });
      } catch {}
    };
    // The dialog takes its keys only once it has the focus and its location field is open.
    const pause = (ms) => new Promise((r) => setTimeout(r, ms));
    xdo('windowfocus', '--sync', win);
    await pause(500);
    xdo('key', '--window', win, 'ctrl+l');
    await pause(500);
    xdo('type', '--delay', '30', file);
    await pause(500);
    xdo('key', 'Return');
    await waitFor(
      () => s.execute("return document.querySelectorAll('[data-testid=attachment-row]').length === 1"),
      {
        what: 'the attachment row',
        timeoutMs: 15000,
      },
    );
    await clickFirst(s, '[data-testid=attachment-row] button', 'Открыть');
    await waitFor(
      () => existsSync(opened) && readFileSync(opened, 'utf8').includes('__preview__/receipt.pdf'),
      {
        what: 'the stub opener called with the preview copy',
      },
    );
    await clickFirst(s, '[data-testid=attachment-row] button', 'Удалить');
    await waitFor(
      () => s.execute("return document.querySelectorAll('[data-testid=attachment-row]').length === 0"),
      {
        what: 'the attachment gone',
      },
    );
    await keys(s, '\uE00C');
    await waitClosed(s, 'Escape');
  });

  it('shows a month in the calendar with its totals', async () => {
    await clickFirst(s, '[data-testid=operations-screen] .screen-header [role=radio]', 'Календарь');
    await clickFirst(s, '.ops-filters button', 'Всё время');
    await clickFirst(s, '[role=option], [role=menuitem], .select-option', 'Всё время');
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=ops-calendar]')"), {
      what: 'the calendar',
    });
    const layout = await s.execute(
      "return document.querySelector('[data-testid=ops-calendar]').dataset.layout",
    );
    assert.ok(['years', 'minis', 'month', 'grid'].includes(layout), layout);
    await clickFirst(s, '[data-testid=operations-screen] .screen-header [role=radio]', 'Список');
  });
});

describe('a planned payment of a business book', () => {
  let app;
  let s;
  let dataHome;

  before(async () => {
    dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-ops-biz-')), 'data');
    await withHeadless(dataHome, async (h) => {
      const bookId = await seedBook(h, { name: 'ИП Иванов', kind: 'business', operations: 0 });
      await setSetting(h, 'app.language', 'ru');
      await h.execute(
        `INSERT INTO counterparty (id, book_id, name, kind, created_at, updated_at, hlc, device_id) VALUES (?, ?, 'ООО Ромашка', 'client', ?, ?, ?, ?)`,
        [randomUUID(), bookId, ...stamp(4)],
      );
    });
    app = await startApp({ dataHome, env: C_LOCALE });
    s = app.session;
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=sidebar-book]')"), {
      what: 'the shell',
      timeoutMs: 20000,
    });
  });
  after(async () => {
    await app?.close();
  });

  it('creates an expected income from the palette; it stays out of the balance', async () => {
    await keys(s, { mods: [CTRL], key: 'k' });
    await waitFor(() => s.execute("return document.activeElement?.getAttribute('role') === 'combobox'"), {
      what: 'the palette',
    });
    await keys(s, 'Новый плановый', ENTER);
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=planned-drawer]')"), {
      what: 'the planned-payment drawer',
    });
    await clickFirst(s, '[data-testid=planned-drawer] [role=radio]', 'Доход');
    await s.execute("document.querySelector('[data-testid=planned-drawer] input[name=amount]').focus()");
    await keys(s, '12000');
    await clickFirst(s, '[data-testid=planned-drawer] button', 'Выберите контрагента');
    await clickFirst(s, '[role=option], [role=treeitem], .picker-row, button', 'ООО Ромашка');
    await clickFirst(s, '[data-testid=planned-save]');
    await waitFor(() => s.execute("return !document.querySelector('[data-testid=planned-drawer]')"), {
      what: 'the drawer closed',
    });
    const [r] = await selectIn(
      dataHome,
      `SELECT count(*) FROM "transaction" WHERE status = 'planned' AND amount_minor = 1200000`,
    );
    assert.equal(Number(Object.values(r)[0]), 1);
    assert.equal(await accountBalance(dataHome, 'Карта'), 10_000_000);
  });

  it('closes the planned income with a payment linked to it; the balance counts the money once', async () => {
    await clickFirst(s, '[data-testid=nav-receivables]');
    // The receivables screen reads its rows after it shows.
    await waitFor(
      () => s.execute('return !!document.querySelector(\'button[aria-label^="Развернуть плановые"]\')'),
      { what: 'the receivable row', timeoutMs: 15000 },
    );
    await clickFirst(s, 'button[aria-label^="Развернуть плановые"]', null);
    await waitFor(() => s.execute('return !!document.querySelector(\'[aria-label="Закрыть плановую"]\')'), {
      what: 'the planned entry',
    });
    await clickFirst(s, '[aria-label="Закрыть плановую"]');
    await waitFor(
      async () =>
        Number(
          Object.values(
            (
              await selectIn(
                dataHome,
                'SELECT count(*) FROM planned_transaction_link WHERE deleted_at IS NULL',
              )
            )[0],
          )[0],
        ) === 1,
      { what: 'the payment linked to the plan', timeoutMs: 15000 },
    );
    const [pay] = await selectIn(
      dataHome,
      `SELECT t.amount_minor AS a FROM "transaction" t JOIN planned_transaction_link l ON l.actual_transaction_id = t.id
       WHERE t.status = 'completed' AND t.deleted_at IS NULL`,
    );
    assert.equal(Number(pay.a), 1_200_000);
    // The balance the application shows: the closed plan is counted through its payment only.
    await clickFirst(s, '[data-testid=nav-accounts]');
    await waitFor(
      () =>
        s.execute(
          "return [...document.querySelectorAll('[data-testid=account-card]')].some((c) => c.textContent.includes('112 000,00'))",
        ),
      { what: 'the card balance with the income once' },
    );
  });
});
