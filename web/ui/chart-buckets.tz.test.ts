import { bookWithAccounts, contexts, freshDb } from '@repositories/testing';
import { createTransaction } from '@repositories/transaction-writes';
import { bucketTotals, listTransactions, monthlyTotals } from '@repositories/transactions';
import { createTransfer } from '@repositories/transfers';
import { beforeAll, describe, expect, it } from 'vitest';
import { buildPeriodBuckets } from './chart-analytics';
import { addToBuckets, buildDayBuckets, buildMonthBuckets, monthTotalsToBuckets } from './chart-data';

const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();

describe('chart buckets on the local calendar', () => {
  it('sorts operations at the edges into their month and day, transfers apart', () => {
    const ops = [
      { occurred_at: local(2026, 3, 1), amount_minor: -100, kind: 'expense', currency: 'RUB' },
      { occurred_at: local(2026, 2, 28, 23, 59), amount_minor: -10, kind: 'expense', currency: 'USD' },
      { occurred_at: local(2026, 3, 5), amount_minor: 500, kind: 'transfer' },
      { occurred_at: local(2026, 3, 5), amount_minor: -500, kind: 'transfer' },
      { occurred_at: local(2026, 4, 1), amount_minor: 7, kind: 'income' },
      { occurred_at: local(2025, 12, 31, 23, 59), amount_minor: 9, kind: 'income' },
    ];
    const months = buildMonthBuckets(ops, 3, local(2026, 3, 15, 12));
    expect(
      months.map((b) => [b.label, b.shortLabel, b.income, b.expense, b.transferIn, b.transferOut]),
    ).toEqual([
      ['январь', 'янв', 0, 0, 0, 0],
      ['февраль', 'фев', 0, 10, 0, 0],
      ['март', 'мар', 0, 100, 500, 500],
    ]);
    expect([...months[1]!.currencies]).toEqual(['USD']);
    expect(months[2]!.end).toBe(local(2026, 4, 1));
    const days = buildDayBuckets(ops, 5, local(2026, 3, 1, 8));
    expect(days.map((b) => [b.label, b.expense])).toEqual([
      ['25 февраля', 0],
      ['26 февраля', 0],
      ['27 февраля', 0],
      ['28 февраля', 10],
      ['1 марта', 100],
    ]);
    expect(days.every((b) => new Date(b.start).getHours() === 0 && new Date(b.end).getHours() === 0)).toBe(
      true,
    );
    expect(addToBuckets([], ops)).toEqual([]);
  });

  it('period buckets take the rows by the local day or month they name', () => {
    const from = local(2026, 1, 15);
    const to = local(2026, 3, 10);
    const months = buildPeriodBuckets(
      [
        { bucketStart: local(2026, 2, 1), incomeMinor: 300, expenseMinor: -200 },
        { bucketStart: local(2025, 1, 1), incomeMinor: 1, expenseMinor: -1 },
      ],
      'month',
      from,
      to,
      (d) => ({ label: String(d.getMonth() + 1) }),
    );
    expect(months.map((b) => [b.label, b.income, b.expense])).toEqual([
      ['1', 0, 0],
      ['2', 300, 200],
      ['3', 0, 0],
    ]);
    expect(buildPeriodBuckets([], 'day', to, from, () => ({ label: '' }))).toEqual([]);
    expect(
      buildPeriodBuckets([], 'day', local(2026, 3, 28), local(2026, 3, 30), () => ({ label: '' })),
    ).toHaveLength(2);
    const fromLabels = monthTotalsToBuckets([{ label: '2026-02', incomeMinor: 5, expenseMinor: -3 }]);
    expect(fromLabels[0]).toMatchObject({
      start: local(2026, 2, 1),
      end: local(2026, 3, 1),
      income: 5,
      expense: 3,
    });
  });

  describe('against the repositories over the headless host', () => {
    let figures: { chart: unknown; repo: unknown; chartDays: unknown; repoDays: unknown };
    beforeAll(async () => {
      const db = await freshDb();
      const { ctx } = contexts();
      const fx = await bookWithAccounts(db, ctx);
      const add = (kind: 'income' | 'expense', amountMinor: number, occurredAt: number) =>
        createTransaction(
          db,
          { bookId: fx.book.id, accountId: fx.card.id, kind, amountMinor, currency: 'RUB', occurredAt },
          ctx(),
        );
      await add('expense', 100, local(2026, 3, 1));
      await add('expense', 10, local(2026, 2, 28, 23, 59));
      await add('income', 1000, local(2026, 1, 1, 0, 30));
      await add('income', 250, local(2026, 3, 31, 23, 59));
      await add('expense', 70, local(2025, 12, 31, 23, 59));
      await createTransfer(
        db,
        {
          bookId: fx.book.id,
          sourceAccountId: fx.card.id,
          targetAccountId: fx.cash.id,
          amountSourceMinor: 999,
          occurredAt: local(2026, 3, 5),
        },
        ctx(),
      );
      const now = local(2026, 3, 15, 12);
      const ops = await listTransactions(db, { bookId: fx.book.id, limit: 'unbounded' });
      const chart = buildMonthBuckets(ops, 4, now);
      const repo = monthTotalsToBuckets(await monthlyTotals(db, fx.book.id, 4, now));
      const from = local(2026, 2, 27);
      const to = local(2026, 3, 3);
      const chartDays = addToBuckets(
        buildPeriodBuckets([], 'day', from, to, () => ({ label: '' })),
        ops,
      );
      const repoDays = buildPeriodBuckets(
        await bucketTotals(db, fx.book.id, 'day', from, to),
        'day',
        from,
        to,
        () => ({
          label: '',
        }),
      );
      const pick = (bs: { start: number; income: number; expense: number }[]) =>
        bs.map((b) => [b.start, b.income, b.expense]);
      figures = {
        chart: pick(chart),
        repo: pick(repo),
        chartDays: pick(chartDays),
        repoDays: pick(repoDays),
      };
    });

    it('monthly chart buckets equal the monthly totals', () => {
      expect(figures.chart).toEqual(figures.repo);
      expect(figures.chart).toEqual([
        [local(2025, 12, 1), 0, 70],
        [local(2026, 1, 1), 1000, 0],
        [local(2026, 2, 1), 0, 10],
        [local(2026, 3, 1), 250, 100],
      ]);
    });

    it('daily chart buckets equal the bucket totals', () => {
      expect(figures.chartDays).toEqual(figures.repoDays);
    });
  });
});
