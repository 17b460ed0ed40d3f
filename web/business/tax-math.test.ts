import { describe, expect, it } from 'vitest';
import { estimateTax, percentOf, type TaxTotals, usnSchedule } from './tax-math';
import { millionsText, taxYearFigures, vatNoticeReached } from './tax-year';

const RUB = 100;

/** Totals of a year from per-quarter [income, expense] in roubles, booked in each quarter's first month. */
function totals(year: number, quarters: [number, number][], quarter = 4, month = 11): TaxTotals {
  const months = Array.from({ length: 12 }, () => ({ incomeMinor: 0, expenseMinor: 0 }));
  quarters.forEach(([income, expense], q) => {
    months[q * 3] = { incomeMinor: Math.round(income * RUB), expenseMinor: Math.round(expense * RUB) };
  });
  const incomeMinor = months.reduce((s, m) => s + m.incomeMinor, 0);
  const expenseMinor = months.reduce((s, m) => s + m.expenseMinor, 0);
  return { year, incomeMinor, expenseMinor, months, quarter, month };
}

describe('percentOf', () => {
  it.each([
    // base kopecks, rate, expected: worked out by hand
    [25, 600, 2], // 1.5 kopecks -> 2
    [24, 600, 1], // 1.44 -> 1
    [75, 600, 5], // 4.5 -> 5
    [1_000_025, 600, 60_002], // 60 001.5 -> 60 002
    [10, 1500, 2], // 1.5 -> 2
    [50, 100, 1], // 0.5 -> 1
    [49, 100, 0], // 0.49 -> 0
    [0, 600, 0],
    [900_719_925_474_099, 1500, 135_107_988_821_115], // beyond 2^53 in the product, 135 107 988 821 114.85
  ])('%i × %i bp = %i', (base, rate, expected) => {
    expect(percentOf(base, rate)).toBe(expected);
  });

  it('refuses an amount that is not a whole number', () => {
    expect(() => percentOf(1.5, 600)).toThrow(RangeError);
  });
});

