// Who the log lets write: the roles and memberships the log made before an envelope, the member a
// device is bound to, the changes of memberships only the owner may make.
import { payloadFields } from '../envelope';
import { mayWrite, writeRefusal } from '../may-write';
import { beyondList, matchList, rolesOfLog } from '../member-bounds';
import { pendingPages } from '../pending';
import { type Envelope, type HeldRun, isMemberRole, type LogMembership } from '../protocol';
import { changesMembership, HINT_FIELDS, MAX_BOUND_DEVICES } from '../pull-limits';
import { isReissuedRowId, rebindReissued, reissuedMembers } from '../reissue';
import type { PassState } from './state';

/** How a refusal for a device bound to another member begins. */
export const BOUND_REFUSAL = 'device ';

/** The one holder of every held envelope whose actor the log has no membership of yet. */
export const JOINING = '\u0000joining';

/** Whose a held run is: its member, else its device, or the joining actors all together. */
export const holderOfRun = (h: HeldRun) => (h.joining ? JOINING : (h.memberId ?? h.deviceId));

/** What a member other than the owner may change in its own membership row. */
const OWN_MEMBERSHIP_FIELDS = HINT_FIELDS;

/** The fields of a joining editor's own membership, with the values joining allows. */
const JOIN_FIELDS: Record<string, (value: unknown, actor: string) => boolean> = {
  id: () => true,
  book_id: () => true,
  member_id: (v, actor) => v === actor,
  role: (v) => v === 'editor',
  joined_at: () => true,
  created_at: () => true,
  deleted_at: (v) => v === null,
};

/** The e-mail hints an envelope writes, by member. */
function hintsOf(envelope: Envelope, members: ReadonlyMap<string, LogMembership>): [string, string][] {
  const out: [string, string][] = [];
  for (const e of envelope.events) {
    if (e.table !== 'book_membership' || e.kind !== 'upsert') continue;
    const email = e.fields.member_hint_email;
    const member = typeof e.fields.member_id === 'string' ? e.fields.member_id : members.get(e.row_id)?.m;
    if (typeof email === 'string' && email !== '' && member) out.push([member, email]);
  }
  return out;
}

/** An envelope's membership events into the log's memberships (newer clock wins). */
function noteMembershipsInto(members: Map<string, LogMembership>, envelope: Envelope): boolean {
  let changed = false;
  for (const e of envelope.events) {
    if (e.table !== 'book_membership') continue;
    const row = members.get(e.row_id) ?? { m: '', r: '', d: 0, c: '' };
    if (e.kind === 'delete') {
      // A removal wins over later changes of the row, as the merge has it.
      row.d = 1;
      if (row.c < e.hlc) row.c = e.hlc;
    } else {
      const clock = (f: string) => e.field_clocks[f] ?? e.hlc;
      if (typeof e.fields.member_id === 'string' && !(clock('member_id') < row.c)) row.m = e.fields.member_id;
      if (isMemberRole(e.fields.role) && !(clock('role') < row.c)) row.r = e.fields.role;
      if ('deleted_at' in e.fields && !(clock('deleted_at') < row.c))
        row.d = e.fields.deleted_at === null ? 0 : 1;
      if (row.c < e.hlc) row.c = e.hlc;
    }
    if (row.m !== '') members.set(e.row_id, row);
    changed = true;
  }
  return changed;
}

/**
 * A newly invited member writes its own membership before anything else, so its first envelope
 * comes from an actor no device knows yet. It is taken when it holds that membership as an
 * editor: the cloud lets only members write, and a viewer cannot push at all.
 */
function introducesEditor(envelope: Envelope, actor: string): boolean {
  return envelope.events.some(
    (e) =>
      e.kind === 'upsert' &&
      e.table === 'book_membership' &&
      e.fields.member_id === actor &&
      e.fields.role === 'editor' &&
      (e.fields.deleted_at === null || e.fields.deleted_at === undefined),
  );
}

export async function loadMembers(pass: PassState) {
  const kept = pass.before.members;
  if (kept) {
    pass.members = new Map(Object.entries(kept));
  } else if (pass.store.getMembershipRows) {
    pass.members = new Map();
    for (const r of await pass.store.getMembershipRows()) {
      pass.members.set(r.id, { m: r.member_id, r: r.role, d: r.deleted ? 1 : 0, c: '' });
    }
    await undoUnpublished(pass, pass.members);
  }
}

/**
 * The book here holds this device's membership changes that no log holds yet (a reset merges
 * them in again on top of the snapshot): they come after every envelope this pass reads, so the
 * fields they wrote are taken as the log last made them here, a row they inserted not at all.
 */
