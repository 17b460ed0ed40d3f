// Chart data from operations or from the repositories' aggregates. Buckets are local calendar days
// and months with exclusive ends, the ranges the repositories sum over, so a chart and a total of
// the same period show the same figure. Transfers are never income or expense here.
import { type ColorId, DEFAULT_EXPENSE_COLOR_ID, DEFAULT_INCOME_COLOR_ID } from '@base/color-keys';
import { dayMonthLabel, monthLongLabel, monthShortLabel } from '@base/dates';
import { resolveCategoryStyle } from './icons-registry';
import { COLOR_PAIRS } from './palette-registry';

export interface Bucket {
  label: string;
  shortLabel?: string;
  start: number;
  end: number;
  income: number;
  expense: number;
  transferIn: number;
  transferOut: number;
  currencies: Set<string>;
}

export interface ChartOperation {
  occurred_at: number;
  amount_minor: number;
  kind: string;
  currency?: string | null;
  category_id?: string | null;
  counterparty_id?: string | null;
}

export const CHART_PALETTE = ['#6b8e4e', '#c25b3a', '#d4a24c', '#4a6a82', '#8a9b6e'] as const;
export const TOPN_PALETTE = [
  'var(--chart-1)',
  'var(--chart-2)',
  'var(--chart-3)',
  'var(--chart-4)',
  'var(--chart-5)',
  'var(--chart-6)',
] as const;
export const MUTED_COLOR = '#a89f93';
export const OTHER_ID = '__other__';
export const NONE_ID = '__none__';
export const DONUT_TEXTS = {
  other: 'Прочее',
  noCategory: 'Без категории',
  noCounterparty: 'Без контрагента',
} as const;

const localDay = (ms: number) => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate());
};
const addDays = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
const monthStart = (y: number, m: number) => new Date(y, m, 1);

export function bucket(start: Date, end: Date, label: string, shortLabel?: string): Bucket {
  return {
    label,
    ...(shortLabel !== undefined ? { shortLabel } : {}),
    start: start.getTime(),
    end: end.getTime(),
    income: 0,
    expense: 0,
    transferIn: 0,
    transferOut: 0,
    currencies: new Set(),
  };
}

/** The bucket whose [start, end) holds the instant; buckets are in time order. */
function findBucket(buckets: readonly Bucket[], at: number): Bucket | undefined {
  let lo = 0;
  let hi = buckets.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const b = buckets[mid]!;
    if (at < b.start) hi = mid - 1;
    else if (at >= b.end) lo = mid + 1;
    else return b;
  }
  return undefined;
}

export function addToBuckets(buckets: Bucket[], operations: Iterable<ChartOperation>): Bucket[] {
  if (buckets.length === 0) return buckets;
  const first = buckets[0]!.start;
  const last = buckets[buckets.length - 1]!.end;
  for (const op of operations) {
    const at = op.occurred_at;
    if (!(at >= first && at < last)) continue;
    const b = findBucket(buckets, at);
    if (!b) continue;
    if (op.currency) b.currencies.add(op.currency);
    const v = op.amount_minor;
    if (op.kind === 'transfer') {
      if (v > 0) b.transferIn += v;
      else b.transferOut += -v;
    } else if (v > 0) b.income += v;
    else b.expense += -v;
  }
  return buckets;
}

/** `count` local months ending with the month of `now`. */
export function buildMonthBuckets(
  operations: Iterable<ChartOperation>,
  count: number,
  now: number | Date = Date.now(),
): Bucket[] {
  const n = new Date(typeof now === 'number' ? now : now.getTime());
  const out: Bucket[] = [];
  for (let i = count - 1; i >= 0; i--) {
    const start = monthStart(n.getFullYear(), n.getMonth() - i);
    const end = monthStart(start.getFullYear(), start.getMonth() + 1);
    out.push(bucket(start, end, monthLongLabel(start), monthShortLabel(start)));
  }
  return addToBuckets(out, operations);
}

/** `count` local days ending with today. */
export function buildDayBuckets(
  operations: Iterable<ChartOperation>,
  count: number,
  now: number | Date = Date.now(),
): Bucket[] {
  const today = localDay(typeof now === 'number' ? now : now.getTime());
  const out: Bucket[] = [];
  for (let i = count - 1; i >= 0; i--) {
    const start = addDays(today, -i);
    out.push(bucket(start, addDays(start, 1), dayMonthLabel(start)));
  }
  return addToBuckets(out, operations);
}

export interface MonthTotalsRow {
  label: string;
  incomeMinor: number;
  expenseMinor: number;
}

/** Month buckets from "YYYY-MM" rows (a missing year is this year, a missing month January). */
export function monthTotalsToBuckets(
  rows: readonly MonthTotalsRow[],
  now: number | Date = Date.now(),
): Bucket[] {
  const thisYear = new Date(typeof now === 'number' ? now : now.getTime()).getFullYear();
  return rows.map((r) => {
    const m = /^(\d{4})?-?(\d{1,2})?/.exec(r.label ?? '');
    const year = m?.[1] ? Number(m[1]) : thisYear;
    const month = m?.[2] ? Math.min(12, Math.max(1, Number(m[2]))) - 1 : 0;
    const start = monthStart(year, month);
    const b = bucket(start, monthStart(year, month + 1), monthLongLabel(start), monthShortLabel(start));
    b.income = r.incomeMinor;
    b.expense = Math.abs(r.expenseMinor);
    return b;
  });
}

