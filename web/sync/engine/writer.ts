// Who this device writes the log as: the writer id (its device id until another member took it) and
// the member it acts for.
import { newId } from '@data/ids';
import { followReissued } from '../reissue';
import type { EngineState } from './state';

export async function writerId(engine: EngineState): Promise<string> {
  engine.writer ??= (await engine.store.getWriter?.(engine.target))?.id ?? engine.deviceId;
  return engine.writer;
}

/**
 * Another member wrote first in this device's id, so the log binds it to him (or this device once
 * wrote as another member): from now on it writes under an id of its own. `changes`: its refused
 * changes that go out again under it.
 */
export async function renewWriter(engine: EngineState, changes: number): Promise<void> {
  if (!engine.store.setWriter) return;
  const id = newId();
  console.warn(
    `[quorva-sync] the log binds device ${await writerId(engine)} to another member; writing as ${id}`,
  );
  await engine.store.setWriter(engine.target, { id, at: engine.store.now(), changes });
  engine.writer = id;
}

/** More of this device's refused changes go out again under the id it already writes as. */
export async function noteAgain(engine: EngineState, changes: number): Promise<void> {
  const note = await engine.store.getWriter?.(engine.target);
  if (!note || !engine.store.setWriter) return;
  await engine.store.setWriter(engine.target, { ...note, changes: note.changes + changes });
}

/** Whether the log binds this device's id to another member than the one it writes as. */
export async function boundElsewhere(
  engine: EngineState,
  devices: Record<string, string> | undefined,
): Promise<boolean> {
  const writer = await writerId(engine);
  if (!devices || !Object.hasOwn(devices, writer)) return false;
  await refreshActor(engine);
  return devices[writer] !== (engine.actorMemberId ?? undefined);
}

export async function refreshActor(engine: EngineState): Promise<void> {
  if (engine.resolveActor) engine.actorMemberId = await engine.resolveActor();
  engine.actorMemberId = await followReissued(engine.store, engine.actorMemberId);
}
