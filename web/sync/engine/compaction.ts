import { createManifest, hashBytes, manifestSnapshotUri, recordMember } from '../envelope';
import { mayWrite } from '../may-write';
import { hasPending, pendingPages, summarizePending } from '../pending';
import {
  COMPACT_EDITOR_BACKLOG_MULTIPLIER,
  type CompactionResult,
  type Manifest,
  type ManifestEntry,
} from '../protocol';
import { ownPushedAbove } from '../pull-limits';
import { cursorAt, refusalsKept } from './cursor';
import { membersAtHead } from './members';
import { mergeOwn } from './pull-host';
import { withKeyStatement } from './signatures';
import { type EngineState, makeCreateManifestOptions } from './state';
import { refreshActor, writerId } from './writer';

export async function deleteCompactedEvents(
  engine: EngineState,
  oldManifest: Manifest,
  upToSeq: number,
): Promise<number> {
  const from = oldManifest.compaction_seq + 1;
  if (upToSeq < from) return 0;
  if (engine.adapter.deleteEvents) {
    try {
      const n = await engine.adapter.deleteEvents(engine.bookId, from, upToSeq);
      if (typeof n === 'number') return n;
    } catch {
      // One by one below.
    }
  }
  let deleted = 0;
  for (let seq = from; seq <= upToSeq; seq++) {
    try {
      await engine.adapter.deleteEvent(engine.bookId, seq);
      deleted += 1;
    } catch {
      // Left behind; it is never read again.
    }
  }
  return deleted;
}

export async function deletePreviousSnapshot(
  engine: EngineState,
  oldManifest: Manifest,
  newSeq: number,
): Promise<number> {
  if (
    !oldManifest.head_snapshot_uri ||
    oldManifest.compaction_seq === newSeq ||
    !engine.adapter.deleteSnapshot
  ) {
    return 0;
  }
  try {
    await engine.adapter.deleteSnapshot(engine.bookId, oldManifest.compaction_seq);
    return 1;
  } catch {
    return 0;
  }
}

async function writeCompaction(
  engine: EngineState,
  entry: ManifestEntry,
  newManifestId: boolean,
): Promise<CompactionResult> {
  const old = entry.manifest;
  const head = old.head_seq;
  const bytes = await engine.store.serializeBookSnapshot!();
  await engine.adapter.putSnapshot(engine.bookId, head, bytes);
  const fresh = newManifestId ? createManifest(makeCreateManifestOptions(engine)) : null;
  const writer = await writerId(engine);
  await refreshActor(engine);
  const seen = recordMember(old, {
    deviceId: writer,
    deviceName: engine.deviceName,
    lastSeenSeq: head,
    actorMemberId: engine.actorMemberId,
  }).members;
  const next: Manifest = await withKeyStatement(
    engine,
    {
      ...old,
      // Last, so that the sync screen names who wrote the snapshot, not who pushed the head.
      members: [...seen.filter((m) => m.device_id !== writer), ...seen.filter((m) => m.device_id === writer)],
      ...(fresh ? { manifest_id: fresh.manifest_id } : {}),
      compaction_seq: head,
      head_snapshot_uri: manifestSnapshotUri(head),
      head_snapshot_size_bytes: bytes.byteLength,
      events_index: [],
      updated_at: new Date().toISOString(),
    },
    { seq: head, sha256: hashBytes(bytes) },
  );
  const { etag } = await engine.adapter.putManifest(engine.bookId, next, entry.etag);
  const deletedEvents = await deleteCompactedEvents(engine, old, head);
  const deletedSnapshots = await deletePreviousSnapshot(engine, old, head);
  const cursor = await engine.store.getPullCursor(engine.target);
  // Every binding lies at or below the compaction: none holds above it, here as anywhere.
  await engine.store.setPullCursor(engine.target, {
    ...cursorAt(engine, next, head, etag),
    ...(await membersAtHead(engine)),
    ...ownPushedAbove(cursor, head),
    ...refusalsKept(cursor),
    ...(cursor.refusedOwn ? { refusedOwn: cursor.refusedOwn } : {}),
  });
  engine.fullyAppliedManifestEtag = etag;
  return {
    compactionSeq: head,
    snapshotBytes: bytes.byteLength,
    deletedEvents,
    deletedSnapshots,
    manifestEntry: { manifest: next, etag },
  };
}

