import { formatCompactMillions } from '@base/millions';
import { contexts, freshDb } from '@repositories/testing';
import { beforeAll, describe, expect, it } from 'vitest';
import {
  analyticsSubtitle,
  bestAndWorst,
  buildBusinessObservations,
  computePaymentCycle,
  countHistoryMonths,
  lastFourQuarters,
  loadBusinessAnalytics,
  pnlLayout,
  quarterlyTaxSeries,
} from './analytics';
import {
  type BusinessPeriodState,
  businessPeriodRange,
  businessPreviousRange,
  customRange,
  isoWeeksInYear,
  lastTwelveMonthsRange,
} from './analytics-ranges';
import { formatShortAmount } from './format';
import { local, RUB, seedBusinessBook } from './testing';

const day = (y: number, m: number, d: number) => new Date(y, m - 1, d).getTime();
const state = (
  period: string,
  custom: Partial<BusinessPeriodState['analyticsCustom']> = {},
): BusinessPeriodState => ({
  period,
  analyticsCustom: {
    granularity: 'year',
    year: 2026,
    weekIndex: 1,
    monthIndex: 0,
    quarterIndex: 0,
    ...custom,
  },
});

describe('ranges', () => {
  const now = local(2026, 3, 15, 10);

  it('closes open presets: five years back and tomorrow', () => {
    expect(businessPeriodRange(state('all'), now)).toEqual({
      fromAt: day(2021, 1, 1),
      toAt: day(2026, 3, 16),
    });
    expect(businessPeriodRange(state('year'), now)).toEqual({
      fromAt: day(2026, 1, 1),
      toAt: day(2026, 3, 16),
    });
  });

  it('the preset "year" has a profit row for every month so far, the current one to today', () => {
    const rows = pnlLayout(businessPeriodRange(state('year'), now)).rows;
    expect(rows.map((r) => r.label)).toEqual(['январь', 'февраль', 'март']);
    expect(rows[2]!.range).toEqual([day(2026, 3, 1), day(2026, 3, 16)]);
    // in December all twelve, not eleven
    const december = pnlLayout(businessPeriodRange(state('year'), local(2026, 12, 17, 10))).rows;
    expect(december).toHaveLength(12);
    expect(december[11]!.label).toBe('декабрь');
  });

  it('the previous range of a preset is the span of the same length before it', () => {
    const cur = businessPeriodRange(state('this-month'), now);
    const prev = businessPreviousRange(state('this-month'), now);
    expect(prev.toAt).toBe(cur.fromAt);
    expect(cur.toAt - cur.fromAt).toBe(prev.toAt - prev.fromAt);
  });

  it.each([
    [{ granularity: 'week', year: 2027, weekIndex: 1 }, day(2026, 12, 28), day(2027, 1, 4)],
    [{ granularity: 'month', year: 2026, monthIndex: 0 }, day(2025, 12, 1), day(2026, 1, 1)],
    [{ granularity: 'quarter', year: 2026, quarterIndex: 0 }, day(2025, 10, 1), day(2026, 1, 1)],
    [{ granularity: 'year', year: 2026 }, day(2025, 1, 1), day(2026, 1, 1)],
  ] as const)('custom %o goes back to the unit before', (custom, from, to) => {
    expect(businessPreviousRange(state('custom', custom), now)).toEqual({ fromAt: from, toAt: to });
  });

  it('week 53 of 2026 exists and precedes week 1 of 2027', () => {
    expect(isoWeeksInYear(2026)).toBe(53);
    expect(isoWeeksInYear(2025)).toBe(52);
    expect(
      customRange({ granularity: 'week', year: 2027, weekIndex: 1, monthIndex: 0, quarterIndex: 0 }),
    ).toEqual({
      fromAt: day(2027, 1, 4),
      toAt: day(2027, 1, 11),
    });
  });

  it('the history window runs eleven months back to the next 1st', () => {
    expect(lastTwelveMonthsRange(now)).toEqual({ fromAt: day(2025, 4, 1), toAt: day(2026, 4, 1) });
  });

  it('a short range has day rows labelled with the nominative month', () => {
    const layout = pnlLayout({ fromAt: day(2026, 1, 5), toAt: day(2026, 1, 8) });
    expect(layout).toMatchObject({ granularity: 'day', durationDays: 3 });
    expect(layout.rows.map((r) => [r.label, r.shortLabel])).toEqual([
      ['5 январь', '5'],
      ['6 январь', '6'],
      ['7 январь', '7'],
    ]);
  });

  it('the four quarters end with the current one', () => {
    expect(lastFourQuarters(local(2026, 5, 20))).toEqual([
      { year: 2025, quarter: 3 },
      { year: 2025, quarter: 4 },
      { year: 2026, quarter: 1 },
      { year: 2026, quarter: 2 },
    ]);
  });

  it('subtitles by state and period', () => {
    expect(analyticsSubtitle('empty', state('year'), 0, now)).toBe('Будет, когда наберётся история');
    expect(analyticsSubtitle('mtd-only', state('year'), 1, now)).toBe('март 2026 · первый месяц данных');
    expect(analyticsSubtitle('mtd-only', state('year'), 2, now)).toBe('март 2026 · 2 месяца данных');
    expect(analyticsSubtitle('full', state('quarter'), 5, now)).toBe('Q1 · 2026');
    expect(analyticsSubtitle('full', state('week'), 5, now)).toBe('9 мар — 15 мар 2026');
    expect(
      analyticsSubtitle('full', state('custom', { granularity: 'quarter', quarterIndex: 1 }), 5, now),
    ).toBe('II квартал 2026');
    expect(analyticsSubtitle('full', state('custom', { granularity: 'week', weekIndex: 12 }), 5, now)).toBe(
      '12 неделя · 2026',
    );
  });
});

