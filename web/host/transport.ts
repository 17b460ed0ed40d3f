// How host commands travel. The application uses the web view's script message handler; Node
// tests install the headless host's stdio transport. Nothing else in web/ knows how calls travel.

export type HostEventHandler = (payload: unknown) => void;

export interface HostTransport {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /**
   * The same call, for a command whose answer's `data` is bytes: they come as a Uint8Array
   * where the transport carries bytes as they are. Where absent, `invoke` answers them as Base64.
   */
  invokeBytes?(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a host event; returns the unsubscribe function. */
  subscribe(event: string, handler: HostEventHandler): () => void;
}

/** A command's failure text, as the host answered it. */
export class HostCommandError extends Error {
  override name = 'HostCommandError';
  constructor(
    readonly command: string,
    message: string,
  ) {
    super(message);
  }
}

let current: HostTransport | null = null;

export function setTransport(transport: HostTransport | null): void {
  current = transport;
}

export function getTransport(): HostTransport {
  if (!current) {
    const webkit = createWebKitTransport();
    if (!webkit) throw new Error('no host transport: not running inside the application window');
    current = webkit;
  }
  return current;
}

type WebKitReply = { ok?: unknown; error?: string };
// The host answers with the reply's JSON text: a structured value loses the order of an object's
// keys on its way between the processes, and SQL rows are read by column position.
type WebKitHandler = { postMessage(message: string): Promise<WebKitReply | string> };
type EventBridge = { dispatch(name: string, payload: unknown): void };

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, WebKitHandler | undefined> };
    __quorvaEvents?: EventBridge;
  }
}

/** The host's handler name; the injected event script calls window.__quorvaEvents.dispatch. */
export const WEBKIT_HANDLER = 'quorva';

/** Where the page fetches a call whose answer carries bytes, named by this header. */
const FETCH_PATH = '/.host';
const FETCH_COMMAND_HEADER = 'X-Quorva-Command';
const FETCH_ANSWER_HEADER = 'X-Quorva-Answer';

/**
 * A call through fetch(): the answer's bytes are the response's body, so a file's piece never
 * crosses as Base64 in a JSON text, which the page's collector would have to take back.
 */
async function fetchBytes(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch(`${FETCH_PATH}?args=${encodeURIComponent(JSON.stringify(args))}`, {
      headers: { [FETCH_COMMAND_HEADER]: cmd },
      cache: 'no-store',
    });
  } catch (e) {
    throw new HostCommandError(cmd, `${cmd}: the host did not answer: ${e instanceof Error ? e.message : e}`);
  }
  if (!response.ok) throw new HostCommandError(cmd, await response.text());
  const rest = response.headers.get(FETCH_ANSWER_HEADER);
  if (rest === null) return response.json();
  return { ...(JSON.parse(rest) as object), data: new Uint8Array(await response.arrayBuffer()) };
}

export function createWebKitTransport(): HostTransport | null {
  const handler =
    typeof window !== 'undefined' ? window.webkit?.messageHandlers?.[WEBKIT_HANDLER] : undefined;
  if (!handler) return null;
  const listeners = new Map<string, Set<HostEventHandler>>();
  window.__quorvaEvents = {
    dispatch(name, payload) {
      for (const h of listeners.get(name) ?? []) {
        try {
          h(payload);
        } catch (e) {
          console.error('[quorva] event handler failed', name, e);
        }
      }
    },
  };
  return {
    async invoke(cmd, args) {
      // As JSON text: the host reads its length before its text and refuses one over its cap unread.
      const raw = await handler.postMessage(JSON.stringify({ cmd, args }));
      const reply: WebKitReply | null = typeof raw === 'string' ? JSON.parse(raw) : raw;
      if (reply && typeof reply === 'object' && 'error' in reply && reply.error !== undefined) {
        throw new HostCommandError(cmd, String(reply.error));
      }
      return reply?.ok ?? null;
    },
    invokeBytes: fetchBytes,
    subscribe(event, h) {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      set.add(h);
      return () => set.delete(h);
    },
  };
}