function zeroCompaction(entry: ManifestEntry | null): CompactionResult {
  return {
    compactionSeq: entry?.manifest.compaction_seq ?? 0,
    snapshotBytes: 0,
    deletedEvents: 0,
    deletedSnapshots: 0,
    manifestEntry: entry,
  };
}

export async function compactify(engine: EngineState): Promise<CompactionResult> {
  if (!engine.store.serializeBookSnapshot)
    throw new Error('compactify requires LocalSyncStore.serializeBookSnapshot');
  const entry = await engine.adapter.getManifest(engine.bookId);
  if (!entry) throw new Error('Cannot compactify: manifest does not exist');
  const m = entry.manifest;
  if (m.head_seq === m.compaction_seq) return zeroCompaction(entry);
  const cursor = await engine.store.getPullCursor(engine.target);
  // Above a snapshot still to take, the book lacks it: a compaction of it would lose it for all.
  if (cursor.manifestId !== m.manifest_id || cursor.appliedSeq !== m.head_seq || cursor.snapshotWait)
    return zeroCompaction(entry);
  const pushed = await engine.store.getLastPushedSeq(engine.target);
  if (await hasPending(engine.store, pushed)) return zeroCompaction(entry);
  return writeCompaction(engine, entry, false);
}

export async function maybeCompactify(
  engine: EngineState,
  entry: ManifestEntry | null | undefined,
): Promise<CompactionResult | null> {
  if (!entry || !engine.store.serializeBookSnapshot) return null;
  const backlog = entry.manifest.head_seq - entry.manifest.compaction_seq;
  if (backlog < engine.compactMaxEnvelopes) return null;
  const roles = await engine.store.getMemberRoles();
  if (roles.size > 0) {
    await refreshActor(engine);
    const role = engine.actorMemberId === null ? undefined : roles.get(engine.actorMemberId);
    if (!mayWrite({ kind: 'rows', roles, member: engine.actorMemberId, unnamed: 'refused' })) return null;
    // Only the owner's snapshot is vouched for where keys are in use.
    if (role === 'editor' && entry.manifest.key_bindings !== undefined) return null;
    if (role === 'editor' && backlog < engine.compactMaxEnvelopes * COMPACT_EDITOR_BACKLOG_MULTIPLIER)
      return null;
  }
  return compactify(engine);
}

export async function pushSnapshotAsCompaction(
  engine: EngineState,
  read?: ManifestEntry,
): Promise<CompactionResult> {
  if (!engine.store.serializeBookSnapshot) {
    throw new Error('pushSnapshotAsCompaction requires LocalSyncStore.serializeBookSnapshot');
  }
  // Read before the book is serialised: an event journaled meanwhile stays pending.
  const pushed = await engine.store.getLastPushedSeq(engine.target);
  const pending = await summarizePending(engine.store, pushed);
  // Membership changes still go out as envelopes: a device that holds the book keeps its own
  // memberships through a reset, so a snapshot alone would not carry them.
  const firstMembership = pending.firstMembershipSeq;
  const largest =
    firstMembership === null
      ? pending.lastSeq
      : (await summarizePending(engine.store, pushed, firstMembership)).lastSeq;
  // What still goes out as envelopes is in the book here too, and so in the copy: a restore may
  // have taken it out (an edit after the backup), and every other device applies it.
  if (firstMembership !== null && pending.lastSeq !== null)
    for await (const page of pendingPages(engine.store, largest ?? pushed, pending.lastSeq))
      await mergeOwn(engine, page);
  // The manifest read before her log was: a change since then makes the write a conflict.
  const entry = read ?? (await engine.adapter.getManifest(engine.bookId));
  if (!entry) throw new Error('Cannot push snapshot as compaction: manifest does not exist');
  const result = await writeCompaction(engine, entry, true);
  if (largest !== null) await engine.store.setLastPushedSeq(engine.target, largest);
  return result;
}
