// What this device signs and which keys it trusts: its signer, the owner's key statements, the
// members' keys that go out with the next envelope.
import { encodeEnvelope, hashBytes, packEnvelope } from '../envelope';
import {
  type KeyPushState,
  keyEnvelopeDue as keyEnvelopeDueOf,
  keysToWrite as keysOfPush,
} from '../key-push';
import { BadManifestError, type Envelope, type Manifest } from '../protocol';
import {
  checkKeyStatement,
  type DeviceSigner,
  KeyRing,
  keyBindingsOf,
  type StatementTrust,
  signBlobAsync,
  signKeyStatement,
  type VouchedSnapshot,
} from '../signing';
import type { EngineState } from './state';
import { refreshActor } from './writer';

/** This device's key is not among those the log binds to its member: the owner has to confirm it. */
export class DeviceKeyNotBoundError extends Error {
  override name = 'DeviceKeyNotBoundError';
  constructor(readonly publicKey: string) {
    super('Ключ этого устройства не подтверждён владельцем книги: изменения пока не отправляются.');
  }
}

/**
 * The owner's device sets which keys a member signs with (a reinstalled device's new key, or
 * none to revoke them); it goes out with the next push, and the log takes it only signed by her.
 */
export function setMemberKeys(engine: EngineState, member: string, keys: readonly string[]): void {
  engine.pendingKeys = { ...(engine.pendingKeys ?? {}), [member]: [...keys] };
}

export async function loadSigner(engine: EngineState): Promise<DeviceSigner | null> {
  if (engine.signerLoaded !== undefined) return engine.signerLoaded;
  const source = engine.signerSource;
  engine.signerLoaded = typeof source === 'function' ? await source() : (source ?? null);
  return engine.signerLoaded;
}

/** What the envelope at `seq` carries of keys; a member bound to other keys sends only its announcement. */
export async function keysToWrite(
  engine: EngineState,
  manifest: Manifest,
  seq: number,
  signer: DeviceSigner | null,
  announcementOnly: boolean,
): Promise<Partial<Envelope>> {
  const r = await keysOfPush(await keyPushState(engine, signer), manifest.manifest_id, seq, announcementOnly);
  if (r.notBound) throw new DeviceKeyNotBoundError(signer?.publicKey ?? '');
  return r.fields;
}

export async function keyPushState(engine: EngineState, signer: DeviceSigner | null): Promise<KeyPushState> {
  const actor = engine.actorMemberId;
  const list = engine.adapter.listMembers?.bind(engine.adapter);
  return {
    bookId: engine.bookId,
    actor,
    role: actor ? (await engine.store.getMemberRoles()).get(actor) : undefined,
    signer,
    bindings: engine.store.getKeyBindings
      ? keyBindingsOf(await engine.store.getKeyBindings(engine.target))
      : [],
    pending: engine.pendingKeys,
    listMembers: list ? async () => (await list(engine.bookId)).map((m) => m.userId) : null,
  };
}

export async function keyEnvelopeDue(engine: EngineState): Promise<boolean> {
  await refreshActor(engine);
  return keyEnvelopeDueOf(await keyPushState(engine, await loadSigner(engine)));
}

/**
 * The owner's first key binds as her envelope's readers bind it, here at once: a snapshot her
 * push writes next (a new book's first) is then stated by her, where the envelope it folds in
 * would never be read back.
 */
export async function bindOwnFirstKey(
  engine: EngineState,
  manifestId: string,
  seq: number,
  envelope: Envelope,
): Promise<void> {
  const actor = engine.actorMemberId;
  if (!actor || !engine.store.getKeyBindings || !engine.store.setKeyBindings) return;
  const roles = await engine.store.getMemberRoles();
  if (roles.get(actor) !== 'owner') return;
  const ring = new KeyRing(
    keyBindingsOf(await engine.store.getKeyBindings(engine.target)),
    manifestId,
    engine.bookId,
  );
  if (ring.keysOf(actor, seq) !== undefined) return;
  ring.accept(seq, envelope, envelope.key ?? null, roles);
  await engine.store.setKeyBindings(engine.target, ring.bindings());
}

async function ownerFingerprint(engine: EngineState): Promise<string | null> {
  return engine.ownerKeyFingerprint ?? (await engine.store.getOwnerKeyFingerprint?.()) ?? null;
}

/**
 * The owner's keys as this device read them from the log: whose statement and snapshot it trusts.
 * A book emptied to be read again names no owner until it does; the keys read before still hold.
 */
async function ownerKeys(engine: EngineState): Promise<Set<string>> {
  const out = new Set<string>();
  if (!engine.store.getKeyBindings) return out;
  const roles = await engine.store.getMemberRoles();
  if (roles.size === 0 && engine.ownerKeysRead) return new Set(engine.ownerKeysRead);
  const bindings = keyBindingsOf(await engine.store.getKeyBindings(engine.target));
  if (bindings.length === 0) return out;
  const ring = new KeyRing(bindings, '', engine.bookId);
  for (const [member, role] of roles) {
    if (role === 'owner') for (const k of ring.keysOf(member, Number.POSITIVE_INFINITY) ?? []) out.add(k);
  }
  return out;
}

/** Before the book is emptied to be read again: the owner's keys this device trusts stay trusted. */
export async function keepOwnerKeys(engine: EngineState): Promise<void> {
  const keys = await ownerKeys(engine);
  if (keys.size > 0) engine.ownerKeysRead = keys;
}

