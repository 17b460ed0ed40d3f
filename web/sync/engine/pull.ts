// The pull: the manifest, then the snapshot or the envelopes above the cursor, merged and applied.
// The rules it applies are numbered at the top of pull-pass.ts (P1, P2, …) and cited where it applies them.
import { pendingPages, summarizePending } from '../pending';
import {
  BadManifestError,
  EnvelopeApplyError,
  EnvelopeRejectedError,
  HeadMissingError,
  type HeldRun,
  type LogMembership,
  MAX_REMOTE_CLOCK_SKEW_MS,
  type Manifest,
  type ManifestEntry,
  NOT_IN_SNAPSHOT,
  type PullCursor,
  type PullResult,
  type RefusedOwn,
  type RefusedOwnNote,
  SnapshotClocksRefused,
  summarizeHeld,
} from '../protocol';
import { bindingsAbove, HLC_TEXT, heldRunsOf, ownPushedAbove, refusalsOf } from '../pull-limits';
import { PullPass } from '../pull-pass';
import { keyBindingsOf } from '../signing';
import {
  bindingsOf,
  cursorAt,
  failPull,
  headAt,
  headFoundBefore,
  noteLate,
  recordPullError,
  refusalsKept,
} from './cursor';
import { mergeOwn, passHost, probeHead } from './pull-host';
import { checkSnapshot, keepOwnerKeys, seedKeys } from './signatures';
import { type EngineState, emptyPull } from './state';
import { boundElsewhere, noteAgain, renewWriter, writerId } from './writer';

/** A failure confined to one envelope: the pass leaves it for later and the push still runs. */
const isEnvelopeFailure = (e: unknown) =>
  e instanceof EnvelopeApplyError || (e instanceof EnvelopeRejectedError && e.deviceId === null);

/** The last clock text of the given ms: every clock of that ms or before sorts at or below it. */
const clockText = (ms: number) => `${Math.floor(ms).toString(16).padStart(16, '0')}:ffff:zzzzzzzz`;

export async function pull(engine: EngineState): Promise<PullResult> {
  const cursor = await engine.store.getPullCursor(engine.target);
  // A log to read again is read whether or not the manifest changed.
  const knownTag = Number.isSafeInteger(cursor.lateSeq)
    ? null
    : (engine.fullyAppliedManifestEtag ?? cursor.manifestEtag);
  let entry: ManifestEntry | null;
  try {
    if (engine.adapter.getManifestIfChanged && knownTag) {
      const answer = await engine.adapter.getManifestIfChanged(engine.bookId, knownTag);
      if (answer === 'not_modified') {
        engine.fullyAppliedManifestEtag = knownTag;
        return emptyPull();
      }
      entry = answer;
    } else {
      entry = await engine.adapter.getManifest(engine.bookId);
    }
  } catch (e) {
    return failPull(engine, e);
  }
  if (!entry) {
    engine.fullyAppliedManifestEtag = null;
    return emptyPull();
  }
  if (Number.isSafeInteger(cursor.lateSeq)) noteLate(engine, cursor.lateSeq as number);
  return readAgainIfLate(engine, entry.manifest, await pullEntry(engine, entry, cursor, false));
}

/**
 * An envelope stored late may decide the ones after it otherwise than this device did without
 * it: the book is read again from the log, as a device that starts now reads it. This device's
 * changes in no log yet would be lost with the book, so the reading waits for them to go out.
 */
