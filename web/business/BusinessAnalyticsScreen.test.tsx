// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { loadNamespace } from '@ui/i18n/runtime';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BusinessAnalyticsData } from './analytics';
import { BusinessAnalyticsScreen } from './BusinessAnalyticsScreen';
import { customTriggerLabel } from './BusinessPeriodChip';
import { setNarrow } from './testing-screens';

const base: BusinessAnalyticsData = {
  state: 'full',
  subtitle: '2026 год',
  periodShortLabel: 'год',
  currency: 'RUB',
  incomeMinor: 60_000_000,
  expenseMinor: 20_000_000,
  profitMinor: 40_000_000,
  marginPct: 2 / 3,
  profitDeltaPct: 0.25,
  marginDeltaPp: -2,
  concentrationPct: 0.5,
  concentrationRisk: 'high',
  topClients: [
    { id: 'a', name: 'Альфа', incomeMinor: 30_000_000, pct: 0.5, color: 'var(--chart-1)', risk: true },
  ],
  otherClients: null,
  topExpenseCategories: [],
  otherExpense: { expenseMinor: 20_000_000, pct: 1 },
  totalExpenseMinor: 20_000_000,
  avgPaymentCycleDays: 15,
  medianPaymentCycleDays: 5,
  paymentCycleBuckets: [
    { label: '0-3', from: 0, to: 3, count: 1, marked: false },
    { label: '30+', from: 31, to: null, count: 1, marked: false },
  ],
  latePaymentsCount: 1,
  paymentCycleDeltaDays: null,
  pnlMonthly: [],
  pnlGranularity: 'month',
  pnlRangeDurationDays: 120,
  bestMonth: null,
  worstMonth: null,
  taxRegime: 'usn_income',
  taxByQuarter: [
    { label: 'III·25', taxMinor: 100, paid: true },
    { label: 'IV·25', taxMinor: 200, paid: true },
    { label: 'I·26', taxMinor: 300, paid: true },
    { label: 'II·26', taxMinor: 400, paid: false },
  ],
  totalTaxMinor: 1_000,
  effectiveTaxRate: 0.0612,
  observations: [
    {
      big: '50%',
      text: 'выручки от одного клиента — стоит подумать о диверсификации',
      icon: 'users',
      tone: 'warn',
    },
  ],
  monthsOfHistory: 5,
  availableYears: [2026],
  book: {} as BusinessAnalyticsData['book'],
};
const period = {
  period: 'year',
  analyticsCustom: { granularity: 'year' as const, year: 2026, weekIndex: 1, monthIndex: 0, quarterIndex: 0 },
};

// The kit's layers appear after they are measured, which a busy machine delays.
const SLOW = { timeout: 5_000 };

beforeEach(() => setNarrow(false));
beforeAll(() => loadNamespace('ru', 'summary'));
afterEach(cleanup);

