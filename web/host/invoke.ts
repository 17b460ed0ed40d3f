import { getTransport, type HostEventHandler } from './transport';

/** Calls one host command with named arguments; rejects with HostCommandError. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return getTransport().invoke(cmd, args) as Promise<T>;
}

export function onHostEvent(event: string, handler: HostEventHandler): () => void {
  return getTransport().subscribe(event, handler);
}
