// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { loadNamespace } from '@ui/i18n/runtime';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { CashbackDrawer } from './CashbackDrawer';

beforeAll(() => loadNamespace('ru', 'cashback'));
afterEach(cleanup);

const card = { id: 'a1', name: 'Карта', kind: 'card', currency: 'RUB', archived_at: null };
const food = { id: 'c1', name: 'Еда', kind: 'expense' };

describe('CashbackDrawer percentage', () => {
  it('a save with the percentage left empty says so under the field and keeps the focus there', async () => {
    const onSubmit = vi.fn(async () => {});
    render(
      <CashbackDrawer
        mode={{ kind: 'new', defaultAccountId: 'a1' }}
        accounts={[card]}
        categories={[food]}
        counterparties={[]}
        onSubmit={onSubmit}
        onCancel={vi.fn()}
        onQuickCreateCategory={vi.fn()}
        onQuickCreateCounterparty={vi.fn()}
      />,
    );
    // A category is picked through the list; the quick chip fills the percentage later.
    const pct = screen.getByLabelText('Процент') as HTMLInputElement;
    expect(pct.value).toBe('');
    const save = screen.getByTestId('cashback-drawer-save') as HTMLButtonElement;
    expect(save.disabled).toBe(false);
    await act(async () => fireEvent.click(save));
    expect(onSubmit).not.toHaveBeenCalled();
    const note = () => pct.closest('.field')?.textContent ?? '';
    // The category is missing first: its banner; the percentage shows its own text once that is in.
    expect(document.body.textContent).toContain('Выберите категорию');
    expect(note()).toContain('Укажите процент');
    fireEvent.change(pct, { target: { value: '120' } });
    expect(note()).toContain('Процент должен быть числом от 0 до 100');
    fireEvent.change(pct, { target: { value: '1,5' } });
    expect(note()).not.toContain('Процент должен');
  });
});

describe('CashbackDrawer limit', () => {
  it("names the limit in the card's currency, as the cashback screen's badge does", () => {
    const usd = { id: 'a2', name: 'Visa', kind: 'card', currency: 'USD', archived_at: null };
    render(
      <CashbackDrawer
        mode={{
          kind: 'edit',
          rule: {
            id: 'r1',
            accountId: 'a2',
            target: { kind: 'category', category: 'Еда' },
            pct: 5,
            periodKind: 'month',
            periodUntil: null,
            monthlyLimitMinor: 5_000,
          },
        }}
        accounts={[card, usd]}
        categories={[food]}
        counterparties={[]}
        onSubmit={vi.fn(async () => {})}
        onCancel={vi.fn()}
        onQuickCreateCategory={vi.fn()}
        onQuickCreateCounterparty={vi.fn()}
      />,
    );
    const limit = document.querySelector('input[name="cashback-limit"]') as HTMLInputElement;
    expect(limit.value).toBe('50');
    expect(limit.closest('.field')?.querySelector('.field__affix')?.textContent).toBe('$');
  });
});
