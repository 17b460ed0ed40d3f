// A screen opened inside its tab starts at its top.
import { useEffect, useRef } from 'react';

/** The nearest ancestor that scrolls, or null. */
export function scrollParentOf(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if (o === 'auto' || o === 'scroll') return p;
  }
  return null;
}

/**
 * A screen opened inside its tab (an account's page, the list it returns to) starts at its top,
 * as a change of tab does, whatever the page before it had scrolled to.
 */
export function useOpenAtTop<T extends HTMLElement>(key: unknown) {
  const ref = useRef<T | null>(null);
  // biome-ignore lint/correctness/useExhaustiveDependencies: the key names the screen opened
  useEffect(() => {
    scrollParentOf(ref.current)?.scrollTo?.({ top: 0, left: 0 });
  }, [key]);
  return ref;
}
