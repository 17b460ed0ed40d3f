// @vitest-environment happy-dom

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { LocaleContext } from '@ui/i18n';
import { ensureLocaleLoaded, loadNamespace } from '@ui/i18n/runtime';
import { Suspense } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { BusinessDashboard, type BusinessDashboardProps, profitChangePct } from './BusinessDashboard';
import type { CashFlowBucket } from './cash-flow';
import { setNarrow, totalsOf } from './screen-testing';

const local = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h).getTime();
const bucket = (label: string, income: number, expense: number, start = 0): CashFlowBucket => ({
  label,
  start,
  end: start + 1,
  income,
  expense,
  transferIn: 0,
  transferOut: 0,
  currencies: new Set(),
});
const BOOK = {
  id: 'b',
  name: 'Студия',
  legal_name: 'ИП Смирнова',
  inn: '500100732259',
  tax_regime: 'usn_income' as const,
  vat_enabled: 0,
};

beforeAll(async () => {
  await loadNamespace('ru', 'summary');
});
beforeEach(() => setNarrow(false));
afterEach(cleanup);

async function renderDashboard(overrides: Partial<BusinessDashboardProps> = {}, locale: 'ru' | 'en' = 'ru') {
  const props: BusinessDashboardProps = {
    book: BOOK,
    receivables: { owedToMeMinor: 600_000, iOweMinor: 300_000 },
    recent: [],
    categories: [],
    counterparties: [],
    accounts: [],
    topCounterparties: [],
    currency: 'RUB',
    cashFlowInitialBuckets: [bucket('апр', 100_000, 40_000, 1), bucket('май', 200_000, 50_000, 2)],
    loadCashFlow: vi.fn(async () => []),
    taxTotals: totalsOf(2026, { 0: [100_000, 0], 3: [50_000, 0] }, 2, 3),
    onOpenPassport: vi.fn(),
    onOpenReceivables: vi.fn(),
    onOpenTaxes: vi.fn(),
    onOpenOperations: vi.fn(),
    onNew: vi.fn(),
    now: local(2026, 4, 10, 9),
    ...overrides,
  };
  await act(async () => {
    render(
      <LocaleContext.Provider value={{ locale, setLocale: async () => {} }}>
        <Suspense fallback={null}>
          <BusinessDashboard {...props} />
        </Suspense>
      </LocaleContext.Provider>,
    );
  });
  return props;
}

const taxCard = () => screen.getByTestId('tax-card');

