// The push: the journal's pending events as envelopes under compare-and-swap, then one pass that pulls
// and pushes.

import type { PendingEvent } from '../contracts';
import { appendEnvelopeEntry, createManifest, manifestEnvelopeUri, recordMember } from '../envelope';
import { keyStatementDue } from '../key-push';
import { MemberNotReadError, memberlessPush } from '../member-status';
import { pendingPages, summarizePending } from '../pending';
import {
  ConflictError,
  type Envelope,
  type ManifestEntry,
  type ManifestIndexEntry,
  PUSH_BACKOFF_BASE_MS,
  PUSH_BACKOFF_JITTER_MS,
  type PullResult,
  type PushResult,
  type SyncOnceResult,
} from '../protocol';
import { bindingsAbove } from '../pull-limits';
import { reissueAtPass } from '../reissue';
import { compactify, pushSnapshotAsCompaction } from './compaction';
import { bindingsOf, headFoundBefore } from './cursor';
import { pendingChunks, toEnvelopeEvents } from './events';
import { holdsMembers, logHasMembers, mayBeRefused, mayPublish, publishRefusal } from './members';
import { adoptOrphanEvent, notePushed, reclaimOwnOrphanEvent, selfEcho } from './own-echo';
import { bringBack, pullPastFailure } from './pull';
import { PublishRefused, PushFromAgain, readLogBeforePush } from './read-before-push';
import {
  bindOwnFirstKey,
  DeviceKeyNotBoundError,
  keyEnvelopeDue,
  keyPushState,
  keysToWrite,
  loadSigner,
  pack,
  withKeyStatement,
} from './signatures';
import { type EngineState, emptyPull, makeCreateManifestOptions } from './state';
import { boundElsewhere, refreshActor, renewWriter, writerId } from './writer';

function backoff(engine: EngineState): Promise<void> {
  return engine.sleep(PUSH_BACKOFF_BASE_MS + Math.floor(Math.random() * PUSH_BACKOFF_JITTER_MS));
}

