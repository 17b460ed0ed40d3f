// Republication: the owner puts her own copy of the book out as the log, or takes the log's book back.
import { summarizePending } from '../pending';
import { type CompactionResult, emptyPullCursor, type ManifestEntry, type PullResult } from '../protocol';
import { pushSnapshotAsCompaction } from './compaction';
import { headFoundBefore } from './cursor';
import { pull, readOwnLog } from './pull';
import { keepOwnerKeys } from './signatures';
import type { EngineState } from './state';

/** A republish that would drop more held envelopes than its user agreed to. */
export class RepublishWouldDrop extends Error {
  constructor(readonly held: NonNullable<PullResult['held']>) {
    super(`quorva-sync: ${held.waiting} held envelopes would not be in the republished book`);
  }
}

/**
 * The owner's copy becomes the book for everyone. What her device holds for its clock (or misses)
 * cannot be in her copy and is gone with the log it replaces: past `consentedHeld` such
 * envelopes nothing is written, and the error names them.
 */
export async function republishOwnCopy(
  engine: EngineState,
  options: { consentedHeld: number },
): Promise<CompactionResult> {
  const given = await engine.adapter.getManifest(engine.bookId);
  if (!given) throw new Error('Cannot republish: manifest does not exist');
  const read = await readOwnLog(engine, given);
  const entry = headFoundBefore(given, await engine.store.getPullCursor(engine.target));
  const waiting = read.heldEnvelopes ?? 0;
  if (waiting > options.consentedHeld) throw new RepublishWouldDrop(read.held ?? { waiting, byDevice: [] });
  // A copy from before a member was taken off the service's list still holds him: every other
  // device drops him by that list (or by the removal still to go out), so this one does too, and
  // the copy goes out without him.
  // Without the list (not readable now) nothing is judged, as a reset without it judges nothing.
  const listed = await engine.adapter.listMembers?.(engine.bookId).catch(() => null);
  if (listed && engine.store.removeUnlistedMemberships) await engine.store.removeUnlistedMemberships(listed);
  return pushSnapshotAsCompaction(engine, entry);
}

/**
 * The family's book back instead of the copy here (a restore from a backup, say): a backup of it
 * first, then the book emptied and read again from the cloud's snapshot and log. What this
 * device had not sent stays in that backup, not in the book.
 */
export async function takeLogBookBack(engine: EngineState): Promise<PullResult> {
  if (!engine.store.rebuildBook) throw new Error('taking the book back needs rebuildBook');
  const pushed = await engine.store.getLastPushedSeq(engine.target);
  const last = (await summarizePending(engine.store, pushed)).lastSeq;
  await keepOwnerKeys(engine);
  await engine.store.backupBeforeReset?.();
  if (last !== null) await engine.store.setLastPushedSeq(engine.target, last);
  await engine.store.rebuildBook();
  await engine.store.setPullCursor(engine.target, emptyPullCursor());
  engine.fullyAppliedManifestEtag = null;
  return pull(engine);
}

export async function maybeRepublishIncompleteBook(
  engine: EngineState,
  entry: ManifestEntry | null,
): Promise<CompactionResult | null> {
  if (!engine.store.serializeBookSnapshot || !engine.store.getBookInsertEventSeq) return null;
  const insertSeq = await engine.store.getBookInsertEventSeq();
  const dead = engine.store.countDeadLetters ? await engine.store.countDeadLetters() : 0;
  if (insertSeq !== null && dead === 0) return null;
  if ((await engine.store.getMemberRoles()).size > 0) return null;
  let current = entry;
  if (!current) {
    if (dead === 0) return null;
    try {
      current = await engine.adapter.getManifest(engine.bookId);
    } catch {
      return null;
    }
  }
  if (!current || current.manifest.head_seq < 1) return null;
  const cursor = await engine.store.getPullCursor(engine.target);
  if (cursor.manifestId !== current.manifest.manifest_id || cursor.appliedSeq !== current.manifest.head_seq) {
    return null;
  }
  if (current.manifest.compaction_seq > 0 || current.manifest.head_snapshot_uri) {
    if (dead > 0) await engine.store.clearDeadLetters?.();
    return null;
  }
  const result = await pushSnapshotAsCompaction(engine);
  if (dead > 0) await engine.store.clearDeadLetters?.();
  return result;
}
