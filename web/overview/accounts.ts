// The accounts screen's figures: the total balance trend by month, each account's balance series,
// the trend chart's axis, and where a dragged card lands.

import { MONTH_NAMES_RU } from '@base/months';
import type { Range } from '@repositories/calendar';
import type { Db } from '@repositories/statements';
import {
  accountOperationBound,
  accountSumsByRanges,
  seriesStepSums,
  sumBalancesByAccount,
} from '@repositories/transactions';

export const ACCOUNT_SERIES_POINTS = 30;

export interface TrendPoint {
  label: string;
  value: number;
  /** The month's start, for naming the month in the interface language. */
  at?: number;
}

export interface TrendAccount {
  id: string;
  initial_balance_minor: number;
  archived_at: number | null;
  created_at: number;
  currency?: string;
  /** The current balance when the caller has it already. */
  balanceMinor?: number;
}

export interface Movement {
  accountId: string;
  occurredAt: number;
  amountMinor: number;
}

export type TrendPeriod = '6m' | 'year' | 'all';

export interface AccountTrend {
  monthlyTotals: TrendPoint[];
  seriesByAccount: Map<string, number[]>;
  monthNetByAccount: Map<string, number>;
}

const monthStart = (y: number, m: number) => new Date(y, m, 1).getTime();

/**
 * From when an account's opening balance counts in the trend. It is what the account held before
 * any of its operations, so an account entered into the book after back-dated operations has it
 * from the first of them, not from its creation.
 */
export function trendOpenedAt(a: Pick<TrendAccount, 'created_at'>, firstMovementAt: number | null): number {
  return firstMovementAt === null ? a.created_at : Math.min(a.created_at, firstMovementAt);
}

/** The trend over the active accounts; the hero's total uses the same set. */
export function computeAccountTrend(
  accounts: readonly TrendAccount[],
  movements: readonly Movement[],
  now: number,
  period?: TrendPeriod,
  monthsBack?: number,
): AccountTrend {
  const active = accounts.filter((a) => a.archived_at === null);
  const activeIds = new Set(active.map((a) => a.id));
  const mine = movements.filter((m) => activeIds.has(m.accountId));
  const today = new Date(now);
  let months: number;
  if (period === '6m') months = 6;
  else if (period === 'year') months = 12;
  else if (period === 'all') {
    let earliest = Number.POSITIVE_INFINITY;
    if (mine.length > 0) earliest = Math.min(earliest, mine[0]!.occurredAt);
    for (const a of active) if (a.initial_balance_minor !== 0) earliest = Math.min(earliest, a.created_at);
    if (!Number.isFinite(earliest)) months = 6;
    else {
      const e = new Date(earliest);
      const n = (today.getFullYear() - e.getFullYear()) * 12 + today.getMonth() - e.getMonth() + 1;
      months = Math.min(60, Math.max(1, n));
    }
  } else months = monthsBack ?? 6;

  const balances = new Map(active.map((a) => [a.id, a.initial_balance_minor]));
  for (const m of mine) balances.set(m.accountId, (balances.get(m.accountId) ?? 0) + m.amountMinor);
  const current = [...balances.values()].reduce((s, v) => s + v, 0);

  const firstMovement = new Map<string, number>();
  for (const m of mine) {
    const t = firstMovement.get(m.accountId);
    if (t === undefined || m.occurredAt < t) firstMovement.set(m.accountId, m.occurredAt);
  }
  const openedAt = (a: TrendAccount) => trendOpenedAt(a, firstMovement.get(a.id) ?? null);

  const monthlyTotals: TrendPoint[] = [];
  if (active.length > 0) {
    for (let i = months - 1; i >= 0; i--) {
      const start = monthStart(today.getFullYear(), today.getMonth() - i);
      const sd = new Date(start);
      const end = monthStart(sd.getFullYear(), sd.getMonth() + 1);
      let later = 0;
      for (const m of mine) if (m.occurredAt >= end) later += m.amountMinor;
      let createdLater = 0;
      for (const a of active) if (openedAt(a) >= end) createdLater += a.initial_balance_minor;
      monthlyTotals.push({
        label: (MONTH_NAMES_RU[sd.getMonth()] ?? '').toLowerCase(),
        value: current - later - createdLater,
        at: start,
      });
    }
  }

  const byAccount = new Map<string, Movement[]>();
  for (const m of mine) {
    const list = byAccount.get(m.accountId) ?? [];
    list.push(m);
    byAccount.set(m.accountId, list);
  }
  const seriesByAccount = new Map<string, number[]>();
  for (const a of active) {
    const list = byAccount.get(a.id) ?? [];
    if (list.length < 2) continue;
    const first = list[0]!.occurredAt;
    const last = list[list.length - 1]!.occurredAt;
    if (first === last) continue;
    const points: number[] = [];
    let idx = 0;
    let running = a.initial_balance_minor;
    for (let p = 0; p < ACCOUNT_SERIES_POINTS; p++) {
      const at = first + ((last - first) * p) / (ACCOUNT_SERIES_POINTS - 1);
      while (idx < list.length && list[idx]!.occurredAt <= at) running += list[idx++]!.amountMinor;
      points.push(running);
    }
    seriesByAccount.set(a.id, points);
  }

  const from = monthStart(today.getFullYear(), today.getMonth());
  const to = monthStart(today.getFullYear(), today.getMonth() + 1);
  const monthNetByAccount = new Map<string, number>();
  for (const a of active) monthNetByAccount.set(a.id, 0);
  for (const m of mine)
    if (m.occurredAt >= from && m.occurredAt < to)
      monthNetByAccount.set(m.accountId, (monthNetByAccount.get(m.accountId) ?? 0) + m.amountMinor);

  return { monthlyTotals, seriesByAccount, monthNetByAccount };
}

