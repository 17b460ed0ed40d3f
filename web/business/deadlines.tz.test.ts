import { npdSchedule } from '@tax/tax-math';
import { isWorkingDay } from '@tax/working-days';
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { deadlinePassed, nextTaxDueDate, nextUsnDeadlineLabel, npdDeadline } from './deadlines';
import { buildNpdTaxCalendar, buildUsnTaxCalendar } from './tax-calendar';

// Local wall-clock instants: the same assertions hold in Moscow and west of UTC.
const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const statuses = (items: { date: string; status: string }[]) => items.map((i) => `${i.date} ${i.status}`);

describe('simplified regime calendar', () => {
  it('lists a sole proprietor’s year with the year settled on 28 April', () => {
    const items = buildUsnTaxCalendar(2026, at(2026, 3, 1));
    expect(items.map((i) => [i.id, i.date, i.label])).toEqual([
      ['2026-04-28', '28.04.2026', 'УСН за I квартал'],
      ['2026-07-28', '28.07.2026', 'УСН за II квартал'],
      ['2026-10-28', '28.10.2026', 'УСН за III квартал'],
      ['2027-04-28', '28.04.2027', 'УСН за IV квартал + годовая декларация'],
    ]);
    expect(items.map((i) => i.status)).toEqual(['due', 'future', 'future', 'future']);
  });

  it('settles a company’s year on 28 March', () => {
    // Nothing paid: a passed deadline is unpaid.
    const items = buildUsnTaxCalendar(2025, at(2025, 11, 1), { company: true });
    expect(statuses(items)).toEqual([
      '28.04.2025 unpaid',
      '28.07.2025 unpaid',
      '28.10.2025 unpaid',
      // 28 March 2026 is a Saturday
      '30.03.2026 due',
    ]);
  });

  it.each([
    // the deadline's own day, in the small hours and late at night, is still in time
    [at(2026, 4, 28, 2), 'due'],
    [at(2026, 4, 28, 10), 'due'],
    [at(2026, 4, 28, 23, 59), 'due'],
    [at(2026, 4, 29, 0), 'unpaid'],
  ])('the April row at %i is %s', (now, april) => {
    const [first, second] = buildUsnTaxCalendar(2026, now);
    expect(first!.status).toBe(april);
    expect(second!.status).toBe(april === 'due' ? 'future' : 'due');
  });

  it('marks every row unpaid once the last day has ended without a payment', () => {
    expect(buildUsnTaxCalendar(2025, at(2026, 4, 29)).map((i) => i.status)).toEqual([
      'unpaid',
      'unpaid',
      'unpaid',
      'unpaid',
    ]);
  });

  // The first quarter owes 3 000, the second 12 000, the third nothing; seen on 1 November, when
  // all three have passed. Whenever the money came, it settles the oldest deadline first.
  const AMOUNTS = [300_000, 1_200_000, 0, 600_000];
  it.each([
    { name: 'paid in full before the deadline', payments: [[at(2026, 4, 10), 300_000]], q1: 'paid' },
    {
      name: 'paid on the deadline’s last minute',
      payments: [[at(2026, 4, 28, 23, 59), 300_000]],
      q1: 'paid',
    },
    {
      name: 'paid in two parts',
      payments: [
        [at(2026, 2, 1), 100_000],
        [at(2026, 4, 1), 200_000],
      ],
      q1: 'paid',
    },
    { name: 'paid the day after', payments: [[at(2026, 4, 29, 0, 1), 300_000]], q1: 'paid' },
    { name: 'short by one kopeck', payments: [[at(2026, 4, 20), 299_999]], q1: 'unpaid' },
    { name: 'paid before the period began', payments: [[at(2025, 12, 31, 23), 300_000]], q1: 'paid' },
    { name: 'nothing paid', payments: [], q1: 'unpaid' },
  ])('the first quarter $name is $q1', ({ payments, q1 }) => {
    const items = buildUsnTaxCalendar(2026, at(2026, 11, 1), {
      amounts: AMOUNTS,
      payments: payments.map(([atMs, amountMinor]) => ({ atMs: atMs!, amountMinor: amountMinor! })),
    });
    expect(items[0]).toMatchObject({ status: q1, amountMinor: 300_000 });
    // Nothing here reached the second quarter's 12 000; the third owed nothing.
    expect(items.slice(1).map((i) => [i.status, i.amountMinor])).toEqual([
      ['unpaid', 1_200_000],
      ['none', 0],
      ['due', undefined],
    ]);
  });

  it('counts a payment once where two deadlines’ windows meet', () => {
    const items = buildUsnTaxCalendar(2026, at(2026, 8, 1), {
      amounts: [300_000, 300_000, 0, 0],
      payments: [
        { atMs: at(2026, 4, 20), amountMinor: 300_000 },
        { atMs: at(2026, 7, 28, 12), amountMinor: 299_999 },
      ],
    });
    // The April payment settles the first quarter only; the July one is a kopeck short for the second.
    expect(statuses(items)).toEqual([
      '28.04.2026 paid',
      '28.07.2026 unpaid',
      '28.10.2026 due',
      '28.04.2027 future',
    ]);
    // What a payment holds beyond one deadline goes on to the next.
    const more = buildUsnTaxCalendar(2026, at(2026, 8, 1), {
      amounts: [300_000, 300_000, 0, 0],
      payments: [{ atMs: at(2026, 4, 20), amountMinor: 600_000 }],
    });
    expect(more.slice(0, 2).map((i) => i.status)).toEqual(['paid', 'paid']);
  });

  it('names the next deadline, the last one when all have passed', () => {
    expect(nextUsnDeadlineLabel(2026, at(2026, 4, 28, 20))).toBe('28 апреля');
    expect(nextUsnDeadlineLabel(2026, at(2026, 4, 29, 1))).toBe('28 июля');
    // 28 March 2027 is a Sunday
    expect(nextUsnDeadlineLabel(2026, at(2026, 11, 5), { company: true })).toBe('29 марта');
    expect(nextUsnDeadlineLabel(2025, at(2026, 6, 1))).toBe('28 апреля');
  });
});

