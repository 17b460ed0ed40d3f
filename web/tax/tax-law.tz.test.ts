// The cases an accountant computed by hand under the Tax Code, one row each: the rule, the
// arithmetic, and what the screens' functions must give. Every instant is a local wall-clock time,
// so the rows hold in every zone the tests run in.
import { overpaymentOfAccount, regimeTaxCalendar } from '@business/tax-calendar';
import { nextTaxPayment, unpaidTaxPeriods } from '@business/tax-due';
import { describe, expect, it } from 'vitest';
import type { TaxRegime } from './regimes';
import { emptyMonths, npdSchedule, type PeriodSums, type TaxTotals } from './tax-math';
import { isWorkingDay } from './working-days';

const RUB = 100;
const at = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h).getTime();

/** A year's months from { month (1 to 12): income in roubles or the month's sums }. */
function monthsOf(byMonth: Record<number, number | Partial<PeriodSums>>): PeriodSums[] {
  const out = emptyMonths();
  for (const [m, v] of Object.entries(byMonth)) {
    const sums = typeof v === 'number' ? { incomeMinor: v * RUB } : v;
    out[Number(m) - 1] = { ...out[Number(m) - 1]!, ...sums };
  }
  return out;
}

function book(
  year: number,
  byMonth: Record<number, number | Partial<PeriodSums>>,
  payments: [number, number][],
  now: number,
  prior?: Record<number, number | Partial<PeriodSums>>,
): TaxTotals {
  const months = monthsOf(byMonth);
  const d = new Date(now);
  const current = d.getFullYear() === year;
  return {
    year,
    incomeMinor: months.reduce((s, m) => s + m.incomeMinor, 0),
    expenseMinor: months.reduce((s, m) => s + m.expenseMinor, 0),
    months,
    quarter: current ? Math.floor(d.getMonth() / 3) + 1 : 4,
    month: current ? d.getMonth() : 11,
    taxPayments: payments.map(([atMs, roubles]) => ({ atMs, amountMinor: Math.round(roubles * RUB) })),
    ...(prior ? { priorMonths: monthsOf(prior) } : {}),
  };
}

// The sole proprietor on 6 %: 300 000 / 200 000 / 100 000 / 400 000 of income by quarter, 15 000
// of own contributions in March and 42 390 in December: 18 000 − 15 000 = 3 000; 30 000 − 15 000 −
// 3 000 = 12 000; 36 000 − 15 000 − 15 000 = 6 000; the year 60 000 − 57 390 = 2 610 < 21 000 owed.
const OWN = (roubles: number) => ({ expenseMinor: roubles * RUB, ownContributionsMinor: roubles * RUB });
const YEAR_6 = { 1: 300_000, 3: OWN(15_000), 4: 200_000, 7: 100_000, 10: 400_000, 12: OWN(42_390) };
// The same year with a September hire: 50 000 of salary and 15 100 of its contributions; the
// nine months and the year are held to half: 3 000 / 12 000 / 3 000 / 12 000.
const HIRED_6 = {
  ...YEAR_6,
  9: { expenseMinor: 6_510_000, employeeContributionsMinor: 1_510_000, payroll: true },
  12: OWN(49_390),
};

interface Case {
  name: string;
  regime: TaxRegime;
  company?: boolean;
  totals: TaxTotals;
  now: number;
  /** The passed deadlines left unpaid: [year, quarter or month (0 to 11), roubles]. */
  unpaid: [number, number, number][];
  /** What the next deadline asks once the money waiting for it is taken off, and its day. */
  next?: [roubles: number, date: string];
  /** The money on the account once every year is settled by its declaration. */
  overpayment?: number;
  /** Calendar rows of the totals' year: "date status". */
  calendar?: string[];
}

const rows = (t: TaxTotals, regime: TaxRegime, now: number, company = false) =>
  regimeTaxCalendar(regime, t, now, { company }).map((i) => `${i.date} ${i.status}`);

