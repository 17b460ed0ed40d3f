// The accounts screen on the real executable: it opens from the side bar with the seeded balance,
// and a new account made in its drawer adds to the total while the card's balance stays.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { amount, click, clickText, openSeeded, text, type, waitText } from './overview-seed.mjs';

describe('accounts', () => {
  let app;
  let s;
  let figures;
  before(async () => {
    ({ app, s, figures } = await openSeeded());
  });
  after(async () => {
    await app?.close();
  });

  it('shows the seeded balance; a new account with 500,00 adds exactly that', async () => {
    await click(s, '[data-testid=nav-accounts]');
    await waitText(s, '[data-testid=accounts-total]', `${amount(figures.balance)} ₽`);
    assert.equal(
      await text(s, '[data-testid=account-card] [data-testid=account-balance]'),
      `${amount(figures.balance)} ₽`,
    );
    await click(s, '[data-testid=accounts-screen] .screen-header__actions button');
    await type(s, 'input[name=account-name]', 'Наличные');
    await type(s, 'input[name=account-initial]', '500');
    await click(s, '[data-testid=account-drawer-save]');
    await waitText(s, '[data-testid=accounts-total]', `${amount(figures.balance + 50_000)} ₽`);
    const balances = await s.execute(
      `return [...document.querySelectorAll('[data-testid=account-card]')].map((c) => [c.querySelector('.ov-acc-card__name').textContent, c.querySelector('[data-testid=account-balance]').textContent]);`,
    );
    assert.deepEqual(Object.fromEntries(balances), {
      Карта: `${amount(figures.balance)} ₽`,
      Наличные: `${amount(50_000)} ₽`,
    });
    assert.match(await text(s, '[data-testid=accounts-subtitle]'), /^2 счёта · общий остаток /);
  });

  it("opens an account's detail with this month's figures", async () => {
    await clickText(s, '[data-testid=account-card]', 'Карта');
    await waitText(s, '[data-testid=detail-income]', (t) => t?.includes(amount(figures.monthIncome)));
    assert.ok((await text(s, '[data-testid=detail-expense]')).includes(amount(figures.monthExpense)));
  });
});
