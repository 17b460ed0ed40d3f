// Whether a member may write the book: the pull judging another's envelope, the push and the
// compaction judging this device's own, the book's own moves after an apply. One rule, asked with
// what each place knows; a place that leaves the last word to the log says so by its answers.
import type { MemberRole } from './protocol';

export interface WriteAsk {
  /** The book's rows, or who is in it and with which role (the owner's alone). */
  kind: 'rows' | 'memberships';
  /** The roles the log made (or the book holds here). */
  roles: ReadonlyMap<string, MemberRole>;
  member: string | null | undefined;
  /** A writer that names no member: refused, or let through where the log decides later. */
  unnamed: 'refused' | 'allowed';
  /** A book no role is given in yet: anyone writes it, unless refused here. */
  noRoles?: 'allowed' | 'refused';
  /** Rows: the members the book had; one comes back only by a new invitation. */
  former?: ReadonlySet<string>;
  /** Rows: whether a writer the roles do not name joins (writes its own editor membership). */
  joins?: boolean | ((member: string) => boolean);
}

/** Why the member may not write, or null when it may. */
export function writeRefusal(ask: WriteAsk): string | null {
  if (ask.roles.size === 0) return ask.noRoles === 'refused' ? 'no roles' : null;
  const member = ask.member;
  if (member === null || member === undefined) return ask.unnamed === 'refused' ? 'no member named' : null;
  const role = ask.roles.get(member);
  if (ask.kind === 'memberships') return role === 'owner' ? null : 'not the owner';
  if (role === 'viewer') return 'viewer';
  if (role !== undefined) return null;
  if (ask.former?.has(member)) return 'removed';
  const joins = typeof ask.joins === 'function' ? ask.joins(member) : (ask.joins ?? false);
  return joins ? null : 'not a member';
}

export const mayWrite = (ask: WriteAsk): boolean => writeRefusal(ask) === null;
