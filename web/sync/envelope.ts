// Envelopes and the manifest: how a book's log is written to storage and read back. Everything
// read from storage is checked here before the engine looks at it: another device, or whoever
// holds the storage, wrote it.
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import { v7 as uuidv7 } from 'uuid';
import {
  ENVELOPE_MAX_BYTES,
  type Envelope,
  type EnvelopeEvent,
  EVENTS_INDEX_TAIL_MAX,
  type Manifest,
  type ManifestIndexEntry,
  type ManifestMember,
  SYNC_PROTOCOL_VERSION,
} from './protocol';
import { MAX_KEYS_PER_MEMBER, PUBLIC_KEY_TEXT } from './signing';

const pad10 = (seq: number) => String(seq).padStart(10, '0');

export const manifestEnvelopeUri = (seq: number): string => `events/${pad10(seq)}.evt`;
export const manifestSnapshotUri = (seq: number): string => `snapshots/${pad10(seq)}.snap`;
export const manifestAttachmentUri = (sha256Hex: string): string => `attachments/${sha256Hex}.bin`;

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { fatal: true });

export function hashBytes(bytes: Uint8Array): string {
  return bytesToHex(sha256(bytes));
}

/** The envelope's bytes as stored, before any signature. */
export function encodeEnvelope(envelope: Envelope): Uint8Array {
  return encoder.encode(JSON.stringify(envelope));
}

export function packEnvelope(envelope: Envelope): { blob: Uint8Array; plaintextHash: string } {
  const blob = encodeEnvelope(envelope);
  return { blob, plaintextHash: hashBytes(blob) };
}

export function hashPlaintext(envelope: Envelope): string {
  return packEnvelope(envelope).plaintextHash;
}

/** The largest envelope blob a pull accepts: what a push may write, with room to spare. */
export const ENVELOPE_READ_MAX_BYTES = 2 * ENVELOPE_MAX_BYTES;

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
const isSeq = (v: unknown): v is number => typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;
const isText = (v: unknown): v is string => typeof v === 'string';

function badEnvelope(seq: number, why: string): Error {
  return new Error(`Envelope seq=${seq} malformed: ${why}`);
}

/** Nesting a field's value may have: a column holds a scalar or a small JSON document. */
const MAX_VALUE_DEPTH = 32;

/** Whether a parsed value nests deeper than `max`; walked without recursion, as it is hostile. */
function nestedPast(value: unknown, max: number): boolean {
  if (typeof value !== 'object' || value === null) return false;
  const stack: [unknown, number][] = [[value, 1]];
  while (stack.length > 0) {
    const [v, depth] = stack.pop() as [unknown, number];
    if (depth > max) return true;
    for (const c of Object.values(v as object))
      if (typeof c === 'object' && c !== null) stack.push([c, depth + 1]);
  }
  return false;
}

function checkEvent(seq: number, e: unknown, i: number): EnvelopeEvent {
  if (!isObject(e)) throw badEnvelope(seq, `event ${i} is not an object`);
  const { id, hlc, kind, table, row_id } = e;
  if (!isText(id) || !isText(hlc) || !isText(table) || !isText(row_id)) {
    throw badEnvelope(seq, `event ${i} lacks id, hlc, table or row_id`);
  }
  if (kind === 'delete') return { id, hlc, kind, table, row_id };
  if (kind !== 'upsert') throw badEnvelope(seq, `event ${i} has kind ${String(kind)}`);
  const fields = e.fields ?? {};
  const clocks = e.field_clocks ?? {};
  if (!isObject(fields) || !isObject(clocks)) throw badEnvelope(seq, `event ${i} has no field objects`);
  for (const v of Object.values(fields))
    if (nestedPast(v, MAX_VALUE_DEPTH)) throw badEnvelope(seq, `event ${i} has a value nested too deep`);
  for (const c of Object.values(clocks)) if (!isText(c)) throw badEnvelope(seq, `event ${i} has a bad clock`);
  return { id, hlc, kind, table, row_id, fields, field_clocks: clocks as Record<string, string> };
}

