// Signatures of envelopes and snapshots, and the keys the log binds to its members.
//
// A signed blob is the JSON object as written, with one more key at its end:
// `,"sig":"ed25519:<base64>"}`. The signature covers the bytes before that key, after a prefix
// naming what it is and the book, so neither a replay in another place of the log (its seq and
// previous hash are inside) nor in another book verifies. Readers that do not check keep the key
// as any unknown one.
//
// Who may sign as whom follows from the log alone, so every device decides alike. Only the owner
// binds a member's keys (`keys`, in an envelope she signed): a first key, a second computer's,
// re-keying and revocation. A member's own announcement (`key`) binds nothing: it waits for her
// confirmation, and meanwhile his envelopes are judged as an unsigned member's, so a key announced
// in his name by someone else locks nobody out. The owner's own first key binds by her announcement:
// nobody is above her to confirm it. An envelope naming a member with bound keys is taken only
// signed by one of them.

import { base64ToBytes, bytesToBase64 } from '@host/bytes';
import { ed25519 } from '@noble/curves/ed25519.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex } from '@noble/hashes/utils.js';
import type { Envelope, MemberRole } from './protocol';

export const SIG_PREFIX = 'ed25519:';
/** A public key as the log carries it: 32 bytes in base64. */
export const PUBLIC_KEY_TEXT = /^[A-Za-z0-9+/]{43}=$/;
const SIG_TEXT = /^[A-Za-z0-9+/]{86}==$/;
/** Keys the owner may list for one member. */
export const MAX_KEYS_PER_MEMBER = 8;
/** Bindings a device keeps; past this no new member binds by announcement. */
export const MAX_KEY_BINDINGS = 1024;
/** The owner's changes of keys bind past that: announcements in made-up names must not crowd them out. */
const MAX_KEY_BINDINGS_HELD = 2 * MAX_KEY_BINDINGS;

export type SignedKind = 'envelope' | 'snapshot';

/** What a device signs with; the private key stays inside. */
export interface DeviceSigner {
  readonly publicKey: string;
  sign(message: Uint8Array): Uint8Array;
  /** As `sign`, by WebCrypto where the web view has Ed25519: the same signature, far faster on a large envelope. */
  signAsync?(message: Uint8Array): Promise<Uint8Array>;
}

/** The PKCS #8 head of an Ed25519 private key, before its 32 bytes. */
const PKCS8_ED25519 = Uint8Array.from([
  0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20,
]);

export function signerFromSecret(secret: Uint8Array): DeviceSigner {
  const key = secret.slice();
  const publicKey = bytesToBase64(ed25519.getPublicKey(key));
  const sign = (message: Uint8Array) => ed25519.sign(message, key);
  let native: Promise<CryptoKey | null> | null = null;
  const nativeKey = () => {
    native ??= (async () => {
      if (!globalThis.crypto?.subtle) return null;
      const pkcs8 = new Uint8Array(PKCS8_ED25519.byteLength + 32);
      pkcs8.set(PKCS8_ED25519, 0);
      pkcs8.set(key, PKCS8_ED25519.byteLength);
      try {
        // Not extractable: the web view's copy never comes back out.
        return await crypto.subtle.importKey('pkcs8', pkcs8 as BufferSource, { name: 'Ed25519' }, false, [
          'sign',
        ]);
      } catch {
        return null;
      } finally {
        pkcs8.fill(0);
      }
    })();
    return native;
  };
  return {
    publicKey,
    sign,
    signAsync: async (message: Uint8Array) => {
      const k = await nativeKey();
      if (!k) return sign(message);
      try {
        return new Uint8Array(await crypto.subtle.sign('Ed25519', k, message as BufferSource));
      } catch {
        return sign(message);
      }
    },
    // No toJSON of the key: a signer logged or stringified shows its public key only.
    toJSON: () => ({ publicKey }),
  } as DeviceSigner;
}

export function newDeviceSecret(): Uint8Array {
  return ed25519.utils.randomSecretKey();
}