describe('BusinessAnalyticsScreen', () => {
  it('empty: the invitation to add the first operation', () => {
    const add = vi.fn();
    render(
      <BusinessAnalyticsScreen
        book={{ name: 'b' }}
        data={{ ...base, state: 'empty', subtitle: 'Будет, когда наберётся история' }}
        periodState={period}
        onAddTransaction={add}
      />,
    );
    expect(screen.getByText('Здесь будет аналитика бизнеса')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Добавить первую операцию/ }));
    expect(add).toHaveBeenCalled();
  });

  it('first month: the notice and the placeholders with what is missing', () => {
    render(
      <BusinessAnalyticsScreen
        book={{ name: 'b' }}
        data={{ ...base, state: 'mtd-only', monthsOfHistory: 1 }}
        periodState={period}
      />,
    );
    expect(screen.getByText('Только первый месяц данных')).toBeTruthy();
    expect(screen.getAllByText('Нужно ещё 2 месяца')).toHaveLength(2);
    expect(screen.getByText(/выручки от Альфа\. В первый месяц это нормально/)).toBeTruthy();
  });

  it('full: risk, late payments, the quarters’ payments after the deduction and the effective rate', () => {
    render(<BusinessAnalyticsScreen book={{ name: 'b' }} data={base} periodState={period} />);
    expect(screen.getByText('50% выручки от одного клиента')).toBeTruthy();
    expect(screen.getByText('1 счёт')).toBeTruthy();
    expect(screen.getByText('Налог по кварталам · УСН 6%')).toBeTruthy();
    // The bars are what each deadline asks, after the contributions: never "before" them.
    expect(screen.getByText('К уплате по срокам — после вычета страховых взносов и авансов')).toBeTruthy();
    expect(screen.queryByText('До вычета страховых взносов')).toBeNull();
    expect(screen.getByTestId('tax-total').parentElement?.textContent).toBe('Налог за 12 мес. 10,00 ₽');
    expect(screen.getByTestId('tax-rate').textContent).toBe('6,1%');
    expect(screen.getByText('−2 п.п.')).toBeTruthy();
  });

  it.each([
    ['usn_income_minus_expenses', 'К уплате по срокам — за вычетом авансов'],
    ['npd', 'Налог за месяцы квартала'],
  ] as const)('%s: the bars’ note speaks of no contributions', (taxRegime, note) => {
    render(
      <BusinessAnalyticsScreen
        book={{ name: 'b' }}
        data={{ ...base, taxRegime, totalTaxMinor: 0, effectiveTaxRate: 0 }}
        periodState={period}
      />,
    );
    expect(screen.getByText(note)).toBeTruthy();
    expect(screen.queryByText(/взнос/)).toBeNull();
    // a tax of nothing on an income is 0 %, not unknown
    expect(screen.getByTestId('tax-rate').textContent).toBe('0,0%');
  });

  it('mobile: the period segment sets the period', () => {
    setNarrow(true);
    const setPeriod = vi.fn();
    render(
      <BusinessAnalyticsScreen book={{ name: 'b' }} data={base} periodState={{ ...period, setPeriod }} />,
    );
    fireEvent.click(screen.getByRole('radio', { name: 'Квартал' }));
    expect(setPeriod).toHaveBeenCalledWith('quarter');
    expect(screen.getByText('Маржа')).toBeTruthy();
  });

  it('desktop: the period chip picks a preset, or a quarter of a year through its custom popover', async () => {
    const setPeriod = vi.fn();
    const setAnalyticsCustom = vi.fn();
    render(
      <BusinessAnalyticsScreen
        book={{ name: 'b' }}
        data={base}
        periodState={{ ...period, setPeriod, setAnalyticsCustom }}
        now={new Date(2026, 4, 20, 12).getTime()}
      />,
    );
    const chip = screen.getByRole('button', { name: 'Период' });
    expect(chip.textContent).toContain('2026');
    fireEvent.click(chip);
    fireEvent.click(await screen.findByRole('option', { name: /Последние 30 дней/ }, SLOW));
    expect(setPeriod).toHaveBeenLastCalledWith('30d');
    fireEvent.click(chip);
    fireEvent.click(await screen.findByRole('option', { name: /Произвольно/ }, SLOW));
    const popover = await screen.findByRole('dialog', { name: 'Произвольный период' }, SLOW);
    fireEvent.click(within(popover).getByRole('radio', { name: 'Квартал' }));
    fireEvent.click(within(popover).getByRole('button', { name: 'Применить' }));
    expect(setAnalyticsCustom).toHaveBeenCalledWith(
      expect.objectContaining({ granularity: 'quarter', year: 2026 }),
    );
    expect(setPeriod).toHaveBeenLastCalledWith('custom');
  }, 20_000);

  it.each([
    [{ granularity: 'year', year: 2025 }, '2025'],
    [{ granularity: 'quarter', quarterIndex: 2, year: 2026 }, 'III квартал 2026'],
    [{ granularity: 'month', monthIndex: 0, year: 2026 }, 'Январь 2026'],
    [{ granularity: 'week', weekIndex: 53, year: 2026 }, '53 неделя, 2026'],
  ] as const)('the custom trigger reads %o as %s', (c, text) => {
    expect(customTriggerLabel({ ...period.analyticsCustom, ...c })).toBe(text);
  });
});
