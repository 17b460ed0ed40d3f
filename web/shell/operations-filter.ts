// The root owns the operations filter: every change of it reloads the first page.

export const PERIOD_PRESETS = [
  'all',
  'today',
  '7d',
  '30d',
  'week',
  'this-month',
  'quarter',
  'year',
  'custom',
] as const;
export type PeriodPreset = (typeof PERIOD_PRESETS)[number];

export interface OperationsFilter {
  accountId: string;
  categoryId: string;
  counterpartyId: string;
  kind: 'all' | 'expense' | 'income' | 'transfer';
  period: PeriodPreset;
  customFrom: string;
  customTo: string;
  search: string;
}

export const DEFAULT_OPERATIONS_FILTER: OperationsFilter = Object.freeze({
  accountId: 'all',
  categoryId: 'all',
  counterpartyId: 'all',
  kind: 'all',
  period: 'all',
  customFrom: '',
  customTo: '',
  search: '',
});

export interface PeriodRange {
  fromAt?: number;
  toAt?: number;
}

const DAY_MS = 86_400_000;
const ISO_DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

/** Local midnight of a "YYYY-MM-DD" day, or null when the text is not a real calendar day. */
export function localDayStart(text: string): number | null {
  const m = ISO_DAY.exec(text);
  if (!m) return null;
  const y = Number(m[1]);
  const mo = Number(m[2]) - 1;
  const d = Number(m[3]);
  const date = new Date(y, mo, d);
  if (date.getFullYear() !== y || date.getMonth() !== mo || date.getDate() !== d) return null;
  return date.getTime();
}

export function periodToRange(
  period: string,
  now: number,
  customFrom?: string,
  customTo?: string,
): PeriodRange {
  const n = new Date(now);
  const midnight = new Date(n.getFullYear(), n.getMonth(), n.getDate()).getTime();
  switch (period) {
    case 'today':
      return { fromAt: midnight, toAt: midnight + DAY_MS };
    case '7d':
      return { fromAt: now - 7 * DAY_MS };
    case '30d':
      return { fromAt: now - 30 * DAY_MS };
    case 'week': {
      const idx = (n.getDay() + 6) % 7;
      return { fromAt: new Date(n.getFullYear(), n.getMonth(), n.getDate() - idx).getTime() };
    }
    case 'this-month':
      return { fromAt: new Date(n.getFullYear(), n.getMonth(), 1).getTime() };
    case 'quarter':
      return { fromAt: new Date(n.getFullYear(), Math.floor(n.getMonth() / 3) * 3, 1).getTime() };
    case 'year':
      return { fromAt: new Date(n.getFullYear(), 0, 1).getTime() };
    case 'custom': {
      const range: PeriodRange = {};
      const from = customFrom ? localDayStart(customFrom) : null;
      if (from !== null) range.fromAt = from;
      const to = customTo ? localDayStart(customTo) : null;
      if (to !== null) {
        const d = new Date(to);
        range.toAt = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
      }
      return range;
    }
    default:
      return {};
  }
}