export function unpackEnvelope(blob: Uint8Array, { seq }: { seq: number }): Envelope {
  if (blob.byteLength > ENVELOPE_READ_MAX_BYTES) throw badEnvelope(seq, `${blob.byteLength} bytes`);
  let parsed: unknown;
  try {
    parsed = JSON.parse(decoder.decode(blob));
  } catch (e) {
    throw badEnvelope(seq, e instanceof Error ? e.message : String(e));
  }
  if (!isObject(parsed)) throw badEnvelope(seq, 'not an object');
  if (parsed.envelope_seq !== seq) {
    throw new Error(`Envelope seq mismatch: blob says ${String(parsed.envelope_seq)}, requested ${seq}`);
  }
  if (parsed.envelope_version !== 1) throw badEnvelope(seq, `version ${String(parsed.envelope_version)}`);
  if (!isText(parsed.device_id) || !isText(parsed.previous_hash) || !Array.isArray(parsed.events)) {
    throw badEnvelope(seq, 'device_id, previous_hash or events missing');
  }
  if (parsed.actor_member_id !== undefined && !isText(parsed.actor_member_id)) {
    throw badEnvelope(seq, 'actor_member_id is not text');
  }
  const envelope: Envelope = {
    envelope_version: 1,
    envelope_seq: seq,
    device_id: parsed.device_id,
    previous_hash: parsed.previous_hash,
    events: parsed.events.map((e, i) => checkEvent(seq, e, i)),
  };
  if (isText(parsed.actor_member_id)) envelope.actor_member_id = parsed.actor_member_id;
  if (parsed.key !== undefined) {
    if (!isText(parsed.key) || !PUBLIC_KEY_TEXT.test(parsed.key)) throw badEnvelope(seq, 'key is no key');
    envelope.key = parsed.key;
  }
  if (parsed.keys !== undefined) envelope.keys = checkKeys(seq, parsed.keys);
  return envelope;
}

/** Members whose keys one envelope may change. */
const MAX_KEYED_MEMBERS = 64;

function checkKeys(seq: number, value: unknown): Record<string, string[]> {
  if (!isObject(value) || Object.keys(value).length > MAX_KEYED_MEMBERS) throw badEnvelope(seq, 'keys');
  const out: Record<string, string[]> = {};
  for (const [member, keys] of Object.entries(value)) {
    if (member.length > 128 || !Array.isArray(keys) || keys.length > MAX_KEYS_PER_MEMBER) {
      throw badEnvelope(seq, 'keys of a member');
    }
    for (const k of keys)
      if (!isText(k) || !PUBLIC_KEY_TEXT.test(k)) throw badEnvelope(seq, 'keys of a member');
    out[member] = keys as string[];
  }
  return out;
}

// ---- manifest

export interface CreateManifestOptions {
  bookId: string;
  schemaVersion: number;
  formatVersion: string;
  bookNameHint?: string | null;
}

const isoNow = () => new Date().toISOString();

export function createManifest(options: CreateManifestOptions): Manifest {
  const now = isoNow();
  return {
    sync_protocol_version: SYNC_PROTOCOL_VERSION,
    format_version: options.formatVersion,
    schema_version: options.schemaVersion,
    manifest_id: uuidv7(),
    book_id: options.bookId,
    book_name_hint: options.bookNameHint ?? null,
    created_at: now,
    updated_at: now,
    head_seq: 0,
    compaction_seq: 0,
    head_snapshot_uri: null,
    head_snapshot_size_bytes: null,
    events_index: [],
    members: [],
  };
}

export function appendEnvelopeEntry(manifest: Manifest, entry: ManifestIndexEntry): Manifest {
  if (entry.seq !== manifest.head_seq + 1) {
    throw new Error(`Envelope seq ${entry.seq} not contiguous with head_seq ${manifest.head_seq}`);
  }
  return {
    ...manifest,
    events_index: [...manifest.events_index, entry].slice(-EVENTS_INDEX_TAIL_MAX),
    head_seq: entry.seq,
    updated_at: isoNow(),
  };
}

export interface RecordMemberOptions {
  deviceId: string;
  deviceName: string;
  lastSeenSeq: number;
  actorMemberId?: string | null;
}

export function recordMember(manifest: Manifest, options: RecordMemberOptions): Manifest {
  const known = manifest.members.some((m) => m.device_id === options.deviceId);
  const members: ManifestMember[] = known
    ? manifest.members.map((m) =>
        m.device_id === options.deviceId ? { ...m, last_seen_seq: options.lastSeenSeq } : m,
      )
    : [
        ...manifest.members,
        {
          device_id: options.deviceId,
          device_name: options.deviceName,
          first_seen_at: isoNow(),
          last_seen_seq: options.lastSeenSeq,
          ...(options.actorMemberId ? { actor_member_id: options.actorMemberId } : {}),
        },
      ];
  return { ...manifest, members, updated_at: isoNow() };
}

