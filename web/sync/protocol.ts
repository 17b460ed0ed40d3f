// The sync protocol's fixed numbers, its records and its failures, shared by the engine, the
// storage adapters and the screens that report on sync.

import type { Hlc } from '@data/hlc';
import { SYNCED_TABLE_OBJECTS } from '@repositories/change-journal';
import type { FailedRow } from './apply-plan';

export const SYNC_PROTOCOL_VERSION = 3;
export const EVENTS_INDEX_TAIL_MAX = 64;
export const DEFAULT_PULL_PREFETCH = 6;
export const DEFAULT_COMPACT_MAX_ENVELOPES = 1000;
export const COMPACT_EDITOR_BACKLOG_MULTIPLIER = 2;
export const MAX_ENVELOPE_APPLY_ATTEMPTS = 5;
export const PULL_APPLY_GROUP_MAX_ENVELOPES = 32;
export const PULL_APPLY_GROUP_MAX_ROWS = 2000;
export const SYNC_PACKAGE_VERSION = '0.0.0';
export const DEFAULT_MAX_PUSH_RETRIES = 5;
export const PUSH_BACKOFF_BASE_MS = 50;
export const PUSH_BACKOFF_JITTER_MS = 150;
/** A server refuses huge bodies, and one envelope must stay retryable: a push splits above these. */
export const ENVELOPE_MAX_EVENTS = 2000;
export const ENVELOPE_MAX_BYTES = 4 * 1024 * 1024;
/** A remote clock further ahead than this would drag this device's clock and win every merge. */
export const MAX_REMOTE_CLOCK_SKEW_MS = 5 * 60 * 1000;

// The journal's own list: a table journaled but not synced would never reach the other devices.
export const DEFAULT_SYNCED_TABLES = SYNCED_TABLE_OBJECTS;

export type MemberRole = 'owner' | 'editor' | 'viewer';
export const isMemberRole = (v: unknown): v is MemberRole =>
  v === 'owner' || v === 'editor' || v === 'viewer';

// ---- records

export interface EnvelopeUpsert {
  id: string;
  hlc: Hlc;
  kind: 'upsert';
  table: string;
  row_id: string;
  fields: Record<string, unknown>;
  field_clocks: Record<string, Hlc>;
}

export interface EnvelopeDelete {
  id: string;
  hlc: Hlc;
  kind: 'delete';
  table: string;
  row_id: string;
}

export type EnvelopeEvent = EnvelopeUpsert | EnvelopeDelete;

export interface Envelope {
  envelope_version: 1;
  envelope_seq: number;
  device_id: string;
  actor_member_id?: string;
  previous_hash: string;
  events: EnvelopeEvent[];
  /** The public key of the device that signed it, announced while its member has none bound. */
  key?: string;
  /** The owner's change of members' keys: from here on each signs with these (none: revoked). */
  keys?: Record<string, string[]>;
}

export interface ManifestIndexEntry {
  seq: number;
  uri: string;
  device_id: string;
  size_bytes: number;
  hlc_min: Hlc;
  hlc_max: Hlc;
  event_count: number;
  plaintext_hash: string;
}

export interface ManifestMember {
  device_id: string;
  device_name: string;
  first_seen_at: string;
  last_seen_seq: number;
  actor_member_id?: string;
}

export interface Manifest {
  sync_protocol_version: number;
  format_version: string;
  schema_version: number;
  manifest_id: string;
  book_id: string;
  book_name_hint: string | null;
  created_at: string;
  updated_at: string;
  head_seq: number;
  compaction_seq: number;
  head_snapshot_uri: string | null;
  head_snapshot_size_bytes: number | null;
  events_index: ManifestIndexEntry[];
  members: ManifestMember[];
  /** The members' keys as the owner's device last read them, signed by her: what a new device starts from. */
  key_bindings?: unknown;
}

export interface ManifestEntry {
  manifest: Manifest;
  etag: string;
}

