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

  describe('the sole proprietor’s example: contributions of 15 000 in March and 42 390 in December', () => {
    // Income 300 000 / 200 000 / 100 000 / 400 000 by quarter.
    const example = (quarter: number, month: number) => {
      const t = totalsOf(
        2026,
        { 0: [300_000, 0], 3: [200_000, 0], 6: [100_000, 0], 9: [400_000, 0] },
        quarter,
        month,
      );
      const months = t.months.map((m) => ({ ...m }));
      months[2] = { ...months[2]!, expenseMinor: 1_500_000, ownContributionsMinor: 1_500_000 };
      months[11] = { ...months[11]!, expenseMinor: 4_239_000, ownContributionsMinor: 4_239_000 };
      return {
        ...t,
        months,
        taxPayments: [
          { atMs: local(2026, 4, 20), amountMinor: 300_000 },
          { atMs: local(2026, 10, 28, 18), amountMinor: 600_000 },
        ],
      };
    };
    const screenAt = (quarter: number, month: number, now: number) =>
      render(
        <TaxesScreen
          book={{ tax_regime: 'usn_income', inn: '500100732259' }}
          totals={example(quarter, month)}
          currency="RUB"
          onOpenPassport={noop}
          onApplyRegime={apply}
          now={now}
        />,
      );

    it('asks 3 000 for the first quarter: 18 000 less the contributions', () => {
      screenAt(1, 2, local(2026, 3, 31));
      expect(lineValue('Налог 6%')).toBe('18 000,00 ₽');
      expect(lineValue('Страховые взносы к вычету')).toBe('−15 000,00 ₽');
      expect(screen.getByTestId('tax-hero-amount').textContent).toBe('3 000,00 ₽');
      expect(screen.queryByTestId('tax-overpayment')).toBeNull();
    });

    it('asks nothing more for the year and names the overpayment; the calendar holds the payments', () => {
      screenAt(4, 11, local(2026, 12, 20));
      // 60 000 − 57 390 = 2 610, but 3 000 + 12 000 + 6 000 were owed before
      expect(lineValue('Налог 6% с начала года')).toBe('60 000,00 ₽');
      expect(lineValue('Страховые взносы к вычету')).toBe('−57 390,00 ₽');
      expect(lineValue('Начислено за прошлые кварталы')).toBe('−21 000,00 ₽');
      expect(screen.getByTestId('tax-hero-amount').textContent).toBe('0,00 ₽');
      expect(screen.getByTestId('tax-overpayment').textContent).toBe('Переплата за год: 18 390,00 ₽');
      const row = (date: string) => (screen.getByText(date).closest('li') as HTMLElement).textContent;
      expect(row('28.04.2026')).toBe('28.04.2026УСН за I квартал3 000,00 ₽Уплачено');
      expect(row('28.07.2026')).toBe('28.07.2026УСН за II квартал12 000,00 ₽Не уплачено');
      expect(row('28.10.2026')).toBe('28.10.2026УСН за III квартал6 000,00 ₽Уплачено');
      expect(row('28.04.2027')).toContain('будет рассчитан');
    });
  });

  it('a company deducts its employees’ contributions up to half of the tax', () => {
    const t = totalsOf(2026, { 0: [100_000, 0] }, 1);
    const months = t.months.map((m) => ({ ...m }));
    months[1] = {
      incomeMinor: 0,
      expenseMinor: 800_000,
      employeeContributionsMinor: 500_000,
      ownContributionsMinor: 300_000,
    };
    render(
      <TaxesScreen
        book={{ tax_regime: 'usn_income', inn: '7707083893' }}
        totals={{ ...t, months }}
        currency="RUB"
        onOpenPassport={noop}
        onApplyRegime={apply}
        now={local(2026, 3, 1)}
      />,
    );
    // 6 000 of tax; 5 000 of employees' contributions held to 3 000; the owner's own do not count
    expect(lineValue('Страховые взносы к вычету')).toBe('−3 000,00 ₽');
    expect(screen.getByText('не более 50% налога')).toBeTruthy();
    expect(screen.getByTestId('tax-hero-amount').textContent).toBe('3 000,00 ₽');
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
    // January earned nothing, so it owed nothing and is settled.
    const january = screen.getByText('НПД за январь').closest('li') as HTMLElement;
    expect(within(january).getByText('Уплачено')).toBeTruthy();
    expect(within(january).getByText('0,00 ₽')).toBeTruthy();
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
