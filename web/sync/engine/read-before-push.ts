// A device behind the log reads it before it writes above it.
import type { PendingEvent } from '../contracts';
import type { Manifest } from '../protocol';
import { publishRefusal } from './members';
import { pullPastFailure } from './pull';
import { type EngineState, messageOf } from './state';
import { refreshActor } from './writer';

/** A push that stops: the log, read first, makes this device one that may not publish. */
export class PublishRefused extends Error {
  constructor(readonly reason: string | null) {
    super(`quorva-sync: not published (${reason ?? 'taken back'})`);
  }
}

/** The log, read first, sent changes of this device out again: the push starts over from them. */
export class PushFromAgain extends Error {
  constructor() {
    super('quorva-sync: changes of this device go out again; the push starts over');
  }
}

/**
 * Envelopes this device has not read may make it a viewer or remove it: it reads them (once per
 * head) before writing above them, and publishes nothing the others would refuse. True when it
 * read; the log's roles still decide on every device, and a change held here is met by bringBack.
 */
export async function readLogBeforePush(
  engine: EngineState,
  manifest: Manifest,
  events: readonly PendingEvent[],
  read: Set<string>,
): Promise<boolean> {
  const cursor = await engine.store.getPullCursor(engine.target);
  if (cursor.manifestId !== manifest.manifest_id || cursor.appliedSeq >= manifest.head_seq) return false;
  const key = `${manifest.manifest_id}:${manifest.head_seq}`;
  if (read.has(key)) return false;
  read.add(key);
  const pushedThen = await engine.store.getLastPushedSeq(engine.target);
  try {
    await pullPastFailure(engine);
  } catch (e) {
    // Unread, the push goes on as it would have; the log's roles still decide everywhere.
    console.warn('[quorva-sync] reading the log before a push failed', messageOf(e));
    return true;
  }
  // A pull that brought the book back has already settled these events: none goes out.
  const first = events[0];
  const pushedNow = await engine.store.getLastPushedSeq(engine.target);
  if (first && pushedNow >= first.seq) throw new PublishRefused(null);
  // Refused for a binding alone, pushed changes are pending again: the events in hand are not all.
  if (pushedNow < pushedThen) throw new PushFromAgain();
  await refreshActor(engine);
  const refusal = await publishRefusal(engine);
  if (refusal !== null) throw new PublishRefused(refusal);
  return true;
}