export interface PullCursor {
  /** An envelope stored after this device read past it: the log is read again once all went out. */
  lateSeq?: number;
  manifestId: string | null;
  appliedSeq: number;
  lastPullAt: number | null;
  lastError: string | null;
  failStreak: { seq: number; count: number } | null;
  manifestEtag: string | null;
  /** Envelopes a pass left behind to try again, as runs by device, oldest first; absent when none. */
  held?: HeldRun[];
  /** With `held`: every envelope up to here is decided (applied, skipped, or in a held run). */
  scannedSeq?: number;
  /** Envelopes above `appliedSeq` (behind a held one) already dead-lettered: never tried again. */
  deadSeqs?: number[];
  /** This device's changes the others refused, last told: the sync screen shows them. */
  refusedOwn?: RefusedOwnNote | null;
  /** The book's memberships as the log made them up to this cursor, by row id. */
  members?: Record<string, LogMembership>;
  /** The member each device first wrote as in the log above its compaction, by device id. */
  devices?: Record<string, string>;
  /** The seq of the envelope that bound each device of `devices`: a compaction above it drops it. */
  deviceSeqs?: Record<string, number>;
  /**
   * Envelopes this device pushed (seq, plaintext hash and the journal seq of their first event),
   * newest last: only these are its own.
   */
  ownPushed?: { seq: number; hash: string; from?: number }[];
  /**
   * Envelopes of this device a pass refused and the engine has not acted on yet (taken back, or
   * pushed again under a new id): the cursor is past them, so a pass that fails later keeps them here.
   */
  refusedPending?: RefusedOwn[];
  /** A snapshot whose clocks lie ahead: not read again before `until` (this device's ms). */
  /** A snapshot ahead of this device's clock: its writer, until when, and the envelopes behind it. */
  snapshotWait?: {
    manifestId: string;
    seq: number;
    until: number;
    deviceId: string;
    memberId?: string;
    envelopes?: number;
    /**
     * Where the cursor stood below the snapshot when the envelopes above it that touch none of its
     * rows began to apply: the cursor then follows those, and the snapshot is still to take.
     */
    below?: number;
  };
}

/**
 * Envelopes of one device held back, a run of seqs: those of that device in [from, to] wait (all of
 * them for a missing run). A clock-ahead run waits until this device's clock reaches `until`; the
 * envelopes behind it touch its rows; a missing run is asked for again a few at a time.
 */
export interface HeldRun {
  deviceId: string;
  /** The member the envelopes name as their actor, when they name one. */
  memberId: string | null;
  from: number;
  to: number;
  reason: 'clock-ahead' | 'missing' | 'behind';
  /** How many envelopes of the run wait. */
  count: number;
  /** clock-ahead: this device's time (ms) at which the earliest of them may apply. */
  until: number;
  /** clock-ahead: the newest clock (ms) of them. */
  top?: number;
  /**
   * clock-ahead: other members' accepted envelopes after them whose clocks lie more than the bound
   * behind `top` (one each, the latest): two such after an envelope refuse it as too far ahead.
   */
  witnesses?: { m: string; seq: number; at: number }[];
  /** Rows they touch ("table:row"), as far as they are kept (bounded per device). */
  rows?: string[];
  /** They change a membership: every envelope after them waits. */
  membership?: true;
  /**
   * The members whose memberships they change: only those members' envelopes and changes of
   * memberships wait after them. Without it (an older cursor, past its bound), every envelope does.
   */
  members?: string[];
  /** Of actors the log has no membership of yet (joining): one run list for all of them. */
  joining?: true;
  /** joining: the actors whose envelopes wait behind these (absent: every joining actor's). */
  joiners?: string[];
  /** missing: the seq to ask for first next time. */
  probe?: number;
  /** missing: only these seqs of [from, to] are missing (runs merged past their bound); else all. */
  seqs?: number[];
  /** missing: never read yet (a pass's budget of misses ran out first); read as the scan reads. */
  unread?: true;
  /** missing: when this device last asked for them again (its own time, for the turn only). */
  probedAt?: number;
}

/** One membership row as the log made it: member, role, deleted (1) or not, newest clock. */
export interface LogMembership {
  m: string;
  r: string;
  d: 0 | 1;
  c: string;
}

/** An envelope of this device that the log refuses, and why. */
export interface RefusedOwn {
  seq: number;
  events: number;
  reason: string;
  /** Refused because the log bound this device's id to another member before. */
  bound?: true;
  /** The journal seq of its first event, when this device recorded it. */
  from?: number;
}