/**
 * The same trend read without the book's movements: each account's first and last movement by an
 * index seek, the month sums of the window over the book's time index, and the series steps in one
 * grouped pass, so what crosses the bridge is a few hundred numbers rather than every operation.
 * The current balances are the accounts' own (`balanceMinor`) when they carry them.
 */
export async function loadAccountBalanceTrend(input: {
  db: Db;
  bookId: string;
  accounts: readonly TrendAccount[];
  balanceTrendPeriod?: TrendPeriod;
  monthsBack?: number;
  now: number;
  /** False when only the monthly totals are wanted (the period chips): the series pass is skipped. */
  series?: boolean;
  /** The monthly totals cover the accounts in this currency alone: currencies are never added. */
  currency?: string;
}): Promise<AccountTrend> {
  const { db, bookId, now } = input;
  const active = input.accounts.filter((a) => a.archived_at === null);
  const ids = active.map((a) => a.id);
  const known = active.every((a) => typeof a.balanceMinor === 'number');
  const [bounds, sums] = await Promise.all([
    Promise.all(
      active.map(async (a) => {
        const [first, last] = await Promise.all([
          accountOperationBound(db, bookId, a.id, 'first'),
          accountOperationBound(db, bookId, a.id, 'last'),
        ]);
        return { account: a, first, last };
      }),
    ),
    known ? Promise.resolve(null) : sumBalancesByAccount(db, bookId),
  ]);
  const today = new Date(now);
  let months: number;
  const period = input.balanceTrendPeriod;
  if (period === '6m') months = 6;
  else if (period === 'year') months = 12;
  else if (period === 'all') {
    let earliest = Number.POSITIVE_INFINITY;
    for (const b of bounds) if (b.first !== null) earliest = Math.min(earliest, b.first);
    for (const a of active) if (a.initial_balance_minor !== 0) earliest = Math.min(earliest, a.created_at);
    if (!Number.isFinite(earliest)) months = 6;
    else {
      const e = new Date(earliest);
      const n = (today.getFullYear() - e.getFullYear()) * 12 + today.getMonth() - e.getMonth() + 1;
      months = Math.min(60, Math.max(1, n));
    }
  } else months = input.monthsBack ?? 6;

  // Month i of the window ends at ends[i]; the last range runs to the end of time, and one more
  // range is this month, for each account's month net.
  const ends = Array.from({ length: months }, (_, i) =>
    monthStart(today.getFullYear(), today.getMonth() - (months - 1 - i) + 1),
  );
  const thisMonth = monthStart(today.getFullYear(), today.getMonth());
  const ranges: Range[] = ends.map((e, i) => [e, ends[i + 1] ?? Number.MAX_SAFE_INTEGER]);
  ranges.push([thisMonth, ends[months - 1]!]);
  const [byRange, steps] = await Promise.all([
    accountSumsByRanges(db, bookId, ids, ranges),
    input.series === false
      ? Promise.resolve(new Map<string, Map<number, number>>())
      : seriesStepSums(
          db,
          bookId,
          bounds.flatMap((b) =>
            b.first !== null && b.last !== null && b.last > b.first
              ? [{ accountId: b.account.id, first: b.first, last: b.last }]
              : [],
          ),
          ACCOUNT_SERIES_POINTS,
        ),
  ]);

  const balanceOf = (a: TrendAccount) => a.balanceMinor ?? a.initial_balance_minor + (sums?.get(a.id) ?? 0);
  const inTrend = input.currency ? active.filter((a) => a.currency === input.currency) : active;
  const current = inTrend.reduce((s, a) => s + balanceOf(a), 0);
  const rangeTotal = (i: number) => {
    const m = byRange.get(i);
    return m ? inTrend.reduce((s, a) => s + (m.get(a.id) ?? 0), 0) : 0;
  };
  const monthlyTotals: TrendPoint[] = [];
  if (active.length > 0) {
    let later = 0;
    const values: number[] = new Array(months);
    const opened = new Map(bounds.map((b) => [b.account.id, trendOpenedAt(b.account, b.first)]));
    for (let i = months - 1; i >= 0; i--) {
      later += rangeTotal(i);
      let createdLater = 0;
      for (const a of inTrend) if (opened.get(a.id)! >= ends[i]!) createdLater += a.initial_balance_minor;
      values[i] = current - later - createdLater;
    }
    for (let i = 0; i < months; i++) {
      const sd = new Date(monthStart(today.getFullYear(), today.getMonth() - (months - 1 - i)));
      monthlyTotals.push({
        label: (MONTH_NAMES_RU[sd.getMonth()] ?? '').toLowerCase(),
        value: values[i]!,
        at: sd.getTime(),
      });
    }
  }

  const seriesByAccount = new Map<string, number[]>();
  for (const [id, bySteps] of steps) {
    const a = active.find((x) => x.id === id);
    if (!a) continue;
    const points: number[] = [];
    let running = a.initial_balance_minor;
    for (let p = 0; p < ACCOUNT_SERIES_POINTS; p++) {
      running += bySteps.get(p) ?? 0;
      points.push(running);
    }
    seriesByAccount.set(id, points);
  }

  const monthNetByAccount = new Map<string, number>();
  const net = byRange.get(months);
  for (const a of active) monthNetByAccount.set(a.id, net?.get(a.id) ?? 0);
  return { monthlyTotals, seriesByAccount, monthNetByAccount };
}

