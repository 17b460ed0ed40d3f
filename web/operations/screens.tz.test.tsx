// @vitest-environment happy-dom
import type { AccountRow, CategoryRow, TransactionRow } from '@repositories/rows';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { loadNamespace } from '@ui/i18n/runtime';
import { DEFAULT_OPERATIONS_FILTER } from '@ui/period';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { TransactionDrawer } from './drawer/TransactionDrawer';
import { OperationsScreen } from './OperationsScreen';

const NOW = new Date(2026, 4, 20, 12).getTime();
const ACCOUNTS = [
  { id: 'a1', name: 'Карта', kind: 'card', currency: 'RUB', archived_at: null },
  { id: 'a2', name: 'Наличные', kind: 'cash', currency: 'RUB', archived_at: null },
] as AccountRow[];
const CATS = [{ id: 'food', name: 'Еда', kind: 'expense', parent_id: null }] as CategoryRow[];
const row = (id: string, p: Partial<TransactionRow>) =>
  ({
    id,
    book_id: 'b',
    account_id: 'a1',
    category_id: null,
    counterparty_id: null,
    kind: 'expense',
    amount_minor: -100,
    currency: 'RUB',
    occurred_at: NOW,
    description: null,
    status: 'completed',
    actor_member_id: null,
    ...p,
  }) as TransactionRow;

let narrow = false;
beforeAll(async () => {
  window.matchMedia = vi.fn((q: string) => ({
    matches: narrow && q.includes('max-width'),
    media: q,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
  })) as unknown as typeof window.matchMedia;
  await loadNamespace('ru', 'operations');
  await loadNamespace('ru', 'transaction');
  await loadNamespace('ru', 'counterparty');
});
afterEach(() => {
  cleanup();
  narrow = false;
});