/**
 * The id this device writes a book's log under when its own was taken: another member wrote first
 * in it, so the log bound it to him. `changes`: this device's refused changes pushed again.
 */
export interface WriterNote {
  id: string;
  at: number;
  changes: number;
}

/** The setting that keeps the id this device writes a book's log under, when not its own. */
export const writerKey = (bookId: string, target: string) => `sync.writer.${bookId}.${target}`;

/** The note as stored, or null when absent or not in its form. */
export function parseWriterNote(value: string | null): WriterNote | null {
  if (value === null) return null;
  try {
    const v = JSON.parse(value) as Partial<WriterNote> | null;
    if (!v || typeof v.id !== 'string' || v.id === '' || v.id.length > 128) return null;
    return {
      id: v.id,
      at: typeof v.at === 'number' ? v.at : 0,
      changes: typeof v.changes === 'number' ? v.changes : 0,
    };
  } catch {
    return null;
  }
}

/** What the sync screen tells a user whose changes the others did not accept. */
export interface RefusedOwnNote {
  at: number;
  /** Changes (journal events) not accepted, pushed or still pending. */
  changes: number;
  /**
   * "viewer", "removed", "not a member", "membership" or another reason the log gave;
   * `NOT_IN_SNAPSHOT`: they change rows the book the owner gave everyone does not hold.
   */
  reason: string;
}

export const NOT_IN_SNAPSHOT = 'not in the book';

/**
 * What the sync screen shows of held envelopes: how many wait in all, and whose. A member whose
 * clock no device reaches (years ahead) is named here on every device alike.
 */
export interface HeldSummary {
  waiting: number;
  byDevice: {
    deviceId: string;
    memberId: string | null;
    reason: HeldRun['reason'];
    envelopes: number;
    /** clock-ahead: this device's time (ms) from which they may apply. */
    until: number | null;
  }[];
}

export function summarizeHeld(cursor: Pick<PullCursor, 'held'> | null | undefined): HeldSummary {
  const byKey = new Map<string, HeldSummary['byDevice'][number]>();
  let waiting = 0;
  for (const h of Array.isArray(cursor?.held) ? cursor.held : []) {
    const count = typeof h.count === 'number' ? h.count : 1;
    waiting += count;
    const key = `${h.deviceId}|${h.reason}`;
    const have = byKey.get(key);
    const until = h.reason === 'clock-ahead' && typeof h.until === 'number' ? h.until : null;
    if (have) {
      have.envelopes += count;
      if (until !== null && (have.until === null || until < have.until)) have.until = until;
    } else {
      byKey.set(key, {
        deviceId: h.deviceId ?? '',
        memberId: h.memberId ?? null,
        reason: h.reason,
        envelopes: count,
        until,
      });
    }
  }
  return { waiting, byDevice: [...byKey.values()] };
}

export const emptyPullCursor = (): PullCursor => ({
  manifestId: null,
  appliedSeq: 0,
  lastPullAt: null,
  lastError: null,
  failStreak: null,
  manifestEtag: null,
});

export type SyncStage = 'pull-snapshot' | 'pull-fetch' | 'pull-apply' | 'push';

export interface SyncProgress {
  stage: SyncStage;
  current: number;
  total: number;
  detail?: { phase: 'insert' | 'update' | 'delete'; current: number; total: number };
}

export interface PullResult {
  appliedEnvelopes: number;
  skippedEnvelopes: number;
  manifestEntry: ManifestEntry | null;
  resetTriggered: boolean;
  deadLetteredRows: number;
  /** Envelopes that wait after this pass, in all (a clock too far ahead, missing, or behind one of those). */
  heldEnvelopes?: number;
  /** Whose envelopes wait, for the sync screen. */
  held?: HeldSummary;
  /** This device's envelopes the log refused in this pass; the book was brought back to the others'. */
  refusedOwn?: RefusedOwn[];
}

export interface PushResult {
  pushedEvents: number;
  envelopeSeq: number | null;
  retries: number;
  manifestEntry: ManifestEntry | null;
  cursorAdvanced: boolean;
}

export interface SyncOnceResult {
  pull: PullResult;
  push: PushResult;
  pullAfter: PullResult | null;
}

