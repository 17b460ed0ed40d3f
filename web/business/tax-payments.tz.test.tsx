// @vitest-environment happy-dom
// Payments of the regime's tax made early in a year may settle the year before: last year's tax
// falls due on 28 April (a company's on 28 March), the same spring as this year's first advance.
import type { TaxCategoryOperation } from '@tax/tax-categories';
import { type TaxTotals, withTaxOperations } from '@tax/tax-math';
import { cleanup, render, screen } from '@testing-library/react';
import { loadNamespace } from '@ui/i18n/runtime';
import fc from 'fast-check';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { TaxesScreen } from './TaxesScreen';
import { regimeTaxCalendar, taxAccount } from './tax-calendar';
import { unpaidTaxPeriods } from './tax-due';
import { fromCompanies, setNarrow, totalsOf } from './testing-screens';

const local = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const RUB = 100;

beforeAll(() => loadNamespace('ru', 'summary'));
beforeEach(() => setNarrow(false));
afterEach(cleanup);

type Payment = readonly [at: number, roubles: number];

/**
 * A sole proprietor on 6 %: 500 000 of income in October 2025, so 2025's tax is 30 000, due
 * 28 April 2026; 300 000 in January 2026, so 2026's first advance is 18 000, due the same day,
 * and nothing more is owed in 2026 (its year's tax 18 000).
 */
function book(payments: readonly Payment[], now: number, priorOps: TaxCategoryOperation[] = []): TaxTotals {
  const d = new Date(now);
  const t = totalsOf(2026, { 0: [300_000, 0] }, Math.floor(d.getMonth() / 3) + 1, d.getMonth());
  const prior = withTaxOperations(2025, totalsOf(2025, { 9: [500_000, 0] }, 4, 11).months, priorOps).months;
  return {
    ...t,
    priorMonths: prior,
    taxPayments: payments.map(([atMs, roubles]) => ({ atMs, amountMinor: Math.round(roubles * RUB) })),
  };
}

function screenFigures(totals: TaxTotals, now: number, inn = '500100732259') {
  render(
    <TaxesScreen
      book={{ tax_regime: 'usn_income', inn }}
      totals={totals}
      currency="RUB"
      onOpenPassport={() => undefined}
      onApplyRegime={async () => undefined}
      now={now}
    />,
  );
  return screen.queryByTestId('tax-overpayment')?.textContent ?? null;
}

