// What the log and the journal say of members before this device writes: whether it may publish,
// whether what it writes may be refused.
import { mayWrite, writeRefusal } from '../may-write';
import { pendingPages, summarizePending } from '../pending';
import type { EnvelopeEvent, LogMembership } from '../protocol';
import type { EngineState } from './state';

/** Held envelopes that name members: the log has members this device has not read yet. */
export async function holdsMembers(engine: EngineState): Promise<boolean> {
  const held = (await engine.store.getPullCursor(engine.target)).held ?? [];
  return held.some((r) => r.memberId !== null || r.membership === true || r.joining === true);
}

/**
 * Whether the log has made members of the book: then the others skip an envelope of no member.
 * Memberships only this device holds (its pending events make them) do not count.
 */
export async function logHasMembers(engine: EngineState, pendingMemberships: boolean): Promise<boolean> {
  const kept = (await engine.store.getPullCursor(engine.target)).members;
  if (kept) return Object.values(kept).some((m) => m.d === 0);
  return !pendingMemberships && (await engine.store.getMemberRoles()).size > 0;
}

/** Why this device may not publish its pending changes, by the roles the log made; null: it may. */
export async function publishRefusal(engine: EngineState): Promise<string | null> {
  const roles = await engine.store.getMemberRoles();
  const former = engine.store.getFormerMembers ? await engine.store.getFormerMembers() : new Set<string>();
  // A member the roles do not name may be joining: the log decides it on every device.
  return writeRefusal({
    kind: 'rows',
    roles,
    member: engine.actorMemberId,
    unnamed: 'allowed',
    former,
    joins: true,
  });
}

/**
 * The memberships as the log makes them, for a cursor at the head with nothing pending: then the
 * book here holds exactly what the log made.
 */
export async function membersAtHead(
  engine: EngineState,
): Promise<{ members?: Record<string, LogMembership> }> {
  if (!engine.store.getMembershipRows) return {};
  if (await membershipPending(engine, await engine.store.getLastPushedSeq(engine.target))) return {};
  const members: Record<string, LogMembership> = {};
  for (const r of await engine.store.getMembershipRows()) {
    members[r.id] = { m: r.member_id, r: r.role, d: r.deleted ? 1 : 0, c: '' };
  }
  return { members };
}

/** True when a membership event lies above `after` in the journal. */
async function membershipPending(engine: EngineState, after: number): Promise<boolean> {
  const scope = engine.pushScope;
  if (scope === null) return (await summarizePending(engine.store, after)).lastMembershipSeq !== null;
  if (scope.lastMembershipSeq !== null && scope.lastMembershipSeq > after) return true;
  for await (const page of pendingPages(engine.store, Math.max(after, scope.upTo))) {
    if (page.some((e) => e.table_name === 'book_membership')) return true;
  }
  return false;
}

export async function mayPublish(engine: EngineState): Promise<boolean> {
  const roles = await engine.store.getMemberRoles();
  return mayWrite({ kind: 'memberships', roles, member: engine.actorMemberId, unnamed: 'refused' });
}

export async function mayBeRefused(engine: EngineState, events: readonly EnvelopeEvent[]): Promise<boolean> {
  if (!events.some((e) => e.table === 'book_membership')) return false;
  const roles = await engine.store.getMemberRoles();
  return !mayWrite({ kind: 'memberships', roles, member: engine.actorMemberId, unnamed: 'refused' });
}
