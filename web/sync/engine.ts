// The sync engine of one book: pull (manifest, snapshot, envelopes, merge, apply), push (the
// journal's pending events as envelopes under compare-and-swap), compaction and republication.
// It holds no lock; the caller never runs two passes of one book at once.
import type { HybridLogicalClock } from '@data/hlc';
import type { ApplyContext, ApplyPlan, FailedRow } from './apply-plan';
import type { LocalSyncStore, PendingEvent, RowIdMap, SyncStorageAdapter } from './contracts';
import {
  appendEnvelopeEntry,
  type CreateManifestOptions,
  createManifest,
  hashBytes,
  manifestEnvelopeUri,
  manifestSnapshotUri,
  packEnvelope,
  recordMember,
  unpackEnvelope,
} from './envelope';
import { FieldClockIndex, fieldKey, resolveEvents, rowKey, TOMBSTONE_FIELD } from './merge';
import {
  COMPACT_EDITOR_BACKLOG_MULTIPLIER,
  type CompactionResult,
  ConflictError,
  DEFAULT_COMPACT_MAX_ENVELOPES,
  DEFAULT_MAX_PUSH_RETRIES,
  DEFAULT_PULL_PREFETCH,
  DEFAULT_SYNCED_TABLES,
  ENVELOPE_MAX_BYTES,
  ENVELOPE_MAX_EVENTS,
  type Envelope,
  EnvelopeApplyError,
  type EnvelopeEvent,
  EnvelopeMissingError,
  EnvelopeRejectedError,
  type HeldEnvelope,
  isMemberRole,
  MAX_ENVELOPE_APPLY_ATTEMPTS,
  MAX_ENVELOPE_HOLD_MS,
  MAX_REMOTE_CLOCK_SKEW_MS,
  type Manifest,
  type ManifestEntry,
  type ManifestIndexEntry,
  type MemberRole,
  PULL_APPLY_GROUP_MAX_ENVELOPES,
  PULL_APPLY_GROUP_MAX_ROWS,
  PUSH_BACKOFF_BASE_MS,
  PUSH_BACKOFF_JITTER_MS,
  type PullCursor,
  type PullResult,
  type PushResult,
  type SyncOnceResult,
  type SyncProgress,
} from './protocol';

export interface SyncEngineOptions {
  adapter: SyncStorageAdapter;
  store: LocalSyncStore;
  hlc: HybridLogicalClock;
  deviceId: string;
  deviceName: string;
  actorMemberId?: string | null;
  /** Asked before each push and compaction when no actor is given: this device's member in the book. */
  resolveActorMemberId?: () => Promise<string | null>;
  schemaVersion: number;
  formatVersion: string;
  bookNameHint?: string | null;
  syncedTables?: readonly string[];
  pullPrefetchConcurrency?: number;
  compactMaxEnvelopes?: number;
  maxPushRetries?: number;
  onProgress?: (progress: SyncProgress) => void;
  /** Waits between push conflicts; tests shorten it. */
  sleep?: (ms: number) => Promise<void>;
}

const HLC_TEXT = /^([0-9a-f]{16}):[0-9a-f]{4}:[0-9A-Za-z]{8}$/;

const emptyPull = (): PullResult => ({
  appliedEnvelopes: 0,
  skippedEnvelopes: 0,
  manifestEntry: null,
  resetTriggered: false,
  deadLetteredRows: 0,
  heldEnvelopes: 0,
});

/** A failure confined to one envelope: the pass leaves it for later and the push still runs. */
const isEnvelopeFailure = (e: unknown) =>
  e instanceof EnvelopeApplyError || (e instanceof EnvelopeRejectedError && e.deviceId === null);

/** Missing envelopes one pass looks past before it leaves the rest to the next pass. */
const MAX_MISSING_PER_PASS = 64;

type ClockProblem = { kind: 'malformed' | 'ahead'; hlc: string } | null;

