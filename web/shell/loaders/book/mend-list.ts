// The list's first page, its count and the recent operations, mended from the rows a change wrote.
import type { ReadyStore } from '@data/store';
import type { TransactionRow } from '@repositories/rows';
import {
  listedAmong,
  listsNewRow,
  listTransactions,
  type TransactionFilter,
} from '@repositories/transactions';
import { type AppState, TRANSACTIONS_PAGE_SIZE } from '../../state';
import { RECENT_READ, RECENT_SHOWN } from './figures';
import type { Touched } from './touched';

/** The list's order: newest first, then by id, both descending, as the page's query sorts. */
function listOrder(a: TransactionRow, b: TransactionRow): number {
  if (a.occurred_at !== b.occurred_at) return b.occurred_at - a.occurred_at;
  return a.id < b.id ? 1 : a.id > b.id ? -1 : 0;
}

/**
 * The first page after the given rows were written, from the rows loaded before: those rows
 * taken out, the ones the query lists now put in their places. Past the last loaded row of an
 * unfinished list nothing is known, so a row that moves there leaves the page, and a page left
 * short asks `more` for the rows after that last one.
 */
export async function mendPage(
  prev: readonly TransactionRow[],
  complete: boolean,
  written: ReadonlySet<string>,
  listed: readonly TransactionRow[],
  more: (after: TransactionRow, limit: number) => Promise<TransactionRow[]>,
  pageSize = TRANSACTIONS_PAGE_SIZE,
): Promise<TransactionRow[]> {
  const horizon = complete ? null : prev[prev.length - 1];
  const known = prev.filter((r) => !written.has(r.id));
  for (const r of listed) if (!horizon || listOrder(r, horizon) <= 0) known.push(r);
  known.sort(listOrder);
  if (known.length >= pageSize || !horizon) return known.slice(0, pageSize);
  return [...known, ...(await more(horizon, pageSize - known.length))];
}

/**
 * The written rows the query lists now, each decided from the row itself when the change
 * inserted or updated it with its row in hand and the query asks nothing only the database
 * answers, the rest by one read.
 */
async function listedNow(
  db: ReadyStore['db'],
  query: TransactionFilter,
  written: readonly string[],
  inserted: ReadonlyMap<string, TransactionRow>,
  updated: ReadonlyMap<string, TransactionRow>,
): Promise<TransactionRow[]> {
  const out: TransactionRow[] = [];
  const ask: string[] = [];
  for (const id of written) {
    const row = inserted.get(id) ?? updated.get(id);
    const lists = row ? listsNewRow(query, row) : undefined;
    if (lists === undefined) ask.push(id);
    else if (lists && row) out.push(row);
  }
  for (const { row, listed } of (await listedAmong(db, query, ask)).values()) if (listed) out.push(row);
  return out;
}

/** The recent operations are the whole list's first rows: the query restricts nothing but the book. */
const listsWholeBook = (query: TransactionFilter) =>
  Object.keys(query).length === 1 && query.bookId !== undefined;

/**
 * The list's first page, its count and the recent operations after a change that names the
 * rows it wrote, from the state before it and those rows alone; null (all three read again)
 * when the change names none or the list was read under another query.
 */
export function mendedRows(
  store: ReadyStore,
  query: TransactionFilter,
  before: AppState,
  touched: Touched,
  added: Touched['added'] | null,
): { page: Promise<TransactionRow[]>; total?: Promise<number>; recent?: Promise<TransactionRow[]> } | null {
  const written = touched.rows;
  if (!written || JSON.stringify(query) !== JSON.stringify(before.lastQuery)) return null;
  const { db } = store;
  const inserted = new Map((touched.inserted ?? []).map((r) => [r.id, r]));
  const fresh = new Set([...inserted.keys(), ...(added?.id ? [added.id] : [])]);
  const updated = new Map((touched.updated ?? []).map((r) => [r.id, r]));
  const listed = listedNow(db, query, written, inserted, updated);
  const page = listed.then((rows) =>
    mendPage(before.transactions, before.nextCursor === null, new Set(written), rows, (after, limit) =>
      listTransactions(db, { ...query, cursor: { occurredAt: after.occurred_at, id: after.id }, limit }),
    ),
  );
  // Whether a written row was listed before is known from the loaded rows, unless it lay past them.
  const loaded = new Set(before.transactions.map((r) => r.id));
  const told = before.nextCursor === null || written.every((id) => fresh.has(id) || loaded.has(id));
  const total = told
    ? listed.then(
        (rows) => before.transactionsTotal - written.filter((id) => loaded.has(id)).length + rows.length,
      )
    : undefined;
  // The recent operations of the whole book are the first rows of its list.
  if (listsWholeBook(query))
    return { page, ...(total ? { total } : {}), recent: page.then((p) => p.slice(0, RECENT_READ)) };
  // The first shown recent operations stay shown unless a newer one comes first: with all of them
  // there, one new operation takes its place among them.
  const prevRecent = before.summaryStats?.recent ?? [];
  const row = added?.id ? inserted.get(added.id) : undefined;
  const recent =
    row && written.length === 1 && prevRecent.length === RECENT_SHOWN
      ? row.status !== 'completed'
        ? Promise.resolve([...prevRecent])
        : row.kind !== 'transfer'
          ? Promise.resolve([...prevRecent, row].sort(listOrder).slice(0, RECENT_SHOWN))
          : undefined
      : (editedRecent(prevRecent, written, touched.updated, store.book.id) ?? undefined);
  return { page, ...(total ? { total } : {}), ...(recent ? { recent } : {}) };
}

/**
 * The shown recent operations after one operation, not a transfer, was edited, from those shown
 * before; null when they do not tell (fewer were shown, or the row left them for a place behind
 * the last shown, where one the last load did not keep may come first).
 */
function editedRecent(
  prev: readonly TransactionRow[],
  written: readonly string[],
  updated: readonly TransactionRow[] | undefined,
  bookId: string,
): Promise<TransactionRow[]> | null {
  const row = updated?.length === 1 && written.length === 1 ? updated[0] : undefined;
  const last = prev[RECENT_SHOWN - 1];
  if (!row || row.id !== written[0] || !last || prev.length !== RECENT_SHOWN || row.kind === 'transfer')
    return null;
  const rest = prev.filter((r) => r.id !== row.id);
  const shows = listsNewRow({ bookId, status: 'completed' }, row) === true;
  if (rest.length < prev.length && !(shows && listOrder(row, last) <= 0)) return null;
  return Promise.resolve((shows ? [...rest, row] : rest).sort(listOrder).slice(0, RECENT_SHOWN));
}
