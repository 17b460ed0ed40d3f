// The sync engine of one book: pull (manifest, snapshot, envelopes, merge, apply), push (the
// journal's pending events as envelopes under compare-and-swap), compaction and republication.
// It holds no lock; the caller never runs two passes of one book at once. Each step lives in
// engine/ as a function of the engine's state; this class is the one door to them.
import {
  compactify as compactifyStep,
  deleteCompactedEvents as deleteCompactedEventsStep,
  deletePreviousSnapshot as deletePreviousSnapshotStep,
  maybeCompactify as maybeCompactifyStep,
  pushSnapshotAsCompaction as pushSnapshotAsCompactionStep,
} from './engine/compaction';
import { recordPullError as recordPullErrorStep } from './engine/cursor';
import {
  adoptOrphanEvent as adoptOrphanEventStep,
  reclaimOwnOrphanEvent as reclaimOwnOrphanEventStep,
} from './engine/own-echo';
import { pull as pullStep } from './engine/pull';
import { push as pushStep, syncOnce as syncOnceStep } from './engine/push';
import {
  maybeRepublishIncompleteBook as maybeRepublishIncompleteBookStep,
  republishOwnCopy as republishOwnCopyStep,
  takeLogBookBack as takeLogBookBackStep,
} from './engine/republish';
import { setMemberKeys as setMemberKeysStep } from './engine/signatures';
import { EngineState, makeCreateManifestOptions as makeCreateManifestOptionsStep } from './engine/state';
import type { CreateManifestOptions } from './envelope';
import type {
  CompactionResult,
  Manifest,
  ManifestEntry,
  PullResult,
  PushResult,
  SyncOnceResult,
} from './protocol';

export { chunkPendingEvents, toEnvelopeEvents } from './engine/events';
export { RepublishWouldDrop } from './engine/republish';
export { DeviceKeyNotBoundError } from './engine/signatures';
export type { SyncEngineOptions } from './engine/state';
export { fieldKey, TOMBSTONE_FIELD } from './merge';

export class SyncEngine extends EngineState {
  recordPullError(error: unknown): Promise<void> {
    return recordPullErrorStep(this, error);
  }

  pull(): Promise<PullResult> {
    return pullStep(this);
  }

  makeCreateManifestOptions(): CreateManifestOptions {
    return makeCreateManifestOptionsStep(this);
  }

  push(): Promise<PushResult> {
    return pushStep(this);
  }

  setMemberKeys(member: string, keys: readonly string[]): void {
    setMemberKeysStep(this, member, keys);
  }

  reclaimOwnOrphanEvent(seq: number, manifest: Manifest): Promise<boolean> {
    return reclaimOwnOrphanEventStep(this, seq, manifest);
  }

  adoptOrphanEvent(seq: number, entry: ManifestEntry): Promise<boolean> {
    return adoptOrphanEventStep(this, seq, entry);
  }

  syncOnce(): Promise<SyncOnceResult> {
    return syncOnceStep(this);
  }

  deleteCompactedEvents(oldManifest: Manifest, upToSeq: number): Promise<number> {
    return deleteCompactedEventsStep(this, oldManifest, upToSeq);
  }

  deletePreviousSnapshot(oldManifest: Manifest, newSeq: number): Promise<number> {
    return deletePreviousSnapshotStep(this, oldManifest, newSeq);
  }

  compactify(): Promise<CompactionResult> {
    return compactifyStep(this);
  }

  maybeCompactify(entry: ManifestEntry | null | undefined): Promise<CompactionResult | null> {
    return maybeCompactifyStep(this, entry);
  }

  pushSnapshotAsCompaction(read?: ManifestEntry): Promise<CompactionResult> {
    return pushSnapshotAsCompactionStep(this, read);
  }

  republishOwnCopy(options: { consentedHeld: number }): Promise<CompactionResult> {
    return republishOwnCopyStep(this, options);
  }

  takeLogBookBack(): Promise<PullResult> {
    return takeLogBookBackStep(this);
  }

  maybeRepublishIncompleteBook(entry: ManifestEntry | null): Promise<CompactionResult | null> {
    return maybeRepublishIncompleteBookStep(this, entry);
  }
}