describe('operations screen', () => {
  it('an imported row without a time shows its day alone; a typed one at midnight keeps 00:00', () => {
    const midnight = new Date(2026, 4, 18).getTime();
    render(
      <OperationsScreen
        book={{ id: 'b', name: 'Дом', kind: 'personal', default_currency: 'RUB' }}
        accounts={ACCOUNTS}
        categories={CATS}
        counterparties={[]}
        transactions={[
          row('imported', { occurred_at: midnight, import_batch_id: 'batch' } as Partial<TransactionRow>),
          row('typed', { occurred_at: midnight }),
        ]}
        filter={{ ...DEFAULT_OPERATIONS_FILTER }}
        onFilterChange={vi.fn()}
        onNew={vi.fn()}
        onEdit={vi.fn()}
        total={2}
        now={NOW}
      />,
    );
    const dates = Object.fromEntries(
      screen
        .getAllByTestId('ops-row')
        .map((r) => [r.getAttribute('data-id'), r.querySelector('.ops-cell--date')?.textContent]),
    );
    expect(dates.imported).toBe('18 мая');
    expect(dates.typed).toBe('18 мая, 00:00');
  });

  it('shows day groups with signed totals, transfer titles, and opens a row on Enter', () => {
    const onEdit = vi.fn();
    const rows = [
      row('t1', { amount_minor: -15000, category_id: 'food', occurred_at: NOW - 1000 }),
      row('t2', { amount_minor: 200000, kind: 'income', occurred_at: NOW - 2000 }),
      row('t3', {
        amount_minor: -5000,
        kind: 'transfer',
        transfer_link_id: 'L',
        occurred_at: NOW - 86_400_000,
      }),
      row('t4', {
        amount_minor: 5000,
        kind: 'transfer',
        transfer_link_id: 'L',
        account_id: 'a2',
        occurred_at: NOW - 86_400_000,
      }),
    ];
    render(
      <OperationsScreen
        book={{ id: 'b', name: 'Дом', kind: 'personal', default_currency: 'RUB' }}
        accounts={ACCOUNTS}
        categories={CATS}
        counterparties={[]}
        transactions={rows}
        filter={{ ...DEFAULT_OPERATIONS_FILTER }}
        onFilterChange={vi.fn()}
        onNew={vi.fn()}
        onEdit={onEdit}
        total={4}
        now={NOW}
      />,
    );
    const days = screen.getAllByTestId('ops-day').map((d) => d.textContent);
    // A transfer moves money between the book's accounts: no income or expense of its day.
    expect(days).toEqual(['Сегодня+1 850,00 ₽', 'Вчера0,00 ₽']);
    const texts = screen.getAllByTestId('ops-row').map((r) => r.textContent ?? '');
    expect(texts[0]).toContain('Еда');
    // Each side of a transfer names the other account.
    expect(
      texts
        .slice(2)
        .map((x) => x.match(/Перевод [^»]*»/)?.[0])
        .sort(),
    ).toEqual(['Перевод на счёт «Наличные»', 'Перевод со счёта «Карта»']);
    // A narrow column cuts the words before the name, which stands apart with its quotes.
    expect(
      [...document.querySelectorAll('.ops-transfer-title__name')].map((n) => n.textContent).sort(),
    ).toEqual(['«Карта»', '«Наличные»']);
    expect(screen.getByTestId('ops-subtitle').textContent).toBe('Дом · 4 операции · всё время');
    fireEvent.keyDown(screen.getAllByTestId('ops-row')[1]!, { key: 'Enter' });
    expect(onEdit).toHaveBeenCalledWith(rows[1]);
  });

  it.each([
    // 25 loaded rows of one day: the first page shows 20, its header totals all 25.
    ['whole in the loaded rows', false, undefined, '−25,00 ₽'],
    // The day goes on past the loaded rows: its total is the one the book gives.
    ['past the loaded rows', true, 'book', '−190,25 ₽'],
  ] as const)("totals a day across the page's end %s", async (_, hasMore, book, expected) => {
    const rows = Array.from({ length: 25 }, (_, i) =>
      row(`d${String(i).padStart(2, '0')}`, { amount_minor: -100, occurred_at: NOW - i * 1000 }),
    );
    const readPage = vi.fn(async (ask: { days: readonly number[] }) => ({
      dayTotals: new Map(ask.days.map((d) => [d, new Map([['RUB', -19_025]])])),
      partners: new Map(),
    }));
    render(
      <OperationsScreen
        book={{ id: 'b', name: 'Дом', kind: 'personal', default_currency: 'RUB' }}
        accounts={ACCOUNTS}
        categories={CATS}
        counterparties={[]}
        transactions={rows}
        filter={{ ...DEFAULT_OPERATIONS_FILTER }}
        onFilterChange={vi.fn()}
        onNew={vi.fn()}
        onEdit={vi.fn()}
        total={hasMore ? 40 : 25}
        hasMore={hasMore}
        {...(book ? { readPage } : {})}
        now={NOW}
      />,
    );
    expect(screen.getAllByTestId('ops-row')).toHaveLength(20);
    await waitFor(() => expect(screen.getByTestId('ops-day-total').textContent).toBe(expected));
  });

  it('the narrow layout shows only the category and the amount, without subtitle and search', () => {
    narrow = true;
    render(
      <OperationsScreen
        book={{ id: 'b', name: 'Дом', kind: 'personal', default_currency: 'RUB' }}
        accounts={ACCOUNTS}
        categories={CATS}
        counterparties={[]}
        transactions={[row('t1', { amount_minor: -15000, category_id: 'food' })]}
        filter={{ ...DEFAULT_OPERATIONS_FILTER }}
        onFilterChange={vi.fn()}
        onNew={vi.fn()}
        onEdit={vi.fn()}
        onImport={vi.fn()}
        now={NOW}
      />,
    );
    const cells = [...screen.getByTestId('ops-row').querySelectorAll('.ops-cell')].map((c) => c.className);
    expect(cells).toEqual([
      'ops-cell ops-cell--description',
      'ops-cell ops-cell--amount',
      'ops-cell ops-cell--more',
    ]);
    expect(screen.queryByTestId('ops-subtitle')).toBeNull();
    expect(document.querySelector('[data-hotkey-search]')).toBeNull();
    expect(screen.getByRole('button', { name: 'Импорт' })).toBeTruthy();
  });

  it('the empty state names the active filter', () => {
    render(
      <OperationsScreen
        book={{ id: 'b', name: 'Дом', kind: 'personal', default_currency: 'RUB' }}
        accounts={ACCOUNTS}
        categories={CATS}
        counterparties={[]}
        transactions={[]}
        filter={{ ...DEFAULT_OPERATIONS_FILTER, kind: 'income' }}
        onFilterChange={vi.fn()}
        onNew={vi.fn()}
        onEdit={vi.fn()}
        now={NOW}
      />,
    );
    expect(screen.getByTestId('ops-empty').textContent).toBe('По выбранным фильтрам ничего не найдено.');
  });
});

