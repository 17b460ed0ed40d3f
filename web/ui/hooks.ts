import { useCallback, useEffect, useRef, useState } from 'react';

/**
 * [run, busy]: run starts the action unless one it started is still pending (the call is then
 * ignored and yields undefined); busy is true while it runs; a failure reaches the caller.
 */
export function useBusyAction<A extends unknown[], R>(
  action: (...args: A) => Promise<R> | R,
): [(...args: A) => Promise<R | undefined>, boolean] {
  const [busy, setBusy] = useState(false);
  const pending = useRef(false);
  const latest = useRef(action);
  latest.current = action;
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const run = useCallback(async (...args: A): Promise<R | undefined> => {
    if (pending.current) return undefined;
    pending.current = true;
    setBusy(true);
    try {
      return await latest.current(...args);
    } finally {
      pending.current = false;
      if (alive.current) setBusy(false);
    }
  }, []);
  return [run, busy];
}

/**
 * [text, setText]: the text follows the outside value (cancelling a pending report); each setText
 * restarts a timer that reports the text through the callback after `delay` ms.
 */
export function useDebouncedValue(
  value: string,
  onCommit: (text: string) => void,
  delay = 300,
): [string, (text: string) => void] {
  const [text, setTextState] = useState(value);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const commit = useRef(onCommit);
  commit.current = onCommit;

  const cancel = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);

  useEffect(() => {
    cancel();
    setTextState(value);
  }, [value, cancel]);

  useEffect(() => cancel, [cancel]);

  const setText = useCallback(
    (next: string) => {
      setTextState(next);
      cancel();
      timer.current = setTimeout(() => {
        timer.current = null;
        commit.current(next);
      }, delay);
    },
    [delay, cancel],
  );
  return [text, setText];
}
