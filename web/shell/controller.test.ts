import { until } from '@base/testing';
import { SCHEMA_VERSION } from '@data/schema';
import { forgetSharedStore, openStoreOnce } from '@data/store';
import { freshDatabase } from '@data/testing';
import { upsertSetting } from '@repositories/app-settings';
import { loadStore } from '@repositories/seed/load';
import { describe, expect, it, vi } from 'vitest';
import { type ControllerDeps, createRootController, SUCCESS_BANNER_MS } from './controller';
import { figuresSettled } from './state';
import { testControllerDeps } from './testing';

function deps(over: Partial<ControllerDeps> = {}): ControllerDeps {
  return testControllerDeps('summary', over);
}

describe('start-up modes', () => {
  it('an empty database goes to onboarding; a present book to ready with its data', async () => {
    await freshDatabase();
    const empty = createRootController(deps());
    empty.start();
    await until(() => empty.state.get().mode !== 'loading');
    expect(empty.state.get().mode).toBe('onboarding');
    expect(empty.state.get().onboardingHandle).not.toBeNull();
    empty.stop();

    const handle = await openStoreOnce();
    await upsertSetting(handle.db, 'current_book_id', 'first', 1);
    const d = deps();
    const ready = createRootController(d);
    ready.start();
    // The figures follow the ready mode, and the background jobs follow them.
    await until(() => ready.state.get().mode !== 'loading' && figuresSettled(ready.state.get()));
    await until(() => vi.mocked(d.materialize).mock.calls.length > 0);
    const s = ready.state.get();
    expect(s.mode).toBe('ready');
    expect(s.store?.book.name).toBe('Личная книга');
    expect(s.accounts).toHaveLength(1);
    expect(s.bookSummaries.size).toBe(1);
    expect(s.syncStatus).toEqual({ kind: 'disconnected' });
    expect(s.appVersion).toBe('1.0.3');
    expect(d.materialize).toHaveBeenCalledTimes(1);
    ready.stop();
  });

  it('a database of a newer schema shows "ahead" and checks for an update once', async () => {
    await freshDatabase();
    const handle = await openStoreOnce();
    await upsertSetting(handle.db, 'schema_version', String(SCHEMA_VERSION + 1), 1);
    forgetSharedStore();
    const d = deps();
    const c = createRootController(d);
    c.start();
    await until(() => c.state.get().mode === 'error');
    expect(c.state.get()).toMatchObject({
      schemaMismatch: 'ahead',
      errorCode: `schema ${SCHEMA_VERSION + 1} / ${SCHEMA_VERSION}`,
    });
    await until(() => c.state.get().updaterStatus.kind === 'up-to-date');
    c.retry();
    await until(() => c.state.get().mode === 'error' && c.state.get().retryCounter === 1);
    // React's development double effects stop and start the same App: the check stays done. The
    // new start asks for the flag where it would check; that ask is the point to look from.
    const once = vi.spyOn(c, 'once');
    c.stop();
    c.start();
    await until(() => once.mock.calls.some(([flag]) => flag === 'schema-ahead-check'));
    expect(c.state.get().mode).toBe('error');
    expect(d.checkUpdate).toHaveBeenCalledTimes(1);
    c.stop();
  });

  it('an App that unmounts during start-up writes nothing more and leaves no timer', async () => {
    let release: (v: Awaited<ReturnType<typeof loadStore>>) => void = () => {};
    const held = new Promise<Awaited<ReturnType<typeof loadStore>>>((r) => {
      release = r;
    });
    await freshDatabase();
    const handle = await openStoreOnce();
    await upsertSetting(handle.db, 'current_book_id', 'first', 1);
    const real = await loadStore();
    // Records what the start-up reads of the load's result: a stopped one reads nothing.
    const read: PropertyKey[] = [];
    const watched = new Proxy(real, {
      get(target, key, receiver) {
        if (key !== 'then') read.push(key);
        return Reflect.get(target, key, receiver);
      },
    });
    const d = deps({ loadStore: () => held });
    const c = createRootController(d);
    c.start();
    c.stop();
    release(watched);
    // The start-up waited on the load before this test did, so past this line it has gone on.
    await held;
    expect(read).toEqual([]);
    expect(c.state.get().mode).toBe('loading');
    expect(c.state.get().store).toBeNull();
    expect(d.materialize).not.toHaveBeenCalled();
  });
});

describe('handlers of the root', () => {
  it('the session-expired text is always an error banner; an empty text clears', () => {
    const c = createRootController(deps());
    c.showBanner('Сессия устарела. Войдите ещё раз.', 'warning');
    expect(c.state.get().banner?.kind).toBe('error');
    c.showBanner('');
    expect(c.state.get().banner).toBeNull();
  });

  // A success banner stayed on every screen for as long as the window was open.
  it('closes a success banner after six seconds, unless another banner took its place', () => {
    vi.useFakeTimers();
    try {
      const c = createRootController(deps());
      c.showBanner('Импорт CSV: 6 операций из 6 строк.', 'success');
      vi.advanceTimersByTime(SUCCESS_BANNER_MS - 1);
      expect(c.state.get().banner?.kind).toBe('success');
      vi.advanceTimersByTime(1);
      expect(c.state.get().banner).toBeNull();
      c.showBanner('Готово.', 'success');
      c.showBanner('Не удалось: диск полон', 'error');
      vi.advanceTimersByTime(SUCCESS_BANNER_MS);
      expect(c.state.get().banner?.kind).toBe('error');
    } finally {
      vi.useRealTimers();
    }
  });

  it('navigating closes the overlay and leaves the account detail off other tabs', () => {
    const c = createRootController(deps());
    c.state.set({ overlay: { kind: 'new-tx' }, detailAccountId: 'acc' });
    c.navigateTo('accounts');
    expect(c.state.get()).toMatchObject({ overlay: null, activeTab: 'accounts', detailAccountId: 'acc' });
    c.navigateTo('diary');
    expect(c.state.get().detailAccountId).toBeNull();
  });
});