describe('a payment settles the period it is for, not the year it was made in', () => {
  const DEC = local(2026, 12, 20);
  it.each([
    {
      name: 'last year’s tax alone, paid on 20 April: the first advance is still owed',
      payments: [[local(2026, 4, 20), 30_000]] as Payment[],
      // 30 000 settles 2025's 30 000; the first advance's 18 000 is unpaid; nothing paid for 2026
      q1: 'unpaid',
      q1Unpaid: 18_000,
      overpayment: null,
    },
    {
      name: 'last year’s tax and the first advance, each paid on its own',
      payments: [
        [local(2026, 4, 20), 30_000],
        [local(2026, 4, 27), 18_000],
      ] as Payment[],
      // 18 000 paid for 2026 against its tax of 18 000: nothing above it
      q1: 'paid',
      q1Unpaid: 0,
      overpayment: null,
    },
    {
      name: 'one payment for both on the last evening',
      payments: [[local(2026, 4, 28, 23, 30), 48_000]] as Payment[],
      q1: 'paid',
      q1Unpaid: 0,
      overpayment: null,
    },
    {
      name: 'one payment short of both: last year first, then the advance',
      payments: [[local(2026, 4, 20), 40_000]] as Payment[],
      // 40 000 − 30 000 = 10 000 of the advance's 18 000
      q1: 'unpaid',
      q1Unpaid: 8_000,
      overpayment: null,
    },
    {
      name: 'one payment above both: the rest is this year’s overpayment',
      payments: [[local(2026, 4, 20), 50_000]] as Payment[],
      // 50 000 − 30 000 = 20 000 paid for 2026, 18 000 its tax: 2 000 above it
      q1: 'paid',
      q1Unpaid: 0,
      overpayment: 'Переплата за год: 2 000,00 ₽',
    },
    {
      name: 'last year settled in its own December: April’s payment is the advance',
      payments: [
        [local(2025, 12, 20), 30_000],
        [local(2026, 4, 20), 18_000],
      ] as Payment[],
      q1: 'paid',
      q1Unpaid: 0,
      overpayment: null,
    },
  ])('$name', ({ payments, q1, q1Unpaid, overpayment }) => {
    const t = book(payments, DEC);
    const calendar = regimeTaxCalendar('usn_income', t, DEC);
    expect(calendar[0]).toMatchObject({ label: 'УСН за I квартал', amountMinor: 18_000 * RUB, status: q1 });
    expect(calendar[0]!.unpaidMinor ?? 0).toBe(q1Unpaid * RUB);
    // The dashboard names the same unpaid sum.
    expect(unpaidTaxPeriods('usn_income', t, DEC).map((p) => [p.quarter, p.unpaidMinor])).toEqual(
      q1Unpaid > 0 ? [[1, q1Unpaid * RUB]] : [],
    );
    expect(screenFigures(t, DEC)).toBe(overpayment);
  });

  it('reads last year’s contributions into last year’s tax', () => {
    // 2025: 30 000 of tax less 12 000 of contributions paid in December 2025 = 18 000; of April's
    // 30 000, 18 000 settles 2025 and 12 000 the first advance: 6 000 of it left
    const t = book([[local(2026, 4, 20), 30_000]], DEC, [
      { atMs: local(2025, 12, 10), amountMinor: 12_000 * RUB, role: 'ownContributions' },
    ]);
    expect(regimeTaxCalendar('usn_income', t, DEC)[0]).toMatchObject({ unpaidMinor: 6_000 * RUB });
  });

  it('last year’s advances left unpaid are settled by its tax paid this spring, not by this year’s', () => {
    // 2025: 100 000 in January and 400 000 in October, nothing paid in 2025: the first advance
    // 6 000 and the year's 30 000 − 6 000 = 24 000 both owed; 30 000 paid on 20 April 2026 is
    // all of 2025's tax, and 2026's first advance of 18 000 is still owed
    const t: TaxTotals = {
      ...book([[local(2026, 4, 20), 30_000]], DEC),
      priorMonths: totalsOf(2025, { 0: [100_000, 0], 9: [400_000, 0] }, 4, 11).months,
    };
    expect(regimeTaxCalendar('usn_income', t, DEC)[0]).toMatchObject({ unpaidMinor: 18_000 * RUB });
    expect(taxAccount('usn_income', t, DEC).balanceMinor).toBe(0);
  });

  it('a company’s year is due on 28 March: a payment on 20 March is last year’s', () => {
    const t = book([[local(2026, 3, 20), 30_000]], DEC);
    const calendar = regimeTaxCalendar('usn_income', t, DEC, { company: true });
    expect(calendar[0]).toMatchObject({ status: 'unpaid', unpaidMinor: 18_000 * RUB });
    expect(screenFigures(t, DEC, '7707083893')).toBeNull();
  });

  it('the self-employed: January’s payment of December’s tax is not January’s', () => {
    // December 2025: 100 000 × 6 % = 6 000 due 28 January; January 2026: 50 000 × 6 % = 3 000
    // due 28 February, a Saturday: Monday 2 March; seen on 3 March
    const now = local(2026, 3, 3);
    const t: TaxTotals = fromCompanies({
      ...totalsOf(2026, { 0: [50_000, 0] }, 1, 2),
      priorMonths: totalsOf(2025, { 11: [100_000, 0] }, 4, 11).months,
    });
    const jan = (payments: Payment[]) =>
      regimeTaxCalendar(
        'npd',
        { ...t, taxPayments: payments.map(([atMs, r]) => ({ atMs, amountMinor: r * RUB })) },
        now,
      )[0];
    expect(jan([[local(2026, 1, 20), 6_000]])).toMatchObject({ status: 'unpaid', unpaidMinor: 3_000 * RUB });
    expect(
      jan([
        [local(2026, 1, 20), 6_000],
        [local(2026, 2, 25), 3_000],
      ]),
    ).toMatchObject({ status: 'paid' });
  });
});

