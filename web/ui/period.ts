// Period presets and ranges on the local calendar. Ranges start inclusive and end exclusive, and day
// steps are calendar steps, so a range over a daylight-saving change still ends at local midnight.

import { parseIsoDate } from '@base/dates';

export type PeriodPreset =
  'all' | 'today' | '7d' | '30d' | 'week' | 'this-month' | 'quarter' | 'year' | 'custom';

export const PERIOD_PRESETS: readonly PeriodPreset[] = [
  'all',
  'today',
  '7d',
  '30d',
  'week',
  'this-month',
  'quarter',
  'year',
  'custom',
];

/** Epoch ms; fromAt inclusive, toAt exclusive; a missing end is open. */
export interface PeriodRange {
  fromAt?: number;
  toAt?: number;
}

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

export const DEFAULT_OPERATIONS_FILTER: Readonly<OperationsFilter> = Object.freeze({
  accountId: 'all',
  categoryId: 'all',
  counterpartyId: 'all',
  kind: 'all',
  period: 'all',
  customFrom: '',
  customTo: '',
  search: '',
});

const DAY_MS = 86_400_000;

export const midnight = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());
export const addDays = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);

/** The query range of a period preset at `now`. */
export function periodToRange(
  period: string,
  now: number | Date,
  customFrom?: string | null,
  customTo?: string | null,
): PeriodRange {
  const n = typeof now === 'number' ? new Date(now) : now;
  const t = n.getTime();
  const today = midnight(n);
  switch (period) {
    case 'all':
      return {};
    case 'today':
      return { fromAt: today.getTime(), toAt: addDays(today, 1).getTime() };
    case '7d':
      return { fromAt: t - 7 * DAY_MS };
    case '30d':
      return { fromAt: t - 30 * DAY_MS };
    case 'week':
      return { fromAt: addDays(today, -((n.getDay() + 6) % 7)).getTime() };
    case 'this-month':
      return { fromAt: new Date(n.getFullYear(), n.getMonth(), 1).getTime() };
    case 'quarter':
      return { fromAt: new Date(n.getFullYear(), Math.floor(n.getMonth() / 3) * 3, 1).getTime() };
    case 'year':
      return { fromAt: new Date(n.getFullYear(), 0, 1).getTime() };
    case 'custom': {
      const from = parseIsoDate(customFrom);
      const to = parseIsoDate(customTo);
      const r: PeriodRange = {};
      if (from) r.fromAt = from.getTime();
      if (to) r.toAt = addDays(to, 1).getTime();
      return r;
    }
    default:
      return {};
  }
}