/** The trend axis's rounded top for a value in units. */
export function niceCeil(v: number): number {
  if (v <= 0) return 100;
  const step = v <= 50 ? 10 : v <= 200 ? 25 : v <= 1000 ? 100 : v <= 10_000 ? 500 : 5000;
  return Math.ceil(v / step) * step;
}

export function axisLabel(v: number): string {
  const a = Math.abs(v);
  const text = a >= 1000 ? `${Math.round(a / 1000)}k` : String(Math.round(a));
  return v < 0 ? `\u2212${text}` : text;
}

export interface DropTarget {
  kind: string;
  /** The card the drop is next to, or null for the section's end. */
  beforeId: string | null;
  afterId: string | null;
}

/**
 * The active accounts in section order after a drop: the card leaves its place and goes before or
 * after the target card, or to the end of the target section, taking that section's kind.
 */
export function applyDrop<T extends { id: string; kind: string }>(
  sections: readonly { kind: string; accounts: readonly T[] }[],
  draggedId: string,
  target: DropTarget,
): { id: string; kind: string }[] {
  const lists = sections.map((s) => ({ kind: s.kind, ids: s.accounts.map((a) => a.id) }));
  if (!lists.some((l) => l.kind === target.kind)) lists.push({ kind: target.kind, ids: [] });
  for (const l of lists) l.ids = l.ids.filter((id) => id !== draggedId);
  const dest = lists.find((l) => l.kind === target.kind)!;
  let pos = dest.ids.length;
  if (target.beforeId) {
    const i = dest.ids.indexOf(target.beforeId);
    if (i >= 0) pos = i;
  } else if (target.afterId) {
    const i = dest.ids.indexOf(target.afterId);
    if (i >= 0) pos = i + 1;
  }
  dest.ids.splice(pos, 0, draggedId);
  return lists.flatMap((l) => l.ids.map((id) => ({ id, kind: l.kind })));
}
