// One pass of the pull over the envelopes above the cursor. Every decision here follows from what
// every device reads alike (the log, the manifest, the memberships the log made), never from when
// this device first saw an envelope: this device's time may delay an envelope, never drop one.
//
// The roles that decide an envelope are those the log made before it, kept beside the cursor: the
// book here may already hold this device's own membership changes that come later in the log.
//
// Refused (skipped on every device alike, never tried again):
// - an envelope whose bytes differ from the manifest's hash, that breaks the chain, that does not
//   parse or carries a clock that is not a clock text (five passes, then dead letters);
// - an envelope of an actor the book gives no role, or a viewer; an actor the book has had (its
//   membership was deleted) is no joining editor: it comes back only by a new invitation;
// - an envelope whose device the manifest records as another member's;
// - a change of memberships by anyone but the owner, except a new member's own editor membership
//   and the hints of one's own row.
// An envelope of this device refused so is one the others do not hold: the engine brings the book
// back (engine.ts) and says which changes were not accepted.
//
// Waits (held; the cursor keeps it and later passes try it again, however long it takes):
// - an envelope with a clock more than 5 minutes ahead of this device's: until this device's clock
//   reaches it (less the 5 minutes). A pass does not even read it again before then;
// - behind it, only the envelopes that touch one of its rows; when it changes a membership (a row,
//   its member or role, not a name hint), every envelope after it;
// - an envelope whose rows fail to apply while an earlier one waits (it may need that one's rows);
// - an envelope the manifest lists and the storage lacks: nothing waits behind it (its rows are
//   unknown). A run of them is read past through the manifest's index tail in the same pass.
// A head the storage does not hold is a bad manifest: the pass applies nothing of it and says so.
//
// Held envelopes are kept as runs per member (bounded per member, whatever devices it writes from), each once applied is never
// applied again, and a pass looks only at what may have changed, so its time does not grow with
// the number held.
import type { ApplyContext, ApplyPlan, FailedRow } from './apply-plan';
import type { RowIdMap } from './contracts';
import { hashBytes, unpackEnvelope } from './envelope';
import { FieldClockIndex, logOrderOf, resolveEvents, returnsRow, rowKey } from './merge';
import {
  BadManifestError,
  type Envelope,
  EnvelopeApplyError,
  EnvelopeMissingError,
  EnvelopeRejectedError,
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
  recordPullError(e: unknown): Promise<void>;
}

export interface Fetcher {
  get(seq: number): Promise<Uint8Array>;
  dispose(): void;
}

export const HLC_TEXT = /^([0-9a-f]{16}):[0-9a-f]{4}:[0-9A-Za-z]{8}$/;

/** Missing envelopes one pass asks the storage for again, over all its runs. */
export const MAX_MISSING_PROBES_PER_PASS = 64;
/** Runs kept per member (per device when none is named): past this, its newest run grows. */
export const MAX_HELD_RUNS_PER_MEMBER = 64;
/** Row keys kept per member for what waits behind its held envelopes. */
export const MAX_HELD_ROWS_PER_MEMBER = 4096;

/** Whose a held run is: its member, else its device (a member may write from many device ids). */
const holderOfRun = (h: HeldRun) => h.memberId ?? h.deviceId;
const holderOf = (e: Envelope) => e.actor_member_id ?? e.device_id;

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

