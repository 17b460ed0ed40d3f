// A device's own change merged again over its book (after a reset, or a restore before its copy
// goes to everyone) meets the clock of that very change wherever the book took the value back: a
// restore puts back the backup's values under the clocks the rows had since. The clock is this
// change's own, so the field is this change's to write; only newer clocks hold against it.
import { FieldClockIndex, fieldKey, TOMBSTONE_FIELD } from './merge';
import type { EnvelopeEvent } from './protocol';

/** The index without the field clocks these own events wrote themselves. */
export function withoutOwnClocks(index: FieldClockIndex, events: readonly EnvelopeEvent[]): FieldClockIndex {
  const own = new Set<string>();
  for (const e of events) {
    const clocks: [string, string][] =
      e.kind === 'delete'
        ? [[TOMBSTONE_FIELD, e.hlc]]
        : Object.keys(e.fields).map((f) => [f, e.field_clocks[f] ?? e.hlc]);
    for (const [field, hlc] of clocks) {
      const key = fieldKey(e.table, e.row_id, field);
      if (index.clocks.get(key) === hlc) own.add(key);
    }
  }
  if (own.size === 0) return index;
  const next = FieldClockIndex.fromSnapshot([...index.clocks].filter(([key]) => !own.has(key)));
  for (const [key, hlc] of index.tombstones) next.tombstones.set(key, hlc);
  return next;
}
