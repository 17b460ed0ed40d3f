// The book's figures agree on every screen through the real window, and follow the user's saves
// while a screen stays open: an operation moved across currencies both ways, a transfer to another
// book booked as this book's expense under a transfer category, a day that runs across the list's
// page, a transfer naming the other account on each side, counts of every currency.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { keys } from './driver.mjs';
import { waitFor } from './harness.mjs';
import { click, clickText, openApp, text, texts, waitText } from './overview-seed.mjs';
import { seedBook, stampsOf, withHeadless } from './shell-seed.mjs';

const stamp = stampsOf('0190a000-0000-7000-8000-00000000e2e5');

/**
 * Today, in a personal book (the card holds 100 000,00 ₽): 25 food expenses of 100,00 ₽, an 800,00 ₽
 * food expense, a 25,00 $ coffee on the dollar account (1 000,00 $), a 1 000,00 ₽ transfer to the
 * book «Дача» under the transfer category «Перевод», and a 5 000,00 ₽ transfer to the cash account.
 * By hand, today: −2 500 − 800 − 1 000 = −4 300,00 ₽ and −25,00 $; 30 rows, so the list's first page
 * of 20 ends inside the day.
 */
async function seeded() {
  const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-figures-')), 'data');
  await withHeadless(dataHome, async (h) => {
    const bookId = await seedBook(h, { operations: 0 });
    const [{ id: card }] = await h.select('SELECT id FROM account WHERE book_id = ?', [bookId]);
    const now = Date.now();
    let n = 100;
    const next = () => stamp(now, n++);
    for (const [code, sym] of [
      ['USD', '$'],
      ['EUR', '€'],
    ])
      await h.execute(
        `INSERT INTO currency (code, name, symbol, created_at, updated_at, hlc, device_id)
         VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING`,
        [code, code, sym, ...next()],
      );
    const account = async (book, name, kind, currency, initial) => {
      const id = randomUUID();
      await h.execute(
        `INSERT INTO account (id, book_id, name, kind, currency, initial_balance_minor, created_at, updated_at, hlc, device_id)
         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
        [id, book, name, kind, currency, initial, ...next()],
      );
      return id;
    };
    const cash = await account(bookId, 'Наличные', 'cash', 'RUB', 0);
    const usd = await account(bookId, 'Доллары', 'bank', 'USD', 100_000);
    await account(bookId, 'Евро', 'bank', 'EUR', 10_000);
    const dacha = randomUUID();
    await h.execute(
      'INSERT INTO book (id, name, kind, default_currency, created_at, updated_at, hlc, device_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
      [dacha, 'Дача', 'personal', 'RUB', ...next()],
    );
    const dachaCash = await account(dacha, 'Касса дачи', 'cash', 'RUB', 0);
    const category = async (book, name, kind) => {
      const id = randomUUID();
      await h.execute(
        `INSERT INTO category (id, book_id, name, kind, created_at, updated_at, hlc, device_id)
         VALUES (?, ?, ?, ?, ?, ?, ?, ?)`,
        [id, book, name, kind, ...next()],
      );
      return id;
    };
    const food = await category(bookId, 'Еда', 'expense');
    const moves = await category(bookId, 'Перевод', 'transfer');
    // A month's budget of 10 000,00 ₽ on Еда.
    const budget = randomUUID();
    await h.execute(
      `INSERT INTO budget (id, book_id, name, period, limit_minor, currency, created_at, updated_at, hlc, device_id)
       VALUES (?, ?, '', 'month', 1000000, 'RUB', ?, ?, ?, ?)`,
      [budget, bookId, ...next()],
    );
    await h.execute(
      `INSERT INTO budget_category (id, budget_id, book_id, category_id, created_at, updated_at, hlc, device_id)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?)`,
      [randomUUID(), budget, bookId, food, ...next()],
    );
    const tx = async (id, book, acc, kind, amountMinor, currency, at, extra = {}) =>
      h.execute(
        `INSERT INTO "transaction" (id, book_id, account_id, kind, amount_minor, currency, occurred_at, category_id, description, transfer_link_id, status, created_at, updated_at, hlc, device_id)
         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'completed', ?, ?, ?, ?)`,
        [
          id,
          book,
          acc,
          kind,
          amountMinor,
          currency,
          at,
          extra.category ?? null,
          extra.description ?? null,
          extra.link ?? null,
          ...next(),
        ],
      );
    // A whole minute: the drawer writes the time it shows, to the minute, so an edit keeps the
    // row where it stood.
    const at = Math.floor((now - 120_000) / 60_000) * 60_000;
    for (let i = 0; i < 25; i++)
      await tx(randomUUID(), bookId, card, 'expense', -10_000, 'RUB', at - 30_000 - i * 100, {
        category: food,
      });
    await tx(randomUUID(), bookId, card, 'expense', -80_000, 'RUB', at, {
      category: food,
      description: 'Рынок',
    });
    await tx(randomUUID(), bookId, usd, 'expense', -2_500, 'USD', at, { description: 'Кофе' });
    // The transfer to the other book: an expense here, an income there, joined by their link.
    const out = randomUUID();
    const into = randomUUID();
    await tx(out, bookId, card, 'expense', -100_000, 'RUB', at + 2000, {
      category: moves,
      description: 'На дачу',
    });
    await tx(into, dacha, dachaCash, 'income', 100_000, 'RUB', at + 2000, { description: 'На дачу' });
    await h.execute(
      `INSERT INTO cross_book_transfer_link (id, source_book_id, source_transaction_id, target_book_id, target_transaction_id, created_at, updated_at, hlc, device_id)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      [randomUUID(), bookId, out, dacha, into, ...next()],
    );
    const link = randomUUID();
    const from = randomUUID();
    const to = randomUUID();
    await h.execute(
      `INSERT INTO transfer_link (id, book_id, source_transaction_id, target_transaction_id, exchange_rate, fee_minor, created_at, updated_at, hlc, device_id)
       VALUES (?, ?, ?, ?, NULL, 0, ?, ?, ?, ?)`,
      [link, bookId, from, to, ...next()],
    );
    await tx(from, bookId, card, 'transfer', -500_000, 'RUB', at + 3000, { link });
    await tx(to, bookId, cash, 'transfer', 500_000, 'RUB', at + 3000, { link });
  });
  return dataHome;
}

