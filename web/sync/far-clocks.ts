// Envelopes that wait for ever. An envelope more than 5 minutes ahead of this device's clock waits
// until that clock reaches it, which for a clock years ahead (a hostile member's) is never: the
// cursor stays below it and no device compacts. A device's time cannot decide more than a wait, or
// devices split; the log can: once two other members' envelopes after it, accepted, carry clocks
// more than `FAR_AHEAD_MS` behind its own, it is refused on every device as a clock too far ahead.
// A device that reads the log later finds the same envelopes after it, so it refuses the same one,
// while the envelope is still more than that bound ahead of its clock: a device whose clock passed
// it applied it already, so one a day ahead only waits (witnesses may be weeks-old edits of devices
// back from offline, or a member the hostile one made up).
// Two members, not one: a device whose own clock runs a month slow is not enough to refuse the
// others' envelopes it holds.
import type { Envelope, HeldRun } from './protocol';

/** How far ahead of the envelopes after it, of two other members, an envelope's clock may be. */
export const FAR_AHEAD_MS = 30 * 24 * 60 * 60 * 1000;
/** The refusal's reason, as its dead letters name it. */
export const FAR_REFUSAL = 'clock too far ahead of the log';
/** How many other members' later envelopes show an envelope too far ahead. */
export const FAR_WITNESSES = 2;
/** Members kept as witnesses per held run (one entry each, the latest). */
const MAX_WITNESSES = 8;

const CLOCK = /^([0-9a-f]{16}):/;
const atOf = (hlc: string) => {
  const m = CLOCK.exec(hlc);
  return m ? Number.parseInt(m[1] as string, 16) : Number.NaN;
};

/** The newest clock an envelope carries (ms), NaN where it carries none readable. */
export function newestAt(envelope: Envelope): number {
  let at = Number.NaN;
  for (const e of envelope.events) {
    const clocks = [e.hlc, ...(e.kind === 'upsert' ? Object.values(e.field_clocks) : [])];
    for (const c of clocks) {
      const t = atOf(c);
      if (!Number.isNaN(t) && (Number.isNaN(at) || t > at)) at = t;
    }
  }
  return at;
}

const actorOf = (envelope: Envelope) => envelope.actor_member_id ?? `device:${envelope.device_id}`;
const holderOf = (run: HeldRun) => run.memberId ?? `device:${run.deviceId}`;

/**
 * An accepted envelope at `seq`: a witness on every run of another member's envelopes that wait for
 * their clock, where its own clock is more than the bound behind the newest of them, and on every
 * run that waits behind another.
 */
export function noteWitness(held: HeldRun[], seq: number, envelope: Envelope): void {
  // A member's: a book without members has no other member to witness.
  const m = envelope.actor_member_id;
  if (m === undefined) return;
  const at = newestAt(envelope);
  if (Number.isNaN(at)) return;
  for (const run of held) {
    if (run.reason === 'missing' || holderOf(run) === m || run.from >= seq) continue;
    // One waiting behind another may wait for its own clock once that one goes: kept on it too.
    if (run.reason === 'clock-ahead' && !((run.top ?? 0) - at > FAR_AHEAD_MS)) continue;
    const others = (run.witnesses ?? []).filter((w) => w.m !== m);
    if (others.length >= MAX_WITNESSES) continue;
    run.witnesses = [...others, { m, seq, at }];
  }
}

/**
 * Whether the envelope at `seq` of `actor`, newest clock `at`, is too far ahead of its witnesses,
 * and still more than the bound ahead of this device's clock (`now`): one nearer applies soon on a
 * device whose clock passes it, and a device that applied it cannot refuse it.
 */
export function tooFar(
  run: HeldRun | null | undefined,
  seq: number,
  envelope: Envelope,
  at: number,
  now: number,
): boolean {
  if (!(at - now > FAR_AHEAD_MS)) return false;
  const m = actorOf(envelope);
  const by = new Set<string>();
  for (const w of run?.witnesses ?? []) if (w.m !== m && w.seq > seq && at - w.at > FAR_AHEAD_MS) by.add(w.m);
  return by.size >= FAR_WITNESSES;
}

/** A run whose newest envelope its witnesses, all after it, show too far ahead: read it again now. */
export function dueAsTooFar(run: HeldRun, now: number): boolean {
  if (run.top === undefined || !(run.top - now > FAR_AHEAD_MS)) return false;
  const top = run.top;
  const by = new Set<string>();
  for (const w of run.witnesses ?? []) if (w.seq > run.to && top - w.at > FAR_AHEAD_MS) by.add(w.m);
  return by.size >= FAR_WITNESSES;
}

/** The witnesses of a run read again go on to the run its envelope waits in now. */
export function carryWitnesses(held: HeldRun[], seq: number, from: HeldRun | null | undefined): void {
  if (!from?.witnesses) return;
  const run = held.find(
    (h) => h.reason !== 'missing' && holderOf(h) === holderOf(from) && h.from <= seq && seq <= h.to,
  );
  if (!run) return;
  const merged = new Map((run.witnesses ?? []).map((w) => [w.m, w] as const));
  for (const w of from.witnesses) {
    const had = merged.get(w.m);
    if ((!had || had.seq < w.seq) && (had || merged.size < MAX_WITNESSES)) merged.set(w.m, w);
  }
  run.witnesses = [...merged.values()];
}

/** A held run's newest clock and witnesses as the cursor kept them. */
export function farOfRecord(r: Record<string, unknown>): Pick<HeldRun, 'top' | 'witnesses'> {
  const top = typeof r.top === 'number' && Number.isFinite(r.top) ? { top: r.top } : {};
  if (!Array.isArray(r.witnesses)) return top;
  const witnesses = (r.witnesses as unknown[])
    .filter(
      (w): w is { m: string; seq: number; at: number } =>
        !!w &&
        typeof (w as { m: unknown }).m === 'string' &&
        Number.isSafeInteger((w as { seq: unknown }).seq) &&
        Number.isFinite((w as { at: unknown }).at),
    )
    .slice(0, MAX_WITNESSES)
    .map((w) => ({ m: w.m, seq: w.seq, at: w.at }));
  return { ...top, witnesses };
}
