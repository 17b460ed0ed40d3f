// What a change of operations names of what it wrote, and what its new rows add to the figures.
import type { TransactionRow } from '@repositories/rows';

/** The keys whose figures a change of operations may have moved: those of its rows before and after. */
export interface Touched {
  accounts: Set<string>;
  categories: Set<string>;
  counterparties: Set<string>;
  /**
   * One new completed operation that no plan or transfer is tied to: its account's balance moves
   * by its signed amount and the book's count by one, without summing the book's rows again.
   */
  added?: { accountId: string; amountMinor: number; occurredAt?: number; id?: string };
  /**
   * Every operation the change wrote (created, edited or deleted), when no other row's place in
   * the list can have moved: the list's first page is then mended in memory from these rows
   * alone, those not `inserted` read again. Absent, the page is read again.
   */
  rows?: string[];
  /**
   * The rows the change inserted, as the database holds them: where a new row belongs is known
   * without reading it again, and, when it wrote no others, what it adds to its account.
   */
  inserted?: TransactionRow[];
  /**
   * Rows the change updated, as the database holds them now, that no live plan link names:
   * whether the list shows them is known without reading them again.
   */
  updated?: TransactionRow[];
  /**
   * The `updated` rows as they stood before the change: with both, what the change moved is
   * counted in memory, as for an inserted row.
   */
  replaced?: TransactionRow[];
  /**
   * The change wrote in other books too (a transfer between books): their summaries and the ids
   * of the operations tied across books are read again.
   */
  otherBooks?: boolean;
  /** `loadMark` of the state before the change was written. */
  mark?: number;
  /**
   * What the change does once its data is in (count the change, close the drawer): called in
   * the same turn as the state change that brings the data, so the screen renders once.
   */
  settle?: () => void;
}

type TouchedRow = {
  account_id?: string | null;
  category_id?: string | null;
  counterparty_id?: string | null;
};

export function touchedBy(rows: readonly (TouchedRow | null | undefined)[]): Touched {
  const t: Touched = { accounts: new Set(), categories: new Set(), counterparties: new Set() };
  for (const r of rows) {
    if (!r) continue;
    if (r.account_id) t.accounts.add(r.account_id);
    if (r.category_id) t.categories.add(r.category_id);
    if (r.counterparty_id) t.counterparties.add(r.counterparty_id);
  }
  return t;
}

/** A new row as the figures count it. */
interface Addition {
  accountId: string;
  amountMinor: number;
  occurredAt?: number;
  currency?: string;
  /** Counted in the balances and the book's count. */
  completed: boolean;
  /** Counted in the month totals too: completed and not a transfer. */
  counts: boolean;
  /** A row as it stood before an update: what it counted is taken away. */
  removed?: boolean;
}

/** How many more operations the book counts after these additions. */
export const countedMore = (adds: readonly Addition[]) =>
  adds.reduce((n, a) => n + (a.completed ? (a.removed ? -1 : 1) : 0), 0);

/**
 * What the change added, when it only inserted rows on accounts the last load knew; null when
 * it wrote anything else, so the touched accounts are summed again.
 */
export function additionsOf(touched: Touched, accounts: ReadonlySet<string>): Addition[] | null {
  // Without the mark a full reload landing after the write would be counted on twice.
  if (touched.mark === undefined) return null;
  const inserted = touched.inserted;
  const updated = touched.updated ?? [];
  const replaced = touched.replaced ?? [];
  const known = new Set([...(inserted ?? []), ...updated].map((r) => r.id));
  if (
    (inserted || updated.length > 0) &&
    touched.rows?.every((id) => known.has(id)) &&
    updated.every((r) => replaced.some((b) => b.id === r.id))
  ) {
    const before = replaced.filter((b) => updated.some((r) => r.id === b.id));
    const all = [...(inserted ?? []), ...updated, ...before];
    if (!all.every((r) => accounts.has(r.account_id))) return null;
    const of = (r: TransactionRow, removed: boolean): Addition => {
      const completed = r.status === 'completed' && r.deleted_at === null;
      return {
        accountId: r.account_id,
        amountMinor: r.amount_minor,
        occurredAt: r.occurred_at,
        currency: r.currency,
        completed,
        counts: completed && r.kind !== 'transfer',
        ...(removed ? { removed } : {}),
      };
    };
    return [...(inserted ?? []), ...updated].map((r) => of(r, false)).concat(before.map((r) => of(r, true)));
  }
  const a = touched.added;
  if (!a || !accounts.has(a.accountId)) return null;
  return [{ ...a, completed: true, counts: true }];
}
