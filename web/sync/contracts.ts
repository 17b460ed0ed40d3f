// What the engine needs from the storage and from the local database, as contracts: the cloud
// adapter, a peer or a test double on one side, the local database's binding on the other.
import type { QueryDb } from '@data/adapter';
import type { WriteContext } from '@data/store';
import type { ApplyContext, ApplyPlan, ApplyProgress, ApplyResult, FailedRow } from './apply-plan';
import type { Manifest, ManifestEntry, MemberRole, PullCursor, WriterNote } from './protocol';
import type { KeyBinding } from './signing';

export interface SyncStorageAdapter {
  readonly id: string;
  initBook(bookId: string): Promise<void>;
  getManifest(bookId: string): Promise<ManifestEntry | null>;
  getManifestIfChanged?(bookId: string, etag: string): Promise<ManifestEntry | 'not_modified' | null>;
  putManifest(bookId: string, manifest: Manifest, etag: string | null): Promise<{ etag: string }>;
  getEvent(bookId: string, seq: number, uri?: string): Promise<Uint8Array>;
  getEvents?(bookId: string, from: number, to: number): Promise<Map<number, Uint8Array>>;
  putEvent(bookId: string, seq: number, bytes: Uint8Array): Promise<void>;
  deleteEvent(bookId: string, seq: number): Promise<void>;
  deleteEvents?(bookId: string, from: number, to: number): Promise<number | null>;
  putSnapshot(bookId: string, seq: number, bytes: Uint8Array): Promise<void>;
  getSnapshot?(bookId: string, seq: number): Promise<Uint8Array>;
  deleteSnapshot?(bookId: string, seq: number): Promise<void>;
  getAttachment?(bookId: string, sha256: string): Promise<Uint8Array>;
  putAttachment?(bookId: string, sha256: string, bytes: Uint8Array): Promise<void>;
  deleteAttachment?(bookId: string, sha256: string): Promise<void>;
  /** The book's members as the service lists them: the roles it enforces on every push. */
  listMembers?(bookId: string): Promise<CloudMemberRole[]>;
}

/** The signed-in account of a device, as its session holds it. */
export interface DeviceAccount {
  readonly userId: string | null;
  readonly email: string | null;
}

export interface CloudMemberRole {
  userId: string;
  email: string;
  role: MemberRole;
}

/**
 * One step of the owner's re-issue of memberships under the service's user ids: a copy of a row
 * under the member's user id (row id `id`, which names the old member id), with another member's old
 * row dropped at once; her own old row is dropped apart, once her copy is in the log; an old row
 * a copy already replaces (a write cut short) dropped.
 */
export type MembershipReissue =
  | { kind: 'move' | 'copy-own'; row: string; id: string; to: string }
  | { kind: 'drop-own' | 'drop'; row: string };

export interface PendingEvent {
  id: string;
  seq: number;
  hlc: string;
  device_id: string;
  actor_member_id: string | null;
  op: 'insert' | 'update' | 'delete';
  table_name: string;
  row_id: string;
  payload: string;
}

export interface PendingSummary {
  count: number;
  lastSeq: number | null;
  firstMembershipSeq: number | null;
  lastMembershipSeq: number | null;
}

export type RowIdMap = Map<string, Set<string>>;

