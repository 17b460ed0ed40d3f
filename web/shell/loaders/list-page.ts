// What the operations list asks of the book for the page it shows: the whole days' totals, which
// the loaded rows may hold only in part, and the other accounts of transfers whose other side is
// not loaded.
import type { ReadyStore } from '@data/store';
import { dayTotals, type TransactionFilter, transferPartners } from '@repositories/transactions';

/** At most this many days are asked at once: a page of 20 rows spans at most 20. */
const MAX_DAYS = 64;

const nextMidnight = (day: number) => {
  const d = new Date(day);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
};

export async function readListPage(
  store: ReadyStore,
  query: TransactionFilter,
  ask: { days: readonly number[]; transfers: readonly string[] },
): Promise<{ dayTotals: Map<number, Map<string, number>>; partners: Map<string, string> }> {
  const days = ask.days.filter((d) => Number.isFinite(d)).slice(0, MAX_DAYS);
  const [sums, partners] = await Promise.all([
    dayTotals(
      store.db,
      query,
      days.map((d) => [d, nextMidnight(d)] as const),
      // A business book's screens count neither side of a transfer between books.
      { withoutCrossBook: store.book.kind === 'business' },
    ),
    transferPartners(store.db, ask.transfers.slice(0, MAX_DAYS)),
  ]);
  return { dayTotals: new Map(days.map((d, i) => [d, sums.get(i) ?? new Map()])), partners };
}
