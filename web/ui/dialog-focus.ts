// The focus of a modal layer, as the dialog pattern has it: it moves in when the layer opens (to
// the field marked data-autofocus, else the first field, its text selected), Tab and Shift+Tab
// cycle inside, focus that strays behind the layer comes back, and closing gives it back to the
// element that had it before.
import { type RefObject, useEffect, useState } from 'react';

const TABBABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]',
  '[contenteditable="true"]',
].join(',');
const FIELD =
  'input:not([disabled]):not([type="hidden"]):not([type="checkbox"]):not([type="radio"]):not([type="button"]),textarea:not([disabled]),select:not([disabled])';
const TEXT_TYPES = new Set(['text', 'search', 'email', 'password', 'tel', 'url', 'number', '']);

/** The open modal layers, oldest first; only the last one keeps the focus. */
const open: HTMLElement[] = [];
let listening = false;

const usable = (el: HTMLElement) =>
  el.tabIndex >= 0 &&
  !el.closest('[hidden],[inert],fieldset[disabled]') &&
  el.getAttribute('aria-hidden') !== 'true';

export function tabbableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter(usable);
}

/** Focuses the first candidate that takes it (an element not laid out refuses it). */
function focusFirst(candidates: readonly HTMLElement[], select = false): boolean {
  for (const el of candidates) {
    el.focus({ preventScroll: true });
    if (document.activeElement === el) {
      if (select && el instanceof HTMLInputElement && TEXT_TYPES.has(el.type)) el.select();
      return true;
    }
  }
  return false;
}

function focusInitial(root: HTMLElement): void {
  const all = tabbableIn(root);
  const marked = all.filter((el) => el.hasAttribute('data-autofocus'));
  const fields = all.filter((el) => el.matches(FIELD));
  if (focusFirst([...marked, ...fields], true)) return;
  // Without a field: the body's first control before the header's close button.
  const body = all.filter((el) => el.closest('.drawer-body, .smodal-body, .drawer-footer, .smodal-footer'));
  if (focusFirst([...body, ...all])) return;
  root.focus({ preventScroll: true });
}

const top = () => open[open.length - 1];
// Popover lists, pickers and context menus live outside the layer's element but belong to it.
const inPopover = (el: Element | null) => !!el?.closest('.s-layer, .ctx-menu');

function onKeyDown(e: KeyboardEvent): void {
  const root = top();
  if (!root || e.key !== 'Tab' || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
  const active = document.activeElement as HTMLElement | null;
  if (active && !root.contains(active) && inPopover(active)) return;
  const list = tabbableIn(root);
  e.preventDefault();
  if (list.length === 0) {
    root.focus({ preventScroll: true });
    return;
  }
  const at = active ? list.indexOf(active) : -1;
  const n = list.length;
  const start = at < 0 ? (e.shiftKey ? n - 1 : 0) : (at + (e.shiftKey ? n - 1 : 1)) % n;
  const order = Array.from(
    { length: n },
    (_, i) => list[(start + (e.shiftKey ? n - i : i)) % n] as HTMLElement,
  );
  if (!focusFirst(order)) root.focus({ preventScroll: true });
}

const lastInside = new WeakMap<HTMLElement, HTMLElement>();
// Where the focus first strayed behind a layer that had nowhere to return to: a palette gives the
// focus back to its opener a turn after its command opened the layer.
const strayedTo = new WeakMap<HTMLElement, HTMLElement>();

function onFocusIn(e: FocusEvent): void {
  const root = top();
  const target = e.target as HTMLElement | null;
  if (!root || !target || target === (document.body as HTMLElement)) return;
  if (root.contains(target)) {
    lastInside.set(root, target);
    return;
  }
  if (inPopover(target) || open.some((el) => el.contains(target))) return;
  if (!strayedTo.has(root)) strayedTo.set(root, target);
  refocus(root);
}

function refocus(root: HTMLElement): void {
  const back = lastInside.get(root);
  if (back?.isConnected && root.contains(back)) back.focus({ preventScroll: true });
  else focusInitial(root);
}

function listen(): void {
  if (listening) return;
  document.addEventListener('keydown', onKeyDown);
  document.addEventListener('focusin', onFocusIn);
  listening = true;
}

function unlisten(): void {
  if (!listening || open.length > 0) return;
  document.removeEventListener('keydown', onKeyDown);
  document.removeEventListener('focusin', onFocusIn);
  listening = false;
}

/**
 * Keeps the focus inside `ref`'s element while the view is mounted. The opener is read at the
 * first render, before any field of the layer takes the focus by itself.
 */
export function useDialogFocus(ref: RefObject<HTMLElement | null>): void {
  const [opener] = useState(() =>
    typeof document === 'undefined' ? null : (document.activeElement as HTMLElement | null),
  );
  useEffect(() => {
    const root = ref.current;
    if (!root) return;
    // Opened from a layer that has just closed (a palette command), the focus it gave back is
    // where this one returns to.
    const active = document.activeElement as HTMLElement | null;
    const before = opener?.isConnected && !root.contains(opener) ? opener : active;
    const returnTo = before && !root.contains(before) && before !== document.body ? before : null;
    open.push(root);
    listen();
    if (active && root.contains(active)) {
      lastInside.set(root, active);
      if (active instanceof HTMLInputElement && TEXT_TYPES.has(active.type)) active.select();
    } else focusInitial(root);
    return () => {
      const i = open.lastIndexOf(root);
      if (i >= 0) open.splice(i, 1);
      unlisten();
      const below = top();
      const back = returnTo ?? strayedTo.get(root) ?? null;
      strayedTo.delete(root);
      if (back?.isConnected && (!below || below.contains(back))) back.focus({ preventScroll: true });
      else if (below) refocus(below);
    };
  }, [ref, opener]);
}

export function openDialogCount(): number {
  return open.length;
}
