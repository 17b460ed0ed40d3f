// Keyboard shortcuts: one window listener, single keys, two-key sequences ("g" then "s") and
// modifier combinations ("mod+k"). A Latin layout's keys go by their characters; in another
// layout letters and digits go by the physical key, as desktop programs do (see `keyOf`).
import { createContext, type ReactNode, useContext, useEffect, useMemo, useRef } from 'react';

export interface Mods {
  mod: boolean;
  ctrl: boolean;
  meta: boolean;
  alt: boolean;
  shift: boolean;
}

export interface ParsedHotkey {
  /** One or two plain keys, lower case; empty for a modifier combination. */
  combo: string[];
  modCombo: { mods: Mods; key: string } | null;
}

export interface HotkeyOptions {
  allowInEditable?: boolean;
}

export interface Registration extends ParsedHotkey {
  handler: (e: KeyboardEvent) => void;
  opts: HotkeyOptions;
}

export const SEQUENCE_TIMEOUT_MS = 2000;

const NO_MODS: Mods = { mod: false, ctrl: false, meta: false, alt: false, shift: false };

export function parseHotkey(keys: string | readonly string[]): ParsedHotkey {
  if (typeof keys === 'string' && keys.length > 1 && keys.includes('+')) {
    const parts = keys
      .toLowerCase()
      .split('+')
      .map((p) => p.trim())
      .filter((p) => p !== '');
    const key = parts.pop() ?? '';
    const mods: Mods = { ...NO_MODS };
    for (const p of parts) {
      if (p === 'mod') mods.mod = true;
      else if (p === 'ctrl' || p === 'control') mods.ctrl = true;
      else if (p === 'meta' || p === 'cmd' || p === 'command') mods.meta = true;
      else if (p === 'alt' || p === 'option') mods.alt = true;
      else if (p === 'shift') mods.shift = true;
    }
    return { combo: [], modCombo: { mods, key } };
  }
  const list = typeof keys === 'string' ? [keys] : [...keys];
  return { combo: list.map((k) => k.toLowerCase()).slice(0, 2), modCombo: null };
}

export function isEditableTarget(el?: EventTarget | Element | null): boolean {
  const node = (el ??
    (typeof document !== 'undefined' ? document.activeElement : null)) as HTMLElement | null;
  if (!node || typeof node !== 'object' || !('tagName' in node)) return false;
  if (typeof document !== 'undefined' && node === document.body) return false;
  const tag = String(node.tagName).toUpperCase();
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
  return node.isContentEditable === true || node.getAttribute?.('contenteditable') === 'true';
}

interface KeyPress {
  key: string;
  /** The physical key; absent or empty in synthetic presses, which go by `key`. */
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  target: EventTarget | null;
  preventDefault(): void;
}

/**
 * The key a press names: the character a Latin layout gives (AZERTY's Ctrl+Z is Z, not the W
 * under it), else the physical key where that is a letter or a digit (a Cyrillic layout gives
 * "л" for K). The "/" key is "/" in every layout ("." in a Russian one).
 */
export function keyOf(e: Pick<KeyPress, 'key' | 'code'>): string {
  const code = e.code ?? '';
  if (code === 'Slash') return '/';
  if (/^[\x21-\x7e]$/.test(e.key)) return e.key.toLowerCase();
  if (/^Key[A-Z]$/.test(code)) return code.slice(3).toLowerCase();
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  return e.key.toLowerCase();
}

function modsMatch(m: Mods, e: KeyPress): boolean {
  if (m.alt !== e.altKey || m.shift !== e.shiftKey) return false;
  if (m.mod) return e.ctrlKey || e.metaKey;
  return m.ctrl === e.ctrlKey && m.meta === e.metaKey;
}

/** The dispatcher's state beside the registry: the pending first key of a sequence. */
export interface Dispatcher {
  readonly registry: Set<Registration>;
  handle(e: KeyPress): void;
  readonly pending: string | null;
  dispose(): void;
}

