// The sync engine of one book: pull (manifest, snapshot, envelopes, merge, apply), push (the
// journal's pending events as envelopes under compare-and-swap), compaction and republication.
// It holds no lock; the caller never runs two passes of one book at once.
import type { HybridLogicalClock } from '@data/hlc';
import { newId } from '@data/ids';
import { isAbsentRow } from '@repositories/remote-apply';
import type { LocalSyncStore, PendingEvent, RowIdMap, SyncStorageAdapter } from './contracts';
import {
  appendEnvelopeEntry,
  type CreateManifestOptions,
  createManifest,
  hashBytes,
  manifestEnvelopeUri,
  manifestSnapshotUri,
  packEnvelope,
  payloadFields,
  recordMember,
  unpackEnvelope,
} from './envelope';
import { MemberNotReadError, memberlessPush } from './member-status';
import {
  FieldClockIndex,
  fieldKey,
  LOG_NAME_FIELD,
  logOrderOf,
  placesThatHold,
  resolveEvents,
  rowKey,
  TOMBSTONE_FIELD,
} from './merge';
import { withoutOwnClocks } from './own-clocks';
import { hasPending, pendingPages, summarizePending } from './pending';
import {
  BadManifestError,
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
  emptyPullCursor,
  HeadMissingError,
  type HeldRun,
  isTransportFailure,
  type LogMembership,
  MAX_REMOTE_CLOCK_SKEW_MS,
  type Manifest,
  type ManifestEntry,
  type ManifestIndexEntry,
  markRecordedPullError,
  NOT_IN_SNAPSHOT,
  PUSH_BACKOFF_BASE_MS,
  PUSH_BACKOFF_JITTER_MS,
  type PullCursor,
  type PullResult,
  type PushResult,
  type RefusedOwn,
  type RefusedOwnNote,
  SnapshotClocksRefused,
  type SyncOnceResult,
  type SyncProgress,
  summarizeHeld,
} from './protocol';
import {
  bindingsAbove,
  clockProblem,
  type Fetcher,
  HLC_TEXT,
  heldRunsOf,
  MAX_BOUND_DEVICES,
  ownPushedAbove,
  PullPass,
  type PullPassHost,
  refusalsOf,
  withOwnPushed,
} from './pull-pass';
import {
  checkKeyStatement,
  type DeviceSigner,
  KeyRing,
  keyBindingsOf,
  type StatementTrust,
  signBlobAsync,
  signKeyStatement,
  type VouchedSnapshot,
} from './signing';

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
  /** Signs what this device writes (or loads the signer on first use); without it envelopes go out unsigned, as before. */
  signer?: DeviceSigner | (() => Promise<DeviceSigner | null>) | null;
  /** The fingerprint of the owner's key the invitation carried: a device that starts from nothing trusts keys by it. */
  ownerKeyFingerprint?: string | null;
}

/** This device's key is not among those the log binds to its member: the owner has to confirm it. */
export class DeviceKeyNotBoundError extends Error {
  override name = 'DeviceKeyNotBoundError';
  constructor(readonly publicKey: string) {
    super('Ключ этого устройства не подтверждён владельцем книги: изменения пока не отправляются.');
  }
}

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

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Bindings as the cursor keeps them. */
const bindingsOf = (b: {
  devices: Map<string, string>;
  seqs: Map<string, number>;
}): { devices: Record<string, string> | undefined; deviceSeqs: Record<string, number> | undefined } =>
  b.devices.size === 0
    ? { devices: undefined, deviceSeqs: undefined }
    : { devices: Object.fromEntries(b.devices), deviceSeqs: Object.fromEntries(b.seqs) };
/** The refusals a cursor keeps for the engine to act on, carried into a cursor written anew. */
const refusalsKept = (cursor: PullCursor): Pick<PullCursor, 'refusedPending'> => {
  const kept = refusalsOf(cursor.refusedPending);
  return kept.length > 0 ? { refusedPending: kept } : {};
};
const defaultSleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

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
async function* pendingChunks(pages: AsyncIterable<PendingEvent[]>): AsyncGenerator<PendingEvent[]> {
  let carry: PendingEvent[] = [];
  for await (const page of pages) {
    const chunks = chunkPendingEvents(carry.length === 0 ? page : carry.concat(page));
    carry = chunks.pop() ?? [];
    yield* chunks;
  }
  if (carry.length > 0) yield carry;
}

/** A push that stops: the log, read first, makes this device one that may not publish. */
class PublishRefused extends Error {
  constructor(readonly reason: string | null) {
    super(`quorva-sync: not published (${reason ?? 'taken back'})`);
  }
}

/** The log, read first, sent changes of this device out again: the push starts over from them. */
class PushFromAgain extends Error {
  constructor() {
    super('quorva-sync: changes of this device go out again; the push starts over');
  }
}

/** A republish that would drop more held envelopes than its user agreed to. */
export class RepublishWouldDrop extends Error {
  constructor(readonly held: NonNullable<PullResult['held']>) {
    super(`quorva-sync: ${held.waiting} held envelopes would not be in the republished book`);
  }
}

