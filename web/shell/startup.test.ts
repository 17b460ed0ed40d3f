import { openStoreOnce } from '@data/store';
import { freshDatabase } from '@data/testing';
import { loadStore } from '@repositories/seed/load';
import { upsertSetting } from '@repositories/shared';
import { describe, expect, it, vi } from 'vitest';
import { createRootController, defaultControllerDeps, loadStoreEarly } from './controller';
import { reloadBookData } from './loaders/book';
import { holdNextCall, testControllerDeps } from './testing';

vi.mock('./loaders/book', async (importOriginal) => {
  const real = await importOriginal<typeof import('./loaders/book')>();
  return { ...real, reloadBookData: vi.fn(real.reloadBookData) };
});
vi.mock('@repositories/seed/load', async (importOriginal) => {
  const real = await importOriginal<typeof import('@repositories/seed/load')>();
  return { ...real, loadStore: vi.fn(real.loadStore) };
});

async function until(cond: () => boolean) {
  for (let i = 0; i < 500 && !cond(); i++) await new Promise((r) => setTimeout(r, 10));
  expect(cond()).toBe(true);
}

async function bookOnDisk() {
  await freshDatabase();
  const handle = await openStoreOnce();
  await upsertSetting(handle.db, 'current_book_id', 'first', 1);
}

describe('start-up reads', () => {
  it('the book lists, the family and the settings are read while the book itself still is', async () => {
    await bookOnDisk();
    const release = holdNextCall(reloadBookData);
    const c = createRootController(testControllerDeps('summary'));
    const initial = c.state.get();
    c.start();
    await until(
      () =>
        c.state.get().bookSummaries.size === 1 &&
        c.state.get().operationsByMember !== initial.operationsByMember,
    );
    expect(c.state.get()).toMatchObject({ mode: 'loading', accounts: [], summaryStats: null });

    release();
    await until(() => c.state.get().mode === 'ready');
    expect(c.state.get().accounts).toHaveLength(1);
    expect(c.state.get().summaryStats).not.toBeNull();
    c.stop();
  });

  it('the first start-up takes the store load begun before the first render; a later one loads anew', async () => {
    await bookOnDisk();
    vi.mocked(loadStore).mockClear();
    loadStoreEarly();
    loadStoreEarly();
    expect(loadStore).toHaveBeenCalledTimes(1);
    const deps = defaultControllerDeps(vi.fn(), vi.fn());
    const first = await deps.loadStore();
    expect(first.mode).toBe('ready');
    expect(loadStore).toHaveBeenCalledTimes(1);
    await deps.loadStore();
    expect(loadStore).toHaveBeenCalledTimes(2);
  });
});
