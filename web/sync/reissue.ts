// Memberships made before members took their account's user id as their id name a generated id,
// which the service's list cannot vouch for: only the member's e-mail hint, which members write,
// ties them to an account. The owner's device issues them again under the user id the list names,
// as her own journaled changes, so every device reads the same rows and matches the list by id.
// - A re-issued membership is a copy of the row under the user id whose row id names the old member
//   id (`reissuedRowId`): the device that wrote as the old id finds its member there, and the
//   devices the log bound to the old id are bound to the new one as the log reads the copy. Rows
//   the member wrote keep the old id as their actor.
// - Another member's old row goes in the same envelope: the owner wrote it, under her id.
// - Her own old row goes apart, once the copy is in the log: the envelope is judged by the roles
//   before it, under the id her device writes as, and her device writes as the new id the moment
//   its book holds no old row.
// A member's e-mail hint is his own claim, so a row goes to an account by its e-mail only where
// nothing else claims that e-mail and every account the list names is claimed by some row: one
// member who put another's e-mail on his row leaves his own account unclaimed, and nothing moves.
import type { CloudMemberRole, LocalSyncStore, MembershipReissue, SyncStorageAdapter } from './contracts';
import { emailKey, ROLE_RANK } from './member-bounds';
import { summarizePending } from './pending';
import { type EnvelopeEvent, isMemberRole } from './protocol';

/** The id of the copy of an owner's row under her user id: it names the id she wrote as before. */
const REISSUED = 'reissued:';
export const reissuedRowId = (from: string) => `${REISSUED}${from}`;
/** Whether a row id is a copy's: only the owner writes those. */
export const isReissuedRowId = (id: string) => id.startsWith(REISSUED);
/** Row ids the log takes (the pull refuses longer ones). */
const MAX_ROW_ID = 128;

export interface ReissueRow {
  id: string;
  member_id: string;
  role: string;
  deleted: boolean;
  email?: string | null;
}

/**
 * What the owner's device writes at this pass. `actor` is the member it writes as; `account` the
 * user id it is signed in as, where it knows one; `sent`: no change of memberships waits to go out,
 * so her copy is in the log and her old row may go. Only the list's owner's own device issues: her
 * account, else (no account known) a row whose e-mail hint is the list owner's.
 */
export function planReissue(
  list: readonly CloudMemberRole[],
  rows: readonly ReissueRow[],
  actor: string,
  account: string | null,
  sent: boolean,
): MembershipReissue[] {
  const live = rows.filter((r) => !r.deleted);
  const own = live.find((r) => r.member_id === actor);
  if (own?.role !== 'owner') return [];
  const owners = list.filter((m) => m.role === 'owner');
  if (owners.length !== 1) return [];
  const owner = owners[0] as CloudMemberRole;
  const ownerId = owner.userId;
  const hers =
    account !== null
      ? account === ownerId
      : actor === ownerId || (emailKey(own.email) !== '' && emailKey(own.email) === emailKey(owner.email));
  if (!hers) return [];
  const held = new Set(live.map((r) => r.member_id));
  const steps: MembershipReissue[] = [];
  if (actor !== ownerId) {
    const copy = live.find((r) => r.member_id === ownerId);
    if (!copy) {
      const id = reissuedRowId(actor);
      if (id.length <= MAX_ROW_ID && !rows.some((r) => r.id === id))
        steps.push({ kind: 'copy-own', row: own.id, id, to: ownerId });
    } else if (copy.role === 'owner' && sent) {
      steps.push({ kind: 'drop-own', row: own.id });
    }
  }
  // A move cut short between its copy and its drop: the old row goes now, where the copy is under
  // the account its e-mail names (a joiner may name his own row so).
  const accountOf = new Map(list.map((m) => [m.userId, emailKey(m.email)] as const));
  for (const r of live) {
    const copy = live.find((c) => c.id === reissuedRowId(r.member_id) && c.id !== r.id);
    const email = emailKey(r.email);
    if (r.member_id !== actor && copy && email !== '' && accountOf.get(copy.member_id) === email)
      steps.push({ kind: 'drop', row: r.id });
  }
  steps.push(...byEmail(list, live, held, actor, ownerId, new Set(rows.map((r) => r.id))));
  return steps;
}