describe('the single tax payment: the oldest arrears first, money paid ahead waits for its deadline', () => {
  it.each<Case>([
    {
      name: 'Q2’s 12 000 paid late on 10.08 settles Q2',
      regime: 'usn_income',
      // 3 000 on 20.04 → Q1; 12 000 on 10.08 → Q2, overdue since 28.07; nothing is owed on 20.09
      totals: book(
        2026,
        YEAR_6,
        [
          [at(2026, 4, 20), 3_000],
          [at(2026, 8, 10), 12_000],
        ],
        at(2026, 9, 20),
      ),
      now: at(2026, 9, 20),
      unpaid: [],
      next: [6_000, '28.10.2026'],
      calendar: ['28.04.2026 paid', '28.07.2026 paid', '28.10.2026 due', '28.04.2027 future'],
    },
    {
      name: '6 000 paid on 28.10 for Q3 goes to Q2’s arrears first',
      regime: 'usn_income',
      // the September hire: 3 000 on 20.04 → Q1; 6 000 on 28.10 → Q2's 12 000, overdue: 6 000 of
      // Q2 and Q3's 3 000 left, 9 000 owed in all; the year asks 12 000 more by 28.04.2027
      totals: book(
        2026,
        HIRED_6,
        [
          [at(2026, 4, 20), 3_000],
          [at(2026, 10, 28, 18), 6_000],
        ],
        at(2026, 12, 17),
      ),
      now: at(2026, 12, 17),
      unpaid: [
        [2026, 2, 6_000],
        [2026, 3, 3_000],
      ],
      next: [12_000, '28.04.2027'],
      overpayment: 0,
    },
    {
      name: 'Q1 and Q2 prepaid together on 25.03: Q2’s half waits for 28.07',
      regime: 'usn_income',
      // 100 000 in January and in April: 6 000 each; 12 000 on 25.03 → Q1 6 000, Q2 6 000 waiting
      totals: book(2026, { 1: 100_000, 4: 100_000 }, [[at(2026, 3, 25), 12_000]], at(2026, 7, 10)),
      now: at(2026, 7, 10),
      unpaid: [],
      next: [0, '28.07.2026'],
      calendar: ['28.04.2026 paid', '28.07.2026 paid', '28.10.2026 due', '28.04.2027 future'],
    },
    {
      name: 'the same, after Q2’s deadline',
      regime: 'usn_income',
      totals: book(2026, { 1: 100_000, 4: 100_000 }, [[at(2026, 3, 25), 12_000]], at(2026, 8, 1)),
      now: at(2026, 8, 1),
      unpaid: [],
      next: [0, '28.10.2026'],
    },
    {
      name: 'next year’s Q1 prepaid on 25.12 settles it in 2027',
      regime: 'usn_income',
      // 2026: 100 000 in January, 6 000 paid on 20.04.2026, the year's tax 6 000; 2027: 50 000 in
      // January → 3 000 due 28.04.2027, paid on 25.12.2026
      totals: book(
        2027,
        { 1: 50_000 },
        [
          [at(2026, 4, 20), 6_000],
          [at(2026, 12, 25), 3_000],
        ],
        at(2027, 5, 5),
        {
          1: 100_000,
        },
      ),
      now: at(2027, 5, 5),
      unpaid: [],
      calendar: ['28.04.2027 paid', '28.07.2027 due', '28.10.2027 future', '28.04.2028 future'],
    },
    {
      name: 'last year’s tax paid late on 10.05 settles last year, not this year’s Q1',
      regime: 'usn_income',
      // 2025: 500 000 in October → 30 000 due 28.04.2026; 2026: 300 000 in January → 18 000 due the
      // same day; 30 000 on 10.05 → 2025's tax, the oldest; Q1's 18 000 stays owed
      totals: book(2026, { 1: 300_000 }, [[at(2026, 5, 10), 30_000]], at(2026, 6, 1), { 10: 500_000 }),
      now: at(2026, 6, 1),
      unpaid: [[2026, 1, 18_000]],
    },
    {
      name: 'the tax of the year before last, paid last spring, is not last year’s money',
      regime: 'usn_income',
      // 2024: 100 000 in October → 6 000 due 28.04.2025, paid 20.04.2025; 2025: 100 000 in January
      // → Q1 6 000 due the same day, paid 21.04.2025; 2026: 100 000 in January, nothing paid yet.
      // 20.04's 6 000 settles 2024, not 2025's Q1: 2026's Q1 is owed, nothing waits on the account
      totals: {
        ...book(
          2026,
          { 1: 100_000 },
          [
            [at(2025, 4, 20), 6_000],
            [at(2025, 4, 21), 6_000],
          ],
          at(2026, 5, 10),
          { 1: 100_000 },
        ),
        olderMonths: monthsOf({ 10: 100_000 }),
      },
      now: at(2026, 5, 10),
      unpaid: [[2026, 1, 6_000]],
      overpayment: 0,
    },
    {
      name: 'the self-employed: the December before last, paid last January, is not last year’s money',
      regime: 'npd',
      // December 2024: 50 000 from individuals, the deduction used before: 2 000 due 28.01.2025, paid
      // 27.01.2025; January 2025 the same, paid 27.02.2025; January 2026 the same, unpaid on 10.03
      totals: {
        ...book(
          2026,
          { 1: 50_000 },
          [
            [at(2025, 1, 27), 2_000],
            [at(2025, 2, 27), 2_000],
          ],
          at(2026, 3, 10),
          { 1: 50_000 },
        ),
        olderMonths: monthsOf({ 12: 50_000 }),
        npdDeductionUsedMinor: 10_000 * RUB,
      },
      now: at(2026, 3, 10),
      unpaid: [[2026, 0, 2_000]],
      overpayment: 0,
    },
    {
      name: 'the year settled by its declaration: money paid above its tax is the overpayment',
      regime: 'usn_income',
      // 3 000 + 6 000 = 9 000 paid; the year's tax 2 610: 9 000 − 2 610 = 6 390 left on the account
      totals: book(
        2026,
        YEAR_6,
        [
          [at(2026, 4, 20), 3_000],
          [at(2026, 10, 28, 18), 6_000],
        ],
        at(2027, 5, 5),
      ),
      now: at(2027, 5, 5),
      unpaid: [],
      overpayment: 6_390,
      // after the declaration the advances are owed only up to the year's tax: 2 610, of Q1's 3 000
      calendar: ['28.04.2026 paid', '28.07.2026 none', '28.10.2026 none', '28.04.2027 none'],
    },
  ])('$name', ({ regime, company = false, totals, now, unpaid, next, overpayment, calendar }) => {
    const payer = { company };
    expect(
      unpaidTaxPeriods(regime, totals, now, payer).map((p) => [
        p.year,
        p.quarter ?? p.month,
        p.unpaidMinor / RUB,
      ]),
    ).toEqual(unpaid);
    if (next) {
      const n = nextTaxPayment(regime, totals, now, payer);
      expect([(n.estimate?.amountMinor ?? 0) / RUB, n.due.dateLabel]).toEqual(next);
    }
    if (overpayment !== undefined)
      expect(overpaymentOfAccount(regime, totals, payer) / RUB).toBe(overpayment);
    if (calendar) expect(rows(totals, regime, now, company)).toEqual(calendar);
  });
});

