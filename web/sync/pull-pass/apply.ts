// Envelopes applied in groups, and those that fail: dead letters, a failure streak, skips.
import { isAbsentRow } from '@repositories/remote-apply';
import type { ApplyContext, ApplyPlan, FailedRow } from '../apply-plan';
import { type LogName, rowKey } from '../merge';
import {
  type Envelope,
  EnvelopeApplyError,
  type EnvelopeEvent,
  EnvelopeRejectedError,
  MAX_ENVELOPE_APPLY_ATTEMPTS,
} from '../protocol';
import { saveCursor } from './cursor';
import { addHeld, heldBefore } from './held';
import { loadRoles } from './members';
import { missingBefore } from './missing';
import type { GroupItem, PassState } from './state';

export const touchesMembership = (p: ApplyPlan) =>
  p.inserts.some((i) => i.table === 'book_membership') ||
  p.fieldUpdates.some((u) => u.table === 'book_membership') ||
  p.deletes.some((d) => d.table === 'book_membership');

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

/**
 * An owner's new membership of a member whose row a reset here kept against the snapshot's
 * removal: the owner's device held no row of that member when she wrote it, so the removal was
 * hers, and the kept row goes (the others deleted it from the log this device never read).
 */
export async function settleKept(pass: PassState, envelope: Envelope) {
  if (!pass.store.getKeptMemberships || !pass.store.dropKeptMembership) return;
  const actor = envelope.actor_member_id;
  if (actor === undefined || pass.roles.get(actor) !== 'owner') return;
  const joins = envelope.events.filter(
    (e): e is Extract<EnvelopeEvent, { kind: 'upsert' }> =>
      e.table === 'book_membership' && e.kind === 'upsert' && typeof e.fields.member_id === 'string',
  );
  if (joins.length === 0) return;
  pass.keptRows ??= await pass.store.getKeptMemberships();
  for (const e of joins) {
    const member = e.fields.member_id as string;
    const row = pass.keptRows.get(member);
    if (row === undefined || row === e.row_id) continue;
    await flush(pass);
    await pass.store.dropKeptMembership(row, e.hlc);
    pass.keptRows.delete(member);
    const logged = pass.members?.get(row);
    if (logged) logged.d = 1;
    pass.index.tombstones.set(rowKey('book_membership', row), e.hlc);
  }
}

export function ctxFor(pass: PassState, envelope: Envelope): ApplyContext {
  return { remoteDeviceId: envelope.device_id, now: pass.now(), bookId: pass.host.bookId };
}

export async function deadLetter(pass: PassState, seq: number, failedRows: FailedRow[]) {
  if (pass.store.recordDeadLetters) await pass.store.recordDeadLetters(seq, failedRows);
  else {
    console.warn(
      `[quorva-sync] envelope seq=${seq}: ${failedRows.length} строк ушло бы в dead-letter, но store.recordDeadLetters не реализован — строки только в логе`,
      failedRows,
    );
  }
  pass.result.deadLetteredRows += failedRows.length;
  pass.settled.add(seq);
}

/** The failed-envelope path: attempts 1 to 4 raise, the fifth dead-letters and goes on. */
export async function failEnvelope(
  pass: PassState,
  seq: number,
  failedRows: FailedRow[],
  reason: string | null,
) {
  const again = pass.host.attemptedSeqs.has(seq);
  pass.host.attemptedSeqs.add(seq);
  const streak = pass.streak;
  const attempt = streak && streak.seq === seq ? streak.count + (again ? 0 : 1) : 1;
  // P2
  if (attempt < MAX_ENVELOPE_APPLY_ATTEMPTS) {
    const error =
      reason === null
        ? new EnvelopeApplyError(seq, failedRows, attempt)
        : new EnvelopeRejectedError(
            seq,
            null,
            `envelope seq=${seq}: ${reason} (попытка ${attempt}/${MAX_ENVELOPE_APPLY_ATTEMPTS})`,
          );
    await saveCursor(pass, seq - 1, { lastError: error.message, failStreak: { seq, count: attempt } });
    throw error;
  }
  await deadLetter(pass, seq, failedRows);
  pass.streak = null;
}

