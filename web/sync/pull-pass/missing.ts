// Envelopes the manifest lists and the storage lacks: runs of them, read again within a budget.
import { EnvelopeMissingError, HeadMissingError, type HeldRun, type ManifestIndexEntry } from '../protocol';
import { MAX_MISSING_READS_PER_PASS, MAX_MISSING_RUN_SEQS, MAX_MISSING_RUNS } from '../pull-limits';
import type { PassState } from './state';

/** The head must be in the storage: a manifest that names more than it holds is refused whole. */
export async function checkHead(pass: PassState): Promise<void> {
  // P12
  if (pass.headChecked) return;
  pass.headChecked = true;
  try {
    await single(pass, pass.head);
  } catch (e) {
    if (e instanceof EnvelopeMissingError) throw new HeadMissingError(pass.head);
    throw e;
  }
}

export function single(pass: PassState, seq: number): Promise<Uint8Array> {
  return pass.host.adapter.getEvent(pass.host.bookId, seq, pass.uris.get(seq));
}

/** Whether an earlier envelope the storage listed but did not hand out may yet come. */
export function missingBefore(pass: PassState, seq: number): boolean {
  return pass.held.some((h) => h.from < seq && h.reason === 'missing');
}

/**
 * A listed envelope the storage lacks: held. The next ones are read on, one by one; once the
 * pass's budget of misses is spent, the rest up to the manifest's index tail is left to read in
 * later passes and the pass goes on there.
 */
export function missing(
  pass: PassState,
  seq: number,
  entry: ManifestIndexEntry | undefined,
  end: number,
): number {
  let tail = Number.POSITIVE_INFINITY;
  for (const s of pass.entries.keys()) if (s > seq && s < tail) tail = s;
  // One the index lists has its neighbours listed too: nothing to read past.
  if (!entry) pass.misses += 1;
  addMissing(pass, seq, entry?.device_id ?? '');
  // P11
  if (pass.misses < MAX_MISSING_READS_PER_PASS || end <= seq) return seq + 1;
  // The head was found stored: it is read in this pass.
  const to = Math.min(tail === Number.POSITIVE_INFINITY ? end - 1 : tail - 1, end);
  if (to <= seq) return seq + 1;
  const run: HeldRun = {
    deviceId: '',
    memberId: null,
    from: seq + 1,
    to,
    reason: 'missing',
    count: to - seq,
    until: 0,
    unread: true,
  };
  pass.held.push(run);
  pass.held.sort((a, b) => a.from - b.from);
  console.warn(`[quorva-sync] envelopes seq=${seq}..${to} listed but not read yet; read past`);
  return to + 1;
}

/** Into the known missing runs: contiguous ones grow; past their bound, the one before lists it. */
function addMissing(pass: PassState, seq: number, deviceId: string) {
  const runs = pass.held.filter((h) => h.reason === 'missing' && !h.unread);
  let before: HeldRun | undefined;
  for (const h of runs) if (h.to < seq && (!before || h.to > before.to)) before = h;
  if (before && (before.to === seq - 1 || runs.length >= MAX_MISSING_RUNS)) {
    if (before.to !== seq - 1 && !before.seqs) {
      const size = before.to - before.from + 1;
      if (size < MAX_MISSING_RUN_SEQS) before.seqs = Array.from({ length: size }, (_, i) => before.from + i);
    }
    if (before.seqs) {
      // Past what it may list, the run stands for all of its range: a stored one in it is read again.
      if (before.seqs.length >= MAX_MISSING_RUN_SEQS) delete before.seqs;
      else before.seqs.push(seq);
    }
    before.to = seq;
    before.count = before.seqs ? before.seqs.length : before.to - before.from + 1;
    return;
  }
  pass.held.push({ deviceId, memberId: null, from: seq, to: seq, reason: 'missing', count: 1, until: 0 });
  pass.held.sort((a, b) => a.from - b.from);
}

/** A missing envelope that came: it leaves its run, which splits around it. */
export function takeOutOfMissing(pass: PassState, seq: number) {
  const at = pass.held.findIndex(
    (h) =>
      h.reason === 'missing' &&
      !h.unread &&
      h.from <= seq &&
      seq <= h.to &&
      (!h.seqs || h.seqs.includes(seq)),
  );
  const run = pass.held[at];
  if (!run) return;
  if (run.seqs) {
    const seqs = run.seqs.filter((s) => s !== seq);
    if (seqs.length === 0) pass.held.splice(at, 1);
    else {
      run.seqs = seqs;
      run.from = seqs[0] as number;
      run.to = seqs[seqs.length - 1] as number;
      run.count = seqs.length;
      if (run.probe === seq) run.probe = seqs.find((s) => s > seq) ?? run.from;
    }
    return;
  }
  const parts: HeldRun[] = [];
  if (run.from < seq) parts.push({ ...run, to: seq - 1, count: seq - run.from, probe: run.from });
  if (seq < run.to)
    parts.push({
      ...run,
      from: seq + 1,
      count: run.to - seq,
      probe: Math.max(seq + 1, run.probe ?? seq + 1),
    });
  pass.held.splice(at, 1, ...parts);
}