export interface LocalSyncStore {
  bookId: string;
  /** Events above `afterSeq` in seq order, at most `limit` when given (a store may return more). */
  listPendingEvents(afterSeq: number, limit?: number): Promise<PendingEvent[]>;
  /** Of the events above `afterSeq` (and below `beforeSeq`): how many, the last, the memberships. */
  summarizePending?(afterSeq: number, beforeSeq?: number): Promise<PendingSummary>;
  getLastPushedSeq(target: string): Promise<number>;
  setLastPushedSeq(target: string, seq: number): Promise<void>;
  getBookInsertEventSeq?(): Promise<number | null>;
  getPullCursor(target: string): Promise<PullCursor>;
  /** The members' keys the log bound, as this device read it (public keys only). */
  getKeyBindings?(target: string): Promise<KeyBinding[]>;
  /** The owner's key fingerprint the invitation this device joined by carried, if any. */
  getOwnerKeyFingerprint?(): Promise<string | null>;
  setKeyBindings?(target: string, bindings: KeyBinding[]): Promise<void>;
  /** The id this device writes the book's log under, when not its own device id (null: its own). */
  getWriter?(target: string): Promise<WriterNote | null>;
  setWriter?(target: string, note: WriterNote): Promise<void>;
  setPullCursor(target: string, cursor: PullCursor): Promise<void>;
  upsertRemoteDeviceSeen(deviceId: string, seq: number): Promise<void>;
  getKnownRowIds(tables: readonly string[]): Promise<RowIdMap>;
  getExistingRowIds?(ids: RowIdMap): Promise<RowIdMap>;
  /** Of the given rows, those soft-deleted here (their tombstone clocks come with the field clocks). */
  getDeletedRowIds?(ids: RowIdMap): Promise<RowIdMap>;
  getFieldClocksForRows(ids: RowIdMap): Promise<Map<string, string>>;
  applyPlan(
    plan: ApplyPlan,
    ctx: ApplyContext,
    options?: { onProgress?: (p: ApplyProgress) => void },
  ): Promise<ApplyResult>;
  applyPlans?(items: { plan: ApplyPlan; ctx: ApplyContext }[]): Promise<ApplyResult | null>;
  recordDeadLetters?(seq: number, failedRows: FailedRow[]): Promise<void>;
  /** Where the log put this device's own rows on their names, once its envelope landed. */
  recordLogOrder?(
    positions: { table: string; row_id: string; hlc: string; returns?: boolean; unnamed?: boolean }[],
  ): Promise<void>;
  /**
   * Memberships this device kept at its last reset against the snapshot's removal of a member the
   * service still lists: row id by member.
   */
  getKeptMemberships?(): Promise<Map<string, string>>;
  /** Removes such a row: an owner's new membership of its member shows the removal was the owner's. */
  dropKeptMembership?(rowId: string, hlc: string): Promise<void>;
  /** The log's clocks of these rows' names (`LOG_NAME_FIELD`), raised where newer. */
  recordLogNames?(names: readonly { table: string; row_id: string; hlc: string }[]): Promise<void>;
  countDeadLetters?(): Promise<number>;
  clearDeadLetters?(): Promise<void>;
  getMemberRoles(): Promise<Map<string, MemberRole>>;
  /** Every membership row of the book, deleted ones too, with its e-mail hint where the store keeps it. */
  getMembershipRows?(): Promise<
    { id: string; member_id: string; role: string; deleted: boolean; email?: string | null }[]
  >;
  /** The service's user id of the account this device is signed in as, where it keeps one. */
  getAccountUserId?(): Promise<string | null>;
  /** Writes the owner's re-issue of memberships, journaled as her own changes. */
  reissueMemberships?(steps: readonly MembershipReissue[]): Promise<void>;
  /** Members the book had whose every membership was deleted: they come back only by invitation. */
  getFormerMembers?(): Promise<Set<string>>;
  /**
   * Empties the book for a replay of the log: its rows (the book row stays) and all their field
   * clocks. Used when this device wrote what the others refuse.
   */
  rebuildBook?(): Promise<void>;
  /** Of the given membership rows of the book, their member ids. */
  getMembershipMembers?(rowIds: readonly string[]): Promise<Map<string, string>>;
  serializeBookSnapshot?(): Promise<Uint8Array>;
  applyBookSnapshotBlob?(bytes: Uint8Array): Promise<void>;
  /**
   * As applyBookSnapshotBlob, checking the clocks as they are written: one past `clocksUpTo` (a
   * clock text), or one that is no clock, fails it with SnapshotClocksRefused, nothing replaced.
   */
  applyBookSnapshotBlobChecked?(bytes: Uint8Array, clocksUpTo: string): Promise<void>;
  /** The newest clock a snapshot carries (null: none it keeps); a text that is no clock as it is. */
  snapshotNewestClock?(bytes: Uint8Array): Promise<string | null>;
  /**
   * Every row a snapshot holds, deleted ones too ("table:row"), read without taking it; null when
   * the snapshot does not say.
   */
  snapshotRowKeys?(bytes: Uint8Array): Promise<Set<string> | null>;
  /** Keeps a local copy of the book before a snapshot replaces it. */
  backupBeforeReset?(): Promise<void>;
  /**
   * Removes, as this device's own journaled changes, the live memberships the service's list no
   * longer names, when this device writes as the book's owner; answers how many.
   */
  removeUnlistedMemberships?(cloud: readonly CloudMemberRole[]): Promise<number>;
  /** The account this device is signed in to the cloud with; null when none. */
  getDeviceAccount?(): Promise<DeviceAccount | null>;
  now(): number;
}