export function createDispatcher(
  timers: { set: (fn: () => void, ms: number) => unknown; clear: (id: unknown) => void } = {
    set: (fn, ms) => setTimeout(fn, ms),
    clear: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
  },
): Dispatcher {
  const registry = new Set<Registration>();
  let pending: string | null = null;
  let timer: unknown = null;
  const dropPending = () => {
    pending = null;
    if (timer !== null) timers.clear(timer);
    timer = null;
  };
  const run = (r: Registration, e: KeyPress) => {
    e.preventDefault();
    try {
      r.handler(e as KeyboardEvent);
    } catch (err) {
      console.error('[quorva] hot key handler failed', err);
    }
  };
  return {
    registry,
    get pending() {
      return pending;
    },
    handle(e) {
      if (typeof e.key !== 'string' || e.key === '') return;
      const key = keyOf(e);
      if (key === 'escape') return;
      const editable = isEditableTarget(e.target);
      if (e.ctrlKey || e.metaKey || e.altKey) {
        dropPending();
        for (const r of registry) {
          if (!r.modCombo || r.modCombo.key !== key || !modsMatch(r.modCombo.mods, e)) continue;
          if (editable && !r.opts.allowInEditable) continue;
          run(r, e);
          return;
        }
        return;
      }
      if (pending !== null) {
        const first = pending;
        dropPending();
        if (!editable) {
          for (const r of registry) {
            if (r.combo.length === 2 && r.combo[0] === first && r.combo[1] === key) {
              run(r, e);
              return;
            }
          }
        }
      }
      for (const r of registry) {
        if (r.combo.length === 1 && r.combo[0] === key && (!editable || r.opts.allowInEditable)) {
          run(r, e);
          return;
        }
      }
      if (!editable) {
        for (const r of registry) {
          if (r.combo.length === 2 && r.combo[0] === key) {
            pending = key;
            timer = timers.set(dropPending, SEQUENCE_TIMEOUT_MS);
            return;
          }
        }
      }
    },
    dispose: dropPending,
  };
}

export interface HotkeysApi {
  registerHotkey(
    keys: string | readonly string[],
    handler: (e: KeyboardEvent) => void,
    opts?: HotkeyOptions,
  ): () => void;
}

const HotkeysContext = createContext<HotkeysApi | null>(null);

export function HotkeysProvider({ children }: { children?: ReactNode }) {
  const dispatcher = useMemo(() => createDispatcher(), []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => dispatcher.handle(e);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      dispatcher.dispose();
    };
  }, [dispatcher]);
  const api = useMemo<HotkeysApi>(
    () => ({
      registerHotkey(keys, handler, opts = {}) {
        const r: Registration = { ...parseHotkey(keys), handler, opts };
        dispatcher.registry.add(r);
        return () => {
          dispatcher.registry.delete(r);
        };
      },
    }),
    [dispatcher],
  );
  return <HotkeysContext.Provider value={api}>{children}</HotkeysContext.Provider>;
}

export function useHotkeysApi(): HotkeysApi {
  const api = useContext(HotkeysContext);
  if (!api) throw new Error('useHotkeysApi must be used within <HotkeysProvider>');
  return api;
}

/** Registers for the caller's lifetime; the latest handler is always the one called. */
export function useHotkey(
  keys: string | readonly string[],
  handler: (e: KeyboardEvent) => void,
  opts: HotkeyOptions = {},
): void {
  const api = useHotkeysApi();
  const latest = useRef(handler);
  latest.current = handler;
  // A stable text of the keys, so that a new array of the same keys does not register again.
  const keyText = typeof keys === 'string' ? `s${keys}` : `l${keys.join('\u0001')}`;
  const allow = opts.allowInEditable === true;
  useEffect(() => {
    const body = keyText.slice(1);
    const parsed = keyText[0] === 's' ? body : body.split('\u0001');
    return api.registerHotkey(parsed, (e) => latest.current(e), { allowInEditable: allow });
  }, [api, keyText, allow]);
}
