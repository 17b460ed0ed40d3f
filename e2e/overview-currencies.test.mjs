// Two currencies and a transfer at a rate in the real window: the totals keep one sum per
// currency, the day of the transfer counts neither side, an account's page opens at its top, and
// the delete confirmation stands beside one cancel.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { waitFor } from './harness.mjs';
import { click, clickText, openApp, text, texts, type, waitText } from './overview-seed.mjs';
import { seedBook, stampsOf, withHeadless } from './shell-seed.mjs';

const stamp = stampsOf('0190a000-0000-7000-8000-00000000e2e3');

/**
 * The shell's book (a card of 100 000,00 ₽) with a dollar account of 1 000,00 $, a 2 050,50 ₽
 * expense today and a 9 000,00 ₽ -> 100,00 $ transfer today. By hand: 100 000 − 2 050,50 − 9 000
 * = 88 949,50 ₽ and 1 000 + 100 = 1 100,00 $.
 */
async function seeded() {
  const dataHome = join(mkdtempSync(join(tmpdir(), 'quorva-currencies-')), 'data');
  await withHeadless(dataHome, async (h) => {
    const bookId = await seedBook(h, { operations: 0 });
    const [{ id: card }] = await h.select('SELECT id FROM account WHERE book_id = ?', [bookId]);
    const now = Date.now();
    await h.execute(
      `INSERT INTO currency (code, name, symbol, created_at, updated_at, hlc, device_id)
       VALUES ('USD', 'Доллар США', '$', ?, ?, ?, ?) ON CONFLICT DO NOTHING`,
      stamp(now, 10),
    );
    const usd = randomUUID();
    await h.execute(
      `INSERT INTO account (id, book_id, name, kind, currency, initial_balance_minor, created_at, updated_at, hlc, device_id)
       VALUES (?, ?, 'Доллары', 'bank', 'USD', 100000, ?, ?, ?, ?)`,
      [usd, bookId, ...stamp(now, 11)],
    );
    const tx = (id, account, kind, amountMinor, currency, at, link, n) =>
      h.execute(
        `INSERT INTO "transaction" (id, book_id, account_id, kind, amount_minor, currency, occurred_at, transfer_link_id, status, created_at, updated_at, hlc, device_id)
         VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'completed', ?, ?, ?, ?)`,
        [id, bookId, account, kind, amountMinor, currency, at, link, ...stamp(now, n)],
      );
    const at = now - 60_000;
    await tx(randomUUID(), card, 'expense', -205_050, 'RUB', at, null, 12);
    const link = randomUUID();
    const out = randomUUID();
    const into = randomUUID();
    await h.execute(
      `INSERT INTO transfer_link (id, book_id, source_transaction_id, target_transaction_id, exchange_rate, fee_minor, created_at, updated_at, hlc, device_id)
       VALUES (?, ?, ?, ?, '90', 0, ?, ?, ?, ?)`,
      [link, bookId, out, into, ...stamp(now, 13)],
    );
    await tx(out, card, 'transfer', -900_000, 'RUB', at + 1000, link, 14);
    await tx(into, usd, 'transfer', 10_000, 'USD', at + 1000, link, 15);
  });
  return dataHome;
}

