// The store's load with the first-book bootstrap in place: the entry the root controller and the
// page's providers use for a ready start.
import {
  type LoadResult,
  loadStoreOrHandle as loadStoreOrHandleWith,
  loadStore as loadStoreWith,
  type ReadyStore,
  type Store,
} from '@data/store';
import { ensureDefaultBook } from './index';

export const loadStore = (): Promise<LoadResult> => loadStoreWith(ensureDefaultBook);

export const loadStoreOrHandle = (): Promise<ReadyStore | Store> => loadStoreOrHandleWith(ensureDefaultBook);