describe('professional-income calendar', () => {
  it('on 15 March 2026 shows January unpaid without a payment, February due and the rest ahead', () => {
    const items = buildNpdTaxCalendar(2026, at(2026, 3, 15, 12));
    expect(items).toHaveLength(12);
    // 28 February and 28 March 2026 are Saturdays: the next Mondays
    expect(items[0]).toMatchObject({ label: 'НПД за январь', date: '02.03.2026', status: 'unpaid' });
    expect(items[1]).toMatchObject({ label: 'НПД за февраль', date: '30.03.2026', status: 'due' });
    expect(items.slice(2).every((i) => i.status === 'future')).toBe(true);
    expect(items[11]).toMatchObject({ label: 'НПД за декабрь', id: '2027-01-28' });
  });

  it('marks each passed month by its own payments', () => {
    // January owes 600, February 450, March nothing, April 300; seen on 1 May, when April is over.
    const amounts = [60_000, 45_000, 0, 30_000, ...Array(8).fill(0)];
    const items = buildNpdTaxCalendar(2026, at(2026, 5, 1), {
      amounts,
      payments: [
        { atMs: at(2026, 2, 28, 18), amountMinor: 60_000 },
        { atMs: at(2026, 3, 27), amountMinor: 44_999 },
      ],
    });
    expect(items.slice(0, 5).map((i) => [i.date, i.status, i.amountMinor])).toEqual([
      ['02.03.2026', 'paid', 60_000],
      ['30.03.2026', 'unpaid', 45_000],
      ['28.04.2026', 'none', 0],
      ['28.05.2026', 'due', 30_000],
      ['29.06.2026', 'future', undefined],
    ]);
  });

  it('on 17 December shows November’s 24 000 due on the 28th, December’s still to come', () => {
    const amounts = [...Array(10).fill(0), 2_400_000, 0];
    const items = buildNpdTaxCalendar(2026, at(2026, 12, 17, 12), { amounts });
    expect(items.slice(10).map((i) => [i.label, i.date, i.status, i.amountMinor])).toEqual([
      ['НПД за ноябрь', '28.12.2026', 'due', 2_400_000],
      ['НПД за декабрь', '28.01.2027', 'future', undefined],
    ]);
  });
});

