// @vitest-environment happy-dom
import type { TaxTotals } from '@tax/tax-math';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { loadNamespace } from '@ui/i18n/runtime';
import type { ComponentProps } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { TaxesScreen, TaxRegimePicker } from './TaxesScreen';
import { fromCompanies, setNarrow, totalsOf } from './testing-screens';

const local = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h).getTime();
const noop = () => undefined;
const apply = async () => undefined;
/** The screen over `book` and `totals` on the day `now`, in roubles, its handlers doing nothing. */
const taxesOn = (book: ComponentProps<typeof TaxesScreen>['book'], totals: TaxTotals, now: number) => (
  <TaxesScreen
    book={book}
    totals={totals}
    currency="RUB"
    onOpenPassport={noop}
    onApplyRegime={apply}
    now={now}
  />
);

beforeAll(() => loadNamespace('ru', 'summary'));
beforeEach(() => setNarrow(false));
afterEach(cleanup);

const lineValue = (label: string) => {
  const row = screen.getByText(label).closest('.biz-line') as HTMLElement;
  return row.querySelector('.biz-num')?.textContent;
};

describe('TaxesScreen', () => {
  it('shows the second quarter’s advance of 6 %, not the year’s tax again', () => {
    const totals = totalsOf(2026, { 0: [100_000, 0], 3: [50_000, 0] }, 2);
    render(taxesOn({ tax_regime: 'usn_income' }, totals, local(2026, 5, 20)));
    expect(screen.getByText('УСН 6% · II квартал 2026')).toBeTruthy();
    // 6 % of 150 000 = 9 000, less the first quarter's 6 000
    expect(screen.getByTestId('tax-hero-amount').textContent).toBe('3 000,00 ₽');
    expect(lineValue('Доход за квартал')).toBe('50 000,00 ₽');
    expect(lineValue('Доход с начала года')).toBe('150 000,00 ₽');
    expect(lineValue('Начислено за прошлые кварталы')).toBe('−6 000,00 ₽');
    expect(screen.getByText('К уплате · УСН 6% за II квартал')).toBeTruthy();
    expect(screen.getByText('до 28 июля · аванс за II квартал')).toBeTruthy();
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
      render(taxesOn({ tax_regime: 'usn_income', inn: '500100732259' }, example(quarter, month), now));

    it('asks 3 000 for the first quarter: 18 000 less the contributions', () => {
      screenAt(1, 2, local(2026, 3, 31));
      expect(lineValue('Налог 6%')).toBe('18 000,00 ₽');
      expect(lineValue('Страховые взносы к вычету')).toBe('−15 000,00 ₽');
      expect(screen.getByTestId('tax-hero-amount').textContent).toBe('3 000,00 ₽');
      expect(screen.queryByTestId('tax-overpayment')).toBeNull();
    });

    it('asks nothing more for the year, names the overpayment of money paid apart from the declaration’s reduction; the calendar holds the payments', () => {
      screenAt(4, 11, local(2026, 12, 20));
      // 60 000 − 57 390 = 2 610, but 3 000 + 12 000 + 6 000 were owed before
      expect(lineValue('Налог 6% с начала года')).toBe('60 000,00 ₽');
      expect(lineValue('Страховые взносы к вычету')).toBe('−57 390,00 ₽');
      expect(lineValue('Начислено за прошлые кварталы')).toBe('−21 000,00 ₽');
      expect(screen.getByTestId('tax-hero-amount').textContent).toBe('0,00 ₽');
      // The fourth payment settles the year, and is named so in the title as in the line under it.
      expect(screen.getByText('К уплате · УСН 6% за год')).toBeTruthy();
      expect(screen.getByText('до 28 апреля · налог за год')).toBeTruthy();
      // paid 3 000 + 6 000 = 9 000 − the year's 2 610 = 6 390; owed 21 000 − 2 610 = 18 390
      expect(screen.getByTestId('tax-overpayment').textContent).toBe('Переплата за год: 6 390,00 ₽');
      expect(screen.getByTestId('tax-advances-reduction').textContent).toBe(
        'Авансы к уменьшению по декларации: 18 390,00 ₽',
      );
      const row = (date: string) => (screen.getByText(date).closest('li') as HTMLElement).textContent;
      expect(row('28.04.2026')).toBe('28.04.2026УСН за I квартал3 000,00 ₽Уплачено');
      expect(row('28.07.2026')).toBe('28.07.2026УСН за II квартал12 000,00 ₽Не уплачено');
      // the 6 000 of 28 October went to the second quarter's arrears first
      expect(row('28.10.2026')).toBe('28.10.2026УСН за III квартал6 000,00 ₽Не уплачено');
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
    render(taxesOn({ tax_regime: 'usn_income', inn: '7707083893' }, { ...t, months }, local(2026, 3, 1)));
    // 6 000 of tax; 5 000 of employees' contributions held to 3 000; the owner's own do not count
    expect(lineValue('Страховые взносы к вычету')).toBe('−3 000,00 ₽');
    expect(screen.getByText('не более 50% налога')).toBeTruthy();
    expect(screen.getByTestId('tax-hero-amount').textContent).toBe('3 000,00 ₽');
  });

  it('15 %: the year’s minimum shows only in the fourth quarter', () => {
    const totals = totalsOf(2026, { 0: [100_000, 99_500] }, 4, 10);
    render(
      taxesOn({ tax_regime: 'usn_income_minus_expenses', inn: '7707083893' }, totals, local(2026, 11, 2)),
    );
    expect(lineValue('Минимальный 1% от дохода')).toBe('1 000,00 ₽');
    expect(screen.getByText('применён')).toBeTruthy();
    // 1 000.00 less the 75.00 of the first quarter
    expect(screen.getByTestId('tax-hero-amount').textContent).toBe('925,00 ₽');
    // a company settles the year on 28 March, a Sunday in 2027: Monday 29 March
    expect(screen.getByText('до 29 марта · налог за год')).toBeTruthy();
    expect(screen.getByText('29.03.2027')).toBeTruthy();
  });

  it('15 % in the first quarter: no minimum row', () => {
    render(
      taxesOn(
        { tax_regime: 'usn_income_minus_expenses' },
        totalsOf(2026, { 0: [100_000, 99_500] }, 1),
        local(2026, 2, 2),
      ),
    );
    expect(screen.queryByText('Минимальный 1% от дохода')).toBeNull();
    expect(screen.getByTestId('tax-hero-amount').textContent).toBe('75,00 ₽');
  });

  it.each([
    // 15 % of (100 000 − 93 333,33) = 1 000,0005 → 1 000,00, the minimum 1 % of 100 000 the same:
    // the tax is not below it, so the minimum is not what applies
    ['equal to the tax', { 0: [100_000, 93_333.33] }],
    ['a year without income', {}],
  ] as [string, Record<number, [number, number]>][])(
    'the minimum of the 15 per cent regime is not named as applied: %s',
    (_, months) => {
      render(
        taxesOn(
          { tax_regime: 'usn_income_minus_expenses' },
          totalsOf(2026, months, 4, 11),
          local(2026, 12, 20),
        ),
      );
      expect(screen.queryByText('применён')).toBeNull();
    },
  );

  it.each([
    ['usn_income', 2025, 50_000_000, true],
    // the self-employed are no VAT payers (422-FZ art. 2 p. 8)
    ['npd', 2026, 17_395_000, false],
    ['patent', 2025, 50_000_000, false],
    ['osn', 2025, 50_000_000, false],
    ['usn_income', 2025, 49_999_999, false],
    ['usn_income', 2026, 16_666_667, true],
  ] as const)('%s in %i with income %i: VAT warning %s', (regime, year, roubles, shown) => {
    render(taxesOn({ tax_regime: regime }, totalsOf(year, { 0: [roubles, 0] }, 1), local(year, 2, 1)));
    const warning = screen.queryByText(/порог освобождения от НДС/);
    expect(!!warning).toBe(shown);
    if (shown) expect(warning?.textContent).toContain(year === 2026 ? 'из 20 млн' : 'из 60 млн');
    expect(screen.queryByText(/лимит УСН/)).toBeNull();
  });

  it.each([
    // the self-employed's 2,4 million: warned from 5/6 of it (2 000 000), named once passed
    ['npd', 2026, 1_999_999, null],
    ['npd', 2026, 2_000_000, 'Доход 2 000 000,00 ₽ из 2,4 млн (лимит НПД)'],
    ['npd', 2026, 2_500_000, 'Доход 2 500 000,00 ₽ — лимит НПД 2,4 млн ₽ превышен'],
    // the patent's 20 million of 2026 and 15 of 2027
    ['patent', 2026, 19_000_000, 'Доход 19 000 000,00 ₽ из 20 млн (лимит патента)'],
    ['patent', 2027, 14_000_000, 'Доход 14 000 000,00 ₽ из 15 млн (лимит патента)'],
    ['patent', 2027, 12_000_000, null],
  ] as const)('%s in %i with income %i: the limit warning %s', (regime, year, roubles, title) => {
    render(taxesOn({ tax_regime: regime }, totalsOf(year, { 0: [roubles, 0] }, 1), local(year, 2, 1)));
    const shown = [...document.querySelectorAll('.s-alert__title')].find((e) =>
      /лимит/.test(e.textContent ?? ''),
    );
    expect(shown?.textContent ?? null).toBe(title);
    expect(screen.queryByText(/НДС/)).toBeNull();
  });

  it('the calendar keeps the April row due through its own day', () => {
    render(taxesOn({ tax_regime: 'usn_income' }, totalsOf(2026, {}, 2), local(2026, 4, 28, 10)));
    const april = screen.getByText('28.04.2026').closest('li') as HTMLElement;
    expect(within(april).getByText('Срок')).toBeTruthy();
    const july = screen.getByText('28.07.2026').closest('li') as HTMLElement;
    expect(within(july).getByText('Будущий')).toBeTruthy();
  });

  it('professional income: the next deadline’s month and the monthly calendar', () => {
    render(
      taxesOn(
        { tax_regime: 'npd' },
        fromCompanies(totalsOf(2026, { 1: [40_000, 0], 2: [10_000.25, 0] }, 1, 2)),
        local(2026, 3, 15),
      ),
    );
    expect(screen.getByText('НПД · март 2026')).toBeTruthy();
    // On 15 March the next deadline is 28 March, a Saturday: Monday 30 March, for February:
    // 6 % of 40 000 = 2 400
    expect(screen.getByText('К уплате · НПД за февраль')).toBeTruthy();
    expect(screen.getByTestId('tax-hero-amount').textContent).toBe('2 400,00 ₽');
    expect(screen.getByText('Срок — до 30 марта')).toBeTruthy();
    expect(lineValue('Доход за февраль')).toBe('40 000,00 ₽');
    const february = screen.getByText('НПД за февраль').closest('li') as HTMLElement;
    expect(february.textContent).toBe('30.03.2026НПД за февраль2 400,00 ₽Срок');
    // March is not over: its 6 % of 10 000.25 is not final
    expect(screen.getByText('НПД за март').closest('li')?.textContent).toContain('будет рассчитан');
    // January earned nothing, so it owed nothing: not "paid", nothing to pay.
    const january = screen.getByText('НПД за январь').closest('li') as HTMLElement;
    expect(within(january).getByText('Нет к уплате')).toBeTruthy();
    expect(within(january).getByText('0,00 ₽')).toBeTruthy();
  });

  it('mobile: rounded amounts and the quarter’s own deadline', () => {
    setNarrow(true);
    render(taxesOn({ tax_regime: 'usn_income' }, totalsOf(2026, { 3: [100_000, 0] }, 2), local(2026, 4, 10)));
    expect(screen.queryByText(/квартал 2026/)).toBeNull();
    expect(screen.getByTestId('tax-hero-amount').textContent).toBe('6 000 ₽');
    expect(screen.getByText('до 28 июля · аванс за II квартал')).toBeTruthy();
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

  describe('the sole proprietor’s year with a September hire', () => {
    // Income 300 000 / 200 000 / 100 000 / 400 000; the owner's 15 000 in March and 42 390 + 7 000 in
    // December; a salary in September with 15 100 of contributions; the tax paid 3 000 on 20 April
    // and 6 000 on 28 October.
    const hired = (quarter: number): TaxTotals => {
      const t = totalsOf(
        2026,
        { 0: [300_000, 0], 3: [200_000, 0], 6: [100_000, 0], 9: [400_000, 0] },
        quarter,
      );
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
        month: quarter * 3 - 1,
        taxPayments: [
          { atMs: local(2026, 4, 20), amountMinor: 300_000 },
          { atMs: local(2026, 10, 28, 18), amountMinor: 600_000 },
        ],
      };
    };
    it.each([
      // by hand: 18 000 − 15 000; 30 000 − 15 000 − 3 000; nine months 36 000, half 18 000 of the
      // 30 100 paid: 18 000 − 15 000; the year 60 000, half 30 000 of 79 490: 30 000 − 18 000
      [1, '3 000,00 ₽', '−15 000,00 ₽', false, 'К уплате · УСН 6% за I квартал'],
      [2, '12 000,00 ₽', '−15 000,00 ₽', false, 'К уплате · УСН 6% за II квартал'],
      [3, '3 000,00 ₽', '−18 000,00 ₽', true, 'К уплате · УСН 6% за III квартал'],
      [4, '12 000,00 ₽', '−30 000,00 ₽', true, 'К уплате · УСН 6% за год'],
    ] as const)(
      'quarter %i asks %s after %s of contributions',
      (quarter, payable, deduction, capped, title) => {
        render(
          taxesOn(
            { tax_regime: 'usn_income', inn: '500100732259' },
            hired(quarter),
            local(2026, quarter * 3, 20),
          ),
        );
        expect(screen.getByTestId('tax-hero-amount').textContent).toBe(payable);
        expect(lineValue('Страховые взносы к вычету')).toBe(deduction);
        expect(!!screen.queryByText('не более 50% налога')).toBe(capped);
        expect(screen.getByText(title)).toBeTruthy();
        // 9 000 paid against a year's tax of 30 000: nothing paid above it
        expect(screen.queryByTestId('tax-overpayment')).toBeNull();
      },
    );

    it('marks the first quarter paid, and the second and third unpaid on 20 December', () => {
      render(taxesOn({ tax_regime: 'usn_income', inn: '500100732259' }, hired(4), local(2026, 12, 20)));
      const row = (date: string) => (screen.getByText(date).closest('li') as HTMLElement).textContent;
      expect(row('28.04.2026')).toBe('28.04.2026УСН за I квартал3 000,00 ₽Уплачено');
      expect(row('28.07.2026')).toBe('28.07.2026УСН за II квартал12 000,00 ₽Не уплачено');
      // the 6 000 paid on 28 October settle the oldest arrears first: the second quarter's
      expect(row('28.10.2026')).toBe('28.10.2026УСН за III квартал3 000,00 ₽Не уплачено');
      expect(row('28.04.2027')).toContain('будет рассчитан');
    });
  });

  it('15 % with the minimum: the money paid above the minimum, and the advances the declaration reduces', () => {
    // Q1 base 300 000 − 20 000 = 280 000 -> 42 000; 280 000 more spent in November: the year's base
    // 0, the minimum 3 000; paid 15 000 + 2 999,99
    const t = totalsOf(2026, { 0: [300_000, 20_000], 10: [0, 280_000] }, 4, 11);
    render(
      <TaxesScreen
        book={{ tax_regime: 'usn_income_minus_expenses', inn: '500100732259' }}
        totals={{
          ...t,
          taxPayments: [
            { atMs: local(2026, 4, 20), amountMinor: 1_500_000 },
            { atMs: local(2026, 7, 27), amountMinor: 299_999 },
          ],
        }}
        currency="RUB"
        onOpenPassport={noop}
        onApplyRegime={apply}
        now={local(2026, 12, 17)}
      />,
    );
    expect(lineValue('Минимальный 1% от дохода')).toBe('3 000,00 ₽');
    // 17 999,99 − 3 000 = 14 999,99; 42 000 owed − 3 000 = 39 000
    expect(screen.getByTestId('tax-overpayment').textContent).toBe('Переплата за год: 14 999,99 ₽');
    expect(screen.getByTestId('tax-advances-reduction').textContent).toBe(
      'Авансы к уменьшению по декларации: 39 000,00 ₽',
    );
  });

  describe('the self-employed: the next deadline with its amount', () => {
    // Income from companies, the deduction used up before: 6 %.
    const npdScreen = (totals: TaxTotals, now: number) =>
      render(taxesOn({ tax_regime: 'npd' }, fromCompanies(totals), now));

    it('on 17 December: November’s 24 000 due on 28 December', () => {
      npdScreen(totalsOf(2026, { 10: [400_000, 0] }, 4, 11), local(2026, 12, 17));
      // 400 000 × 6 % = 24 000
      expect(screen.getByText('К уплате · НПД за ноябрь')).toBeTruthy();
      expect(screen.getByTestId('tax-hero-amount').textContent).toBe('24 000,00 ₽');
      expect(screen.getByText('Срок — до 28 декабря')).toBeTruthy();
      const row = (label: string) => screen.getByText(label).closest('li')?.textContent;
      expect(row('НПД за ноябрь')).toBe('28.12.2026НПД за ноябрь24 000,00 ₽Срок');
      expect(row('НПД за декабрь')).toBe('28.01.2027НПД за декабрьбудет рассчитанБудущий');
    });

    it('on 10 January: last December’s tax, read from the year before', () => {
      const t = totalsOf(2027, {}, 1, 0);
      const prior = totalsOf(2026, { 11: [50_000, 0] }, 4, 11).months;
      npdScreen({ ...t, priorMonths: prior }, local(2027, 1, 10));
      // 50 000 × 6 % = 3 000, due 28 January
      expect(screen.getByText('К уплате · НПД за декабрь')).toBeTruthy();
      expect(screen.getByTestId('tax-hero-amount').textContent).toBe('3 000,00 ₽');
      expect(screen.getByText('Срок — до 28 января')).toBeTruthy();
    });

    it('a month’s sum under 100 roubles is carried into the next', () => {
      npdScreen(totalsOf(2026, { 0: [1_000, 0] }, 1, 1), local(2026, 2, 10));
      // 1 000 × 6 % = 60 < 100: nothing due on 28 February, 60 carried into February's
      expect(screen.getByTestId('tax-hero-amount').textContent).toBe('0,00 ₽');
      expect(lineValue('Меньше 100 ₽ — переносится на следующий месяц')).toBe('−60,00 ₽');
    });
  });

  it.each([
    // the VAT threshold by year and the warning from five sixths of it
    [2026, 17_300_000, 'Доход 17 300 000,00 ₽ из 20 млн (порог освобождения от НДС)', '20'],
    [2027, 12_500_000, 'Доход 12 500 000,00 ₽ из 15 млн (порог освобождения от НДС)', '15'],
    [2028, 8_333_333.34, 'Доход 8 333 333,34 ₽ из 10 млн (порог освобождения от НДС)', '10'],
  ] as const)('%i: the VAT threshold, named as such', (year, roubles, title, millions) => {
    render(taxesOn({ tax_regime: 'usn_income' }, totalsOf(year, { 0: [roubles, 0] }, 1), local(year, 2, 1)));
    expect(screen.getByText(title)).toBeTruthy();
    expect(
      screen.getByText(new RegExp(`При превышении ${millions} млн ₽ вы становитесь плательщиком НДС`)),
    ).toBeTruthy();
  });

  it.each([
    [2026, '6% с дохода · без НДС при доходе до 20 млн ₽/год'],
    [2027, '6% с дохода · без НДС при доходе до 15 млн ₽/год'],
    [2028, '6% с дохода · без НДС при доходе до 10 млн ₽/год'],
  ])('the regime picker of %i names the VAT threshold, not a limit of the regime', (year, hint) => {
    render(<TaxRegimePicker onOpenPassport={noop} onApplyRegime={apply} year={year} />);
    expect(screen.getByText(hint)).toBeTruthy();
  });

  it('a company’s book cannot pick the self-employed regime, and says why', () => {
    render(taxesOn({ tax_regime: null, inn: '7707083893' }, totalsOf(2026, {}, 1), local(2026, 2, 1)));
    const npd = screen.getByLabelText(/Самозанятый/) as HTMLInputElement;
    expect(npd.disabled).toBe(true);
    expect(screen.getByText(/НПД недоступен организации/)).toBeTruthy();
  });
});
