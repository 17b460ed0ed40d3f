// Roles within the service's list. An envelope or a snapshot says who wrote it, and any member's
// token writes either; the service's member list (`GET /members`) is the one word on roles no
// member writes. So no membership change goes past it: a listed owner stays owner, and nobody
// rises above the list's role. Every device reads the same list and decides alike here; the pull
// and the snapshot's settle both ask this module.
import type { CloudMemberRole } from './contracts';
import { isMemberRole, type LogMembership, type MemberRole } from './protocol';

export const ROLE_RANK = { viewer: 0, editor: 1, owner: 2 } as const;

export const emailKey = (v: unknown) => (typeof v === 'string' ? v.trim().toLowerCase() : '');

/** A book member as the list may know it: its member id, and the e-mail hint its row holds. */
export interface MemberHint {
  member: string;
  email: string;
}

/** The list, matched to the book's members. */
export interface ListBounds {
  /** The list's role of a member, null where the list does not name it. */
  listed(member: string): MemberRole | null;
  /** The highest role a member may hold: one the list does not name is no owner beside the list's. */
  cap(member: string): MemberRole;
  /**
   * Whether the member may be the list's owner: by id, or by a hint on her e-mail even where
   * another member claims it too (a hint copied onto his own row must not strip her of the book).
   */
  owner(member: string): boolean;
}

/**
 * Which list entry each member is: the account whose user id is its member id, else the one its
 * e-mail hint names, where no other member claims that e-mail and no member is that account by
 * id. Hints are written by members, so an e-mail two members claim vouches for neither.
 * `hints` names every member of the book, with '' where its rows name no e-mail.
 */
export function matchList(cloud: readonly CloudMemberRole[], hints: Iterable<MemberHint>): ListBounds {
  const byId = new Map(cloud.map((m) => [m.userId, m.role] as const));
  const emailOf = new Map<string, string>();
  const taken = new Set<string>();
  for (const h of hints) {
    if (byId.has(h.member)) taken.add(h.member);
    else if (emailKey(h.email) !== '' && !emailOf.has(h.member)) emailOf.set(h.member, emailKey(h.email));
  }
  const byEmail = new Map<string, MemberRole | null>();
  for (const m of cloud) {
    const key = emailKey(m.email);
    if (!taken.has(m.userId) && key !== '') byEmail.set(key, byEmail.has(key) ? null : m.role);
  }
  const claims = new Map<string, number>();
  for (const email of emailOf.values()) claims.set(email, (claims.get(email) ?? 0) + 1);
  const matched = new Map<string, MemberRole>();
  for (const [m, email] of emailOf) {
    const role = claims.get(email) === 1 ? byEmail.get(email) : null;
    if (role) matched.set(m, role);
  }
  // Only where a membership is the list's owner is another one no owner beside her: an owner's
  // first membership names no e-mail in older books.
  const ownerHeld =
    [...taken].some((m) => byId.get(m) === 'owner') || [...matched.values()].includes('owner');
  const ownerEmails = new Set(
    cloud.filter((m) => m.role === 'owner' && !taken.has(m.userId)).map((m) => emailKey(m.email)),
  );
  ownerEmails.delete('');
  return {
    owner: (member) =>
      byId.get(member) === 'owner' || (!byId.has(member) && ownerEmails.has(emailOf.get(member) ?? '')),
    listed: (member) => matched.get(member) ?? byId.get(member) ?? null,
    cap: (member) => matched.get(member) ?? byId.get(member) ?? (ownerHeld ? 'editor' : 'owner'),
  };
}

/** Each member's role as the log's membership rows make it (a live row; removed rows name none). */
export function rolesOfLog(rows: Iterable<LogMembership>): Map<string, MemberRole> {
  const roles = new Map<string, MemberRole>();
  for (const row of rows) if (row.d === 0 && isMemberRole(row.r)) roles.set(row.m, row.r);
  return roles;
}

/**
 * Why a change of roles from `before` to `after` goes past the list, or null: a listed owner
 * demoted or removed, or a member raised above what it may hold. A role that stays or falls is
 * no rise, so a book whose rows already went past the list keeps working.
 */
export function beyondList(
  bounds: ListBounds,
  before: ReadonlyMap<string, MemberRole>,
  after: ReadonlyMap<string, MemberRole>,
): string | null {
  for (const [member, role] of before)
    if (role === 'owner' && bounds.owner(member) && after.get(member) !== 'owner')
      return `the service lists ${member} as the owner`;
  for (const [member, role] of after) {
    const was = before.get(member);
    // A row under the listed owner's account at a lesser role takes her account from her row's
    // hint, and with it the guard above: only her own copy, as owner, comes in under it.
    if (was === undefined && role !== 'owner' && bounds.owner(member))
      return `the service lists ${member} as the owner`;
    if (was !== undefined && ROLE_RANK[role] <= ROLE_RANK[was]) continue;
    const cap = bounds.cap(member);
    if (ROLE_RANK[role] > ROLE_RANK[cap]) return `the service lets ${member} be ${cap} at most`;
  }
  return null;
}

/**
 * Whether every account the list names holds a live membership under its user id: the owner issued
 * the book's memberships again under them, so a row under any other id is no account's.
 */
export function listHeldById(
  cloud: readonly CloudMemberRole[],
  rows: Iterable<{ member: string; live: boolean }>,
): boolean {
  const live = new Set<string>();
  for (const r of rows) if (r.live) live.add(r.member);
  return cloud.length > 0 && cloud.every((m) => live.has(m.userId));
}