describe('simplified regime schedule', () => {
  // Each row: regime, year, per-quarter [income, expense] in roubles, expected payable per quarter in
  // kopecks and whether the minimum tax decided the fourth.
  it.each([
    {
      name: '6 %: each quarter pays on the year-to-date income less the earlier advances',
      regime: 'usn_income' as const,
      year: 2025,
      quarters: [
        [100_000, 0],
        [50_000, 0],
        [0, 0],
        [25_000.25, 0],
      ] as [number, number][],
      // Q1 6 000.00; Q2 9 000.00 − 6 000.00; Q3 nothing new; Q4 6 % of 175 000.25 = 10 500.015 -> 10 500.02 − 9 000.00
      payable: [600_000, 300_000, 0, 150_002],
      minimum: false,
    },
    {
      name: '6 %: amounts whose tax ends in half a kopeck round up',
      regime: 'usn_income' as const,
      year: 2026,
      quarters: [
        [0.25, 0],
        [10_000.25, 0],
        [0, 0],
        [0, 0],
      ] as [number, number][],
      // Q1 6 % of 25 kopecks = 1.5 -> 2; Q2 6 % of 1 000 050 = 60 003 − 2
      payable: [2, 60_001, 0, 0],
      minimum: false,
    },
    {
      name: '15 %: a loss quarter owes nothing and the next profit pays only what is new',
      regime: 'usn_income_minus_expenses' as const,
      year: 2025,
      quarters: [
        [100_000, 40_000],
        [10_000, 50_000],
        [100_000, 20_000],
        [0, 0],
      ] as [number, number][],
      // Q1 base 60 000 -> 9 000; Q2 base 20 000 -> 3 000 < 9 000 -> 0; Q3 base 100 000 -> 15 000 − 9 000;
      // Q4 year tax 15 000 (minimum 2 100 is smaller) − 15 000 already owed
      payable: [900_000, 0, 600_000, 0],
      minimum: false,
    },
    {
      name: '15 %: the minimum tax settles the year, never a quarter',
      regime: 'usn_income_minus_expenses' as const,
      year: 2026,
      quarters: [
        [100_000, 99_500],
        [0, 0],
        [0, 0],
        [0, 0],
      ] as [number, number][],
      // Q1 base 500 -> 75.00; the year: minimum 1 % of 100 000 = 1 000.00 > 75.00, less the 75.00 owed
      payable: [7_500, 0, 0, 92_500],
      minimum: true,
    },
    {
      name: '15 %: all of the year in the fourth quarter pays the whole minimum',
      regime: 'usn_income_minus_expenses' as const,
      year: 2025,
      quarters: [
        [0, 0],
        [0, 0],
        [0, 0],
        [100_000, 99_500],
      ] as [number, number][],
      payable: [0, 0, 0, 100_000],
      minimum: true,
    },
    {
      name: '15 %: a year of losses pays the minimum on its income',
      regime: 'usn_income_minus_expenses' as const,
      year: 2026,
      quarters: [
        [30_000, 50_000],
        [40_000.5, 10_000],
        [0, 20_000],
        [0, 0],
      ] as [number, number][],
      // Q1 base 0; Q2 ytd 70 000.50 − 60 000 = 10 000.50 -> 1 500.075 -> 1 500.08; Q3 base 0;
      // year: base 0 -> tax 0, minimum 1 % of 70 000.50 = 700.005 -> 700.01, less 1 500.08 owed -> 0
      payable: [0, 150_008, 0, 0],
      minimum: true,
    },
    {
      name: '15 %: nothing at all owes nothing, and the minimum is not taken',
      regime: 'usn_income_minus_expenses' as const,
      year: 2025,
      quarters: [
        [0, 0],
        [0, 0],
        [0, 0],
        [0, 0],
      ] as [number, number][],
      payable: [0, 0, 0, 0],
      minimum: false,
    },
  ])('$name', ({ regime, year, quarters, payable, minimum }) => {
    const schedule = usnSchedule(regime, totals(year, quarters));
    expect(schedule.map((q) => q.payableMinor)).toEqual(payable);
    expect(schedule.slice(0, 3).every((q) => !q.minTaxApplied && q.minimumMinor === 0)).toBe(true);
    expect(schedule[3]!.minTaxApplied).toBe(minimum);
    for (let q = 1; q <= 4; q++) {
      expect(estimateTax(regime, totals(year, quarters, q))?.amountMinor).toBe(payable[q - 1]);
    }
  });

  it('shows each quarter its own income and expense, and the base since 1 January', () => {
    const [, q2] = usnSchedule(
      'usn_income_minus_expenses',
      totals(2026, [
        [100_000, 40_000],
        [10_000, 50_000],
      ]),
    );
    expect(q2).toMatchObject({
      quarterIncomeMinor: 1_000_000,
      quarterExpenseMinor: 5_000_000,
      ytdIncomeMinor: 11_000_000,
      ytdExpenseMinor: 9_000_000,
      baseMinor: 2_000_000,
      taxMinor: 300_000,
      earlierMinor: 900_000,
    });
  });
});

describe('estimateTax', () => {
  it('takes the professional-income tax on the current month alone', () => {
    const t = totals(2026, [[90_000, 0]], 1, 2);
    const months = t.months.map((m) => ({ ...m }));
    months[2] = { incomeMinor: 5_000_025, expenseMinor: 7_000_000 };
    // 6 % of 50 000.25 = 3 000.015 -> 3 000.02; January's income and any expense play no part
    expect(estimateTax('npd', { ...t, months })).toEqual({ amountMinor: 300_002, minTaxApplied: false });
  });

  it('gives no estimate for the patent, the general regime or no regime', () => {
    const t = totals(2026, [[1_000, 0]]);
    expect(estimateTax('patent', t)).toBeNull();
    expect(estimateTax('osn', t)).toBeNull();
    expect(estimateTax(null, t)).toBeNull();
  });
});

describe('yearly figures', () => {
  it.each([
    [2024, 60],
    [2025, 60],
    [2026, 20],
    [2027, 15],
    [2028, 10],
    [2031, 10],
  ])('VAT threshold of %i is %i million', (year, millions) => {
    expect(taxYearFigures(year).vatThresholdMinor).toBe(millions * 1_000_000 * RUB);
  });

  it.each([
    [2025, 50_000_000, true],
    [2025, 49_999_999.99, false],
    // five sixths of 20 million is 16 666 666.67 roubles (rounded up to the kopeck)
    [2026, 16_666_666.67, true],
    [2026, 16_666_666.66, false],
    [2028, 8_333_333.34, true],
  ])('%i: income %d reaches the VAT warning: %s', (year, roubles, reached) => {
    expect(vatNoticeReached(Math.round(roubles * RUB), year)).toBe(reached);
  });

  it('writes millions as the texts do', () => {
    expect(millionsText(taxYearFigures(2026).vatThresholdMinor)).toBe('20');
    expect(millionsText(taxYearFigures(2026).npdIncomeLimitMinor)).toBe('2,4');
  });
});