describe('transaction drawer', () => {
  it('a running save refuses a second submit and a cancel; its button shows the busy label at once', async () => {
    let finish = () => {};
    const onSubmit = vi.fn(() => new Promise<void>((r) => (finish = r)));
    const onCancel = vi.fn();
    render(
      <TransactionDrawer
        opening={{ kind: 'new', defaultAccountId: 'a1', defaultOccurredAt: NOW }}
        accounts={ACCOUNTS}
        categories={CATS}
        counterparties={[]}
        onCancel={onCancel}
        onSubmit={onSubmit}
        now={NOW}
      />,
    );
    const amount = document.querySelector('input[name=amount]') as HTMLInputElement;
    fireEvent.change(amount, { target: { value: '150' } });
    const saveButton = screen.getByTestId('tx-save') as HTMLButtonElement;
    const busyLabel = () => saveButton.getAttribute('aria-busy') === 'true';
    await act(async () => {
      fireEvent.click(saveButton);
    });
    expect(onSubmit).toHaveBeenCalledTimes(1);
    expect(busyLabel()).toBe(true);
    expect(saveButton.textContent).toContain('Сохраняем');
    await act(async () => {
      fireEvent.click(saveButton);
      fireEvent.keyDown(amount, { key: 'Enter', ctrlKey: true });
      fireEvent.keyDown(amount, { key: 'Escape' });
      fireEvent.click(screen.getByText('Отмена'));
    });
    expect(onSubmit).toHaveBeenCalledTimes(1);
    expect(onCancel).not.toHaveBeenCalled();
    await act(async () => finish());
    expect(busyLabel()).toBe(false);
    fireEvent.click(screen.getByText('Отмена'));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it('Ctrl+Enter submits one record; an empty amount stays in the drawer with its message', async () => {
    const onSubmit = vi.fn(async () => undefined);
    render(
      <TransactionDrawer
        opening={{ kind: 'new', defaultAccountId: 'a1', defaultOccurredAt: NOW }}
        accounts={ACCOUNTS}
        categories={CATS}
        counterparties={[]}
        onCancel={vi.fn()}
        onSubmit={onSubmit}
        now={NOW}
      />,
    );
    const amount = document.querySelector('input[name=amount]') as HTMLInputElement;
    expect(document.activeElement).toBe(amount);
    await act(async () => {
      fireEvent.keyDown(amount, { key: 'Enter', ctrlKey: true });
    });
    expect(onSubmit).not.toHaveBeenCalled();
    expect(screen.getByText('Введите сумму')).toBeTruthy();
    fireEvent.change(amount, { target: { value: '150,5' } });
    await act(async () => {
      fireEvent.keyDown(amount, { key: 'Enter', ctrlKey: true });
    });
    expect(onSubmit).toHaveBeenCalledWith({
      kind: 'new',
      payload: {
        kind: 'expense',
        amountMinor: 15050,
        accountId: 'a1',
        categoryId: 'food',
        description: '',
        occurredAt: NOW,
      },
    });
  });

  it('a transfer row without its pair warns and cannot be saved', () => {
    render(
      <TransactionDrawer
        opening={{ kind: 'edit', transaction: row('t', { kind: 'transfer', amount_minor: -500 }) }}
        accounts={ACCOUNTS}
        categories={CATS}
        counterparties={[]}
        onCancel={vi.fn()}
        onSubmit={vi.fn()}
        onDelete={vi.fn()}
        now={NOW}
      />,
    );
    expect(screen.getByText(/Не удалось загрузить парную сторону перевода/)).toBeTruthy();
    expect((screen.getByTestId('tx-save') as HTMLButtonElement).disabled).toBe(true);
  });
});
