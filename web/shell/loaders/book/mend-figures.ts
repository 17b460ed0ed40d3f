// The month totals and keyed figures of the last load, mended in memory after a change.
import { localMonthLabel } from '@repositories/calendar';
import type { IncomeExpense, MonthTotals } from '@repositories/transactions';
import { thisMonthRange } from './query';

/**
 * The twelve month totals with one new operation counted, from the totals of the last load; null
 * when those ended in another month than `now` (a month has turned since), so a read must answer.
 */
export function monthsWithAdded(
  prev: readonly MonthTotals[],
  /** `removed`: an operation that no longer counts, taken out of its month. */
  added: { amountMinor: number; occurredAt: number; currency: string; removed?: boolean },
  bookCurrency: string | null,
  now: number,
): MonthTotals[] | null {
  if (prev.length !== 12 || prev[prev.length - 1]?.label !== localMonthLabel(now)) return null;
  // The totals are in the book's currency; another currency's operation moves none of them.
  if (bookCurrency && added.currency !== bookCurrency) return [...prev];
  const label = localMonthLabel(added.occurredAt);
  const by = added.removed ? -added.amountMinor : added.amountMinor;
  return prev.map((m) => {
    if (m.label !== label) return m;
    return added.amountMinor > 0
      ? { ...m, incomeMinor: m.incomeMinor + by }
      : { ...m, expenseMinor: m.expenseMinor + by };
  });
}

/**
 * This month's income and expense per currency with one new operation counted; null when its
 * currency has no figure yet (a read places it among the others).
 */
export function monthByCurrencyWithAdded(
  prev: ReadonlyMap<string, IncomeExpense>,
  added: { amountMinor: number; occurredAt: number; currency: string; removed?: boolean },
  now: number,
): Map<string, IncomeExpense> | null {
  const month = thisMonthRange(now);
  if (added.occurredAt < month.from || added.occurredAt >= month.to) return new Map(prev);
  const was = prev.get(added.currency);
  if (!was) return null;
  const out = new Map(prev);
  const by = added.removed ? -added.amountMinor : added.amountMinor;
  const next =
    added.amountMinor > 0
      ? { ...was, incomeMinor: was.incomeMinor + by }
      : { ...was, expenseMinor: was.expenseMinor + by };
  // No amount is zero: with both sums at zero no operation of that currency is left this month.
  if (next.incomeMinor === 0 && next.expenseMinor === 0) out.delete(added.currency);
  else out.set(added.currency, next);
  return out;
}

/** `prev` with the touched keys replaced by their fresh figures (absent when they have none now). */
export function mergeKeys<V>(prev: ReadonlyMap<string, V>, fresh: ReadonlyMap<string, V>, keys: Set<string>) {
  const out = new Map<string, V>();
  for (const [k, v] of prev) if (!keys.has(k)) out.set(k, v);
  for (const k of keys) {
    const v = fresh.get(k);
    if (v !== undefined) out.set(k, v);
  }
  return out;
}
