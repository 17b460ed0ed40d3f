// The journal's pending events as envelope events, cut into envelopes.
import type { PendingEvent } from '../contracts';
import { payloadFields } from '../envelope';
import { ENVELOPE_MAX_BYTES, ENVELOPE_MAX_EVENTS, type EnvelopeEvent } from '../protocol';

/** Journal rows as envelope events: the written columns, each stamped with the event's clock. */
export function toEnvelopeEvents(events: readonly PendingEvent[]): EnvelopeEvent[] {
  return events.map((e) => {
    if (e.op === 'delete') {
      return { id: e.id, hlc: e.hlc, kind: 'delete', table: e.table_name, row_id: e.row_id };
    }
    const fields = payloadFields(e.payload);
    const field_clocks: Record<string, string> = {};
    for (const k of Object.keys(fields)) field_clocks[k] = e.hlc;
    return {
      id: e.id,
      hlc: e.hlc,
      kind: 'upsert',
      table: e.table_name,
      row_id: e.row_id,
      fields,
      field_clocks,
    };
  });
}

/** Cuts pending events into envelopes of at most ENVELOPE_MAX_EVENTS events and about ENVELOPE_MAX_BYTES. */
export function chunkPendingEvents(events: readonly PendingEvent[]): PendingEvent[][] {
  const out: PendingEvent[][] = [];
  let current: PendingEvent[] = [];
  let bytes = 0;
  for (const e of events) {
    const size = e.payload.length * 3 + 256;
    if (current.length > 0 && (current.length >= ENVELOPE_MAX_EVENTS || bytes + size > ENVELOPE_MAX_BYTES)) {
      out.push(current);
      current = [];
      bytes = 0;
    }
    current.push(e);
    bytes += size;
  }
  if (current.length > 0) out.push(current);
  return out;
}

/** Envelopes' worth of events from pages, as `chunkPendingEvents` makes them of one list. */
export async function* pendingChunks(pages: AsyncIterable<PendingEvent[]>): AsyncGenerator<PendingEvent[]> {
  let carry: PendingEvent[] = [];
  for await (const page of pages) {
    const chunks = chunkPendingEvents(carry.length === 0 ? page : carry.concat(page));
    carry = chunks.pop() ?? [];
    yield* chunks;
  }
  if (carry.length > 0) yield carry;
}
