// The receivables screen's rows: per counterparty, what its open plans still expect from it and
// owe to it. A plan is overdue only once the local day it was expected on has ended.

import { formatDayMonth } from './calendar-words';
import { type OpenPlannedItem, remainingOf } from './dashboard-data';
import { calendarDaysBetween, deadlinePassed } from './deadlines';

export type KindFilter = 'all' | 'income' | 'expense';

export interface ReceivableFilters {
  counterpartyId: string;
  kind: KindFilter;
  overdueOnly: boolean;
}

export const NO_RECEIVABLE_FILTERS: ReceivableFilters = {
  counterpartyId: 'all',
  kind: 'all',
  overdueOnly: false,
};

export const filtersActive = (f: ReceivableFilters): boolean =>
  f.counterpartyId !== 'all' || f.kind !== 'all' || f.overdueOnly;

export interface ReceivablePlannedEntry {
  id: string;
  dateLabel: string;
  amountLabel: string;
  amountPositive: boolean;
  overdueDays: number;
  description: string | null;
  recurringSeries: boolean;
  expectedAt: number | null;
}

export interface ReceivableRow {
  id: string;
  counterpartyName: string;
  owedToMeMinor: number;
  iOweMinor: number;
  netMinor: number;
  owedToMe: string;
  iOwe: string;
  net: string;
  netPositive: boolean;
  dueDate: string | null;
  overdueDays: number;
  incomeCount: number;
  expenseCount: number;
  plannedItems: ReceivablePlannedEntry[];
}

export interface ReceivableTotals {
  owedToMeMinor: number;
  iOweMinor: number;
  netMinor: number;
  /** Counterparties with something owed to me, with something I owe, and overdue ones. */
  owedToMeCount: number;
  iOweCount: number;
  overdueCount: number;
  /** Planned entries expected in and out. */
  incomeItems: number;
  expenseItems: number;
}

export interface AmountFormat {
  /** An amount with its sign and currency. */
  amount: (minor: number) => string;
  /** An amount owed, without a sign. */
  plain: (minor: number) => string;
  /** The net of a row (rounded on the narrow layout). */
  net: (minor: number) => string;
}

/** Whole days a plan expected at `expectedAt` is overdue at `now`: 0 while its day lasts. */
export function overdueDays(expectedAt: number | null, now: number): number {
  if (expectedAt === null || !deadlinePassed(expectedAt, now)) return 0;
  return Math.max(1, calendarDaysBetween(expectedAt, now));
}

const DASH = '—';
const collator = new Intl.Collator('ru');

export function buildReceivableRows(
  items: readonly OpenPlannedItem[],
  counterparties: readonly { id: string; name: string }[],
  filters: ReceivableFilters,
  now: number,
  format: AmountFormat,
): { rows: ReceivableRow[]; totals: ReceivableTotals } {
  const names = new Map(counterparties.map((c) => [c.id, c.name]));
  const groups = new Map<string, OpenPlannedItem[]>();
  for (const item of items) {
    if (item.counterpartyId === null) continue;
    if (filters.counterpartyId !== 'all' && item.counterpartyId !== filters.counterpartyId) continue;
    if (filters.kind !== 'all' && item.kind !== filters.kind) continue;
    if (remainingOf(item) <= 0) continue;
    const list = groups.get(item.counterpartyId) ?? [];
    list.push(item);
    groups.set(item.counterpartyId, list);
  }

  const rows: ReceivableRow[] = [];
  for (const [id, list] of groups) {
    const name = names.get(id);
    if (name === undefined) continue;
    let owed = 0;
    let iOwe = 0;
    let nearest: number | null = null;
    let incomeCount = 0;
    let expenseCount = 0;
    for (const item of list) {
      const remaining = remainingOf(item);
      if (item.kind === 'income') {
        owed += remaining;
        incomeCount += 1;
      } else {
        iOwe += remaining;
        expenseCount += 1;
      }
      if (item.expectedAt !== null && (nearest === null || item.expectedAt < nearest))
        nearest = item.expectedAt;
    }
    const rowOverdue = overdueDays(nearest, now);
    if (filters.overdueOnly && rowOverdue === 0) continue;
    const plannedItems = [...list]
      .sort((a, b) => (a.expectedAt ?? Number.POSITIVE_INFINITY) - (b.expectedAt ?? Number.POSITIVE_INFINITY))
      .map((item) => {
        const remaining = remainingOf(item);
        const income = item.kind === 'income';
        return {
          id: item.plannedTxId,
          dateLabel: item.expectedAt === null ? DASH : formatDayMonth(item.expectedAt),
          amountLabel: format.amount(income ? remaining : -remaining),
          amountPositive: income,
          overdueDays: overdueDays(item.expectedAt, now),
          description: item.description ? item.description : null,
          recurringSeries: item.recurringSeries,
          expectedAt: item.expectedAt,
        };
      });
    const net = owed - iOwe;
    rows.push({
      id,
      counterpartyName: name,
      owedToMeMinor: owed,
      iOweMinor: iOwe,
      netMinor: net,
      owedToMe: owed === 0 ? DASH : format.plain(owed),
      iOwe: iOwe === 0 ? DASH : format.plain(iOwe),
      net: net === 0 ? DASH : format.net(net),
      netPositive: net >= 0,
      dueDate: nearest === null ? null : formatDayMonth(nearest),
      overdueDays: rowOverdue,
      incomeCount,
      expenseCount,
      plannedItems,
    });
  }
  rows.sort(
    (a, b) => b.overdueDays - a.overdueDays || collator.compare(a.counterpartyName, b.counterpartyName),
  );

  const totals: ReceivableTotals = {
    owedToMeMinor: 0,
    iOweMinor: 0,
    netMinor: 0,
    owedToMeCount: 0,
    iOweCount: 0,
    overdueCount: 0,
    incomeItems: 0,
    expenseItems: 0,
  };
  for (const r of rows) {
    totals.owedToMeMinor += r.owedToMeMinor;
    totals.iOweMinor += r.iOweMinor;
    if (r.owedToMeMinor > 0) totals.owedToMeCount += 1;
    if (r.iOweMinor > 0) totals.iOweCount += 1;
    if (r.overdueDays > 0) totals.overdueCount += 1;
    totals.incomeItems += r.incomeCount;
    totals.expenseItems += r.expenseCount;
  }
  totals.netMinor = totals.owedToMeMinor - totals.iOweMinor;
  return { rows, totals };
}

export interface CloseSummary {
  count: number;
  incomingMinor: number;
  outgoingMinor: number;
  netMinor: number;
}

/** What closing every open plan of a counterparty will book, whatever the screen's filters. */
export function closeSummary(counterpartyId: string, items: readonly OpenPlannedItem[]): CloseSummary {
  let count = 0;
  let incomingMinor = 0;
  let outgoingMinor = 0;
  for (const item of items) {
    if (item.counterpartyId !== counterpartyId) continue;
    const remaining = remainingOf(item);
    if (remaining <= 0) continue;
    count += 1;
    if (item.kind === 'income') incomingMinor += remaining;
    else outgoingMinor += remaining;
  }
  return { count, incomingMinor, outgoingMinor, netMinor: incomingMinor - outgoingMinor };
}

/** The row click opens the one plan's editor when the counterparty has exactly one entry. */
export const singlePlannedId = (row: ReceivableRow): string | null =>
  row.plannedItems.length === 1 ? row.plannedItems[0]!.id : null;