describe('payment cycle', () => {
  it('delays 1, 5 and 40: one in each of three buckets, median 5, average 15, one late', () => {
    const c = computePaymentCycle([40, 1, 5]);
    expect(c.buckets.map((b) => [b.label, b.count, b.marked])).toEqual([
      ['0-3', 1, false],
      ['4-7', 1, true],
      ['8-14', 0, false],
      ['15-21', 0, false],
      ['22-30', 0, false],
      ['30+', 1, false],
    ]);
    expect(c).toMatchObject({ avg: 15, median: 5, lateCount: 1 });
  });

  it('an even count takes the rounded mean of the middle two; 30 is not late', () => {
    expect(computePaymentCycle([2, 3, 30, 31])).toMatchObject({ median: 17, avg: 17, lateCount: 1 });
  });

  it('no delays: nothing at all', () => {
    expect(computePaymentCycle([])).toEqual({ buckets: [], avg: null, median: null, lateCount: 0 });
  });
});

describe('observations', () => {
  it.each([
    [0.5, '50%'],
    [0.3, '30%'],
  ])('a client with %d of revenue is noted', (pct, big) => {
    const [o] = buildBusinessObservations({
      concentrationPct: pct,
      marginDeltaPp: null,
      paymentCycleDeltaDays: null,
      avgPaymentCycleDays: null,
    });
    expect(o).toMatchObject({ big, tone: 'warn' });
  });

  it('margin and payment-cycle changes in order, with their signs', () => {
    const obs = buildBusinessObservations({
      concentrationPct: 0.29,
      marginDeltaPp: -2.4,
      paymentCycleDeltaDays: -3,
      avgPaymentCycleDays: 12,
    });
    expect(obs.map((o) => [o.big, o.tone])).toEqual([
      ['−2 п.п.', 'warn'],
      ['15 → 12', 'pos'],
    ]);
    expect(
      buildBusinessObservations({
        concentrationPct: null,
        marginDeltaPp: 0.9,
        paymentCycleDeltaDays: 4,
        avgPaymentCycleDays: null,
      }),
    ).toEqual([]);
  });
});

describe('profit extremes and history', () => {
  const row = (label: string, profitMinor: number) => ({
    label,
    shortLabel: label,
    incomeMinor: 0,
    expenseMinor: 0,
    profitMinor,
  });

  it('the best month needs a profit; the worst is measured against the average', () => {
    expect(bestAndWorst([row('a', 100), row('b', 300), row('c', -100)])).toEqual({
      bestMonth: { label: 'b', profitMinor: 300 },
      worstMonth: { label: 'c', deltaPct: (-100 - 100) / 100 },
    });
    expect(bestAndWorst([row('a', -1), row('b', 1)])).toEqual({
      bestMonth: { label: 'b', profitMinor: 1 },
      worstMonth: null,
    });
    expect(bestAndWorst([row('a', 5)])).toEqual({ bestMonth: null, worstMonth: null });
  });

  it('counts the months with data, else guesses from the years', () => {
    const zero = { incomeMinor: 0, expenseMinor: 0 };
    expect(countHistoryMonths([zero, { incomeMinor: 1, expenseMinor: 0 }], [2026], local(2026, 5, 1))).toBe(
      1,
    );
    expect(countHistoryMonths([zero], [], local(2026, 5, 1))).toBe(0);
    expect(countHistoryMonths([zero], [2024, 2023], local(2026, 5, 1))).toBe(48);
  });
});

