// Cancellation for one App instance: every timer and every loader belongs to a scope, and after
// each wait a loader asks its scope (and its generation) whether its answer still counts.

export interface Scope {
  /** True once the scope was disposed (the App unmounted or the run was superseded). */
  readonly cancelled: boolean;
  timeout(fn: () => void, ms: number): () => void;
  interval(fn: () => void, ms: number): () => void;
  /** Resolves after `ms`, or never when the scope ends first. */
  sleep(ms: number): Promise<void>;
  /** Runs `fn` when the scope is disposed (at once when it already is). */
  onDispose(fn: () => void): void;
  /** A scope that ends with this one, or earlier on its own dispose. */
  child(): Scope;
  dispose(): void;
}

export function createScope(): Scope {
  let cancelled = false;
  const cleanups = new Set<() => void>();
  const track = (cleanup: () => void) => {
    if (cancelled) {
      cleanup();
      return () => {};
    }
    cleanups.add(cleanup);
    return () => {
      if (cleanups.delete(cleanup)) cleanup();
    };
  };
  const scope: Scope = {
    get cancelled() {
      return cancelled;
    },
    timeout(fn, ms) {
      if (cancelled) return () => {};
      const clear = () => clearTimeout(id);
      const id = setTimeout(() => {
        cleanups.delete(clear);
        if (!cancelled) fn();
      }, ms);
      return track(clear);
    },
    interval(fn, ms) {
      if (cancelled) return () => {};
      const id = setInterval(() => {
        if (!cancelled) fn();
      }, ms);
      return track(() => clearInterval(id));
    },
    sleep(ms) {
      return new Promise<void>((resolve) => {
        scope.timeout(resolve, ms);
      });
    },
    onDispose(fn) {
      track(fn);
    },
    child() {
      const c = createScope();
      const detach = track(() => c.dispose());
      c.onDispose(detach);
      return c;
    },
    dispose() {
      if (cancelled) return;
      cancelled = true;
      const list = [...cleanups];
      cleanups.clear();
      for (const fn of list) {
        try {
          fn();
        } catch {
          // One failing cleanup must not keep the others from running.
        }
      }
    },
  };
  return scope;
}

/**
 * A counter of runs: `begin` starts a newer run and answers a check that stays true only while
 * no newer run has begun and the owning scope lives.
 */
export interface Generation {
  begin(): () => boolean;
  /** The check of the run that is current now, without starting a new one. */
  current(): () => boolean;
  readonly value: number;
}

export function createGeneration(scope?: Scope): Generation {
  let value = 0;
  const checkOf = (g: number) => () => g === value && !scope?.cancelled;
  return {
    begin() {
      value += 1;
      return checkOf(value);
    },
    current() {
      return checkOf(value);
    },
    get value() {
      return value;
    },
  };
}
