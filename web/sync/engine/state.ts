// What one book's sync engine holds between its steps; every step takes it as its first argument.
import type { HybridLogicalClock } from '@data/hlc';
import type { LocalSyncStore, SyncStorageAdapter } from '../contracts';
import type { CreateManifestOptions } from '../envelope';
import {
  DEFAULT_COMPACT_MAX_ENVELOPES,
  DEFAULT_MAX_PUSH_RETRIES,
  DEFAULT_PULL_PREFETCH,
  DEFAULT_SYNCED_TABLES,
  type PullResult,
  type SyncProgress,
} from '../protocol';
import type { DeviceSigner } from '../signing';

export const emptyPull = (): PullResult => ({
  appliedEnvelopes: 0,
  skippedEnvelopes: 0,
  manifestEntry: null,
  resetTriggered: false,
  deadLetteredRows: 0,
  heldEnvelopes: 0,
});

export const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

const defaultSleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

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

export class EngineState {
  readonly adapter: SyncStorageAdapter;
  readonly store: LocalSyncStore;
  readonly hlc: HybridLogicalClock;
  readonly deviceId: string;
  readonly deviceName: string;
  actorMemberId: string | null;
  readonly resolveActor: (() => Promise<string | null>) | undefined;
  readonly schemaVersion: number;
  readonly formatVersion: string;
  readonly bookNameHint: string | null;
  readonly syncedTables: readonly string[];
  readonly pullPrefetchConcurrency: number;
  readonly compactMaxEnvelopes: number;
  readonly maxPushRetries: number;
  readonly onProgress: ((p: SyncProgress) => void) | undefined;
  readonly sleep: (ms: number) => Promise<void>;
  fullyAppliedManifestEtag: string | null = null;
  /** Envelopes whose failure this engine already counted: one pass counts one attempt. */
  readonly attemptedSeqs = new Set<number>();
  /** Set while the book is replayed after this device's changes were refused. */
  rebuilding = false;
  /** The id this device writes the book's log under: its device id until another member took it. */
  writer: string | null = null;
  readonly signerSource: SyncEngineOptions['signer'];
  readonly ownerKeyFingerprint: string | null;
  /** The owner's changes of members' keys that go out with the next envelope. */
  pendingKeys: Record<string, string[]> | null = null;

  /** The seq of an envelope a pass found stored after this device read past it. */
  lateSeq: number | null = null;
  /**
   * What a push read of the journal when it began: its own envelopes then ask only of the events
   * journaled since, so a push of N changes reads the journal once, not once per envelope.
   */
  pushScope: { upTo: number; lastMembershipSeq: number | null } | null = null;
  /** The rows of the snapshot that waits, read once for this engine. */
  waitRows: { manifestId: string; seq: number; rows: ReadonlySet<string> } | null = null;
  signerLoaded: DeviceSigner | null | undefined;
  /** The owner's keys read before the book was emptied to be read again. */
  ownerKeysRead: ReadonlySet<string> | null = null;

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

  get bookId() {
    return this.store.bookId;
  }

  get target() {
    return this.adapter.id;
  }

  progress(p: SyncProgress) {
    try {
      this.onProgress?.(p);
    } catch {
      // A progress listener never stops a pass.
    }
  }
}

export function makeCreateManifestOptions(engine: EngineState): CreateManifestOptions {
  return {
    bookId: engine.bookId,
    schemaVersion: engine.schemaVersion,
    formatVersion: engine.formatVersion,
    bookNameHint: engine.bookNameHint,
  };
}
