// A push that lost the compare-and-swap looks for its own envelope: stored already by an earlier
// attempt, or left orphaned above the head.
import type { RowIdMap } from '../contracts';
import { appendEnvelopeEntry, hashBytes, manifestEnvelopeUri, unpackEnvelope } from '../envelope';
import { rolesOfLog } from '../member-bounds';
import { fieldKey, LOG_NAME_FIELD, logOrderOf, placesThatHold, rowKey } from '../merge';
import {
  ConflictError,
  type Envelope,
  type EnvelopeEvent,
  MAX_REMOTE_CLOCK_SKEW_MS,
  type Manifest,
  type ManifestEntry,
} from '../protocol';
import {
  bindingsAbove,
  clockProblem,
  MAX_BOUND_DEVICES,
  ownPushedAbove,
  withOwnPushed,
} from '../pull-limits';
import { namesMember, rebindReissued, reissuedMembers } from '../reissue';
import { bindingsOf, cursorAt, refusalsKept } from './cursor';
import { membersAtHead } from './members';
import { type EngineState, messageOf } from './state';
import { writerId } from './writer';

/** What this device pushed, by its bytes: only a refusal of these takes its edits back. */
export async function notePushed(
  engine: EngineState,
  seq: number,
  hash: string,
  from: number,
): Promise<void> {
  const cursor = await engine.store.getPullCursor(engine.target);
  await engine.store.setPullCursor(engine.target, withOwnPushed(cursor, seq, hash, from));
}

/**
 * Where its own envelope puts its rows on their names, as a pull reading it would: only once
 * nothing below it is unread here, so the log's clocks of their names are the log's alone.
 */
async function placeOwn(engine: EngineState, seq: number, events: readonly EnvelopeEvent[]): Promise<void> {
  if (!engine.store.recordLogOrder) return;
  const positions = logOrderOf(seq, events);
  if (positions.length === 0) return;
  const rows: RowIdMap = new Map();
  for (const p of positions) rows.set(p.table, (rows.get(p.table) ?? new Set()).add(p.row_id));
  const clocks = await engine.store.getFieldClocksForRows(rows);
  const names = new Map<string, string>();
  for (const p of positions) {
    const clock = clocks.get(fieldKey(p.table, p.row_id, LOG_NAME_FIELD));
    if (clock !== undefined) names.set(rowKey(p.table, p.row_id), clock);
  }
  const held = placesThatHold(events, positions, names);
  await engine.store.recordLogOrder(held.positions);
  if (held.names.length > 0) await engine.store.recordLogNames?.(held.names);
}

/**
 * Its own envelope read past at once when the cursor stood at the head below it. Otherwise the
 * next pull reads it, in the log's order, as it reads the others.
 */
