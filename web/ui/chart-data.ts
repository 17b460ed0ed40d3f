// Chart data from operations or from the repositories' aggregates. Buckets are local calendar days
// and months with exclusive ends, the ranges the repositories sum over, so a chart and a total of
// the same period show the same figure. Transfers are never income or expense here.
import { dayMonthLabel, monthLongLabel, monthShortLabel } from './format';
import { resolveCategoryStyle, resolveCounterpartyStyle } from './icons-registry';
import {
  COLOR_PAIRS,
  type ColorId,
  DEFAULT_EXPENSE_COLOR_ID,
  DEFAULT_INCOME_COLOR_ID,
  NEUTRAL_COLOR_ID,
} from './palette-registry';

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

function bucket(start: Date, end: Date, label: string, shortLabel?: string): Bucket {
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

export interface AggregatedRow {
  bucketStart: number;
  incomeMinor: number;
  expenseMinor: number;
}

const dayKey = (d: Date) => `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
const monthKey = (d: Date) => `${d.getFullYear()}-${d.getMonth()}`;

/**
 * Empty buckets over [from, to), filled from aggregated rows. A row belongs to the bucket of the
 * local day or month of its bucketStart, which is how the repositories' bucket totals name them.
 */
export function buildPeriodBuckets(
  rows: readonly AggregatedRow[],
  granularity: 'day' | 'month',
  from: number,
  to: number,
  label: (start: Date) => { label: string; shortLabel?: string },
): Bucket[] {
  if (!(to > from)) return [];
  const out: Bucket[] = [];
  const key = granularity === 'day' ? dayKey : monthKey;
  const f = new Date(from);
  let start = granularity === 'day' ? localDay(from) : monthStart(f.getFullYear(), f.getMonth());
  while (start.getTime() < to) {
    const end =
      granularity === 'day' ? addDays(start, 1) : monthStart(start.getFullYear(), start.getMonth() + 1);
    const l = label(start);
    out.push(bucket(start, end, l.label, l.shortLabel));
    start = end;
  }
  const index = new Map(out.map((b) => [key(new Date(b.start)), b]));
  for (const r of rows) {
    const b = index.get(key(new Date(r.bucketStart)));
    if (!b) continue;
    b.income = r.incomeMinor;
    b.expense = Math.abs(r.expenseMinor);
  }
  return out;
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

const EMPTY: DonutData = { segments: [], totalMinor: 0, state: 'empty' };

export function segmentColor(s: { colorId?: string; muted?: boolean; color: string }): string {
  if (s.colorId) return `var(--cat-${s.colorId}-ink)`;
  if (s.muted) return 'var(--ink-4)';
  return s.color;
}

interface Group {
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

function topSegments(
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

function categoryDescriber(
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

function counterpartyDescriber(counterparties: readonly DonutCounterparty[], palette: 'category' | 'chart') {
  const byId = new Map(counterparties.map((c) => [c.id, c]));
  return (id: string, rank: number) => {
    const row = byId.get(id);
    if (palette === 'chart')
      return { name: row?.name ?? DONUT_TEXTS.noCounterparty, color: CHART_PALETTE[rank] ?? MUTED_COLOR };
    if (!row)
      return {
        name: DONUT_TEXTS.noCounterparty,
        color: COLOR_PAIRS[NEUTRAL_COLOR_ID].ink,
        colorId: NEUTRAL_COLOR_ID,
      };
    const parent = row.parent_id ? (byId.get(row.parent_id) ?? null) : null;
    const style = resolveCounterpartyStyle(row, parent);
    return { name: row.name, color: style.pair.ink, colorId: style.colorId };
  };
}

export interface DonutOptions {
  kind?: 'expense' | 'income';
  groupBy?: 'category' | 'counterparty';
  counterparties?: readonly DonutCounterparty[];
  palette?: 'category' | 'chart';
}

export function buildDonutSegments(
  operations: Iterable<ChartOperation>,
  categories: readonly DonutCategory[],
  range: { fromAt: number; toAt: number },
  options: DonutOptions = {},
): DonutData {
  const { kind = 'expense', groupBy = 'category', counterparties = [], palette = 'category' } = options;
  if (!(range.fromAt < range.toAt)) return EMPTY;
  const sums = new Map<string, number>();
  const root = categoryRootOf(categories);
  let total = 0;
  for (const op of operations) {
    if (op.kind === 'transfer') continue;
    if (!(op.occurred_at >= range.fromAt && op.occurred_at < range.toAt)) continue;
    const v = op.amount_minor;
    if (kind === 'expense' ? !(v < 0) : !(v > 0)) continue;
    const raw = groupBy === 'counterparty' ? op.counterparty_id : op.category_id;
    const id = (raw && groupBy === 'category' ? root(raw) : raw) || NONE_ID;
    const abs = Math.abs(v);
    sums.set(id, (sums.get(id) ?? 0) + abs);
    total += abs;
  }
  if (total === 0) return EMPTY;
  const none = sums.get(NONE_ID) ?? 0;
  sums.delete(NONE_ID);
  if (groupBy === 'counterparty' && sums.size === 0 && none > 0) {
    return { segments: [], totalMinor: total, state: 'no-counterparties' };
  }
  const describe =
    groupBy === 'counterparty'
      ? counterpartyDescriber(counterparties, palette)
      : categoryDescriber(categories, kind, palette);
  const groups = [...sums].map(([id, sum]) => ({ id, sum }));
  const segments = topSegments(groups, total, describe);
  if (none > 0) {
    segments.push({
      id: NONE_ID,
      name: groupBy === 'counterparty' ? DONUT_TEXTS.noCounterparty : DONUT_TEXTS.noCategory,
      color: MUTED_COLOR,
      muted: true,
      amountMinor: none,
      pct: Math.round((none / total) * 100),
    });
  }
  return { segments, totalMinor: total, state: groupBy === 'counterparty' && none > 0 ? 'partial' : 'data' };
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

export function buildCounterpartyDonutFromTotals(
  totals:
    | ReadonlyMap<string, { incomeMinor: number; expenseMinor: number }>
    | Readonly<Record<string, { incomeMinor: number; expenseMinor: number }>>,
  counterparties: readonly DonutCounterparty[],
  options: {
    kind?: 'expense' | 'income';
    palette?: 'category' | 'chart';
    noneCounterpartyMinor?: number;
  } = {},
): DonutData {
  const kind = options.kind ?? 'expense';
  const palette = options.palette ?? 'category';
  const none = Math.max(0, options.noneCounterpartyMinor ?? 0);
  const entries = totals instanceof Map ? [...totals] : Object.entries(totals);
  const groups: Group[] = [];
  let sum = 0;
  for (const [id, t] of entries) {
    const v = kind === 'income' ? t.incomeMinor : t.expenseMinor;
    // The aggregates give expenses signed, as negative sums.
    if (kind === 'income' ? !(v > 0) : !(v < 0)) continue;
    groups.push({ id, sum: Math.abs(v) });
    sum += Math.abs(v);
  }
  if (sum === 0 && none === 0) return EMPTY;
  if (sum === 0) return { segments: [], totalMinor: none, state: 'no-counterparties' };
  const total = sum + none;
  const segments = topSegments(groups, total, counterpartyDescriber(counterparties, palette));
  if (none > 0) {
    segments.push({
      id: NONE_ID,
      name: DONUT_TEXTS.noCounterparty,
      color: MUTED_COLOR,
      muted: true,
      amountMinor: none,
      pct: Math.round((none / total) * 100),
    });
  }
  return { segments, totalMinor: total, state: none > 0 ? 'partial' : 'data' };
}
