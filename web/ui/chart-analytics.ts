// The analytics screen's chart data: buckets from the repositories' period sums, and donuts from
// operations or by counterparty. Apart from ./chart-data, which the first screens draw from.
import { NEUTRAL_COLOR_ID } from '@base/color-keys';
import {
  type Bucket,
  bucket,
  CHART_PALETTE,
  type ChartOperation,
  categoryDescriber,
  categoryRootOf,
  DONUT_TEXTS,
  type DonutCategory,
  type DonutCounterparty,
  type DonutData,
  EMPTY,
  type Group,
  MUTED_COLOR,
  NONE_ID,
  topSegments,
} from './chart-data';
import { resolveCounterpartyStyle } from './icons-registry';
import { COLOR_PAIRS } from './palette-registry';

const localDay = (ms: number) => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate());
};
const addDays = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
const monthStart = (y: number, m: number) => new Date(y, m, 1);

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
