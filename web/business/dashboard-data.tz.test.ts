import { createCategory } from '@repositories/categories';
import { contexts, freshDb } from '@repositories/testing';
import { createTransaction } from '@repositories/transaction-writes';
import { estimateTax } from '@tax/tax-math';
import { beforeAll, describe, expect, it } from 'vitest';
import { loadBusinessCashFlow } from './cash-flow';
import { type BusinessDashboardData, loadBusinessDashboardData, loadTaxTotals } from './dashboard-data';
import { buildReceivableRows, closeSummary, NO_RECEIVABLE_FILTERS, singlePlannedId } from './receivables';
import { local, RUB, seedBusinessBook } from './testing';

const NOW = local(2026, 5, 20, 12);
let fx: Awaited<ReturnType<typeof seedBusinessBook>>;
let data: BusinessDashboardData;
let db: Awaited<ReturnType<typeof freshDb>>;

beforeAll(async () => {
  db = await freshDb();
  const c = contexts();
  fx = await seedBusinessBook(db, c.ctx);
  data = await loadBusinessDashboardData(db, {
    bookId: fx.book.id,
    counterparties: [fx.alpha, fx.beta, fx.gamma],
    now: NOW,
  });
});

const fmt = {
  amount: (m: number) => `${m / RUB}`,
  plain: (m: number) => `${m / RUB}`,
  net: (m: number) => `${Math.round(m / RUB)}`,
};

describe('business dashboard data', () => {
  it('sums the year for the tax without transfers, other books, virtual accounts or closed plans', () => {
    const t = data.taxTotals;
    expect(t).toMatchObject({ year: 2026, quarter: 2, month: 4 });
    // 100 000 + 50 000.25 + 5 000 + 4 000 (the two payments, not the plan they closed)
    expect(t.incomeMinor).toBe(15_900_025);
    expect(t.expenseMinor).toBe(3_500_000);
    expect(t.months[0]).toEqual({ incomeMinor: 10_000_000, expenseMinor: 3_000_000 });
    expect(t.months[1]).toEqual({ incomeMinor: 0, expenseMinor: 0 });
    expect(t.months[3]).toEqual({ incomeMinor: 5_500_025, expenseMinor: 0 });
    expect(t.months[4]).toEqual({ incomeMinor: 400_000, expenseMinor: 500_000 });
    // Last year's months too: the self-employed's December falls due in January.
    expect(t.priorMonths?.[11]).toEqual({ incomeMinor: 700_000, expenseMinor: 0 });
    expect(t.priorMonths?.slice(0, 11).every((m) => m.incomeMinor === 0)).toBe(true);
    // Q2 of 6 %: 6 % of 159 000.25 = 9 540.015 -> 9 540.02, less Q1's 6 000.00
    expect(estimateTax('usn_income', t)?.amountMinor).toBe(354_002);
    expect(estimateTax('usn_income', t, 1)?.amountMinor).toBe(600_000);
  });

  it('shows this month with the virtual account but without money from other books', () => {
    expect(data.monthIncomeMinor).toBe(1_500_000);
    expect(data.monthExpenseMinor).toBe(500_000);
  });

  it('sums what is owed from the open plans that have a counterparty', () => {
    expect(data.receivables).toEqual({ owedToMeMinor: 600_000, iOweMinor: 300_000 });
    expect(data.openPlanned).toHaveLength(3);
    expect(data.openPlanned.find((p) => p.plannedTxId === fx.plans.p1.id)).toMatchObject({
      kind: 'income',
      amountMinor: 1_000_000,
      closedAmount: 400_000,
      description: 'Аванс по договору',
      recurringSeries: false,
    });
  });

  it('ranks the year’s counterparties by turnover', () => {
    expect(
      data.topCounterparties.map((t) => [
        t.counterparty.name,
        t.stats.totalIncomeMinor,
        t.stats.totalExpenseMinor,
      ]),
    ).toEqual([
      ['Альфа', 10_900_000, 0],
      ['Бета', 5_000_025, -3_000_000],
    ]);
  });

  it('takes the latest five completed operations', () => {
    expect(data.recent).toHaveLength(5);
    expect(data.recent.every((r) => r.status === 'completed')).toBe(true);
  });
});

describe('receivable rows', () => {
  it('shows a partly paid plan’s rest, marks it overdue and opens it from its row', () => {
    const { rows, totals } = buildReceivableRows(
      data.openPlanned,
      [fx.alpha, fx.beta, fx.gamma],
      NO_RECEIVABLE_FILTERS,
      NOW,
      fmt,
    );
    expect(
      rows.map((r) => [r.counterpartyName, r.owedToMe, r.iOwe, r.net, r.overdueDays, r.dueDate]),
    ).toEqual([
      ['Альфа', '6000', '—', '6000', 19, '01.05'],
      ['Гамма', '—', '3000', '-3000', 0, '10.06'],
    ]);
    expect(singlePlannedId(rows[0]!)).toBe(fx.plans.p1.id);
    expect(totals).toMatchObject({
      owedToMeMinor: 600_000,
      iOweMinor: 300_000,
      overdueCount: 1,
      owedToMeCount: 1,
    });
  });

  it('filters by kind, counterparty and overdue', () => {
    const build = (f: Partial<typeof NO_RECEIVABLE_FILTERS>) =>
      buildReceivableRows(
        data.openPlanned,
        [fx.alpha, fx.gamma],
        { ...NO_RECEIVABLE_FILTERS, ...f },
        NOW,
        fmt,
      ).rows.map((r) => r.counterpartyName);
    expect(build({ kind: 'expense' })).toEqual(['Гамма']);
    expect(build({ counterpartyId: fx.alpha.id })).toEqual(['Альфа']);
    expect(build({ overdueOnly: true })).toEqual(['Альфа']);
    expect(build({ overdueOnly: true, kind: 'expense' })).toEqual([]);
  });

  it('is not overdue on the expected day itself', () => {
    const { rows } = buildReceivableRows(
      data.openPlanned,
      [fx.alpha],
      NO_RECEIVABLE_FILTERS,
      local(2026, 5, 1, 23, 59),
      fmt,
    );
    expect(rows[0]!.overdueDays).toBe(0);
    const next = buildReceivableRows(
      data.openPlanned,
      [fx.alpha],
      NO_RECEIVABLE_FILTERS,
      local(2026, 5, 2, 0, 1),
      fmt,
    );
    expect(next.rows[0]!.overdueDays).toBe(1);
  });

  it('sums what closing a counterparty will book', () => {
    expect(closeSummary(fx.alpha.id, data.openPlanned)).toEqual({
      count: 1,
      incomingMinor: 600_000,
      outgoingMinor: 0,
      netMinor: 600_000,
    });
  });
});

