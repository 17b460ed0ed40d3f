// The cursor as a pass leaves it: the floor below its held runs, the bindings and memberships it
// keeps, the keys the log bound.
import type { HeldRun, LogMembership, PullCursor } from '../protocol';
import { foldRefusals } from '../pull-limits';
import { KeyRing, keyBindingsOf } from '../signing';
import type { PassState } from './state';

function runsNow(pass: PassState): HeldRun[] {
  const out = pass.held.map((h) => ({ ...h }));
  for (const [seq, run] of pass.pending) out.push({ ...run, from: seq, to: seq, count: 1 });
  return out.sort((a, b) => a.from - b.from);
}

export function cursorFloor(pass: PassState): number {
  let floor = Number.POSITIVE_INFINITY;
  for (const h of pass.held) floor = Math.min(floor, h.from - 1);
  for (const seq of pass.pending.keys()) floor = Math.min(floor, seq - 1);
  return floor;
}

/**
 * Dead letters the cursor must keep: those a held run will read again. Above the scan and outside
 * every run, nothing reads them again.
 */
export function deadAbove(pass: PassState, floor: number, runs: readonly HeldRun[]): number[] {
  return [...pass.settled]
    .filter((s) => s > floor && runs.some((h) => h.from <= s && s <= h.to))
    .sort((a, b) => a - b);
}

function cursorFor(
  pass: PassState,
  seq: number,
  scanned: number,
  extra: Partial<PullCursor> = {},
): PullCursor {
  const floor = Math.min(seq, cursorFloor(pass));
  const dead = deadAbove(pass, floor, runsNow(pass));
  return {
    manifestId: pass.manifest.manifest_id,
    appliedSeq: floor,
    lastPullAt: pass.now(),
    lastError: null,
    failStreak: null,
    manifestEtag: null,
    ...(pass.held.length + pass.pending.size > 0 ? { held: runsNow(pass), scannedSeq: scanned } : {}),
    ...(dead.length > 0 ? { deadSeqs: dead } : {}),
    ...(pass.members ? { members: Object.fromEntries(pass.members) } : {}),
    ...bindingsAfter(pass),
    ...(pass.before.ownPushed ? { ownPushed: pass.before.ownPushed } : {}),
    // Saved past them: a later failure of this pass must not lose them.
    ...(pass.refusedOwn.length > 0 ? { refusedPending: foldRefusals(pass.refusedOwn) } : {}),
    ...(pass.before.waitingSnapshot ? { snapshotWait: pass.before.waitingSnapshot.wait } : {}),
    ...extra,
  };
}

/** The devices the log bound to members after the pass, with the seqs that bound them, for the cursor. */
export function bindingsAfter(pass: PassState): Pick<PullCursor, 'devices' | 'deviceSeqs'> {
  if (pass.devices.size === 0) return {};
  return { devices: Object.fromEntries(pass.devices), deviceSeqs: Object.fromEntries(pass.deviceSeqs) };
}

/** The log's memberships after the pass, for the cursor. */
export function membersAfter(pass: PassState): Record<string, LogMembership> | undefined {
  return pass.members ? Object.fromEntries(pass.members) : undefined;
}

export async function saveCursor(pass: PassState, seq: number, extra: Partial<PullCursor> = {}) {
  await saveKeys(pass);
  await pass.store.setPullCursor(
    pass.host.target,
    cursorFor(pass, seq, Math.max(pass.scannedTo, seq), extra),
  );
}

export async function loadKeys(pass: PassState) {
  const saved = pass.store.getKeyBindings ? await pass.store.getKeyBindings(pass.host.target) : [];
  pass.ring = new KeyRing(keyBindingsOf(saved), pass.manifest.manifest_id, pass.host.bookId);
}

export async function saveKeys(pass: PassState) {
  if (!pass.ringChanged || !pass.ring || !pass.store.setKeyBindings) return;
  await pass.store.setKeyBindings(pass.host.target, pass.ring.bindings());
  pass.ringChanged = false;
}
