// A snapshot's membership of a member the service no longer lists by the e-mail this device holds
// for him (he left, say) used to stay as this device held it, since the list does not vouch for
// the snapshot writer's claim; a device that starts from the snapshot takes its role, so the two
// ended apart. His account is off the service, which refuses what he sends, and an invitation back
// lists him at a role again, which then bounds his: the snapshot's role on the very row held here
// is taken, never as owner.
import { isMemberRole, type MemberRole } from './protocol';

type Row = { id: string; role: string; live: boolean };

/**
 * The cap to take the snapshot's rows of such a member at, when they are the live row held here
 * with another role and no row this device lacks; else null (they stay as held).
 */
export function roleFromSnapshot(own: readonly Row[], snap: readonly Row[]): MemberRole | null {
  const held = own.find((r) => r.live);
  if (!held || !isMemberRole(held.role) || held.role === 'owner') return null;
  if (!snap.every((s) => own.some((r) => r.id === s.id))) return null;
  const row = snap.find((s) => s.id === held.id && s.live);
  if (!row || !isMemberRole(row.role) || row.role === held.role) return null;
  return 'editor';
}
