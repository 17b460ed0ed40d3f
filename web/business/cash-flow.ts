// Buckets of the dashboard's "money in circulation" card: income and expense per day or month,
// with transfers (inside the book and to or from the user's other books) beside them.

import { MONTH_GENITIVE_RU, MONTH_LONG_RU, MONTH_SHORT_RU } from '@base/months';
import { firstOperationAt, sumsByRanges } from '@repositories/business-sums';
import { addLocalMonths, type Range, startOfLocalDay, startOfLocalMonth } from '@repositories/calendar';
import type { Db } from '@repositories/statements';

export type CashFlowPeriod = 'month' | '6m' | 'year' | 'all';

/** A chart bucket: amounts in minor units, all non-negative; `end` exclusive. */
export interface CashFlowBucket {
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

function dayRanges(count: number, now: number): Range[] {
  const today = startOfLocalDay(now);
  const out: Range[] = [];
  for (let i = count - 1; i >= 0; i--) {
    const d = new Date(today);
    const start = new Date(d.getFullYear(), d.getMonth(), d.getDate() - i).getTime();
    const end = new Date(d.getFullYear(), d.getMonth(), d.getDate() - i + 1).getTime();
    out.push([start, end]);
  }
  return out;
}

function monthRanges(count: number, now: number): Range[] {
  const first = addLocalMonths(startOfLocalMonth(now), -(count - 1));
  return Array.from(
    { length: count },
    (_, i) => [addLocalMonths(first, i), addLocalMonths(first, i + 1)] as const,
  );
}

const MAX_ALL_MONTHS = 60;

async function rangesFor(db: Db, bookId: string, period: CashFlowPeriod, now: number) {
  if (period === 'month') return { ranges: dayRanges(30, now), day: true };
  if (period === '6m') return { ranges: monthRanges(6, now), day: false };
  if (period === 'year') return { ranges: monthRanges(12, now), day: false };
  const first = await firstOperationAt(db, bookId);
  if (first === null || first > now) return { ranges: monthRanges(12, now), day: false };
  const d0 = new Date(first);
  const d1 = new Date(now);
  const span = (d1.getFullYear() - d0.getFullYear()) * 12 + (d1.getMonth() - d0.getMonth()) + 1;
  return { ranges: monthRanges(Math.min(MAX_ALL_MONTHS, Math.max(1, span)), now), day: false };
}

export async function loadBusinessCashFlow(
  db: Db,
  bookId: string,
  period: CashFlowPeriod,
  now: number = Date.now(),
): Promise<CashFlowBucket[]> {
  const { ranges, day } = await rangesFor(db, bookId, period, now);
  const sums = await sumsByRanges(db, bookId, ranges);
  return ranges.map(([start, end], i) => {
    const d = new Date(start);
    const s = sums.get(i);
    return {
      label: day ? `${d.getDate()} ${MONTH_GENITIVE_RU[d.getMonth()]}` : MONTH_LONG_RU[d.getMonth()]!,
      ...(day ? {} : { shortLabel: MONTH_SHORT_RU[d.getMonth()]! }),
      start,
      end,
      income: s?.incomeMinor ?? 0,
      expense: s?.expenseMinor ?? 0,
      transferIn: s?.transferInMinor ?? 0,
      transferOut: s?.transferOutMinor ?? 0,
      currencies: new Set<string>(),
    };
  });
}
