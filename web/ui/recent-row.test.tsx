// @vitest-environment happy-dom
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { RecentOperationRow } from './recent-row';

const food = { id: 'c', name: 'Еда', kind: 'expense' };
const shop = { id: 'p', name: 'Лавка', kind: 'supplier' };

describe('an operation row', () => {
  afterEach(cleanup);

  it.each([
    [
      'only a description: it is the title, not repeated in the note',
      'Покупка',
      null,
      null,
      'Карта · 15 дек',
    ],
    ['a category and a description', 'Покупка', food, null, 'Карта · Покупка · 15 дек'],
    ['a counterparty and a category without description', null, food, shop, 'Карта · Еда · 15 дек'],
  ])('%s', (_, description, category, counterparty, note) => {
    render(
      <RecentOperationRow
        tx={{ id: 'o', amount_minor: -100, description, kind: 'expense' }}
        category={category}
        parent={null}
        counterparty={counterparty}
        amount="−1,00 ₽"
        date="15 дек"
        accountName="Карта"
      />,
    );
    const row = screen.getByTestId('recent-row');
    expect(row.querySelector('.ov-op-row__note')?.textContent).toBe(note);
  });
});