async function undoUnpublished(pass: PassState, members: Map<string, LogMembership>) {
  // P4
  const published = pass.before.publishedUpTo;
  if (published === undefined) return;
  // Its own envelopes above the floor are yet to be read (the pass after a push reads them back):
  // what they carry comes after the envelopes before them as much as an unpushed change does.
  const unread = (pass.before.ownPushed ?? [])
    .filter((o) => o.seq > pass.floor && typeof o.from === 'number')
    .map((o) => (o.from as number) - 1);
  const from = Math.min(published, ...unread);
  const logged = pass.before.logged ?? {};
  for await (const page of pendingPages(pass.store, from))
    for (const e of page) {
      if (e.table_name !== 'book_membership') continue;
      const row = members.get(e.row_id);
      if (row === undefined) continue;
      const before = Object.hasOwn(logged, e.row_id) ? logged[e.row_id] : undefined;
      if (e.op === 'delete') {
        row.d = before?.d ?? 0;
        continue;
      }
      if (before === undefined) {
        if (e.op === 'insert') members.delete(e.row_id);
        continue;
      }
      const fields = payloadFields(e.payload);
      if ('member_id' in fields) row.m = before.m;
      if ('role' in fields) row.r = before.r;
      if ('deleted_at' in fields) row.d = before.d;
    }
}

export async function loadRoles(pass: PassState) {
  if (pass.members === null) {
    // P4: the book here, where the cursor keeps no memberships; else those the log made
    pass.roles = await pass.store.getMemberRoles();
    pass.former = pass.store.getFormerMembers ? await pass.store.getFormerMembers() : new Set();
    return;
  }
  pass.roles = new Map();
  const gone = new Set<string>();
  for (const row of pass.members.values()) {
    if (row.d === 0 && isMemberRole(row.r)) pass.roles.set(row.m, row.r);
    else if (row.d === 1) gone.add(row.m);
  }
  pass.former = new Set([...gone].filter((m) => !pass.roles.has(m)));
}

/** An accepted envelope's membership events, into the log's memberships (newer clock wins). */
export function noteMemberships(pass: PassState, envelope: Envelope): boolean {
  if (pass.members === null) return false;
  if (pass.hints)
    for (const [member, email] of hintsOf(envelope, pass.members)) pass.hints.set(member, email);
  const members = pass.members;
  const actor = envelope.actor_member_id;
  if (actor !== undefined && pass.roles.get(actor) === 'owner')
    rebindReissued(
      pass.devices,
      reissuedMembers(envelope.events, actor, (row) => members.get(row)?.m),
    );
  return noteMembershipsInto(pass.members, envelope);
}

/** Why this change of memberships goes past the service's list, or null (no list, no change). */
export async function beyondTheList(pass: PassState, envelope: Envelope): Promise<string | null> {
  // P7
  const list = pass.host.adapter.listMembers;
  if (pass.members === null || !list || !changesMembership(envelope)) return null;
  pass.cloudList ??= await list.call(pass.host.adapter, pass.host.bookId);
  if (pass.hints === undefined) {
    pass.hints = new Map();
    for (const r of (await pass.store.getMembershipRows?.()) ?? [])
      if (r.email && !r.deleted) pass.hints.set(r.member_id, r.email);
  }
  // What the envelope says of a member nobody named yet (a device new to the book reads them so).
  const hints = new Map(pass.hints);
  for (const [member, email] of hintsOf(envelope, pass.members))
    if (!hints.has(member)) hints.set(member, email);
  const bounds = matchList(pass.cloudList, [
    ...[...hints].map(([member, email]) => ({ member, email })),
    ...[...pass.members.values()].map((r) => ({ member: r.m, email: '' })),
  ]);
  const after = new Map([...pass.members].map(([id, row]) => [id, { ...row }]));
  noteMembershipsInto(after, envelope);
  return beyondList(bounds, rolesOfLog(pass.members.values()), rolesOfLog(after.values()));
}

/** Whether the roles may be none once this envelope applies. */
export function mayEmptyRoles(pass: PassState, envelope: Envelope): boolean {
  if (pass.members === null)
    return envelope.events.some(
      (e) => e.table === 'book_membership' && (e.kind === 'delete' || 'deleted_at' in e.fields),
    );
  const after = new Map([...pass.members].map(([id, row]) => [id, { ...row }]));
  noteMembershipsInto(after, envelope);
  return rolesOfLog(after.values()).size === 0;
}