describe('quarterly tax', () => {
  const quarters = lastFourQuarters(local(2026, 5, 20));
  // income per month in roubles: 100 000 in every month of 2025 from July, and 10 000 in 2026
  const sums = (year: number, month: number) => ({
    incomeMinor: (year === 2025 && month >= 6 ? 100_000 : year === 2026 ? 10_000 : 0) * RUB,
    expenseMinor: (year === 2025 && month >= 6 ? 120_000 : 0) * RUB,
  });

  it('6 %: each quarter pays on the year so far less its earlier quarters', () => {
    const s = quarterlyTaxSeries('usn_income', quarters, sums);
    // III·25 300 000 -> 18 000; IV·25 600 000 -> 36 000 − 18 000; I·26 30 000 -> 1 800; II·26 60 000 -> 3 600 − 1 800
    expect(s.taxByQuarter).toEqual([
      { label: 'III·25', taxMinor: 1_800_000, paid: true },
      { label: 'IV·25', taxMinor: 1_800_000, paid: true },
      { label: 'I·26', taxMinor: 180_000, paid: true },
      { label: 'II·26', taxMinor: 180_000, paid: false },
    ]);
    expect(s.totalTaxMinor).toBe(3_960_000);
    expect(s.incomeMinor).toBe(66_000_000);
  });

  it('6 %: the contributions since 1 January reduce the bars, a company’s own never', () => {
    const taxOps = [
      { atMs: local(2026, 2, 10), amountMinor: 1_000 * RUB, role: 'ownContributions' as const },
    ];
    // I·26 1 800 − 1 000 = 800; II·26 3 600 − 1 000 − 800 = 1 800; 2025 has none
    expect(
      quarterlyTaxSeries('usn_income', quarters, sums, { taxOps }).taxByQuarter.map((q) => q.taxMinor),
    ).toEqual([1_800_000, 1_800_000, 80_000, 180_000]);
    expect(
      quarterlyTaxSeries('usn_income', quarters, sums, { taxOps, company: true }).taxByQuarter.map(
        (q) => q.taxMinor,
      ),
    ).toEqual([1_800_000, 1_800_000, 180_000, 180_000]);
  });

  it('15 %: a loss quarter shows no tax, and the year’s minimum lands in its fourth quarter', () => {
    const s = quarterlyTaxSeries('usn_income_minus_expenses', quarters, sums);
    // 2025 is a loss; its minimum is 1 % of 600 000 = 6 000 in IV·25; 2026 has no expense: 15 %
    expect(s.taxByQuarter.map((q) => q.taxMinor)).toEqual([0, 600_000, 450_000, 450_000]);
    // the tax of the four quarters: 2025's second half 6 000 − 0, 2026's first half 15 % of 60 000
    expect(s.totalTaxMinor).toBe(1_500_000);
  });

  describe('the sole proprietor’s year: the bars are payments, the total the year’s tax', () => {
    // Income 300 000 / 200 000 / 100 000 / 400 000; the owner's 15 000 in March and 42 390 + 7 000
    // in December; with the hire, a salary in September and 15 100 of its contributions.
    const yearOf = (y: number) => (year: number, month: number) => ({
      incomeMinor: year === y ? ({ 0: 300_000, 3: 200_000, 6: 100_000, 9: 400_000 }[month] ?? 0) * RUB : 0,
      expenseMinor: 0,
    });
    const ops = (y: number, hire: boolean) => [
      { atMs: local(y, 3, 20), amountMinor: 15_000 * RUB, role: 'ownContributions' as const },
      { atMs: local(y, 12, 20), amountMinor: 49_390 * RUB, role: 'ownContributions' as const },
      ...(hire
        ? [
            { atMs: local(y, 9, 10), amountMinor: 50_000 * RUB, role: 'salaries' as const },
            { atMs: local(y, 9, 28), amountMinor: 15_100 * RUB, role: 'employeeContributions' as const },
          ]
        : []),
    ];
    it.each([
      {
        name: 'no staff: 21 000 of advances on a year whose tax is nothing',
        now: local(2026, 12, 17),
        y: 2026,
        hire: false,
        // 3 000 / 12 000 / 6 000 / 0; the year 60 000 − 64 390: nothing; 0 of 1 000 000
        bars: [300_000, 1_200_000, 600_000, 0],
        total: 0,
        rate: 0,
      },
      {
        name: 'hired in September: the year’s 30 000 at 3 %',
        now: local(2026, 12, 17),
        y: 2026,
        hire: true,
        // 3 000 / 12 000 / 3 000 / 12 000; the year 60 000 − half 30 000 = 30 000 of 1 000 000
        bars: [300_000, 1_200_000, 300_000, 1_200_000],
        total: 3_000_000,
        rate: 0.03,
      },
      {
        name: 'across the turn of the year: last year’s second half took more off than it added',
        now: local(2027, 5, 20),
        y: 2026,
        hire: false,
        // III·26 pays 6 000, IV·26 nothing; the year's tax since 1 January went 15 000 at the
        // half-year to 0 at the year: −15 000 over these quarters, and 2027 adds nothing: 0
        bars: [600_000, 0, 0, 0],
        total: 0,
        rate: 0,
      },
    ])('$name', ({ now, y, hire, bars, total, rate }) => {
      const s = quarterlyTaxSeries('usn_income', lastFourQuarters(now), yearOf(y), { taxOps: ops(y, hire) });
      expect(s.taxByQuarter.map((q) => q.taxMinor)).toEqual(bars);
      expect(s.totalTaxMinor).toBe(total);
      expect(s.incomeMinor > 0 ? s.totalTaxMinor / s.incomeMinor : null).toBeCloseTo(rate, 10);
    });
  });

  it('none without a rate', () => {
    expect(quarterlyTaxSeries('patent', quarters, sums).taxByQuarter).toEqual([]);
    expect(quarterlyTaxSeries(null, quarters, sums).taxByQuarter).toEqual([]);
  });
});