const quiet = <T>(p: Promise<T>): Promise<T> => {
  p.catch(() => {});
  return p;
};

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
  /** Set while the book is replayed after this device's changes were refused. */
  private rebuilding = false;
  /** The id this device writes the book's log under: its device id until another member took it. */
  private writer: string | null = null;
  private readonly signerSource: SyncEngineOptions['signer'];
  private readonly ownerKeyFingerprint: string | null;
  /** The owner's changes of members' keys that go out with the next envelope. */
  private pendingKeys: Record<string, string[]> | null = null;

  constructor(options: SyncEngineOptions) {
    this.signerSource = options.signer ?? null;
    this.ownerKeyFingerprint = options.ownerKeyFingerprint ?? null;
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

  private async writerId(): Promise<string> {
    this.writer ??= (await this.store.getWriter?.(this.target))?.id ?? this.deviceId;
    return this.writer;
  }

  /**
   * Another member wrote first in this device's id, so the log binds it to him (or this device once
   * wrote as another member): from now on it writes under an id of its own. `changes`: its refused
   * changes that go out again under it.
   */
  private async renewWriter(changes: number): Promise<void> {
    if (!this.store.setWriter) return;
    const id = newId();
    console.warn(
      `[quorva-sync] the log binds device ${await this.writerId()} to another member; writing as ${id}`,
    );
    await this.store.setWriter(this.target, { id, at: this.store.now(), changes });
    this.writer = id;
  }

  /** More of this device's refused changes go out again under the id it already writes as. */
  private async noteAgain(changes: number): Promise<void> {
    const note = await this.store.getWriter?.(this.target);
    if (!note || !this.store.setWriter) return;
    await this.store.setWriter(this.target, { ...note, changes: note.changes + changes });
  }

  /** Whether the log binds this device's id to another member than the one it writes as. */
  private async boundElsewhere(devices: Record<string, string> | undefined): Promise<boolean> {
    const writer = await this.writerId();
    if (!devices || !Object.hasOwn(devices, writer)) return false;
    await this.refreshActor();
    return devices[writer] !== (this.actorMemberId ?? undefined);
  }

  /**
   * The highest seq the storage holds above `from` (taken as held) up to `head`: doubling steps,
   * then halving, then two names above it checked empty, so a lost envelope is not taken for the
   * end. About a dozen reads for a head some thousands too high.
   */
  private async probeHead(from: number, head: number): Promise<number> {
    const has = async (seq: number) => {
      try {
        await this.adapter.getEvent(this.bookId, seq);
        return true;
      } catch (e) {
        if (e instanceof EnvelopeMissingError) return false;
        throw e;
      }
    };
    let low = from;
    for (;;) {
      let step = 1;
      while (low + step <= head && (await has(low + step))) {
        low += step;
        step *= 2;
      }
      let high = Math.min(low + step, head + 1);
      while (high - low > 1) {
        const mid = low + Math.floor((high - low) / 2);
        if (await has(mid)) low = mid;
        else high = mid;
      }
      if (low + 2 > head || !(await has(low + 2))) return low;
      low += 2;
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

  /**
   * Why the pull took nothing of the cloud's book, kept for the sync screen. A failure on the way
   * to the cloud is the pass's own error, said once by the pass.
   */
  async recordPullError(error: unknown): Promise<void> {
    if (isTransportFailure(error)) return;
    const cursor = await this.store.getPullCursor(this.target);
    await this.store.setPullCursor(this.target, { ...cursor, lastError: messageOf(error) });
    markRecordedPullError(error);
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
    // A log to read again is read whether or not the manifest changed.
    const knownTag = Number.isSafeInteger(cursor.lateSeq)
      ? null
      : (this.fullyAppliedManifestEtag ?? cursor.manifestEtag);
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
    if (Number.isSafeInteger(cursor.lateSeq)) this.noteLate(cursor.lateSeq as number);
    return this.readAgainIfLate(entry.manifest, await this.pullEntry(entry, cursor, false));
  }

  /** The seq of an envelope a pass found stored after this device read past it. */
  private lateSeq: number | null = null;

  private noteLate(seq: number) {
    this.lateSeq = Math.min(this.lateSeq ?? seq, seq);
  }

  /**
   * An envelope stored late may decide the ones after it otherwise than this device did without
   * it: the book is read again from the log, as a device that starts now reads it. This device's
   * changes in no log yet would be lost with the book, so the reading waits for them to go out.
   */
  private async readAgainIfLate(manifest: Manifest, result: PullResult): Promise<PullResult> {
    const late = this.lateSeq;
    this.lateSeq = null;
    if (late === null || this.rebuilding || !this.store.rebuildBook) return result;
    const cursor = await this.store.getPullCursor(this.target);
    const { lateSeq: _, ...rest } = cursor;
    if (
      result.resetTriggered ||
      cursor.manifestId !== manifest.manifest_id ||
      late <= manifest.compaction_seq
    ) {
      if (cursor.lateSeq !== undefined) await this.store.setPullCursor(this.target, rest);
      return result;
    }
    const pending = await summarizePending(this.store, await this.store.getLastPushedSeq(this.target));
    if (pending.count > 0) {
      await this.store.setPullCursor(this.target, { ...rest, lateSeq: late });
      return result;
    }
    console.warn(
      `[quorva-sync] envelope seq=${late} was stored after this device read past it; reading the log again`,
    );
    await this.store.backupBeforeReset?.();
    await this.store.rebuildBook();
    // The keys this log bound are bound again as it is read; kept, one bound after the late
    // envelope would judge the envelopes before it.
    if (this.store.getKeyBindings && this.store.setKeyBindings) {
      const kept = keyBindingsOf(await this.store.getKeyBindings(this.target)).filter(
        (b) => b.manifestId !== manifest.manifest_id || b.seq <= manifest.compaction_seq,
      );
      await this.store.setKeyBindings(this.target, kept);
    }
    await this.store.setPullCursor(this.target, {
      ...this.cursorAt(manifest, 0, null),
      ...ownPushedAbove(cursor, 0),
      ...(cursor.refusedOwn ? { refusedOwn: cursor.refusedOwn } : {}),
    });
    this.fullyAppliedManifestEtag = null;
    this.rebuilding = true;
    try {
      const again = await this.pull();
      return { ...again, resetTriggered: true };
    } finally {
      this.rebuilding = false;
    }
  }

  /** follow: a read for the owner's republish, over her own log only: no snapshot, nothing brought back. */
  private async pullEntry(given: ManifestEntry, cursor: PullCursor, follow: boolean): Promise<PullResult> {
    const entry = headFoundBefore(given, cursor);
    const manifest = entry.manifest;
    const result = emptyPull();
    result.manifestEntry = entry;

    let start = cursor.appliedSeq;
    let streak = cursor.failStreak;
    // What the sync screen says of this device's changes not accepted; a reset here may say more.
    let refusedNote = cursor.refusedOwn ?? null;
    // Read before a snapshot sends out again what it replaced: past this, nothing is in any log.
    const published = await this.store.getLastPushedSeq(this.target);
    // Another log replaced the one this cursor follows.
    const replaced = cursor.manifestId !== null && cursor.manifestId !== manifest.manifest_id;
    if (replaced) {
      start = 0;
      result.resetTriggered = true;
    }
    // A cursor beyond the head of its own manifest cannot be trusted: read it all again.
    if (start > manifest.head_seq) start = 0;

    const wait = cursor.snapshotWait;
    const waitsHere =
      !follow &&
      !replaced &&
      wait !== undefined &&
      wait.manifestId === manifest.manifest_id &&
      wait.seq === manifest.compaction_seq;
    // The cursor follows the envelopes above the waiting snapshot; the snapshot is still to take.
    const wasAbove =
      waitsHere &&
      wait.below !== undefined &&
      cursor.manifestId === manifest.manifest_id &&
      cursor.appliedSeq >= manifest.compaction_seq;
    const below = wasAbove ? (wait.below as number) : cursor.appliedSeq;
    let above: { rows: ReadonlySet<string>; wait: NonNullable<PullCursor['snapshotWait']> } | null = null;
    const snapshotNeeded =
      !follow &&
      (manifest.compaction_seq > start || wasAbove) &&
      manifest.head_snapshot_uri !== null &&
      this.adapter.getSnapshot !== undefined &&
      this.store.applyBookSnapshotBlob !== undefined;
    if (snapshotNeeded) {
      // A snapshot whose clocks lie ahead waits as an envelope would, and the book stays as it is.
      // The snapshot and every envelope above it wait: nothing above it applies without it.
      const envelopes = 1 + manifest.head_seq - manifest.compaction_seq;
      // The compactor puts itself last among the devices seen at its seq.
      const writerOf = manifest.members.findLast((x) => x.last_seen_seq === manifest.compaction_seq);
      const waiting = (until: number, hlc: string) => {
        // Nothing was replaced: the book stays as it was until the snapshot's time comes.
        result.resetTriggered = false;
        result.heldEnvelopes = envelopes;
        result.held = {
          waiting: envelopes,
          byDevice: [
            {
              deviceId: wait?.deviceId ?? writerOf?.device_id ?? '',
              memberId: wait?.memberId ?? writerOf?.actor_member_id ?? null,
              reason: 'clock-ahead',
              envelopes,
              until,
            },
          ],
        };
        console.warn(
          `[quorva-sync] snapshot at seq=${manifest.compaction_seq} waits: clock ${hlc.slice(0, 64)} is ahead`,
        );
        return result;
      };
      /**
       * While the snapshot waits, the envelopes above it that touch none of its rows apply; what
       * touches them waits with it. A device that never read this log has no book to put them on:
       * it waits for the snapshot as a whole.
       */
      const goAbove = async (bytes: Uint8Array | null): Promise<boolean> => {
        if (!this.store.snapshotRowKeys || cursor.manifestId !== manifest.manifest_id) return false;
        const w = (await this.store.getPullCursor(this.target)).snapshotWait;
        if (!w) return false;
        const known = this.waitRows;
        let rows = known && known.manifestId === w.manifestId && known.seq === w.seq ? known.rows : null;
        if (!rows) {
          const read = await this.store.snapshotRowKeys(
            bytes ?? (await this.adapter.getSnapshot!(this.bookId, manifest.compaction_seq)),
          );
          // A snapshot that does not name its rows holds what any envelope may touch.
          if (read === null) return false;
          rows = read;
          this.waitRows = { manifestId: w.manifestId, seq: w.seq, rows };
        }
        // The envelopes that wait with it are held runs of the cursor, counted there.
        above = { rows, wait: { ...w, below, envelopes: 1 } };
        return true;
      };
      if (waitsHere && this.store.now() < wait.until) {
        try {
          if (!(await goAbove(null))) {
            if (wait.envelopes !== envelopes)
              await this.store.setPullCursor(this.target, {
                ...cursor,
                snapshotWait: { ...wait, envelopes },
              });
            return waiting(wait.until, '');
          }
        } catch (e) {
          return this.failPull(e);
        }
      } else
        try {
          this.progress({ stage: 'pull-snapshot', current: 0, total: 0 });
          const bytes = await this.adapter.getSnapshot!(this.bookId, manifest.compaction_seq);
          await this.checkSnapshot(manifest, bytes);
          // A snapshot whose clocks lie ahead waits; null when it may replace the book.
          // 'above': the snapshot waits and the envelopes above it that it does not hold apply meanwhile.
          const aheadOf = async (newest: string | null): Promise<PullResult | 'above' | null> => {
            if (newest === null) return null;
            const m = HLC_TEXT.exec(newest);
            if (!m)
              throw new BadManifestError(
                `quorva-sync: snapshot seq=${manifest.compaction_seq} has a clock that is no clock; refused`,
              );
            const at = Number.parseInt(m[1] as string, 16);
            if (at <= this.store.now() + MAX_REMOTE_CLOCK_SKEW_MS) return null;
            const until = at - MAX_REMOTE_CLOCK_SKEW_MS;
            await this.store.setPullCursor(this.target, {
              ...cursor,
              lastError: null,
              snapshotWait: {
                manifestId: manifest.manifest_id,
                seq: manifest.compaction_seq,
                until,
                deviceId: writerOf?.device_id ?? '',
                ...(writerOf?.actor_member_id ? { memberId: writerOf.actor_member_id } : {}),
                envelopes,
                ...(wasAbove ? { below } : {}),
              },
            });
            this.fullyAppliedManifestEtag = null;
            return (await goAbove(bytes)) ? 'above' : waiting(until, newest);
          };
          // A store that checks the clocks as the restore writes them is not made to read them first.
          const checked = this.store.applyBookSnapshotBlobChecked !== undefined;
          let held: PullResult | 'above' | null = null;
          if (!checked && this.store.snapshotNewestClock) {
            held = await aheadOf(await this.store.snapshotNewestClock(bytes));
            if (held && held !== 'above') return held;
          }
          let notAccepted: RefusedOwnNote | null = null;
          if (held === null) {
            const pushed = await this.store.getLastPushedSeq(this.target);
            await this.sendAgainUndecided(
              { ...cursor, appliedSeq: below },
              replaced ? Number.POSITIVE_INFINITY : manifest.compaction_seq,
            );
            try {
              notAccepted = await this.resetFromSnapshot(
                bytes,
                checked ? clockText(this.store.now() + MAX_REMOTE_CLOCK_SKEW_MS) : null,
              );
            } catch (e) {
              if (!(e instanceof SnapshotClocksRefused)) throw e;
              // Nothing was replaced: what the reset would have sent again stays as it was.
              await this.store.setLastPushedSeq(this.target, pushed);
              const newest =
                e.newest ??
                (this.store.snapshotNewestClock ? await this.store.snapshotNewestClock(bytes) : null);
              held = await aheadOf(newest);
              if (held === null) throw e;
              if (held !== 'above') return held;
            }
          }
          if (held === null) {
            result.resetTriggered = true;
            start = manifest.compaction_seq;
            await this.store.setPullCursor(this.target, {
              ...this.cursorAt(manifest, start, null),
              ...ownPushedAbove(cursor, 0),
              ...refusalsKept(cursor),
              ...(notAccepted ? { refusedOwn: notAccepted } : {}),
            });
            if (notAccepted) refusedNote = notAccepted;
          }
        } catch (e) {
          return this.failPull(e);
        }
    } else {
      if (replaced && !follow) await this.sendAgainUndecided(cursor, Number.POSITIVE_INFINITY);
      // The envelopes below the compaction are gone; without a snapshot reader, go on above it.
      if (start < manifest.compaction_seq) start = manifest.compaction_seq;
    }
    if (result.resetTriggered) streak = null;
    const waitAbove = above as {
      rows: ReadonlySet<string>;
      wait: NonNullable<PullCursor['snapshotWait']>;
    } | null;
    // Held runs and memberships of the log below the snapshot say nothing of the one above it.
    if (waitAbove && !wasAbove) start = manifest.compaction_seq;

    const same =
      !result.resetTriggered && cursor.manifestId === manifest.manifest_id && (!waitAbove || wasAbove);
    const before = {
      members: same ? cursor.members : undefined,
      devices: same ? cursor.devices : undefined,
      deviceSeqs: same ? cursor.deviceSeqs : undefined,
      ownPushed: cursor.ownPushed,
      // Found by earlier passes whose cursor went past them: acted on below, whatever the manifest.
      refused: refusalsOf(cursor.refusedPending),
      publishedUpTo: published,
      logged: cursor.members,
      ...(waitAbove ? { waitingSnapshot: waitAbove } : {}),
      held: same ? heldRunsOf(cursor) : [],
      deadSeqs:
        same && Array.isArray(cursor.deadSeqs)
          ? cursor.deadSeqs.filter((s) => Number.isSafeInteger(s) && s > start)
          : [],
    };
    const scanned =
      same && before.held.length > 0 && Number.isSafeInteger(cursor.scannedSeq)
        ? Math.min(Math.max(cursor.scannedSeq as number, start), manifest.head_seq)
        : start;
    let outcome = {
      held: [] as HeldRun[],
      deadSeqs: [] as number[],
      refusedOwn: before.refused,
      scanned,
      members: before.members as Record<string, LogMembership> | undefined,
      ...bindingsOf(bindingsAbove({ ...before, appliedSeq: start }, manifest.compaction_seq)),
    };
    if (manifest.head_seq > start) {
      const host = this.passHost(await this.writerId());
      await this.seedKeys(manifest);
      const pass = new PullPass(host, manifest, start, scanned, before, streak, result);
      try {
        outcome = await pass.run();
      } catch (e) {
        // A head the storage lacks (a manifest written wrong): read up to the real one instead.
        if (e instanceof HeadMissingError && e.head === manifest.head_seq) {
          const real = await this.probeHead(
            Math.max(start, manifest.compaction_seq),
            manifest.head_seq,
          ).catch(() => null);
          if (real !== null && real < manifest.head_seq) {
            console.warn(
              `[quorva-sync] manifest head_seq=${manifest.head_seq} is not stored; reading to ${real}`,
            );
            // The cursor as this pass left it: a reset it made is not made again, and is told.
            const again = await this.pullEntry(
              headAt(entry, real),
              await this.store.getPullCursor(this.target),
              follow,
            );
            if (result.resetTriggered) again.resetTriggered = true;
            return again;
          }
        }
        if (!isEnvelopeFailure(e)) await this.recordPullError(e).catch(() => {});
        throw e;
      }
    }
    if (waitAbove)
      return this.heldAbove(
        manifest,
        { ...cursor, refusedOwn: refusedNote },
        waitAbove.wait,
        outcome,
        result,
      );
    const summary = summarizeHeld({ held: outcome.held });
    result.heldEnvelopes = summary.waiting;
    if (summary.waiting > 0) result.held = summary;
    if (outcome.refusedOwn.length > 0) result.refusedOwn = outcome.refusedOwn;
    // Kept until acted on below: a pass that stops between would lose them.
    const pendingRefusals = outcome.refusedOwn.length > 0 ? { refusedPending: outcome.refusedOwn } : {};
    if (outcome.held.length > 0) {
      // Not fully applied: the next pass reads the manifest again and looks at the held ones.
      const floor = Math.min(...outcome.held.map((h) => h.from - 1));
      await this.store.setPullCursor(this.target, {
        ...this.cursorAt(manifest, floor, null),
        held: outcome.held,
        scannedSeq: outcome.scanned,
        ...(outcome.deadSeqs.length > 0 ? { deadSeqs: outcome.deadSeqs } : {}),
        ...(refusedNote ? { refusedOwn: refusedNote } : {}),
        ...(outcome.members ? { members: outcome.members } : {}),
        ...(outcome.devices ? { devices: outcome.devices, deviceSeqs: outcome.deviceSeqs } : {}),
        ...ownPushedAbove(cursor, floor),
        ...pendingRefusals,
      });
      this.fullyAppliedManifestEtag = null;
    } else {
      await this.store.setPullCursor(this.target, {
        ...this.cursorAt(manifest, manifest.head_seq, entry.etag),
        ...(refusedNote ? { refusedOwn: refusedNote } : {}),
        ...(outcome.members ? { members: outcome.members } : {}),
        ...(outcome.devices ? { devices: outcome.devices, deviceSeqs: outcome.deviceSeqs } : {}),
        ...ownPushedAbove(cursor, manifest.head_seq),
        ...pendingRefusals,
      });
      this.fullyAppliedManifestEtag = entry.etag;
    }
    let refused = outcome.refusedOwn;
    if (!follow) {
      // Refused only for the id they went out under: they stay, and go out again under a new one
      // (this device may have taken it already, in a push that read the binding first).
      const again = refused.filter((r) => r.bound);
      const froms = again.map((r) => r.from);
      const kept = again.length === refused.length && froms.every((f) => f !== undefined);
      const changes = kept ? again.reduce((n, r) => n + r.events, 0) : 0;
      if (await this.boundElsewhere(outcome.devices)) await this.renewWriter(changes);
      else if (kept && again.length > 0) await this.noteAgain(changes);
      if (kept && again.length > 0) await this.pushAgainFrom(Math.min(...(froms as number[])));
      if (kept) refused = [];
    }
    if (refused.length > 0) {
      // Bringing back pulls again from the head, which may be the snapshot she is undoing.
      if (follow) throw new Error('quorva-sync: the log refuses changes of this device; not republished');
      await this.bringBack(manifest, refused, result);
    } else if (outcome.refusedOwn.length > 0) {
      const { refusedPending: _, ...rest } = await this.store.getPullCursor(this.target);
      await this.store.setPullCursor(this.target, rest);
    }
    return result;
  }

  /**
   * What this device pushed and never read back, up to `upTo`, is in no log it will read: a
   * snapshot replaced it (under another manifest id, all of it). That snapshot lacks it where the
   * log refused it (for a binding alone, say) or its writer had not read it: it goes out again, on
   * top of the new book. What the snapshot holds already comes again as the same writes.
   */
  /**
   * After a pass above a waiting snapshot: the cursor keeps the wait beside what it applied, and
   * this device's refusals wait for the snapshot too (who may write is its to say).
   */
  private async heldAbove(
    manifest: Manifest,
    cursor: PullCursor,
    wait: NonNullable<PullCursor['snapshotWait']>,
    outcome: {
      held: HeldRun[];
      deadSeqs: number[];
      scanned: number;
      members: Record<string, LogMembership> | undefined;
      devices?: Record<string, string> | undefined;
      deviceSeqs?: Record<string, number> | undefined;
    },
    result: PullResult,
  ): Promise<PullResult> {
    const summary = summarizeHeld({ held: outcome.held });
    const envelopes = 1 + summary.waiting;
    const floor =
      outcome.held.length > 0 ? Math.min(...outcome.held.map((h) => h.from - 1)) : manifest.head_seq;
    await this.store.setPullCursor(this.target, {
      ...this.cursorAt(manifest, floor, null),
      ...(outcome.held.length > 0 ? { held: outcome.held, scannedSeq: outcome.scanned } : {}),
      ...(outcome.deadSeqs.length > 0 ? { deadSeqs: outcome.deadSeqs } : {}),
      ...(cursor.refusedOwn ? { refusedOwn: cursor.refusedOwn } : {}),
      ...(outcome.members ? { members: outcome.members } : {}),
      ...(outcome.devices ? { devices: outcome.devices, deviceSeqs: outcome.deviceSeqs } : {}),
      ...(Array.isArray(cursor.ownPushed) ? { ownPushed: cursor.ownPushed } : {}),
      snapshotWait: wait,
    });
    this.fullyAppliedManifestEtag = null;
    result.resetTriggered = false;
    result.refusedOwn = undefined;
    result.heldEnvelopes = envelopes;
    result.held = {
      waiting: envelopes,
      byDevice: [
        {
          deviceId: wait.deviceId,
          memberId: wait.memberId ?? null,
          reason: 'clock-ahead',
          envelopes: 1,
          until: wait.until,
        },
        ...summary.byDevice,
      ],
    };
    return result;
  }

  private async sendAgainUndecided(cursor: PullCursor, upTo: number): Promise<void> {
    const froms = (Array.isArray(cursor.ownPushed) ? cursor.ownPushed : [])
      .filter((o) => o.seq > cursor.appliedSeq && o.seq <= upTo && typeof o.from === 'number')
      .map((o) => o.from as number);
    if (froms.length === 0) return;
    const from = Math.min(...froms);
    if (from <= (await this.store.getLastPushedSeq(this.target)))
      await this.store.setLastPushedSeq(this.target, from - 1);
  }

  /**
   * This device's events from the journal seq `from` on go out again: they stay in its book (a
   * reset may have replaced it since they were pushed, so they are merged in again as they were).
   */
  private async pushAgainFrom(from: number): Promise<void> {
    const pushed = await this.store.getLastPushedSeq(this.target);
    if (from > pushed) return;
    await this.store.setLastPushedSeq(this.target, from - 1);
    for await (const page of pendingPages(this.store, from - 1, pushed)) await this.mergeOwn(page);
  }

  /**
   * Before the owner's copy replaces the book: what the log her cursor follows holds up to its head
   * comes into her copy. A manifest of another id (the one she undoes) gives no snapshot: only the
   * envelopes of her own log it leaves readable, up to where it compacted, and best effort.
   */
  private async readOwnLog(entry: ManifestEntry): Promise<PullResult> {
    const cursor = await this.store.getPullCursor(this.target);
    const m = entry.manifest;
    const sameId = cursor.manifestId === m.manifest_id;
    const head = sameId ? m.head_seq : m.compaction_seq;
    if (cursor.manifestId === null || cursor.appliedSeq >= head) return emptyPull();
    const own: Manifest = {
      ...m,
      manifest_id: cursor.manifestId,
      head_seq: head,
      // Below her cursor the chain is hers already; of another id, none of its index is.
      compaction_seq: sameId ? m.compaction_seq : 0,
      head_snapshot_uri: null,
      head_snapshot_size_bytes: 0,
      events_index: sameId ? m.events_index.filter((e) => e.seq > cursor.appliedSeq) : [],
    };
    // No etag: this cursor stands for her log, not for the manifest the storage holds.
    const read = this.pullEntry({ manifest: own, etag: '' }, cursor, true);
    if (sameId) return read;
    return read.catch((e) => {
      console.warn('[quorva-sync] her own log is no longer readable under the manifest she undoes', e);
      return emptyPull();
    });
  }

  /**
   * This device wrote what the log refuses (made a viewer, or removed, before its edits reached
   * the others): a copy of the book first, then the book again as the log makes it, and the
   * refused changes, pushed or pending, become a note for the sync screen. None is published.
   */
  private async bringBack(manifest: Manifest, refused: RefusedOwn[], result: PullResult): Promise<void> {
    const pushed = await this.store.getLastPushedSeq(this.target);
    const pending = await summarizePending(this.store, pushed);
    const note = {
      at: this.store.now(),
      changes: refused.reduce((n, r) => n + r.events, 0) + pending.count,
      reason: (refused[0] as RefusedOwn).reason,
    };
    console.warn(
      `[quorva-sync] ${note.changes} changes of this device were not accepted (${note.reason}); the book is brought back`,
    );
    if (pending.lastSeq !== null) await this.store.setLastPushedSeq(this.target, pending.lastSeq);
    if (this.rebuilding || !this.store.rebuildBook) {
      const { refusedPending: _, ...cursor } = await this.store.getPullCursor(this.target);
      await this.store.setPullCursor(this.target, { ...cursor, refusedOwn: note });
      return;
    }
    await this.store.backupBeforeReset?.();
    await this.store.rebuildBook();
    await this.store.setPullCursor(this.target, {
      ...this.cursorAt(manifest, 0, null),
      ...ownPushedAbove(await this.store.getPullCursor(this.target), 0),
      refusedOwn: note,
    });
    this.fullyAppliedManifestEtag = null;
    this.rebuilding = true;
    try {
      const again = await this.pull();
      result.appliedEnvelopes = again.appliedEnvelopes;
      result.skippedEnvelopes = again.skippedEnvelopes;
      result.heldEnvelopes = again.heldEnvelopes ?? 0;
      if (again.held) result.held = again.held;
      else delete result.held;
      result.manifestEntry = again.manifestEntry ?? result.manifestEntry;
    } finally {
      this.rebuilding = false;
    }
    result.resetTriggered = true;
  }

  /**
   * Whether the log has made members of the book: then the others skip an envelope of no member.
   * Memberships only this device holds (its pending events make them) do not count.
   */
  /** Held envelopes that name members: the log has members this device has not read yet. */
  private async holdsMembers(): Promise<boolean> {
    const held = (await this.store.getPullCursor(this.target)).held ?? [];
    return held.some((r) => r.memberId !== null || r.membership === true || r.joining === true);
  }

  private async logHasMembers(pendingMemberships: boolean): Promise<boolean> {
    const kept = (await this.store.getPullCursor(this.target)).members;
    if (kept) return Object.values(kept).some((m) => m.d === 0);
    return !pendingMemberships && (await this.store.getMemberRoles()).size > 0;
  }

  /** Why this device may not publish its pending changes, by the roles the log made; null: it may. */
  private async publishRefusal(): Promise<string | null> {
    const roles = await this.store.getMemberRoles();
    if (roles.size === 0 || this.actorMemberId === null) return null;
    const role = roles.get(this.actorMemberId);
    if (role === 'viewer') return 'viewer';
    if (role !== undefined) return null;
    const former = this.store.getFormerMembers ? await this.store.getFormerMembers() : new Set<string>();
    return former.has(this.actorMemberId) ? 'removed' : null;
  }

  /**
   * The memberships as the log makes them, for a cursor at the head with nothing pending: then the
   * book here holds exactly what the log made.
   */
  private async membersAtHead(): Promise<{ members?: Record<string, LogMembership> }> {
    if (!this.store.getMembershipRows) return {};
    if (await this.membershipPending(await this.store.getLastPushedSeq(this.target))) return {};
    const members: Record<string, LogMembership> = {};
    for (const r of await this.store.getMembershipRows()) {
      members[r.id] = { m: r.member_id, r: r.role, d: r.deleted ? 1 : 0, c: '' };
    }
    return { members };
  }

  /**
   * What a push read of the journal when it began: its own envelopes then ask only of the events
   * journaled since, so a push of N changes reads the journal once, not once per envelope.
   */
  private pushScope: { upTo: number; lastMembershipSeq: number | null } | null = null;

  /** True when a membership event lies above `after` in the journal. */
  private async membershipPending(after: number): Promise<boolean> {
    const scope = this.pushScope;
    if (scope === null) return (await summarizePending(this.store, after)).lastMembershipSeq !== null;
    if (scope.lastMembershipSeq !== null && scope.lastMembershipSeq > after) return true;
    for await (const page of pendingPages(this.store, Math.max(after, scope.upTo))) {
      if (page.some((e) => e.table_name === 'book_membership')) return true;
    }
    return false;
  }

  private passHost(writer: string): PullPassHost {
    return {
      bookId: this.bookId,
      target: this.target,
      deviceId: writer,
      store: this.store,
      adapter: this.adapter,
      syncedTables: this.syncedTables,
      attemptedSeqs: this.attemptedSeqs,
      observe: (hlc) => this.hlc.observe(hlc),
      progress: (p) => this.progress(p),
      makeFetcher: (m, from, uris) => this.makeFetcher(m, from, uris),
      lookUp: (events, known, index, looked) => this.lookUp(events, known, index, looked),
      recordPullError: (e) => this.recordPullError(e),
      noteLate: (seq) => this.noteLate(seq),
    };
  }

  /**
   * Replaces the book by a snapshot without losing what this device has not pushed yet: a local
   * copy first, then the snapshot, then the pending events merged again on top as local changes.
   */
  /** The rows of the snapshot that waits, read once for this engine. */
  private waitRows: { manifestId: string; seq: number; rows: ReadonlySet<string> } | null = null;

  /**
   * Answers the note for the sync screen when changes not yet sent are of rows the snapshot does
   * not hold (the owner published an older copy): no device holds those rows to change, so they
   * are not accepted; the backup keeps them.
   */
  private async resetFromSnapshot(
    bytes: Uint8Array,
    clocksUpTo: string | null = null,
  ): Promise<RefusedOwnNote | null> {
    const pushed = await this.store.getLastPushedSeq(this.target);
    const upTo = (await summarizePending(this.store, pushed)).lastSeq ?? pushed;
    await this.store.backupBeforeReset?.();
    if (clocksUpTo !== null && this.store.applyBookSnapshotBlobChecked)
      await this.store.applyBookSnapshotBlobChecked(bytes, clocksUpTo);
    else await this.store.applyBookSnapshotBlob!(bytes);
    let absent = 0;
    // Page by page: each page is looked up against the book as the pages before it left it.
    for await (const page of pendingPages(this.store, pushed, upTo)) absent += await this.mergeOwn(page);
    if (absent === 0) return null;
    console.warn(`[quorva-sync] ${absent} changes not sent are of rows the book's snapshot does not hold`);
    return { at: this.store.now(), changes: absent, reason: NOT_IN_SNAPSHOT };
  }

  /**
   * This device's own journal events merged into its book again, as local changes; answers how
   * many of them change a row the book no longer holds.
   */
  private async mergeOwn(pending: readonly PendingEvent[]): Promise<number> {
    if (pending.length === 0) return 0;
    const events = toEnvelopeEvents(pending);
    const { known, index } = await this.lookUp(events, new Map(), FieldClockIndex.fromSnapshot(), new Set());
    const plan = resolveEvents(events, { knownRows: known, clockIndex: withoutOwnClocks(index, events) });
    const outcome = await this.store.applyPlan(plan, {
      remoteDeviceId: this.deviceId,
      now: this.store.now(),
      bookId: this.bookId,
    });
    const absent = new Set(outcome.failedRows.filter(isAbsentRow).map((f) => rowKey(f.table, f.row_id)));
    const failing = outcome.failedRows.filter((f) => !absent.has(rowKey(f.table, f.row_id)));
    if (failing.length > 0) {
      console.warn(
        `[quorva-sync] ${failing.length} pending local rows did not apply over the snapshot`,
        failing,
      );
    }
    return events.filter((e) => absent.has(rowKey(e.table, e.row_id))).length;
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
        // Past a gap the reads start again at the seq asked for.
        if (filled < seq - 1) filled = seq - 1;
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
    const all = await summarizePending(this.store, pushedBefore);
    if (all.count === 0 || all.lastSeq === null) {
      return { pushedEvents: 0, envelopeSeq: null, retries: 0, manifestEntry: null, cursorAdvanced: false };
    }
    const upTo = all.lastSeq;
    await this.refreshActor();
    // An envelope of no member of a book that has members is skipped everywhere: never "pushed".
    const memberless =
      this.actorMemberId === null && (await this.logHasMembers(all.firstMembershipSeq !== null))
        ? await memberlessPush(this.store, this.adapter, this.bookId, all.count)
        : null;
    // Held envelopes may name the member this device looks for; sent as none, the others would
    // skip them. A device that looks for none writes as none, held envelopes or not.
    if (!memberless && this.actorMemberId === null && this.resolveActor && (await this.holdsMembers()))
      throw new MemberNotReadError(this.bookId, all.count);
    const refusal = memberless ?? (await this.publishRefusal());
    if (refusal !== null) {
      // The others would refuse them: they are not published, and the book goes back to theirs.
      const entry = await this.adapter.getManifest(this.bookId);
      if (entry) await this.bringBack(entry.manifest, [{ seq: 0, events: 0, reason: refusal }], emptyPull());
      else await this.store.setLastPushedSeq(this.target, upTo);
      return { pushedEvents: 0, envelopeSeq: null, retries: 0, manifestEntry: entry, cursorAdvanced: false };
    }
    this.progress({ stage: 'push', current: 0, total: all.count });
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
    const read = new Set<string>();
    this.pushScope = { upTo, lastMembershipSeq: all.lastMembershipSeq };
    try {
      for await (const chunk of pendingChunks(pendingPages(this.store, pushedBefore, upTo))) {
        const r = await this.pushChunk(chunk, retries, read);
        retries = r.retries;
        lastSeq = r.seq;
        entry = r.entry;
        advanced = r.advanced || advanced;
        created = created || r.created;
        done += chunk.length;
        this.progress({ stage: 'push', current: done, total: all.count });
      }
    } catch (e) {
      this.pushScope = null;
      if (e instanceof PushFromAgain) return this.push();
      if (!(e instanceof PublishRefused)) throw e;
      const head = e.reason === null ? null : await this.adapter.getManifest(this.bookId);
      if (head && e.reason !== null) {
        await this.bringBack(head.manifest, [{ seq: 0, events: 0, reason: e.reason }], emptyPull());
      }
      return {
        pushedEvents: done,
        envelopeSeq: lastSeq,
        retries,
        manifestEntry: head ?? entry,
        cursorAdvanced: false,
      };
    }
    this.pushScope = null;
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
      pushedEvents: done,
      envelopeSeq: lastSeq,
      retries,
      manifestEntry: entry,
      cursorAdvanced: advanced,
    };
  }

  private async pushChunk(
    events: PendingEvent[],
    retriesSoFar: number,
    read: Set<string>,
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
      current = headFoundBefore(current, await this.store.getPullCursor(this.target));
      const manifest = current.manifest;
      if (await this.readLogBeforePush(manifest, events, read)) continue;
      const cursor = await this.store.getPullCursor(this.target);
      if (cursor.manifestId === manifest.manifest_id) {
        const bindings = bindingsOf(bindingsAbove(cursor, manifest.compaction_seq));
        if (await this.boundElsewhere(bindings.devices)) await this.renewWriter(0);
      }
      const writer = await this.writerId();
      const signer = await this.signer();
      const seq = manifest.head_seq + 1;
      const last = manifest.events_index[manifest.events_index.length - 1];
      const previous = last && last.seq === manifest.head_seq ? last.plaintext_hash : '';
      const envelope: Envelope = {
        envelope_version: 1,
        envelope_seq: seq,
        device_id: writer,
        ...(this.actorMemberId ? { actor_member_id: this.actorMemberId } : {}),
        previous_hash: previous,
        events: envelopeEvents,
        ...(await this.keysToWrite(manifest, seq, signer)),
      };
      const { blob, plaintextHash } = await this.pack(envelope, signer);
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
        device_id: writer,
        size_bytes: blob.byteLength,
        hlc_min: hlcMin,
        hlc_max: hlcMax,
        event_count: events.length,
        plaintext_hash: plaintextHash,
      };
      const next = await this.withKeyStatement(
        recordMember(appendEnvelopeEntry(manifest, indexEntry), {
          deviceId: writer,
          deviceName: this.deviceName,
          lastSeenSeq: seq,
          actorMemberId: this.actorMemberId,
        }),
      );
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
          await this.notePushed(seq, plaintextHash, (events[0] as PendingEvent).seq);
          const advanced =
            landed.manifest.head_seq === seq &&
            !(await this.mayBeRefused(envelopeEvents)) &&
            (await this.selfEcho(manifest, landed.manifest, seq, landed.etag, envelopeEvents));
          return { seq, entry: landed, retries, advanced, created };
        }
        await this.backoff();
        await this.pullPastFailure();
        continue;
      }
      await this.store.setLastPushedSeq(this.target, lastEvent.seq);
      await this.notePushed(seq, plaintextHash, (events[0] as PendingEvent).seq);
      // A member's own change of memberships is read back as the others read it: they may refuse it.
      if (envelope.keys) this.pendingKeys = null;
      // One that binds keys is read back as the others read it, so this device binds them too.
      const advanced =
        !envelope.key &&
        !envelope.keys &&
        !(await this.mayBeRefused(envelopeEvents)) &&
        (await this.selfEcho(manifest, next, seq, etag, envelopeEvents));
      return { seq, entry: { manifest: next, etag }, retries, advanced, created };
    }
  }

  // ---- signatures

  /**
   * The owner's device sets which keys a member signs with (a reinstalled device's new key, or
   * none to revoke them); it goes out with the next push, and the log takes it only signed by her.
   */
  setMemberKeys(member: string, keys: readonly string[]): void {
    this.pendingKeys = { ...(this.pendingKeys ?? {}), [member]: [...keys] };
  }

  private signerLoaded: DeviceSigner | null | undefined;

  private async signer(): Promise<DeviceSigner | null> {
    if (this.signerLoaded !== undefined) return this.signerLoaded;
    const source = this.signerSource;
    this.signerLoaded = typeof source === 'function' ? await source() : (source ?? null);
    return this.signerLoaded;
  }

  /**
   * What the envelope at `seq` announces of keys: this device's, while its member has none bound.
   * A member bound to other keys sends nothing from here: the log would refuse it on every device.
   */
  private async keysToWrite(
    manifest: Manifest,
    seq: number,
    signer: DeviceSigner | null,
  ): Promise<Partial<Envelope>> {
    if (!this.actorMemberId) return {};
    const saved = this.store.getKeyBindings ? await this.store.getKeyBindings(this.target) : [];
    const bound = new KeyRing(keyBindingsOf(saved), manifest.manifest_id, this.bookId).keysOf(
      this.actorMemberId,
      seq,
    );
    if (bound !== undefined && !(signer && bound.includes(signer.publicKey))) {
      throw new DeviceKeyNotBoundError(signer?.publicKey ?? '');
    }
    if (!signer) return {};
    return {
      ...(bound === undefined ? { key: signer.publicKey } : {}),
      ...(this.pendingKeys ? { keys: this.pendingKeys } : {}),
    };
  }

  /** The owner's keys as this device read them from the log: whose statement and snapshot it trusts. */
  private async ownerKeys(): Promise<Set<string>> {
    const out = new Set<string>();
    if (!this.store.getKeyBindings) return out;
    const bindings = keyBindingsOf(await this.store.getKeyBindings(this.target));
    if (bindings.length === 0) return out;
    const ring = new KeyRing(bindings, '', this.bookId);
    for (const [member, role] of await this.store.getMemberRoles()) {
      if (role === 'owner') for (const k of ring.keysOf(member, Number.POSITIVE_INFINITY) ?? []) out.add(k);
    }
    return out;
  }

  /**
   * The owner's device states the keys it read, signed, in each manifest it writes, with the
   * snapshot it vouches for: one it wrote now, or the one its earlier statement vouched for.
   */
  private async withKeyStatement(manifest: Manifest, wrote?: VouchedSnapshot): Promise<Manifest> {
    const signer = await this.signer();
    if (!signer || !this.actorMemberId || !this.store.getKeyBindings) return manifest;
    if ((await this.store.getMemberRoles()).get(this.actorMemberId) !== 'owner') return manifest;
    const bindings = keyBindingsOf(await this.store.getKeyBindings(this.target));
    const ring = new KeyRing(bindings, manifest.manifest_id, this.bookId);
    if (!ring.keysOf(this.actorMemberId, Number.POSITIVE_INFINITY)?.includes(signer.publicKey))
      return manifest;
    let snapshot = wrote;
    if (!snapshot && manifest.compaction_seq > 0) {
      const before = await checkKeyStatement(
        this.bookId,
        manifest.key_bindings,
        { keys: await this.ownerKeys() },
        () => true,
      );
      if (before?.snapshot?.seq === manifest.compaction_seq) snapshot = before.snapshot;
    }
    return { ...manifest, key_bindings: signKeyStatement(this.bookId, bindings, signer, snapshot) };
  }

  /**
   * The owner's statement in the manifest, checked by the owner's keys this device read, else (a
   * device that starts from nothing) by the invitation's fingerprint and the service's list: never
   * by what the storage says alone. 'none': this device trusts no owner key and reads as before.
   */
  private async ownersStatement(manifest: Manifest) {
    const keys = await this.ownerKeys();
    const trust: StatementTrust | null =
      keys.size > 0 ? { keys } : this.ownerKeyFingerprint ? { fingerprint: this.ownerKeyFingerprint } : null;
    if (!trust) return 'none' as const;
    const listed =
      'keys' in trust || !this.adapter.listMembers ? null : await this.adapter.listMembers(this.bookId);
    const owners = listed ? new Set(listed.filter((m) => m.role === 'owner').map((m) => m.userId)) : null;
    const statement = await checkKeyStatement(
      this.bookId,
      manifest.key_bindings,
      trust,
      (member) => owners === null || owners.has(member),
    );
    if (!statement) {
      throw new BadManifestError("quorva-sync: the book's keys are not vouched for by its owner; not read");
    }
    return statement;
  }

  /**
   * A device that has read no keys yet takes those bound below the compaction from the owner's
   * statement; a log read from its start binds them as on every device.
   */
  private async seedKeys(manifest: Manifest): Promise<void> {
    if (!this.ownerKeyFingerprint || !this.store.getKeyBindings || !this.store.setKeyBindings) return;
    if (manifest.compaction_seq === 0) return;
    if ((await this.store.getKeyBindings(this.target)).length > 0) return;
    const statement = await this.ownersStatement(manifest);
    if (statement !== 'none') await this.store.setKeyBindings(this.target, statement.bindings);
  }

  /** Where this device trusts an owner's key, it takes only the snapshot her statement vouches for. */
  private async checkSnapshot(manifest: Manifest, bytes: Uint8Array): Promise<void> {
    const statement = await this.ownersStatement(manifest);
    if (statement === 'none') return;
    const vouched = statement.snapshot;
    if (!vouched || vouched.seq !== manifest.compaction_seq || vouched.sha256 !== hashBytes(bytes)) {
      throw new BadManifestError(
        `quorva-sync: snapshot seq=${manifest.compaction_seq} is not the one the owner vouches for; refused`,
      );
    }
    await this.seedKeys(manifest);
  }

  private async pack(
    envelope: Envelope,
    signer: DeviceSigner | null,
  ): Promise<{ blob: Uint8Array; plaintextHash: string }> {
    const packed = packEnvelope(envelope);
    if (!signer) return packed;
    const blob = await signBlobAsync('envelope', this.bookId, packed.blob, signer);
    return { blob, plaintextHash: hashBytes(blob) };
  }

  // ---- a device behind the log reads it before it writes above it

  /**
   * Envelopes this device has not read may make it a viewer or remove it: it reads them (once per
   * head) before writing above them, and publishes nothing the others would refuse. True when it
   * read; the log's roles still decide on every device, and a change held here is met by bringBack.
   */
  private async readLogBeforePush(
    manifest: Manifest,
    events: readonly PendingEvent[],
    read: Set<string>,
  ): Promise<boolean> {
    const cursor = await this.store.getPullCursor(this.target);
    if (cursor.manifestId !== manifest.manifest_id || cursor.appliedSeq >= manifest.head_seq) return false;
    const key = `${manifest.manifest_id}:${manifest.head_seq}`;
    if (read.has(key)) return false;
    read.add(key);
    const pushedThen = await this.store.getLastPushedSeq(this.target);
    try {
      await this.pullPastFailure();
    } catch (e) {
      // Unread, the push goes on as it would have; the log's roles still decide everywhere.
      console.warn('[quorva-sync] reading the log before a push failed', messageOf(e));
      return true;
    }
    // A pull that brought the book back has already settled these events: none goes out.
    const first = events[0];
    const pushedNow = await this.store.getLastPushedSeq(this.target);
    if (first && pushedNow >= first.seq) throw new PublishRefused(null);
    // Refused for a binding alone, pushed changes are pending again: the events in hand are not all.
    if (pushedNow < pushedThen) throw new PushFromAgain();
    await this.refreshActor();
    const refusal = await this.publishRefusal();
    if (refusal !== null) throw new PublishRefused(refusal);
    return true;
  }

  // ---- end of the read before a push

  /** What this device pushed, by its bytes: only a refusal of these takes its edits back. */
  private async notePushed(seq: number, hash: string, from: number): Promise<void> {
    const cursor = await this.store.getPullCursor(this.target);
    await this.store.setPullCursor(this.target, withOwnPushed(cursor, seq, hash, from));
  }

  private async mayBeRefused(events: readonly EnvelopeEvent[]): Promise<boolean> {
    if (!events.some((e) => e.table === 'book_membership')) return false;
    const roles = await this.store.getMemberRoles();
    return roles.size > 0 && (this.actorMemberId === null || roles.get(this.actorMemberId) !== 'owner');
  }

  /**
   * Where its own envelope puts its rows on their names, as a pull reading it would: only once
   * nothing below it is unread here, so the log's clocks of their names are the log's alone.
   */
  private async placeOwn(seq: number, events: readonly EnvelopeEvent[]): Promise<void> {
    if (!this.store.recordLogOrder) return;
    const positions = logOrderOf(seq, events);
    if (positions.length === 0) return;
    const rows: RowIdMap = new Map();
    for (const p of positions) rows.set(p.table, (rows.get(p.table) ?? new Set()).add(p.row_id));
    const clocks = await this.store.getFieldClocksForRows(rows);
    const names = new Map<string, string>();
    for (const p of positions) {
      const clock = clocks.get(fieldKey(p.table, p.row_id, LOG_NAME_FIELD));
      if (clock !== undefined) names.set(rowKey(p.table, p.row_id), clock);
    }
    const held = placesThatHold(events, positions, names);
    await this.store.recordLogOrder(held.positions);
    if (held.names.length > 0) await this.store.recordLogNames?.(held.names);
  }

  /**
   * Its own envelope read past at once when the cursor stood at the head below it. Otherwise the
   * next pull reads it, in the log's order, as it reads the others.
   */
  private async selfEcho(
    old: Manifest,
    next: Manifest,
    seq: number,
    etag: string,
    events: readonly EnvelopeEvent[],
  ): Promise<boolean> {
    try {
      const cursor = await this.store.getPullCursor(this.target);
      const atOldHead =
        (cursor.manifestId === old.manifest_id && cursor.appliedSeq === old.head_seq) ||
        (cursor.manifestId === null && cursor.appliedSeq === 0 && old.head_seq === 0);
      if (!atOldHead) return false;
      const writer = await this.writerId();
      const known =
        cursor.manifestId === old.manifest_id
          ? bindingsAbove(cursor, next.compaction_seq)
          : { devices: new Map<string, string>(), seqs: new Map<string, number>() };
      const bound = known.devices.get(writer);
      // This device wrote as another member before: the pass decides, as on the others.
      if (bound !== undefined && bound !== this.actorMemberId) return false;
      // Placed before the cursor moves past it: read again, it holds no name the log has not.
      await this.placeOwn(seq, events);
      await this.store.upsertRemoteDeviceSeen(writer, seq);
      // Read past at once: its own envelope binds this device as a pass would bind it.
      if (this.actorMemberId && bound === undefined && known.devices.size < MAX_BOUND_DEVICES) {
        known.devices.set(writer, this.actorMemberId);
        known.seqs.set(writer, seq);
      }
      const bindings = bindingsOf(known);
      await this.store.setPullCursor(this.target, {
        ...this.cursorAt(next, seq, etag),
        ...(await this.membersAtHead()),
        ...(bindings.devices ? bindings : {}),
        ...ownPushedAbove(cursor, 0),
        ...refusalsKept(cursor),
        ...(cursor.refusedOwn ? { refusedOwn: cursor.refusedOwn } : {}),
        // Above a snapshot that waits: it is still to take, and the manifest is read again for it.
        ...(cursor.snapshotWait ? { snapshotWait: cursor.snapshotWait, manifestEtag: null } : {}),
        ...(Number.isSafeInteger(cursor.lateSeq) ? { lateSeq: cursor.lateSeq } : {}),
      });
      this.fullyAppliedManifestEtag = cursor.snapshotWait ? null : etag;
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
    if (envelope.device_id !== (await this.writerId())) return false;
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
    if (clockProblem(envelope, this.store.now() + MAX_REMOTE_CLOCK_SKEW_MS) !== null) return false;
    if (envelope.device_id === (await this.writerId()) || envelope.events.length === 0) return false;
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
    const writer = await this.writerId();
    await this.refreshActor();
    const seen = recordMember(old, {
      deviceId: writer,
      deviceName: this.deviceName,
      lastSeenSeq: head,
      actorMemberId: this.actorMemberId,
    }).members;
    const next: Manifest = await this.withKeyStatement(
      {
        ...old,
        // Last, so that the sync screen names who wrote the snapshot, not who pushed the head.
        members: [
          ...seen.filter((m) => m.device_id !== writer),
          ...seen.filter((m) => m.device_id === writer),
        ],
        ...(fresh ? { manifest_id: fresh.manifest_id } : {}),
        compaction_seq: head,
        head_snapshot_uri: manifestSnapshotUri(head),
        head_snapshot_size_bytes: bytes.byteLength,
        events_index: [],
        updated_at: new Date().toISOString(),
      },
      { seq: head, sha256: hashBytes(bytes) },
    );
    const { etag } = await this.adapter.putManifest(this.bookId, next, entry.etag);
    const deletedEvents = await this.deleteCompactedEvents(old, head);
    const deletedSnapshots = await this.deletePreviousSnapshot(old, head);
    const cursor = await this.store.getPullCursor(this.target);
    // Every binding lies at or below the compaction: none holds above it, here as anywhere.
    await this.store.setPullCursor(this.target, {
      ...this.cursorAt(next, head, etag),
      ...(await this.membersAtHead()),
      ...ownPushedAbove(cursor, head),
      ...refusalsKept(cursor),
      ...(cursor.refusedOwn ? { refusedOwn: cursor.refusedOwn } : {}),
    });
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
    // Above a snapshot still to take, the book lacks it: a compaction of it would lose it for all.
    if (cursor.manifestId !== m.manifest_id || cursor.appliedSeq !== m.head_seq || cursor.snapshotWait)
      return this.zeroCompaction(entry);
    const pushed = await this.store.getLastPushedSeq(this.target);
    if (await hasPending(this.store, pushed)) return this.zeroCompaction(entry);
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
      // Only the owner's snapshot is vouched for where keys are in use.
      if (role === 'editor' && entry.manifest.key_bindings !== undefined) return null;
      if (role === 'editor' && backlog < this.compactMaxEnvelopes * COMPACT_EDITOR_BACKLOG_MULTIPLIER)
        return null;
    }
    return this.compactify();
  }

  async pushSnapshotAsCompaction(read?: ManifestEntry): Promise<CompactionResult> {
    if (!this.store.serializeBookSnapshot) {
      throw new Error('pushSnapshotAsCompaction requires LocalSyncStore.serializeBookSnapshot');
    }
    // Read before the book is serialised: an event journaled meanwhile stays pending.
    const pushed = await this.store.getLastPushedSeq(this.target);
    const pending = await summarizePending(this.store, pushed);
    // Membership changes still go out as envelopes: a device that holds the book keeps its own
    // memberships through a reset, so a snapshot alone would not carry them.
    const firstMembership = pending.firstMembershipSeq;
    const largest =
      firstMembership === null
        ? pending.lastSeq
        : (await summarizePending(this.store, pushed, firstMembership)).lastSeq;
    // What still goes out as envelopes is in the book here too, and so in the copy: a restore may
    // have taken it out (an edit after the backup), and every other device applies it.
    if (firstMembership !== null && pending.lastSeq !== null)
      for await (const page of pendingPages(this.store, largest ?? pushed, pending.lastSeq))
        await this.mergeOwn(page);
    // The manifest read before her log was: a change since then makes the write a conflict.
    const entry = read ?? (await this.adapter.getManifest(this.bookId));
    if (!entry) throw new Error('Cannot push snapshot as compaction: manifest does not exist');
    const result = await this.writeCompaction(entry, true);
    if (largest !== null) await this.store.setLastPushedSeq(this.target, largest);
    return result;
  }

  /**
   * The owner's copy becomes the book for everyone. What her device holds for its clock (or misses)
   * cannot be in her copy and is gone with the log it replaces: past `consentedHeld` such
   * envelopes nothing is written, and the error names them.
   */
  async republishOwnCopy(options: { consentedHeld: number }): Promise<CompactionResult> {
    const given = await this.adapter.getManifest(this.bookId);
    if (!given) throw new Error('Cannot republish: manifest does not exist');
    const read = await this.readOwnLog(given);
    const entry = headFoundBefore(given, await this.store.getPullCursor(this.target));
    const waiting = read.heldEnvelopes ?? 0;
    if (waiting > options.consentedHeld) throw new RepublishWouldDrop(read.held ?? { waiting, byDevice: [] });
    // A copy from before a member was taken off the service's list still holds him: every other
    // device drops him by that list (or by the removal still to go out), so this one does too, and
    // the copy goes out without him.
    // Without the list (not readable now) nothing is judged, as a reset without it judges nothing.
    const listed = await this.adapter.listMembers?.(this.bookId).catch(() => null);
    if (listed && this.store.removeUnlistedMemberships) await this.store.removeUnlistedMemberships(listed);
    return this.pushSnapshotAsCompaction(entry);
  }

  /**
   * The family's book back instead of the copy here (a restore from a backup, say): a backup of it
   * first, then the book emptied and read again from the cloud's snapshot and log. What this
   * device had not sent stays in that backup, not in the book.
   */
  async takeLogBookBack(): Promise<PullResult> {
    if (!this.store.rebuildBook) throw new Error('taking the book back needs rebuildBook');
    const pushed = await this.store.getLastPushedSeq(this.target);
    const last = (await summarizePending(this.store, pushed)).lastSeq;
    await this.store.backupBeforeReset?.();
    if (last !== null) await this.store.setLastPushedSeq(this.target, last);
    await this.store.rebuildBook();
    await this.store.setPullCursor(this.target, emptyPullCursor());
    this.fullyAppliedManifestEtag = null;
    return this.pull();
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

/** The last clock text of the given ms: every clock of that ms or before sorts at or below it. */
const clockText = (ms: number) => `${Math.floor(ms).toString(16).padStart(16, '0')}:ffff:zzzzzzzz`;

/** The manifest as if its head were `seq`: what lies above is not in the storage. */
function headAt(entry: ManifestEntry, seq: number): ManifestEntry {
  const m = entry.manifest;
  return {
    etag: entry.etag,
    manifest: { ...m, head_seq: seq, events_index: m.events_index.filter((e) => e.seq <= seq) },
  };
}

/**
 * A pull that found this very manifest's head missing left the cursor at the real head with the
 * manifest's tag: a full read elsewhere always leaves it at the head.
 */
function headFoundBefore(entry: ManifestEntry, cursor: PullCursor): ManifestEntry {
  const m = entry.manifest;
  return cursor.manifestId === m.manifest_id &&
    cursor.manifestEtag === entry.etag &&
    entry.etag !== null &&
    cursor.appliedSeq < m.head_seq &&
    cursor.appliedSeq >= m.compaction_seq
    ? headAt(entry, cursor.appliedSeq)
    : entry;
}

export { fieldKey, TOMBSTONE_FIELD };
