// This device's unsent journal events, read in pages: a large book's in one answer would pass the
// host's answer cap, and a push that re-read them all per envelope would grow with their square.
import type { LocalSyncStore, PendingEvent, PendingSummary } from './contracts';
import { ENVELOPE_MAX_EVENTS } from './protocol';

/** One page: an envelope's worth, so no answer holds more than a few envelopes' bytes. */
export const PENDING_PAGE = ENVELOPE_MAX_EVENTS;

/** Pages of the events above `after`, up to `upTo` (inclusive), in seq order. */
export async function* pendingPages(
  store: Pick<LocalSyncStore, 'listPendingEvents'>,
  after: number,
  upTo = Number.POSITIVE_INFINITY,
): AsyncGenerator<PendingEvent[]> {
  let from = after;
  while (from < upTo) {
    // A page may be shorter than asked (the store bounds its bytes too): only an empty one ends.
    const page = await store.listPendingEvents(from, PENDING_PAGE);
    const within = page.filter((e) => e.seq > from && e.seq <= upTo);
    if (within.length === 0) return;
    yield within;
    if (within.length < page.length) return;
    from = (within[within.length - 1] as PendingEvent).seq;
  }
}

/** The events above `after` and below `before`, summarised: by the store's own count when it has one. */
export async function summarizePending(
  store: Pick<LocalSyncStore, 'listPendingEvents' | 'summarizePending'>,
  after: number,
  before?: number,
): Promise<PendingSummary> {
  if (store.summarizePending) return store.summarizePending(after, before);
  const out: PendingSummary = { count: 0, lastSeq: null, firstMembershipSeq: null, lastMembershipSeq: null };
  const upTo = before === undefined ? Number.POSITIVE_INFINITY : before - 1;
  for await (const page of pendingPages(store, after, upTo)) {
    for (const e of page) {
      out.count += 1;
      out.lastSeq = e.seq;
      if (e.table_name !== 'book_membership') continue;
      out.firstMembershipSeq ??= e.seq;
      out.lastMembershipSeq = e.seq;
    }
  }
  return out;
}

/** True when any event lies above `after`. */
export async function hasPending(
  store: Pick<LocalSyncStore, 'listPendingEvents'>,
  after: number,
): Promise<boolean> {
  return (await store.listPendingEvents(after, 1)).some((e) => e.seq > after);
}
