import { useCallback, useEffect, useRef, useState } from 'react';

/** How long a save runs before its button shows the busy label. */
export const BUSY_LABEL_AFTER_MS = 150;

/**
 * As `useBusyAction`, but the busy flag is shown only once the action has run for `showAfter`
 * ms: a quick save then closes the drawer in one render, instead of first drawing its busy state
 * while the write waits. `pending()` tells at once whether the action runs, so a second submit or
 * a cancel in that time is refused all the same.
 */
export function useQuietBusyAction<A extends unknown[], R>(
  action: (...args: A) => Promise<R> | R,
  showAfter = BUSY_LABEL_AFTER_MS,
): [(...args: A) => Promise<R | undefined>, boolean, () => boolean] {
  const [shown, setShown] = useState(false);
  const running = useRef(false);
  const latest = useRef(action);
  latest.current = action;
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const run = useCallback(
    async (...args: A): Promise<R | undefined> => {
      if (running.current) return undefined;
      running.current = true;
      const timer = setTimeout(() => {
        if (alive.current && running.current) setShown(true);
      }, showAfter);
      try {
        return await latest.current(...args);
      } finally {
        clearTimeout(timer);
        running.current = false;
        if (alive.current) setShown(false);
      }
    },
    [showAfter],
  );
  const pending = useCallback(() => running.current, []);
  return [run, shown, pending];
}
