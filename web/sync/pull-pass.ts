// One pass of the pull over the envelopes above the cursor. Every decision here follows from what
// every device reads alike (the log, the manifest, the memberships the log made), never from when
// this device first saw an envelope: this device's time may delay an envelope, never drop one.
//
// The roles that decide an envelope are those the log made before it, kept beside the cursor: the
// book here may already hold this device's own membership changes that come later in the log.
//
// Refused (skipped on every device alike, never tried again):
// - an envelope whose bytes differ from the manifest's hash, that breaks the chain, that carries a
//   clock that is not a clock text or a device or member id over 128 characters: dead letters at
//   once. Only bytes no index entry vouches for that do not parse are tried again (five passes);
// - an envelope of an actor the book gives no role, or a viewer; an actor the book has had (its
//   membership was deleted) is no joining editor: it comes back only by a new invitation;
// - an envelope of a device that the log shows writing as another member before: the first
//   envelope the log shows of a device above the compaction fixes its member. A compaction drops
//   the bindings below it on every device alike (a device that starts from its snapshot has none),
//   so a device id is bound by the same envelope everywhere;
// - a change of memberships by anyone but the owner, except the own editor membership of an actor
//   the book has no membership of (joining), and the hints of one's own row.
// - an envelope naming a member with bound keys that none of them signed, a key announced unsigned,
//   and a change of keys not signed by the owner (signing.ts): judged by the bindings below it.
// An envelope of this device refused so, one whose bytes it recorded pushing, is one the others do
// not hold: the engine brings the book back (engine.ts) and says which changes were not accepted.
// Another's envelope written in this device's id is decided as any other, and takes nothing back;
// when it bound the id to another member, the engine writes under a new id from then on and pushes
// again what the log refused of it for that binding alone.
//
// Waits (held; the cursor keeps it and later passes try it again, however long it takes):
// - an envelope with a clock more than 5 minutes ahead of this device's: until this device's clock
//   reaches it (less the 5 minutes). A pass does not even read it again before then;
// - behind it, only the envelopes that touch one of its rows; when it is an owner's change of a
//   membership (a row, its member or role, not a name hint), every later change of memberships and
//   the later envelopes of the members whose rows it changes (every envelope, where it gives the
//   book its first roles or may leave it none, or names more than 256), and when it is a joining
//   actor's own membership, the later envelopes of that actor (past 256 named, of every joining
//   actor). Both wait before their actor's role is judged: it is judged by the roles the log made
//   before it. Anyone else's envelope is judged alike before or after it, so it does not wait;
// - an envelope whose rows fail to apply while an earlier one waits (it may need that one's rows);
// - an envelope the manifest lists and the storage lacks: nothing waits behind it (its rows are
//   unknown). The pass reads on past it; once it has found 96 missing that it never read before,
//   it goes on at the manifest's index tail and leaves the rest to read in the next passes. Known
//   missing ones are asked for again 64 per pass, the runs asked longest ago first.
// A head the storage does not hold fails the pass before it applies anything: the engine looks for
// the real head by probing the stored names and reads up to it.
//
// Places of tags and counterparties among rows of one name: an envelope moves a row to its seq only
// when its name write wins on the log's clock of that name (kept as the row's `_log_name` field
// clock, raised by the log's envelopes alone), or when it brings the row back from a delete. Per
// row, envelopes apply in log order on every device (what waits behind a held one is what touches
// its rows), so every device, and the writer at its landing, derives the same places.
//
// Held envelopes are kept as runs per member the log knows, and the actors it does not know share
// one member's bound, so invented ids do not multiply it; the rows kept for what waits behind are
// bounded per member in count and in characters. Each once applied is never applied again, dead
// letters are kept only where a held run reads again, and a pass looks only at what may have
// changed, so its time does not grow with the number held.

import { isAbsentRow } from '@repositories/remote-apply';
import { LOG_ORDERED_TABLES } from '@repositories/unique-pairs';
import type { ApplyContext, ApplyPlan, FailedRow } from './apply-plan';
import type { CloudMemberRole, RowIdMap } from './contracts';
import { hashBytes, payloadFields, unpackEnvelope } from './envelope';
import { beyondList, matchList, rolesOfLog } from './member-bounds';
import {
  FieldClockIndex,
  LOG_NAME_FIELD,
  type LogName,
  logOrderOf,
  placesThatHold,
  resolveEvents,
  returnsRow,
  rowKey,
} from './merge';
import { pendingPages } from './pending';
import {
  type Envelope,
  EnvelopeApplyError,
  type EnvelopeEvent,
  EnvelopeMissingError,
  EnvelopeRejectedError,
  HeadMissingError,
  type HeldRun,
  isMemberRole,
  type LogMembership,
  MAX_ENVELOPE_APPLY_ATTEMPTS,
  MAX_REMOTE_CLOCK_SKEW_MS,
  type Manifest,
  type ManifestIndexEntry,
  type MemberRole,
  PULL_APPLY_GROUP_MAX_ENVELOPES,
  PULL_APPLY_GROUP_MAX_ROWS,
  type PullCursor,
  type PullResult,
  type RefusedOwn,
} from './protocol';
import { KeyRing, keyBindingsOf } from './signing';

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

/** How a refusal for a device bound to another member begins. */
const BOUND_REFUSAL = 'device ';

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

/** The one holder of every held envelope whose actor the log has no membership of yet. */
const JOINING = '\u0000joining';

/** Whose a held run is: its member, else its device, or the joining actors all together. */
const holderOfRun = (h: HeldRun) => (h.joining ? JOINING : (h.memberId ?? h.deviceId));

/** Fields of a membership row that are no change of membership: what any member writes of its own. */
const HINT_FIELDS = new Set([
  'member_hint_display_name',
  'member_hint_email',
  'updated_at',
  'hlc',
  'device_id',
  'actor_member_id',
]);

/** What a member other than the owner may change in its own membership row. */
const OWN_MEMBERSHIP_FIELDS = HINT_FIELDS;

/** The fields of a joining editor's own membership, with the values joining allows. */
const JOIN_FIELDS: Record<string, (value: unknown, actor: string) => boolean> = {
  id: () => true,
  book_id: () => true,
  member_id: (v, actor) => v === actor,
  role: (v) => v === 'editor',
  joined_at: () => true,
  created_at: () => true,
  deleted_at: (v) => v === null,
};

type ClockProblem = { kind: 'malformed' | 'ahead'; hlc: string; at: number } | null;

const planRows = (p: ApplyPlan) => p.inserts.length + p.fieldUpdates.length + p.deletes.length;
const touchesMembership = (p: ApplyPlan) =>
  p.inserts.some((i) => i.table === 'book_membership') ||
  p.fieldUpdates.some((u) => u.table === 'book_membership') ||
  p.deletes.some((d) => d.table === 'book_membership');

/** A change of who is in the book or of a role: not a name hint. */
export const changesMembership = (envelope: Envelope): boolean =>
  envelope.events.some(
    (e) =>
      e.table === 'book_membership' &&
      (e.kind === 'delete' || Object.keys(e.fields).some((f) => !HINT_FIELDS.has(f))),
  );

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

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