describe('the professional-income tax month by month', () => {
  const year = (incomes: Record<number, number>, prior: Record<number, number> = {}) => {
    const months = (from: Record<number, number>) =>
      Array.from({ length: 12 }, (_, m) => ({
        incomeMinor: Math.round((from[m] ?? 0) * 100),
        companyIncomeMinor: Math.round((from[m] ?? 0) * 100),
        expenseMinor: 0,
      }));
    // From companies, the deduction used up before: 6 %.
    return {
      year: 2026,
      months: months(incomes),
      priorMonths: months(prior),
      npdDeductionUsedMinor: 1_000_000,
    };
  };

  it('adds a sum under 100 roubles to the next month’s until there is 100 to pay', () => {
    // 6 % by hand: January 1 000 -> 60 (carried); February 1 000 -> 60 + 60 = 120 due; April
    // 1 666 -> 99,96 (carried); May nothing -> 99,96 still carried; June 1 -> 0,06 + 99,96 = 100,02 due
    const s = npdSchedule(year({ 0: 1_000, 1: 1_000, 3: 1_666, 5: 1 }));
    expect(
      s.months.slice(0, 6).map((m) => [m.taxMinor, m.carriedInMinor, m.dueMinor, m.carriedOutMinor]),
    ).toEqual([
      [6_000, 0, 0, 6_000],
      [6_000, 6_000, 12_000, 0],
      [0, 0, 0, 0],
      [9_996, 0, 0, 9_996],
      [0, 9_996, 0, 9_996],
      [6, 9_996, 10_002, 0],
    ]);
  });

  it('carries last December’s small sum into January, and gives last December due in January', () => {
    // December 2025: 1 000 -> 60 carried into January 2026, whose 2 000 -> 120 + 60 = 180
    const small = npdSchedule(year({ 0: 2_000 }, { 11: 1_000 }));
    expect(small.prior).toMatchObject({ year: 2025, month: 11, dueMinor: 0, carriedOutMinor: 6_000 });
    expect(small.months[0]).toMatchObject({ carriedInMinor: 6_000, dueMinor: 18_000 });
    // December 2025: 7 000 -> 420, due on 28 January 2026
    expect(npdSchedule(year({}, { 11: 7_000 })).prior?.dueMinor).toBe(42_000);
  });
});

