// The store's load with the first-book bootstrap in place: the entry the root controller and the
// page's providers use for a ready start. The ready store's cloud connection is read through the
// journal's accessor, which puts its access token back from the secret store.
import { type LoadResult, loadStore as loadStoreWith, type ReadyStore, type Store } from '@data/store';
import { getCloudConnection } from '@repositories/change-journal';

export async function loadStore(): Promise<LoadResult> {
  // The bootstrap is fetched while the store opens, its own imports beside it rather than a
  // round of the busy page after it.
  const seed = import('./bootstrap');
  seed.catch(() => {});
  for (const beside of [
    import('@repositories/journal'),
    import('@base/icon-keys'),
    import('@base/color-keys'),
  ])
    beside.catch(() => {});
  return loadStoreWith(
    async (...args) => (await seed).ensureDefaultBook(...args),
    (db) => getCloudConnection(db),
  );
}

export async function loadStoreOrHandle(): Promise<ReadyStore | Store> {
  const result = await loadStore();
  return result.mode === 'ready' ? result.store : result.handle;
}