interface GroupItem {
  seq: number;
  envelope: Envelope;
  plan: ApplyPlan;
  ctx: ApplyContext;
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
  /** Seq of the first held envelope that changes a membership: everything after it waits. */
  private holdAllAfter = Number.POSITIVE_INFINITY;
  private readonly settled: Set<number>;
  private probes = 0;
  private readonly refusedOwn: RefusedOwn[] = [];
  /** The device each manifest member entry names as its actor. */
  private readonly deviceMembers = new Map<string, string>();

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
    },
    initialStreak: PullCursor['failStreak'],
    private readonly result: PullResult,
  ) {
    this.head = manifest.head_seq;
    this.streak = initialStreak;
    this.settled = new Set(before.deadSeqs);
    for (const e of manifest.events_index) {
      this.entries.set(e.seq, e);
      this.uris.set(e.seq, e.uri);
    }
    for (const m of manifest.members) {
      if (typeof m.actor_member_id === 'string' && !this.deviceMembers.has(m.device_id)) {
        this.deviceMembers.set(m.device_id, m.actor_member_id);
      }
    }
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

  private cursorFor(seq: number, scanned: number, extra: Partial<PullCursor> = {}): PullCursor {
    const floor = Math.min(seq, this.cursorFloor());
    const dead = [...this.settled].filter((s) => s > floor).sort((a, b) => a - b);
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
      ...extra,
    };
  }

  /** The log's memberships after the pass, for the cursor. */
  membersAfter(): Record<string, LogMembership> | undefined {
    return this.members ? Object.fromEntries(this.members) : undefined;
  }

  private scannedTo = 0;

  private async saveCursor(seq: number, extra: Partial<PullCursor> = {}) {
    await this.store.setPullCursor(
      this.host.target,
      this.cursorFor(seq, Math.max(this.scannedTo, seq), extra),
    );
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

  /** An accepted envelope's membership events, into the log's memberships (newer clock wins). */
  private noteMemberships(envelope: Envelope): boolean {
    if (this.members === null) return false;
    let changed = false;
    for (const e of envelope.events) {
      if (e.table !== 'book_membership') continue;
      const row = this.members.get(e.row_id) ?? { m: '', r: '', d: 0, c: '' };
      if (e.kind === 'delete') {
        if (row.c < e.hlc) {
          row.d = 1;
          row.c = e.hlc;
        }
      } else {
        const clock = (f: string) => e.field_clocks[f] ?? e.hlc;
        if (typeof e.fields.member_id === 'string' && !(clock('member_id') < row.c))
          row.m = e.fields.member_id;
        if (isMemberRole(e.fields.role) && !(clock('role') < row.c)) row.r = e.fields.role;
        if ('deleted_at' in e.fields && !(clock('deleted_at') < row.c))
          row.d = e.fields.deleted_at === null ? 0 : 1;
        if (row.c < e.hlc) row.c = e.hlc;
      }
      if (row.m !== '') this.members.set(e.row_id, row);
      changed = true;
    }
    return changed;
  }

  /** Runs the pass; answers the runs still held and the dead letters above the cursor. */
  async run(): Promise<{
    held: HeldRun[];
    deadSeqs: number[];
    refusedOwn: RefusedOwn[];
    scanned: number;
    members: Record<string, LogMembership> | undefined;
  }> {
    const total = this.head - this.floor;
    await this.loadMembers();
    await this.loadRoles();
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
    } catch (e) {
      fetcher?.dispose();
      try {
        await this.flush();
      } catch {
        throw e;
      }
      throw e;
    }
    fetcher?.dispose();
    const floor = this.cursorFloor();
    return {
      held: this.held,
      deadSeqs: [...this.settled].filter((s) => s > floor).sort((a, b) => a - b),
      refusedOwn: this.refusedOwn,
      scanned: Math.max(this.scannedTo, this.head),
      members: this.membersAfter(),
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
      if (e instanceof EnvelopeMissingError) {
        throw new BadManifestError(
          `quorva-sync: manifest head_seq=${this.head} is not in the storage; the manifest is refused`,
        );
      }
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
    let released = false;
    for (const run of this.before.held) {
      if (run.to <= this.floor) continue;
      let due = false;
      if (run.reason === 'clock-ahead') due = run.until <= now;
      else if (run.reason === 'behind')
        due =
          released || !this.before.held.some((h) => h !== run && h.reason !== 'behind' && h.from < run.from);
      if (run.reason === 'missing') {
        // A bounded number of probes per pass, going round the run from where the last stopped.
        const copy: HeldRun = { ...run };
        this.held.push(copy);
        const size = run.to - run.from + 1;
        let at = Math.min(Math.max(run.probe ?? run.from, run.from), run.to);
        for (let i = 0; i < size && this.probes < MAX_MISSING_PROBES_PER_PASS; i++) {
          out.push({ seq: at, run: copy });
          this.probes += 1;
          at = at >= run.to ? run.from : at + 1;
        }
        copy.probe = at;
        continue;
      }
      if (due) {
        released = true;
        for (let s = run.from; s <= run.to; s++) out.push({ seq: s, run });
      } else {
        this.keep(run);
      }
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
    if (run.membership) this.holdAllAfter = Math.min(this.holdAllAfter, run.from);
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
    const holder = memberId ?? deviceId;
    const runs = this.held.filter((h) => holderOfRun(h) === holder && h.reason === reason);
    const last = runs[runs.length - 1];
    let run: HeldRun;
    if (last && (last.to === seq - 1 || runs.length >= MAX_HELD_RUNS_PER_MEMBER) && last.to < seq) {
      run = last;
      run.to = seq;
      run.count += 1;
      if (reason === 'clock-ahead') run.until = Math.min(run.until, until);
    } else {
      run = { deviceId, memberId, from: seq, to: seq, reason, count: 1, until };
      this.held.push(run);
      this.held.sort((a, b) => a.from - b.from);
    }
    if (envelope) {
      let rows = run.rows ?? [];
      const have = this.held
        .filter((h) => holderOfRun(h) === holder)
        .reduce((n, h) => n + (h.rows?.length ?? 0), 0);
      const fresh = new Set(rows);
      for (const e of envelope.events) {
        const key = rowKey(e.table, e.row_id);
        const at = this.heldRows.get(key);
        if (at === undefined || at > seq) this.heldRows.set(key, seq);
        if (!fresh.has(key) && have + fresh.size - rows.length < MAX_HELD_ROWS_PER_MEMBER) fresh.add(key);
      }
      rows = [...fresh];
      run.rows = rows;
      if (changesMembership(envelope)) {
        run.membership = true;
        this.holdAllAfter = Math.min(this.holdAllAfter, seq);
      }
    }
  }

  private behindHeld(seq: number, envelope: Envelope): boolean {
    if (this.holdAllAfter < seq) return true;
    for (const e of envelope.events) {
      const at = this.heldRows.get(rowKey(e.table, e.row_id));
      if (at !== undefined && at < seq) return true;
    }
    return false;
  }

  private heldBefore(seq: number): boolean {
    return this.held.some((h) => h.from < seq && h.reason !== 'missing');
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
      return this.missing(seq, entry);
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
      envelope = unpackEnvelope(bytes, { seq });
      const expected =
        this.entries.get(seq - 1)?.plaintext_hash ?? (seq - 1 === this.manifest.compaction_seq ? '' : null);
      if (expected !== null && envelope.previous_hash !== expected) {
        rejected = `previous_hash ${envelope.previous_hash.slice(0, 16)} does not continue the chain`;
      }
    }
    // A run of one device holds only its envelopes: another's inside it was decided already.
    if (retried && envelope && retried.reason !== 'missing' && holderOf(envelope) !== holderOfRun(retried)) {
      return seq + 1;
    }
    if (!retried && envelope && this.kept(seq, holderOf(envelope))) return seq + 1;
    const limit = this.now() + MAX_REMOTE_CLOCK_SKEW_MS;
    const clock = envelope && rejected === null ? clockProblem(envelope, limit) : null;
    if (clock?.kind === 'malformed') rejected = `malformed clock ${clock.hlc.slice(0, 64)}`;
    if (rejected !== null || envelope === null) {
      const reason = rejected ?? 'unreadable';
      await this.flush();
      const rows: FailedRow[] = envelope
        ? rowsOf(envelope, reason)
        : [{ table: 'sync_envelope', row_id: String(seq), op: 'insert', error: reason }];
      await this.failEnvelope(seq, rows, reason);
      await this.skip(seq, envelope?.device_id ?? entry?.device_id ?? '');
      return seq + 1;
    }

    const refusal = this.refusal(envelope);
    if (refusal !== null) {
      await this.flush();
      console.warn(`[quorva-sync] envelope seq=${seq} refused: ${refusal}`);
      if (envelope.device_id === this.host.deviceId) {
        this.refusedOwn.push({ seq, events: envelope.events.length, reason: refusal });
      }
      await this.skip(seq, envelope.device_id);
      return seq + 1;
    }
    await this.host.lookUp(envelope.events, this.known, this.index, this.looked);
    const membershipRefusal = await this.refusesMembershipChange(envelope);
    if (membershipRefusal) {
      await this.flush();
      const why = `member ${envelope.actor_member_id} may not change the book's memberships`;
      console.warn(`[quorva-sync] envelope seq=${seq}: ${why}; skipped`);
      if (envelope.device_id === this.host.deviceId) {
        this.refusedOwn.push({ seq, events: envelope.events.length, reason: 'membership' });
      }
      await this.skip(seq, envelope.device_id);
      return seq + 1;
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
    const ctx = {
      ...this.ctxFor(envelope),
      logOrder: logOrderOf(
        seq,
        envelope.events,
        (t, r) => deleted.has(rowKey(t, r)) && returnsRow(plan, t, r),
      ),
      own: envelope.device_id === this.host.deviceId,
    };
    const item: GroupItem = { seq, envelope, plan, ctx };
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

  /** A listed envelope the storage lacks: held; a run of them is passed to the index tail. */
  private missing(seq: number, entry: ManifestIndexEntry | undefined): number {
    const deviceId = entry?.device_id ?? '';
    let tail = Number.POSITIVE_INFINITY;
    for (const s of this.entries.keys()) if (s > seq && s < tail) tail = s;
    let to = seq;
    if (tail !== Number.POSITIVE_INFINITY && tail > seq + 1) to = tail - 1;
    else if (tail === Number.POSITIVE_INFINITY) {
      // No index entry after it: the next ones are asked for one by one, within the pass's budget.
      this.probes += 1;
      if (this.probes >= MAX_MISSING_PROBES_PER_PASS) to = this.head - 1;
    }
    const last = this.held.find((h) => h.reason === 'missing' && h.to === seq - 1);
    if (last) {
      last.to = to;
      last.count = last.to - last.from + 1;
    } else {
      this.held.push({
        deviceId,
        memberId: null,
        from: seq,
        to,
        reason: 'missing',
        count: to - seq + 1,
        until: 0,
      });
      this.held.sort((a, b) => a.from - b.from);
    }
    if (to > seq)
      console.warn(`[quorva-sync] envelopes seq=${seq}..${to} listed but not in the storage; read past`);
    return to + 1;
  }

  /** A missing envelope that came: its run splits around it. */
  private takeOutOfMissing(seq: number) {
    const at = this.held.findIndex((h) => h.reason === 'missing' && h.from <= seq && seq <= h.to);
    const run = this.held[at];
    if (!run) return;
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
    if (outcome.failedRows.length > 0) {
      // Rows that may need an earlier envelope still waiting wait with it, uncounted.
      if (this.heldBefore(item.seq)) {
        this.addHeld(item.seq, 'behind', item.envelope.device_id, item.envelope);
        await this.saveCursor(item.seq);
        return;
      }
      await this.failEnvelope(item.seq, outcome.failedRows, null);
    } else if (this.streak?.seq === item.seq) this.streak = null;
    if (touchesMembership(item.plan) && this.members === null) await this.loadRoles();
    await this.finishOne(item.seq, item.envelope.device_id);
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
    const lastSeen = new Map<string, number>();
    for (const i of items) lastSeen.set(i.envelope.device_id, i.seq);
    for (const [device, seq] of lastSeen) await this.store.upsertRemoteDeviceSeen(device, seq);
    this.result.appliedEnvelopes += items.length;
    this.streak = null;
    await this.saveCursor(last.seq);
  }

  /** Why the log refuses this envelope's actor, or null. */
  private refusal(envelope: Envelope): string | null {
    const actor = envelope.actor_member_id;
    // A device is one member: the manifest keeps the member it first wrote as.
    const bound = this.deviceMembers.get(envelope.device_id);
    if (bound !== undefined && actor !== bound)
      return `device ${envelope.device_id} wrote as ${bound} before`;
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
    const stored = this.known.get('book_membership') ?? new Set<string>();
    const existing = [...new Set(events.map((e) => e.row_id).filter((id) => stored.has(id)))];
    const members =
      existing.length > 0 && this.store.getMembershipMembers
        ? await this.store.getMembershipMembers(existing)
        : new Map<string, string>();
    const joining = new Set<string>();
    for (const e of events) {
      if (e.kind === 'delete') return true;
      if (!stored.has(e.row_id) && !joining.has(e.row_id)) {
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
