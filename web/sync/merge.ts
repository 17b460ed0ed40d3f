// The merge: one envelope's events against what this device knows, field by field, last writer
// wins on clock texts. Its output is an apply plan; nothing here touches the database.
import type { Hlc } from '@data/hlc';
import {
  LOG_ORDER_COLUMNS,
  LOG_ORDERED_TABLES,
  type LogPosition,
  logOrderClock,
  nameDigest,
} from '@repositories/unique-pairs';
import { type ApplyInsert, type ApplyPlan, emptyPlan } from './apply-plan';
import type { EnvelopeEvent } from './protocol';

/**
 * The clock of a row's soft delete, kept beside its field clocks. It takes part in the row's
 * maximum, so that a later write brings the row back and an older one does not, on every device
 * alike, whatever order the envelopes arrive in.
 */
export const TOMBSTONE_FIELD = 'deleted_at';

/**
 * Tables where a removal wins over a later change of the row's other fields: the service drops a
 * removed member at once, so a role changed by a device that had not seen the removal must not put
 * the member back, on any device. Only a write of the tombstone field itself, later than the
 * removal, returns such a row.
 */
const REMOVAL_WINS: ReadonlySet<string> = new Set(['book_membership']);

/** Whether this upsert brings back a row deleted at `tomb`. */
function returnsFrom(event: Extract<EnvelopeEvent, { kind: 'upsert' }>, tomb: Hlc): boolean {
  if (!REMOVAL_WINS.has(event.table)) return tomb < event.hlc;
  if (!Object.hasOwn(event.fields, TOMBSTONE_FIELD) || event.fields[TOMBSTONE_FIELD] !== null) return false;
  return tomb < (event.field_clocks[TOMBSTONE_FIELD] ?? event.hlc);
}

export const fieldKey = (table: string, row: string, field: string) => `${table}:${row}:${field}`;
export const rowKey = (table: string, row: string) => `${table}:${row}`;

export class FieldClockIndex {
  readonly clocks = new Map<string, Hlc>();
  readonly rowMax = new Map<string, Hlc>();
  /** Rows soft-deleted here, by row key, with the clock of the delete. */
  readonly tombstones = new Map<string, Hlc>();

  static fromSnapshot(entries?: ReadonlyMap<string, Hlc> | Iterable<[string, Hlc]>): FieldClockIndex {
    const index = new FieldClockIndex();
    if (entries) index.addLoaded(entries);
    return index;
  }

  addLoaded(entries: Iterable<[string, Hlc]>): void {
    for (const [key, hlc] of entries) {
      if (this.clocks.has(key)) continue;
      this.clocks.set(key, hlc);
      const cut = key.lastIndexOf(':');
      if (cut > 0) this.bumpRowMax(key.slice(0, cut), hlc);
    }
  }

  /** Marks rows loaded as soft-deleted; their delete clock is their tombstone field's clock. */
  addTombstones(rowKeys: Iterable<string>): void {
    for (const key of rowKeys) {
      const hlc = this.clocks.get(`${key}:${TOMBSTONE_FIELD}`);
      this.tombstones.set(key, hlc ?? '');
    }
  }

  getField(table: string, row: string, field: string): Hlc | null {
    return this.clocks.get(fieldKey(table, row, field)) ?? null;
  }

  setField(table: string, row: string, field: string, hlc: Hlc): void {
    this.clocks.set(fieldKey(table, row, field), hlc);
    this.bumpRowMax(rowKey(table, row), hlc);
  }

  markRow(table: string, row: string, hlc: Hlc): void {
    this.bumpRowMax(rowKey(table, row), hlc);
  }

  getRowMax(table: string, row: string): Hlc | null {
    return this.rowMax.get(rowKey(table, row)) ?? null;
  }

  bumpRowMax(key: string, hlc: Hlc): void {
    const current = this.rowMax.get(key);
    if (current === undefined || current < hlc) this.rowMax.set(key, hlc);
  }
}

