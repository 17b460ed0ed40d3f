// The columns of the periodic reports: local months, quarters or the whole period, and which
// line an operation's money goes to.
import type { CategoryRow } from '@repositories/rows';

export type GroupBy = 'month' | 'quarter' | 'period';

export interface Bucket {
  key: string;
  header: string;
  /** [start, end): the end is exclusive. */
  start: number;
  end: number;
}

export const MONTH_HEADERS = [
  'Янв',
  'Фев',
  'Мар',
  'Апр',
  'Май',
  'Июн',
  'Июл',
  'Авг',
  'Сен',
  'Окт',
  'Ноя',
  'Дек',
];
const ROMAN = ['I', 'II', 'III', 'IV'];
export const MAX_BUCKETS = 1000;
export const PERIOD_HEADER = 'Итог';

/** The buckets of [fromAt, toAt] (both included), in the local calendar. */
export function buildBuckets(fromAt: number, toAt: number, groupBy: GroupBy): Bucket[] {
  if (groupBy === 'period') return [{ key: 'p0', header: PERIOD_HEADER, start: fromAt, end: toAt + 1 }];
  const from = new Date(fromAt);
  const step = groupBy === 'month' ? 1 : 3;
  let year = from.getFullYear();
  let month = groupBy === 'month' ? from.getMonth() : Math.floor(from.getMonth() / 3) * 3;
  const out: Bucket[] = [];
  for (let i = 0; i < MAX_BUCKETS; i++) {
    const start = new Date(year, month, 1).getTime();
    if (start > toAt) break;
    const end = new Date(year, month + step, 1).getTime();
    const header =
      groupBy === 'month' ? `${MONTH_HEADERS[month]} ${year}` : `${ROMAN[Math.floor(month / 3)]} ${year}`;
    out.push({ key: `${groupBy === 'month' ? 'm' : 'q'}${i}`, header, start, end });
    month += step;
    if (month >= 12) {
      month -= 12;
      year += 1;
    }
  }
  return out;
}

/** The index of the bucket holding a time, or -1. */
export function bucketIndex(buckets: readonly Bucket[], at: number): number {
  let lo = 0;
  let hi = buckets.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const b = buckets[mid] as Bucket;
    if (at < b.start) hi = mid - 1;
    else if (at >= b.end) lo = mid + 1;
    else return mid;
  }
  return -1;
}

export type LineClass = 'income' | 'expense';

/** Income, expense, or an adjustment by its sign; transfers are not classified. */
export function classify(kind: string, amountMinor: number): LineClass | null {
  if (kind === 'income') return 'income';
  if (kind === 'expense') return 'expense';
  if (kind === 'adjustment') return amountMinor >= 0 ? 'income' : 'expense';
  return null;
}

export const UNCATEGORISED = 'Без категории';
const MAX_PARENT_STEPS = 16;

export interface Line {
  /** The root category's id, or null for "Без категории". */
  id: string | null;
  label: string;
  sortOrder: number;
}

/** Resolves an operation's line: its category's root when the root is of the operation's class. */
export function createLineResolver(categories: readonly CategoryRow[]) {
  const byId = new Map(categories.map((c) => [c.id, c]));
  const roots = new Map<string, CategoryRow | null>();
  const rootOf = (id: string): CategoryRow | null => {
    if (roots.has(id)) return roots.get(id) ?? null;
    let node = byId.get(id) ?? null;
    for (let i = 0; node?.parent_id && i < MAX_PARENT_STEPS; i++) {
      const parent = byId.get(node.parent_id);
      if (!parent) break;
      node = parent;
    }
    roots.set(id, node);
    return node;
  };
  return (categoryId: string | null, cls: LineClass): Line => {
    const root = categoryId ? rootOf(categoryId) : null;
    if (root && root.kind === cls) return { id: root.id, label: root.name, sortOrder: root.sort_order };
    return { id: null, label: UNCATEGORISED, sortOrder: Number.POSITIVE_INFINITY };
  };
}

export function compareLines(a: Line, b: Line): number {
  if (a.id === null || b.id === null) return a.id === b.id ? 0 : a.id === null ? 1 : -1;
  return a.sortOrder - b.sortOrder || a.label.localeCompare(b.label, 'ru');
}