const drawerOpen = (s) => s.execute("return !!document.querySelector('[data-testid=tx-drawer]')");
const waitClosed = (s, what) => waitFor(async () => !(await drawerOpen(s)), { what, timeoutMs: 10000 });

/** Types into the drawer's input named `name`, replacing its text. */
async function typeInto(s, name, value) {
  await s.execute(
    `const el = document.querySelector('[data-testid=tx-drawer] input[name="' + arguments[0] + '"]');
     el.focus(); el.select();`,
    [name],
  );
  await keys(s, value);
}

/** Opens the list's row holding `label`, moves it from account `from` to `to` with `amount`, and saves. */
async function moveRow(s, label, from, to, amount) {
  await clickText(s, '[data-testid=ops-row]', label);
  await waitFor(() => drawerOpen(s), { what: `the drawer of «${label}»` });
  await clickText(s, '[data-testid=tx-drawer] .cs-trigger', from);
  await clickText(s, '.cs-row', to);
  await waitFor(
    () =>
      s.execute(
        "return [...document.querySelectorAll('[data-testid=tx-drawer] .cs-trigger')].some((e) => e.textContent.includes(arguments[0]))",
        [to],
      ),
    { what: `«${to}» chosen` },
  );
  await typeInto(s, 'amount', amount);
  await click(s, '[data-testid=tx-save]');
  await waitClosed(s, `«${label}» saved`);
}

const rowWith = async (s, label) => (await texts(s, '[data-testid=ops-row]')).find((r) => r.includes(label));

