// A snapshot's membership of a member the service no longer lists by the e-mail this device holds
// for him (he left, say) stays as this device holds it: the list does not vouch for the snapshot
// writer's claim. A lower role on the very row this device holds gives nobody anything, though:
// a device that starts from the snapshot takes it, so a device reset to it takes it too.
import { ROLE_RANK } from './member-bounds';
import { isMemberRole, type MemberRole } from './protocol';

type Row = { id: string; role: string; live: boolean };

/** The role held here when the snapshot's rows of the member only lower it on rows held here; else null. */
export function demotedInSnapshot(own: readonly Row[], snap: readonly Row[]): MemberRole | null {
  const held = own.find((r) => r.live);
  if (!held || !isMemberRole(held.role) || held.role === 'owner') return null;
  if (!snap.every((s) => own.some((r) => r.id === s.id))) return null;
  const row = snap.find((s) => s.id === held.id && s.live);
  if (!row || !isMemberRole(row.role)) return null;
  return ROLE_RANK[row.role] < ROLE_RANK[held.role] ? held.role : null;
}