// ---- Donuts ----

export interface DonutSegment {
  id: string;
  name: string;
  color: string;
  colorId?: ColorId;
  muted?: boolean;
  amountMinor: number;
  pct: number;
}
export type DonutState = 'empty' | 'no-counterparties' | 'partial' | 'data';
export interface DonutData {
  segments: DonutSegment[];
  totalMinor: number;
  state: DonutState;
  /** What the same period holds in currencies other than the donut's, per currency. */
  otherCurrencies?: ReadonlyMap<string, number>;
}

export interface DonutCategory {
  id: string;
  name: string;
  kind: string;
  parent_id?: string | null;
  icon?: string | null;
  color?: string | null;
}
export interface DonutCounterparty {
  id: string;
  name: string;
  parent_id?: string | null;
  icon?: string | null;
  color?: string | null;
}

export const EMPTY: DonutData = { segments: [], totalMinor: 0, state: 'empty' };

export function segmentColor(s: { colorId?: string; muted?: boolean; color: string }): string {
  if (s.colorId) return `var(--cat-${s.colorId}-ink)`;
  if (s.muted) return 'var(--ink-4)';
  return s.color;
}

export interface Group {
  id: string;
  sum: number;
}

/**
 * The top-level category of each category: a chart's slices are the top-level categories, each
 * holding its children's sums, as a budget of the parent counts them.
 */
export function categoryRootOf(categories: readonly { id: string; parent_id?: string | null }[]) {
  const parentOf = new Map(categories.map((c) => [c.id, c.parent_id ?? null]));
  return (id: string): string => {
    let cur = id;
    const seen = new Set<string>();
    for (;;) {
      const p = parentOf.get(cur);
      if (!p || seen.has(p) || !parentOf.has(p)) return cur;
      seen.add(cur);
      cur = p;
    }
  };
}

export function topSegments(
  groups: Group[],
  total: number,
  describe: (id: string, rank: number) => { name: string; color: string; colorId?: ColorId },
): DonutSegment[] {
  // Array sort is stable: equal sums keep their first-seen order.
  const sorted = [...groups].sort((a, b) => b.sum - a.sum);
  const pct = (v: number) => (total > 0 ? Math.round((v / total) * 100) : 0);
  const out: DonutSegment[] = sorted.slice(0, 5).map((g, rank) => {
    const d = describe(g.id, rank);
    return { id: g.id, ...d, amountMinor: g.sum, pct: pct(g.sum) };
  });
  const rest = sorted.slice(5).reduce((s, g) => s + g.sum, 0);
  if (rest > 0)
    out.push({
      id: OTHER_ID,
      name: DONUT_TEXTS.other,
      color: MUTED_COLOR,
      muted: true,
      amountMinor: rest,
      pct: pct(rest),
    });
  return out;
}

export function categoryDescriber(
  categories: readonly DonutCategory[],
  kind: 'expense' | 'income',
  palette: 'category' | 'chart',
) {
  const byId = new Map(categories.map((c) => [c.id, c]));
  return (id: string, rank: number) => {
    const row = byId.get(id);
    if (palette === 'chart')
      return { name: row?.name ?? DONUT_TEXTS.noCategory, color: CHART_PALETTE[rank] ?? MUTED_COLOR };
    if (!row) {
      const colorId = kind === 'income' ? DEFAULT_INCOME_COLOR_ID : DEFAULT_EXPENSE_COLOR_ID;
      return { name: DONUT_TEXTS.noCategory, color: COLOR_PAIRS[colorId].ink, colorId };
    }
    const parent = row.parent_id ? (byId.get(row.parent_id) ?? null) : null;
    const style = resolveCategoryStyle(row, parent);
    return { name: row.name, color: style.pair.ink, colorId: style.colorId };
  };
}

export function buildCategoryDonutFromTotals(
  totals: ReadonlyMap<string, { sumMinor: number }> | Readonly<Record<string, { sumMinor: number }>>,
  categories: readonly DonutCategory[],
  options: { kind?: 'expense' | 'income' } = {},
): DonutData {
  const kind = options.kind ?? 'expense';
  const entries = totals instanceof Map ? [...totals] : Object.entries(totals);
  const root = categoryRootOf(categories);
  const byRoot = new Map<string, number>();
  let total = 0;
  for (const [id, t] of entries) {
    const v = t.sumMinor;
    if (kind === 'expense' ? !(v < 0) : !(v > 0)) continue;
    const r = root(id);
    byRoot.set(r, (byRoot.get(r) ?? 0) + Math.abs(v));
    total += Math.abs(v);
  }
  const groups: Group[] = [...byRoot].map(([id, sum]) => ({ id, sum }));
  if (total === 0) return EMPTY;
  return {
    segments: topSegments(groups, total, categoryDescriber(categories, kind, 'category')),
    totalMinor: total,
    state: 'data',
  };
}