export async function push(engine: EngineState): Promise<PushResult> {
  const pushedBefore = await engine.store.getLastPushedSeq(engine.target);
  const all = await summarizePending(engine.store, pushedBefore);
  if (all.count === 0 || all.lastSeq === null) {
    if (await keyEnvelopeDue(engine)) return pushKeysOnly(engine);
    const restated = await restateKeys(engine);
    if (restated) return restated;
    return { pushedEvents: 0, envelopeSeq: null, retries: 0, manifestEntry: null, cursorAdvanced: false };
  }
  const upTo = all.lastSeq;
  await refreshActor(engine);
  // An envelope of no member of a book that has members is skipped everywhere: never "pushed".
  const memberless =
    engine.actorMemberId === null && (await logHasMembers(engine, all.firstMembershipSeq !== null))
      ? await memberlessPush(engine.store, engine.adapter, engine.bookId, all.count)
      : null;
  // Held envelopes may name the member this device looks for; sent as none, the others would
  // skip them. A device that looks for none writes as none, held envelopes or not.
  if (!memberless && engine.actorMemberId === null && engine.resolveActor && (await holdsMembers(engine)))
    throw new MemberNotReadError(engine.bookId, all.count);
  const refusal = memberless ?? (await publishRefusal(engine));
  if (refusal !== null) {
    // The others would refuse them: they are not published, and the book goes back to theirs.
    const entry = await engine.adapter.getManifest(engine.bookId);
    if (entry) await bringBack(engine, entry.manifest, [{ seq: 0, events: 0, reason: refusal }], emptyPull());
    else await engine.store.setLastPushedSeq(engine.target, upTo);
    return { pushedEvents: 0, envelopeSeq: null, retries: 0, manifestEntry: entry, cursorAdvanced: false };
  }
  engine.progress({ stage: 'push', current: 0, total: all.count });
  let insertSeq: number | null | undefined;
  let publish = false;
  if (engine.store.serializeBookSnapshot) {
    if (engine.store.getBookInsertEventSeq) insertSeq = await engine.store.getBookInsertEventSeq();
    publish = await mayPublish(engine);
  }
  let retries = 0;
  let lastSeq: number | null = null;
  let entry: ManifestEntry | null = null;
  let advanced = false;
  let created = false;
  let done = 0;
  const read = new Set<string>();
  // A key that waits for the owner is announced once a push: each envelope that carries it is
  // read back, and a large push would read the log back once an envelope.
  let announced = false;
  engine.pushScope = { upTo, lastMembershipSeq: all.lastMembershipSeq };
  try {
    for await (const chunk of pendingChunks(pendingPages(engine.store, pushedBefore, upTo))) {
      const r = await pushChunk(engine, chunk, retries, read, announced);
      announced ||= r.announced;
      retries = r.retries;
      lastSeq = r.seq;
      entry = r.entry;
      advanced = r.advanced || advanced;
      created = created || r.created;
      done += chunk.length;
      engine.progress({ stage: 'push', current: done, total: all.count });
    }
  } catch (e) {
    engine.pushScope = null;
    // Its changes wait for the owner; the log hears its key so that she can confirm it.
    if (e instanceof DeviceKeyNotBoundError && (await keyEnvelopeDue(engine))) await pushKeysOnly(engine);
    if (e instanceof PushFromAgain) return push(engine);
    if (!(e instanceof PublishRefused)) throw e;
    const head = e.reason === null ? null : await engine.adapter.getManifest(engine.bookId);
    if (head && e.reason !== null) {
      await bringBack(engine, head.manifest, [{ seq: 0, events: 0, reason: e.reason }], emptyPull());
    }
    return {
      pushedEvents: done,
      envelopeSeq: lastSeq,
      retries,
      manifestEntry: head ?? entry,
      cursorAdvanced: false,
    };
  }
  engine.pushScope = null;
  const snapshotFollows =
    engine.store.serializeBookSnapshot !== undefined &&
    insertSeq !== undefined &&
    created &&
    publish &&
    (insertSeq === null || insertSeq <= pushedBefore);
  if (snapshotFollows) {
    const compaction = await pushSnapshotAsCompaction(engine);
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

function withoutRepeatedKey(fields: Partial<Envelope>, announced: boolean): Partial<Envelope> {
  if (!announced || fields.key === undefined) return fields;
  const { key: _said, ...rest } = fields;
  return rest;
}

/** The owner's device restates the keys where the manifest lacks what it holds bound. */
async function restateKeys(engine: EngineState): Promise<PushResult | null> {
  const state = await keyPushState(engine, await loadSigner(engine));
  if (state.role !== 'owner' || !state.signer) return null;
  const entry = await engine.adapter.getManifest(engine.bookId);
  const due = entry ? await keyStatementDue(state, entry.manifest) : 'current';
  if (due === 'envelope') return pushKeysOnly(engine);
  if (due === 'compact') {
    const c = await compactify(engine);
    return {
      pushedEvents: 0,
      envelopeSeq: null,
      retries: 0,
      manifestEntry: c.manifestEntry,
      cursorAdvanced: true,
    };
  }
  return null;
}

/** An envelope of keys alone: no change of the book rides in it. */
async function pushKeysOnly(engine: EngineState): Promise<PushResult> {
  const r = await pushChunk(engine, [], 0, new Set());
  return {
    pushedEvents: 0,
    envelopeSeq: r.seq,
    retries: r.retries,
    manifestEntry: r.entry,
    cursorAdvanced: r.advanced,
  };
}

async function pushChunk(
  engine: EngineState,
  events: PendingEvent[],
  retriesSoFar: number,
  read: Set<string>,
  announced = false,
): Promise<{
  seq: number;
  entry: ManifestEntry;
  retries: number;
  advanced: boolean;
  created: boolean;
  announced: boolean;
}> {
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
    if (!(e instanceof ConflictError) || retries >= engine.maxPushRetries) throw e;
    retries += 1;
  };
  for (;;) {
    let current = await engine.adapter.getManifest(engine.bookId);
    if (!current) {
      await engine.adapter.initBook(engine.bookId);
      const manifest = createManifest(makeCreateManifestOptions(engine));
      try {
        const { etag } = await engine.adapter.putManifest(engine.bookId, manifest, null);
        current = { manifest, etag };
        created = true;
      } catch (e) {
        await conflict(e);
        await backoff(engine);
        continue;
      }
    }
    current = headFoundBefore(current, await engine.store.getPullCursor(engine.target));
    const manifest = current.manifest;
    if (await readLogBeforePush(engine, manifest, events, read)) continue;
    const cursor = await engine.store.getPullCursor(engine.target);
    if (cursor.manifestId === manifest.manifest_id) {
      const bindings = bindingsOf(bindingsAbove(cursor, manifest.compaction_seq));
      if (await boundElsewhere(engine, bindings.devices)) await renewWriter(engine, 0);
    }
    const writer = await writerId(engine);
    const signer = await loadSigner(engine);
    const seq = manifest.head_seq + 1;
    const last = manifest.events_index[manifest.events_index.length - 1];
    const previous = last && last.seq === manifest.head_seq ? last.plaintext_hash : '';
    const envelope: Envelope = {
      envelope_version: 1,
      envelope_seq: seq,
      device_id: writer,
      ...(engine.actorMemberId ? { actor_member_id: engine.actorMemberId } : {}),
      previous_hash: previous,
      events: envelopeEvents,
      ...withoutRepeatedKey(await keysToWrite(engine, manifest, seq, signer, events.length === 0), announced),
    };
    const { blob, plaintextHash } = await pack(engine, envelope, signer);
    try {
      await engine.adapter.putEvent(engine.bookId, seq, blob);
    } catch (e) {
      await conflict(e);
      if (await reclaimOwnOrphanEvent(engine, seq, manifest)) continue;
      if (await adoptOrphanEvent(engine, seq, current)) continue;
      await backoff(engine);
      await pullPastFailure(engine);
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
    const next = await withKeyStatement(
      engine,
      recordMember(appendEnvelopeEntry(manifest, indexEntry), {
        deviceId: writer,
        deviceName: engine.deviceName,
        lastSeenSeq: seq,
        actorMemberId: engine.actorMemberId,
      }),
    );
    const lastEvent = events[events.length - 1];
    let etag: string;
    try {
      etag = (await engine.adapter.putManifest(engine.bookId, next, current.etag)).etag;
    } catch (e) {
      await conflict(e);
      // A write whose answer was lost may have landed: then this envelope is in the log already.
      const landed = await engine.adapter.getManifest(engine.bookId).catch(() => null);
      const mine = landed?.manifest.events_index.find((x) => x.seq === seq);
      if (
        landed &&
        mine &&
        mine.plaintext_hash === plaintextHash &&
        landed.manifest.manifest_id === manifest.manifest_id
      ) {
        if (lastEvent) await engine.store.setLastPushedSeq(engine.target, lastEvent.seq);
        await notePushed(engine, seq, plaintextHash, events[0]?.seq ?? 0);
        const advanced =
          landed.manifest.head_seq === seq &&
          !(await mayBeRefused(engine, envelopeEvents)) &&
          (await selfEcho(engine, manifest, landed.manifest, seq, landed.etag, envelopeEvents));
        return { seq, entry: landed, retries, advanced, created, announced: !!envelope.key };
      }
      await backoff(engine);
      await pullPastFailure(engine);
      continue;
    }
    if (lastEvent) await engine.store.setLastPushedSeq(engine.target, lastEvent.seq);
    await notePushed(engine, seq, plaintextHash, events[0]?.seq ?? 0);
    if (envelope.key) await bindOwnFirstKey(engine, manifest.manifest_id, seq, envelope);
    // A member's own change of memberships is read back as the others read it: they may refuse it.
    if (envelope.keys) engine.pendingKeys = null;
    // One that binds keys is read back as the others read it, so this device binds them too.
    const advanced =
      !envelope.key &&
      !envelope.keys &&
      !(await mayBeRefused(engine, envelopeEvents)) &&
      (await selfEcho(engine, manifest, next, seq, etag, envelopeEvents));
    return { seq, entry: { manifest: next, etag }, retries, advanced, created, announced: !!envelope.key };
  }
}

/**
 * Pull, push, and pull again when the push did not move the cursor. One remote envelope that
 * fails does not keep this device's own edits back: the push runs, and the failure is raised after.
 */
export async function syncOnce(engine: EngineState): Promise<SyncOnceResult> {
  const first = await pullPastFailure(engine);
  const copied = first.failure === null && (await reissue(engine));
  const pushed = await push(engine);
  let pullAfter: PullResult | null = null;
  let failure = first.failure;
  if ((pushed.pushedEvents > 0 || pushed.envelopeSeq !== null) && !pushed.cursorAdvanced) {
    const after = await pullPastFailure(engine);
    pullAfter = after.pull;
    failure = after.failure;
  }
  if (failure !== null) throw failure;
  // The owner's old row goes once her copy under her user id is in the log.
  if (copied) {
    await reissue(engine);
    await push(engine);
  }
  return { pull: first.pull ?? emptyPull(), push: pushed, pullAfter };
}

/** The owner's re-issue of memberships under the service's user ids (`reissue.ts`). */
async function reissue(engine: EngineState): Promise<boolean> {
  await refreshActor(engine);
  const done = await reissueAtPass(engine.store, engine.adapter, engine.bookId, engine.actorMemberId);
  if (done.actor !== null) engine.actorMemberId = done.actor;
  return done.copied;
}