/**
 * Where the envelope at this seq may put rows on their names: per row, its last event that
 * carries a name, with the digest of that name, and whether the envelope brings the row back
 * from a delete. Names are read from the events alone, won or not, so every device that reads
 * the log, the writer too, derives the same. A return is an event that sends `deleted_at: null`
 * and no name, as a restore does; a reader counts it only where the merge found the row deleted
 * (`returned`), so a member cannot move another's row by restoring what was never deleted.
 */
export function logOrderOf(
  seq: number,
  events: readonly EnvelopeEvent[],
  returned?: (table: string, row: string) => boolean,
): LogPosition[] {
  const out = new Map<
    string,
    { table: string; row_id: string; index: number; name?: unknown; restores: boolean }
  >();
  events.forEach((e, index) => {
    if (e.kind !== 'upsert' || !LOG_ORDERED_TABLES.has(e.table)) return;
    if (!LOG_ORDER_COLUMNS.some((c) => Object.hasOwn(e.fields, c))) return;
    const key = rowKey(e.table, e.row_id);
    const had = out.get(key);
    const named = Object.hasOwn(e.fields, 'name');
    out.set(key, {
      table: e.table,
      row_id: e.row_id,
      index,
      ...(named ? { name: e.fields.name } : had && 'name' in had ? { name: had.name } : {}),
      restores:
        (had?.restores ?? false) ||
        (!named && Object.hasOwn(e.fields, 'deleted_at') && e.fields.deleted_at === null),
    });
  });
  return [...out.values()].map((r) => {
    const unnamed = !('name' in r);
    return {
      table: r.table,
      row_id: r.row_id,
      hlc: logOrderClock(seq, r.index, nameDigest(unnamed ? '' : r.name)),
      returns: r.restores && (returned ? returned(r.table, r.row_id) : true),
      unnamed,
    };
  });
}

/**
 * The clock of a tag's or counterparty's name as the log gave it: raised by the log's envelopes
 * alone (as a pull reads them, or as this device's own lands with nothing unread below it), never
 * by this device's writes still pending. Kept as a field clock, so snapshots carry it; no column
 * has that name, so no envelope can carry one.
 */
export const LOG_NAME_FIELD = '_log_name';

export interface LogName {
  table: string;
  row_id: string;
  hlc: string;
}

/**
 * Of the places an envelope may give its rows, the renames that hold the row's name by the log's
 * clock of it (`names`: row key -> that clock, raised here for those that hold). A rename that
 * loses keeps the row where it is: its place goes on as an unnamed one, which moves the row only
 * on a return from a delete, keeping its name's digest. Every device reads the log's clock alike,
 * whatever it wrote itself and has not pushed.
 */
export function placesThatHold(
  events: readonly EnvelopeEvent[],
  positions: readonly LogPosition[],
  names: Map<string, string>,
): { positions: LogPosition[]; names: LogName[] } {
  const clocks = new Map<string, string>();
  for (const e of events) {
    if (e.kind === 'upsert' && LOG_ORDERED_TABLES.has(e.table) && Object.hasOwn(e.fields, 'name'))
      clocks.set(rowKey(e.table, e.row_id), e.field_clocks.name ?? e.hlc);
  }
  const raised: LogName[] = [];
  const out = positions.map((p) => {
    const key = rowKey(p.table, p.row_id);
    const clock = clocks.get(key);
    if (p.unnamed || clock === undefined) return p;
    if (clock > (names.get(key) ?? '')) {
      names.set(key, clock);
      raised.push({ table: p.table, row_id: p.row_id, hlc: clock });
      return p;
    }
    return { ...p, unnamed: true };
  });
  return { positions: out, names: raised };
}

/** Whether the plan clears the row's delete (ask only of a row the index holds deleted). */
export const returnsRow = (plan: ApplyPlan, table: string, row: string): boolean =>
  plan.fieldUpdates.some(
    (u) => u.table === table && u.row_id === row && u.field === TOMBSTONE_FIELD && u.value === null,
  );

export interface ResolveOptions {
  knownRows: Map<string, Set<string>>;
  clockIndex?: FieldClockIndex;
  fieldClocks?: { clocks: ReadonlyMap<string, Hlc> };
}