/**
 * The owner's device states the keys it read, signed, in each manifest it writes, with the
 * snapshot it vouches for: one it wrote now, or the one its earlier statement vouched for.
 */
export async function withKeyStatement(
  engine: EngineState,
  manifest: Manifest,
  wrote?: VouchedSnapshot,
): Promise<Manifest> {
  const signer = await loadSigner(engine);
  if (!signer || !engine.actorMemberId || !engine.store.getKeyBindings) return manifest;
  if ((await engine.store.getMemberRoles()).get(engine.actorMemberId) !== 'owner') return manifest;
  // What waits for her binds nothing: the statement carries the bound keys alone.
  const bindings = keyBindingsOf(await engine.store.getKeyBindings(engine.target)).filter((b) => !b.waiting);
  const ring = new KeyRing(bindings, manifest.manifest_id, engine.bookId);
  if (!ring.keysOf(engine.actorMemberId, Number.POSITIVE_INFINITY)?.includes(signer.publicKey))
    return manifest;
  let snapshot = wrote;
  if (!snapshot && manifest.compaction_seq > 0) {
    const before = await checkKeyStatement(
      engine.bookId,
      manifest.key_bindings,
      { keys: await ownerKeys(engine) },
      () => true,
    );
    if (before?.snapshot?.seq === manifest.compaction_seq) snapshot = before.snapshot;
  }
  return { ...manifest, key_bindings: signKeyStatement(engine.bookId, bindings, signer, snapshot) };
}

/**
 * The owner's statement in the manifest, checked by the owner's keys this device read, else (a
 * device that starts from nothing) by the invitation's fingerprint and the service's list: never
 * by what the storage says alone. 'none': this device trusts no owner key and reads as before.
 */
async function ownersStatement(engine: EngineState, manifest: Manifest) {
  const keys = await ownerKeys(engine);
  const fingerprint = keys.size > 0 ? null : await ownerFingerprint(engine);
  // Without an invitation's fingerprint, a statement there is taken by the owner the service
  // lists: a second computer then binds what the devices at the head bind, not whatever
  // announcement comes first. Without a statement it reads as before.
  const firstUse = keys.size === 0 && !fingerprint && !!engine.adapter.listMembers;
  if (firstUse && manifest.key_bindings === undefined) return 'none' as const;
  const trust: StatementTrust | null =
    keys.size > 0 ? { keys } : fingerprint ? { fingerprint } : firstUse ? { listedOwner: true } : null;
  if (!trust) return 'none' as const;
  const listed =
    'keys' in trust || !engine.adapter.listMembers ? null : await engine.adapter.listMembers(engine.bookId);
  const owners = listed ? new Set(listed.filter((m) => m.role === 'owner').map((m) => m.userId)) : null;
  if ('listedOwner' in trust && owners === null) return 'none' as const;
  // Memberships made before members took their user id name ids the list cannot vouch for: a
  // statement that binds none of its members is then read as no statement, as before.
  if ('listedOwner' in trust && listed && !bindsListed(manifest.key_bindings, listed)) return 'none' as const;
  const statement = await checkKeyStatement(
    engine.bookId,
    manifest.key_bindings,
    trust,
    (member) => owners === null || owners.has(member),
  );
  if (!statement) {
    throw new BadManifestError("quorva-sync: the book's keys are not vouched for by its owner; not read");
  }
  return statement;
}

function bindsListed(statement: unknown, listed: readonly { userId: string }[]): boolean {
  const raw =
    statement && typeof statement === 'object' ? (statement as { bindings?: unknown }).bindings : null;
  const ids = new Set(listed.map((m) => m.userId));
  return keyBindingsOf(raw).some((b) => ids.has(b.member));
}

/**
 * A device that has read no keys yet takes those bound below the compaction from the owner's
 * statement; a log read from its start binds them as on every device.
 */
export async function seedKeys(engine: EngineState, manifest: Manifest): Promise<void> {
  if (!engine.store.getKeyBindings || !engine.store.setKeyBindings) return;
  if (manifest.compaction_seq === 0) return;
  if ((await engine.store.getKeyBindings(engine.target)).length > 0) return;
  const statement = await ownersStatement(engine, manifest);
  if (statement !== 'none') await engine.store.setKeyBindings(engine.target, statement.bindings);
}

/** Where this device trusts an owner's key, it takes only the snapshot her statement vouches for. */
export async function checkSnapshot(
  engine: EngineState,
  manifest: Manifest,
  bytes: Uint8Array,
): Promise<void> {
  const statement = await ownersStatement(engine, manifest);
  if (statement === 'none') return;
  const vouched = statement.snapshot;
  if (!vouched || vouched.seq !== manifest.compaction_seq || vouched.sha256 !== hashBytes(bytes)) {
    throw new BadManifestError(
      `quorva-sync: snapshot seq=${manifest.compaction_seq} is not the one the owner vouches for; refused`,
    );
  }
  await seedKeys(engine, manifest);
}

export async function pack(
  engine: EngineState,
  envelope: Envelope,
  signer: DeviceSigner | null,
): Promise<{ blob: Uint8Array; plaintextHash: string }> {
  if (!signer) return packEnvelope(envelope);
  // Hashed once, signed: the index names the bytes stored, never the unsigned ones.
  const blob = await signBlobAsync('envelope', engine.bookId, encodeEnvelope(envelope), signer);
  return { blob, plaintextHash: hashBytes(blob) };
}
