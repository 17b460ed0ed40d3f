// The window asks before it closes while the page holds work a close would lose: an import that
// runs, a drawer with unsaved input. The host holds the close while any holder is held and tells
// the page, which hands the question to the first holder; Ctrl+Q and Ctrl+W ask the same way, or
// close at once when nothing is held. Whatever the answer, "close" closes.
import { hasNativeShell } from '@data/store';
import { exit } from '@host/process';
import { onCloseRequested, setCloseGuard } from '@host/window';

export interface CloseGuardWindow {
  setCloseGuard(guarded: boolean): Promise<unknown>;
  onCloseRequested(handler: () => void): Promise<() => void>;
  close(): Promise<unknown>;
}

interface Holder {
  held: boolean;
  ask: (() => void) | null;
}

export interface CloseGuard {
  /** A holder in the shape of a window of its own (the import's). */
  windowFor(name: string): CloseGuardWindow;
  /** Holds (or lets go of) the close for `name`, asking `ask` when a close comes. */
  hold(name: string, held: boolean, ask?: () => void): void;
  /** A close asked by the keyboard: to the first holder, else the window closes. */
  requestClose(): void;
  /**
   * The person chose to stay: the host holds the next close again. Until then it takes another
   * close as the person insisting, and lets the window go.
   */
  stay(): void;
  close(): Promise<unknown>;
}

export function createCloseGuard(win: CloseGuardWindow, log = console.error): CloseGuard {
  // In the order they first held: the import's question goes before a drawer's.
  const holders = new Map<string, Holder>();
  let guarded = false;
  let listening: Promise<() => void> | null = null;
  const heldHolders = () => [...holders.values()].filter((h) => h.held);
  const ask = () => {
    const first = heldHolders().find((h) => h.ask);
    if (first?.ask) first.ask();
    else win.close().catch((e) => log('[close] closing the window failed', e));
  };
  const sync = () => {
    const now = heldHolders().length > 0;
    if (now && !listening) {
      listening = win.onCloseRequested(ask);
      listening.catch((e) => log('[close] listening for the window close failed', e));
    }
    if (now === guarded) return;
    guarded = now;
    win.setCloseGuard(now).catch((e) => log('[close] the close guard failed', e));
  };
  const holder = (name: string) => {
    let h = holders.get(name);
    if (!h) {
      h = { held: false, ask: null };
      holders.set(name, h);
    }
    return h;
  };
  return {
    windowFor(name) {
      return {
        setCloseGuard: async (g) => {
          holder(name).held = g;
          sync();
        },
        onCloseRequested: async (handler) => {
          holder(name).ask = handler;
          return () => {
            if (holders.get(name)?.ask === handler) holder(name).ask = null;
          };
        },
        close: () => win.close(),
      };
    },
    hold(name, held, onAsk) {
      const h = holder(name);
      h.held = held;
      h.ask = held ? (onAsk ?? null) : null;
      sync();
    },
    requestClose() {
      if (heldHolders().length === 0) win.close().catch((e) => log('[close] closing the window failed', e));
      else ask();
    },
    stay() {
      if (guarded) win.setCloseGuard(true).catch((e) => log('[close] the close guard failed', e));
    },
    close: () => win.close(),
  };
}

let shared: CloseGuard | null = null;

// Without the host (a page in a plain browser, tests) there is no window to hold.
const NO_WINDOW: CloseGuardWindow = {
  setCloseGuard: async () => null,
  onCloseRequested: async () => () => {},
  close: async () => null,
};

/** The application's one guard over the host's window. */
export function closeGuard(): CloseGuard {
  shared ??= createCloseGuard(
    hasNativeShell() ? { setCloseGuard, onCloseRequested, close: () => exit(0) } : NO_WINDOW,
  );
  return shared;
}
