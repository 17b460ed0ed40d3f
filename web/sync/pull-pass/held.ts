// Held envelopes: the runs kept per member, what waits behind them, and which held runs a pass reads
// again.

import { dueAsTooFar } from '../far-clocks';
import { rowKey } from '../merge';
import { type Envelope, type HeldRun, MAX_REMOTE_CLOCK_SKEW_MS } from '../protocol';
import {
  changesMembership,
  MAX_HELD_JOINERS,
  MAX_HELD_ROW_CHARS_PER_MEMBER,
  MAX_HELD_ROW_KEY_CHARS,
  MAX_HELD_ROWS_PER_MEMBER,
  MAX_HELD_RUNS_PER_MEMBER,
  MAX_MISSING_PROBES_PER_PASS,
} from '../pull-limits';
import { holderOf, holderOfRun, JOINING, mayEmptyRoles } from './members';
import type { PassState } from './state';

/**
 * The members whose memberships an envelope changes: of each row, the member before and after.
 * Null where a row's member is not known here.
 */
function membersChanged(envelope: Envelope, memberOf: (row: string) => string | undefined): string[] | null {
  const out = new Set<string>();
  for (const e of envelope.events) {
    if (e.table !== 'book_membership') continue;
    const was = memberOf(e.row_id);
    if (was) out.add(was);
    if (e.kind === 'upsert' && typeof e.fields.member_id === 'string') out.add(e.fields.member_id);
    else if (!was) return null;
  }
  return [...out];
}

/**
 * Which held envelopes this pass reads again, in seq order: those whose wait may be over. A run
 * whose time has not come stays as it is and keeps holding what touches its rows.
 */
export function planRetries(pass: PassState): { seq: number; run: HeldRun }[] {
  const now = pass.now();
  const out: { seq: number; run: HeldRun }[] = [];
  const missing: HeldRun[] = [];
  let released = false;
  for (const run of pass.before.held) {
    if (run.to <= pass.floor) continue;
    let due = false;
    if (run.reason === 'clock-ahead') due = run.until <= now || dueAsTooFar(run, now);
    else if (run.reason === 'behind')
      due =
        released || !pass.before.held.some((h) => h !== run && h.reason !== 'behind' && h.from < run.from);
    if (run.reason === 'missing') {
      const copy: HeldRun = { ...run, ...(run.seqs ? { seqs: [...run.seqs] } : {}) };
      pass.held.push(copy);
      if (copy.unread) pass.unread.push(copy);
      else missing.push(copy);
      continue;
    }
    if (due) {
      released = true;
      for (let s = run.from; s <= run.to; s++) out.push({ seq: s, run });
    } else {
      keep(pass, run);
    }
  }
  // A bounded number asked for again per pass, the runs asked longest ago first, each going round
  // from where it stopped: no run takes the whole budget pass after pass.
  missing.sort((a, b) => (a.probedAt ?? 0) - (b.probedAt ?? 0) || a.from - b.from);
  for (const run of missing) {
    // P11
    if (pass.probes >= MAX_MISSING_PROBES_PER_PASS) break;
    const seqs = run.seqs;
    const size = seqs ? seqs.length : run.to - run.from + 1;
    if (size === 0) continue;
    const nth = (i: number) => (seqs ? (seqs[i] as number) : run.from + i);
    let i = 0;
    if (run.probe !== undefined) {
      i = seqs ? Math.max(0, seqs.indexOf(run.probe)) : Math.min(Math.max(run.probe - run.from, 0), size - 1);
    }
    for (let k = 0; k < size && pass.probes < MAX_MISSING_PROBES_PER_PASS; k++) {
      out.push({ seq: nth(i), run });
      pass.probes += 1;
      i = (i + 1) % size;
    }
    run.probe = nth(i);
    run.probedAt = now;
  }
  out.sort((a, b) => a.seq - b.seq);
  const seen = new Set<number>();
  return out.filter((x) => {
    if (seen.has(x.seq)) return false;
    seen.add(x.seq);
    return true;
  });
}

