// The summary on the real executable: the balance and this month's figures against SQL of the
// test's own, and a budget made from the budgets screen showing in its card.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { amount, click, clickText, openSeeded, text, type, waitText, wholeUnits } from './overview-seed.mjs';

describe('summary', () => {
  let app;
  let s;
  let figures;
  before(async () => {
    ({ app, s, figures } = await openSeeded());
  });
  after(async () => {
    await app?.close();
  });

  it('shows the balance and the month income and expense the book holds', async () => {
    await click(s, '[data-testid=nav-summary]');
    await waitText(s, '[data-testid=summary-balance]', `${wholeUnits(figures.balance)} ₽`);
    await waitText(s, '[data-testid=kpi-income] .ov-kpi__value', `${amount(figures.monthIncome)} ₽`);
    await waitText(s, '[data-testid=kpi-expense] .ov-kpi__value', `${amount(figures.monthExpense)} ₽`);
    assert.equal(
      await text(s, '[data-testid=kpi-free] .ov-kpi__value'),
      `${amount(figures.monthIncome - figures.monthExpense)} ₽`,
    );
    assert.equal(await text(s, '[data-testid=kpi-balance] .ov-kpi__hint'), '1 счёт');
  });

  it("a budget for «Еда» made in its drawer shows in the summary with this month's spending", async () => {
    await click(s, '[data-testid=nav-budgets]');
    await click(s, '[data-testid=budgets-screen] .screen-header__actions button');
    await click(
      s,
      '[data-testid=budget-drawer] .cs-trigger, [data-testid=budget-drawer] button[aria-haspopup]',
    );
    await clickText(s, '.cs-row', 'Еда');
    await type(s, 'input[name=budget-amount]', '5000');
    await click(s, '[data-testid=budget-drawer-save]');
    await waitText(s, '[data-testid=budgets-spent]', `${amount(figures.foodMonth)} ₽ / ${amount(500_000)} ₽`);
    await waitText(s, '[data-testid=budgets-used]', `${Math.round((figures.foodMonth / 500_000) * 100)}%`);
    await click(s, '[data-testid=nav-summary]');
    await waitText(
      s,
      '[data-testid=summary-budget-row] .ov-budget-row__figures',
      `${amount(figures.foodMonth)} ₽ / ${amount(500_000)} ₽`,
    );
    // The budget changes nothing else on the summary.
    await waitText(s, '[data-testid=kpi-expense] .ov-kpi__value', `${amount(figures.monthExpense)} ₽`);
    await waitText(s, '[data-testid=summary-balance]', `${wholeUnits(figures.balance)} ₽`);
  });
});
