// What this device signs and which keys it trusts: its signer, the owner's key statements, the
// members' keys that go out with the next envelope.
import { hashBytes, packEnvelope } from '../envelope';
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

/**
 * What the envelope at `seq` announces of keys: this device's, while its member has none bound.
 * A member bound to other keys sends nothing from here: the log would refuse it on every device.
 */
export async function keysToWrite(
  engine: EngineState,
  manifest: Manifest,
  seq: number,
  signer: DeviceSigner | null,
): Promise<Partial<Envelope>> {
  if (!engine.actorMemberId) return {};
  const saved = engine.store.getKeyBindings ? await engine.store.getKeyBindings(engine.target) : [];
  const bound = new KeyRing(keyBindingsOf(saved), manifest.manifest_id, engine.bookId).keysOf(
    engine.actorMemberId,
    seq,
  );
  if (bound !== undefined && !(signer && bound.includes(signer.publicKey))) {
    throw new DeviceKeyNotBoundError(signer?.publicKey ?? '');
  }
  if (!signer) return {};
  return {
    ...(bound === undefined ? { key: signer.publicKey } : {}),
    ...(engine.pendingKeys ? { keys: engine.pendingKeys } : {}),
  };
}

/** The owner's keys as this device read them from the log: whose statement and snapshot it trusts. */
async function ownerKeys(engine: EngineState): Promise<Set<string>> {
  const out = new Set<string>();
  if (!engine.store.getKeyBindings) return out;
  const bindings = keyBindingsOf(await engine.store.getKeyBindings(engine.target));
  if (bindings.length === 0) return out;
  const ring = new KeyRing(bindings, '', engine.bookId);
  for (const [member, role] of await engine.store.getMemberRoles()) {
    if (role === 'owner') for (const k of ring.keysOf(member, Number.POSITIVE_INFINITY) ?? []) out.add(k);
  }
  return out;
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
  const bindings = keyBindingsOf(await engine.store.getKeyBindings(engine.target));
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
  const trust: StatementTrust | null =
    keys.size > 0
      ? { keys }
      : engine.ownerKeyFingerprint
        ? { fingerprint: engine.ownerKeyFingerprint }
        : null;
  if (!trust) return 'none' as const;
  const listed =
    'keys' in trust || !engine.adapter.listMembers ? null : await engine.adapter.listMembers(engine.bookId);
  const owners = listed ? new Set(listed.filter((m) => m.role === 'owner').map((m) => m.userId)) : null;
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

/**
 * A device that has read no keys yet takes those bound below the compaction from the owner's
 * statement; a log read from its start binds them as on every device.
 */
export async function seedKeys(engine: EngineState, manifest: Manifest): Promise<void> {
  if (!engine.ownerKeyFingerprint || !engine.store.getKeyBindings || !engine.store.setKeyBindings) return;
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
  const packed = packEnvelope(envelope);
  if (!signer) return packed;
  const blob = await signBlobAsync('envelope', engine.bookId, packed.blob, signer);
  return { blob, plaintextHash: hashBytes(blob) };
}
