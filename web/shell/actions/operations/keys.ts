// The keys a change of operations touches, read before it is written, so the reload after it
// reads again only what moved.
import type { ReadyStore } from '@data/store';
import type { TransactionRow } from '@repositories/rows';
import { type RowsFrom, type RuleOf, rowsAround, ruleTemplates } from '@repositories/touched-rows';
import { type Touched, touchedBy } from '../../loaders/book';

/**
 * The keys of these operations and of every row a change of them moves with them: the other
 * side of a transfer, the plans they pay and the payments of a plan (a plan its payments no
 * longer close counts again, under its own keys).
 */
export async function keysAround(
  store: ReadyStore,
  from: RowsFrom,
  /** Name the rows too: the change writes these and no others. */
  withRows = false,
  /** Gets the rows read, as they stand before the change. */
  seen?: (rows: TransactionRow[]) => void,
): Promise<Touched> {
  const named = 'ids' in from ? from.ids : [];
  if ('ids' in from && named.length === 0) return touchedBy([]);
  const { rows, crossBook } = await rowsAround(store.db, from);
  seen?.(rows);
  const touched = touchedBy(rows);
  // A side of a transfer between books takes its other side along (a delete does).
  if (crossBook) touched.otherBooks = true;
  return withRows
    ? { ...touched, rows: [...new Set([...named, ...rows.map((r) => String(r.id))])] }
    : touched;
}

export function joined(...all: Touched[]): Touched {
  const out = touchedBy([]);
  for (const t of all) {
    if (t.rows) out.rows = [...(out.rows ?? []), ...t.rows];
    if (t.otherBooks) out.otherBooks = true;
    for (const k of t.accounts) out.accounts.add(k);
    for (const k of t.categories) out.categories.add(k);
    for (const k of t.counterparties) out.counterparties.add(k);
  }
  return out;
}

/** The keys of the values a drawer hands over. */
export const keysOf = (
  v: { accountId?: string; categoryId?: string | null; counterpartyId?: string | null }[],
) =>
  touchedBy(
    v.map((x) => ({
      account_id: x.accountId ?? null,
      category_id: x.categoryId,
      counterparty_id: x.counterpartyId,
    })),
  );

/** The keys and rows of both sides of a transfer, in one read. */
export const transferKeys = (store: ReadyStore, linkId: string): Promise<Touched> =>
  keysAround(store, { transferLinkId: linkId }, true);

/** The keys of a rule's live rows and of its template, which its later repeats take. */
export async function ruleKeys(store: ReadyStore, rule: RuleOf): Promise<Touched> {
  const [rows, templates] = await Promise.all([
    keysAround(store, { liveRowsOf: rule }),
    ruleTemplates(store.db, rule),
  ]);
  const fromTemplates = templates.map((template) => {
    let t: Partial<Record<'accountId' | 'categoryId' | 'counterpartyId', unknown>> = {};
    try {
      t = JSON.parse(template) ?? {};
    } catch {
      // An unreadable template writes no repeats.
    }
    const key = (v: unknown) => (typeof v === 'string' ? v : null);
    return {
      account_id: key(t.accountId),
      category_id: key(t.categoryId),
      counterparty_id: key(t.counterpartyId),
    };
  });
  return joined(rows, touchedBy(fromTemplates));
}

/** `ruleKeys` of the rule an operation repeats, with the operation's own keys. */
export const seriesKeys = async (store: ReadyStore, id: string): Promise<Touched> =>
  joined(...(await Promise.all([keysAround(store, { ids: [id] }), ruleKeys(store, { repeatedBy: id })])));