export interface CompactionResult {
  compactionSeq: number;
  snapshotBytes: number;
  deletedEvents: number;
  deletedSnapshots: number;
  manifestEntry: ManifestEntry | null;
}

// ---- failures

export class ConflictError extends Error {
  override name = 'ConflictError';
  constructor(message = 'CAS conflict on manifest') {
    super(message);
  }
}

export class TransientError extends Error {
  override name = 'TransientError';
  constructor(
    message: string,
    readonly retryAfterMs: number | null = null,
  ) {
    super(message);
  }
}

export class PermanentError extends Error {
  override name = 'PermanentError';
}

/**
 * The book has members and none of them is this device's: whatever it wrote, every device would
 * skip. Its changes stay unsent until it knows its member.
 */
export class NoBookMemberError extends PermanentError {
  override name = 'NoBookMemberError';
  constructor(
    readonly bookId: string,
    readonly pending: number,
  ) {
    super(
      `Изменения книги не отправлены (${pending}): в ней нет участника этого аккаунта, и другие устройства их не примут. ` +
        'Войдите в облако под аккаунтом участника книги или попросите владельца пригласить вас.',
    );
  }
}

export class BookAccessLostError extends Error {
  override name = 'BookAccessLostError';
  constructor(
    readonly bookId: string,
    message = `Нет доступа к книге ${bookId} в облаке (403)`,
  ) {
    super(message);
  }
}

export class EnvelopeApplyError extends Error {
  override name = 'EnvelopeApplyError';
  constructor(
    readonly seq: number,
    readonly failedRows: FailedRow[],
    readonly attempt: number,
  ) {
    super(
      `envelope seq=${seq}: ${failedRows.length} строк не применились (попытка ${attempt}/${MAX_ENVELOPE_APPLY_ATTEMPTS})`,
    );
  }
}

/** The storage lists an envelope it does not hold (a read answered "not found"). */
export class EnvelopeMissingError extends Error {
  override name = 'EnvelopeMissingError';
  constructor(
    readonly seq: number,
    message = `envelope seq=${seq} is listed but not stored`,
  ) {
    super(message);
  }
}

/** An envelope that may not be applied as it stands: its bytes, its chain or its clocks. */
export class EnvelopeRejectedError extends Error {
  override name = 'EnvelopeRejectedError';
  constructor(
    readonly seq: number,
    readonly deviceId: string | null,
    message: string,
  ) {
    super(message);
  }
}

/** A manifest the storage contradicts (its head is not stored): nothing of it is applied. */
export class BadManifestError extends Error {
  override name = 'BadManifestError';
}

/**
 * A snapshot a restore refused for its clocks, before it replaced anything: one past the bound it
 * was given, or one that is no clock. `newest`: the newest clock where the restore read it.
 */
export class SnapshotClocksRefused extends Error {
  override name = 'SnapshotClocksRefused';
  constructor(readonly newest: string | null) {
    super('quorva-sync: the snapshot carries a clock ahead of this device, or one that is no clock');
  }
}

/** A manifest whose head the storage does not hold: the device looks for the real head instead. */
export class HeadMissingError extends BadManifestError {
  override name = 'HeadMissingError';
  constructor(readonly head: number) {
    super(`quorva-sync: manifest head_seq=${head} is not in the storage; the manifest is refused`);
  }
}

/**
 * A failure on the way to the cloud (its transport, the account's access, a race for the
 * manifest), not a refusal of what the cloud holds. An answer too large is a refusal.
 */
export const isTransportFailure = (e: unknown): boolean =>
  (e instanceof TransientError ||
    e instanceof PermanentError ||
    e instanceof BookAccessLostError ||
    e instanceof ConflictError) &&
  e.name !== 'ResponseTooLargeError';

/** Errors a pull kept in its cursor: the sync screen says them (why nothing of the book came). */
const recordedPullErrors = new WeakSet<object>();
export const markRecordedPullError = (e: unknown): void => {
  if (typeof e === 'object' && e !== null) recordedPullErrors.add(e);
};
export const isRecordedPullError = (e: unknown): boolean =>
  typeof e === 'object' && e !== null && recordedPullErrors.has(e);