function byEmail(
  list: readonly CloudMemberRole[],
  live: readonly ReissueRow[],
  held: ReadonlySet<string>,
  actor: string,
  ownerId: string,
  taken: ReadonlySet<string>,
): MembershipReissue[] {
  const listed = new Set(list.map((m) => m.userId));
  const entriesOf = new Map<string, CloudMemberRole[]>();
  for (const m of list) {
    const key = emailKey(m.email);
    if (key !== '') entriesOf.set(key, [...(entriesOf.get(key) ?? []), m]);
  }
  const claims = new Map<string, ReissueRow[]>();
  for (const r of live) {
    const key = emailKey(r.email);
    if (key !== '') claims.set(key, [...(claims.get(key) ?? []), r]);
  }
  const moves: MembershipReissue[] = [];
  for (const m of list) {
    if (held.has(m.userId) || m.userId === ownerId) continue;
    const key = emailKey(m.email);
    const rows = claims.get(key) ?? [];
    // An account no row claims alone: one of the hints may be a lie, and none is followed.
    if (key === '' || entriesOf.get(key)?.length !== 1 || rows.length !== 1) return [];
    const row = rows[0] as ReissueRow;
    if (listed.has(row.member_id)) return [];
    if (row.member_id === actor || !isMemberRole(row.role) || m.role === 'owner') continue;
    // Never above the list's role: the row keeps its role, so it moves only where that fits.
    if (ROLE_RANK[row.role] > ROLE_RANK[m.role]) continue;
    const id = reissuedRowId(row.member_id);
    if (id.length > MAX_ROW_ID || taken.has(id)) continue;
    moves.push({ kind: 'move', row: row.id, id, to: m.userId });
  }
  return moves;
}

/**
 * The owner's device, at its pass: whether it wrote the copy of her row (journaled, the steps go out
 * with its next push), and the member it writes as after them where that changed.
 */
export async function reissueAtPass(
  store: LocalSyncStore,
  adapter: SyncStorageAdapter,
  bookId: string,
  actor: string | null,
): Promise<{ copied: boolean; actor: string | null }> {
  const none = { copied: false, actor: null };
  if (actor === null || !store.reissueMemberships || !store.getMembershipRows || !adapter.listMembers)
    return none;
  if ((await store.getMemberRoles()).get(actor) !== 'owner') return none;
  const list = await adapter.listMembers(bookId).catch(() => null);
  if (!list) return none;
  const pending = await summarizePending(store, await store.getLastPushedSeq(adapter.id));
  const account = (await store.getAccountUserId?.()) ?? null;
  const rows = await store.getMembershipRows();
  const steps = planReissue(list, rows, actor, account, pending.lastMembershipSeq === null);
  if (steps.length === 0) return none;
  await store.reissueMemberships(steps);
  const dropped = steps.some((s) => s.kind === 'drop-own');
  const ownerId = list.find((m) => m.role === 'owner')?.userId ?? null;
  return { copied: steps.some((s) => s.kind === 'copy-own'), actor: dropped ? ownerId : null };
}

/**
 * The members an owner's envelope issued again, old id to new: each copy whose row id names its
 * actor or a member whose live row it drops. `memberOf` is a row's member before the envelope.
 */
export function reissuedMembers(
  events: readonly EnvelopeEvent[],
  actor: string | undefined,
  memberOf: (row: string) => string | undefined,
): Map<string, string> {
  const out = new Map<string, string>();
  const dropped = new Set<string>();
  for (const e of events)
    if (e.table === 'book_membership' && e.kind === 'delete') {
      const was = memberOf(e.row_id);
      if (was !== undefined) dropped.add(was);
    }
  for (const e of events) {
    if (!namesMember(e) || e.kind !== 'upsert' || !e.row_id.startsWith(REISSUED)) continue;
    const from = e.row_id.slice(REISSUED.length);
    const to = e.fields.member_id as string;
    if (to !== from && to !== '' && (from === actor || dropped.has(from))) out.set(from, to);
  }
  return out;
}

/** Devices bound to a member issued again are bound to its new id, as every device reads it. */
export function rebindReissued(devices: Map<string, string>, moved: ReadonlyMap<string, string>): void {
  if (moved.size === 0) return;
  for (const [device, member] of devices) {
    const to = moved.get(member);
    if (to !== undefined) devices.set(device, to);
  }
}

/** Whether an event writes a membership's member: what it issues again is read against the log's rows. */
export const namesMember = (e: EnvelopeEvent) =>
  e.table === 'book_membership' && e.kind === 'upsert' && typeof e.fields.member_id === 'string';

/**
 * The member a device that writes as `actor` is once the owner issued it again: the member of the
 * live copy whose row id names it, where the book holds no live row of `actor` itself.
 */
export async function followReissued(store: LocalSyncStore, actor: string | null): Promise<string | null> {
  if (actor === null || !store.getMembershipRows) return actor;
  const rows = await store.getMembershipRows();
  if (rows.some((r) => !r.deleted && r.member_id === actor)) return actor;
  const copy = rows.find((r) => !r.deleted && r.id === reissuedRowId(actor));
  return copy ? copy.member_id : actor;
}