describe('short amounts', () => {
  it.each([
    [150_000_000, '1,5 млн', '1,50 М'],
    [200_000_000, '2,0 млн', '2,00 М'],
    [4_800_000_000, '48 млн', '48,00 М'],
    [1_200_000, '12 тыс', '12к'],
    [1_250_000, '13 тыс', '12,5к'],
    [70_000, '700', '700'],
  ])('%i', (minor, compact, short) => {
    expect(formatCompactMillions(minor)).toBe(compact);
    expect(formatShortAmount(minor)).toBe(short);
  });

  it.each([
    [150_000_000, '1.50M'],
    [1_250_000, '12.5k'],
    [1_200_000, '12k'],
    [70_000, '700'],
  ])('%i in English', (minor, short) => expect(formatShortAmount(minor, 'en')).toBe(short));
});

describe('loadBusinessAnalytics', () => {
  let fx: Awaited<ReturnType<typeof seedBusinessBook>>;
  let db: Awaited<ReturnType<typeof freshDb>>;
  beforeAll(async () => {
    db = await freshDb();
    fx = await seedBusinessBook(db, contexts().ctx);
  });

  it('reads the fixture’s year without transfers from other books', async () => {
    const now = local(2026, 5, 20, 12);
    const data = await loadBusinessAnalytics({
      db,
      book: { ...fx.book, tax_regime: 'usn_income' },
      periodState: state('year'),
      categories: [],
      counterparties: [fx.alpha, fx.beta, fx.gamma],
      now,
    });
    // 100 000 + 50 000.25 + 4 000 + 5 000 + 11 000 on the virtual account
    expect(data.incomeMinor).toBe(17_000_025);
    expect(data.expenseMinor).toBe(3_500_000);
    // December, January, April and May hold money; February only a deleted operation
    expect(data.state).toBe('full');
    expect(data.monthsOfHistory).toBe(4);
    // the year so far holds May, the current month, with its money
    expect(data.pnlMonthly.map((r) => r.label)).toEqual(['январь', 'февраль', 'март', 'апрель', 'май']);
    expect(data.topClients.map((c) => [c.name, c.incomeMinor])).toEqual([
      ['Альфа', 10_900_000],
      ['Бета', 5_000_025],
    ]);
    expect(data.concentrationRisk).toBe('high');
    // the card's share is the list's: Альфа's 10 900 000 of the clients' 15 900 025, not of the
    // 17 000 025 that holds income without a client
    expect(data.concentrationPct).toBe(10_900_000 / 15_900_025);
    expect(data.topClients[0]!.pct).toBe(data.concentrationPct);
    // No operation has a category: all of the expense is "other".
    expect(data.topExpenseCategories).toEqual([]);
    expect(data.otherExpense).toEqual({ expenseMinor: 3_500_000, pct: 1 });
    // the fourth quarter of 2025 holds the 7 000 of 31 December: 6 % = 420.00
    expect(data.taxByQuarter.map((q) => [q.label, q.taxMinor])).toEqual([
      ['III·25', 0],
      ['IV·25', 42_000],
      ['I·26', 600_000],
      ['II·26', 354_002],
    ]);
    // paid 4.5 and 10.5 days after the expected days: 5 and 11
    expect(data.avgPaymentCycleDays).toBe(8);
    expect(data.paymentCycleBuckets.find((b) => b.marked)?.label).toBe('8-14');
  });
});