describe('figures that agree, after the user’s saves', () => {
  let app;
  let s;
  before(async () => {
    app = await openApp(await seeded());
    s = app.session;
  });
  after(async () => {
    await app?.close();
  });

  it("the list's day is the whole day on both pages, a transfer between books counted, one within the book not", async () => {
    await click(s, '[data-testid=nav-diary]');
    await waitText(s, '[data-testid=ops-day-total]', '−4 300,00 ₽ · −25,00 $');
    assert.equal((await texts(s, '[data-testid=ops-row]')).length, 20);
    await click(s, '[data-testid=ops-next]');
    await waitText(s, '[data-testid=ops-page]', '2 / 2');
    await waitText(s, '[data-testid=ops-day-total]', '−4 300,00 ₽ · −25,00 $');
    await click(s, '.ops-footer__pager button');
    await waitText(s, '[data-testid=ops-page]', '1 / 2');
  });

  it('each side of a transfer names the other account', async () => {
    assert.ok((await rowWith(s, 'Перевод на счёт «Наличные»'))?.includes('−5 000,00 ₽'));
    assert.ok((await rowWith(s, 'Перевод со счёта «Карта»'))?.includes('+5 000,00 ₽'));
  });

  it('an operation moved across currencies both ways takes the new account’s currency', async () => {
    await moveRow(s, 'Кофе', 'Доллары', 'Наличные', '25');
    await waitFor(async () => (await rowWith(s, 'Кофе'))?.includes('−25,00 ₽'), {
      what: 'the coffee in roubles',
      timeoutMs: 15000,
    });
    await waitText(s, '[data-testid=ops-day-total]', '−4 325,00 ₽');
    await moveRow(s, 'Рынок', 'Карта', 'Евро', '12,50');
    await waitFor(async () => (await rowWith(s, 'Рынок'))?.includes('−12,50 €'), {
      what: 'the market in euros',
      timeoutMs: 15000,
    });
    await waitText(s, '[data-testid=ops-day-total]', '−3 525,00 ₽ · −12,50 €');
  });

  it("the calendar's day spends what the list's day does, in roubles", async () => {
    await clickText(
      s,
      '[data-testid=operations-screen] .screen-header button, [data-testid=operations-screen] .screen-header [role=radio]',
      'Календарь',
    );
    await clickText(s, '.period-trigger', 'Всё время');
    await clickText(s, '[role=option]', 'Сегодня');
    // 2 500 food + 1 000 to the other book + 25 coffee; the euros stand beside, not added in.
    await waitText(s, '.ops-cal__today-sum', (v) => /^−3 525 ₽ · −12(,50)? €$/.test(v ?? ''));
    await clickText(s, '.period-trigger', 'Сегодня');
    await clickText(s, '[role=option]', 'Всё время');
    await clickText(
      s,
      '[data-testid=operations-screen] .screen-header button, [data-testid=operations-screen] .screen-header [role=radio]',
      'Список',
    );
    await waitText(s, '[data-testid=ops-day-total]', '−3 525,00 ₽ · −12,50 €');
  });

  it('the account pages hold the moved amounts in their own currencies', async () => {
    await click(s, '[data-testid=nav-accounts]');
    const balance = async (name) =>
      s.execute(
        `const c = [...document.querySelectorAll('[data-testid=account-card]')].find((e) => e.textContent.includes(arguments[0]));
         return c ? c.querySelector('[data-testid=account-balance]').textContent : null;`,
        [name],
      );
    await waitFor(async () => (await balance('Доллары')) === '1 000,00 $', { what: 'the dollars back' });
    // 5 000 from the card, less the coffee.
    assert.equal(await balance('Наличные'), '4 975,00 ₽');
    assert.equal(await balance('Евро'), '87,50 €');
    // 100 000 − 2 500 − 1 000 − 5 000.
    assert.equal(await balance('Карта'), '91 500,00 ₽');
    await clickText(s, '[data-testid=account-card]', 'Наличные');
    await waitFor(async () => (await rowWith(s, 'Перевод со счёта «Карта»'))?.includes('+5 000,00 ₽'), {
      what: "the transfer named from the card on the cash account's page",
    });
    // The coffee alone: the transfer in from the card is no income.
    await waitText(s, '[data-testid=ops-day-total]', '−25,00 ₽');
  });

  it('the summary adds the transfer to the other book to the expense, and its donut adds up to it', async () => {
    await click(s, '[data-testid=nav-summary]');
    // 2 500 food + 1 000 to the other book + 25 coffee, in roubles; the euros apart.
    await waitText(s, '[data-testid=kpi-expense] .ov-kpi__value', '3 525,00 ₽');
    await waitText(s, '[data-testid=cash-flow-sum]', '−3 525,00 ₽');
    const legend = await texts(s, '[data-testid=summary-donut] .ov-legend__row');
    assert.deepEqual(
      legend.map((r) => r.replace(/\d+%$/, '')),
      ['Еда2 500,00 ₽', 'Перевод1 000,00 ₽', 'Без категории25,00 ₽'],
    );
  });

  it('every card of the open summary follows a save', async () => {
    await clickText(s, '[data-testid=summary-screen] .screen-header__actions button', 'Операция');
    await waitFor(() => drawerOpen(s), { what: 'the new operation drawer' });
    await typeInto(s, 'amount', '1000');
    await click(s, '[data-testid=tx-save]');
    await waitClosed(s, 'the expense saved');
    await waitText(s, '[data-testid=kpi-expense] .ov-kpi__value', '4 525,00 ₽');
    await waitText(s, '[data-testid=cash-flow-sum]', '−4 525,00 ₽');
    // The new expense takes the drawer's first expense category: Еда.
    await waitFor(
      async () =>
        JSON.stringify(
          (await texts(s, '[data-testid=summary-donut] .ov-legend__row')).map((r) => r.replace(/\d+%$/, '')),
        ) === JSON.stringify(['Еда3 500,00 ₽', 'Перевод1 000,00 ₽', 'Без категории25,00 ₽']),
      { what: 'the new expense in the donut', timeoutMs: 15000 },
    );
  });

  it('the analytics and the categories count the operations of every currency', async () => {
    await click(s, '[data-testid=nav-analytics]');
    // 25 + the market (now in euros) + the coffee + the transfer to the other book + the new one.
    await waitFor(
      async () => ((await text(s, '[data-testid=analytics-screen]')) ?? '').includes('29 операций'),
      {
        what: 'the count of every currency',
      },
    );
    await click(s, '[data-testid=nav-categories]');
    // This month and all time: 25 + the market (now in euros) + the new one.
    await waitFor(async () => /2727/.test((await rowWith2(s, 'Еда')) ?? ''), {
      what: 'Еда with its euro operation',
      timeoutMs: 15000,
    });
  });

  it('the budgets and the categories follow a save made on them', async () => {
    await click(s, '[data-testid=nav-budgets]');
    // Еда in roubles: 25 × 100 + the new 1 000 (the market went to euros).
    await waitText(s, '[data-testid=budgets-spent]', '3 500,00 ₽ / 10 000,00 ₽');
    await s.execute('document.activeElement?.blur?.()');
    await keys(s, 'n');
    await waitFor(() => drawerOpen(s), { what: 'the new operation drawer over the budgets' });
    await typeInto(s, 'amount', '700');
    await click(s, '[data-testid=tx-save]');
    await waitClosed(s, 'the expense saved over the budgets');
    await waitText(s, '[data-testid=budgets-spent]', '4 200,00 ₽ / 10 000,00 ₽');
    await click(s, '[data-testid=nav-categories]');
    await waitFor(async () => /2828/.test((await rowWith2(s, 'Еда')) ?? ''), {
      what: 'Еда with the expense saved over the budgets',
      timeoutMs: 15000,
    });
    await s.execute('document.activeElement?.blur?.()');
    await keys(s, 'n');
    await waitFor(() => drawerOpen(s), { what: 'the new operation drawer over the categories' });
    await typeInto(s, 'amount', '300');
    await click(s, '[data-testid=tx-save]');
    await waitClosed(s, 'the expense saved over the categories');
    await waitFor(async () => /2929/.test((await rowWith2(s, 'Еда')) ?? ''), {
      what: 'Еда with the expense saved on its own screen',
      timeoutMs: 15000,
    });
  });
});

const rowWith2 = async (s, name) =>
  (await texts(s, '[data-testid=categories-screen] [data-testid=tree-row]')).find((r) => r.includes(name));