/** The short form a person compares: the first 16 bytes of the key's SHA-256, in groups. */
export function keyFingerprint(publicKey: string): string {
  const hex = bytesToHex(sha256(new TextEncoder().encode(publicKey))).slice(0, 32);
  return (hex.match(/.{4}/g) as string[]).join('-');
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();
const TAIL_HEAD = encoder.encode(`,"sig":"${SIG_PREFIX}`);
/** `,"sig":"ed25519:` + 88 characters + `"}`. */
const TAIL_BYTES = TAIL_HEAD.byteLength + 88 + 2;

function message(kind: SignedKind, bookId: string, body: Uint8Array): Uint8Array {
  const head = encoder.encode(`quorva-${kind}\n${bookId}\n`);
  const out = new Uint8Array(head.byteLength + body.byteLength);
  out.set(head, 0);
  out.set(body, head.byteLength);
  return out;
}

/** The blob (a JSON object's text) with its signature as a trailing key. */
export function signBlob(
  kind: SignedKind,
  bookId: string,
  blob: Uint8Array,
  signer: DeviceSigner,
): Uint8Array {
  return withSignature(blob, signer.sign(message(kind, bookId, bodyOf(blob))));
}

/** As `signBlob`, signing where the web view can. */
export async function signBlobAsync(
  kind: SignedKind,
  bookId: string,
  blob: Uint8Array,
  signer: DeviceSigner,
): Promise<Uint8Array> {
  const m = message(kind, bookId, bodyOf(blob));
  return withSignature(blob, signer.signAsync ? await signer.signAsync(m) : signer.sign(m));
}

function bodyOf(blob: Uint8Array): Uint8Array {
  if (blob[blob.byteLength - 1] !== 0x7d) throw new Error('quorva-sync: only an object is signed');
  return blob.subarray(0, blob.byteLength - 1);
}

function withSignature(blob: Uint8Array, signature: Uint8Array): Uint8Array {
  const body = bodyOf(blob);
  const tail = encoder.encode(`,"sig":"${SIG_PREFIX}${bytesToBase64(signature)}"}`);
  const out = new Uint8Array(body.byteLength + tail.byteLength);
  out.set(body, 0);
  out.set(tail, body.byteLength);
  return out;
}

/** The signed part and the signature of a blob that ends in one, else null. */
export function splitSigned(blob: Uint8Array): { body: Uint8Array; sig: Uint8Array } | null {
  if (blob.byteLength <= TAIL_BYTES) return null;
  const at = blob.byteLength - TAIL_BYTES;
  for (let i = 0; i < TAIL_HEAD.byteLength; i++) if (blob[at + i] !== TAIL_HEAD[i]) return null;
  const tail = decoder.decode(blob.subarray(at + TAIL_HEAD.byteLength));
  const sig = tail.slice(0, 88);
  if (!SIG_TEXT.test(sig) || tail.slice(88) !== '"}') return null;
  return { body: blob.subarray(0, at), sig: base64ToBytes(sig) };
}

/** Which of the keys signed the blob, or null (unsigned, or none of them). */
export function signerOf(
  kind: SignedKind,
  bookId: string,
  blob: Uint8Array,
  keys: Iterable<string>,
): string | null {
  const signed = splitSigned(blob);
  if (!signed) return null;
  const m = message(kind, bookId, signed.body);
  for (const key of keys) {
    if (!PUBLIC_KEY_TEXT.test(key)) continue;
    try {
      if (ed25519.verify(signed.sig, m, base64ToBytes(key))) return key;
    } catch {
      // A key that is no point on the curve verifies nothing.
    }
  }
  return null;
}

/** WebCrypto's Ed25519 where the web view has it (about ten times faster), else the page's own. */
let subtleWorks: boolean | null = null;
const imported = new Map<string, CryptoKey>();

async function verifyOne(sig: Uint8Array, m: Uint8Array, key: string): Promise<boolean> {
  if (subtleWorks !== false && globalThis.crypto?.subtle) {
    try {
      let k = imported.get(key);
      if (!k) {
        k = await crypto.subtle.importKey(
          'raw',
          base64ToBytes(key) as BufferSource,
          { name: 'Ed25519' },
          false,
          ['verify'],
        );
        if (imported.size >= 256) imported.clear();
        imported.set(key, k);
      }
      const ok = await crypto.subtle.verify('Ed25519', k, sig as BufferSource, m as BufferSource);
      subtleWorks = true;
      return ok;
    } catch {
      // A web view without it, or a key it will not take: the page's own decides.
      if (subtleWorks === null) subtleWorks = false;
    }
  }
  try {
    return ed25519.verify(sig, m, base64ToBytes(key));
  } catch {
    return false;
  }
}

/** As `signerOf`, verifying where the web view can. */
export async function signerOfAsync(
  kind: SignedKind,
  bookId: string,
  blob: Uint8Array,
  keys: Iterable<string>,
): Promise<string | null> {
  const signed = splitSigned(blob);
  if (!signed) return null;
  const m = message(kind, bookId, signed.body);
  for (const key of keys) {
    if (PUBLIC_KEY_TEXT.test(key) && (await verifyOne(signed.sig, m, key))) return key;
  }
  return null;
}

// ---- the keys the log binds

/**
 * From the envelope at (`manifestId`, `seq`) on, `member` signs with `keys` (none: revoked). An
 * envelope is judged by the bindings made before it: under its own manifest those of smaller seq,
 * and every one made under an earlier manifest.
 */
export interface KeyBinding {
  member: string;
  keys: string[];
  manifestId: string;
  seq: number;
  /** Announced by the member's device and not bound: it waits for the owner's confirmation. */
  waiting?: true;
  /** The device id that announced it. */
  device?: string;
  /** Announced with the member's own joining. */
  joining?: true;
  /** The owner chose here to confirm it: her next push binds it. */
  confirm?: true;
}

const MAX_DEVICE_ID_CHARS = 128;

export function keyBindingsOf(value: unknown): KeyBinding[] {
  if (!Array.isArray(value)) return [];
  const out: KeyBinding[] = [];
  for (const v of value.slice(0, MAX_KEY_BINDINGS_HELD) as unknown[]) {
    if (!v || typeof v !== 'object') continue;
    const b = v as Record<string, unknown>;
    if (typeof b.member !== 'string' || typeof b.manifestId !== 'string' || !Number.isSafeInteger(b.seq))
      continue;
    if (!Array.isArray(b.keys)) continue;
    const keys = (b.keys as unknown[]).filter(
      (k): k is string => typeof k === 'string' && PUBLIC_KEY_TEXT.test(k),
    );
    out.push({
      member: b.member,
      keys: keys.slice(0, MAX_KEYS_PER_MEMBER),
      manifestId: b.manifestId,
      seq: b.seq as number,
      ...(b.waiting === true ? { waiting: true as const } : {}),
      ...(typeof b.device === 'string' && b.device.length <= MAX_DEVICE_ID_CHARS ? { device: b.device } : {}),
      ...(b.joining === true ? { joining: true as const } : {}),
      ...(b.confirm === true ? { confirm: true as const } : {}),
    });
  }
  return out;
}

/** Why the keys refuse an envelope, with the key that signed it when it is taken. */
export type KeyJudgement = { refused: string } | { refused: null; signer: string | null };

export class KeyRing {
  private readonly list: KeyBinding[];
  constructor(
    bindings: readonly KeyBinding[],
    private readonly manifestId: string,
    private readonly bookId: string,
  ) {
    this.list = bindings.map((b) => ({ ...b, keys: [...b.keys] }));
  }

  bindings(): KeyBinding[] {
    return this.list.map((b) => ({ ...b, keys: [...b.keys] }));
  }

  /** The member's keys before the envelope at `seq`; undefined while the member has none bound. */
  keysOf(member: string, seq: number): string[] | undefined {
    // The latest in the log, not the latest recorded: an envelope read late binds below later ones.
    let found: KeyBinding | undefined;
    for (const b of this.list) {
      if (b.member !== member || b.waiting) continue;
      const here = b.manifestId === this.manifestId;
      if (here && b.seq >= seq) continue;
      if (found && found.manifestId === this.manifestId && (!here || b.seq < found.seq)) continue;
      found = b;
    }
    return found?.keys;
  }

  /**
   * The keys' say on an envelope: a member with bound keys writes only signed by one of them, a
   * change of keys only the owner's (signed, once the owner has keys), and an announcement only
   * of the member's own key (signed by it).
   */
  async judge(
    seq: number,
    envelope: Envelope,
    blob: Uint8Array,
    roles: ReadonlyMap<string, MemberRole>,
  ): Promise<KeyJudgement> {
    const actor = envelope.actor_member_id;
    if (actor === undefined) {
      return envelope.keys || envelope.key
        ? { refused: 'keys without a member' }
        : { refused: null, signer: null };
    }
    const bound = this.keysOf(actor, seq);
    const candidates = bound ?? (envelope.key ? [envelope.key] : []);
    const signer =
      candidates.length > 0 ? await signerOfAsync('envelope', this.bookId, blob, candidates) : null;
    if (bound !== undefined && signer === null) {
      // A second device of a bound member says its key and writes nothing until the owner binds it.
      if (announcesOnly(envelope)) {
        const own = await signerOfAsync('envelope', this.bookId, blob, [envelope.key as string]);
        if (own !== null) return { refused: null, signer: own };
      }
      return {
        refused: splitSigned(blob) ? `signed by a key not bound to ${actor}` : `unsigned, ${actor} signs`,
      };
    }
    if (bound === undefined && envelope.key && signer === null) return { refused: 'key announced unsigned' };
    if (envelope.keys) {
      if (roles.get(actor) !== 'owner' || signer === null)
        return { refused: `keys changed by ${actor}, not signed by the owner` };
    }
    return { refused: null, signer };
  }

  /**
   * Records what a taken envelope binds: the owner's changes of keys, and her own first key; any
   * other announced key waits for her. `roles` are the log's before the envelope.
   */
  accept(
    seq: number,
    envelope: Envelope,
    signer: string | null,
    roles: ReadonlyMap<string, MemberRole> = new Map(),
  ): void {
    const actor = envelope.actor_member_id;
    if (actor === undefined) return;
    const bound = this.keysOf(actor, seq);
    if (envelope.key && signer === envelope.key && !bound?.includes(envelope.key)) {
      if (bound === undefined && ownerFirstKey(actor, envelope, roles)) {
        this.add({ member: actor, keys: [envelope.key], manifestId: this.manifestId, seq }, MAX_KEY_BINDINGS);
      } else if (!this.list.some((b) => b.waiting && b.member === actor && b.keys[0] === envelope.key)) {
        this.add(
          {
            member: actor,
            keys: [envelope.key],
            manifestId: this.manifestId,
            seq,
            waiting: true,
            ...(envelope.device_id.length <= MAX_DEVICE_ID_CHARS ? { device: envelope.device_id } : {}),
            ...(!roles.has(actor) ? { joining: true as const } : {}),
          },
          MAX_KEY_BINDINGS,
        );
      }
    }
    if (envelope.keys && signer !== null) {
      for (const [member, keys] of Object.entries(envelope.keys)) {
        this.add({ member, keys: [...keys], manifestId: this.manifestId, seq }, MAX_KEY_BINDINGS_HELD);
      }
    }
  }

  private add(b: KeyBinding, cap: number) {
    const same = this.list.findIndex(
      (x) => x.member === b.member && x.manifestId === b.manifestId && x.seq === b.seq,
    );
    if (same >= 0) this.list[same] = b;
    else if (this.list.length < cap) this.list.push(b);
  }
}

/** An envelope that only says its device's key: no events, no change of keys. */
function announcesOnly(envelope: Envelope): boolean {
  return typeof envelope.key === 'string' && envelope.events.length === 0 && envelope.keys === undefined;
}

/**
 * The owner's own key binds by her announcement: while she is the owner by the log's roles, or
 * where the envelope gives a book without an owner its first one, her.
 */
function ownerFirstKey(actor: string, envelope: Envelope, roles: ReadonlyMap<string, MemberRole>): boolean {
  if (roles.get(actor) === 'owner') return true;
  for (const role of roles.values()) if (role === 'owner') return false;
  return envelope.events.some(
    (e) =>
      e.kind === 'upsert' &&
      e.table === 'book_membership' &&
      e.fields.member_id === actor &&
      e.fields.role === 'owner',
  );
}

/** A key announced for a member and not bound to him yet, as the owner's screen lists it. */
export interface WaitingKey {
  member: string;
  key: string;
  device: string | null;
  joining: boolean;
  confirm: boolean;
}

/** The announced keys no binding has taken yet, once per member and key, in the log's order. */
export function waitingKeysOf(bindings: readonly KeyBinding[], bookId: string): WaitingKey[] {
  const ring = new KeyRing(bindings, '', bookId);
  const out: WaitingKey[] = [];
  for (const b of bindings) {
    const key = b.keys[0];
    if (!b.waiting || key === undefined) continue;
    if (ring.keysOf(b.member, Number.POSITIVE_INFINITY)?.includes(key)) continue;
    if (out.some((w) => w.member === b.member && w.key === key)) continue;
    out.push({ member: b.member, key, device: b.device ?? null, joining: !!b.joining, confirm: !!b.confirm });
  }
  return out;
}

/**
 * What the owner's device binds at its next push: the keys she confirmed here, and the key
 * announced in a member's joining where the service lists that member, he has no key bound and no
 * other key was announced for him (two: someone raced him, she chooses). A confirmed key joins the
 * member's keys; past the most a member holds, the oldest go.
 */
export function keysToConfirm(
  bindings: readonly KeyBinding[],
  bookId: string,
  listed: ((member: string) => boolean) | null,
): Record<string, string[]> {
  const ring = new KeyRing(bindings, '', bookId);
  const waiting = waitingKeysOf(bindings, bookId);
  const out: Record<string, string[]> = {};
  for (const w of waiting) {
    const bound = ring.keysOf(w.member, Number.POSITIVE_INFINITY);
    const auto =
      w.joining &&
      bound === undefined &&
      listed?.(w.member) === true &&
      waiting.filter((x) => x.member === w.member).length === 1;
    if (!w.confirm && !auto) continue;
    const keys = [...(out[w.member] ?? bound ?? []), w.key];
    out[w.member] = keys.slice(Math.max(0, keys.length - MAX_KEYS_PER_MEMBER));
  }
  return out;
}

/** The bindings with the owner's choice to confirm `key` of `member` marked on its announcements. */
export function markConfirmed(bindings: readonly KeyBinding[], member: string, key: string): KeyBinding[] {
  return bindings.map((b) =>
    b.waiting && b.member === member && b.keys[0] === key ? { ...b, confirm: true as const } : b,
  );
}

// ---- the owner's statement of the keys, for a device that starts from nothing

/** Characters of bindings a statement may carry. */
const MAX_STATEMENT_CHARS = 256 * 1024;
const HEX64 = /^[0-9a-f]{64}$/;

/** The snapshot a statement vouches for: its seq and the SHA-256 of its bytes. */
export interface VouchedSnapshot {
  seq: number;
  sha256: string;
}

export interface KeyStatement {
  bindings: KeyBinding[];
  snapshot?: VouchedSnapshot;
  key: string;
  sig: string;
}

const statementMessage = (bookId: string, text: string, snapshot: VouchedSnapshot | undefined) =>
  encoder.encode(`quorva-keys\n${bookId}\n${snapshot ? `${snapshot.seq}:${snapshot.sha256}` : '-'}\n${text}`);

export function signKeyStatement(
  bookId: string,
  bindings: KeyBinding[],
  signer: DeviceSigner,
  snapshot?: VouchedSnapshot,
): KeyStatement {
  const sig = bytesToBase64(signer.sign(statementMessage(bookId, JSON.stringify(bindings), snapshot)));
  return { bindings, ...(snapshot ? { snapshot } : {}), key: signer.publicKey, sig };
}

/** Whose key a device trusts for the owner's statement: keys it read, or the invitation's fingerprint. */
export type StatementTrust =
  | { keys: ReadonlySet<string> }
  | { fingerprint: string }
  /** A device that starts from nothing without an invitation (a member's second computer): the key the statement binds to the owner the service lists. */
  | { listedOwner: true };

/**
 * The bindings and snapshot of a statement signed by a trusted key that is bound in it to a member
 * `isOwner` takes for the owner (the service's list); else null.
 */
export async function checkKeyStatement(
  bookId: string,
  value: unknown,
  trust: StatementTrust,
  isOwner: (member: string) => boolean,
): Promise<{ bindings: KeyBinding[]; snapshot: VouchedSnapshot | null } | null> {
  if (!value || typeof value !== 'object') return null;
  const s = value as Record<string, unknown>;
  if (typeof s.key !== 'string' || !PUBLIC_KEY_TEXT.test(s.key)) return null;
  if (
    'keys' in trust
      ? !trust.keys.has(s.key)
      : 'fingerprint' in trust && keyFingerprint(s.key) !== trust.fingerprint
  )
    return null;
  if (typeof s.sig !== 'string' || !SIG_TEXT.test(s.sig) || !Array.isArray(s.bindings)) return null;
  if (s.bindings.length > MAX_KEY_BINDINGS_HELD) return null;
  let snapshot: VouchedSnapshot | undefined;
  if (s.snapshot !== undefined) {
    const v = s.snapshot as Record<string, unknown> | null;
    if (!v || !Number.isSafeInteger(v.seq) || typeof v.sha256 !== 'string' || !HEX64.test(v.sha256))
      return null;
    snapshot = { seq: v.seq as number, sha256: v.sha256 };
  }
  const text = JSON.stringify(s.bindings);
  if (text.length > MAX_STATEMENT_CHARS) return null;
  if (!(await verifyOne(base64ToBytes(s.sig), statementMessage(bookId, text, snapshot), s.key))) return null;
  const bindings = keyBindingsOf(s.bindings);
  const key = s.key;
  const holder = bindings.findLast((b) => b.keys.includes(key));
  return holder && isOwner(holder.member) ? { bindings, snapshot: snapshot ?? null } : null;
}
