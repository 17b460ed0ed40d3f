// The cashback and analytics screens on the real executable: the first cashback rule made in its
// drawer shows on its card, and the analytics figures of the year and of this month match SQL of
// the test's own.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { amount, click, clickText, openSeeded, text, texts, type, waitText } from './overview-seed.mjs';

describe('cashback and analytics', () => {
  let app;
  let s;
  let figures;
  before(async () => {
    ({ app, s, figures } = await openSeeded());
  });
  after(async () => {
    await app?.close();
  });

  it('the first cashback rule shows under its card with its percentage', async () => {
    await click(s, '[data-testid=nav-cashback]');
    await click(s, '[data-testid=cashback-empty] button');
    await click(s, '[data-testid=cashback-drawer] .cs-trigger');
    await clickText(s, '.cs-row', 'Карта');
    await s.execute("document.querySelectorAll('[data-testid=cashback-drawer] .cs-trigger')[1].click()");
    await clickText(s, '.cs-row', 'Еда');
    await type(s, 'input[name=cashback-pct]', '1,5');
    await click(s, '[data-testid=cashback-drawer-save]');
    await waitText(s, '[data-testid=cashback-pct]', '1.5%');
    assert.equal(await text(s, '[data-testid=cashback-group] .t-h4'), 'Карта');
    assert.match(
      await text(s, '[data-testid=cashback-screen] .screen-header__sub'),
      /1 кэшбек на 1 карте · лучшая ставка 1\.5%$/,
    );
  });

  it('analytics shows the year and, after a period change, this month', async () => {
    await click(s, '[data-testid=nav-analytics]');
    await waitText(s, '[data-testid=analytics-expense] .ov-kpi__value', `${amount(figures.yearExpense)} ₽`);
    assert.equal(
      await text(s, '[data-testid=analytics-income] .ov-kpi__value'),
      `${amount(figures.monthIncome)} ₽`,
    );
    await click(s, '[data-testid=analytics-screen] .period-trigger');
    await click(s, '.period-menu [role=option]:nth-child(3)');
    await waitText(s, '[data-testid=analytics-expense] .ov-kpi__value', `${amount(figures.monthExpense)} ₽`);
    const legend = await texts(s, '[data-testid=analytics-structure-expense] .ov-legend__name');
    assert.ok(legend.includes('Еда'), `legend ${legend}`);
  });
});
