// The controller's host-facing parts for tests: the real store over the headless host, no updates
// to find and no repeating rules to make.
import { until } from '@base/testing';
import { newId } from '@data/ids';
import { openStoreOnce, type ReadyStore } from '@data/store';
import { freshDatabase } from '@data/testing';
import { upsertSetting } from '@repositories/app-settings';
import { insertInSlices } from '@repositories/change-journal';
import { insertStamps } from '@repositories/row-writes';
import { loadStore, loadStoreForStart } from '@repositories/seed/load';
import { vi } from 'vitest';
import { type ControllerDeps, createRootController, type RootController } from './controller';
import { figuresSettled } from './state';
import type { TabKey } from './tabs';

export function testControllerDeps(initialTab: TabKey, over: Partial<ControllerDeps> = {}): ControllerDeps {
  return {
    onSwitchBook: vi.fn(),
    onReloadBook: vi.fn(),
    loadStore: loadStoreForStart,
    appVersion: async () => '1.0.3',
    isDesktopShell: true,
    storeBuild: false,
    checkUpdate: vi.fn(async () => ({ available: false })),
    installUpdate: vi.fn(async () => null),
    materialize: vi.fn(async () => ({ created: 0 })),
    now: () => Date.now(),
    initialTab,
    ...over,
  };
}

/**
 * Holds the next call of a mocked async function (the real one still runs once released);
 * answers the release.
 */
export function holdNextCall<A extends unknown[], R>(fn: (...args: A) => Promise<R>): () => void {
  const mocked = vi.mocked(fn);
  const real = mocked.getMockImplementation();
  let release = () => {};
  const held = new Promise<void>((r) => {
    release = r;
  });
  mocked.mockImplementationOnce(async (...args: A) => {
    await held;
    return real?.(...args) as R;
  });
  return release;
}

/** Completed operations of these signed amounts on the store's account, a minute apart, newest first. */
export async function insertOperations(store: ReadyStore, amounts: readonly number[]): Promise<void> {
  const account = store.account;
  if (!account) throw new Error('expected the book to have an account');
  await insertInSlices(
    store.db,
    'transaction',
    amounts.map((amount, i) => ({
      id: newId(),
      book_id: store.book.id,
      account_id: account.id,
      kind: amount > 0 ? 'income' : 'expense',
      amount_minor: amount,
      currency: account.currency,
      occurred_at: Date.now() - (i + 1) * 60_000,
      description: `операция ${i}`,
      is_pending: 0,
      status: 'completed',
      ...insertStamps(store.ctx()),
    })),
  );
}

/**
 * A started controller over a fresh database with its first book open, once the book is ready and
 * its figures are in, as the start leaves it (`wait` polls; `until` unless a test steps its own
 * way); stopped again when they never come, so that no start outlives its test.
 */
export async function startedOnFreshBook(
  deps: ControllerDeps,
  wait: (cond: () => boolean) => Promise<unknown> = until,
): Promise<RootController> {
  await firstBookOnDisk();
  const controller = createRootController(deps);
  controller.start();
  try {
    await wait(() => controller.state.get().mode === 'ready' && figuresSettled(controller.state.get()));
  } catch (e) {
    controller.stop();
    throw e;
  }
  return controller;
}

/** A fresh database whose first book the next start opens. */
export async function firstBookOnDisk(): Promise<void> {
  await freshDatabase();
  const handle = await openStoreOnce();
  await upsertSetting(handle.db, 'current_book_id', 'first', 1);
}

/** The store of a fresh database's first book, loaded as the start loads it. */
export async function freshReadyStore(): Promise<ReadyStore> {
  await firstBookOnDisk();
  const result = await loadStore();
  if (result.mode !== 'ready') throw new Error('expected a ready start');
  return result.store;
}
