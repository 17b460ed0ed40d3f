// One stack of open layers (dialogs, drawers, popovers): Escape and the drawer keys reach only the
// top one, so closing a picker inside a drawer does not also cancel the drawer.
import { useEffect, useRef } from 'react';

export type LayerKeyHandler = (e: KeyboardEvent) => boolean | undefined;

const stack: { id: number; handler: { current: LayerKeyHandler } }[] = [];
let nextId = 1;
let listening = false;

function onKeyDown(e: KeyboardEvent): void {
  if (e.defaultPrevented) return;
  // The newest layer is on top; a layer nested in another renders (and so numbers) after it.
  let top = stack[0];
  for (const s of stack) if (top && s.id > top.id) top = s;
  if (!top) return;
  if (top.handler.current(e)) {
    e.preventDefault();
    e.stopPropagation();
  }
}

function listen(): void {
  if (listening || typeof document === 'undefined') return;
  document.addEventListener('keydown', onKeyDown);
  listening = true;
}

function unlisten(): void {
  if (!listening || stack.length > 0) return;
  document.removeEventListener('keydown', onKeyDown);
  listening = false;
}

/**
 * While active, the handler gets key presses when its layer is the top one; true consumes the key.
 * Returns the layer's number (0 while inactive): a higher number is a layer opened later.
 */
export function useLayerKeys(active: boolean, handler: LayerKeyHandler): number {
  const ref = useRef(handler);
  ref.current = handler;
  // Numbered when it becomes active, during render: later layers and nested ones get higher numbers.
  const orderRef = useRef(0);
  if (active && orderRef.current === 0) orderRef.current = nextId++;
  if (!active) orderRef.current = 0;
  const order = orderRef.current;
  useEffect(() => {
    if (!active) return;
    const entry = { id: order, handler: ref };
    stack.push(entry);
    listen();
    return () => {
      const i = stack.findIndex((s) => s.id === entry.id);
      if (i >= 0) stack.splice(i, 1);
      unlisten();
    };
  }, [active, order]);
  return order;
}

export function openLayerCount(): number {
  return stack.length;
}

export const cx = (...parts: (string | false | null | undefined)[]) => parts.filter(Boolean).join(' ');