const isKnown = (known: Map<string, Set<string>>, table: string, row: string) =>
  known.get(table)?.has(row) ?? false;

export function resolveEvents(events: readonly EnvelopeEvent[], options: ResolveOptions): ApplyPlan {
  const index = options.clockIndex ?? FieldClockIndex.fromSnapshot(options.fieldClocks?.clocks);
  const known = options.knownRows;
  const plan = emptyPlan();
  const pending = new Map<string, ApplyInsert>();

  for (const event of events) {
    const key = rowKey(event.table, event.row_id);
    if (event.kind === 'delete') {
      const max = REMOVAL_WINS.has(event.table)
        ? index.getField(event.table, event.row_id, TOMBSTONE_FIELD)
        : index.getRowMax(event.table, event.row_id);
      if (max !== null && !(max < event.hlc)) continue;
      // A row inserted earlier in this envelope arrives deleted rather than not at all: rows
      // written beside it may name it, and the writer keeps it as a deleted row too.
      const earlier = plan.deletes.findIndex((d) => d.table === event.table && d.row_id === event.row_id);
      if (earlier >= 0) plan.deletes.splice(earlier, 1);
      plan.deletes.push({ table: event.table, row_id: event.row_id, hlc: event.hlc });
      index.tombstones.set(key, event.hlc);
      index.setField(event.table, event.row_id, TOMBSTONE_FIELD, event.hlc);
      continue;
    }

    const clockOf = (field: string) => event.field_clocks[field] ?? event.hlc;
    const insert = pending.get(key);
    if (insert) {
      const tomb = index.tombstones.get(key);
      if (tomb !== undefined && returnsFrom(event, tomb)) {
        const at = plan.deletes.findIndex((d) => d.table === event.table && d.row_id === event.row_id);
        if (at >= 0) plan.deletes.splice(at, 1);
        index.tombstones.delete(key);
        index.setField(event.table, event.row_id, TOMBSTONE_FIELD, event.hlc);
      }
      for (const [field, value] of Object.entries(event.fields)) {
        const clock = clockOf(field);
        const local = index.getField(event.table, event.row_id, field);
        if (local !== null && !(local < clock)) continue;
        insert.fields[field] = value;
        insert.field_clocks[field] = clock;
        index.setField(event.table, event.row_id, field, clock);
      }
      index.markRow(event.table, event.row_id, event.hlc);
      continue;
    }

    if (!isKnown(known, event.table, event.row_id)) {
      // A row deleted after this write, known here only by its tombstone (a snapshot drops the row).
      const tomb = index.getField(event.table, event.row_id, TOMBSTONE_FIELD);
      if (tomb !== null && !returnsFrom(event, tomb)) continue;
      const created: ApplyInsert = {
        table: event.table,
        row_id: event.row_id,
        fields: { ...event.fields },
        field_clocks: { ...event.field_clocks },
        hlc: event.hlc,
      };
      plan.inserts.push(created);
      pending.set(key, created);
      for (const [field, clock] of Object.entries(event.field_clocks)) {
        index.setField(event.table, event.row_id, field, clock);
      }
      index.markRow(event.table, event.row_id, event.hlc);
      continue;
    }

    const tomb = index.tombstones.get(key);
    if (tomb !== undefined && returnsFrom(event, tomb)) {
      plan.fieldUpdates.push({
        table: event.table,
        row_id: event.row_id,
        field: TOMBSTONE_FIELD,
        value: null,
        hlc: event.hlc,
      });
      index.tombstones.delete(key);
      index.setField(event.table, event.row_id, TOMBSTONE_FIELD, event.hlc);
    }
    for (const [field, value] of Object.entries(event.fields)) {
      const clock = clockOf(field);
      const local = index.getField(event.table, event.row_id, field);
      if (local !== null && !(local < clock)) continue;
      plan.fieldUpdates.push({ table: event.table, row_id: event.row_id, field, value, hlc: clock });
      index.setField(event.table, event.row_id, field, clock);
    }
    index.markRow(event.table, event.row_id, event.hlc);
  }
  return plan;
}