describe('nextTaxDueDate', () => {
  it.each([
    // on the deadline's day the payment is still that quarter's, due today
    ['usn_income', at(2026, 4, 28, 9), '28.04.2026', 0, 1],
    ['usn_income', at(2026, 4, 27, 9), '28.04.2026', 1, 1],
    ['usn_income', at(2026, 4, 24, 23, 30), '28.04.2026', 4, 1],
    ['usn_income_minus_expenses', at(2026, 4, 29, 0, 1), '28.07.2026', 90, 2],
    ['usn_income', at(2026, 10, 29), '28.04.2027', 181, 4],
  ] as const)('%s at %i: %s in %i days for quarter %i', (regime, now, label, days, quarter) => {
    expect(nextTaxDueDate(regime, 2026, now)).toMatchObject({
      dateLabel: label,
      daysRemaining: days,
      quarter,
    });
  });

  it('npd at any instant: the earliest deadline whose day has not ended, for its month', () => {
    fc.assert(
      fc.property(fc.integer({ min: at(2024, 1, 1), max: at(2030, 12, 31, 23, 59) }), (now) => {
        const due = nextTaxDueDate('npd', 2026, now);
        expect(due.dateMs).toBe(npdDeadline(due.monthYear!, due.month!));
        expect(deadlinePassed(due.dateMs, now)).toBe(false);
        // the month before's has passed
        expect(deadlinePassed(npdDeadline(due.monthYear!, due.month! - 1), now)).toBe(true);
        // the 28th, or the working day after it, never more than a few days on
        const d = new Date(due.dateMs);
        const days = (due.dateMs - new Date(due.monthYear!, due.month! + 1, 28).getTime()) / 86_400_000;
        expect(Math.round(days)).toBeGreaterThanOrEqual(0);
        expect(Math.round(days)).toBeLessThanOrEqual(4);
        expect(isWorkingDay(d.getFullYear(), d.getMonth() + 1, d.getDate())).toBe(true);
      }),
    );
  });

  it('gives a company the 28 March of the next year, a Sunday in 2027: Monday 29 March', () => {
    expect(nextTaxDueDate('usn_income', 2026, at(2026, 12, 1), undefined, { company: true }).dateLabel).toBe(
      '29.03.2027',
    );
  });

  // The professional-income tax of a month is due on the 28th of the next, moved off a weekend to
  // the Monday: 28 February, 28 March and 28 November 2026 are Saturdays, 28 June a Sunday. Until
  // that day is over the next deadline is last month's, then this month's.
  it.each([
    [at(2026, 1, 1, 0), '28.01.2026', 11, 2025, 27],
    [at(2026, 1, 28, 23, 59), '28.01.2026', 11, 2025, 0],
    [at(2026, 1, 29, 0), '02.03.2026', 0, 2026, 32],
    [at(2026, 2, 1), '02.03.2026', 0, 2026, 29],
    [at(2026, 2, 28, 23, 59), '02.03.2026', 0, 2026, 2],
    // January's deadline moved into March: still the next one on 1 March
    [at(2026, 3, 1, 0), '02.03.2026', 0, 2026, 1],
    [at(2026, 3, 2, 23, 59), '02.03.2026', 0, 2026, 0],
    [at(2026, 3, 3), '30.03.2026', 1, 2026, 27],
    [at(2026, 3, 28), '30.03.2026', 1, 2026, 2],
    [at(2026, 3, 31), '28.04.2026', 2, 2026, 28],
    [at(2026, 4, 1), '28.04.2026', 2, 2026, 27],
    [at(2026, 4, 29), '28.05.2026', 3, 2026, 29],
    [at(2026, 5, 28, 12), '28.05.2026', 3, 2026, 0],
    [at(2026, 5, 29), '29.06.2026', 4, 2026, 31],
    [at(2026, 6, 1), '29.06.2026', 4, 2026, 28],
    [at(2026, 6, 30), '28.07.2026', 5, 2026, 28],
    [at(2026, 7, 28), '28.07.2026', 5, 2026, 0],
    [at(2026, 7, 29), '28.08.2026', 6, 2026, 30],
    [at(2026, 8, 1), '28.08.2026', 6, 2026, 27],
    [at(2026, 8, 29), '28.09.2026', 7, 2026, 30],
    [at(2026, 9, 28), '28.09.2026', 7, 2026, 0],
    [at(2026, 9, 29), '28.10.2026', 8, 2026, 29],
    [at(2026, 10, 1), '28.10.2026', 8, 2026, 27],
    [at(2026, 10, 29), '30.11.2026', 9, 2026, 32],
    [at(2026, 11, 28), '30.11.2026', 9, 2026, 2],
    // Sunday 29 November: October's tax is not overdue
    [at(2026, 11, 29), '30.11.2026', 9, 2026, 1],
    [at(2026, 12, 1), '28.12.2026', 10, 2026, 27],
    // 17 December: November's tax on 28 December, not December's on 28 January
    [at(2026, 12, 17, 12), '28.12.2026', 10, 2026, 11],
    [at(2026, 12, 28, 23, 59), '28.12.2026', 10, 2026, 0],
    [at(2026, 12, 29), '28.01.2027', 11, 2026, 30],
  ] as const)('npd at %i: %s for month %i of %i, in %i days', (now, label, month, monthYear, days) => {
    expect(nextTaxDueDate('npd', 2026, now)).toMatchObject({
      dateLabel: label,
      month,
      monthYear,
      daysRemaining: days,
    });
  });

  it('31 December for the patent, the general regime and no regime', () => {
    for (const regime of ['patent', 'osn', null] as const) {
      expect(nextTaxDueDate(regime, 2026, at(2026, 6, 1)).dateLabel).toBe('31.12.2026');
    }
  });

  it('uses the given date formatter', () => {
    expect(
      nextTaxDueDate('patent', 2026, at(2026, 6, 1), (ms) => new Date(ms).toDateString()).dateLabel,
    ).toBe(new Date(2026, 11, 31).toDateString());
  });
});

describe('deadlinePassed', () => {
  it('holds only once the local day has ended', () => {
    const day = at(2026, 7, 28);
    expect(deadlinePassed(day, day)).toBe(false);
    expect(deadlinePassed(day, at(2026, 7, 28, 23, 59))).toBe(false);
    expect(deadlinePassed(day, at(2026, 7, 29))).toBe(true);
  });
});
