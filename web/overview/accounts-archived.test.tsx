// @vitest-environment happy-dom
// Archived accounts: the hero shows the subtitle's total under the one label, an archived row
// opens the card whose "Вернуть" brings it back, and "В архив" asks before it archives.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AccountDrawer } from './AccountDrawer';
import { AccountsScreen, type ScreenAccount } from './AccountsScreen';

afterEach(cleanup);

const account = (id: string, currency: string, balanceMinor: number, archived = false): ScreenAccount => ({
  id,
  name: `Счёт ${id}`,
  kind: 'card',
  currency,
  color: null,
  balanceMinor,
  credit_limit_minor: null,
  archived_at: archived ? 1_700_000_000_000 : null,
  updated_at: 1,
  created_at: 1,
  sort_order: 0,
});

const ACCOUNTS = [
  account('a', 'RUB', 15_115_050),
  account('b', 'EUR', 56_000),
  account('c', 'RUB', 600_000, true),
  account('d', 'USD', 107_500, true),
];
const flat = (id: string) => (screen.getByTestId(id).textContent ?? '').replace(/\s/g, ' ');

describe('archived accounts', () => {
  it('the hero shows the subtitle’s total, archived accounts included', () => {
    render(<AccountsScreen accounts={ACCOUNTS} baseCurrency="RUB" onAdd={vi.fn()} onEdit={vi.fn()} />);
    // 151 150,50 + 6 000,00 ₽; 1 075,00 $ only archived; 560,00 €.
    const total = '157 150,50 ₽ · 1 075,00 $ · 560,00 €';
    expect(flat('accounts-total')).toBe(total);
    expect(flat('accounts-subtitle')).toContain(total);
  });

  it('an archived row opens the account’s card, not its page', () => {
    const onEdit = vi.fn();
    const onOpenDetail = vi.fn();
    render(
      <AccountsScreen
        accounts={ACCOUNTS}
        baseCurrency="RUB"
        onAdd={vi.fn()}
        onEdit={onEdit}
        onOpenDetail={onOpenDetail}
      />,
    );
    fireEvent.click(screen.getByTestId('accounts-archived').querySelector('button')!);
    const rows = screen.getAllByTestId('archived-account-row');
    fireEvent.click(rows[0]!);
    fireEvent.keyDown(rows[1]!, { key: 'Enter' });
    expect(onEdit.mock.calls.map(([a]) => (a as ScreenAccount).id)).toEqual(['c', 'd']);
    expect(onOpenDetail).not.toHaveBeenCalled();
  });

  it('"В архив" asks first; "Вернуть" brings an archived one back', async () => {
    const onArchive = vi.fn(async () => {});
    const onUnarchive = vi.fn(async () => {});
    const drawerAccount = (archived: boolean) => ({
      id: 'a',
      name: 'Карта',
      kind: 'card' as const,
      currency: 'RUB',
      color: null,
      initial_balance_minor: 0,
      credit_limit_minor: null,
      archived_at: archived ? 1 : null,
    });
    const { unmount } = render(
      <AccountDrawer
        mode={{ kind: 'edit', account: drawerAccount(false), onSubmit: vi.fn(), onArchive, onUnarchive }}
        onCancel={vi.fn()}
        bookKind="personal"
      />,
    );
    fireEvent.click(screen.getByTestId('account-drawer-archive'));
    expect(onArchive).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog', { name: /в архив/i })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByTestId('account-archive-confirm')));
    expect(onArchive).toHaveBeenCalledWith('a');
    unmount();

    render(
      <AccountDrawer
        mode={{ kind: 'edit', account: drawerAccount(true), onSubmit: vi.fn(), onArchive, onUnarchive }}
        onCancel={vi.fn()}
        bookKind="personal"
      />,
    );
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Вернуть' })));
    expect(onUnarchive).toHaveBeenCalledWith('a');
  });
});