describe('deadlines on a weekend or a holiday move to the next working day', () => {
  it.each<Case>([
    {
      name: 'the self-employed’s October tax: Saturday 28.11.2026 → Monday 30.11, not overdue on Sunday 29.11',
      regime: 'npd',
      // 50 000 from individuals in October: 4 % = 2 000, less the deduction's 1 % = 500: 1 500
      totals: book(2026, { 10: 50_000 }, [], at(2026, 11, 29, 20)),
      now: at(2026, 11, 29, 20),
      unpaid: [],
      next: [1_500, '30.11.2026'],
    },
    {
      name: 'a company’s year tax: Sunday 28.03.2027 → Monday 29.03',
      regime: 'usn_income',
      company: true,
      // 100 000 in October: the year's 6 000, due 28 March, a Sunday
      totals: book(2026, { 10: 100_000 }, [], at(2027, 3, 28, 20)),
      now: at(2027, 3, 28, 20),
      unpaid: [],
      next: [6_000, '29.03.2027'],
    },
  ])('$name', ({ regime, company = false, totals, now, unpaid, next }) => {
    const payer = { company };
    expect(
      unpaidTaxPeriods(regime, totals, now, payer).map((p) => [
        p.year,
        p.quarter ?? p.month,
        p.unpaidMinor / RUB,
      ]),
    ).toEqual(unpaid);
    if (next) {
      const n = nextTaxPayment(regime, totals, now, payer);
      expect([(n.estimate?.amountMinor ?? 0) / RUB, n.due.dateLabel]).toEqual(next);
    }
  });
});

