// What of keys a push carries: this device's announcement, and on the owner's device the keys she
// binds (those she confirmed, a joiner's, her own changes). Pure of the engine: it hands in what
// the device read.
import type { Envelope, Manifest, MemberRole } from './protocol';
import { checkKeyStatement, type DeviceSigner, type KeyBinding, KeyRing, keysToConfirm } from './signing';

export interface KeyPushState {
  bookId: string;
  actor: string | null;
  role: MemberRole | undefined;
  signer: DeviceSigner | null;
  bindings: KeyBinding[];
  /** Keys the owner set in this run (`setMemberKeys`). */
  pending: Record<string, string[]> | null;
  /** The service's member ids, asked only where a joiner's key waits. */
  listMembers: (() => Promise<readonly string[]>) | null;
}

/** `notBound`: the member signs with other keys; anything but an announcement would be refused. */
export type KeysToWrite = { notBound: true } | { notBound: false; fields: Partial<Envelope> };

export async function keysToWrite(
  s: KeyPushState,
  manifestId: string,
  seq: number,
  announcementOnly: boolean,
): Promise<KeysToWrite> {
  if (!s.actor) return { notBound: false, fields: {} };
  const bound = new KeyRing(s.bindings, manifestId, s.bookId).keysOf(s.actor, seq);
  const signer = s.signer;
  if (bound !== undefined && !(signer && bound.includes(signer.publicKey))) {
    return signer && announcementOnly
      ? { notBound: false, fields: { key: signer.publicKey } }
      : { notBound: true };
  }
  if (!signer) return { notBound: false, fields: {} };
  const keys = { ...(await confirmations(s)), ...(s.pending ?? {}) };
  return {
    notBound: false,
    fields: {
      ...(bound === undefined ? { key: signer.publicKey } : {}),
      ...(Object.keys(keys).length > 0 ? { keys } : {}),
    },
  };
}

/** The owner's confirmations this device would send; none on any other device. */
async function confirmations(s: KeyPushState): Promise<Record<string, string[]>> {
  if (s.role !== 'owner' || !s.signer) return {};
  const ring = new KeyRing(s.bindings, '', s.bookId);
  const asksList = s.bindings.some(
    (b) => b.waiting && b.joining && ring.keysOf(b.member, Number.POSITIVE_INFINITY) === undefined,
  );
  let listed: ((member: string) => boolean) | null = null;
  if (asksList && s.listMembers) {
    // Without the service's word nothing is confirmed by itself; the owner's click still is.
    const ids = await s.listMembers().catch(() => null);
    if (ids) listed = (member) => ids.includes(member);
  }
  return keysToConfirm(s.bindings, s.bookId, listed);
}

/**
 * A push of keys alone is due where this device must say its key (its member is bound to others
 * and the log has not heard this one), or where the owner has keys to bind. An owner's first key
 * goes with her next change: a device that has written nothing since a compaction leaves its id to
 * be bound by its next write, as before.
 */
export async function keyEnvelopeDue(s: KeyPushState): Promise<boolean> {
  const signer = s.signer;
  if (!s.actor || !signer) return false;
  const actor = s.actor;
  const bound = new KeyRing(s.bindings, '', s.bookId).keysOf(actor, Number.POSITIVE_INFINITY);
  if (bound !== undefined && !bound.includes(signer.publicKey)) {
    return !s.bindings.some((b) => b.waiting && b.member === actor && b.keys[0] === signer.publicKey);
  }
  if (s.role !== 'owner' || bound === undefined) return false;
  return s.pending !== null || Object.keys(await confirmations(s)).length > 0;
}

/**
 * Whether the manifest's statement still says what the owner's device holds bound: her statement
 * is written with a manifest she writes, so a binding read back after her push (her own first key,
 * a confirmation) or a snapshot she wrote before her key was bound would go unstated, and a device
 * that starts from her invitation would read nothing. 'envelope': a push of no changes restates
 * it; 'compact': her statement cannot vouch for a snapshot it did not name, so she writes one anew.
 */
export async function keyStatementDue(
  s: KeyPushState,
  manifest: Manifest,
): Promise<'current' | 'envelope' | 'compact'> {
  const signer = s.signer;
  if (!s.actor || !signer || s.role !== 'owner') return 'current';
  const bound = s.bindings.filter((b) => !b.waiting);
  const hers = new KeyRing(bound, '', s.bookId).keysOf(s.actor, Number.POSITIVE_INFINITY);
  if (!hers?.includes(signer.publicKey)) return 'current';
  // A statement her other computer signed is hers as well: neither writes over the other's.
  const stated = await checkKeyStatement(
    s.bookId,
    manifest.key_bindings,
    { keys: new Set(hers) },
    () => true,
  );
  const snapshotStated = manifest.compaction_seq === 0 || stated?.snapshot?.seq === manifest.compaction_seq;
  if (stated && snapshotStated && JSON.stringify(stated.bindings) === JSON.stringify(bound)) return 'current';
  return snapshotStated || manifest.head_seq === manifest.compaction_seq ? 'envelope' : 'compact';
}