async function readAgainIfLate(
  engine: EngineState,
  manifest: Manifest,
  result: PullResult,
): Promise<PullResult> {
  const late = engine.lateSeq;
  engine.lateSeq = null;
  // P14
  if (late === null || engine.rebuilding || !engine.store.rebuildBook) return result;
  const cursor = await engine.store.getPullCursor(engine.target);
  const { lateSeq: _, ...rest } = cursor;
  if (
    result.resetTriggered ||
    cursor.manifestId !== manifest.manifest_id ||
    late <= manifest.compaction_seq
  ) {
    if (cursor.lateSeq !== undefined) await engine.store.setPullCursor(engine.target, rest);
    return result;
  }
  const pending = await summarizePending(engine.store, await engine.store.getLastPushedSeq(engine.target));
  if (pending.count > 0) {
    await engine.store.setPullCursor(engine.target, { ...rest, lateSeq: late });
    return result;
  }
  console.warn(
    `[quorva-sync] envelope seq=${late} was stored after this device read past it; reading the log again`,
  );
  await keepOwnerKeys(engine);
  await engine.store.backupBeforeReset?.();
  await engine.store.rebuildBook();
  // The keys this log bound are bound again as it is read; kept, one bound after the late
  // envelope would judge the envelopes before it.
  if (engine.store.getKeyBindings && engine.store.setKeyBindings) {
    const kept = keyBindingsOf(await engine.store.getKeyBindings(engine.target)).filter(
      (b) => b.manifestId !== manifest.manifest_id || b.seq <= manifest.compaction_seq,
    );
    await engine.store.setKeyBindings(engine.target, kept);
  }
  await engine.store.setPullCursor(engine.target, {
    ...cursorAt(engine, manifest, 0, null),
    ...ownPushedAbove(cursor, 0),
    ...(cursor.refusedOwn ? { refusedOwn: cursor.refusedOwn } : {}),
  });
  engine.fullyAppliedManifestEtag = null;
  engine.rebuilding = true;
  try {
    const again = await pull(engine);
    return { ...again, resetTriggered: true };
  } finally {
    engine.rebuilding = false;
  }
}

