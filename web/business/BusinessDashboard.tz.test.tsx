// @vitest-environment happy-dom

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { LocaleContext } from '@ui/i18n';
import { ensureLocaleLoaded, loadNamespace } from '@ui/i18n/runtime';
import { Suspense } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { BusinessDashboard, type BusinessDashboardProps, profitChangePct } from './BusinessDashboard';
import type { CashFlowBucket } from './cash-flow';
import { fromCompanies, setNarrow, totalsOf } from './testing-screens';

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

  // Each month's professional-income tax is due on the 28th of the next: the card gives the
  // earliest deadline whose day has not ended, with that month's amount.
  // Income from companies, the deduction used up before: 6 %.
  const npdYear = fromCompanies({
    ...totalsOf(2026, { 0: [10_000, 0], 10: [400_000, 0], 11: [5_000, 0] }, 4, 11),
    priorMonths: totalsOf(2025, { 11: [20_000, 0] }, 4, 11).months,
  });
  it.each([
    // last December's 20 000 × 6 % = 1 200, due 28 January
    [local(2026, 1, 1), 'НПД за декабрь 2025', 'до 28.01.2026', '1 200,00 ₽'],
    [local(2026, 1, 28, 23), 'НПД за декабрь 2025', 'до 28.01.2026', '1 200,00 ₽'],
    // January's 10 000 × 6 % = 600, due 28 February, a Saturday: Monday 2 March
    [local(2026, 1, 29), 'НПД за январь 2026', 'до 02.03.2026', '600,00 ₽'],
    // November's 400 000 × 6 % = 24 000 on 17 December, not December's 300 on 28 January
    [local(2026, 12, 17), 'НПД за ноябрь 2026', 'до 28.12.2026 · через 11 дней', '24 000,00 ₽'],
    [local(2026, 12, 29), 'НПД за декабрь 2026', 'до 28.01.2027', '300,00 ₽'],
  ])('professional income at %i: %s, %s, %s', async (now, period, due, amount) => {
    await renderDashboard({ book: { ...BOOK, tax_regime: 'npd' }, taxTotals: npdYear, now });
    expect(taxCard().textContent).toContain(period);
    expect(taxCard().textContent).toContain(due);
    expect(screen.getByTestId('tax-amount').textContent).toBe(amount);
  });

  it('the narrow hero names the same deadline’s period and amount', async () => {
    setNarrow(true);
    await renderDashboard({
      book: { ...BOOK, tax_regime: 'npd' },
      taxTotals: npdYear,
      now: local(2026, 12, 17),
    });
    expect(screen.getByText('НПД за ноябрь')).toBeTruthy();
    expect(screen.getByText('24 000 ₽')).toBeTruthy();
  });

  it('in English names the month in English', async () => {
    await ensureLocaleLoaded('en');
    await loadNamespace('en', 'summary');
    await renderDashboard(
      { book: { ...BOOK, tax_regime: 'npd' }, taxTotals: npdYear, now: local(2026, 12, 17) },
      'en',
    );
    expect(taxCard().textContent).toContain('NPD · November 2026');
  });

  it('in English numbers the quarter in Arabic figures, in Russian in Roman', async () => {
    await ensureLocaleLoaded('en');
    await loadNamespace('en', 'summary');
    await renderDashboard({ now: local(2026, 12, 17) }, 'en');
    expect(taxCard().textContent).toContain('· Q4 2026');
    expect(taxCard().textContent).not.toContain('QIV');
  });

  describe('passed periods left unpaid', () => {
    // The sole proprietor's year with a September hire: 3 000 / 12 000 / 3 000 / 12 000 by hand
    // (see the taxes screen's test); paid 3 000 on 20 April and 6 000 on 28 October.
    const hired = () => {
      const t = totalsOf(2026, { 0: [300_000, 0], 3: [200_000, 0], 6: [100_000, 0], 9: [400_000, 0] }, 4, 11);
      const months = t.months.map((m) => ({ ...m }));
      months[2] = { ...months[2]!, expenseMinor: 1_500_000, ownContributionsMinor: 1_500_000 };
      months[8] = {
        ...months[8]!,
        expenseMinor: 6_510_000,
        employeeContributionsMinor: 1_510_000,
        payroll: true,
      };
      months[11] = { ...months[11]!, expenseMinor: 4_939_000, ownContributionsMinor: 4_939_000 };
      return {
        ...t,
        months,
        taxPayments: [
          { atMs: local(2026, 4, 20), amountMinor: 300_000 },
          { atMs: local(2026, 10, 28, 18), amountMinor: 600_000 },
        ],
      };
    };

    it('in December names the second quarter unpaid beside the year’s payment', async () => {
      await renderDashboard({ taxTotals: hired(), now: local(2026, 12, 17) });
      // the year: 30 000 − 18 000 owed before = 12 000, due 28 April
      expect(screen.getByTestId('tax-amount').textContent).toBe('12 000,00 ₽');
      expect(taxCard().textContent).toContain('до 28.04.2027');
      // the single tax payment settles the oldest arrears first: 6 000 of 28 October go to the
      // second quarter's 12 000, which leaves 6 000 of it and the third quarter's 3 000
      const unpaid = screen.getByTestId('tax-unpaid').textContent;
      expect(unpaid).toBe(
        'Не уплачено в срок: 9 000,00 ₽УСН за II квартал — 6 000,00 ₽, срок 28.07.2026УСН за III квартал — 3 000,00 ₽, срок 28.10.2026',
      );
    });

    it('names nothing while every passed deadline is paid', async () => {
      const t = hired();
      await renderDashboard({
        taxTotals: {
          ...t,
          taxPayments: [...t.taxPayments, { atMs: local(2026, 7, 28), amountMinor: 1_200_000 }],
        },
        now: local(2026, 12, 17),
      });
      expect(screen.queryByTestId('tax-unpaid')).toBeNull();
    });

    it('names what a short payment leaves of each period, with their sum', async () => {
      // only 1 000 paid for the first quarter: 2 000 of it and the second's 12 000 left
      await renderDashboard({
        taxTotals: { ...hired(), taxPayments: [{ atMs: local(2026, 4, 20), amountMinor: 100_000 }] },
        now: local(2026, 8, 1),
      });
      expect(screen.getByTestId('tax-unpaid').textContent).toBe(
        'Не уплачено в срок: 14 000,00 ₽УСН за I квартал — 2 000,00 ₽, срок 28.04.2026УСН за II квартал — 12 000,00 ₽, срок 28.07.2026',
      );
    });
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
