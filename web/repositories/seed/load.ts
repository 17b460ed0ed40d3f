// The store's load with the first-book bootstrap in place: the entry the root controller and the
// page's providers use for a ready start. The ready store's cloud connection is read through the
// journal's accessor, which puts its access token back from the secret store.
import { type LoadResult, loadStore as loadStoreWith, type ReadyStore, type Store } from '@data/store';
import { listAccounts } from '@repositories/accounts';
import {
  type BookSyncState,
  getBookSyncState,
  listActiveBooks,
  listArchivedBooks,
} from '@repositories/books';
import { listCategories } from '@repositories/categories';
import {
  type CloudSession,
  cloudConnectionOf,
  getCloudLastEmail,
  getCloudSession,
  getLastSyncAt,
} from '@repositories/change-journal';
import { listCounterparties } from '@repositories/counterparties';
import type { AccountRow, BookRow, CategoryRow, CounterpartyRow } from '@repositories/rows';
import type { DefaultBook } from './bootstrap';

function fetchBootstrap() {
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
  return seed;
}

export async function loadStore(): Promise<LoadResult> {
  const seed = fetchBootstrap();
  return loadStoreWith(
    async (...args) => (await seed).ensureDefaultBook(...args),
    // The start's settings read brought the stored connection.
    (_db, stored) => cloudConnectionOf(stored),
  );
}

/** What the start reads of its open book before its ready mode: the rows and the cloud marks. */
export interface OpenBookRows {
  bookId: string;
  accounts: Promise<AccountRow[]>;
  categories: Promise<CategoryRow[]>;
  counterparties: Promise<CounterpartyRow[]>;
  /** The active and the archived books. */
  books: Promise<[BookRow[], BookRow[]]>;
  cloudLastEmail: Promise<string | null>;
  lastSyncAt: Promise<number | null>;
  cloudSession: Promise<CloudSession | null>;
  syncState: Promise<BookSyncState>;
}

/** The open book's rows and cloud marks, asked at once; each failure reaches its taker. */
export function readOpenBookRows(db: ReadyStore['db'], bookId: string): OpenBookRows {
  const rows: OpenBookRows = {
    bookId,
    accounts: listAccounts(db, bookId),
    categories: listCategories(db, bookId),
    counterparties: listCounterparties(db, bookId),
    books: Promise.all([listActiveBooks(db), listArchivedBooks(db)]),
    cloudLastEmail: getCloudLastEmail(db),
    lastSyncAt: getLastSyncAt(db, bookId),
    cloudSession: getCloudSession(db),
    syncState: getBookSyncState(db, bookId),
  };
  for (const read of Object.values(rows)) if (read instanceof Promise) read.catch(() => {});
  return rows;
}

/**
 * The load of a start: as loadStore, with the open book's rows and cloud marks sent beside the
 * bootstrap, which takes the first book's accounts and categories from them.
 */
export async function loadStoreForStart(): Promise<LoadResult<OpenBookRows>> {
  const seed = fetchBootstrap();
  let rows: OpenBookRows | undefined;
  return loadStoreWith(
    async (db, ctx, device, language, books): Promise<DefaultBook> => {
      const known = rows && rows.bookId === books?.[0]?.id ? rows : undefined;
      const made = await (await seed).ensureDefaultBook(db, ctx, device, language, books, known);
      // Restyled categories were read again: the start shows those.
      if (known && made.backfilledCategoryStyles > 0) known.categories = Promise.resolve(made.categories);
      return made;
    },
    // The start's settings read brought the stored connection.
    (_db, stored) => cloudConnectionOf(stored),
    (db, bookId) => {
      rows = readOpenBookRows(db, bookId);
      return rows;
    },
  );
}

export async function loadStoreOrHandle(): Promise<ReadyStore | Store> {
  const result = await loadStore();
  return result.mode === 'ready' ? result.store : result.handle;
}
