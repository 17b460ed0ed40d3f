// What a pull pass is given to read with: the envelope fetcher, the rows looked up, this device's own
// events merged again over a snapshot, the real head of a log whose manifest says too much.

import { isAbsentRow } from '@repositories/remote-apply';
import type { PendingEvent, RowIdMap } from '../contracts';
import { FieldClockIndex, resolveEvents, rowKey } from '../merge';
import { withoutOwnClocks } from '../own-clocks';
import { type EnvelopeEvent, EnvelopeMissingError, type Manifest } from '../protocol';
import type { Fetcher, PullPassHost } from '../pull-limits';
import { noteLate, recordPullError } from './cursor';
import { toEnvelopeEvents } from './events';
import type { EngineState } from './state';

const quiet = <T>(p: Promise<T>): Promise<T> => {
  p.catch(() => {});
  return p;
};

/**
 * The highest seq the storage holds above `from` (taken as held) up to `head`: doubling steps,
 * then halving, then two names above it checked empty, so a lost envelope is not taken for the
 * end. About a dozen reads for a head some thousands too high.
 */
export async function probeHead(engine: EngineState, from: number, head: number): Promise<number> {
  const has = async (seq: number) => {
    try {
      await engine.adapter.getEvent(engine.bookId, seq);
      return true;
    } catch (e) {
      if (e instanceof EnvelopeMissingError) return false;
      throw e;
    }
  };
  let low = from;
  for (;;) {
    let step = 1;
    while (low + step <= head && (await has(low + step))) {
      low += step;
      step *= 2;
    }
    let high = Math.min(low + step, head + 1);
    while (high - low > 1) {
      const mid = low + Math.floor((high - low) / 2);
      if (await has(mid)) low = mid;
      else high = mid;
    }
    if (low + 2 > head || !(await has(low + 2))) return low;
    low += 2;
  }
}

export function passHost(engine: EngineState, writer: string): PullPassHost {
  return {
    bookId: engine.bookId,
    target: engine.target,
    deviceId: writer,
    store: engine.store,
    adapter: engine.adapter,
    syncedTables: engine.syncedTables,
    attemptedSeqs: engine.attemptedSeqs,
    observe: (hlc) => engine.hlc.observe(hlc),
    progress: (p) => engine.progress(p),
    makeFetcher: (m, from, uris) => makeFetcher(engine, m, from, uris),
    lookUp: (events, known, index, looked) => lookUp(engine, events, known, index, looked),
    recordPullError: (e) => recordPullError(engine, e),
    noteLate: (seq) => noteLate(engine, seq),
  };
}

/**
 * This device's own journal events merged into its book again, as local changes; answers how
 * many of them change a row the book no longer holds.
 */
export async function mergeOwn(engine: EngineState, pending: readonly PendingEvent[]): Promise<number> {
  if (pending.length === 0) return 0;
  const events = toEnvelopeEvents(pending);
  const { known, index } = await lookUp(engine, events, new Map(), FieldClockIndex.fromSnapshot(), new Set());
  const plan = resolveEvents(events, { knownRows: known, clockIndex: withoutOwnClocks(index, events) });
  const outcome = await engine.store.applyPlan(plan, {
    remoteDeviceId: engine.deviceId,
    now: engine.store.now(),
    bookId: engine.bookId,
  });
  const absent = new Set(outcome.failedRows.filter(isAbsentRow).map((f) => rowKey(f.table, f.row_id)));
  const failing = outcome.failedRows.filter((f) => !absent.has(rowKey(f.table, f.row_id)));
  if (failing.length > 0) {
    console.warn(
      `[quorva-sync] ${failing.length} pending local rows did not apply over the snapshot`,
      failing,
    );
  }
  return events.filter((e) => absent.has(rowKey(e.table, e.row_id))).length;
}

/** Looks up the rows of these events not yet looked up in this pull: existence, deletion, clocks. */
async function lookUp(
  engine: EngineState,
  events: readonly EnvelopeEvent[],
  known: RowIdMap,
  index: FieldClockIndex,
  looked: Set<string>,
): Promise<{ known: RowIdMap; index: FieldClockIndex }> {
  const wanted: RowIdMap = new Map();
  for (const e of events) {
    const key = rowKey(e.table, e.row_id);
    if (looked.has(key)) continue;
    looked.add(key);
    let set = wanted.get(e.table);
    if (!set) {
      set = new Set();
      wanted.set(e.table, set);
    }
    set.add(e.row_id);
  }
  if (wanted.size === 0) return { known, index };
  if (engine.store.getExistingRowIds) {
    const existing = await engine.store.getExistingRowIds(wanted);
    for (const [table, ids] of existing) {
      let set = known.get(table);
      if (!set) {
        set = new Set();
        known.set(table, set);
      }
      for (const id of ids) set.add(id);
    }
  }
  index.addLoaded(await engine.store.getFieldClocksForRows(wanted));
  if (engine.store.getDeletedRowIds) {
    const deleted = await engine.store.getDeletedRowIds(wanted);
    const keys: string[] = [];
    for (const [table, ids] of deleted) for (const id of ids) keys.push(rowKey(table, id));
    index.addTombstones(keys);
  }
  return { known, index };
}

function makeFetcher(
  engine: EngineState,
  manifest: Manifest,
  from: number,
  uris: Map<number, string>,
): Fetcher {
  const head = manifest.head_seq;
  const single = (seq: number) => engine.adapter.getEvent(engine.bookId, seq, uris.get(seq));
  const getEvents = engine.adapter.getEvents?.bind(engine.adapter);
  if (getEvents) {
    let run = new Map<number, Uint8Array>();
    let runLast = 0;
    let nextRun: Promise<Map<number, Uint8Array>> | null = quiet(getEvents(engine.bookId, from, head));
    let nextFrom = from;
    return {
      get: async (seq) => {
        const have = run.get(seq);
        if (have) {
          run.delete(seq);
          return have;
        }
        // A hole inside a run that came: that one envelope is read alone (a missing one says so).
        if (seq < runLast) return single(seq);
        if (nextRun === null || nextFrom !== seq) {
          nextRun = quiet(getEvents(engine.bookId, seq, head));
          nextFrom = seq;
        }
        const got = await nextRun;
        nextRun = null;
        if (got.size === 0) {
          if (seq < head) {
            nextRun = quiet(getEvents(engine.bookId, seq + 1, head));
            nextFrom = seq + 1;
          }
          return single(seq);
        }
        let last = seq;
        for (const s of got.keys()) if (s > last) last = s;
        run = got;
        runLast = last;
        if (last < head) {
          nextRun = quiet(getEvents(engine.bookId, last + 1, head));
          nextFrom = last + 1;
        }
        const bytes = run.get(seq);
        if (!bytes) return single(seq);
        run.delete(seq);
        return bytes;
      },
      dispose: () => {
        run.clear();
      },
    };
  }
  const inFlight = new Map<number, Promise<Uint8Array>>();
  let filled = from - 1;
  return {
    get: async (seq) => {
      // Past a gap the reads start again at the seq asked for.
      if (filled < seq - 1) filled = seq - 1;
      while (filled < head && filled < seq + engine.pullPrefetchConcurrency - 1) {
        filled += 1;
        inFlight.set(filled, quiet(single(filled)));
      }
      const p = inFlight.get(seq) ?? single(seq);
      inFlight.delete(seq);
      return p;
    },
    dispose: () => inFlight.clear(),
  };
}