export async function skip(pass: PassState, seq: number, deviceId: string) {
  await pass.store.upsertRemoteDeviceSeen(deviceId, seq);
  pass.result.skippedEnvelopes += 1;
  await saveCursor(pass, seq);
}

async function finishOne(pass: PassState, seq: number, deviceId: string) {
  await pass.store.upsertRemoteDeviceSeen(deviceId, seq);
  pass.result.appliedEnvelopes += 1;
  await saveCursor(pass, seq);
}

export async function applyOne(pass: PassState, item: GroupItem) {
  const current = item.seq - pass.floor;
  const total = pass.head - pass.floor;
  pass.host.progress({ stage: 'pull-apply', current, total });
  const outcome = await pass.store.applyPlan(item.plan, item.ctx, {
    onProgress: (detail) => pass.host.progress({ stage: 'pull-apply', current, total, detail }),
  });
  const failed = new Set(outcome.failedRows.map((f) => rowKey(f.table, f.row_id)));
  // A row that failed keeps the log's clock of its name as it was: read again, it moves as anywhere.
  for (const key of failed) {
    const was = item.before.get(key);
    if (was !== undefined) pass.logNames.set(key, was);
  }
  await recordNames(
    pass,
    item.names.filter((n) => !failed.has(rowKey(n.table, n.row_id))),
  );
  // A change of a row the book does not hold settles here as on every device, unless an earlier
  // envelope still waiting may make the row.
  const failing = outcome.failedRows.filter((f) => !isAbsentRow(f));
  // A missing envelope may be the one that makes the row: settled now, the change would be lost
  // where it comes later.
  // P11
  const waits =
    heldBefore(pass, item.seq) ||
    (failing.length < outcome.failedRows.length && missingBefore(pass, item.seq));
  if (outcome.failedRows.length > 0 && waits) {
    // Rows that may need an earlier envelope still waiting wait with it, uncounted.
    addHeld(pass, item.seq, 'behind', item.envelope.device_id, item.envelope);
    await saveCursor(pass, item.seq);
    return;
  }
  if (failing.length > 0) await failEnvelope(pass, item.seq, failing, null);
  else if (pass.streak?.seq === item.seq) pass.streak = null;
  if (touchesMembership(item.plan) && pass.members === null) await loadRoles(pass);
  await finishOne(pass, item.seq, item.envelope.device_id);
}

async function recordNames(pass: PassState, names: LogName[]) {
  if (names.length > 0) await pass.store.recordLogNames?.(names);
}

export async function flush(pass: PassState) {
  const items = pass.group;
  pass.group = [];
  pass.groupRows = 0;
  if (items.length === 0) return;
  if (items.length === 1) return applyOne(pass, items[0] as GroupItem);
  const last = items[items.length - 1] as GroupItem;
  pass.host.progress({
    stage: 'pull-apply',
    current: last.seq - pass.floor,
    total: pass.head - pass.floor,
  });
  let ok = false;
  try {
    const outcome = await pass.store.applyPlans!(items.map((i) => ({ plan: i.plan, ctx: i.ctx })));
    ok = outcome !== null && outcome.failedRows.length === 0;
  } catch (e) {
    console.warn('[quorva-sync] group apply failed, per-envelope fallback:', messageOf(e));
  }
  if (!ok) {
    for (const item of items) await applyOne(pass, item);
    return;
  }
  await recordNames(
    pass,
    items.flatMap((i) => i.names),
  );
  const lastSeen = new Map<string, number>();
  for (const i of items) lastSeen.set(i.envelope.device_id, i.seq);
  for (const [device, seq] of lastSeen) await pass.store.upsertRemoteDeviceSeen(device, seq);
  pass.result.appliedEnvelopes += items.length;
  pass.streak = null;
  await saveCursor(pass, last.seq);
}