describe('two currencies and a transfer at a rate', () => {
  let app;
  let s;
  before(async () => {
    app = await openApp(await seeded());
    s = app.session;
  });
  after(async () => {
    await app?.close();
  });

  it('the summary and the accounts keep one sum per currency', async () => {
    await waitText(s, '[data-testid=summary-balance]', '88 950 ₽ · 1 100 $');
    assert.ok((await text(s, '[data-testid=kpi-expense]')).includes('2 050,50 ₽'));
    await click(s, '[data-testid=nav-accounts]');
    await waitText(s, '[data-testid=accounts-total]', '88 949,50 ₽ · 1 100,00 $');
  });

  it("the list's day counts the expense and neither side of the transfer", async () => {
    await click(s, '[data-testid=nav-diary]');
    await waitText(s, '[data-testid=ops-day-total]', '−2 050,50 ₽');
  });

  it("an account's page opens at its top and counts its day in its own currency", async () => {
    await click(s, '[data-testid=nav-accounts]');
    await waitText(s, '[data-testid=accounts-total]', (t) => !!t);
    // A page taller than the window, scrolled to its end before the account opens.
    const before = await s.execute(
      `const m = document.querySelector('main.main');
       const pad = document.createElement('div'); pad.style.height = '3000px'; pad.id = 'e2e-pad';
       m.appendChild(pad); m.scrollTo(0, m.scrollHeight); return m.scrollTop;`,
    );
    assert.ok(before > 0);
    await clickText(s, '[data-testid=account-card]', 'Доллары');
    await waitText(s, '[data-testid=ops-day-total]', '0,00 $');
    const top = await s.execute(
      "const m = document.querySelector('main.main'); const t = m.scrollTop; document.getElementById('e2e-pad')?.remove(); return t;",
    );
    assert.equal(top, 0);
  });

  it('the delete confirmation stands beside one cancel', async () => {
    await click(s, '[data-testid=nav-diary]');
    await waitText(s, '[data-testid=ops-day-total]', '−2 050,50 ₽');
    const rows = await texts(s, '[data-testid=ops-row]');
    const expense = rows.findIndex((r) => r.includes('2 050,50'));
    assert.ok(expense >= 0);
    await s.execute("document.querySelectorAll('[data-testid=ops-row]')[arguments[0]].click();", [expense]);
    await waitFor(() => s.execute("return !!document.querySelector('[data-testid=tx-save]')"), {
      what: 'the drawer',
    });
    await clickText(s, 'button', 'Удалить');
    await waitFor(
      () =>
        s.execute(
          "return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Удалить · Да')",
        ),
      {
        what: 'the armed delete',
      },
    );
    const cancels = await s.execute(
      "return [...document.querySelectorAll('button')].filter((b) => b.textContent === 'Отмена').length;",
    );
    assert.equal(cancels, 1);
  });
});

describe('an account in each seeded currency', () => {
  let app;
  let s;
  before(async () => {
    app = await openApp(await seeded());
    s = app.session;
  });
  after(async () => {
    await app?.close();
  });

  it('made in the drawer, shows its sign on its card and in a total that stays inside its card', async () => {
    await click(s, '[data-testid=nav-accounts]');
    await waitText(s, '[data-testid=accounts-total]', '88 949,50 ₽ · 1 100,00 $');
    for (const [name, option, initial] of [
      ['Евро', 'Евро', '200'],
      ['Юани', 'Юань', '300'],
    ]) {
      await click(s, '[data-testid=accounts-screen] .screen-header__actions button');
      await type(s, 'input[name=account-name]', name);
      await type(s, 'input[name=account-initial]', initial);
      await s.execute("document.querySelectorAll('[data-testid=account-drawer] .select-trigger')[1].click()");
      await clickText(s, '.select-option', option);
      await click(s, '[data-testid=account-drawer-save]');
      await waitFor(
        async () => !(await s.execute("return !!document.querySelector('[data-testid=account-drawer]')")),
        { what: 'the drawer closed' },
      );
    }
    await waitText(s, '[data-testid=accounts-total]', '88 949,50 ₽ · 1 100,00 $ · 200,00 € · 300,00 ¥');
    const balances = await s.execute(
      `return [...document.querySelectorAll('[data-testid=account-card]')].map((c) => [c.querySelector('.ov-acc-card__name').textContent, c.querySelector('[data-testid=account-balance]').textContent]);`,
    );
    assert.deepEqual(Object.fromEntries(balances), {
      Карта: '88 949,50 ₽',
      Доллары: '1 100,00 $',
      Евро: '200,00 €',
      Юани: '300,00 ¥',
    });
    const fit = await s.execute(
      `const card = document.querySelector('[data-testid=accounts-hero]').getBoundingClientRect();
       const value = document.querySelector('[data-testid=accounts-total]');
       const r = value.getBoundingClientRect();
       return { overflow: value.scrollWidth - value.clientWidth, right: Math.round(r.right), cardRight: Math.round(card.right) };`,
    );
    assert.ok(fit.overflow <= 0 && fit.right <= fit.cardRight, `the total runs out: ${JSON.stringify(fit)}`);
  });
});
