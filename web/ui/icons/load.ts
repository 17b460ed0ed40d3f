// The icon drawings arrive once, on the first icon a screen draws; until then an icon keeps its
// place as an empty frame of its size, so nothing shifts when the drawing comes in.
import { useEffect, useSyncExternalStore } from 'react';

export type IconTables = typeof import('./paths');

let tables: IconTables | null = null;
let pending: Promise<IconTables> | null = null;
const listeners = new Set<() => void>();

/** Fetches the drawings (once); screens that draw icons call it with their own code. */
export function loadIconArtwork(): Promise<IconTables> {
  pending ??= import('./paths').then(
    (m) => {
      tables = m;
      for (const l of listeners) l();
      return m;
    },
    (e: unknown) => {
      // The next icon drawn tries again.
      pending = null;
      throw e;
    },
  );
  return pending;
}

const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => listeners.delete(l);
};
const snapshot = () => tables;

export function useIconTables(): IconTables | null {
  const current = useSyncExternalStore(subscribe, snapshot, snapshot);
  useEffect(() => {
    if (!current) loadIconArtwork().catch((e: unknown) => console.error('icon drawings: failed to load:', e));
  }, [current]);
  return current;
}