describe('BusinessDashboard tax card', () => {
  it('on 10 April shows the first quarter’s payment, due on 28 April', async () => {
    await renderDashboard();
    expect(taxCard().textContent).toContain('УСН 6% за I квартал 2026');
    // the first quarter's 6 % of 100 000, not the year so far
    expect(screen.getByTestId('tax-amount').textContent).toBe('6 000,00 ₽');
    expect(taxCard().textContent).toContain('до 28.04.2026 · через 18 дней');
  });

  it('on the deadline’s own day the payment is still that one, due today', async () => {
    await renderDashboard({ now: local(2026, 4, 28, 9) });
    expect(taxCard().textContent).toContain('за I квартал 2026');
    expect(taxCard().textContent).toContain('до 28.04.2026');
    expect(taxCard().textContent).not.toContain('через');
  });

  it('the day after, the second quarter', async () => {
    await renderDashboard({ now: local(2026, 4, 29, 9) });
    expect(taxCard().textContent).toContain('за II квартал 2026');
    expect(screen.getByTestId('tax-amount').textContent).toBe('3 000,00 ₽');
  });

  it('professional income on 15 January: this month’s tax, due 28 February', async () => {
    await renderDashboard({
      book: { ...BOOK, tax_regime: 'npd' },
      taxTotals: totalsOf(2026, { 0: [10_000, 0] }, 1, 0),
      now: local(2026, 1, 15),
    });
    expect(taxCard().textContent).toContain('НПД за январь 2026');
    expect(taxCard().textContent).toContain('до 28.02.2026');
    expect(screen.getByTestId('tax-amount').textContent).toBe('600,00 ₽');
  });

  it('in English names the month in English', async () => {
    await ensureLocaleLoaded('en');
    await loadNamespace('en', 'summary');
    await renderDashboard(
      {
        book: { ...BOOK, tax_regime: 'npd' },
        taxTotals: totalsOf(2026, { 0: [10_000, 0] }, 1, 0),
        now: local(2026, 1, 15),
      },
      'en',
    );
    expect(taxCard().textContent).toContain('NPD · January 2026');
  });

  it.each([
    [2025, 48_000_000, '80%', 'var(--warn)'],
    [2025, 60_000_000, '100%', 'var(--neg)'],
    [2025, 30_000_000, '50%', 'var(--pos)'],
    [2026, 16_000_000, '80%', 'var(--warn)'],
  ])('in %i an income of %i fills the limit bar to %s', async (year, roubles, width, colour) => {
    await renderDashboard({ taxTotals: totalsOf(year, { 0: [roubles, 0] }, 1, 0), now: local(year, 2, 1) });
    const fill = screen.getByTestId('limit-bar').firstElementChild as HTMLElement;
    expect(fill.style.width).toBe(width);
    expect(fill.style.background).toBe(colour);
  });

  it('names the bar’s limit for the VAT threshold, millions with a decimal comma', async () => {
    await renderDashboard({ taxTotals: totalsOf(2026, { 0: [1_000_000, 0] }, 1, 0), now: local(2026, 2, 1) });
    expect(taxCard().textContent).toContain('Доход 1,0 млн ₽ / порог НДС 20 млн ₽');
  });

  it('estimates the quarter less the contributions', async () => {
    const t = totalsOf(2026, { 0: [300_000, 0] }, 1, 0);
    const months = t.months.map((m) => ({ ...m }));
    months[1] = { incomeMinor: 0, expenseMinor: 1_500_000, ownContributionsMinor: 1_500_000 };
    await renderDashboard({ taxTotals: { ...t, months }, now: local(2026, 3, 10) });
    // 18 000 − 15 000
    expect(screen.getByTestId('tax-amount').textContent).toBe('3 000,00 ₽');
  });

  it('without a regime asks for one; without any requisite prompts for the passport', async () => {
    const props = await renderDashboard({ book: { ...BOOK, legal_name: null, inn: null, tax_regime: null } });
    expect(screen.getByText('Налоговый режим не задан')).toBeTruthy();
    expect(screen.getByText('Заполните реквизиты, чтобы получить расчёт налога')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Заполнить' }));
    expect(props.onOpenPassport).toHaveBeenCalled();
  });
});

describe('BusinessDashboard cash flow', () => {
  it('replaces the buckets when a period answers, keeps them on a failure and drops a late answer', async () => {
    let answer: (b: CashFlowBucket[]) => void = () => {};
    const loadCashFlow = vi
      .fn()
      .mockImplementationOnce(() => Promise.reject(new Error('нет')))
      .mockImplementationOnce(() => new Promise((r) => (answer = r)))
      .mockImplementationOnce(async () => [bucket('x', 1_000, 0, 9)]);
    await renderDashboard({ loadCashFlow });
    const profit = () => screen.getByTestId('cashflow-profit').textContent;
    expect(profit()).toBe('+2 100,00 ₽');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Месяц' })));
    expect(profit()).toBe('+2 100,00 ₽');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Год' })));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'За всё время' })));
    expect(profit()).toBe('+10,00 ₽');
    await act(async () => answer([bucket('y', 999_999, 0, 8)]));
    expect(profit()).toBe('+10,00 ₽');
  });
});

describe('profit change', () => {
  it.each([
    [10_000, 50, null],
    [10_000, null, null],
    [10_000, 10_000, null],
    [15_000, 10_000, 50],
    [-5_000, 10_000, -150],
    [10_000_000, 100, 999],
  ])('%i against %s', (current, previous, expected) => {
    expect(profitChangePct(current, previous)).toBe(expected);
  });

  it('shows none on the narrow layout after a month of 0.50 profit', async () => {
    setNarrow(true);
    await renderDashboard({
      cashFlowInitialBuckets: [bucket('апр', 50, 0, 1), bucket('май', 200_000, 50_000, 2)],
    });
    expect(screen.queryByTestId('profit-change')).toBeNull();
  });
});

describe('BusinessDashboard latest operations', () => {
  it('shows each operation as the overview’s row: who, account and date, a dimmed plan with its chip', async () => {
    const op = (id: string, kind: string, amount: number, status = 'completed') => ({
      id,
      kind,
      amount_minor: amount,
      occurred_at: local(2026, 4, 8),
      status,
      category_id: 'design',
      counterparty_id: 'client',
      account_id: 'bank',
      description: null,
    });
    await renderDashboard({
      recent: [
        op('paid', 'income', 1_500_000),
        op('plan', 'income', 700_000, 'planned'),
        op('rent', 'expense', 250_000),
      ],
      categories: [
        { id: 'work', name: 'Работы', kind: 'income', parent_id: null, color: 'teal' },
        { id: 'design', name: 'Дизайн', kind: 'income', parent_id: 'work' },
      ],
      counterparties: [{ id: 'client', name: 'ООО «Ромашка»' }],
      accounts: [{ id: 'bank', name: 'Расчётный' }],
    });
    const rows = screen.getAllByTestId('recent-row');
    expect(rows).toHaveLength(3);
    expect(rows[0]?.querySelector('.ov-op-row__title')?.textContent).toBe('ООО «Ромашка»');
    expect(rows[0]?.querySelector('.ov-op-row__note')?.textContent).toBe('Расчётный · Дизайн · 08.04');
    const amount = (row: Element | undefined) => row?.querySelector('.ov-op-row__amount');
    expect(amount(rows[0])?.className).toContain('tone-pos');
    expect(amount(rows[0])?.textContent).toBe('+15 000,00 ₽');
    expect(rows[1]?.textContent).toContain('Запланировано');
    expect(amount(rows[1])?.className).toContain('is-dimmed');
    expect(rows[0]?.textContent).not.toContain('Запланировано');
    expect(amount(rows[2])?.textContent).toBe('−2 500,00 ₽');
    expect(amount(rows[2])?.className).not.toContain('tone-pos');
  });
});
