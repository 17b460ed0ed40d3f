import { overpaymentOfAccount } from '@business/tax-calendar';
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import type { TaxCategoryOperation } from './tax-categories';
import {
  emptyMonths,
  estimateTax,
  percentOf,
  type TaxTotals,
  usnSchedule,
  withTaxOperations,
} from './tax-math';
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
    // from individuals: 4 % of 50 000.25 = 2 000.01, less the deduction's 1 % = 500.0025 -> 500.00
    // (January used 900 of its 10 000): 1 500.01; any expense plays no part
    expect(estimateTax('npd', { ...t, months })).toEqual({ amountMinor: 150_001, minTaxApplied: false });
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
  ])('VAT threshold and the patent’s income limit of %i: %i million', (year, millions) => {
    // from 2026 both step down together: 20, 15, 10 million (art. 145 p. 1, art. 346.45 p. 6)
    expect(taxYearFigures(year).vatThresholdMinor).toBe(millions * 1_000_000 * RUB);
    expect(taxYearFigures(year).patentIncomeLimitMinor).toBe(millions * 1_000_000 * RUB);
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

describe('contributions and the regime’s own tax', () => {
  interface Quarter {
    income?: number;
    expense?: number;
    /** Of the expense: the regime's tax, the owner's and the employees' contributions, salaries. */
    regimeTax?: number;
    own?: number;
    employees?: number;
    salaries?: number;
  }
  /** A year from per-quarter roubles, booked in each quarter's last month. */
  function year(quarters: Quarter[]): TaxTotals {
    const months = Array.from({ length: 12 }, () => ({ incomeMinor: 0, expenseMinor: 0 }));
    const ops: TaxCategoryOperation[] = [];
    const k = (r = 0) => Math.round(r * RUB);
    quarters.forEach((q, i) => {
      const at = new Date(2026, i * 3 + 2, 15).getTime();
      const extra = k(q.regimeTax) + k(q.own) + k(q.employees) + k(q.salaries);
      months[i * 3 + 2] = { incomeMinor: k(q.income), expenseMinor: k(q.expense) + extra };
      if (q.regimeTax) ops.push({ atMs: at, amountMinor: k(q.regimeTax), role: 'regimeTax' });
      if (q.own) ops.push({ atMs: at, amountMinor: k(q.own), role: 'ownContributions' });
      if (q.employees) ops.push({ atMs: at, amountMinor: k(q.employees), role: 'employeeContributions' });
      if (q.salaries) ops.push({ atMs: at, amountMinor: k(q.salaries), role: 'salaries' });
    });
    const folded = withTaxOperations(2026, months, ops);
    const t = totals(2026, []);
    return { ...t, months: folded.months, taxPayments: folded.taxPayments };
  }

  // Expected kopecks worked out by hand under the rules the figures follow: the 6 % tax since
  // 1 January less the contributions since then (all of the tax at most for a sole proprietor
  // without payroll, half of it, rounded down, otherwise), less what the earlier quarters owed.
  it.each([
    {
      name: 'the sole proprietor’s example: 3 000 for the first quarter and nothing more for the year',
      regime: 'usn_income' as const,
      company: false,
      quarters: [
        { income: 300_000, own: 15_000 },
        { income: 200_000 },
        { income: 100_000 },
        { income: 400_000, own: 42_390 },
      ],
      // Q1 18 000 − 15 000 = 3 000; Q2 30 000 − 15 000 − 3 000 = 12 000; Q3 36 000 − 15 000 − 15 000 = 6 000;
      // year 60 000 − 57 390 = 2 610, but 21 000 was owed: nothing, 18 390 for the declaration to reduce
      payable: [300_000, 1_200_000, 600_000, 0],
      deduction: [1_500_000, 1_500_000, 1_500_000, 5_739_000],
      advancesReduction: 1_839_000,
    },
    {
      name: 'a sole proprietor with payroll deducts half of the tax at most, employees’ contributions too',
      regime: 'usn_income' as const,
      company: false,
      quarters: [{ income: 300_000, own: 15_000, employees: 15_000, salaries: 50_000 }],
      // 18 000 of tax, 30 000 of contributions, half the tax 9 000
      payable: [900_000, 0, 0, 0],
      deduction: [900_000, 900_000, 900_000, 900_000],
      advancesReduction: 0,
    },
    {
      name: 'a salary alone is payroll, and contributions under half are deducted whole',
      regime: 'usn_income' as const,
      company: false,
      quarters: [{ income: 300_000, own: 5_000, salaries: 40_000 }],
      // 18 000 − 5 000
      payable: [1_300_000, 0, 0, 0],
      deduction: [500_000, 500_000, 500_000, 500_000],
      advancesReduction: 0,
    },
    {
      name: 'a company deducts only its employees’ contributions',
      regime: 'usn_income' as const,
      company: true,
      quarters: [{ income: 300_000, own: 15_000, employees: 6_000 }],
      // 18 000 − 6 000 (under half, 9 000); the owner's own 15 000 does not count
      payable: [1_200_000, 0, 0, 0],
      deduction: [600_000, 600_000, 600_000, 600_000],
      advancesReduction: 0,
    },
    {
      name: 'a company’s half of an odd tax is rounded down to the kopeck',
      regime: 'usn_income' as const,
      company: true,
      quarters: [{ income: 100_000.5, employees: 10_000 }],
      // 6 % of 10 000 050 kopecks = 600 003; half 300 001.5 -> 300 001; 600 003 − 300 001
      payable: [300_002, 0, 0, 0],
      deduction: [300_001, 300_001, 300_001, 300_001],
      advancesReduction: 0,
    },
    {
      name: 'contributions larger than the tax leave nothing to pay, never a negative',
      regime: 'usn_income' as const,
      company: false,
      quarters: [{ income: 100_000, own: 49_500 }, { income: 200_000 }],
      // Q1 6 000 − 6 000; Q2 18 000 − 18 000 (49 500 paid)
      payable: [0, 0, 0, 0],
      deduction: [600_000, 1_800_000, 1_800_000, 1_800_000],
      advancesReduction: 0,
    },
    {
      name: 'contributions paid late in the year leave the advances for the declaration to reduce',
      regime: 'usn_income' as const,
      company: false,
      quarters: [{ income: 500_000 }, {}, {}, { own: 45_000 }],
      // Q1 30 000; the year 30 000 − 30 000 (45 000 held to the tax) = 0, with 30 000 owed before
      payable: [3_000_000, 0, 0, 0],
      deduction: [0, 0, 0, 3_000_000],
      advancesReduction: 3_000_000,
    },
    {
      name: '15 %: the tax paid is not an expense of the base',
      regime: 'usn_income_minus_expenses' as const,
      company: false,
      quarters: [{ income: 400_000, expense: 115_000 }, { regimeTax: 42_750 }, { income: 100_000 }, {}],
      // Q1 base 285 000 -> 42 750; Q2 base still 285 000 -> nothing new; Q3 base 385 000 -> 57 750 − 42 750;
      // the year 57 750 against a minimum of 5 000, all owed
      payable: [4_275_000, 0, 1_500_000, 0],
      deduction: [0, 0, 0, 0],
      advancesReduction: 0,
    },
    {
      name: '15 %: the tax paid is left out of the minimum’s comparison too',
      regime: 'usn_income_minus_expenses' as const,
      company: false,
      quarters: [{}, {}, {}, { income: 100_000, expense: 90_000, regimeTax: 5_000 }],
      // base 100 000 − 90 000 = 10 000 -> 1 500, above the minimum of 1 000 (with the tax paid as an
      // expense the base would be 5 000 -> 750 and the minimum would apply)
      payable: [0, 0, 0, 150_000],
      deduction: [0, 0, 0, 0],
      advancesReduction: 0,
    },
  ])('$name', ({ regime, company, quarters, payable, deduction, advancesReduction }) => {
    const t = year(quarters);
    const schedule = usnSchedule(regime, t, { company });
    expect(schedule.map((q) => q.payableMinor)).toEqual(payable);
    expect(schedule.map((q) => q.deductionMinor)).toEqual(deduction);
    expect(schedule.map((q) => q.advancesReductionMinor)).toEqual([0, 0, 0, advancesReduction]);
    expect(schedule.some((q) => q.minTaxApplied)).toBe(false);
    for (let q = 1; q <= 4; q++) {
      expect(estimateTax(regime, t, q, { company })?.amountMinor).toBe(payable[q - 1]);
    }
  });

  it('counts contributions, salaries and tax payments only by the year’s own months', () => {
    const jan = (y: number) => new Date(y, 0, 20).getTime();
    const folded = withTaxOperations(2026, emptyMonths(), [
      { atMs: jan(2027), amountMinor: 1_000, role: 'regimeTax' },
      { atMs: jan(2025), amountMinor: 5_000, role: 'salaries' },
      { atMs: jan(2026), amountMinor: 2_000, role: 'ownContributions' },
    ]);
    // Next year's January payment settles this year's last deadline; last year's salary is not payroll.
    expect(folded.taxPayments).toEqual([{ atMs: jan(2027), amountMinor: 1_000 }]);
    expect(folded.months.some((m) => m.payroll)).toBe(false);
    expect(folded.months[0]).toEqual({ incomeMinor: 0, expenseMinor: 0, ownContributionsMinor: 2_000 });
  });
});

/** A 2026 year from operations by local month (1 to 12) and day, in roubles. */
function bookYear(
  ops: readonly { m: number; d?: number; roubles: number; role: 'income' | TaxCategoryOperation['role'] }[],
): TaxTotals {
  const months = emptyMonths();
  const taxOps: TaxCategoryOperation[] = [];
  for (const op of ops) {
    const amountMinor = Math.round(op.roubles * RUB);
    const month = months[op.m - 1]!;
    if (op.role === 'income') month.incomeMinor += amountMinor;
    else {
      month.expenseMinor += amountMinor;
      taxOps.push({ atMs: new Date(2026, op.m - 1, op.d ?? 15, 12).getTime(), amountMinor, role: op.role });
    }
  }
  const folded = withTaxOperations(2026, months, taxOps);
  return { ...totals(2026, []), months: folded.months, taxPayments: folded.taxPayments };
}

// The sole proprietor's year: 1 000 000 of income (300 000 / 200 000 / 100 000 / 400 000), the
// fixed contributions 15 000 in March and 42 390 in December with the 1 % of 7 000, 64 390 in all;
// the 6 % tax since 1 January is 18 000 / 30 000 / 36 000 / 60 000.
const YEAR_OPS = [
  { m: 1, roubles: 300_000, role: 'income' as const },
  { m: 4, roubles: 200_000, role: 'income' as const },
  { m: 7, roubles: 100_000, role: 'income' as const },
  { m: 10, roubles: 400_000, role: 'income' as const },
  { m: 3, roubles: 15_000, role: 'ownContributions' as const },
  { m: 12, roubles: 42_390, role: 'ownContributions' as const },
  { m: 12, roubles: 7_000, role: 'ownContributions' as const },
];

describe('the half cap of an employer, by reporting period', () => {
  it.each([
    {
      name: 'no staff: every period deducts in full, the year owes nothing',
      staff: [],
      // 18 000 − 15 000 = 3 000; 30 000 − 15 000 − 3 000 = 12 000; 36 000 − 15 000 − 15 000 = 6 000;
      // the year 60 000 − 64 390 < 0: nothing, with 21 000 of advances for the declaration to reduce
      deduction: [15_000, 15_000, 15_000, 60_000],
      payable: [3_000, 12_000, 6_000, 0],
      halfCap: [false, false, false, false],
      reduction: 21_000,
    },
    {
      name: 'hired in September: the nine months and the year are capped, the half-year before is not',
      // the September salary and 15 100 of its contributions: 30 100 by nine months, 79 490 in the year
      staff: [
        { m: 9, roubles: 50_000, role: 'salaries' as const },
        { m: 9, d: 28, roubles: 15_100, role: 'employeeContributions' as const },
      ],
      // 18 000 − 15 000 = 3 000; 30 000 − 15 000 − 3 000 = 12 000; nine months 36 000, cap 18 000:
      // 18 000 − 15 000 = 3 000; the year 60 000, cap 30 000: 30 000 − 18 000 = 12 000
      deduction: [15_000, 15_000, 18_000, 30_000],
      payable: [3_000, 12_000, 3_000, 12_000],
      halfCap: [false, false, true, true],
      reduction: 0,
    },
    {
      name: 'staff in the first quarter only: capped from it to the year’s end after they left',
      staff: [
        { m: 1, roubles: 50_000, role: 'salaries' as const },
        { m: 2, roubles: 15_100, role: 'employeeContributions' as const },
      ],
      // Q1 18 000, cap 9 000 of 30 100: 9 000; H1 30 000, cap 15 000: 15 000 − 9 000 = 6 000;
      // nine months 36 000, cap 18 000: 18 000 − 15 000 = 3 000; the year 60 000, cap 30 000 of
      // 79 490: 30 000 − 18 000 = 12 000
      deduction: [9_000, 15_000, 18_000, 30_000],
      payable: [9_000, 6_000, 3_000, 12_000],
      halfCap: [true, true, true, true],
      reduction: 0,
    },
    {
      name: 'hired in December: only the year is capped',
      // the contributions of December's salary fall due next January
      staff: [{ m: 12, d: 25, roubles: 50_000, role: 'salaries' as const }],
      // 3 000; 12 000; nine months 36 000 − 15 000 − 15 000 = 6 000; the year 60 000, cap 30 000 of
      // 64 390: 30 000 − 21 000 = 9 000
      deduction: [15_000, 15_000, 15_000, 30_000],
      payable: [3_000, 12_000, 6_000, 9_000],
      halfCap: [false, false, false, true],
      reduction: 0,
    },
  ])('$name', ({ staff, deduction, payable, halfCap, reduction }) => {
    const schedule = usnSchedule('usn_income', bookYear([...YEAR_OPS, ...staff]));
    expect(schedule.map((q) => q.deductionMinor)).toEqual(deduction.map((r) => r * RUB));
    expect(schedule.map((q) => q.payableMinor)).toEqual(payable.map((r) => r * RUB));
    expect(schedule.map((q) => q.halfCap)).toEqual(halfCap);
    expect(schedule[3]!.advancesReductionMinor).toBe(reduction * RUB);
  });

  it('holds for any year: never above half the tax from the first payroll period on, never capped before', () => {
    const month = fc.record({
      income: fc.integer({ min: 0, max: 50_000_000 }),
      own: fc.integer({ min: 0, max: 5_000_000 }),
      employees: fc.integer({ min: 0, max: 5_000_000 }),
      salaries: fc.integer({ min: 0, max: 5_000_000 }),
    });
    fc.assert(
      fc.property(fc.array(month, { minLength: 12, maxLength: 12 }), (ms) => {
        const months = emptyMonths();
        const ops: TaxCategoryOperation[] = [];
        ms.forEach((m, i) => {
          const at = new Date(2026, i, 10).getTime();
          months[i] = { incomeMinor: m.income, expenseMinor: m.own + m.employees + m.salaries };
          if (m.own) ops.push({ atMs: at, amountMinor: m.own, role: 'ownContributions' });
          if (m.employees) ops.push({ atMs: at, amountMinor: m.employees, role: 'employeeContributions' });
          if (m.salaries) ops.push({ atMs: at, amountMinor: m.salaries, role: 'salaries' });
        });
        const firstPaid = ms.findIndex((m) => m.employees > 0 || m.salaries > 0);
        const folded = withTaxOperations(2026, months, ops);
        const schedule = usnSchedule('usn_income', { year: 2026, months: folded.months });
        schedule.forEach((q, i) => {
          const sinceJanuary = ms.slice(0, (i + 1) * 3);
          const paid = sinceJanuary.reduce((s, m) => s + m.own + m.employees, 0);
          const capped = firstPaid !== -1 && firstPaid < (i + 1) * 3;
          const limit = capped ? Math.floor(q.taxMinor / 2) : q.taxMinor;
          expect(q.halfCap).toBe(capped);
          expect(q.deductionMinor).toBe(Math.min(paid, limit));
          expect(q.payableMinor).toBeGreaterThanOrEqual(0);
        });
      }),
    );
  });
});

describe('the year’s overpayment: money paid above the year’s tax', () => {
  const at = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h).getTime();
  const settle = (t: TaxTotals, regime: 'usn_income' | 'usn_income_minus_expenses', company = false) => {
    const year = usnSchedule(regime, t, { company })[3]!;
    const paid = (t.taxPayments ?? []).reduce((s, p) => s + p.amountMinor, 0);
    return { yearTax: year.dueMinor, paid, overpayment: overpaymentOfAccount(regime, t, { company }) };
  };

  it.each([
    {
      name: '6 %, no minimum: 3 000 and 6 000 paid, a year’s tax of nothing',
      regime: 'usn_income' as const,
      ops: YEAR_OPS,
      payments: [
        [at(2026, 4, 20), 3_000],
        [at(2026, 10, 28, 18), 6_000],
      ],
      // 9 000 paid − 0 = 9 000 (not the 21 000 of advances owed)
      yearTax: 0,
      paid: 9_000,
      overpayment: 9_000,
    },
    {
      name: '15 % with the minimum: 17 999,99 paid against a minimum of 3 000',
      regime: 'usn_income_minus_expenses' as const,
      // Q1 base 300 000 − 20 000 = 280 000 -> 42 000 owed; the year's base 0 (280 000 more spent in
      // Q4): tax 0, the minimum 1 % of 300 000 = 3 000
      ops: [
        { m: 1, roubles: 300_000, role: 'income' as const },
        { m: 2, roubles: 20_000, role: 'salaries' as const },
        { m: 11, roubles: 280_000, role: 'salaries' as const },
      ],
      payments: [
        [at(2026, 4, 20), 15_000],
        [at(2026, 7, 27), 2_999.99],
      ],
      // 17 999,99 − 3 000 = 14 999,99
      yearTax: 3_000,
      paid: 17_999.99,
      overpayment: 14_999.99,
    },
    {
      name: 'paid less than the year’s tax: no overpayment',
      regime: 'usn_income_minus_expenses' as const,
      ops: [{ m: 1, roubles: 300_000, role: 'income' as const }],
      payments: [[at(2026, 4, 20), 40_000]],
      // 15 % of 300 000 = 45 000 > 40 000
      yearTax: 45_000,
      paid: 40_000,
      overpayment: 0,
    },
  ])('$name', ({ regime, ops, payments, yearTax, paid, overpayment }) => {
    const t = bookYear(ops);
    const withPayments: TaxTotals = {
      ...t,
      taxPayments: payments.map(([atMs, roubles]) => ({
        atMs: atMs!,
        amountMinor: Math.round(roubles! * RUB),
      })),
    };
    expect(settle(withPayments, regime)).toEqual({
      yearTax: Math.round(yearTax * RUB),
      paid: Math.round(paid * RUB),
      overpayment: Math.round(overpayment * RUB),
    });
  });
});

describe('rules of a simplified-regime year that hold for any book', () => {
  const month = fc.record({
    income: fc.integer({ min: 0, max: 30_000_000 }),
    expense: fc.integer({ min: 0, max: 30_000_000 }),
    own: fc.integer({ min: 0, max: 3_000_000 }),
    employees: fc.integer({ min: 0, max: 3_000_000 }),
    salaries: fc.integer({ min: 0, max: 1 }),
  });

  it('never below the minimum at 15 %, never more deducted than half a capped tax, the four payments cover the year', () => {
    fc.assert(
      fc.property(
        fc.constantFrom('usn_income' as const, 'usn_income_minus_expenses' as const),
        fc.boolean(),
        fc.array(month, { minLength: 12, maxLength: 12 }),
        (regime, company, ms) => {
          const months = emptyMonths();
          const ops: TaxCategoryOperation[] = [];
          ms.forEach((m, i) => {
            const at = new Date(2026, i, 10).getTime();
            months[i] = { incomeMinor: m.income, expenseMinor: m.expense + m.own + m.employees };
            if (m.own) ops.push({ atMs: at, amountMinor: m.own, role: 'ownContributions' });
            if (m.employees) ops.push({ atMs: at, amountMinor: m.employees, role: 'employeeContributions' });
            if (m.salaries) ops.push({ atMs: at, amountMinor: 1, role: 'salaries' });
          });
          const folded = withTaxOperations(2026, months, ops);
          const schedule = usnSchedule(regime, { year: 2026, months: folded.months }, { company });
          const income = ms.reduce((s, m) => s + m.income, 0);
          const year = schedule[3]!;
          if (regime === 'usn_income_minus_expenses') {
            // The year's tax is the larger of 15 % of the base and 1 % of the income.
            const minimum = percentOf(income, 100);
            expect(year.dueMinor).toBeGreaterThanOrEqual(minimum);
            expect(year.dueMinor).toBe(Math.max(year.taxMinor, minimum));
          }
          for (const q of schedule) {
            expect(q.deductionMinor).toBeLessThanOrEqual(q.taxMinor);
            if (q.halfCap) expect(2 * q.deductionMinor).toBeLessThanOrEqual(q.taxMinor);
            expect(q.payableMinor).toBeGreaterThanOrEqual(0);
          }
          // What the four deadlines ask is the year's tax, or more when advances exceeded it;
          // the excess is what the declaration reduces.
          const asked = schedule.reduce((s, q) => s + q.payableMinor, 0);
          expect(asked).toBe(Math.max(0, year.dueMinor) + year.advancesReductionMinor);
        },
      ),
      { numRuns: 300 },
    );
  });
});
