// The controller's host-facing parts for tests: the real store over the headless host, no updates
// to find and no repeating rules to make.
import { newId } from '@data/ids';
import type { ReadyStore } from '@data/store';
import { insertInSlices } from '@repositories/change-journal';
import { insertStamps } from '@repositories/row-writes';
import { loadStoreForStart } from '@repositories/seed/load';
import { vi } from 'vitest';
import type { ControllerDeps } from './controller';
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