describe('every payment counts once over the turn of the year', () => {
  const month = fc.record({
    income: fc.integer({ min: 0, max: 20_000_000 }),
    expense: fc.integer({ min: 0, max: 20_000_000 }),
  });
  const year = fc.array(month, { minLength: 12, maxLength: 12 });
  // From last January to past this year's last deadline.
  const payment = fc.record({
    atMs: fc.integer({ min: local(2025, 1, 1, 0), max: local(2027, 5, 1, 0) }),
    amountMinor: fc.integer({ min: 1, max: 5_000_000 }),
  });

  it('what both years credit and what is left on the account add up to what was paid, on any day', () => {
    fc.assert(
      fc.property(
        fc.constantFrom('usn_income' as const, 'usn_income_minus_expenses' as const, 'npd' as const),
        fc.boolean(),
        year,
        year,
        fc.array(payment, { maxLength: 12 }),
        fc.integer({ min: local(2025, 1, 1, 0), max: local(2027, 12, 31, 0) }),
        (regime, company, prior, current, payments, now) => {
          const months = (ms: typeof prior) =>
            ms.map((m) => ({ incomeMinor: m.income, expenseMinor: m.expense }));
          const t: TaxTotals = {
            ...totalsOf(2026, {}, 4, 11),
            months: months(current),
            priorMonths: months(prior),
            taxPayments: payments,
          };
          const account = taxAccount(regime, t, now, { company });
          const periods = [...account.prior, ...account.current];
          // Money dated after `now` is not on the account yet.
          const total = payments.reduce((s, p) => (p.atMs <= now ? s + p.amountMinor : s), 0);
          const credited = periods.reduce((s, p) => s + p.creditedMinor, 0);
          expect(credited + account.balanceMinor).toBe(total);
          for (const p of periods) expect(p.creditedMinor).toBeLessThanOrEqual(p.amountMinor);
          // Money is left on the account only once every period is paid.
          if (account.balanceMinor > 0) for (const p of periods) expect(p.creditedMinor).toBe(p.amountMinor);
          // The calendar's unpaid rows are the account's.
          const calendar = regimeTaxCalendar(regime, t, now, { company });
          calendar.forEach((item, i) => {
            const p = account.current[i]!;
            if (item.status === 'unpaid') expect(item.unpaidMinor).toBe(p.amountMinor - p.creditedMinor);
          });
        },
      ),
      { numRuns: 300 },
    );
  });
});

describe('last year’s tax left unpaid past its deadline is named with this year’s', () => {
  const named = (t: TaxTotals, now: number, regime: 'usn_income' | 'npd' = 'usn_income') =>
    unpaidTaxPeriods(regime, t, now).map((p) => [p.year, p.quarter ?? p.month, p.unpaidMinor / RUB]);
  it.each([
    // 2025's 30 000 due 28 April 2026 and 2026's first advance of 18 000, the same day
    {
      name: 'nothing paid, seen on 20 May',
      payments: [] as Payment[],
      now: local(2026, 5, 20),
      out: [
        [2025, 4, 30_000],
        [2026, 1, 18_000],
      ],
    },
    {
      name: 'last year paid, seen on 20 May',
      payments: [[local(2026, 4, 20), 30_000]] as Payment[],
      now: local(2026, 5, 20),
      out: [[2026, 1, 18_000]],
    },
    {
      name: 'nothing paid, on the deadline itself',
      payments: [] as Payment[],
      now: local(2026, 4, 28, 23, 59),
      out: [],
    },
  ])('$name', ({ payments, now, out }) => {
    expect(named(book(payments, now), now)).toEqual(out);
  });

  it('the self-employed: last December’s tax unpaid on 3 March', () => {
    const t: TaxTotals = fromCompanies({
      ...totalsOf(2026, { 0: [50_000, 0] }, 1, 2),
      priorMonths: totalsOf(2025, { 11: [100_000, 0] }, 4, 11).months,
    });
    // December: 100 000 × 6 % = 6 000 due 28 January; January: 3 000 due 28 February
    expect(named(t, local(2026, 3, 3), 'npd')).toEqual([
      [2025, 11, 6_000],
      [2026, 0, 3_000],
    ]);
  });
});
