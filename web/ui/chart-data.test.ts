import { describe, expect, it } from 'vitest';
import { buildCounterpartyDonutFromTotals, buildDonutSegments } from './chart-analytics';
import { buildCategoryDonutFromTotals, type ChartOperation, MUTED_COLOR, segmentColor } from './chart-data';
import { segmentAtAngle } from './chart-donut';
import { sparklinePoints } from './chart-spark';
import { topNShares } from './chart-topn';
import { barStep, computeBarScale, gridLabel } from './charts';

const range = { fromAt: 0, toAt: 1000 };
const op = (
  amount: number,
  category: string | null,
  extra: Partial<ChartOperation> = {},
): ChartOperation => ({
  occurred_at: 10,
  amount_minor: amount,
  kind: amount < 0 ? 'expense' : 'income',
  category_id: category,
  ...extra,
});
const categories = ['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((id, i) => ({
  id,
  name: `Кат ${id}`,
  kind: 'expense',
  color: i === 0 ? 'sky' : null,
}));

describe('donut data', () => {
  it('keeps the top five, sums the rest as "Прочее" and puts "Без категории" last, muted', () => {
    const ops = [50, 40, 30, 20, 10, 5, 5].map((v, i) => op(-v, categories[i]!.id));
    ops.push(
      op(-20, null),
      op(999, 'a'),
      op(-777, 'a', { kind: 'transfer' }),
      op(-5, 'a', { occurred_at: 1000 }),
    );
    const d = buildDonutSegments(ops, categories, range);
    expect(d.state).toBe('data');
    expect(d.totalMinor).toBe(180);
    expect(d.segments.map((s) => [s.id, s.amountMinor, s.pct])).toEqual([
      ['a', 50, 28],
      ['b', 40, 22],
      ['c', 30, 17],
      ['d', 20, 11],
      ['e', 10, 6],
      ['__other__', 10, 6],
      ['__none__', 20, 11],
    ]);
    expect(d.segments.slice(-2).map((s) => [s.name, s.muted, s.color])).toEqual([
      ['Прочее', true, MUTED_COLOR],
      ['Без категории', true, MUTED_COLOR],
    ]);
    expect(d.segments[0]).toMatchObject({ name: 'Кат a', colorId: 'sky' });
    expect(segmentColor(d.segments[0]!)).toBe('var(--cat-sky-ink)');
    expect(segmentColor(d.segments[6]!)).toBe('var(--ink-4)');
  });

  it('ties keep their first-seen order; the chart palette goes by rank', () => {
    const d = buildDonutSegments([op(-5, 'c'), op(-5, 'a'), op(-9, 'b')], categories, range, {
      palette: 'chart',
    });
    expect(d.segments.map((s) => [s.id, s.color])).toEqual([
      ['b', '#6b8e4e'],
      ['c', '#c25b3a'],
      ['a', '#d4a24c'],
    ]);
  });

  it('states: empty range, income kind, no counterparties, partial', () => {
    expect(buildDonutSegments([op(-5, 'a')], categories, { fromAt: 10, toAt: 10 }).state).toBe('empty');
    expect(buildDonutSegments([op(-5, 'a')], categories, range, { kind: 'income' }).state).toBe('empty');
    const none = buildDonutSegments([op(-5, 'a'), op(-7, 'b')], categories, range, {
      groupBy: 'counterparty',
    });
    expect(none).toEqual({ segments: [], totalMinor: 12, state: 'no-counterparties' });
    const partial = buildDonutSegments(
      [op(-5, 'a', { counterparty_id: 'x' }), op(-5, 'a')],
      categories,
      range,
      {
        groupBy: 'counterparty',
        counterparties: [{ id: 'x', name: 'ООО Икс' }],
      },
    );
    expect(partial.state).toBe('partial');
    expect(partial.segments.map((s) => [s.name, s.pct])).toEqual([
      ['ООО Икс', 50],
      ['Без контрагента', 50],
    ]);
  });

  it('from totals: category sums by sign, counterparty sums relative to the total with the none part', () => {
    const cat = buildCategoryDonutFromTotals(
      new Map([
        ['a', { sumMinor: -300 }],
        ['b', { sumMinor: 500 }],
        ['gone', { sumMinor: -100 }],
      ]),
      categories,
    );
    expect(cat.segments.map((s) => [s.name, s.amountMinor, s.pct])).toEqual([
      ['Кат a', 300, 75],
      ['Без категории', 100, 25],
    ]);
    const cp = buildCounterpartyDonutFromTotals(
      { x: { incomeMinor: 0, expenseMinor: -300 }, y: { incomeMinor: 50, expenseMinor: 0 } },
      [{ id: 'x', name: 'Икс' }],
      { noneCounterpartyMinor: 100 },
    );
    expect(cp).toMatchObject({ totalMinor: 400, state: 'partial' });
    expect(cp.segments.map((s) => [s.id, s.pct])).toEqual([
      ['x', 75],
      ['__none__', 25],
    ]);
    expect(buildCounterpartyDonutFromTotals({}, [], { noneCounterpartyMinor: 40 })).toEqual({
      segments: [],
      totalMinor: 40,
      state: 'no-counterparties',
    });
    expect(buildCounterpartyDonutFromTotals({}, [], { noneCounterpartyMinor: -40 }).state).toBe('empty');
  });
});

describe('chart geometry', () => {
  it.each([
    [137, 150, [0, 38, 75, 113, 150], ['0', '38', '75', '113', '150']],
    [1234, 1500, [0, 375, 750, 1125, 1500], ['0', '375', '750', '1k', '2k']],
    [0, 100, [0, 25, 50, 75, 100], ['0', '25', '50', '75', '100']],
  ])('a maximum of %s gets the top %s', (max, top, grid, labels) => {
    const s = computeBarScale([{ label: 'x', pos: max, neg: 0 }], false);
    expect(s.top).toBe(top);
    expect(s.grid).toEqual(grid);
    expect(s.grid.map(gridLabel)).toEqual(labels);
  });

  it('a negative net moves the bottom down by the top step, labelled with U+2212', () => {
    const s = computeBarScale([{ label: 'x', pos: 10, neg: 180 }], false);
    expect([s.top, s.bottom]).toEqual([200, -175]);
    expect(gridLabel(s.bottom)).toBe('−175');
    expect(barStep(0)).toBe(25);
    expect(
      computeBarScale([{ label: 'x', pos: 10, neg: 0, transferIn: 300, transferOut: 100 }], true).top,
    ).toBe(400);
  });

  it('sparkline: equal values lie flat at the bottom', () => {
    expect(sparklinePoints([5, 5, 5], 120, 32)).toEqual([
      [0, 30],
      [60, 30],
      [120, 30],
    ]);
    expect(sparklinePoints([0, 10], 100, 32)).toEqual([
      [0, 30],
      [100, 2],
    ]);
  });

  it('top-N shares raise small segments to 1.4 % from the larger ones', () => {
    const [a, b, c] = topNShares([97, 2, 1]);
    expect(a).toBeCloseTo(96.6, 1);
    expect(b).toBeCloseTo(2, 1);
    expect(c).toBe(1.4);
    expect(a! + b! + c!).toBeCloseTo(100, 6);
    expect(topNShares([0, 0])).toEqual([0, 0]);
  });

  it('the donut finds the segment under an angle measured clockwise from 12 o’clock', () => {
    expect([0, 1, 2, 3, 6].map((a) => segmentAtAngle([1, 1, 2], a))).toEqual([0, 0, 1, 1, 2]);
    expect(segmentAtAngle([0, 0], 1)).toBe(-1);
  });
});
