// The pull cursor as the engine writes it: a cursor at a seq, the error a failed pull leaves for the
// sync screen, an envelope found late.
import {
  isTransportFailure,
  type Manifest,
  type ManifestEntry,
  markRecordedPullError,
  type PullCursor,
} from '../protocol';
import { refusalsOf } from '../pull-limits';
import { type EngineState, messageOf } from './state';

/** Bindings as the cursor keeps them. */
export const bindingsOf = (b: {
  devices: Map<string, string>;
  seqs: Map<string, number>;
}): { devices: Record<string, string> | undefined; deviceSeqs: Record<string, number> | undefined } =>
  b.devices.size === 0
    ? { devices: undefined, deviceSeqs: undefined }
    : { devices: Object.fromEntries(b.devices), deviceSeqs: Object.fromEntries(b.seqs) };

/** The refusals a cursor keeps for the engine to act on, carried into a cursor written anew. */
export const refusalsKept = (cursor: PullCursor): Pick<PullCursor, 'refusedPending'> => {
  const kept = refusalsOf(cursor.refusedPending);
  return kept.length > 0 ? { refusedPending: kept } : {};
};

/** The manifest as if its head were `seq`: what lies above is not in the storage. */
export function headAt(entry: ManifestEntry, seq: number): ManifestEntry {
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
export function headFoundBefore(entry: ManifestEntry, cursor: PullCursor): ManifestEntry {
  const m = entry.manifest;
  return cursor.manifestId === m.manifest_id &&
    cursor.manifestEtag === entry.etag &&
    entry.etag !== null &&
    cursor.appliedSeq < m.head_seq &&
    cursor.appliedSeq >= m.compaction_seq
    ? headAt(entry, cursor.appliedSeq)
    : entry;
}

export function cursorAt(
  engine: EngineState,
  manifest: Manifest,
  seq: number,
  etag: string | null,
): PullCursor {
  return {
    manifestId: manifest.manifest_id,
    appliedSeq: seq,
    lastPullAt: engine.store.now(),
    lastError: null,
    failStreak: null,
    manifestEtag: etag,
  };
}

/**
 * Why the pull took nothing of the cloud's book, kept for the sync screen. A failure on the way
 * to the cloud is the pass's own error, said once by the pass.
 */
export async function recordPullError(engine: EngineState, error: unknown): Promise<void> {
  if (isTransportFailure(error)) return;
  const cursor = await engine.store.getPullCursor(engine.target);
  await engine.store.setPullCursor(engine.target, { ...cursor, lastError: messageOf(error) });
  markRecordedPullError(error);
}

export async function failPull(engine: EngineState, error: unknown): Promise<never> {
  try {
    await recordPullError(engine, error);
  } catch {
    // The original failure matters more than its record.
  }
  throw error;
}

export function noteLate(engine: EngineState, seq: number) {
  engine.lateSeq = Math.min(engine.lateSeq ?? seq, seq);
}