/** A run carried over untouched: it still holds what touches its rows. */
export function keep(pass: PassState, run: HeldRun) {
  pass.held.push({ ...run });
  for (const r of run.rows ?? []) {
    const at = pass.heldRows.get(r);
    if (at === undefined || at > run.from) pass.heldRows.set(r, run.from);
  }
  if (run.membership) holdMembers(pass, run.from, run.members);
  if (run.joining) noteJoiners(pass, run, run.joiners, run.from);
}

function holdMembers(pass: PassState, seq: number, members: readonly string[] | undefined) {
  pass.holdAllAfter = Math.min(pass.holdAllAfter, seq);
  if (members === undefined) pass.holdEveryoneAfter = Math.min(pass.holdEveryoneAfter, seq);
  else
    for (const m of members)
      if (!((pass.heldMembers.get(m) ?? Number.POSITIVE_INFINITY) <= seq)) pass.heldMembers.set(m, seq);
}

/**
 * Waits behind a held change of memberships: another change of memberships, or an envelope of a
 * member whose role it may change. Anyone else's is judged alike before or after it.
 */
function behindMembership(pass: PassState, seq: number, envelope: Envelope): boolean {
  if (pass.holdEveryoneAfter < seq) return true;
  if (!(pass.holdAllAfter < seq)) return false;
  if (changesMembership(envelope)) return true;
  const at = pass.heldMembers.get(envelope.actor_member_id ?? '');
  return at !== undefined && at < seq;
}

function noteJoiners(pass: PassState, run: HeldRun, actors: readonly string[] | undefined, seq: number) {
  if (actors === undefined) {
    pass.joiningAfter = Math.min(pass.joiningAfter, seq);
    return;
  }
  for (const a of actors)
    if (!((pass.joiners.get(a) ?? Number.POSITIVE_INFINITY) <= seq)) pass.joiners.set(a, seq);
  if (run.joiners === undefined || run.joiners === actors) return;
  const named = new Set(run.joiners);
  for (const a of actors) named.add(a);
  const total = pass.held.reduce((n, h) => n + (h.joining && h !== run ? (h.joiners?.length ?? 0) : 0), 0);
  if (total + named.size > MAX_HELD_JOINERS) {
    delete run.joiners;
    pass.joiningAfter = Math.min(pass.joiningAfter, run.from);
  } else run.joiners = [...named];
}

/**
 * Waits behind a change of memberships that waits: the roles that decide this envelope are not
 * known before it applies. An owner's change holds every envelope after it; a joining one only
 * the later envelopes of its own actor.
 */
export function waitsForMemberships(pass: PassState, seq: number, envelope: Envelope): boolean {
  // P10
  if (behindMembership(pass, seq, envelope)) return true;
  if (holderOf(pass, envelope) !== JOINING) return false;
  const actor = envelope.actor_member_id as string;
  return pass.joiningAfter < seq || (pass.joiners.get(actor) ?? Number.POSITIVE_INFINITY) < seq;
}

/** An envelope read only after this pass's cursor went past it: whether it may decide later ones. */
export function noteLate(pass: PassState, seq: number, envelope: Envelope) {
  const boundAt = pass.deviceSeqs.get(envelope.device_id);
  const rebinds =
    boundAt !== undefined &&
    boundAt > seq &&
    pass.devices.get(envelope.device_id) !== envelope.actor_member_id;
  // A key it binds may decide the later envelopes of its member otherwise, as a change of roles may.
  const bindsKeys = envelope.key !== undefined || envelope.keys !== undefined;
  // P14
  if (rebinds || bindsKeys || changesMembership(envelope)) pass.host.noteLate?.(seq);
}

export function kept(pass: PassState, seq: number, holder: string): boolean {
  return pass.held.some(
    (h) => holderOfRun(h) === holder && h.from <= seq && seq <= h.to && h.reason !== 'missing',
  );
}