export async function selfEcho(
  engine: EngineState,
  old: Manifest,
  next: Manifest,
  seq: number,
  etag: string,
  events: readonly EnvelopeEvent[],
): Promise<boolean> {
  try {
    const cursor = await engine.store.getPullCursor(engine.target);
    const atOldHead =
      (cursor.manifestId === old.manifest_id && cursor.appliedSeq === old.head_seq) ||
      (cursor.manifestId === null && cursor.appliedSeq === 0 && old.head_seq === 0);
    if (!atOldHead) return false;
    const writer = await writerId(engine);
    const known =
      cursor.manifestId === old.manifest_id
        ? bindingsAbove(cursor, next.compaction_seq)
        : { devices: new Map<string, string>(), seqs: new Map<string, number>() };
    const bound = known.devices.get(writer);
    // This device wrote as another member before: the pass decides, as on the others.
    if (bound !== undefined && bound !== engine.actorMemberId) return false;
    // Placed before the cursor moves past it: read again, it holds no name the log has not.
    await placeOwn(engine, seq, events);
    await engine.store.upsertRemoteDeviceSeen(writer, seq);
    // Read past at once: its own envelope binds this device as a pass would bind it.
    if (engine.actorMemberId && bound === undefined && known.devices.size < MAX_BOUND_DEVICES) {
      known.devices.set(writer, engine.actorMemberId);
      known.seqs.set(writer, seq);
    }
    // Members it issued again take their devices along, as a pass reading it would.
    const logged = cursor.members;
    if (events.some(namesMember)) {
      if (!logged) return false;
      const actor = engine.actorMemberId ?? undefined;
      if (actor !== undefined && rolesOfLog(Object.values(logged)).get(actor) === 'owner')
        rebindReissued(
          known.devices,
          reissuedMembers(events, actor, (r) => logged[r]?.m),
        );
    }
    const bindings = bindingsOf(known);
    await engine.store.setPullCursor(engine.target, {
      ...cursorAt(engine, next, seq, etag),
      ...(await membersAtHead(engine)),
      ...(bindings.devices ? bindings : {}),
      ...ownPushedAbove(cursor, 0),
      ...refusalsKept(cursor),
      ...(cursor.refusedOwn ? { refusedOwn: cursor.refusedOwn } : {}),
      // Above a snapshot that waits: it is still to take, and the manifest is read again for it.
      ...(cursor.snapshotWait ? { snapshotWait: cursor.snapshotWait, manifestEtag: null } : {}),
      ...(Number.isSafeInteger(cursor.lateSeq) ? { lateSeq: cursor.lateSeq } : {}),
    });
    engine.fullyAppliedManifestEtag = cursor.snapshotWait ? null : etag;
    return true;
  } catch (e) {
    console.warn('[quorva-sync] self-echo cursor advance failed', messageOf(e));
    return false;
  }
}

export async function reclaimOwnOrphanEvent(
  engine: EngineState,
  seq: number,
  manifest: Manifest,
): Promise<boolean> {
  if (seq <= manifest.head_seq) return false;
  let envelope: Envelope;
  try {
    envelope = unpackEnvelope(await engine.adapter.getEvent(engine.bookId, seq), { seq });
  } catch {
    return false;
  }
  if (envelope.device_id !== (await writerId(engine))) return false;
  try {
    await engine.adapter.deleteEvent(engine.bookId, seq);
  } catch {
    return false;
  }
  return true;
}

/**
 * Another device wrote an envelope and never entered it in the manifest (it died between the
 * two writes). When the envelope is well formed and continues the chain, enter it on its behalf.
 */
export async function adoptOrphanEvent(
  engine: EngineState,
  seq: number,
  entry: ManifestEntry,
): Promise<boolean> {
  const manifest = entry.manifest;
  if (seq !== manifest.head_seq + 1) return false;
  let bytes: Uint8Array;
  let envelope: Envelope;
  try {
    bytes = await engine.adapter.getEvent(engine.bookId, seq);
    envelope = unpackEnvelope(bytes, { seq });
  } catch {
    return false;
  }
  if (clockProblem(envelope, engine.store.now() + MAX_REMOTE_CLOCK_SKEW_MS) !== null) return false;
  if (envelope.device_id === (await writerId(engine)) || envelope.events.length === 0) return false;
  const last = manifest.events_index[manifest.events_index.length - 1];
  const head = last && last.seq === manifest.head_seq ? last.plaintext_hash : '';
  if (envelope.previous_hash !== head) return false;
  let hlcMin = (envelope.events[0] as EnvelopeEvent).hlc;
  let hlcMax = hlcMin;
  for (const e of envelope.events) {
    if (e.hlc < hlcMin) hlcMin = e.hlc;
    if (e.hlc > hlcMax) hlcMax = e.hlc;
  }
  const next = appendEnvelopeEntry(manifest, {
    seq,
    uri: manifestEnvelopeUri(seq),
    device_id: envelope.device_id,
    size_bytes: bytes.byteLength,
    hlc_min: hlcMin,
    hlc_max: hlcMax,
    event_count: envelope.events.length,
    plaintext_hash: hashBytes(bytes),
  });
  try {
    await engine.adapter.putManifest(engine.bookId, next, entry.etag);
  } catch (e) {
    if (e instanceof ConflictError) return true;
    throw e;
  }
  return true;
}