export function verifyChain(manifest: Manifest, envelopes: readonly Envelope[]): void {
  let expected = '';
  for (const envelope of envelopes) {
    const seq = envelope.envelope_seq;
    const entry = manifest.events_index.find((e) => e.seq === seq);
    if (!entry) throw new Error(`Envelope seq=${seq} not found in manifest index`);
    if (envelope.previous_hash !== expected) {
      throw new Error(
        `Chain broken at seq=${seq}: expected previous=${expected}, got ${envelope.previous_hash}`,
      );
    }
    expected = entry.plaintext_hash;
  }
}

// ---- reading a manifest from storage

const HEX64 = /^[0-9a-f]{64}$/;
/** Ids that travel into storage paths: letters, digits, dash and underscore only. */
export const ID_SEGMENT = /^[A-Za-z0-9_-]{1,128}$/;
const MANIFEST_MAX_MEMBERS = 10_000;

function badManifest(why: string): Error {
  return new Error(`quorva-sync: manifest malformed: ${why}`);
}

function checkIndexEntry(v: unknown): ManifestIndexEntry {
  if (!isObject(v)) throw badManifest('index entry is not an object');
  const { seq, uri, device_id, size_bytes, hlc_min, hlc_max, event_count, plaintext_hash } = v;
  if (!isSeq(seq) || seq < 1 || !isSeq(size_bytes) || !isSeq(event_count)) {
    throw badManifest('index entry numbers');
  }
  if (!isText(device_id) || !isText(hlc_min) || !isText(hlc_max) || !isText(uri)) {
    throw badManifest(`index entry ${seq} texts`);
  }
  if (!isText(plaintext_hash) || !HEX64.test(plaintext_hash)) throw badManifest(`index entry ${seq} hash`);
  return { seq, uri, device_id, size_bytes, hlc_min, hlc_max, event_count, plaintext_hash };
}

/** A manifest read from storage, checked field by field; unknown keys are kept as they are. */
export function checkManifest(value: unknown, bookId: string): Manifest {
  if (!isObject(value)) throw badManifest('not an object');
  const m = value as Record<string, unknown>;
  if (!isSeq(m.head_seq) || !isSeq(m.compaction_seq) || m.compaction_seq > m.head_seq) {
    throw badManifest('head_seq or compaction_seq');
  }
  if (!isText(m.manifest_id) || m.manifest_id === '') throw badManifest('manifest_id');
  if (m.book_id !== bookId) throw badManifest(`book_id ${String(m.book_id)} is not ${bookId}`);
  if (m.head_snapshot_uri !== null && m.head_snapshot_uri !== undefined && !isText(m.head_snapshot_uri)) {
    throw badManifest('head_snapshot_uri');
  }
  if (!Array.isArray(m.events_index) || m.events_index.length > EVENTS_INDEX_TAIL_MAX * 4) {
    throw badManifest('events_index');
  }
  const index = m.events_index.map(checkIndexEntry);
  for (let i = 1; i < index.length; i++) {
    if ((index[i] as ManifestIndexEntry).seq !== (index[i - 1] as ManifestIndexEntry).seq + 1) {
      throw badManifest('events_index is not contiguous');
    }
  }
  const last = index[index.length - 1];
  // A head above the index's end is read as a head the storage may lack: the pull finds the real one.
  if (last && last.seq > m.head_seq) throw badManifest('events_index ends past head_seq');
  const members = m.members ?? [];
  if (!Array.isArray(members) || members.length > MANIFEST_MAX_MEMBERS) throw badManifest('members');
  for (const member of members) {
    if (!isObject(member) || !isText(member.device_id)) throw badManifest('member');
  }
  return {
    ...(m as unknown as Manifest),
    book_name_hint: isText(m.book_name_hint) ? m.book_name_hint : null,
    head_snapshot_uri: isText(m.head_snapshot_uri) ? m.head_snapshot_uri : null,
    head_snapshot_size_bytes: isSeq(m.head_snapshot_size_bytes) ? m.head_snapshot_size_bytes : null,
    events_index: index,
    members: members as ManifestMember[],
  };
}

/** The columns a journal event wrote; a payload that does not parse as an object carries none. */
export function payloadFields(payload: string): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(payload);
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed))
      return parsed as Record<string, unknown>;
  } catch {
    // No fields.
  }
  return {};
}