/** Adds an envelope to the held runs of its member. */
export function addHeld(
  pass: PassState,
  seq: number,
  reason: HeldRun['reason'],
  deviceId: string,
  envelope: Envelope | null,
  until = 0,
) {
  const memberId = envelope?.actor_member_id ?? null;
  const holder = envelope ? holderOf(pass, envelope) : deviceId;
  const joining = holder === JOINING;
  const runs = pass.held.filter((h) => holderOfRun(h) === holder && h.reason === reason);
  const last = runs[runs.length - 1];
  let run: HeldRun;
  if (last && (last.to === seq - 1 || runs.length >= MAX_HELD_RUNS_PER_MEMBER) && last.to < seq) {
    run = last;
    run.to = seq;
    run.count += 1;
    if (reason === 'clock-ahead') run.until = Math.min(run.until, until);
  } else {
    run = {
      deviceId,
      memberId,
      from: seq,
      to: seq,
      reason,
      count: 1,
      until,
      ...(joining ? { joining: true as const, joiners: [] } : {}),
    };
    pass.held.push(run);
    pass.held.sort((a, b) => a.from - b.from);
  }
  if (reason === 'clock-ahead') run.top = Math.max(run.top ?? 0, until + MAX_REMOTE_CLOCK_SKEW_MS);
  if (envelope) {
    const mine = pass.held.filter((h) => holderOfRun(h) === holder);
    let keys = mine.reduce((n, h) => n + (h.rows?.length ?? 0), 0);
    let chars = mine.reduce((n, h) => n + (h.rows ?? []).reduce((c, r) => c + r.length, 0), 0);
    const fresh = new Set(run.rows ?? []);
    for (const e of envelope.events) {
      const key = rowKey(e.table, e.row_id);
      // Kept as far as the bounds allow: a row not kept does not hold what touches it.
      if (!fresh.has(key)) {
        if (key.length > MAX_HELD_ROW_KEY_CHARS || keys >= MAX_HELD_ROWS_PER_MEMBER) continue;
        if (chars + key.length > MAX_HELD_ROW_CHARS_PER_MEMBER) continue;
        fresh.add(key);
        keys += 1;
        chars += key.length;
      }
      const at = pass.heldRows.get(key);
      if (at === undefined || at > seq) pass.heldRows.set(key, seq);
    }
    run.rows = [...fresh];
    if (joining) noteJoiners(pass, run, [envelope.actor_member_id as string], seq);
    else if (changesMembership(envelope)) {
      const changed = membersChanged(
        envelope,
        (row) => pass.members?.get(row)?.m ?? pass.rowMembers.get(row),
      );
      // From no roles to some, or back, every actor is judged otherwise.
      const everyone = changed === null || pass.roles.size === 0 || mayEmptyRoles(pass, envelope);
      const named =
        everyone || (run.membership && run.members === undefined) ? null : new Set(run.members ?? []);
      if (named) for (const m of changed ?? []) named.add(m);
      run.membership = true;
      if (named && named.size <= MAX_HELD_JOINERS) run.members = [...named];
      else delete run.members;
      holdMembers(pass, seq, run.members);
    }
  }
}

export function behindHeld(pass: PassState, seq: number, envelope: Envelope): boolean {
  if (behindMembership(pass, seq, envelope)) return true;
  // P9, P10
  const waiting = pass.before.waitingSnapshot?.rows;
  // Who may write is the snapshot's to say: a membership change waits with it, and all after it.
  if (waiting && changesMembership(envelope)) return true;
  for (const e of envelope.events) {
    const key = rowKey(e.table, e.row_id);
    if (waiting?.has(key)) return true;
    const at = pass.heldRows.get(key);
    if (at !== undefined && at < seq) return true;
  }
  return false;
}

export function heldBefore(pass: PassState, seq: number): boolean {
  return pass.held.some((h) => h.from < seq && h.reason !== 'missing');
}