function foldRefusals(list: RefusedOwn[]): RefusedOwn[] {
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

interface GroupItem {
  seq: number;
  envelope: Envelope;
  plan: ApplyPlan;
  ctx: ApplyContext;
  /** The log's name clocks its renames raised, and what they were before. */
  names: LogName[];
  before: Map<string, string>;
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

export class PullPass {
  private readonly head: number;
  private roles = new Map<string, MemberRole>();
  private former = new Set<string>();
  private readonly index = FieldClockIndex.fromSnapshot();
  private readonly looked = new Set<string>();
  /** The log's clock of each tag's and counterparty's name, as it stood when the pass first met it. */
  private readonly logNames = new Map<string, string>();
  private known: RowIdMap = new Map();
  private readonly entries = new Map<number, ManifestIndexEntry>();
  private readonly uris = new Map<number, string>();
  private streak: PullCursor['failStreak'];
  private group: GroupItem[] = [];
  private groupRows = 0;
  /** Runs held after this pass, and the runs carried over untouched. */
  private readonly held: HeldRun[] = [];
  /** Row key -> the smallest seq of a held envelope that touches it. */
  private readonly heldRows = new Map<string, number>();
  /** Seq of the first held envelope that changes a membership: changes of memberships after it wait. */
  private holdAllAfter = Number.POSITIVE_INFINITY;
  /** Past a held change of memberships that names none of its members: everything after it waits. */
  private holdEveryoneAfter = Number.POSITIVE_INFINITY;
  /** Member -> seq of the first held change of its membership: its envelopes after it wait. */
  private readonly heldMembers = new Map<string, number>();
  /** Membership row -> member, read from the store where the cursor keeps no memberships. */
  private readonly rowMembers = new Map<string, string>();
  private readonly settled: Set<number>;
  private probes = 0;
  /** Envelopes never read before that this pass found missing. */
  private misses = 0;
  /** Runs never read yet, read in this pass as far as its budget of misses goes. */
  private readonly unread: HeldRun[] = [];
  private readonly refusedOwn: RefusedOwn[];
  /** The member each device first wrote as in the log: the manifest's list is any member's to rewrite. */
  private readonly devices: Map<string, string>;
  /** The seq of the envelope that bound each device. */
  private readonly deviceSeqs: Map<string, number>;
  /** Hashes of the envelopes this device pushed; null: no record kept yet (an older cursor). */
  private readonly own: Set<string> | null;
  /** Of those, the journal seq of their first event, where recorded. */
  private readonly ownFrom: Map<string, number>;
  /** Roles at the start of the pass: who a joining run held then. */
  private startRoles = new Map<string, MemberRole>();
  /** Joining actor -> seq of its first held envelope: its envelopes after it wait. */
  private readonly joiners = new Map<string, number>();
  /** Past the bound of joiners named: every joining actor's envelope after this waits. */
  private joiningAfter = Number.POSITIVE_INFINITY;

  constructor(
    private readonly host: PullPassHost,
    private readonly manifest: Manifest,
    /** Every seq up to here is decided: applied, skipped, or in a held run. */
    private readonly floor: number,
    private readonly scanned: number,
    private readonly before: {
      held: readonly HeldRun[];
      deadSeqs: readonly number[];
      members?: Record<string, LogMembership> | undefined;
      devices?: Record<string, string> | undefined;
      deviceSeqs?: Record<string, number> | undefined;
      ownPushed?: PullCursor['ownPushed'];
      /** Refusals of this device's envelopes that earlier passes found and nothing acted on yet. */
      refused?: readonly RefusedOwn[];
      /** This device's journal up to here had gone out before the pass: what follows is in no log. */
      publishedUpTo?: number;
      /** The memberships the log made as this device last read it, kept even when `members` is not. */
      logged?: Record<string, LogMembership> | undefined;
      /**
       * A snapshot above the cursor that waits for its time: what touches its rows waits with it,
       * and the cursor keeps the wait.
       */
      waitingSnapshot?: { rows: ReadonlySet<string>; wait: NonNullable<PullCursor['snapshotWait']> };
    },
    initialStreak: PullCursor['failStreak'],
    private readonly result: PullResult,
  ) {
    this.head = manifest.head_seq;
    this.streak = initialStreak;
    this.refusedOwn = [...(before.refused ?? [])];
    this.settled = new Set(before.deadSeqs);
    for (const e of manifest.events_index) {
      this.entries.set(e.seq, e);
      this.uris.set(e.seq, e.uri);
    }
    const bound = bindingsAbove(
      { devices: before.devices, deviceSeqs: before.deviceSeqs, appliedSeq: floor },
      manifest.compaction_seq,
    );
    this.devices = bound.devices;
    this.deviceSeqs = bound.seqs;
    this.own = Array.isArray(before.ownPushed) ? new Set(before.ownPushed.map((o) => o.hash)) : null;
    this.ownFrom = new Map(
      (Array.isArray(before.ownPushed) ? before.ownPushed : [])
        .filter((o) => typeof o.from === 'number')
        .map((o) => [o.hash, o.from as number]),
    );
  }

  private get store() {
    return this.host.store;
  }

  private now() {
    return this.store.now();
  }

  /** Held envelopes this pass reads again and has not decided yet: the cursor keeps them held. */
  private readonly pending = new Map<number, HeldRun>();

  private runsNow(): HeldRun[] {
    const out = this.held.map((h) => ({ ...h }));
    for (const [seq, run] of this.pending) out.push({ ...run, from: seq, to: seq, count: 1 });
    return out.sort((a, b) => a.from - b.from);
  }

  private cursorFloor(): number {
    let floor = Number.POSITIVE_INFINITY;
    for (const h of this.held) floor = Math.min(floor, h.from - 1);
    for (const seq of this.pending.keys()) floor = Math.min(floor, seq - 1);
    return floor;
  }

  /**
   * Dead letters the cursor must keep: those a held run will read again. Above the scan and outside
   * every run, nothing reads them again.
   */
  private deadAbove(floor: number, runs: readonly HeldRun[]): number[] {
    return [...this.settled]
      .filter((s) => s > floor && runs.some((h) => h.from <= s && s <= h.to))
      .sort((a, b) => a - b);
  }

  private cursorFor(seq: number, scanned: number, extra: Partial<PullCursor> = {}): PullCursor {
    const floor = Math.min(seq, this.cursorFloor());
    const dead = this.deadAbove(floor, this.runsNow());
    return {
      manifestId: this.manifest.manifest_id,
      appliedSeq: floor,
      lastPullAt: this.now(),
      lastError: null,
      failStreak: null,
      manifestEtag: null,
      ...(this.held.length + this.pending.size > 0 ? { held: this.runsNow(), scannedSeq: scanned } : {}),
      ...(dead.length > 0 ? { deadSeqs: dead } : {}),
      ...(this.members ? { members: Object.fromEntries(this.members) } : {}),
      ...this.bindingsAfter(),
      ...(this.before.ownPushed ? { ownPushed: this.before.ownPushed } : {}),
      // Saved past them: a later failure of this pass must not lose them.
      ...(this.refusedOwn.length > 0 ? { refusedPending: foldRefusals(this.refusedOwn) } : {}),
      ...(this.before.waitingSnapshot ? { snapshotWait: this.before.waitingSnapshot.wait } : {}),
      ...extra,
    };
  }

  /** The devices the log bound to members after the pass, with the seqs that bound them, for the cursor. */
  bindingsAfter(): Pick<PullCursor, 'devices' | 'deviceSeqs'> {
    if (this.devices.size === 0) return {};
    return { devices: Object.fromEntries(this.devices), deviceSeqs: Object.fromEntries(this.deviceSeqs) };
  }

  /** The log's memberships after the pass, for the cursor. */
  membersAfter(): Record<string, LogMembership> | undefined {
    return this.members ? Object.fromEntries(this.members) : undefined;
  }

  private scannedTo = 0;

  private async saveCursor(seq: number, extra: Partial<PullCursor> = {}) {
    await this.saveKeys();
    await this.store.setPullCursor(
      this.host.target,
      this.cursorFor(seq, Math.max(this.scannedTo, seq), extra),
    );
  }

  /** The keys the log bound, by the envelope that bound each: saved ahead of the cursor, they judge no envelope before it. */
  private ring: KeyRing | null = null;
  private ringChanged = false;

  private async loadKeys() {
    const saved = this.store.getKeyBindings ? await this.store.getKeyBindings(this.host.target) : [];
    this.ring = new KeyRing(keyBindingsOf(saved), this.manifest.manifest_id, this.host.bookId);
  }

  private async saveKeys() {
    if (!this.ringChanged || !this.ring || !this.store.setKeyBindings) return;
    await this.store.setKeyBindings(this.host.target, this.ring.bindings());
    this.ringChanged = false;
  }

  /**
   * The memberships as the log made them up to the cursor, kept beside it: the book here also holds
   * this device's own changes not yet in the log (or later in it), which must not decide the
   * envelopes that come before them. Null: the store's roles are taken as they stand.
   */
  private members: Map<string, LogMembership> | null = null;

  private async loadMembers() {
    const kept = this.before.members;
    if (kept) {
      this.members = new Map(Object.entries(kept));
    } else if (this.store.getMembershipRows) {
      this.members = new Map();
      for (const r of await this.store.getMembershipRows()) {
        this.members.set(r.id, { m: r.member_id, r: r.role, d: r.deleted ? 1 : 0, c: '' });
      }
      await this.undoUnpublished(this.members);
    }
  }

  /**
   * The book here holds this device's membership changes that no log holds yet (a reset merges
   * them in again on top of the snapshot): they come after every envelope this pass reads, so the
   * fields they wrote are taken as the log last made them here, a row they inserted not at all.
   */
  private async undoUnpublished(members: Map<string, LogMembership>) {
    const published = this.before.publishedUpTo;
    if (published === undefined) return;
    // Its own envelopes above the floor are yet to be read (the pass after a push reads them back):
    // what they carry comes after the envelopes before them as much as an unpushed change does.
    const unread = (this.before.ownPushed ?? [])
      .filter((o) => o.seq > this.floor && typeof o.from === 'number')
      .map((o) => (o.from as number) - 1);
    const from = Math.min(published, ...unread);
    const logged = this.before.logged ?? {};
    for await (const page of pendingPages(this.store, from))
      for (const e of page) {
        if (e.table_name !== 'book_membership') continue;
        const row = members.get(e.row_id);
        if (row === undefined) continue;
        const before = Object.hasOwn(logged, e.row_id) ? logged[e.row_id] : undefined;
        if (e.op === 'delete') {
          row.d = before?.d ?? 0;
          continue;
        }
        if (before === undefined) {
          if (e.op === 'insert') members.delete(e.row_id);
          continue;
        }
        const fields = payloadFields(e.payload);
        if ('member_id' in fields) row.m = before.m;
        if ('role' in fields) row.r = before.r;
        if ('deleted_at' in fields) row.d = before.d;
      }
  }

  private async loadRoles() {
    if (this.members === null) {
      this.roles = await this.store.getMemberRoles();
      this.former = this.store.getFormerMembers ? await this.store.getFormerMembers() : new Set();
      return;
    }
    this.roles = new Map();
    const gone = new Set<string>();
    for (const row of this.members.values()) {
      if (row.d === 0 && isMemberRole(row.r)) this.roles.set(row.m, row.r);
      else if (row.d === 1) gone.add(row.m);
    }
    this.former = new Set([...gone].filter((m) => !this.roles.has(m)));
  }

  /** Rows a reset kept against its snapshot's removal (member -> row), read at the first need. */
  private keptRows: Map<string, string> | null = null;

  /**
   * An owner's new membership of a member whose row a reset here kept against the snapshot's
   * removal: the owner's device held no row of that member when she wrote it, so the removal was
   * hers, and the kept row goes (the others deleted it from the log this device never read).
   */
  private async settleKept(envelope: Envelope) {
    if (!this.store.getKeptMemberships || !this.store.dropKeptMembership) return;
    const actor = envelope.actor_member_id;
    if (actor === undefined || this.roles.get(actor) !== 'owner') return;
    const joins = envelope.events.filter(
      (e): e is Extract<EnvelopeEvent, { kind: 'upsert' }> =>
        e.table === 'book_membership' && e.kind === 'upsert' && typeof e.fields.member_id === 'string',
    );
    if (joins.length === 0) return;
    this.keptRows ??= await this.store.getKeptMemberships();
    for (const e of joins) {
      const member = e.fields.member_id as string;
      const row = this.keptRows.get(member);
      if (row === undefined || row === e.row_id) continue;
      await this.flush();
      await this.store.dropKeptMembership(row, e.hlc);
      this.keptRows.delete(member);
      const logged = this.members?.get(row);
      if (logged) logged.d = 1;
      this.index.tombstones.set(rowKey('book_membership', row), e.hlc);
    }
  }

  /** An accepted envelope's membership events, into the log's memberships (newer clock wins). */
  private noteMemberships(envelope: Envelope): boolean {
    if (this.members === null) return false;
    if (this.hints)
      for (const [member, email] of hintsOf(envelope, this.members)) this.hints.set(member, email);
    return noteMembershipsInto(this.members, envelope);
  }

  /** The service's list, read at the pass's first change of roles. */
  private cloudList: CloudMemberRole[] | undefined;
  /** The e-mail hint of each member, as the book holds it and the envelopes applied since set it. */
  private hints: Map<string, string> | undefined;

  /** Why this change of memberships goes past the service's list, or null (no list, no change). */
  private async beyondTheList(envelope: Envelope): Promise<string | null> {
    const list = this.host.adapter.listMembers;
    if (this.members === null || !list || !changesMembership(envelope)) return null;
    this.cloudList ??= await list.call(this.host.adapter, this.host.bookId);
    if (this.hints === undefined) {
      this.hints = new Map();
      for (const r of (await this.store.getMembershipRows?.()) ?? [])
        if (r.email && !r.deleted) this.hints.set(r.member_id, r.email);
    }
    // What the envelope says of a member nobody named yet (a device new to the book reads them so).
    const hints = new Map(this.hints);
    for (const [member, email] of hintsOf(envelope, this.members))
      if (!hints.has(member)) hints.set(member, email);
    const bounds = matchList(this.cloudList, [
      ...[...hints].map(([member, email]) => ({ member, email })),
      ...[...this.members.values()].map((r) => ({ member: r.m, email: '' })),
    ]);
    const after = new Map([...this.members].map(([id, row]) => [id, { ...row }]));
    noteMembershipsInto(after, envelope);
    return beyondList(bounds, rolesOfLog(this.members.values()), rolesOfLog(after.values()));
  }

  /** Runs the pass; answers the runs still held and the dead letters above the cursor. */
  async run(): Promise<{
    held: HeldRun[];
    deadSeqs: number[];
    refusedOwn: RefusedOwn[];
    scanned: number;
    members: Record<string, LogMembership> | undefined;
    devices: Record<string, string> | undefined;
    deviceSeqs: Record<string, number> | undefined;
  }> {
    const total = this.head - this.floor;
    await this.loadKeys();
    await this.loadMembers();
    await this.loadRoles();
    this.startRoles = new Map(this.roles);
    this.host.progress({ stage: 'pull-fetch', current: 0, total });
    if (!this.store.getExistingRowIds) this.known = await this.store.getKnownRowIds(this.host.syncedTables);
    const retry = this.planRetries();
    this.scannedTo = this.scanned;
    let fetcher: Fetcher | null = null;
    try {
      for (const { seq, run } of retry) if (run.reason !== 'missing') this.pending.set(seq, run);
      for (const { seq, run } of retry) {
        await this.visit(seq, run, (s) => this.single(s));
        this.pending.delete(seq);
      }
      for (const run of this.unread) {
        // Read as the scan reads: what is stored applies now, what is not joins the known missing.
        while (run.from <= run.to && this.misses < MAX_MISSING_READS_PER_PASS) {
          const seq = run.from;
          await this.visit(seq, null, (s) => this.single(s), seq);
          run.from += 1;
          run.count = run.to - run.from + 1;
          if (run.from > run.to) this.held.splice(this.held.indexOf(run), 1);
        }
      }
      if (this.head > this.scanned) {
        fetcher = this.host.makeFetcher(this.manifest, this.scanned + 1, this.uris);
        const f = fetcher;
        let seq = this.scanned + 1;
        while (seq <= this.head) {
          const next = await this.visit(seq, null, (s) => f.get(s));
          this.scannedTo = Math.max(this.scannedTo, next - 1);
          seq = next;
        }
      }
      await this.flush();
      await this.saveKeys();
    } catch (e) {
      fetcher?.dispose();
      try {
        await this.flush();
        await this.saveKeys();
      } catch {
        throw e;
      }
      throw e;
    }
    fetcher?.dispose();
    const floor = this.cursorFloor();
    const bindings = this.bindingsAfter();
    return {
      held: this.held,
      deadSeqs: this.deadAbove(floor, this.held),
      refusedOwn: this.refusedOwn,
      scanned: Math.max(this.scannedTo, this.head),
      members: this.membersAfter(),
      devices: bindings.devices,
      deviceSeqs: bindings.deviceSeqs,
    };
  }

  private headChecked = false;

  /** The head must be in the storage: a manifest that names more than it holds is refused whole. */
  private async checkHead(): Promise<void> {
    if (this.headChecked) return;
    this.headChecked = true;
    try {
      await this.single(this.head);
    } catch (e) {
      if (e instanceof EnvelopeMissingError) throw new HeadMissingError(this.head);
      throw e;
    }
  }

  private single(seq: number): Promise<Uint8Array> {
    return this.host.adapter.getEvent(this.host.bookId, seq, this.uris.get(seq));
  }

  /**
   * Which held envelopes this pass reads again, in seq order: those whose wait may be over. A run
   * whose time has not come stays as it is and keeps holding what touches its rows.
   */
  private planRetries(): { seq: number; run: HeldRun }[] {
    const now = this.now();
    const out: { seq: number; run: HeldRun }[] = [];
    const missing: HeldRun[] = [];
    let released = false;
    for (const run of this.before.held) {
      if (run.to <= this.floor) continue;
      let due = false;
      if (run.reason === 'clock-ahead') due = run.until <= now;
      else if (run.reason === 'behind')
        due =
          released || !this.before.held.some((h) => h !== run && h.reason !== 'behind' && h.from < run.from);
      if (run.reason === 'missing') {
        const copy: HeldRun = { ...run, ...(run.seqs ? { seqs: [...run.seqs] } : {}) };
        this.held.push(copy);
        if (copy.unread) this.unread.push(copy);
        else missing.push(copy);
        continue;
      }
      if (due) {
        released = true;
        for (let s = run.from; s <= run.to; s++) out.push({ seq: s, run });
      } else {
        this.keep(run);
      }
    }
    // A bounded number asked for again per pass, the runs asked longest ago first, each going round
    // from where it stopped: no run takes the whole budget pass after pass.
    missing.sort((a, b) => (a.probedAt ?? 0) - (b.probedAt ?? 0) || a.from - b.from);
    for (const run of missing) {
      if (this.probes >= MAX_MISSING_PROBES_PER_PASS) break;
      const seqs = run.seqs;
      const size = seqs ? seqs.length : run.to - run.from + 1;
      if (size === 0) continue;
      const nth = (i: number) => (seqs ? (seqs[i] as number) : run.from + i);
      let i = 0;
      if (run.probe !== undefined) {
        i = seqs
          ? Math.max(0, seqs.indexOf(run.probe))
          : Math.min(Math.max(run.probe - run.from, 0), size - 1);
      }
      for (let k = 0; k < size && this.probes < MAX_MISSING_PROBES_PER_PASS; k++) {
        out.push({ seq: nth(i), run });
        this.probes += 1;
        i = (i + 1) % size;
      }
      run.probe = nth(i);
      run.probedAt = now;
    }
    out.sort((a, b) => a.seq - b.seq);
    const seen = new Set<number>();
    return out.filter((x) => {
      if (seen.has(x.seq)) return false;
      seen.add(x.seq);
      return true;
    });
  }

  /** A run carried over untouched: it still holds what touches its rows. */
  private keep(run: HeldRun) {
    this.held.push({ ...run });
    for (const r of run.rows ?? []) {
      const at = this.heldRows.get(r);
      if (at === undefined || at > run.from) this.heldRows.set(r, run.from);
    }
    if (run.membership) this.holdMembers(run.from, run.members);
    if (run.joining) this.noteJoiners(run, run.joiners, run.from);
  }

  private holdMembers(seq: number, members: readonly string[] | undefined) {
    this.holdAllAfter = Math.min(this.holdAllAfter, seq);
    if (members === undefined) this.holdEveryoneAfter = Math.min(this.holdEveryoneAfter, seq);
    else
      for (const m of members)
        if (!((this.heldMembers.get(m) ?? Number.POSITIVE_INFINITY) <= seq)) this.heldMembers.set(m, seq);
  }

  /** Whether the roles may be none once this envelope applies. */
  private mayEmptyRoles(envelope: Envelope): boolean {
    if (this.members === null)
      return envelope.events.some(
        (e) => e.table === 'book_membership' && (e.kind === 'delete' || 'deleted_at' in e.fields),
      );
    const after = new Map([...this.members].map(([id, row]) => [id, { ...row }]));
    noteMembershipsInto(after, envelope);
    return rolesOfLog(after.values()).size === 0;
  }

  /**
   * Waits behind a held change of memberships: another change of memberships, or an envelope of a
   * member whose role it may change. Anyone else's is judged alike before or after it.
   */
  private behindMembership(seq: number, envelope: Envelope): boolean {
    if (this.holdEveryoneAfter < seq) return true;
    if (!(this.holdAllAfter < seq)) return false;
    if (changesMembership(envelope)) return true;
    const at = this.heldMembers.get(envelope.actor_member_id ?? '');
    return at !== undefined && at < seq;
  }

  private noteJoiners(run: HeldRun, actors: readonly string[] | undefined, seq: number) {
    if (actors === undefined) {
      this.joiningAfter = Math.min(this.joiningAfter, seq);
      return;
    }
    for (const a of actors)
      if (!((this.joiners.get(a) ?? Number.POSITIVE_INFINITY) <= seq)) this.joiners.set(a, seq);
    if (run.joiners === undefined || run.joiners === actors) return;
    const named = new Set(run.joiners);
    for (const a of actors) named.add(a);
    const total = this.held.reduce((n, h) => n + (h.joining && h !== run ? (h.joiners?.length ?? 0) : 0), 0);
    if (total + named.size > MAX_HELD_JOINERS) {
      delete run.joiners;
      this.joiningAfter = Math.min(this.joiningAfter, run.from);
    } else run.joiners = [...named];
  }

  /** Whose run holds this envelope: its member, or the joining ones together (they may be invented). */
  private holderOf(envelope: Envelope): string {
    const actor = envelope.actor_member_id;
    if (this.roles.size > 0 && actor !== undefined && !this.roles.has(actor)) return JOINING;
    return actor ?? envelope.device_id;
  }

  /** A run read again holds only its own envelopes: another's inside it was decided already. */
  private ownedByRun(envelope: Envelope, run: HeldRun): boolean {
    if (!run.joining) return (envelope.actor_member_id ?? envelope.device_id) === holderOfRun(run);
    const actor = envelope.actor_member_id;
    return actor !== undefined && !this.startRoles.has(actor);
  }

  /**
   * Waits behind a change of memberships that waits: the roles that decide this envelope are not
   * known before it applies. An owner's change holds every envelope after it; a joining one only
   * the later envelopes of its own actor.
   */
  private waitsForMemberships(seq: number, envelope: Envelope): boolean {
    if (this.behindMembership(seq, envelope)) return true;
    if (this.holderOf(envelope) !== JOINING) return false;
    const actor = envelope.actor_member_id as string;
    return this.joiningAfter < seq || (this.joiners.get(actor) ?? Number.POSITIVE_INFINITY) < seq;
  }

  /** An envelope read only after this pass's cursor went past it: whether it may decide later ones. */
  private noteLate(seq: number, envelope: Envelope) {
    const boundAt = this.deviceSeqs.get(envelope.device_id);
    const rebinds =
      boundAt !== undefined &&
      boundAt > seq &&
      this.devices.get(envelope.device_id) !== envelope.actor_member_id;
    // A key it binds may decide the later envelopes of its member otherwise, as a change of roles may.
    const bindsKeys = envelope.key !== undefined || envelope.keys !== undefined;
    if (rebinds || bindsKeys || changesMembership(envelope)) this.host.noteLate?.(seq);
  }

  /** The first envelope the log shows of a device fixes its member, on every device alike. */
  private bind(seq: number, envelope: Envelope) {
    const actor = envelope.actor_member_id;
    if (actor === undefined || this.devices.has(envelope.device_id)) return;
    if (this.devices.size >= MAX_BOUND_DEVICES) return;
    this.devices.set(envelope.device_id, actor);
    this.deviceSeqs.set(envelope.device_id, seq);
  }

  private kept(seq: number, holder: string): boolean {
    return this.held.some(
      (h) => holderOfRun(h) === holder && h.from <= seq && seq <= h.to && h.reason !== 'missing',
    );
  }

  /** Adds an envelope to the held runs of its member. */
  private addHeld(
    seq: number,
    reason: HeldRun['reason'],
    deviceId: string,
    envelope: Envelope | null,
    until = 0,
  ) {
    const memberId = envelope?.actor_member_id ?? null;
    const holder = envelope ? this.holderOf(envelope) : deviceId;
    const joining = holder === JOINING;
    const runs = this.held.filter((h) => holderOfRun(h) === holder && h.reason === reason);
    const last = runs[runs.length - 1];
    let run: HeldRun;
    if (last && (last.to === seq - 1 || runs.length >= MAX_HELD_RUNS_PER_MEMBER) && last.to < seq) {
      run = last;
      run.to = seq;
      run.count += 1;
      if (reason === 'clock-ahead') run.until = Math.min(run.until, until);
    } else {
      run = {
        deviceId,
        memberId,
        from: seq,
        to: seq,
        reason,
        count: 1,
        until,
        ...(joining ? { joining: true as const, joiners: [] } : {}),
      };
      this.held.push(run);
      this.held.sort((a, b) => a.from - b.from);
    }
    if (envelope) {
      const mine = this.held.filter((h) => holderOfRun(h) === holder);
      let keys = mine.reduce((n, h) => n + (h.rows?.length ?? 0), 0);
      let chars = mine.reduce((n, h) => n + (h.rows ?? []).reduce((c, r) => c + r.length, 0), 0);
      const fresh = new Set(run.rows ?? []);
      for (const e of envelope.events) {
        const key = rowKey(e.table, e.row_id);
        // Kept as far as the bounds allow: a row not kept does not hold what touches it.
        if (!fresh.has(key)) {
          if (key.length > MAX_HELD_ROW_KEY_CHARS || keys >= MAX_HELD_ROWS_PER_MEMBER) continue;
          if (chars + key.length > MAX_HELD_ROW_CHARS_PER_MEMBER) continue;
          fresh.add(key);
          keys += 1;
          chars += key.length;
        }
        const at = this.heldRows.get(key);
        if (at === undefined || at > seq) this.heldRows.set(key, seq);
      }
      run.rows = [...fresh];
      if (joining) this.noteJoiners(run, [envelope.actor_member_id as string], seq);
      else if (changesMembership(envelope)) {
        const changed = membersChanged(
          envelope,
          (row) => this.members?.get(row)?.m ?? this.rowMembers.get(row),
        );
        // From no roles to some, or back, every actor is judged otherwise.
        const everyone = changed === null || this.roles.size === 0 || this.mayEmptyRoles(envelope);
        const named =
          everyone || (run.membership && run.members === undefined) ? null : new Set(run.members ?? []);
        if (named) for (const m of changed ?? []) named.add(m);
        run.membership = true;
        if (named && named.size <= MAX_HELD_JOINERS) run.members = [...named];
        else delete run.members;
        this.holdMembers(seq, run.members);
      }
    }
  }

  private behindHeld(seq: number, envelope: Envelope): boolean {
    if (this.behindMembership(seq, envelope)) return true;
    const waiting = this.before.waitingSnapshot?.rows;
    // Who may write is the snapshot's to say: a membership change waits with it, and all after it.
    if (waiting && changesMembership(envelope)) return true;
    for (const e of envelope.events) {
      const key = rowKey(e.table, e.row_id);
      if (waiting?.has(key)) return true;
      const at = this.heldRows.get(key);
      if (at !== undefined && at < seq) return true;
    }
    return false;
  }

  private heldBefore(seq: number): boolean {
    return this.held.some((h) => h.from < seq && h.reason !== 'missing');
  }

  /** Whether an earlier envelope the storage listed but did not hand out may yet come. */
  private missingBefore(seq: number): boolean {
    return this.held.some((h) => h.from < seq && h.reason === 'missing');
  }

  private ctxFor(envelope: Envelope): ApplyContext {
    return { remoteDeviceId: envelope.device_id, now: this.now(), bookId: this.host.bookId };
  }

  private async deadLetter(seq: number, failedRows: FailedRow[]) {
    if (this.store.recordDeadLetters) await this.store.recordDeadLetters(seq, failedRows);
    else {
      console.warn(
        `[quorva-sync] envelope seq=${seq}: ${failedRows.length} строк ушло бы в dead-letter, но store.recordDeadLetters не реализован — строки только в логе`,
        failedRows,
      );
    }
    this.result.deadLetteredRows += failedRows.length;
    this.settled.add(seq);
  }

  /** The failed-envelope path: attempts 1 to 4 raise, the fifth dead-letters and goes on. */
  private async failEnvelope(seq: number, failedRows: FailedRow[], reason: string | null) {
    const again = this.host.attemptedSeqs.has(seq);
    this.host.attemptedSeqs.add(seq);
    const streak = this.streak;
    const attempt = streak && streak.seq === seq ? streak.count + (again ? 0 : 1) : 1;
    if (attempt < MAX_ENVELOPE_APPLY_ATTEMPTS) {
      const error =
        reason === null
          ? new EnvelopeApplyError(seq, failedRows, attempt)
          : new EnvelopeRejectedError(
              seq,
              null,
              `envelope seq=${seq}: ${reason} (попытка ${attempt}/${MAX_ENVELOPE_APPLY_ATTEMPTS})`,
            );
      await this.saveCursor(seq - 1, { lastError: error.message, failStreak: { seq, count: attempt } });
      throw error;
    }
    await this.deadLetter(seq, failedRows);
    this.streak = null;
  }

  private async skip(seq: number, deviceId: string) {
    await this.store.upsertRemoteDeviceSeen(deviceId, seq);
    this.result.skippedEnvelopes += 1;
    await this.saveCursor(seq);
  }

  /**
   * Decides one envelope; answers the next seq to visit (past a run of missing ones, the first
   * the manifest's index tail names).
   */
  private async visit(
    seq: number,
    retried: HeldRun | null,
    get: (seq: number) => Promise<Uint8Array>,
    end = this.head,
  ): Promise<number> {
    this.host.progress({ stage: 'pull-fetch', current: seq - this.floor, total: this.head - this.floor });
    const entry = this.entries.get(seq);
    if (this.settled.has(seq)) return seq + 1;
    let bytes: Uint8Array;
    try {
      bytes = await get(seq);
    } catch (e) {
      if (!(e instanceof EnvelopeMissingError)) throw e;
      if (retried?.reason === 'missing') return seq + 1;
      await this.checkHead();
      return this.missing(seq, entry, end);
    }
    if (retried?.reason === 'missing') this.takeOutOfMissing(seq);
    const hash = hashBytes(bytes);
    let envelope: Envelope | null = null;
    let rejected: string | null = null;
    if (entry && entry.plaintext_hash !== hash) {
      rejected = 'SHA-256 differs from the manifest index';
      try {
        envelope = unpackEnvelope(bytes, { seq });
      } catch {
        // Its rows are unknown; the dead letter names the envelope itself.
      }
    } else {
      try {
        envelope = unpackEnvelope(bytes, { seq });
      } catch (e) {
        // Bytes the index vouches for read alike on every device: refused, not a stalled pass.
        if (entry) rejected = (e instanceof Error ? e.message : String(e)).slice(0, 200);
      }
      const expected =
        this.entries.get(seq - 1)?.plaintext_hash ?? (seq - 1 === this.manifest.compaction_seq ? '' : null);
      if (envelope && expected !== null && envelope.previous_hash !== expected) {
        rejected = `previous_hash ${envelope.previous_hash.slice(0, 16)} does not continue the chain`;
      }
    }
    // A run of one device holds only its envelopes: another's inside it was decided already.
    if (retried && envelope && retried.reason !== 'missing' && !this.ownedByRun(envelope, retried)) {
      return seq + 1;
    }
    if (!retried && envelope && this.kept(seq, this.holderOf(envelope))) return seq + 1;
    const limit = this.now() + MAX_REMOTE_CLOCK_SKEW_MS;
    const clock = envelope && rejected === null ? clockProblem(envelope, limit) : null;
    if (clock?.kind === 'malformed') rejected = `malformed clock ${clock.hlc.slice(0, 64)}`;
    if (rejected === null && envelope && idTooLong(envelope)) rejected = 'device or member id too long';
    if (rejected !== null || envelope === null) {
      const reason = rejected ?? 'unreadable';
      await this.flush();
      const rows: FailedRow[] = envelope
        ? rowsOf(envelope, reason)
        : [{ table: 'sync_envelope', row_id: String(seq), op: 'insert', error: reason }];
      // What every device reads alike is refused at once; bytes the index does not vouch for may
      // be a bad read, and are tried again.
      if (rejected !== null || entry) {
        await this.deadLetter(seq, rows);
        if (this.streak?.seq === seq) this.streak = null;
      } else await this.failEnvelope(seq, rows, reason);
      await this.skip(seq, envelope?.device_id ?? entry?.device_id ?? '');
      return seq + 1;
    }

    // Judged by the keys bound below it, whenever it is judged; what they refuse binds no device.
    const keys = (await this.ring?.judge(seq, envelope, bytes, this.roles)) ?? {
      refused: null,
      signer: null,
    };
    if (keys.refused === null) {
      if ((retried === null || retried.reason === 'missing') && seq <= this.scanned)
        this.noteLate(seq, envelope);
      this.bind(seq, envelope);
    }
    if (this.members === null && this.store.getMembershipMembers && changesMembership(envelope)) {
      const rows = envelope.events.filter((e) => e.table === 'book_membership').map((e) => e.row_id);
      for (const [row, member] of await this.store.getMembershipMembers(rows))
        this.rowMembers.set(row, member);
    }
    if (this.waitsForMemberships(seq, envelope)) {
      this.addHeld(seq, 'behind', envelope.device_id, envelope);
      return seq + 1;
    }
    const refusal = this.refusal(envelope) ?? keys.refused;
    if (refusal !== null) {
      await this.flush();
      console.warn(`[quorva-sync] envelope seq=${seq} refused: ${refusal}`);
      // A device that signs records what it pushed: an envelope its id names is not its own for that.
      const own = keys.refused !== null ? (this.own?.has(hash) ?? false) : this.isOwn(envelope, hash);
      if (own) {
        const from = this.ownFrom.get(hash);
        this.refusedOwn.push({
          seq,
          events: envelope.events.length,
          reason: refusal,
          ...(refusal.startsWith(BOUND_REFUSAL) ? { bound: true as const } : {}),
          ...(from !== undefined ? { from } : {}),
        });
      }
      await this.skip(seq, envelope.device_id);
      return seq + 1;
    }
    await this.host.lookUp(envelope.events, this.known, this.index, this.looked);
    const pastList = await this.beyondTheList(envelope);
    const membershipRefusal = pastList !== null || (await this.refusesMembershipChange(envelope));
    if (membershipRefusal) {
      await this.flush();
      const why = pastList ?? `member ${envelope.actor_member_id} may not change the book's memberships`;
      console.warn(`[quorva-sync] envelope seq=${seq}: ${why}; skipped`);
      if (this.isOwn(envelope, hash)) {
        this.refusedOwn.push({ seq, events: envelope.events.length, reason: 'membership' });
      }
      await this.skip(seq, envelope.device_id);
      return seq + 1;
    }
    if (keys.refused === null && (envelope.key || envelope.keys)) {
      this.ring?.accept(seq, envelope, keys.signer, this.roles);
      this.ringChanged = true;
    }
    if (this.behindHeld(seq, envelope)) {
      this.addHeld(seq, 'behind', envelope.device_id, envelope);
      return seq + 1;
    }
    if (clock?.kind === 'ahead') {
      console.warn(
        `[quorva-sync] envelope seq=${seq} waits: clock ${clock.hlc.slice(0, 64)} of device ${envelope.device_id} is more than 5 minutes ahead`,
      );
      this.addHeld(seq, 'clock-ahead', envelope.device_id, envelope, clock.at - MAX_REMOTE_CLOCK_SKEW_MS);
      return seq + 1;
    }
    for (const e of envelope.events) this.host.observe(e.hlc);
    await this.settleKept(envelope);
    // Read before this envelope's merge: an envelope may carry that field itself.
    const before = new Map<string, string>();
    for (const e of envelope.events) {
      const key = rowKey(e.table, e.row_id);
      if (!LOG_ORDERED_TABLES.has(e.table)) continue;
      if (!this.logNames.has(key))
        this.logNames.set(key, this.index.getField(e.table, e.row_id, LOG_NAME_FIELD) ?? '');
      before.set(key, this.logNames.get(key) as string);
    }
    if (this.noteMemberships(envelope)) await this.loadRoles();
    const deleted = new Set(
      envelope.events.map((e) => rowKey(e.table, e.row_id)).filter((k) => this.index.tombstones.has(k)),
    );
    const plan = resolveEvents(envelope.events, { knownRows: this.known, clockIndex: this.index });
    for (const insert of plan.inserts) {
      let set = this.known.get(insert.table);
      if (!set) {
        set = new Set();
        this.known.set(insert.table, set);
      }
      set.add(insert.row_id);
      if (insert.table === 'book_membership' && this.members === null) {
        const member = insert.fields.member_id;
        const role = insert.fields.role;
        if (typeof member === 'string' && isMemberRole(role)) this.roles.set(member, role);
      }
    }
    const places = placesThatHold(
      envelope.events,
      logOrderOf(seq, envelope.events, (t, r) => deleted.has(rowKey(t, r)) && returnsRow(plan, t, r)),
      this.logNames,
    );
    const ctx = { ...this.ctxFor(envelope), logOrder: places.positions, own: this.isOwn(envelope, hash) };
    const item: GroupItem = { seq, envelope, plan, ctx, names: places.names, before };
    if (touchesMembership(plan) || !this.store.applyPlans || retried) {
      await this.flush();
      await this.applyOne(item);
      return seq + 1;
    }
    this.group.push(item);
    this.groupRows += planRows(plan);
    if (this.group.length >= PULL_APPLY_GROUP_MAX_ENVELOPES || this.groupRows >= PULL_APPLY_GROUP_MAX_ROWS) {
      await this.flush();
    }
    return seq + 1;
  }

  /**
   * A listed envelope the storage lacks: held. The next ones are read on, one by one; once the
   * pass's budget of misses is spent, the rest up to the manifest's index tail is left to read in
   * later passes and the pass goes on there.
   */
  private missing(seq: number, entry: ManifestIndexEntry | undefined, end: number): number {
    let tail = Number.POSITIVE_INFINITY;
    for (const s of this.entries.keys()) if (s > seq && s < tail) tail = s;
    // One the index lists has its neighbours listed too: nothing to read past.
    if (!entry) this.misses += 1;
    this.addMissing(seq, entry?.device_id ?? '');
    if (this.misses < MAX_MISSING_READS_PER_PASS || end <= seq) return seq + 1;
    // The head was found stored: it is read in this pass.
    const to = Math.min(tail === Number.POSITIVE_INFINITY ? end - 1 : tail - 1, end);
    if (to <= seq) return seq + 1;
    const run: HeldRun = {
      deviceId: '',
      memberId: null,
      from: seq + 1,
      to,
      reason: 'missing',
      count: to - seq,
      until: 0,
      unread: true,
    };
    this.held.push(run);
    this.held.sort((a, b) => a.from - b.from);
    console.warn(`[quorva-sync] envelopes seq=${seq}..${to} listed but not read yet; read past`);
    return to + 1;
  }

  /** Into the known missing runs: contiguous ones grow; past their bound, the one before lists it. */
  private addMissing(seq: number, deviceId: string) {
    const runs = this.held.filter((h) => h.reason === 'missing' && !h.unread);
    let before: HeldRun | undefined;
    for (const h of runs) if (h.to < seq && (!before || h.to > before.to)) before = h;
    if (before && (before.to === seq - 1 || runs.length >= MAX_MISSING_RUNS)) {
      if (before.to !== seq - 1 && !before.seqs) {
        const size = before.to - before.from + 1;
        if (size < MAX_MISSING_RUN_SEQS)
          before.seqs = Array.from({ length: size }, (_, i) => before.from + i);
      }
      if (before.seqs) {
        // Past what it may list, the run stands for all of its range: a stored one in it is read again.
        if (before.seqs.length >= MAX_MISSING_RUN_SEQS) delete before.seqs;
        else before.seqs.push(seq);
      }
      before.to = seq;
      before.count = before.seqs ? before.seqs.length : before.to - before.from + 1;
      return;
    }
    this.held.push({ deviceId, memberId: null, from: seq, to: seq, reason: 'missing', count: 1, until: 0 });
    this.held.sort((a, b) => a.from - b.from);
  }

  /** A missing envelope that came: it leaves its run, which splits around it. */
  private takeOutOfMissing(seq: number) {
    const at = this.held.findIndex(
      (h) =>
        h.reason === 'missing' &&
        !h.unread &&
        h.from <= seq &&
        seq <= h.to &&
        (!h.seqs || h.seqs.includes(seq)),
    );
    const run = this.held[at];
    if (!run) return;
    if (run.seqs) {
      const seqs = run.seqs.filter((s) => s !== seq);
      if (seqs.length === 0) this.held.splice(at, 1);
      else {
        run.seqs = seqs;
        run.from = seqs[0] as number;
        run.to = seqs[seqs.length - 1] as number;
        run.count = seqs.length;
        if (run.probe === seq) run.probe = seqs.find((s) => s > seq) ?? run.from;
      }
      return;
    }
    const parts: HeldRun[] = [];
    if (run.from < seq) parts.push({ ...run, to: seq - 1, count: seq - run.from, probe: run.from });
    if (seq < run.to)
      parts.push({
        ...run,
        from: seq + 1,
        count: run.to - seq,
        probe: Math.max(seq + 1, run.probe ?? seq + 1),
      });
    this.held.splice(at, 1, ...parts);
  }

  private async finishOne(seq: number, deviceId: string) {
    await this.store.upsertRemoteDeviceSeen(deviceId, seq);
    this.result.appliedEnvelopes += 1;
    await this.saveCursor(seq);
  }

  private async applyOne(item: GroupItem) {
    const current = item.seq - this.floor;
    const total = this.head - this.floor;
    this.host.progress({ stage: 'pull-apply', current, total });
    const outcome = await this.store.applyPlan(item.plan, item.ctx, {
      onProgress: (detail) => this.host.progress({ stage: 'pull-apply', current, total, detail }),
    });
    const failed = new Set(outcome.failedRows.map((f) => rowKey(f.table, f.row_id)));
    // A row that failed keeps the log's clock of its name as it was: read again, it moves as anywhere.
    for (const key of failed) {
      const was = item.before.get(key);
      if (was !== undefined) this.logNames.set(key, was);
    }
    await this.recordNames(item.names.filter((n) => !failed.has(rowKey(n.table, n.row_id))));
    // A change of a row the book does not hold settles here as on every device, unless an earlier
    // envelope still waiting may make the row.
    const failing = outcome.failedRows.filter((f) => !isAbsentRow(f));
    // A missing envelope may be the one that makes the row: settled now, the change would be lost
    // where it comes later.
    const waits =
      this.heldBefore(item.seq) ||
      (failing.length < outcome.failedRows.length && this.missingBefore(item.seq));
    if (outcome.failedRows.length > 0 && waits) {
      // Rows that may need an earlier envelope still waiting wait with it, uncounted.
      this.addHeld(item.seq, 'behind', item.envelope.device_id, item.envelope);
      await this.saveCursor(item.seq);
      return;
    }
    if (failing.length > 0) await this.failEnvelope(item.seq, failing, null);
    else if (this.streak?.seq === item.seq) this.streak = null;
    if (touchesMembership(item.plan) && this.members === null) await this.loadRoles();
    await this.finishOne(item.seq, item.envelope.device_id);
  }

  private async recordNames(names: LogName[]) {
    if (names.length > 0) await this.store.recordLogNames?.(names);
  }

  private async flush() {
    const items = this.group;
    this.group = [];
    this.groupRows = 0;
    if (items.length === 0) return;
    if (items.length === 1) return this.applyOne(items[0] as GroupItem);
    const last = items[items.length - 1] as GroupItem;
    this.host.progress({
      stage: 'pull-apply',
      current: last.seq - this.floor,
      total: this.head - this.floor,
    });
    let ok = false;
    try {
      const outcome = await this.store.applyPlans!(items.map((i) => ({ plan: i.plan, ctx: i.ctx })));
      ok = outcome !== null && outcome.failedRows.length === 0;
    } catch (e) {
      console.warn('[quorva-sync] group apply failed, per-envelope fallback:', messageOf(e));
    }
    if (!ok) {
      for (const item of items) await this.applyOne(item);
      return;
    }
    await this.recordNames(items.flatMap((i) => i.names));
    const lastSeen = new Map<string, number>();
    for (const i of items) lastSeen.set(i.envelope.device_id, i.seq);
    for (const [device, seq] of lastSeen) await this.store.upsertRemoteDeviceSeen(device, seq);
    this.result.appliedEnvelopes += items.length;
    this.streak = null;
    await this.saveCursor(last.seq);
  }

  /**
   * This device pushed it: the same bytes it recorded. Another may write in this device's id, and
   * its refusal is no refusal of this device's edits.
   */
  private isOwn(envelope: Envelope, hash: string): boolean {
    // The hash covers the device id: a recorded one is this device's under whatever id it wrote.
    if (this.own !== null) return this.own.has(hash);
    return envelope.device_id === this.host.deviceId;
  }

  /** Why the log refuses this envelope's actor, or null. */
  private refusal(envelope: Envelope): string | null {
    const actor = envelope.actor_member_id;
    // A device is one member: the one its first envelope in the log named.
    const bound = this.devices.get(envelope.device_id);
    if (bound !== undefined && actor !== bound)
      return `${BOUND_REFUSAL}${envelope.device_id} wrote as ${bound} before`;
    if (this.roles.size === 0) return null;
    if (actor === undefined) return 'no member named';
    const role = this.roles.get(actor);
    if (role === 'viewer') return 'viewer';
    if (role !== undefined) return null;
    // A member the book never had joins with its own editor membership; one it had does not.
    if (this.former.has(actor)) return 'removed';
    return introducesEditor(envelope, actor) ? null : 'not a member';
  }

  /**
   * Memberships are the owner's to write: roles, who is in the book, who owns it. Another member
   * may add only its own editor membership when it joins, and change only the hints of its own.
   */
  private async refusesMembershipChange(envelope: Envelope): Promise<boolean> {
    const actor = envelope.actor_member_id;
    if (this.roles.size === 0 || actor === undefined || this.roles.get(actor) === 'owner') return false;
    const events = envelope.events.filter((e) => e.table === 'book_membership');
    if (events.length === 0) return false;
    // The rows the log made before this envelope, where the cursor keeps them: a joiner's device
    // holds its own row before it reads it back, and must judge it as the owner's device does.
    const log = this.members;
    const stored = log ? new Set(log.keys()) : (this.known.get('book_membership') ?? new Set<string>());
    const existing = [...new Set(events.map((e) => e.row_id).filter((id) => stored.has(id)))];
    const members = log
      ? new Map(existing.map((id) => [id, log.get(id)?.m ?? '']))
      : existing.length > 0 && this.store.getMembershipMembers
        ? await this.store.getMembershipMembers(existing)
        : new Map<string, string>();
    const joining = new Set<string>();
    for (const e of events) {
      if (e.kind === 'delete') return true;
      if (!stored.has(e.row_id) && !joining.has(e.row_id)) {
        // Only one the book has no membership of joins; a member writes itself no second one.
        if (this.roles.has(actor)) return true;
        const live = e.fields.deleted_at === null || e.fields.deleted_at === undefined;
        if (e.fields.member_id !== actor || e.fields.role !== 'editor' || !live) return true;
        if (this.former.has(actor)) return true;
        joining.add(e.row_id);
        continue;
      }
      const own = joining.has(e.row_id) || members.get(e.row_id) === actor;
      if (!own) return true;
      for (const [field, value] of Object.entries(e.fields)) {
        if (OWN_MEMBERSHIP_FIELDS.has(field)) continue;
        if (joining.has(e.row_id) && JOIN_FIELDS[field]?.(value, actor)) continue;
        return true;
      }
    }
    return false;
  }
}

/**
 * The members whose memberships an envelope changes: of each row, the member before and after.
 * Null where a row's member is not known here.
 */
function membersChanged(envelope: Envelope, memberOf: (row: string) => string | undefined): string[] | null {
  const out = new Set<string>();
  for (const e of envelope.events) {
    if (e.table !== 'book_membership') continue;
    const was = memberOf(e.row_id);
    if (was) out.add(was);
    if (e.kind === 'upsert' && typeof e.fields.member_id === 'string') out.add(e.fields.member_id);
    else if (!was) return null;
  }
  return [...out];
}

/** The e-mail hints an envelope writes, by member. */
function hintsOf(envelope: Envelope, members: ReadonlyMap<string, LogMembership>): [string, string][] {
  const out: [string, string][] = [];
  for (const e of envelope.events) {
    if (e.table !== 'book_membership' || e.kind !== 'upsert') continue;
    const email = e.fields.member_hint_email;
    const member = typeof e.fields.member_id === 'string' ? e.fields.member_id : members.get(e.row_id)?.m;
    if (typeof email === 'string' && email !== '' && member) out.push([member, email]);
  }
  return out;
}

/** An envelope's membership events into the log's memberships (newer clock wins). */
function noteMembershipsInto(members: Map<string, LogMembership>, envelope: Envelope): boolean {
  let changed = false;
  for (const e of envelope.events) {
    if (e.table !== 'book_membership') continue;
    const row = members.get(e.row_id) ?? { m: '', r: '', d: 0, c: '' };
    if (e.kind === 'delete') {
      // A removal wins over later changes of the row, as the merge has it.
      row.d = 1;
      if (row.c < e.hlc) row.c = e.hlc;
    } else {
      const clock = (f: string) => e.field_clocks[f] ?? e.hlc;
      if (typeof e.fields.member_id === 'string' && !(clock('member_id') < row.c)) row.m = e.fields.member_id;
      if (isMemberRole(e.fields.role) && !(clock('role') < row.c)) row.r = e.fields.role;
      if ('deleted_at' in e.fields && !(clock('deleted_at') < row.c))
        row.d = e.fields.deleted_at === null ? 0 : 1;
      if (row.c < e.hlc) row.c = e.hlc;
    }
    if (row.m !== '') members.set(e.row_id, row);
    changed = true;
  }
  return changed;
}

const idTooLong = (envelope: Envelope) =>
  envelope.device_id.length > MAX_ID_CHARS || (envelope.actor_member_id?.length ?? 0) > MAX_ID_CHARS;

const rowsOf = (envelope: Envelope, error: string): FailedRow[] =>
  envelope.events.map((e) => ({
    table: e.table,
    row_id: e.row_id,
    op: e.kind === 'delete' ? 'delete' : 'update',
    error,
  }));

/**
 * A newly invited member writes its own membership before anything else, so its first envelope
 * comes from an actor no device knows yet. It is taken when it holds that membership as an
 * editor: the cloud lets only members write, and a viewer cannot push at all.
 */
function introducesEditor(envelope: Envelope, actor: string): boolean {
  return envelope.events.some(
    (e) =>
      e.kind === 'upsert' &&
      e.table === 'book_membership' &&
      e.fields.member_id === actor &&
      e.fields.role === 'editor' &&
      (e.fields.deleted_at === null || e.fields.deleted_at === undefined),
  );
}
