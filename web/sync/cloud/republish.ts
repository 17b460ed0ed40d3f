// Publishing a book that this account left on the cloud again, as a new cloud book under the same
// id: a snapshot of the book as it is here, at seq 1, the state a compaction leaves behind. Every
// other device of the account finds a manifest of another id and resets to the snapshot, keeping
// what it has not pushed yet.
import type { SyncEngine } from '../engine';
import { createManifest, manifestSnapshotUri } from '../envelope';
import { summarizePending } from '../pending';
import type { ManifestEntry } from '../protocol';

const REPUBLISH_SEQ = 1;

/**
 * The cloud must hold no readable copy of the book for this account (it left it): `initBook`
 * then makes the book anew, or refuses with `BookAccessLostError` when other members still hold it.
 */
export async function republishAsNewCloudBook(
  engine: Pick<SyncEngine, 'adapter' | 'store' | 'makeCreateManifestOptions'>,
): Promise<ManifestEntry> {
  const { adapter, store } = engine;
  if (!store.serializeBookSnapshot) throw new Error('republishing a book needs its snapshot');
  const bookId = store.bookId;
  // Read before the book is serialised: an event journaled meanwhile stays pending.
  const pushed = await store.getLastPushedSeq(adapter.id);
  const largest = (await summarizePending(store, pushed)).lastSeq;
  await adapter.initBook(bookId);
  const bytes = await store.serializeBookSnapshot();
  await adapter.putSnapshot(bookId, REPUBLISH_SEQ, bytes);
  const manifest = {
    ...createManifest(engine.makeCreateManifestOptions()),
    head_seq: REPUBLISH_SEQ,
    compaction_seq: REPUBLISH_SEQ,
    head_snapshot_uri: manifestSnapshotUri(REPUBLISH_SEQ),
    head_snapshot_size_bytes: bytes.byteLength,
  };
  const { etag } = await adapter.putManifest(bookId, manifest, null);
  await store.setPullCursor(adapter.id, {
    manifestId: manifest.manifest_id,
    appliedSeq: REPUBLISH_SEQ,
    lastPullAt: store.now(),
    lastError: null,
    failStreak: null,
    manifestEtag: null,
  });
  if (largest !== null) await store.setLastPushedSeq(adapter.id, largest);
  return { manifest, etag };
}
