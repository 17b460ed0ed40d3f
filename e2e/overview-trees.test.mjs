// The categories and counterparties screens on the real executable: each opens from the side bar
// with the seeded rows, and a row made in its drawer joins its tree and no other.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { click, openSeeded, text, type, waitText } from './overview-seed.mjs';

const title = (s, kind) => text(s, `[data-testid=categories-${kind}] .ov-fold__toggle .t-h4`);

describe('categories and counterparties', () => {
  let app;
  let s;
  before(async () => {
    ({ app, s } = await openSeeded({ operations: 20 }));
  });
  after(async () => {
    await app?.close();
  });

  it('a new expense category joins the expense tree; income stays as it was', async () => {
    await click(s, '[data-testid=nav-categories]');
    await waitText(s, '[data-testid=categories-expense] .ov-fold__toggle .t-h4', 'Расходы · 1');
    const income = await title(s, 'income');
    await click(s, '[data-testid=categories-screen] .screen-header__actions button:last-child');
    await type(s, 'input[name=category-name]', 'Кафе');
    await click(s, '[data-testid=category-save]');
    await waitText(s, '[data-testid=categories-expense] .ov-fold__toggle .t-h4', 'Расходы · 2');
    assert.equal(await title(s, 'income'), income);
    const names = await s.execute(
      "return [...document.querySelectorAll('[data-testid=categories-expense] [data-testid=tree-row] .ov-tree-name__text > span:first-child')].map((e) => e.textContent)",
    );
    assert.deepEqual(names, ['Еда', 'Кафе']);
  });

  it('a new counterparty shows in the list with no operations', async () => {
    await click(s, '[data-testid=nav-counterparties]');
    await waitText(s, '[data-testid=counterparties-all] .ov-fold__toggle .t-h4', (t) =>
      t?.startsWith('Контрагенты · '),
    );
    const before = Number(
      (await text(s, '[data-testid=counterparties-all] .ov-fold__toggle .t-h4')).split('· ')[1],
    );
    await click(s, '[data-testid=counterparties-screen] .screen-header__actions button');
    await type(s, 'input[name=counterparty-name]', 'Пятёрочка');
    await click(s, '[data-testid=counterparty-save]');
    await waitText(
      s,
      '[data-testid=counterparties-all] .ov-fold__toggle .t-h4',
      `Контрагенты · ${before + 1}`,
    );
    const row = await s.execute(
      "const r = [...document.querySelectorAll('[data-testid=counterparties-all] [data-testid=tree-row]')].find((e) => e.textContent.includes('Пятёрочка')); return r ? [...r.querySelectorAll('td')].map((td) => td.textContent) : null;",
    );
    assert.ok(row, 'the new row');
    assert.match(row[1], /^——$/);
  });
});
