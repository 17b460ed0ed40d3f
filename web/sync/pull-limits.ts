// The pull's limits, and the parts of the cursor both the engine and a pull pass read and write:
// held runs, bindings of devices to members, refusals and what this device pushed.
import type { RowIdMap } from './contracts';
import { farOfRecord } from './far-clocks';
import type { FieldClockIndex } from './merge';
import type { Envelope, HeldRun, Manifest, PullCursor, RefusedOwn } from './protocol';

/** What the pass needs of its engine: storage, store, clock and the shared lookups. */
export interface PullPassHost {
  readonly bookId: string;
  readonly target: string;
  readonly deviceId: string;
  readonly store: import('./contracts').LocalSyncStore;
  readonly adapter: import('./contracts').SyncStorageAdapter;
  readonly syncedTables: readonly string[];
  observe(hlc: string): void;
  progress(p: import('./protocol').SyncProgress): void;
  makeFetcher(manifest: Manifest, from: number, uris: Map<number, string>): Fetcher;
  lookUp(
    events: Envelope['events'],
    known: RowIdMap,
    index: FieldClockIndex,
    looked: Set<string>,
  ): Promise<unknown>;
  /** Envelopes whose failure this engine already counted: one pass counts one attempt. */
  readonly attemptedSeqs: Set<number>;
  /**
   * A listed envelope stored only after this device read past it, that may decide the envelopes
   * after it (a change of memberships, the member of a device an envelope after it bound): the
   * engine reads the log again from its start, as a device that reads it now does.
   */
  noteLate?(seq: number): void;
  recordPullError(e: unknown): Promise<void>;
}

export interface Fetcher {
  get(seq: number): Promise<Uint8Array>;
  dispose(): void;
}

export const HLC_TEXT = /^([0-9a-f]{16}):[0-9a-f]{4}:[0-9A-Za-z]{8}$/;

/** Missing envelopes one pass asks the storage for again, over all its runs. */
export const MAX_MISSING_PROBES_PER_PASS = 64;

/** Envelopes never read before that one pass may find missing; past this it reads on later. */
export const MAX_MISSING_READS_PER_PASS = 96;

/** Runs of known missing envelopes: past this, a new one joins the run before it. */
export const MAX_MISSING_RUNS = 16;

/** Seqs a merged missing run lists. */
export const MAX_MISSING_RUN_SEQS = 1024;

/** Runs kept per member (per device when none is named): past this, its newest run grows. */
export const MAX_HELD_RUNS_PER_MEMBER = 64;

/** Row keys kept per member for what waits behind its held envelopes. */
export const MAX_HELD_ROWS_PER_MEMBER = 4096;

/** Longest device or member id taken: the ids are kept in the cursor. */
export const MAX_ID_CHARS = 128;

/** Devices whose member the log fixed, kept beside the cursor. */
export const MAX_BOUND_DEVICES = 1024;

/** Envelopes this device remembers pushing. */
export const MAX_OWN_PUSHED = 256;

/** A row key longer than this is not kept for what waits behind. */
export const MAX_HELD_ROW_KEY_CHARS = 256;

/** Row key characters kept per member for what waits behind its held envelopes. */
export const MAX_HELD_ROW_CHARS_PER_MEMBER = 32 * 1024;

/** Joining actors the held runs name; past this, every joining actor waits behind them. */
export const MAX_HELD_JOINERS = 256;

/** Fields of a membership row that are no change of membership: what any member writes of its own. */
export const HINT_FIELDS = new Set([
  'member_hint_display_name',
  'member_hint_email',
  'updated_at',
  'hlc',
  'device_id',
  'actor_member_id',
]);

type ClockProblem = { kind: 'malformed' | 'ahead'; hlc: string; at: number } | null;

/** A change of who is in the book or of a role: not a name hint. */
export const changesMembership = (envelope: Envelope): boolean =>
  envelope.events.some(
    (e) =>
      e.table === 'book_membership' &&
      (e.kind === 'delete' || Object.keys(e.fields).some((f) => !HINT_FIELDS.has(f))),
  );

/** The first clock of the envelope that is not a clock text, or the newest that lies beyond `limit`. */
export function clockProblem(envelope: Envelope, limit: number): ClockProblem {
  let ahead: ClockProblem = null;
  const check = (hlc: string): boolean => {
    const m = HLC_TEXT.exec(hlc);
    if (!m) return false;
    const at = Number.parseInt(m[1] as string, 16);
    if (!(at <= limit) && (ahead === null || at > ahead.at)) ahead = { kind: 'ahead', hlc, at };
    return true;
  };
  for (const e of envelope.events) {
    if (!check(e.hlc)) return { kind: 'malformed', hlc: e.hlc, at: 0 };
    if (e.kind === 'upsert') {
      for (const c of Object.values(e.field_clocks)) {
        if (!check(c)) return { kind: 'malformed', hlc: c, at: 0 };
      }
    }
  }
  return ahead;
}

/**
 * The refusals a cursor keeps for the engine, in their form, at most `MAX_OWN_PUSHED`: past that
 * the oldest two fold into one, so the first journal seq to push again from is never lost.
 */
export function refusalsOf(value: unknown): RefusedOwn[] {
  if (!Array.isArray(value)) return [];
  const out: RefusedOwn[] = [];
  for (const v of value as unknown[]) {
    if (!v || typeof v !== 'object') continue;
    const r = v as Record<string, unknown>;
    if (!Number.isSafeInteger(r.seq) || !Number.isSafeInteger(r.events) || typeof r.reason !== 'string')
      continue;
    out.push({
      seq: r.seq as number,
      events: r.events as number,
      reason: r.reason.slice(0, 256),
      ...(r.bound === true ? { bound: true as const } : {}),
      ...(Number.isSafeInteger(r.from) ? { from: r.from as number } : {}),
    });
  }
  return foldRefusals(out);
}

