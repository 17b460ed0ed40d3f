// @vitest-environment happy-dom
// The dashboard's "money in circulation" card follows a save while it stays open: the book's data
// bring new initial buckets, and a chosen period is read again for the book as it stands.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { LocaleContext } from '@ui/i18n';
import { loadNamespace } from '@ui/i18n/runtime';
import { Suspense } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { BusinessDashboard, type BusinessDashboardProps } from './BusinessDashboard';
import type { CashFlowBucket, CashFlowPeriod } from './cash-flow';
import { setNarrow, totalsOf } from './testing-screens';

const bucket = (income: number, expense: number): CashFlowBucket => ({
  label: 'май',
  shortLabel: 'май',
  start: 2,
  end: 3,
  income,
  expense,
  transferIn: 0,
  transferOut: 0,
  currencies: new Set(),
});

function dashboard(
  initial: CashFlowBucket[],
  loadCashFlow: (p: CashFlowPeriod) => Promise<CashFlowBucket[]>,
) {
  const props: BusinessDashboardProps = {
    book: { id: 'b', name: 'Студия', legal_name: null, inn: null, tax_regime: null, vat_enabled: 0 } as never,
    receivables: { owedToMeMinor: 0, iOweMinor: 0 },
    recent: [],
    categories: [],
    counterparties: [],
    accounts: [],
    topCounterparties: [],
    currency: 'RUB',
    cashFlowInitialBuckets: initial,
    loadCashFlow,
    taxTotals: totalsOf(2026, {}, 2, 3),
    onOpenPassport: vi.fn(),
    onOpenReceivables: vi.fn(),
    onOpenTaxes: vi.fn(),
    onOpenOperations: vi.fn(),
    onNew: vi.fn(),
    now: new Date(2026, 4, 10, 9).getTime(),
  };
  return (
    <LocaleContext.Provider value={{ locale: 'ru', setLocale: async () => {} }}>
      <Suspense fallback={null}>
        <BusinessDashboard {...props} />
      </Suspense>
    </LocaleContext.Provider>
  );
}

beforeAll(async () => {
  await loadNamespace('ru', 'summary');
});
beforeEach(() => setNarrow(false));
afterEach(cleanup);

describe('the dashboard’s cash-flow card after a save', () => {
  it.each([
    ['6 месяцев', 0],
    ['Год', 1],
  ] as const)('with «%s» chosen shows the new expense', async (chip, readsAgain) => {
    let expense = 40_000;
    const loadCashFlow = vi.fn(async () => [bucket(100_000, expense)]);
    const view = render(dashboard([bucket(100_000, 40_000)], loadCashFlow));
    await act(async () => {});
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: chip }));
    });
    expect(screen.getByTestId('cashflow-profit').textContent).toBe('+600,00 ₽');
    const asked = loadCashFlow.mock.calls.length;
    // A 1 000 ₽ expense is saved: the book's data come again with new initial buckets.
    expense = 140_000;
    await act(async () => {
      view.rerender(dashboard([bucket(100_000, 140_000)], loadCashFlow));
    });
    expect(screen.getByTestId('cashflow-profit').textContent).toBe('−400,00 ₽');
    expect(loadCashFlow.mock.calls.length - asked).toBe(readsAgain);
  });
});
