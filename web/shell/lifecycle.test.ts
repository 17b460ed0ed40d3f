import { afterEach, describe, expect, it, vi } from 'vitest';
import { createGeneration, createScope } from './lifecycle';
import { createFetchWatch } from './startup';
import {
  createAppStore,
  FETCH_SNAPSHOT_TIMEOUT_MS,
  FETCH_STAGE_TIMEOUT_MS,
  initialAppState,
  OFFLINE_NOTICE,
} from './state';

afterEach(() => vi.useRealTimers());

describe('scopes and generations', () => {
  it('a disposed scope stops its timers, its children and runs its cleanups once', () => {
    vi.useFakeTimers();
    const scope = createScope();
    const child = scope.child();
    const ticks: string[] = [];
    scope.interval(() => ticks.push('interval'), 100);
    child.timeout(() => ticks.push('child'), 150);
    const cleanup = vi.fn();
    scope.onDispose(cleanup);
    vi.advanceTimersByTime(120);
    scope.dispose();
    scope.dispose();
    vi.advanceTimersByTime(1000);
    expect(ticks).toEqual(['interval']);
    expect(child.cancelled).toBe(true);
    expect(cleanup).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
    // Late registrations on a dead scope run nothing.
    scope.timeout(() => ticks.push('late'), 1);
    vi.advanceTimersByTime(10);
    expect(ticks).toEqual(['interval']);
  });

  it('a child disposed alone leaves its parent running', () => {
    vi.useFakeTimers();
    const scope = createScope();
    const child = scope.child();
    child.dispose();
    let fired = false;
    scope.timeout(() => {
      fired = true;
    }, 5);
    vi.advanceTimersByTime(5);
    expect(fired).toBe(true);
  });

  it('only the newest run of a generation counts, and none after its scope ends', () => {
    const scope = createScope();
    const gen = createGeneration(scope);
    const first = gen.begin();
    const second = gen.begin();
    expect([first(), second(), gen.current()()]).toEqual([false, true, true]);
    scope.dispose();
    expect(second()).toBe(false);
  });
});

describe('fetch watchdog', () => {
  function setup() {
    vi.useFakeTimers();
    const scope = createScope();
    const state = createAppStore({ ...initialAppState('summary'), mode: 'fetching', fetchStageIdx: 1 });
    const watch = createFetchWatch({ state, scope, listGeneration: createGeneration(scope) });
    watch.start();
    return { scope, state, watch };
  }

  it('opens the book with the offline notice when a stage takes too long', () => {
    const { state, watch } = setup();
    watch.arm();
    vi.advanceTimersByTime(FETCH_STAGE_TIMEOUT_MS - 1);
    expect(state.get().mode).toBe('fetching');
    vi.advanceTimersByTime(1);
    expect(state.get()).toMatchObject({
      mode: 'ready',
      fetchStageIdx: 0,
      banner: { text: '', textKey: OFFLINE_NOTICE, kind: 'warning' },
    });
    expect(watch.fetching).toBe(false);
  });

  it('waits longer while a snapshot downloads, and each report rearms it', () => {
    const { state, watch } = setup();
    watch.arm('pull-snapshot');
    vi.advanceTimersByTime(FETCH_STAGE_TIMEOUT_MS + 1);
    expect(state.get().mode).toBe('fetching');
    watch.arm('pull-fetch');
    vi.advanceTimersByTime(FETCH_STAGE_TIMEOUT_MS - 1);
    expect(state.get().mode).toBe('fetching');
    vi.advanceTimersByTime(FETCH_SNAPSHOT_TIMEOUT_MS);
    expect(state.get().mode).toBe('ready');
  });

  it('a finished sync opens the book after the ready delay; unmount cancels everything', () => {
    const a = setup();
    a.watch.arm();
    a.watch.finish(200);
    expect(a.state.get()).toMatchObject({ mode: 'fetching', fetchStageIdx: 2, fetchProgress: 1 });
    vi.advanceTimersByTime(200);
    expect(a.state.get().mode).toBe('ready');
    expect(a.state.get().banner).toBeNull();

    const b = setup();
    b.watch.arm();
    b.scope.dispose();
    vi.advanceTimersByTime(FETCH_SNAPSHOT_TIMEOUT_MS * 2);
    expect(b.state.get().mode).toBe('fetching');
    expect(vi.getTimerCount()).toBe(0);
  });
});