describe('cash flow buckets', () => {
  it('puts transfers, also from and to other books, beside income and expense', async () => {
    const year = await loadBusinessCashFlow(db, fx.book.id, 'year', NOW);
    expect(year).toHaveLength(12);
    const may = year[11]!;
    expect(may).toMatchObject({ label: 'май', shortLabel: 'май', income: 1_500_000, expense: 500_000 });
    expect(may.transferIn).toBe((2_000 + 300_000) * RUB);
    expect(may.transferOut).toBe((2_000 + 40_000) * RUB);
    expect(year[6]).toMatchObject({ label: 'декабрь', income: 700_000 });
  });

  it('starts "all" at the first month with money and counts 30 days for "month"', async () => {
    const all = await loadBusinessCashFlow(db, fx.book.id, 'all', NOW);
    expect(all.map((b) => b.label)).toEqual(['декабрь', 'январь', 'февраль', 'март', 'апрель', 'май']);
    const month = await loadBusinessCashFlow(db, fx.book.id, 'month', NOW);
    expect(month).toHaveLength(30);
    expect(month[29]).toMatchObject({ label: '20 мая', start: local(2026, 5, 20, 0) });
    expect(month.find((b) => b.label === '10 мая')?.expense).toBe(500_000);
  });
});

describe('the tax categories in the year’s totals', () => {
  it('folds contributions, payroll and the regime’s tax payments in by their seed names and parents', async () => {
    const c = contexts();
    const db2 = await freshDb();
    const f = await seedBusinessBook(db2, c.ctx);
    const cat = (name: string, parentId: string | null = null) =>
      createCategory(db2, { bookId: f.book.id, name, kind: 'expense', parentId }, c.ctx());
    const taxes = await cat('Налоги и сборы');
    const payroll = await cat('Payroll & contractors');
    const regimeTax = await cat('Налог по режиму', taxes.id);
    const own = await cat('Страховые взносы ИП', taxes.id);
    const social = await cat('Social contributions', payroll.id);
    // The same name under another parent is any other expense.
    const stray = await cat('Страховые взносы ИП');
    const spend = (categoryId: string, roubles: number, at: number, accountId = f.bank.id) =>
      createTransaction(
        db2,
        {
          bookId: f.book.id,
          accountId,
          kind: 'expense',
          amountMinor: -Math.round(roubles * RUB),
          currency: 'RUB',
          occurredAt: at,
          categoryId,
        },
        c.ctx(),
      );
    await spend(own.id, 15_000, local(2026, 3, 20));
    await spend(stray.id, 999, local(2026, 3, 21));
    await spend(own.id, 777, local(2026, 3, 22), f.virtual.id);
    await spend(regimeTax.id, 3_000, local(2026, 4, 27));
    await spend(regimeTax.id, 1_000, local(2027, 4, 28, 20));
    await spend(regimeTax.id, 50, local(2027, 5, 3));
    await spend(social.id, 2_000, local(2026, 6, 5));
    // Last year's: its contributions reduce its tax, which this spring's payments may settle.
    await spend(regimeTax.id, 90, local(2024, 12, 31, 23));
    await spend(regimeTax.id, 800, local(2025, 4, 20));
    await spend(own.id, 1_200, local(2025, 12, 10));
    const t = await loadTaxTotals(db2, f.book.id, NOW);
    expect(t.priorMonths?.[11]).toMatchObject({ incomeMinor: 700_000, ownContributionsMinor: 120_000 });
    expect(t.priorMonths?.[3]).toMatchObject({ regimeTaxMinor: 80_000 });
    expect(t.months[2]).toMatchObject({ ownContributionsMinor: 1_500_000 });
    expect(t.months[3]).toMatchObject({ regimeTaxMinor: 300_000 });
    expect(t.months[5]).toMatchObject({ employeeContributionsMinor: 200_000 });
    // June paid individuals (the employees' contributions); no month before it did.
    expect(t.months.map((m) => m.payroll === true).indexOf(true)).toBe(5);
    // The year before last is read for its last deadline, which falls last year (the account
    // leaves its own payments out). Next year's April payment settles this year's last deadline;
    // May's is past it.
    expect(t.olderMonths?.[11]).toMatchObject({ regimeTaxMinor: 9_000 });
    expect(t.taxPayments).toEqual([
      { atMs: local(2024, 12, 31, 23), amountMinor: 9_000 },
      { atMs: local(2025, 4, 20), amountMinor: 80_000 },
      { atMs: local(2026, 4, 27), amountMinor: 300_000 },
      { atMs: local(2027, 4, 28, 20), amountMinor: 100_000 },
    ]);
  });
});
