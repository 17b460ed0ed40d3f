// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { loadNamespace } from '@ui/i18n/runtime';
import { Suspense } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { OpenPlannedItem } from './dashboard-data';
import { ReceivablesScreen, type ReceivablesScreenProps } from './ReceivablesScreen';
import { setNarrow } from './testing-screens';

const local = (y: number, m: number, d: number, h = 0) => new Date(y, m - 1, d, h).getTime();
const NOW = local(2026, 5, 20, 12);
const plan = (p: Partial<OpenPlannedItem> & { plannedTxId: string }): OpenPlannedItem => ({
  counterpartyId: 'cp-a',
  kind: 'income',
  amountMinor: 1_000_000,
  closedAmount: 0,
  expectedAt: local(2026, 6, 1),
  description: null,
  recurringSeries: false,
  ...p,
});
const COUNTERPARTIES = [
  { id: 'cp-a', name: 'Альфа' },
  { id: 'cp-b', name: 'Бета' },
];

const nameCell = (name: string) =>
  [...document.querySelectorAll('.biz-cp-name')].find((e) => e.textContent === name) as HTMLElement;

beforeAll(() => Promise.all([loadNamespace('ru', 'counterparty'), loadNamespace('ru', 'summary')]));
beforeEach(() => setNarrow(false));
afterEach(cleanup);

async function renderScreen(items: OpenPlannedItem[], overrides: Partial<ReceivablesScreenProps> = {}) {
  const props: ReceivablesScreenProps = {
    openPlanned: items,
    counterparties: COUNTERPARTIES,
    currency: 'RUB',
    nowMs: NOW,
    onOpenCounterparty: vi.fn(),
    onAddPlanned: vi.fn(),
    onCloseCounterparty: vi.fn(async () => undefined),
    onClosePlanned: vi.fn(),
    onEditPlanned: vi.fn(),
    ...overrides,
  };
  await act(async () => {
    render(
      <Suspense fallback={null}>
        <ReceivablesScreen {...props} />
      </Suspense>,
    );
  });
  return props;
}

describe('ReceivablesScreen', () => {
  it('a plan of 10 000 with 4 000 closed and one closed in full: 6 000 owed, its row opens the plan', async () => {
    const props = await renderScreen([
      plan({ plannedTxId: 'p1', closedAmount: 400_000, expectedAt: local(2026, 5, 1) }),
      plan({ plannedTxId: 'p2', amountMinor: 500_000, closedAmount: 500_000 }),
      plan({ plannedTxId: 'p3', counterpartyId: null, amountMinor: 900_000 }),
    ]);
    const rows = screen.getAllByTestId('receivable-row');
    expect(rows).toHaveLength(1);
    expect(rows[0]!.textContent).toContain('+6 000,00 ₽');
    expect(rows[0]!.textContent).toContain('просрочка 19 дн.');
    expect(document.querySelector('.screen-header__sub')?.textContent).toBe('1 контрагент · 1 с просрочкой');
    fireEvent.click(nameCell('Альфа'));
    expect(props.onEditPlanned).toHaveBeenCalledWith('p1');
  });

  it('a counterparty with several plans opens the counterparty; rows sort by overdue days, then name', async () => {
    const props = await renderScreen([
      plan({ plannedTxId: 'b1', counterpartyId: 'cp-b', expectedAt: local(2026, 5, 10) }),
      plan({ plannedTxId: 'a1', kind: 'expense', amountMinor: -300_000 }),
      plan({ plannedTxId: 'a2' }),
    ]);
    const names = screen
      .getAllByTestId('receivable-row')
      .map((r) => r.querySelector('.biz-cp-name')?.textContent);
    expect(names).toEqual(['Бета', 'Альфа']);
    fireEvent.click(nameCell('Альфа'));
    expect(props.onOpenCounterparty).toHaveBeenCalledWith('cp-a');
    expect(props.onEditPlanned).not.toHaveBeenCalled();
  });

  it('"only overdue" with nothing overdue keeps the filter bar and says nothing matches', async () => {
    await renderScreen([plan({ plannedTxId: 'p1' })]);
    fireEvent.click(screen.getByRole('button', { name: 'Только просроченные' }));
    expect(screen.getByText('По выбранным фильтрам ничего не найдено.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Только просроченные' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Сбросить все фильтры' }));
    expect(screen.getAllByTestId('receivable-row')).toHaveLength(1);
  });

  it('shows the empty state when nothing is open', async () => {
    const props = await renderScreen([plan({ plannedTxId: 'p1', counterpartyId: null })]);
    expect(screen.getByText('Здесь будут плановые операции')).toBeTruthy();
    expect(document.querySelector('.screen-header__sub')?.textContent).toBe('Пока пусто');
    fireEvent.click(screen.getAllByRole('button', { name: /Запланировать оплату/ })[1]!);
    expect(props.onAddPlanned).toHaveBeenCalled();
  });

  it('closes one plan from the expanded row', async () => {
    const props = await renderScreen([
      plan({ plannedTxId: 'p1', recurringSeries: true }),
      plan({ plannedTxId: 'p2' }),
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Развернуть плановые: Альфа' }));
    expect(screen.getAllByLabelText('Часть повторяющейся серии')).toHaveLength(1);
    fireEvent.click(screen.getAllByRole('button', { name: 'Закрыть плановую' })[1]!);
    expect(props.onClosePlanned).toHaveBeenCalledWith('p2');
  });
});

describe('ClosePlannedDialog', () => {
  it('sums the counterparty’s plans, locks while closing, stays open after a failure and closes on success', async () => {
    let settle: { resolve: () => void; reject: (e: Error) => void } = { resolve: () => {}, reject: () => {} };
    const onCloseCounterparty = vi.fn(
      () =>
        new Promise<void>((resolve, reject) => {
          settle = { resolve, reject };
        }),
    );
    await renderScreen(
      [
        plan({ plannedTxId: 'p1', closedAmount: 400_000 }),
        plan({ plannedTxId: 'p2', kind: 'expense', amountMinor: -250_000 }),
      ],
      { onCloseCounterparty },
    );
    fireEvent.click(screen.getByRole('button', { name: 'Закрыть плановые оплаты' }));
    const dialog = screen.getByRole('dialog');
    expect(dialog.textContent).toContain('Будет создано 2 операции типа «факт»');
    expect(dialog.textContent).toContain('+6 000,00 ₽');
    expect(dialog.textContent).toContain('−2 500,00 ₽');
    expect(dialog.textContent).toContain('+3 500,00 ₽');

    const confirm = () => screen.getAllByRole('button').find((b) => b.textContent === 'Закрыть')!;
    fireEvent.click(confirm());
    expect(onCloseCounterparty).toHaveBeenCalledWith('cp-a');
    expect(screen.getByText(/Закрываю/)).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Отмена' }) as HTMLButtonElement).disabled).toBe(true);
    expect(dialog.querySelector('.smodal-close')).toBeNull();

    await act(async () => settle.reject(new Error('нет связи')));
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Отмена' }) as HTMLButtonElement).disabled).toBe(false);

    fireEvent.click(confirm());
    await act(async () => settle.resolve());
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