export type LocalSyncStoreImpl = Omit<LocalSyncStore, 'getMemberRoles' | 'now'> &
  Partial<Pick<LocalSyncStore, 'getMemberRoles' | 'now'>>;

const OPTIONAL = [
  'summarizePending',
  'getBookInsertEventSeq',
  'getWriter',
  'setWriter',
  'getExistingRowIds',
  'getDeletedRowIds',
  'applyPlans',
  'recordDeadLetters',
  'recordLogOrder',
  'recordLogNames',
  'getKeptMemberships',
  'dropKeptMembership',
  'countDeadLetters',
  'clearDeadLetters',
  'getMembershipMembers',
  'getFormerMembers',
  'getMembershipRows',
  'getAccountUserId',
  'reissueMemberships',
  'rebuildBook',
  'serializeBookSnapshot',
  'applyBookSnapshotBlob',
  'applyBookSnapshotBlobChecked',
  'snapshotNewestClock',
  'snapshotRowKeys',
  'backupBeforeReset',
  'getKeyBindings',
  'setKeyBindings',
  'getOwnerKeyFingerprint',
  'removeUnlistedMemberships',
  'getDeviceAccount',
] as const;

export function createLocalSyncStore(impl: LocalSyncStoreImpl): LocalSyncStore {
  const store: LocalSyncStore = {
    bookId: impl.bookId,
    listPendingEvents: impl.listPendingEvents.bind(impl),
    getLastPushedSeq: impl.getLastPushedSeq.bind(impl),
    setLastPushedSeq: impl.setLastPushedSeq.bind(impl),
    getPullCursor: impl.getPullCursor.bind(impl),
    setPullCursor: impl.setPullCursor.bind(impl),
    upsertRemoteDeviceSeen: impl.upsertRemoteDeviceSeen.bind(impl),
    getKnownRowIds: impl.getKnownRowIds.bind(impl),
    getFieldClocksForRows: impl.getFieldClocksForRows.bind(impl),
    applyPlan: impl.applyPlan.bind(impl),
    getMemberRoles: impl.getMemberRoles?.bind(impl) ?? (async () => new Map()),
    now: impl.now?.bind(impl) ?? (() => Date.now()),
  };
  for (const name of OPTIONAL) {
    const fn = impl[name];
    if (typeof fn === 'function') (store as unknown as Record<string, unknown>)[name] = fn.bind(impl);
  }
  return store;
}

export interface SnapshotMetadata {
  deviceId: string;
  applicationName: string;
  applicationVersion: string;
}

/** The book as snapshot bytes and back: the book data format, or a stand-in in tests. */
export interface SnapshotCodec {
  serialize(db: QueryDb, bookId: string, meta: SnapshotMetadata): Promise<Uint8Array>;
  /** Replaces the book's rows and their field clocks by the snapshot's. */
  restore(
    db: QueryDb,
    bookId: string,
    bytes: Uint8Array,
    ctx: WriteContext,
    clocksUpTo?: string,
  ): Promise<void>;
  /** The newest clock the snapshot carries, checked before it replaces anything. */
  newestClock?(bytes: Uint8Array): Promise<string | null>;
  /** The rows the snapshot holds ("table:row"), deleted ones too; null when it does not say. */
  rowKeys?(bytes: Uint8Array): Promise<Set<string> | null>;
}

/*
 * What the sync screen reads of a pass (protocol.ts has the records):
 * - `PullResult.heldEnvelopes`: every envelope that waits after the pass, in all; `PullResult.held`
 *   (`HeldSummary`): whose they are, per device with the member they name, why ("clock-ahead",
 *   "behind", "missing") and, for a clock ahead, from when they may apply. The same summary comes
 *   from a stored cursor: `summarizeHeld(cursor)`; `countHeldEnvelopes` counts them for a book.
 * - `PullCursor.refusedOwn` (`RefusedOwnNote`): this device's changes the others did not accept,
 *   how many and why; the book was brought back to what the others hold and a backup kept.
 * - `PullCursor.lastError` with a `BadManifestError` message: a manifest the storage contradicts.
 */