/** Whose run holds this envelope: its member, or the joining ones together (they may be invented). */
export function holderOf(pass: PassState, envelope: Envelope): string {
  const actor = envelope.actor_member_id;
  if (pass.roles.size > 0 && actor !== undefined && !pass.roles.has(actor)) return JOINING;
  return actor ?? envelope.device_id;
}

/** A run read again holds only its own envelopes: another's inside it was decided already. */
export function ownedByRun(pass: PassState, envelope: Envelope, run: HeldRun): boolean {
  if (!run.joining) return (envelope.actor_member_id ?? envelope.device_id) === holderOfRun(run);
  const actor = envelope.actor_member_id;
  return actor !== undefined && !pass.startRoles.has(actor);
}

/** The first envelope the log shows of a device fixes its member, on every device alike. */
export function bind(pass: PassState, seq: number, envelope: Envelope) {
  const actor = envelope.actor_member_id;
  // P5
  if (actor === undefined || pass.devices.has(envelope.device_id)) return;
  if (pass.devices.size >= MAX_BOUND_DEVICES) return;
  pass.devices.set(envelope.device_id, actor);
  pass.deviceSeqs.set(envelope.device_id, seq);
}

/**
 * This device pushed it: the same bytes it recorded. Another may write in this device's id, and
 * its refusal is no refusal of this device's edits.
 */
export function isOwn(pass: PassState, envelope: Envelope, hash: string): boolean {
  // The hash covers the device id: a recorded one is this device's under whatever id it wrote.
  if (pass.own !== null) return pass.own.has(hash);
  return envelope.device_id === pass.host.deviceId;
}

/** Why the log refuses this envelope's actor, or null. */
export function actorRefusal(pass: PassState, envelope: Envelope): string | null {
  const actor = envelope.actor_member_id;
  // A device is one member: the one its first envelope in the log named.
  // P5
  const bound = pass.devices.get(envelope.device_id);
  if (bound !== undefined && actor !== bound)
    return `${BOUND_REFUSAL}${envelope.device_id} wrote as ${bound} before`;
  // A member the book never had joins with its own editor membership; one it had does not.
  // P6
  return writeRefusal({
    kind: 'rows',
    roles: pass.roles,
    member: actor,
    unnamed: 'refused',
    former: pass.former,
    joins: (m) => introducesEditor(envelope, m),
  });
}

/**
 * Memberships are the owner's to write: roles, who is in the book, who owns it. Another member
 * may add only its own editor membership when it joins, and change only the hints of its own.
 */
export async function refusesMembershipChange(pass: PassState, envelope: Envelope): Promise<boolean> {
  const actor = envelope.actor_member_id;
  if (
    actor === undefined ||
    // P7
    mayWrite({ kind: 'memberships', roles: pass.roles, member: actor, unnamed: 'allowed' })
  )
    return false;
  const events = envelope.events.filter((e) => e.table === 'book_membership');
  if (events.length === 0) return false;
  // The rows the log made before this envelope, where the cursor keeps them: a joiner's device
  // holds its own row before it reads it back, and must judge it as the owner's device does.
  const log = pass.members;
  const stored = log ? new Set(log.keys()) : (pass.known.get('book_membership') ?? new Set<string>());
  const existing = [...new Set(events.map((e) => e.row_id).filter((id) => stored.has(id)))];
  const members = log
    ? new Map(existing.map((id) => [id, log.get(id)?.m ?? '']))
    : existing.length > 0 && pass.store.getMembershipMembers
      ? await pass.store.getMembershipMembers(existing)
      : new Map<string, string>();
  const joining = new Set<string>();
  for (const e of events) {
    if (e.kind === 'delete') return true;
    if (!stored.has(e.row_id) && !joining.has(e.row_id)) {
      // Only one the book has no membership of joins; a member writes itself no second one.
      if (pass.roles.has(actor)) return true;
      const live = e.fields.deleted_at === null || e.fields.deleted_at === undefined;
      if (e.fields.member_id !== actor || e.fields.role !== 'editor' || !live) return true;
      if (pass.former.has(actor)) return true;
      // The owner's pass reads a copy's row id as her move of the member it names.
      if (isReissuedRowId(e.row_id)) return true;
      joining.add(e.row_id);
      continue;
    }
    const own = joining.has(e.row_id) || members.get(e.row_id) === actor;
    if (!own) return true;
    for (const [field, value] of Object.entries(e.fields)) {
      if (OWN_MEMBERSHIP_FIELDS.has(field)) continue;
      if (joining.has(e.row_id) && JOIN_FIELDS[field]?.(value, actor)) continue;
      return true;
    }
  }
  return false;
}
