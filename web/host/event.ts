// Host events (plugin:event|*), such as "deep-link://new-url".
import { invoke, onHostEvent } from './invoke';

export type UnlistenFn = () => void;

/** Calls the handler with each payload of the event until the returned function is called. */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  const unsubscribe = onHostEvent(event, (payload) => handler(payload as T));
  let eventId: number;
  try {
    eventId = await invoke<number>('plugin:event|listen', { event });
  } catch (e) {
    unsubscribe();
    throw e;
  }
  return () => {
    unsubscribe();
    invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}

export const emit = (event: string, payload?: unknown) =>
  invoke<null>('plugin:event|emit', payload === undefined ? { event } : { event, payload });

export const emitTo = (target: string, event: string, payload?: unknown) =>
  invoke<null>(
    'plugin:event|emit_to',
    payload === undefined ? { target, event } : { target, event, payload },
  );