describe('the working days of the years in scope', () => {
  it.each([
    // the government's decrees: 2024's working Saturday 28 December, 2025's 1 November
    [2024, 12, 28, true],
    [2024, 12, 30, false],
    [2025, 11, 1, true],
    [2025, 11, 3, false],
    [2025, 5, 8, false],
    // 2026: 3 and 4 January moved to 9 January and 31 December; 8 March a Sunday → 9 March
    [2026, 1, 9, false],
    [2026, 3, 9, false],
    [2026, 5, 11, false],
    [2026, 12, 31, false],
    [2026, 12, 30, true],
    // 2027 by the Labour Code alone: 1 May a Saturday → 3 May, 9 May a Sunday → 10 May,
    // 12 June a Saturday → 14 June
    [2027, 5, 3, false],
    [2027, 5, 10, false],
    [2027, 6, 14, false],
    [2027, 6, 15, true],
    [2027, 2, 23, false],
  ])('%i-%i-%i works: %s', (y, m, d, works) => {
    expect(isWorkingDay(y, m, d)).toBe(works);
  });
});

describe('the self-employed’s rates by payer, and the deduction until used up', () => {
  // 300 000 and 200 000 from individuals in January and February, 100 000 and 400 000 from
  // companies in March and April.
  const months = monthsOf({
    1: 300_000,
    2: 200_000,
    3: { incomeMinor: 100_000 * RUB, companyIncomeMinor: 100_000 * RUB },
    4: { incomeMinor: 400_000 * RUB, companyIncomeMinor: 400_000 * RUB },
  });
  it.each([
    {
      name: 'the deduction used up before: 4 % from individuals, 6 % from companies',
      used: 10_000,
      // 4 % × 300 000 = 12 000; 4 % × 200 000 = 8 000; 6 % × 100 000 = 6 000; 6 % × 400 000 = 24 000
      tax: [12_000, 8_000, 6_000, 24_000],
      deduction: [0, 0, 0, 0],
    },
    {
      name: 'the whole deduction: 3 % and 4 % until its 10 000 are used',
      used: 0,
      // 12 000 − 1 % × 300 000 = 9 000 (3 000 used); 8 000 − 2 000 = 6 000 (5 000 used);
      // 6 000 − 2 % × 100 000 = 4 000 (7 000 used); 24 000 − the 3 000 left = 21 000
      tax: [9_000, 6_000, 4_000, 21_000],
      deduction: [3_000, 2_000, 2_000, 3_000],
    },
    {
      name: 'refunds: one to a person takes its income back, one from a supplier is no income',
      used: 10_000,
      // May: 100 000 from individuals and 60 000 from companies, 20 000 refunded to a person and
      // 10 000 to a company, 5 000 refunded by a supplier (a company): individuals 100 000 −
      // 20 000 = 80 000 at 4 % = 3 200; companies 60 000 − 10 000 = 50 000 at 6 % = 3 000
      months: monthsOf({
        5: {
          incomeMinor: 165_000 * RUB,
          expenseMinor: 30_000 * RUB,
          refundsToBuyersMinor: 30_000 * RUB,
          refundsFromSuppliersMinor: 5_000 * RUB,
          companyIncomeMinor: 50_000 * RUB,
        },
      }),
      month: 4,
      tax: [6_200],
      deduction: [0],
    },
  ])('$name', ({ used, tax, deduction, months: own, month = 0 }) => {
    const s = npdSchedule({
      year: 2026,
      months: own ?? months,
      npdDeductionUsedMinor: used * RUB,
    }).months.slice(month, month + tax.length);
    expect(s.map((m) => m.taxMinor / RUB)).toEqual(tax);
    expect(s.map((m) => m.deductionMinor / RUB)).toEqual(deduction);
  });
});

describe('a month with nothing to pay is not marked paid', () => {
  it('the self-employed: a sum under 100 ₽ is carried on, a month without income owes nothing', () => {
    // January 2 000 from individuals: 4 % = 80 − the deduction's 20 = 60 < 100, carried into
    // February, which earned nothing: 60 still under 100, carried on; seen on 10 April
    const t = book(2026, { 1: 2_000 }, [], at(2026, 4, 10));
    expect(rows(t, 'npd', at(2026, 4, 10)).slice(0, 3)).toEqual([
      '02.03.2026 carried',
      '30.03.2026 carried',
      '28.04.2026 due',
    ]);
    // nothing earned at all: nothing to pay
    expect(rows(book(2026, {}, [], at(2026, 4, 10)), 'npd', at(2026, 4, 10))[0]).toBe('02.03.2026 none');
  });
});