const planRows = (p: ApplyPlan) => p.inserts.length + p.fieldUpdates.length + p.deletes.length;
const touchesMembership = (p: ApplyPlan) =>
  p.inserts.some((i) => i.table === 'book_membership') ||
  p.fieldUpdates.some((u) => u.table === 'book_membership') ||
  p.deletes.some((d) => d.table === 'book_membership');

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));
const defaultSleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/** Journal rows as envelope events: the written columns, each stamped with the event's clock. */
export function toEnvelopeEvents(events: readonly PendingEvent[]): EnvelopeEvent[] {
  return events.map((e) => {
    if (e.op === 'delete') {
      return { id: e.id, hlc: e.hlc, kind: 'delete', table: e.table_name, row_id: e.row_id };
    }
    let fields: Record<string, unknown> = {};
    try {
      const parsed: unknown = JSON.parse(e.payload);
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
        fields = parsed as Record<string, unknown>;
      }
    } catch {
      // A journal payload that does not parse carries no fields.
    }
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

interface Fetcher {
  get(seq: number): Promise<Uint8Array>;
  dispose(): void;
}

const quiet = <T>(p: Promise<T>): Promise<T> => {
  p.catch(() => {});
  return p;
};

interface GroupItem {
  seq: number;
  envelope: Envelope;
  plan: ApplyPlan;
  ctx: ApplyContext;
}

export class SyncEngine {
  readonly adapter: SyncStorageAdapter;
  readonly store: LocalSyncStore;
  readonly hlc: HybridLogicalClock;
  readonly deviceId: string;
  readonly deviceName: string;
  actorMemberId: string | null;
  private readonly resolveActor: (() => Promise<string | null>) | undefined;
  readonly schemaVersion: number;
  readonly formatVersion: string;
  readonly bookNameHint: string | null;
  readonly syncedTables: readonly string[];
  readonly pullPrefetchConcurrency: number;
  readonly compactMaxEnvelopes: number;
  readonly maxPushRetries: number;
  readonly onProgress: ((p: SyncProgress) => void) | undefined;
  private readonly sleep: (ms: number) => Promise<void>;
  fullyAppliedManifestEtag: string | null = null;
  /** Envelopes whose failure this engine already counted: one pass counts one attempt. */
  private readonly attemptedSeqs = new Set<number>();

  constructor(options: SyncEngineOptions) {
    this.adapter = options.adapter;
    this.store = options.store;
    this.hlc = options.hlc;
    this.deviceId = options.deviceId;
    this.deviceName = options.deviceName;
    this.actorMemberId = options.actorMemberId ?? null;
    this.resolveActor = options.actorMemberId ? undefined : options.resolveActorMemberId;
    this.schemaVersion = options.schemaVersion;
    this.formatVersion = options.formatVersion;
    this.bookNameHint = options.bookNameHint ?? null;
    this.syncedTables = options.syncedTables ?? DEFAULT_SYNCED_TABLES;
    this.pullPrefetchConcurrency = Math.max(1, options.pullPrefetchConcurrency ?? DEFAULT_PULL_PREFETCH);
    this.compactMaxEnvelopes = options.compactMaxEnvelopes ?? DEFAULT_COMPACT_MAX_ENVELOPES;
    this.maxPushRetries = options.maxPushRetries ?? DEFAULT_MAX_PUSH_RETRIES;
    this.onProgress = options.onProgress;
    this.sleep = options.sleep ?? defaultSleep;
  }

  private get bookId() {
    return this.store.bookId;
  }

  private get target() {
    return this.adapter.id;
  }

  private progress(p: SyncProgress) {
    try {
      this.onProgress?.(p);
    } catch {
      // A progress listener never stops a pass.
    }
  }

  private cursorAt(manifest: Manifest, seq: number, etag: string | null): PullCursor {
    return {
      manifestId: manifest.manifest_id,
      appliedSeq: seq,
      lastPullAt: this.store.now(),
      lastError: null,
      failStreak: null,
      manifestEtag: etag,
    };
  }

  async recordPullError(error: unknown): Promise<void> {
    const cursor = await this.store.getPullCursor(this.target);
    await this.store.setPullCursor(this.target, { ...cursor, lastError: messageOf(error) });
  }

  private async failPull(error: unknown): Promise<never> {
    try {
      await this.recordPullError(error);
    } catch {
      // The original failure matters more than its record.
    }
    throw error;
  }

  // ---- pull

  async pull(): Promise<PullResult> {
    const cursor = await this.store.getPullCursor(this.target);
    const knownTag = this.fullyAppliedManifestEtag ?? cursor.manifestEtag;
    let entry: ManifestEntry | null;
    try {
      if (this.adapter.getManifestIfChanged && knownTag) {
        const answer = await this.adapter.getManifestIfChanged(this.bookId, knownTag);
        if (answer === 'not_modified') {
          this.fullyAppliedManifestEtag = knownTag;
          return emptyPull();
        }
        entry = answer;
      } else {
        entry = await this.adapter.getManifest(this.bookId);
      }
    } catch (e) {
      return this.failPull(e);
    }
    if (!entry) {
      this.fullyAppliedManifestEtag = null;
      return emptyPull();
    }
    const manifest = entry.manifest;
    const result = emptyPull();
    result.manifestEntry = entry;

    let start = cursor.appliedSeq;
    let streak = cursor.failStreak;
    if (cursor.manifestId !== null && cursor.manifestId !== manifest.manifest_id) {
      start = 0;
      result.resetTriggered = true;
    }
    // A cursor beyond the head of its own manifest cannot be trusted: read it all again.
    if (start > manifest.head_seq) start = 0;

    const snapshotNeeded =
      manifest.compaction_seq > start &&
      manifest.head_snapshot_uri !== null &&
      this.adapter.getSnapshot !== undefined &&
      this.store.applyBookSnapshotBlob !== undefined;
    if (snapshotNeeded) {
      try {
        this.progress({ stage: 'pull-snapshot', current: 0, total: 0 });
        const bytes = await this.adapter.getSnapshot!(this.bookId, manifest.compaction_seq);
        await this.resetFromSnapshot(bytes);
        result.resetTriggered = true;
        start = manifest.compaction_seq;
        await this.store.setPullCursor(this.target, this.cursorAt(manifest, start, null));
      } catch (e) {
        return this.failPull(e);
      }
    } else if (start < manifest.compaction_seq) {
      // The envelopes below the compaction are gone; without a snapshot reader, go on above it.
      start = manifest.compaction_seq;
    }
    if (result.resetTriggered) streak = null;

    const same = !result.resetTriggered && cursor.manifestId === manifest.manifest_id;
    const before = {
      held: same && Array.isArray(cursor.held) ? cursor.held : [],
      deadSeqs:
        same && Array.isArray(cursor.deadSeqs)
          ? cursor.deadSeqs.filter((s) => Number.isSafeInteger(s) && s > start)
          : [],
    };
    const { held, deadSeqs } =
      manifest.head_seq > start
        ? await this.pullEnvelopes(manifest, start, streak, before, result)
        : { held: [], deadSeqs: [] };
    if (held.length > 0) {
      // Not fully applied: the next pass reads the manifest again and tries the held ones.
      await this.store.setPullCursor(this.target, {
        ...this.cursorAt(manifest, (held[0] as HeldEnvelope).seq - 1, null),
        held,
        ...(deadSeqs.length > 0 ? { deadSeqs } : {}),
      });
      this.fullyAppliedManifestEtag = null;
      return result;
    }
    await this.store.setPullCursor(this.target, this.cursorAt(manifest, manifest.head_seq, entry.etag));
    this.fullyAppliedManifestEtag = entry.etag;
    return result;
  }

  /**
   * Replaces the book by a snapshot without losing what this device has not pushed yet: a local
   * copy first, then the snapshot, then the pending events merged again on top as local changes.
   */
  private async resetFromSnapshot(bytes: Uint8Array): Promise<void> {
    const pushed = await this.store.getLastPushedSeq(this.target);
    const pending = await this.store.listPendingEvents(pushed);
    await this.store.backupBeforeReset?.();
    await this.store.applyBookSnapshotBlob!(bytes);
    if (pending.length === 0) return;
    const events = toEnvelopeEvents(pending);
    const { known, index } = await this.lookUp(events, new Map(), FieldClockIndex.fromSnapshot(), new Set());
    const plan = resolveEvents(events, { knownRows: known, clockIndex: index });
    const outcome = await this.store.applyPlan(plan, {
      remoteDeviceId: this.deviceId,
      now: this.store.now(),
      bookId: this.bookId,
    });
    if (outcome.failedRows.length > 0) {
      console.warn(
        `[quorva-sync] ${outcome.failedRows.length} pending local rows did not apply over the snapshot`,
        outcome.failedRows,
      );
    }
  }

  /** Looks up the rows of these events not yet looked up in this pull: existence, deletion, clocks. */
  private async lookUp(
    events: readonly EnvelopeEvent[],
    known: RowIdMap,
    index: FieldClockIndex,
    looked: Set<string>,
  ): Promise<{ known: RowIdMap; index: FieldClockIndex }> {
    const wanted: RowIdMap = new Map();
    for (const e of events) {
      const key = rowKey(e.table, e.row_id);
      if (looked.has(key)) continue;
      looked.add(key);
      let set = wanted.get(e.table);
      if (!set) {
        set = new Set();
        wanted.set(e.table, set);
      }
      set.add(e.row_id);
    }
    if (wanted.size === 0) return { known, index };
    if (this.store.getExistingRowIds) {
      const existing = await this.store.getExistingRowIds(wanted);
      for (const [table, ids] of existing) {
        let set = known.get(table);
        if (!set) {
          set = new Set();
          known.set(table, set);
        }
        for (const id of ids) set.add(id);
      }
    }
    index.addLoaded(await this.store.getFieldClocksForRows(wanted));
    if (this.store.getDeletedRowIds) {
      const deleted = await this.store.getDeletedRowIds(wanted);
      const keys: string[] = [];
      for (const [table, ids] of deleted) for (const id of ids) keys.push(rowKey(table, id));
      index.addTombstones(keys);
    }
    return { known, index };
  }

  private makeFetcher(manifest: Manifest, from: number, uris: Map<number, string>): Fetcher {
    const head = manifest.head_seq;
    const single = (seq: number) => this.adapter.getEvent(this.bookId, seq, uris.get(seq));
    const getEvents = this.adapter.getEvents?.bind(this.adapter);
    if (getEvents) {
      let run = new Map<number, Uint8Array>();
      let runLast = 0;
      let nextRun: Promise<Map<number, Uint8Array>> | null = quiet(getEvents(this.bookId, from, head));
      let nextFrom = from;
      return {
        get: async (seq) => {
          const have = run.get(seq);
          if (have) {
            run.delete(seq);
            return have;
          }
          // A hole inside a run that came: that one envelope is read alone (a missing one says so).
          if (seq < runLast) return single(seq);
          if (nextRun === null || nextFrom !== seq) {
            nextRun = quiet(getEvents(this.bookId, seq, head));
            nextFrom = seq;
          }
          const got = await nextRun;
          nextRun = null;
          if (got.size === 0) {
            if (seq < head) {
              nextRun = quiet(getEvents(this.bookId, seq + 1, head));
              nextFrom = seq + 1;
            }
            return single(seq);
          }
          let last = seq;
          for (const s of got.keys()) if (s > last) last = s;
          run = got;
          runLast = last;
          if (last < head) {
            nextRun = quiet(getEvents(this.bookId, last + 1, head));
            nextFrom = last + 1;
          }
          const bytes = run.get(seq);
          if (!bytes) return single(seq);
          run.delete(seq);
          return bytes;
        },
        dispose: () => {
          run.clear();
        },
      };
    }
    const inFlight = new Map<number, Promise<Uint8Array>>();
    let filled = from - 1;
    return {
      get: async (seq) => {
        while (filled < head && filled < seq + this.pullPrefetchConcurrency - 1) {
          filled += 1;
          inFlight.set(filled, quiet(single(filled)));
        }
        const p = inFlight.get(seq) ?? single(seq);
        inFlight.delete(seq);
        return p;
      },
      dispose: () => inFlight.clear(),
    };
  }

  /** The first clock of the envelope that is not a clock text, or lies more than 5 minutes ahead. */
  private clockProblem(envelope: Envelope): ClockProblem {
    const limit = this.store.now() + MAX_REMOTE_CLOCK_SKEW_MS;
    let ahead: ClockProblem = null;
    const check = (hlc: string): boolean => {
      const m = HLC_TEXT.exec(hlc);
      if (!m) return false;
      if (!(Number.parseInt(m[1] as string, 16) <= limit)) ahead ??= { kind: 'ahead', hlc };
      return true;
    };
    for (const e of envelope.events) {
      if (!check(e.hlc)) return { kind: 'malformed', hlc: e.hlc };
      if (e.kind === 'upsert') {
        for (const c of Object.values(e.field_clocks)) if (!check(c)) return { kind: 'malformed', hlc: c };
      }
    }
    return ahead;
  }

  private async pullEnvelopes(
    manifest: Manifest,
    start: number,
    initialStreak: PullCursor['failStreak'],
    before: { held: readonly HeldEnvelope[]; deadSeqs: readonly number[] },
    result: PullResult,
  ): Promise<{ held: HeldEnvelope[]; deadSeqs: number[] }> {
    const head = manifest.head_seq;
    const total = head - start;
    let roles = await this.store.getMemberRoles();
    const index = FieldClockIndex.fromSnapshot();
    const looked = new Set<string>();
    const entries = new Map<number, ManifestIndexEntry>();
    const uris = new Map<number, string>();
    for (const e of manifest.events_index) {
      entries.set(e.seq, e);
      uris.set(e.seq, e.uri);
    }
    this.progress({ stage: 'pull-fetch', current: 0, total });
    let known: RowIdMap = new Map();
    if (!this.store.getExistingRowIds) known = await this.store.getKnownRowIds(this.syncedTables);
    let streak = initialStreak;
    let group: GroupItem[] = [];
    let groupRows = 0;
    let previousHash: string | null = manifest.compaction_seq === start ? '' : null;
    const fetcher = this.makeFetcher(manifest, start + 1, uris);

    // Held envelopes: the cursor stays below the first, so every later pass reads them again;
    // the rows they touch hold back later envelopes that touch them too, so their order stays.
    const held: HeldEnvelope[] = [];
    const heldRows = new Set<string>();
    let holdAll = false;
    const since = new Map(before.held.map((h) => [h.seq, h]));
    // Dead letters behind a held envelope: the cursor does not pass them, so they are remembered.
    const settled = new Set(before.deadSeqs);
    const floor = () => (held.length > 0 ? (held[0] as HeldEnvelope).seq - 1 : Number.POSITIVE_INFINITY);
    const deadAbove = () => [...settled].filter((s) => s > floor()).sort((a, b) => a - b);
    const cursorFor = (seq: number, extra: Partial<PullCursor> = {}): PullCursor => {
      const dead = deadAbove();
      return {
        ...this.cursorAt(manifest, Math.min(seq, floor()), null),
        ...(held.length > 0 ? { held: [...held] } : {}),
        ...(dead.length > 0 ? { deadSeqs: dead } : {}),
        ...extra,
      };
    };

    const ctxFor = (envelope: Envelope): ApplyContext => ({
      remoteDeviceId: envelope.device_id,
      now: this.store.now(),
      bookId: this.bookId,
    });

    // Any membership write may change a role: a new row of a member that has one may be the one
    // kept live (the smaller id), so the roles are read again as stored.
    const reloadRolesIfChanged = async (plan: ApplyPlan) => {
      if (touchesMembership(plan)) roles = await this.store.getMemberRoles();
    };

    const deadLetter = async (seq: number, failedRows: FailedRow[]) => {
      if (this.store.recordDeadLetters) await this.store.recordDeadLetters(seq, failedRows);
      else {
        console.warn(
          `[quorva-sync] envelope seq=${seq}: ${failedRows.length} строк ушло бы в dead-letter, но store.recordDeadLetters не реализован — строки только в логе`,
          failedRows,
        );
      }
      result.deadLetteredRows += failedRows.length;
      settled.add(seq);
    };

    /** The failed-envelope path: attempts 1 to 4 raise, the fifth dead-letters and goes on. */
    const failEnvelope = async (seq: number, failedRows: FailedRow[], reason: string | null) => {
      // Pulls inside one pass (the push's own, the one after it) count as one attempt.
      const again = this.attemptedSeqs.has(seq);
      this.attemptedSeqs.add(seq);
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
        await this.store.setPullCursor(
          this.target,
          cursorFor(seq - 1, { lastError: error.message, failStreak: { seq, count: attempt } }),
        );
        throw error;
      }
      await deadLetter(seq, failedRows);
      streak = null;
    };

    const rowsOf = (envelope: Envelope, error: string): FailedRow[] =>
      envelope.events.map((e) => ({
        table: e.table,
        row_id: e.row_id,
        op: e.kind === 'delete' ? 'delete' : 'update',
        error,
      }));

    /** Holds an envelope for a later pass; answers false when it was held too long and is dead-lettered. */
    const hold = async (
      seq: number,
      reason: HeldEnvelope['reason'],
      deviceId: string | null,
      envelope: Envelope | null,
      note: string,
    ): Promise<boolean> => {
      const before = since.get(seq);
      const first = before && before.reason === reason ? before.since : this.store.now();
      if (this.store.now() - first >= MAX_ENVELOPE_HOLD_MS) {
        await deadLetter(
          seq,
          envelope
            ? rowsOf(envelope, note)
            : [{ table: 'sync_envelope', row_id: String(seq), op: 'insert', error: note }],
        );
        if (deviceId !== null) await this.store.upsertRemoteDeviceSeen(deviceId, seq);
        result.skippedEnvelopes += 1;
        await this.store.setPullCursor(this.target, cursorFor(seq));
        return false;
      }
      held.push({ seq, reason, since: first, deviceId });
      result.heldEnvelopes = (result.heldEnvelopes ?? 0) + 1;
      if (envelope) holdBehind(envelope);
      console.warn(`[quorva-sync] envelope seq=${seq} held for a later pass: ${note}`);
      return true;
    };

    /** Later envelopes that touch these rows wait too; a membership change holds back all of them. */
    const holdBehind = (envelope: Envelope) => {
      for (const e of envelope.events) {
        heldRows.add(rowKey(e.table, e.row_id));
        if (e.table === 'book_membership') holdAll = true;
      }
    };
    const behindHeld = (envelope: Envelope) =>
      holdAll || envelope.events.some((e) => heldRows.has(rowKey(e.table, e.row_id)));

    const finishOne = async (seq: number, deviceId: string) => {
      await this.store.upsertRemoteDeviceSeen(deviceId, seq);
      result.appliedEnvelopes += 1;
      await this.store.setPullCursor(this.target, cursorFor(seq));
    };

    const applyOne = async (item: GroupItem) => {
      this.progress({ stage: 'pull-apply', current: item.seq - start, total });
      const outcome = await this.store.applyPlan(item.plan, item.ctx, {
        onProgress: (detail) =>
          this.progress({ stage: 'pull-apply', current: item.seq - start, total, detail }),
      });
      if (outcome.failedRows.length > 0) await failEnvelope(item.seq, outcome.failedRows, null);
      else if (streak?.seq === item.seq) streak = null;
      await reloadRolesIfChanged(item.plan);
      await finishOne(item.seq, item.envelope.device_id);
    };

    const flush = async () => {
      const items = group;
      group = [];
      groupRows = 0;
      if (items.length === 0) return;
      if (items.length === 1) return applyOne(items[0] as GroupItem);
      const last = items[items.length - 1] as GroupItem;
      this.progress({ stage: 'pull-apply', current: last.seq - start, total });
      let ok = false;
      try {
        const outcome = await this.store.applyPlans!(items.map((i) => ({ plan: i.plan, ctx: i.ctx })));
        ok = outcome !== null && outcome.failedRows.length === 0;
      } catch (e) {
        console.warn('[quorva-sync] group apply failed, per-envelope fallback:', messageOf(e));
      }
      if (!ok) {
        for (const item of items) await applyOne(item);
        return;
      }
      const lastSeen = new Map<string, number>();
      for (const i of items) lastSeen.set(i.envelope.device_id, i.seq);
      for (const [device, seq] of lastSeen) await this.store.upsertRemoteDeviceSeen(device, seq);
      result.appliedEnvelopes += items.length;
      streak = null;
      await this.store.setPullCursor(this.target, cursorFor(last.seq));
    };

    try {
      for (let seq = start + 1; seq <= head; seq++) {
        this.progress({ stage: 'pull-fetch', current: seq - start, total });
        const entry = entries.get(seq);
        if (settled.has(seq)) {
          previousHash = entry?.plaintext_hash ?? null;
          continue;
        }
        let bytes: Uint8Array;
        try {
          bytes = await fetcher.get(seq);
        } catch (e) {
          if (!(e instanceof EnvelopeMissingError)) throw e;
          // Its rows are unknown: the envelopes after it go on, and it is asked for again.
          previousHash = null;
          // A manifest that lists far more than the storage holds is not read to its end.
          if (held.filter((h) => h.reason === 'missing').length >= MAX_MISSING_PER_PASS) break;
          await hold(
            seq,
            'missing',
            entry?.device_id ?? null,
            null,
            'listed in the manifest but not in the storage for 24 hours',
          );
          continue;
        }
        const hash = hashBytes(bytes);
        const expectedPrev = entries.get(seq - 1)?.plaintext_hash ?? previousHash;
        previousHash = hash;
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
          if (expectedPrev !== null && envelope.previous_hash !== expectedPrev) {
            rejected = `previous_hash ${envelope.previous_hash.slice(0, 16)} does not continue the chain`;
          }
        }
        const clock = envelope && rejected === null ? this.clockProblem(envelope) : null;
        if (clock?.kind === 'malformed') rejected = `malformed clock ${clock.hlc.slice(0, 64)}`;
        if (rejected !== null || envelope === null) {
          const reason = rejected ?? 'unreadable';
          await flush();
          const rows: FailedRow[] = envelope
            ? rowsOf(envelope, reason)
            : [{ table: 'sync_envelope', row_id: String(seq), op: 'insert', error: reason }];
          await failEnvelope(seq, rows, reason);
          await this.store.upsertRemoteDeviceSeen(envelope?.device_id ?? entry?.device_id ?? '', seq);
          result.skippedEnvelopes += 1;
          await this.store.setPullCursor(this.target, cursorFor(seq));
          continue;
        }

        if (holdAll) {
          result.heldEnvelopes = (result.heldEnvelopes ?? 0) + 1;
          continue;
        }
        if (this.isRefusedActor(envelope.actor_member_id, roles, envelope)) {
          await flush();
          await this.store.upsertRemoteDeviceSeen(envelope.device_id, seq);
          result.skippedEnvelopes += 1;
          await this.store.setPullCursor(this.target, cursorFor(seq));
          continue;
        }
        await this.lookUp(envelope.events, known, index, looked);
        if (await this.refusesMembershipChange(envelope, roles, known)) {
          await flush();
          console.warn(
            `[quorva-sync] envelope seq=${seq}: member ${envelope.actor_member_id} may not change the book's memberships; skipped`,
          );
          await this.store.upsertRemoteDeviceSeen(envelope.device_id, seq);
          result.skippedEnvelopes += 1;
          await this.store.setPullCursor(this.target, cursorFor(seq));
          continue;
        }
        if (behindHeld(envelope)) {
          holdBehind(envelope);
          result.heldEnvelopes = (result.heldEnvelopes ?? 0) + 1;
          continue;
        }
        if (clock?.kind === 'ahead') {
          const note = `clock ${clock.hlc.slice(0, 64)} of device ${envelope.device_id} is more than 5 minutes ahead for 24 hours`;
          await hold(seq, 'clock-ahead', envelope.device_id, envelope, note);
          continue;
        }
        for (const e of envelope.events) {
          this.hlc.observe(e.hlc);
        }
        const plan = resolveEvents(envelope.events, { knownRows: known, clockIndex: index });
        for (const insert of plan.inserts) {
          let set = known.get(insert.table);
          if (!set) {
            set = new Set();
            known.set(insert.table, set);
          }
          set.add(insert.row_id);
          if (insert.table === 'book_membership') {
            const member = insert.fields.member_id;
            const role = insert.fields.role;
            if (typeof member === 'string' && isMemberRole(role)) roles.set(member, role);
          }
        }
        const item: GroupItem = { seq, envelope, plan, ctx: ctxFor(envelope) };
        if (touchesMembership(plan) || !this.store.applyPlans) {
          await flush();
          await applyOne(item);
          continue;
        }
        group.push(item);
        groupRows += planRows(plan);
        if (group.length >= PULL_APPLY_GROUP_MAX_ENVELOPES || groupRows >= PULL_APPLY_GROUP_MAX_ROWS) {
          await flush();
        }
      }
      await flush();
    } catch (e) {
      fetcher.dispose();
      try {
        await flush();
      } catch {
        throw e;
      }
      if (!isEnvelopeFailure(e)) await this.recordPullError(e).catch(() => {});
      throw e;
    }
    return { held, deadSeqs: deadAbove() };
  }

  /**
   * Memberships are the owner's to write: roles, who is in the book, who owns it. Another member
   * may add only its own editor membership when it joins, and change only the hints of its own.
   */
  private async refusesMembershipChange(
    envelope: Envelope,
    roles: Map<string, MemberRole>,
    known: RowIdMap,
  ): Promise<boolean> {
    const actor = envelope.actor_member_id;
    if (roles.size === 0 || actor === undefined || roles.get(actor) === 'owner') return false;
    const events = envelope.events.filter((e) => e.table === 'book_membership');
    if (events.length === 0) return false;
    const stored = known.get('book_membership') ?? new Set<string>();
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
        joining.add(e.row_id);
        continue;
      }
      const own = joining.has(e.row_id) || members.get(e.row_id) === actor;
      if (!own) return true;
      for (const [field, value] of Object.entries(e.fields)) {
        if (OWN_MEMBERSHIP_FIELDS.has(field)) continue;
        // A later write of the row it adds in this envelope may repeat what joining allows.
        if (joining.has(e.row_id) && JOIN_FIELDS[field]?.(value, actor)) continue;
        return true;
      }
    }
    return false;
  }

  private isRefusedActor(
    actor: string | undefined,
    roles: Map<string, MemberRole>,
    envelope?: Envelope,
  ): boolean {
    if (roles.size === 0) return false;
    if (actor === undefined) return true;
    const role = roles.get(actor);
    if (role === undefined) return !(envelope && introducesEditor(envelope, actor));
    return role === 'viewer';
  }

  // ---- push

  makeCreateManifestOptions(): CreateManifestOptions {
    return {
      bookId: this.bookId,
      schemaVersion: this.schemaVersion,
      formatVersion: this.formatVersion,
      bookNameHint: this.bookNameHint,
    };
  }

  private backoff(): Promise<void> {
    return this.sleep(PUSH_BACKOFF_BASE_MS + Math.floor(Math.random() * PUSH_BACKOFF_JITTER_MS));
  }

  private async refreshActor(): Promise<void> {
    if (this.resolveActor) this.actorMemberId = await this.resolveActor();
  }

  private async mayPublish(): Promise<boolean> {
    const roles = await this.store.getMemberRoles();
    if (roles.size === 0) return true;
    return this.actorMemberId !== null && roles.get(this.actorMemberId) === 'owner';
  }

  async push(): Promise<PushResult> {
    const pushedBefore = await this.store.getLastPushedSeq(this.target);
    const all = await this.store.listPendingEvents(pushedBefore);
    if (all.length === 0) {
      return { pushedEvents: 0, envelopeSeq: null, retries: 0, manifestEntry: null, cursorAdvanced: false };
    }
    this.progress({ stage: 'push', current: 0, total: all.length });
    await this.refreshActor();
    let insertSeq: number | null | undefined;
    let publish = false;
    if (this.store.serializeBookSnapshot) {
      if (this.store.getBookInsertEventSeq) insertSeq = await this.store.getBookInsertEventSeq();
      publish = await this.mayPublish();
    }
    let retries = 0;
    let lastSeq: number | null = null;
    let entry: ManifestEntry | null = null;
    let advanced = false;
    let created = false;
    let done = 0;
    for (const chunk of chunkPendingEvents(all)) {
      const r = await this.pushChunk(chunk, retries);
      retries = r.retries;
      lastSeq = r.seq;
      entry = r.entry;
      advanced = r.advanced || advanced;
      created = created || r.created;
      done += chunk.length;
      this.progress({ stage: 'push', current: done, total: all.length });
    }
    const snapshotFollows =
      this.store.serializeBookSnapshot !== undefined &&
      insertSeq !== undefined &&
      created &&
      publish &&
      (insertSeq === null || insertSeq <= pushedBefore);
    if (snapshotFollows) {
      const compaction = await this.pushSnapshotAsCompaction();
      entry = compaction.manifestEntry;
      advanced = true;
    }
    return {
      pushedEvents: all.length,
      envelopeSeq: lastSeq,
      retries,
      manifestEntry: entry,
      cursorAdvanced: advanced,
    };
  }

  private async pushChunk(
    events: PendingEvent[],
    retriesSoFar: number,
  ): Promise<{ seq: number; entry: ManifestEntry; retries: number; advanced: boolean; created: boolean }> {
    let retries = retriesSoFar;
    let created = false;
    const envelopeEvents = toEnvelopeEvents(events);
    let hlcMin = events[0]?.hlc ?? '';
    let hlcMax = hlcMin;
    for (const e of events) {
      if (e.hlc < hlcMin) hlcMin = e.hlc;
      if (e.hlc > hlcMax) hlcMax = e.hlc;
    }
    const conflict = async (e: unknown) => {
      if (!(e instanceof ConflictError) || retries >= this.maxPushRetries) throw e;
      retries += 1;
    };
    for (;;) {
      let current = await this.adapter.getManifest(this.bookId);
      if (!current) {
        await this.adapter.initBook(this.bookId);
        const manifest = createManifest(this.makeCreateManifestOptions());
        try {
          const { etag } = await this.adapter.putManifest(this.bookId, manifest, null);
          current = { manifest, etag };
          created = true;
        } catch (e) {
          await conflict(e);
          await this.backoff();
          continue;
        }
      }
      const manifest = current.manifest;
      const seq = manifest.head_seq + 1;
      const last = manifest.events_index[manifest.events_index.length - 1];
      const previous = last && last.seq === manifest.head_seq ? last.plaintext_hash : '';
      const envelope: Envelope = {
        envelope_version: 1,
        envelope_seq: seq,
        device_id: this.deviceId,
        ...(this.actorMemberId ? { actor_member_id: this.actorMemberId } : {}),
        previous_hash: previous,
        events: envelopeEvents,
      };
      const { blob, plaintextHash } = packEnvelope(envelope);
      try {
        await this.adapter.putEvent(this.bookId, seq, blob);
      } catch (e) {
        await conflict(e);
        if (await this.reclaimOwnOrphanEvent(seq, manifest)) continue;
        if (await this.adoptOrphanEvent(seq, current)) continue;
        await this.backoff();
        await this.pullPastFailure();
        continue;
      }
      const indexEntry: ManifestIndexEntry = {
        seq,
        uri: manifestEnvelopeUri(seq),
        device_id: this.deviceId,
        size_bytes: blob.byteLength,
        hlc_min: hlcMin,
        hlc_max: hlcMax,
        event_count: events.length,
        plaintext_hash: plaintextHash,
      };
      const next = recordMember(appendEnvelopeEntry(manifest, indexEntry), {
        deviceId: this.deviceId,
        deviceName: this.deviceName,
        lastSeenSeq: seq,
        actorMemberId: this.actorMemberId,
      });
      const lastEvent = events[events.length - 1] as PendingEvent;
      let etag: string;
      try {
        etag = (await this.adapter.putManifest(this.bookId, next, current.etag)).etag;
      } catch (e) {
        await conflict(e);
        // A write whose answer was lost may have landed: then this envelope is in the log already.
        const landed = await this.adapter.getManifest(this.bookId).catch(() => null);
        const mine = landed?.manifest.events_index.find((x) => x.seq === seq);
        if (
          landed &&
          mine &&
          mine.plaintext_hash === plaintextHash &&
          landed.manifest.manifest_id === manifest.manifest_id
        ) {
          await this.store.setLastPushedSeq(this.target, lastEvent.seq);
          const advanced =
            landed.manifest.head_seq === seq &&
            (await this.selfEcho(manifest, landed.manifest, seq, landed.etag));
          return { seq, entry: landed, retries, advanced, created };
        }
        await this.backoff();
        await this.pullPastFailure();
        continue;
      }
      await this.store.setLastPushedSeq(this.target, lastEvent.seq);
      const advanced = await this.selfEcho(manifest, next, seq, etag);
      return { seq, entry: { manifest: next, etag }, retries, advanced, created };
    }
  }

  private async selfEcho(old: Manifest, next: Manifest, seq: number, etag: string): Promise<boolean> {
    try {
      const cursor = await this.store.getPullCursor(this.target);
      const atOldHead =
        (cursor.manifestId === old.manifest_id && cursor.appliedSeq === old.head_seq) ||
        (cursor.manifestId === null && cursor.appliedSeq === 0 && old.head_seq === 0);
      if (!atOldHead) return false;
      await this.store.upsertRemoteDeviceSeen(this.deviceId, seq);
      await this.store.setPullCursor(this.target, this.cursorAt(next, seq, etag));
      this.fullyAppliedManifestEtag = etag;
      return true;
    } catch (e) {
      console.warn('[quorva-sync] self-echo cursor advance failed', messageOf(e));
      return false;
    }
  }

  async reclaimOwnOrphanEvent(seq: number, manifest: Manifest): Promise<boolean> {
    if (seq <= manifest.head_seq) return false;
    let envelope: Envelope;
    try {
      envelope = unpackEnvelope(await this.adapter.getEvent(this.bookId, seq), { seq });
    } catch {
      return false;
    }
    if (envelope.device_id !== this.deviceId) return false;
    try {
      await this.adapter.deleteEvent(this.bookId, seq);
    } catch {
      return false;
    }
    return true;
  }

  /**
   * Another device wrote an envelope and never entered it in the manifest (it died between the
   * two writes). When the envelope is well formed and continues the chain, enter it on its behalf.
   */
  async adoptOrphanEvent(seq: number, entry: ManifestEntry): Promise<boolean> {
    const manifest = entry.manifest;
    if (seq !== manifest.head_seq + 1) return false;
    let bytes: Uint8Array;
    let envelope: Envelope;
    try {
      bytes = await this.adapter.getEvent(this.bookId, seq);
      envelope = unpackEnvelope(bytes, { seq });
    } catch {
      return false;
    }
    if (this.clockProblem(envelope) !== null) return false;
    if (envelope.device_id === this.deviceId || envelope.events.length === 0) return false;
    const last = manifest.events_index[manifest.events_index.length - 1];
    const head = last && last.seq === manifest.head_seq ? last.plaintext_hash : '';
    if (envelope.previous_hash !== head) return false;
    let hlcMin = (envelope.events[0] as EnvelopeEvent).hlc;
    let hlcMax = hlcMin;
    for (const e of envelope.events) {
      if (e.hlc < hlcMin) hlcMin = e.hlc;
      if (e.hlc > hlcMax) hlcMax = e.hlc;
    }
    const next = appendEnvelopeEntry(manifest, {
      seq,
      uri: manifestEnvelopeUri(seq),
      device_id: envelope.device_id,
      size_bytes: bytes.byteLength,
      hlc_min: hlcMin,
      hlc_max: hlcMax,
      event_count: envelope.events.length,
      plaintext_hash: hashBytes(bytes),
    });
    try {
      await this.adapter.putManifest(this.bookId, next, entry.etag);
    } catch (e) {
      if (e instanceof ConflictError) return true;
      throw e;
    }
    return true;
  }

  /** A pull whose failure is confined to one envelope answers null instead of raising. */
  private async pullPastFailure(): Promise<{ pull: PullResult | null; failure: unknown }> {
    try {
      return { pull: await this.pull(), failure: null };
    } catch (e) {
      if (!isEnvelopeFailure(e)) throw e;
      return { pull: null, failure: e };
    }
  }

  /**
   * Pull, push, and pull again when the push did not move the cursor. One remote envelope that
   * fails does not keep this device's own edits back: the push runs, and the failure is raised after.
   */
  async syncOnce(): Promise<SyncOnceResult> {
    const first = await this.pullPastFailure();
    const push = await this.push();
    let pullAfter: PullResult | null = null;
    let failure = first.failure;
    if (push.pushedEvents > 0 && !push.cursorAdvanced) {
      const after = await this.pullPastFailure();
      pullAfter = after.pull;
      failure = after.failure;
    }
    if (failure !== null) throw failure;
    return { pull: first.pull ?? emptyPull(), push, pullAfter };
  }

  // ---- compaction

  async deleteCompactedEvents(oldManifest: Manifest, upToSeq: number): Promise<number> {
    const from = oldManifest.compaction_seq + 1;
    if (upToSeq < from) return 0;
    if (this.adapter.deleteEvents) {
      try {
        const n = await this.adapter.deleteEvents(this.bookId, from, upToSeq);
        if (typeof n === 'number') return n;
      } catch {
        // One by one below.
      }
    }
    let deleted = 0;
    for (let seq = from; seq <= upToSeq; seq++) {
      try {
        await this.adapter.deleteEvent(this.bookId, seq);
        deleted += 1;
      } catch {
        // Left behind; it is never read again.
      }
    }
    return deleted;
  }

  async deletePreviousSnapshot(oldManifest: Manifest, newSeq: number): Promise<number> {
    if (
      !oldManifest.head_snapshot_uri ||
      oldManifest.compaction_seq === newSeq ||
      !this.adapter.deleteSnapshot
    ) {
      return 0;
    }
    try {
      await this.adapter.deleteSnapshot(this.bookId, oldManifest.compaction_seq);
      return 1;
    } catch {
      return 0;
    }
  }

  private async writeCompaction(entry: ManifestEntry, newManifestId: boolean): Promise<CompactionResult> {
    const old = entry.manifest;
    const head = old.head_seq;
    const bytes = await this.store.serializeBookSnapshot!();
    await this.adapter.putSnapshot(this.bookId, head, bytes);
    const fresh = newManifestId ? createManifest(this.makeCreateManifestOptions()) : null;
    const next: Manifest = {
      ...old,
      ...(fresh ? { manifest_id: fresh.manifest_id } : {}),
      compaction_seq: head,
      head_snapshot_uri: manifestSnapshotUri(head),
      head_snapshot_size_bytes: bytes.byteLength,
      events_index: [],
      updated_at: new Date().toISOString(),
    };
    const { etag } = await this.adapter.putManifest(this.bookId, next, entry.etag);
    const deletedEvents = await this.deleteCompactedEvents(old, head);
    const deletedSnapshots = await this.deletePreviousSnapshot(old, head);
    await this.store.setPullCursor(this.target, this.cursorAt(next, head, etag));
    this.fullyAppliedManifestEtag = etag;
    return {
      compactionSeq: head,
      snapshotBytes: bytes.byteLength,
      deletedEvents,
      deletedSnapshots,
      manifestEntry: { manifest: next, etag },
    };
  }

  private zeroCompaction(entry: ManifestEntry | null): CompactionResult {
    return {
      compactionSeq: entry?.manifest.compaction_seq ?? 0,
      snapshotBytes: 0,
      deletedEvents: 0,
      deletedSnapshots: 0,
      manifestEntry: entry,
    };
  }

  async compactify(): Promise<CompactionResult> {
    if (!this.store.serializeBookSnapshot)
      throw new Error('compactify requires LocalSyncStore.serializeBookSnapshot');
    const entry = await this.adapter.getManifest(this.bookId);
    if (!entry) throw new Error('Cannot compactify: manifest does not exist');
    const m = entry.manifest;
    if (m.head_seq === m.compaction_seq) return this.zeroCompaction(entry);
    const cursor = await this.store.getPullCursor(this.target);
    if (cursor.manifestId !== m.manifest_id || cursor.appliedSeq !== m.head_seq)
      return this.zeroCompaction(entry);
    const pushed = await this.store.getLastPushedSeq(this.target);
    if ((await this.store.listPendingEvents(pushed)).length > 0) return this.zeroCompaction(entry);
    return this.writeCompaction(entry, false);
  }

  async maybeCompactify(entry: ManifestEntry | null | undefined): Promise<CompactionResult | null> {
    if (!entry || !this.store.serializeBookSnapshot) return null;
    const backlog = entry.manifest.head_seq - entry.manifest.compaction_seq;
    if (backlog < this.compactMaxEnvelopes) return null;
    const roles = await this.store.getMemberRoles();
    if (roles.size > 0) {
      await this.refreshActor();
      const role = this.actorMemberId === null ? undefined : roles.get(this.actorMemberId);
      if (role === undefined || role === 'viewer') return null;
      if (role === 'editor' && backlog < this.compactMaxEnvelopes * COMPACT_EDITOR_BACKLOG_MULTIPLIER)
        return null;
    }
    return this.compactify();
  }

  async pushSnapshotAsCompaction(): Promise<CompactionResult> {
    if (!this.store.serializeBookSnapshot) {
      throw new Error('pushSnapshotAsCompaction requires LocalSyncStore.serializeBookSnapshot');
    }
    // Read before the book is serialised: an event journaled meanwhile stays pending.
    const pushed = await this.store.getLastPushedSeq(this.target);
    const pending = await this.store.listPendingEvents(pushed);
    const largest = pending.length > 0 ? (pending[pending.length - 1] as PendingEvent).seq : null;
    const entry = await this.adapter.getManifest(this.bookId);
    if (!entry) throw new Error('Cannot push snapshot as compaction: manifest does not exist');
    const result = await this.writeCompaction(entry, true);
    if (largest !== null) await this.store.setLastPushedSeq(this.target, largest);
    return result;
  }

  async maybeRepublishIncompleteBook(entry: ManifestEntry | null): Promise<CompactionResult | null> {
    if (!this.store.serializeBookSnapshot || !this.store.getBookInsertEventSeq) return null;
    const insertSeq = await this.store.getBookInsertEventSeq();
    const dead = this.store.countDeadLetters ? await this.store.countDeadLetters() : 0;
    if (insertSeq !== null && dead === 0) return null;
    if ((await this.store.getMemberRoles()).size > 0) return null;
    let current = entry;
    if (!current) {
      if (dead === 0) return null;
      try {
        current = await this.adapter.getManifest(this.bookId);
      } catch {
        return null;
      }
    }
    if (!current || current.manifest.head_seq < 1) return null;
    const cursor = await this.store.getPullCursor(this.target);
    if (
      cursor.manifestId !== current.manifest.manifest_id ||
      cursor.appliedSeq !== current.manifest.head_seq
    ) {
      return null;
    }
    if (current.manifest.compaction_seq > 0 || current.manifest.head_snapshot_uri) {
      if (dead > 0) await this.store.clearDeadLetters?.();
      return null;
    }
    const result = await this.pushSnapshotAsCompaction();
    if (dead > 0) await this.store.clearDeadLetters?.();
    return result;
  }
}

export { fieldKey, TOMBSTONE_FIELD };

/**
 * A newly invited member writes its own membership before anything else, so its first envelope
 * comes from an actor no device knows yet. It is taken when it holds that membership as an
 * editor: the cloud lets only members write, and a viewer cannot push at all. An owner claimed
 * by oneself is never taken.
 */
/** What a member other than the owner may change in its own membership row. */
const OWN_MEMBERSHIP_FIELDS = new Set([
  'member_hint_display_name',
  'member_hint_email',
  'updated_at',
  'hlc',
  'device_id',
  'actor_member_id',
]);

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