/** follow: a read for the owner's republish, over her own log only: no snapshot, nothing brought back. */
async function pullEntry(
  engine: EngineState,
  given: ManifestEntry,
  cursor: PullCursor,
  follow: boolean,
): Promise<PullResult> {
  const entry = headFoundBefore(given, cursor);
  const manifest = entry.manifest;
  const result = emptyPull();
  result.manifestEntry = entry;

  let start = cursor.appliedSeq;
  let streak = cursor.failStreak;
  // What the sync screen says of this device's changes not accepted; a reset here may say more.
  let refusedNote = cursor.refusedOwn ?? null;
  // Read before a snapshot sends out again what it replaced: past this, nothing is in any log.
  const published = await engine.store.getLastPushedSeq(engine.target);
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
    engine.adapter.getSnapshot !== undefined &&
    engine.store.applyBookSnapshotBlob !== undefined;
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
      if (!engine.store.snapshotRowKeys || cursor.manifestId !== manifest.manifest_id) return false;
      const w = (await engine.store.getPullCursor(engine.target)).snapshotWait;
      if (!w) return false;
      const known = engine.waitRows;
      let rows = known && known.manifestId === w.manifestId && known.seq === w.seq ? known.rows : null;
      if (!rows) {
        const read = await engine.store.snapshotRowKeys(
          bytes ?? (await engine.adapter.getSnapshot!(engine.bookId, manifest.compaction_seq)),
        );
        // A snapshot that does not name its rows holds what any envelope may touch.
        if (read === null) return false;
        rows = read;
        engine.waitRows = { manifestId: w.manifestId, seq: w.seq, rows };
      }
      // The envelopes that wait with it are held runs of the cursor, counted there.
      above = { rows, wait: { ...w, below, envelopes: 1 } };
      return true;
    };
    if (waitsHere && engine.store.now() < wait.until) {
      try {
        if (!(await goAbove(null))) {
          if (wait.envelopes !== envelopes)
            await engine.store.setPullCursor(engine.target, {
              ...cursor,
              snapshotWait: { ...wait, envelopes },
            });
          return waiting(wait.until, '');
        }
      } catch (e) {
        return failPull(engine, e);
      }
    } else
      try {
        engine.progress({ stage: 'pull-snapshot', current: 0, total: 0 });
        const bytes = await engine.adapter.getSnapshot!(engine.bookId, manifest.compaction_seq);
        await checkSnapshot(engine, manifest, bytes);
        // A snapshot whose clocks lie ahead waits; null when it may replace the book.
        // 'above': the snapshot waits and the envelopes above it that it does not hold apply meanwhile.
        // P9
        const aheadOf = async (newest: string | null): Promise<PullResult | 'above' | null> => {
          if (newest === null) return null;
          const m = HLC_TEXT.exec(newest);
          if (!m)
            throw new BadManifestError(
              `quorva-sync: snapshot seq=${manifest.compaction_seq} has a clock that is no clock; refused`,
            );
          const at = Number.parseInt(m[1] as string, 16);
          if (at <= engine.store.now() + MAX_REMOTE_CLOCK_SKEW_MS) return null;
          const until = at - MAX_REMOTE_CLOCK_SKEW_MS;
          await engine.store.setPullCursor(engine.target, {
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
          engine.fullyAppliedManifestEtag = null;
          return (await goAbove(bytes)) ? 'above' : waiting(until, newest);
        };
        // A store that checks the clocks as the restore writes them is not made to read them first.
        const checked = engine.store.applyBookSnapshotBlobChecked !== undefined;
        let held: PullResult | 'above' | null = null;
        if (!checked && engine.store.snapshotNewestClock) {
          held = await aheadOf(await engine.store.snapshotNewestClock(bytes));
          if (held && held !== 'above') return held;
        }
        let notAccepted: RefusedOwnNote | null = null;
        if (held === null) {
          const pushed = await engine.store.getLastPushedSeq(engine.target);
          await sendAgainUndecided(
            engine,
            { ...cursor, appliedSeq: below },
            replaced ? Number.POSITIVE_INFINITY : manifest.compaction_seq,
          );
          try {
            notAccepted = await resetFromSnapshot(
              engine,
              bytes,
              checked ? clockText(engine.store.now() + MAX_REMOTE_CLOCK_SKEW_MS) : null,
            );
          } catch (e) {
            if (!(e instanceof SnapshotClocksRefused)) throw e;
            // Nothing was replaced: what the reset would have sent again stays as it was.
            await engine.store.setLastPushedSeq(engine.target, pushed);
            const newest =
              e.newest ??
              (engine.store.snapshotNewestClock ? await engine.store.snapshotNewestClock(bytes) : null);
            held = await aheadOf(newest);
            if (held === null) throw e;
            if (held !== 'above') return held;
          }
        }
        if (held === null) {
          result.resetTriggered = true;
          start = manifest.compaction_seq;
          await engine.store.setPullCursor(engine.target, {
            ...cursorAt(engine, manifest, start, null),
            ...ownPushedAbove(cursor, 0),
            ...refusalsKept(cursor),
            ...(notAccepted ? { refusedOwn: notAccepted } : {}),
          });
          if (notAccepted) refusedNote = notAccepted;
        }
      } catch (e) {
        return failPull(engine, e);
      }
  } else {
    if (replaced && !follow) await sendAgainUndecided(engine, cursor, Number.POSITIVE_INFINITY);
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
    const host = passHost(engine, await writerId(engine));
    await seedKeys(engine, manifest);
    const pass = new PullPass(host, manifest, start, scanned, before, streak, result);
    try {
      outcome = await pass.run();
    } catch (e) {
      // A head the storage lacks (a manifest written wrong): read up to the real one instead.
      if (e instanceof HeadMissingError && e.head === manifest.head_seq) {
        // P12
        const real = await probeHead(
          engine,
          Math.max(start, manifest.compaction_seq),
          manifest.head_seq,
        ).catch(() => null);
        if (real !== null && real < manifest.head_seq) {
          console.warn(
            `[quorva-sync] manifest head_seq=${manifest.head_seq} is not stored; reading to ${real}`,
          );
          // The cursor as this pass left it: a reset it made is not made again, and is told.
          const again = await pullEntry(
            engine,
            headAt(entry, real),
            await engine.store.getPullCursor(engine.target),
            follow,
          );
          if (result.resetTriggered) again.resetTriggered = true;
          return again;
        }
      }
      if (!isEnvelopeFailure(e)) await recordPullError(engine, e).catch(() => {});
      throw e;
    }
  }
  if (waitAbove)
    return heldAbove(
      engine,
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
    await engine.store.setPullCursor(engine.target, {
      ...cursorAt(engine, manifest, floor, null),
      held: outcome.held,
      scannedSeq: outcome.scanned,
      ...(outcome.deadSeqs.length > 0 ? { deadSeqs: outcome.deadSeqs } : {}),
      ...(refusedNote ? { refusedOwn: refusedNote } : {}),
      ...(outcome.members ? { members: outcome.members } : {}),
      ...(outcome.devices ? { devices: outcome.devices, deviceSeqs: outcome.deviceSeqs } : {}),
      ...ownPushedAbove(cursor, floor),
      ...pendingRefusals,
    });
    engine.fullyAppliedManifestEtag = null;
  } else {
    await engine.store.setPullCursor(engine.target, {
      ...cursorAt(engine, manifest, manifest.head_seq, entry.etag),
      ...(refusedNote ? { refusedOwn: refusedNote } : {}),
      ...(outcome.members ? { members: outcome.members } : {}),
      ...(outcome.devices ? { devices: outcome.devices, deviceSeqs: outcome.deviceSeqs } : {}),
      ...ownPushedAbove(cursor, manifest.head_seq),
      ...pendingRefusals,
    });
    engine.fullyAppliedManifestEtag = entry.etag;
  }
  let refused = outcome.refusedOwn;
  if (!follow) {
    // Refused only for the id they went out under: they stay, and go out again under a new one
    // (this device may have taken it already, in a push that read the binding first).
    const again = refused.filter((r) => r.bound);
    const froms = again.map((r) => r.from);
    const kept = again.length === refused.length && froms.every((f) => f !== undefined);
    const changes = kept ? again.reduce((n, r) => n + r.events, 0) : 0;
    // P13
    if (await boundElsewhere(engine, outcome.devices)) await renewWriter(engine, changes);
    else if (kept && again.length > 0) await noteAgain(engine, changes);
    if (kept && again.length > 0) await pushAgainFrom(engine, Math.min(...(froms as number[])));
    if (kept) refused = [];
  }
  if (refused.length > 0) {
    // Bringing back pulls again from the head, which may be the snapshot she is undoing.
    if (follow) throw new Error('quorva-sync: the log refuses changes of this device; not republished');
    await bringBack(engine, manifest, refused, result);
  } else if (outcome.refusedOwn.length > 0) {
    const { refusedPending: _, ...rest } = await engine.store.getPullCursor(engine.target);
    await engine.store.setPullCursor(engine.target, rest);
  }
  return result;
}