export function foldRefusals(list: RefusedOwn[]): RefusedOwn[] {
  while (list.length > MAX_OWN_PUSHED) {
    const [a, b] = list as [RefusedOwn, RefusedOwn];
    const from = a.from === undefined || b.from === undefined ? undefined : Math.min(a.from, b.from);
    list.splice(0, 2, {
      seq: a.seq,
      events: a.events + b.events,
      reason: a.reason,
      ...(a.bound && b.bound ? { bound: true as const } : {}),
      ...(from !== undefined ? { from } : {}),
    });
  }
  return list;
}

/** The envelopes this device recorded pushing that a pass has still to decide, for the cursor. */
export function ownPushedAbove(cursor: PullCursor, floor: number): Pick<PullCursor, 'ownPushed'> {
  if (!Array.isArray(cursor.ownPushed)) return {};
  return { ownPushed: cursor.ownPushed.filter((o) => o.seq > floor) };
}

/** The cursor with one more envelope this device pushed: its seq, hash and first journal seq. */
export function withOwnPushed(cursor: PullCursor, seq: number, hash: string, from: number): PullCursor {
  const own = (Array.isArray(cursor.ownPushed) ? cursor.ownPushed : []).filter((o) => o.seq !== seq);
  return { ...cursor, ownPushed: [...own, { seq, hash, from }].slice(-MAX_OWN_PUSHED) };
}

/**
 * The bindings of a cursor that still hold under a manifest: those made above its compaction. A
 * binding without its seq (an older cursor) counts as made at the seq the cursor stood at.
 */
export function bindingsAbove(
  cursor: Pick<PullCursor, 'devices' | 'deviceSeqs' | 'appliedSeq'>,
  compactionSeq: number,
): { devices: Map<string, string>; seqs: Map<string, number> } {
  // P5: a compaction drops the bindings below it
  const devices = new Map<string, string>();
  const seqs = new Map<string, number>();
  const known = cursor.deviceSeqs && typeof cursor.deviceSeqs === 'object' ? cursor.deviceSeqs : {};
  for (const [device, member] of Object.entries(cursor.devices ?? {})) {
    if (typeof member !== 'string') continue;
    const at = Object.hasOwn(known, device) ? known[device] : cursor.appliedSeq;
    if (typeof at !== 'number' || !(at > compactionSeq)) continue;
    devices.set(device, member);
    seqs.set(device, at);
  }
  return { devices, seqs };
}

/** Held runs read from a cursor: older cursors kept one record per envelope. */
export function heldRunsOf(cursor: PullCursor): HeldRun[] {
  if (!Array.isArray(cursor.held)) return [];
  const out: HeldRun[] = [];
  for (const h of cursor.held as unknown[]) {
    if (!h || typeof h !== 'object') continue;
    const r = h as Record<string, unknown>;
    const reason = r.reason;
    if (reason !== 'clock-ahead' && reason !== 'missing' && reason !== 'behind') continue;
    const from = typeof r.from === 'number' ? r.from : typeof r.seq === 'number' ? r.seq : null;
    const to = typeof r.to === 'number' ? r.to : from;
    if (from === null || to === null || !Number.isSafeInteger(from) || !Number.isSafeInteger(to) || to < from)
      continue;
    out.push({
      deviceId: typeof r.deviceId === 'string' ? r.deviceId : '',
      memberId: typeof r.memberId === 'string' ? r.memberId : null,
      from,
      to,
      reason,
      count: typeof r.count === 'number' ? r.count : to - from + 1,
      // An older record has no time: it is looked at again now.
      until: typeof r.until === 'number' ? r.until : 0,
      ...(Array.isArray(r.rows)
        ? { rows: (r.rows as unknown[]).filter((x) => typeof x === 'string') as string[] }
        : {}),
      ...(r.membership === true ? { membership: true as const } : {}),
      ...(r.membership === true && Array.isArray(r.members)
        ? {
            members: (r.members as unknown[])
              .filter((x): x is string => typeof x === 'string' && x.length <= MAX_ID_CHARS)
              .slice(0, MAX_HELD_JOINERS),
          }
        : {}),
      ...(r.joining === true ? { joining: true as const } : {}),
      ...(r.joining === true && Array.isArray(r.joiners)
        ? {
            joiners: (r.joiners as unknown[])
              .filter((x): x is string => typeof x === 'string' && x.length <= MAX_ID_CHARS)
              .slice(0, MAX_HELD_JOINERS),
          }
        : {}),
      ...(reason !== 'missing' ? farOfRecord(r) : {}),
      ...(typeof r.probe === 'number' ? { probe: r.probe } : {}),
      ...(typeof r.probedAt === 'number' ? { probedAt: r.probedAt } : {}),
      ...(r.unread === true && reason === 'missing' ? { unread: true as const } : {}),
      ...(Array.isArray(r.seqs) && reason === 'missing'
        ? {
            seqs: (r.seqs as unknown[])
              .filter(
                (x): x is number => Number.isSafeInteger(x) && (x as number) >= from && (x as number) <= to,
              )
              .slice(0, MAX_MISSING_RUN_SEQS),
          }
        : {}),
    });
  }
  return out.sort((a, b) => a.from - b.from);
}
