// A member with a modified client: he holds his own token and writes whatever envelopes he likes
// straight into the storage, entered in the manifest as an honest push enters them. Usable over
// any storage adapter (the memory one, the stand-in's), so a model can mix it into its steps.
import { HybridLogicalClock } from '@data/hlc';
import type { SyncStorageAdapter } from '../contracts';
import {
  appendEnvelopeEntry,
  hashBytes,
  manifestEnvelopeUri,
  packEnvelope,
  unpackEnvelope,
} from '../envelope';
import type { Envelope, EnvelopeEvent, Manifest } from '../protocol';
import { type DeviceSigner, signBlob, splitSigned } from '../signing';

/** What one hostile envelope says of itself and how it is signed. */
export interface HostileWrite {
  /** The member it names (forged or his own); none: no member named. */
  actor?: string;
  /** The device id it names (forged, fresh, or his own). */
  deviceId: string;
  events: EnvelopeEvent[];
  /** The key that signs it; none: unsigned. */
  signer?: DeviceSigner;
  /** A key it announces as the actor's. */
  key?: string;
  /** A change of members' keys it claims. */
  keys?: Record<string, string[]>;
}

/** Writes the blob built for the next seq above the head and enters it in the manifest; its seq. */
export async function writeRawEnvelope(
  storage: SyncStorageAdapter,
  bookId: string,
  build: (seq: number, previousHash: string, manifest: Manifest) => Uint8Array,
): Promise<number> {
  const current = await storage.getManifest(bookId);
  if (!current) throw new Error('hostile writer: no manifest to write above');
  const manifest = current.manifest;
  const seq = manifest.head_seq + 1;
  const last = manifest.events_index[manifest.events_index.length - 1];
  const previous = last && last.seq === manifest.head_seq ? last.plaintext_hash : '';
  const blob = build(seq, previous, manifest);
  await storage.putEvent(bookId, seq, blob);
  const parsed = JSON.parse(new TextDecoder().decode(blob)) as Partial<Envelope>;
  const hlcs = (parsed.events ?? []).map((e) => e.hlc).sort();
  const next = appendEnvelopeEntry(manifest, {
    seq,
    uri: manifestEnvelopeUri(seq),
    device_id: String(parsed.device_id ?? ''),
    size_bytes: blob.byteLength,
    hlc_min: hlcs[0] ?? '',
    hlc_max: hlcs[hlcs.length - 1] ?? '',
    event_count: hlcs.length,
    plaintext_hash: hashBytes(blob),
  });
  await storage.putManifest(bookId, next, current.etag);
  return seq;
}

/** One envelope as the hostile member composes it. */
export function writeHostile(storage: SyncStorageAdapter, bookId: string, w: HostileWrite): Promise<number> {
  return writeRawEnvelope(storage, bookId, (seq, previous) => {
    const envelope: Envelope = {
      envelope_version: 1,
      envelope_seq: seq,
      device_id: w.deviceId,
      ...(w.actor !== undefined ? { actor_member_id: w.actor } : {}),
      previous_hash: previous,
      events: w.events,
      ...(w.key ? { key: w.key } : {}),
      ...(w.keys ? { keys: w.keys } : {}),
    };
    const { blob } = packEnvelope(envelope);
    return w.signer ? signBlob('envelope', bookId, blob, w.signer) : blob;
  });
}

/**
 * An envelope the log holds at `seq`, written again at the head with its signature kept: the same
 * events and signer, a new seq and previous hash.
 */
export async function replayEnvelope(
  storage: SyncStorageAdapter,
  bookId: string,
  seq: number,
): Promise<number> {
  const old = await storage.getEvent(bookId, seq);
  const signed = splitSigned(old);
  const envelope = unpackEnvelope(old, { seq });
  return writeRawEnvelope(storage, bookId, (at, previous) => {
    const { blob } = packEnvelope({ ...envelope, envelope_seq: at, previous_hash: previous });
    if (!signed) return blob;
    const sig = new TextDecoder().decode(old.subarray(signed.body.byteLength));
    return new TextEncoder().encode(new TextDecoder().decode(blob.subarray(0, blob.byteLength - 1)) + sig);
  });
}

const clocks = new Map<string, HybridLogicalClock>();

/** An upsert of a row, clocked now by the forged device, or by a clock of its own (`now`: one far ahead). */
export function upsertEvent(
  deviceId: string,
  table: string,
  rowId: string,
  fields: Record<string, unknown>,
  now?: () => number,
): EnvelopeEvent {
  const clock = now
    ? new HybridLogicalClock(deviceId, now)
    : (clocks.get(deviceId) ?? new HybridLogicalClock(deviceId));
  if (!now) clocks.set(deviceId, clock);
  const hlc = clock.next();
  const field_clocks: Record<string, string> = {};
  for (const f of Object.keys(fields)) field_clocks[f] = hlc;
  return { id: `${deviceId}-${hlc}`, hlc, kind: 'upsert', table, row_id: rowId, fields, field_clocks };
}