/**
 * After a pass above a waiting snapshot: the cursor keeps the wait beside what it applied, and
 * this device's refusals wait for the snapshot too (who may write is its to say).
 */
async function heldAbove(
  engine: EngineState,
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
  await engine.store.setPullCursor(engine.target, {
    ...cursorAt(engine, manifest, floor, null),
    ...(outcome.held.length > 0 ? { held: outcome.held, scannedSeq: outcome.scanned } : {}),
    ...(outcome.deadSeqs.length > 0 ? { deadSeqs: outcome.deadSeqs } : {}),
    ...(cursor.refusedOwn ? { refusedOwn: cursor.refusedOwn } : {}),
    ...(outcome.members ? { members: outcome.members } : {}),
    ...(outcome.devices ? { devices: outcome.devices, deviceSeqs: outcome.deviceSeqs } : {}),
    ...(Array.isArray(cursor.ownPushed) ? { ownPushed: cursor.ownPushed } : {}),
    snapshotWait: wait,
  });
  engine.fullyAppliedManifestEtag = null;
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

/**
 * What this device pushed and never read back, up to `upTo`, is in no log it will read: a
 * snapshot replaced it (under another manifest id, all of it). That snapshot lacks it where the
 * log refused it (for a binding alone, say) or its writer had not read it: it goes out again, on
 * top of the new book. What the snapshot holds already comes again as the same writes.
 */
async function sendAgainUndecided(engine: EngineState, cursor: PullCursor, upTo: number): Promise<void> {
  const froms = (Array.isArray(cursor.ownPushed) ? cursor.ownPushed : [])
    .filter((o) => o.seq > cursor.appliedSeq && o.seq <= upTo && typeof o.from === 'number')
    .map((o) => o.from as number);
  if (froms.length === 0) return;
  const from = Math.min(...froms);
  if (from <= (await engine.store.getLastPushedSeq(engine.target)))
    await engine.store.setLastPushedSeq(engine.target, from - 1);
}

/**
 * This device's events from the journal seq `from` on go out again: they stay in its book (a
 * reset may have replaced it since they were pushed, so they are merged in again as they were).
 */
async function pushAgainFrom(engine: EngineState, from: number): Promise<void> {
  const pushed = await engine.store.getLastPushedSeq(engine.target);
  if (from > pushed) return;
  await engine.store.setLastPushedSeq(engine.target, from - 1);
  for await (const page of pendingPages(engine.store, from - 1, pushed)) await mergeOwn(engine, page);
}

/**
 * Before the owner's copy replaces the book: what the log her cursor follows holds up to its head
 * comes into her copy. A manifest of another id (the one she undoes) gives no snapshot: only the
 * envelopes of her own log it leaves readable, up to where it compacted, and best effort.
 */
export async function readOwnLog(engine: EngineState, entry: ManifestEntry): Promise<PullResult> {
  const cursor = await engine.store.getPullCursor(engine.target);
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
  const read = pullEntry(engine, { manifest: own, etag: '' }, cursor, true);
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
export async function bringBack(
  engine: EngineState,
  manifest: Manifest,
  refused: RefusedOwn[],
  result: PullResult,
): Promise<void> {
  const pushed = await engine.store.getLastPushedSeq(engine.target);
  const pending = await summarizePending(engine.store, pushed);
  const note = {
    at: engine.store.now(),
    changes: refused.reduce((n, r) => n + r.events, 0) + pending.count,
    reason: (refused[0] as RefusedOwn).reason,
  };
  console.warn(
    `[quorva-sync] ${note.changes} changes of this device were not accepted (${note.reason}); the book is brought back`,
  );
  if (pending.lastSeq !== null) await engine.store.setLastPushedSeq(engine.target, pending.lastSeq);
  if (engine.rebuilding || !engine.store.rebuildBook) {
    const { refusedPending: _, ...cursor } = await engine.store.getPullCursor(engine.target);
    await engine.store.setPullCursor(engine.target, { ...cursor, refusedOwn: note });
    return;
  }
  await keepOwnerKeys(engine);
  await engine.store.backupBeforeReset?.();
  await engine.store.rebuildBook();
  await engine.store.setPullCursor(engine.target, {
    ...cursorAt(engine, manifest, 0, null),
    ...ownPushedAbove(await engine.store.getPullCursor(engine.target), 0),
    refusedOwn: note,
  });
  engine.fullyAppliedManifestEtag = null;
  engine.rebuilding = true;
  try {
    const again = await pull(engine);
    result.appliedEnvelopes = again.appliedEnvelopes;
    result.skippedEnvelopes = again.skippedEnvelopes;
    result.heldEnvelopes = again.heldEnvelopes ?? 0;
    if (again.held) result.held = again.held;
    else delete result.held;
    result.manifestEntry = again.manifestEntry ?? result.manifestEntry;
  } finally {
    engine.rebuilding = false;
  }
  result.resetTriggered = true;
}

/**
 * Replaces the book by a snapshot without losing what this device has not pushed yet: a local
 * copy first, then the snapshot, then the pending events merged again on top as local changes.
 * Answers the note for the sync screen when changes not yet sent are of rows the snapshot does
 * not hold (the owner published an older copy): no device holds those rows to change, so they
 * are not accepted; the backup keeps them.
 */
async function resetFromSnapshot(
  engine: EngineState,
  bytes: Uint8Array,
  clocksUpTo: string | null = null,
): Promise<RefusedOwnNote | null> {
  const pushed = await engine.store.getLastPushedSeq(engine.target);
  const upTo = (await summarizePending(engine.store, pushed)).lastSeq ?? pushed;
  await engine.store.backupBeforeReset?.();
  if (clocksUpTo !== null && engine.store.applyBookSnapshotBlobChecked)
    await engine.store.applyBookSnapshotBlobChecked(bytes, clocksUpTo);
  else await engine.store.applyBookSnapshotBlob!(bytes);
  let absent = 0;
  // Page by page: each page is looked up against the book as the pages before it left it.
  for await (const page of pendingPages(engine.store, pushed, upTo)) absent += await mergeOwn(engine, page);
  if (absent === 0) return null;
  console.warn(`[quorva-sync] ${absent} changes not sent are of rows the book's snapshot does not hold`);
  return { at: engine.store.now(), changes: absent, reason: NOT_IN_SNAPSHOT };
}

/** A pull whose failure is confined to one envelope answers null instead of raising. */
export async function pullPastFailure(
  engine: EngineState,
): Promise<{ pull: PullResult | null; failure: unknown }> {
  try {
    return { pull: await pull(engine), failure: null };
  } catch (e) {
    if (!isEnvelopeFailure(e)) throw e;
    return { pull: null, failure: e };
  }
}
