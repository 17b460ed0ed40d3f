// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setNarrow, totalsOf } from './screen-testing';
import { TaxesScreen } from './TaxesScreen';

const local = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h).getTime();
const noop = () => undefined;
const apply = async () => undefined;

beforeEach(() => setNarrow(false));
afterEach(cleanup);

const lineValue = (label: string) => {
  const row = screen.getByText(label).closest('.biz-line') as HTMLElement;
  return row.querySelector('.biz-num')?.textContent;
};

describe('TaxesScreen', () => {
  it('shows the second quarter’s advance of 6 %, not the year’s tax again', () => {
    const totals = totalsOf(2026, { 0: [100_000, 0], 3: [50_000, 0] }, 2);
    render(
      <TaxesScreen
        book={{ tax_regime: 'usn_income' }}
        totals={totals}
        currency="RUB"
        onOpenPassport={noop}
        onApplyRegime={apply}
        now={local(2026, 5, 20)}
      />,
    );
    expect(screen.getByText('УСН 6% · II квартал 2026')).toBeTruthy();
    // 6 % of 150 000 = 9 000, less the first quarter's 6 000
    expect(screen.getByTestId('tax-hero-amount').textContent).toBe('3 000,00 ₽');
    expect(lineValue('Доход за квартал')).toBe('50 000,00 ₽');
    expect(lineValue('Доход с начала года')).toBe('150 000,00 ₽');
    expect(lineValue('Начислено за прошлые кварталы')).toBe('−6 000,00 ₽');
    expect(screen.getByText('до 28 июля · аванс за квартал')).toBeTruthy();
  });

  it('15 %: the year’s minimum shows only in the fourth quarter', () => {
    const totals = totalsOf(2026, { 0: [100_000, 99_500] }, 4, 10);
    render(
      <TaxesScreen
        book={{ tax_regime: 'usn_income_minus_expenses', inn: '7707083893' }}
        totals={totals}
        currency="RUB"
        onOpenPassport={noop}
        onApplyRegime={apply}
        now={local(2026, 11, 2)}
      />,
    );
    expect(lineValue('Минимальный 1% от дохода')).toBe('1 000,00 ₽');
    expect(screen.getByText('применён')).toBeTruthy();
    // 1 000.00 less the 75.00 of the first quarter
    expect(screen.getByTestId('tax-hero-amount').textContent).toBe('925,00 ₽');
    // a company settles the year on 28 March
    expect(screen.getByText('до 28 марта · налог за год')).toBeTruthy();
    expect(screen.getByText('28.03.2027')).toBeTruthy();
  });

  it('15 % in the first quarter: no minimum row', () => {
    render(
      <TaxesScreen
        book={{ tax_regime: 'usn_income_minus_expenses' }}
        totals={totalsOf(2026, { 0: [100_000, 99_500] }, 1)}
        currency="RUB"
        onOpenPassport={noop}
        onApplyRegime={apply}
        now={local(2026, 2, 2)}
      />,
    );
    expect(screen.queryByText('Минимальный 1% от дохода')).toBeNull();
    expect(screen.getByTestId('tax-hero-amount').textContent).toBe('75,00 ₽');
  });

  it.each([
    ['usn_income', 2025, 50_000_000, true],
    ['npd', 2025, 50_000_000, true],
    ['patent', 2025, 50_000_000, false],
    ['osn', 2025, 50_000_000, false],
    ['usn_income', 2025, 49_999_999, false],
    ['usn_income', 2026, 16_666_667, true],
  ] as const)('%s in %i with income %i: VAT warning %s', (regime, year, roubles, shown) => {
    render(
      <TaxesScreen
        book={{ tax_regime: regime }}
        totals={totalsOf(year, { 0: [roubles, 0] }, 1)}
        currency="RUB"
        onOpenPassport={noop}
        onApplyRegime={apply}
        now={local(year, 2, 1)}
      />,
    );
    const warning = screen.queryByText(/лимит УСН без НДС/);
    expect(!!warning).toBe(shown);
    if (shown) expect(warning?.textContent).toContain(year === 2026 ? 'из 20 млн' : 'из 60 млн');
  });

  it('the calendar keeps the April row due through its own day', () => {
    render(
      <TaxesScreen
        book={{ tax_regime: 'usn_income' }}
        totals={totalsOf(2026, {}, 2)}
        currency="RUB"
        onOpenPassport={noop}
        onApplyRegime={apply}
        now={local(2026, 4, 28, 10)}
      />,
    );
    const april = screen.getByText('28.04.2026').closest('li') as HTMLElement;
    expect(within(april).getByText('Срок')).toBeTruthy();
    const july = screen.getByText('28.07.2026').closest('li') as HTMLElement;
    expect(within(july).getByText('Будущий')).toBeTruthy();
  });

  it('professional income: the month’s tax and the monthly calendar', () => {
    render(
      <TaxesScreen
        book={{ tax_regime: 'npd' }}
        totals={totalsOf(2026, { 1: [40_000, 0], 2: [10_000.25, 0] }, 1, 2)}
        currency="RUB"
        onOpenPassport={noop}
        onApplyRegime={apply}
        now={local(2026, 3, 15)}
      />,
    );
    expect(screen.getByText('НПД · март 2026')).toBeTruthy();
    // 6 % of 10 000.25 = 600.015 -> 600.02
    expect(screen.getByTestId('tax-hero-amount').textContent).toBe('600,02 ₽');
    expect(screen.getByText('НПД за февраль').closest('li')?.textContent).toContain('Срок');
  });

  it('mobile: rounded amounts and the quarter’s own deadline', () => {
    setNarrow(true);
    render(
      <TaxesScreen
        book={{ tax_regime: 'usn_income' }}
        totals={totalsOf(2026, { 3: [100_000, 0] }, 2)}
        currency="RUB"
        onOpenPassport={noop}
        onApplyRegime={apply}
        now={local(2026, 4, 10)}
      />,
    );
    expect(screen.queryByText(/квартал 2026/)).toBeNull();
    expect(screen.getByTestId('tax-hero-amount').textContent).toBe('6 000 ₽');
    expect(screen.getByText('до 28 июля · аванс за квартал')).toBeTruthy();
  });

  it('no regime: the picker applies the choice, busy until it settles, and stays after a failure', async () => {
    let fail: (e: Error) => void = noop;
    const onApply = vi.fn(
      () =>
        new Promise<void>((_, reject) => {
          fail = reject;
        }),
    );
    render(
      <TaxesScreen
        book={{ tax_regime: null }}
        totals={totalsOf(2026, {}, 1)}
        currency="RUB"
        onOpenPassport={noop}
        onApplyRegime={onApply}
      />,
    );
    expect(screen.getByText('Налоговый режим не задан')).toBeTruthy();
    fireEvent.click(screen.getByText('ИП на УСН 15%'));
    const button = screen.getByRole('button', { name: /Применить режим/ }) as HTMLButtonElement;
    fireEvent.click(button);
    expect(onApply).toHaveBeenCalledWith('usn_income_minus_expenses');
    expect(button.disabled).toBe(true);
    await act(async () => fail(new Error('нет связи')));
    expect((screen.getByRole('button', { name: /Применить режим/ }) as HTMLButtonElement).disabled).toBe(
      false,
    );
  });
});
