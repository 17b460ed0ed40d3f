import { until } from '@base/testing';
import { newId } from '@data/ids';
import type { ReadyStore } from '@data/store';
import { createAccount } from '@repositories/accounts';
import { createBook } from '@repositories/books';
import { createCategory } from '@repositories/categories';
import { insertInSlices } from '@repositories/change-journal';
import { insertStamps } from '@repositories/row-writes';
import type { SQL } from 'drizzle-orm';
import { SQLiteAsyncDialect } from 'drizzle-orm/sqlite-core';
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { createGeneration, createScope } from '../lifecycle';
import { DEFAULT_OPERATIONS_FILTER } from '../operations-filter';
import { createAppStore, initialAppState } from '../state';
import { wrapStorage } from '../storage';
import { freshReadyStore } from '../testing';
import {
  type LoaderContext,
  loadBudgetsWithLegacyMigration,
  loadMoreTransactions,
  reloadBookData,
  reloadBooks,
  reloadOperationsList,
} from './book';

const dialect = new SQLiteAsyncDialect();

/** The store with its reads of the operations list held back while `hold` matches the statement. */
function gated(store: ReadyStore) {
  let hold: ((text: string) => boolean) | null = null;
  const waiting: (() => void)[] = [];
  const db = new Proxy(store.db, {
    get(target, prop, receiver) {
      if (prop !== 'all') return Reflect.get(target, prop, receiver);
      return async (q: SQL) => {
        const text = dialect.sqlToQuery(q).sql;
        if (hold?.(text)) await new Promise<void>((r) => waiting.push(r));
        return target.all(q);
      };
    },
  });
  return {
    store: { ...store, db } as ReadyStore,
    holdWhere(fn: ((text: string) => boolean) | null) {
      hold = fn;
    },
    release() {
      for (const r of waiting.splice(0)) r();
    },
    get held() {
      return waiting.length;
    },
  };
}

const waitUntil = (cond: () => boolean) => until(cond, { tries: 200 });

const readyBook = freshReadyStore;

function loaderContext(store: ReadyStore): LoaderContext {
  const scope = createScope();
  const state = createAppStore({ ...initialAppState('summary'), store, mode: 'ready' });
  return { state, scope, listGeneration: createGeneration(scope), dataGeneration: createGeneration(scope) };
}

/** Rows straight into the table: these tests read, so the journal can stay empty. */
async function addOperations(store: ReadyStore, n: number, extra: Record<string, unknown> = {}) {
  const accountId = store.account?.id;
  if (!accountId) throw new Error('the book has an account');
  const stamps = insertStamps(store.ctx());
  const rows = Array.from({ length: n }, (_, i) => ({
    id: newId(),
    book_id: store.book.id,
    account_id: accountId,
    category_id: null,
    counterparty_id: null,
    kind: 'expense',
    amount_minor: -(100 + i),
    currency: 'RUB',
    occurred_at: 1_700_000_000_000 + i * 60_000,
    description: `операция ${i}`,
    transfer_link_id: null,
    recurring_source_id: null,
    import_batch_id: null,
    is_pending: 0,
    status: 'completed',
    ...stamps,
    ...extra,
  }));
  await insertInSlices(store.db, 'transaction', rows);
}

let first: ReadyStore;
beforeAll(async () => {
  first = await readyBook();
});

/** A new book with one account in the shared database, as the open book of a store. */
async function bookStore(): Promise<ReadyStore> {
  const book = await createBook(
    first.db,
    { name: 'Книга', kind: 'personal', defaultCurrency: 'RUB' },
    first.ctx(),
  );
  const account = await createAccount(
    first.db,
    { bookId: book.id, name: 'Карта', kind: 'card', currency: 'RUB' },
    first.ctx(),
  );
  return { ...first, book, account, categories: [] } as ReadyStore;
}

describe('operations list paging', () => {
  let store: ReadyStore;
  beforeEach(async () => {
    store = await bookStore();
  });

  it('a full last page gives a cursor; the next page is empty and clears it', async () => {
    await addOperations(store, 200);
    const ctx = loaderContext(store);
    await reloadBookData(ctx, store, DEFAULT_OPERATIONS_FILTER);
    expect(ctx.state.get().transactions).toHaveLength(200);
    expect(ctx.state.get().transactionsTotal).toBe(200);
    expect(ctx.state.get().nextCursor).not.toBeNull();
    await loadMoreTransactions(ctx);
    expect(ctx.state.get().transactions).toHaveLength(200);
    expect(ctx.state.get().nextCursor).toBeNull();
    expect(ctx.state.get().loadingMore).toBe(false);
  });

  it('drops a slow next page that answers after the filter changed', async () => {
    await addOperations(store, 205);
    const g = gated(store);
    const ctx = loaderContext(g.store);
    await reloadBookData(ctx, g.store, DEFAULT_OPERATIONS_FILTER);
    expect(ctx.state.get().nextCursor).not.toBeNull();

    // The next page of the unfiltered list hangs in the host...
    g.holdWhere((sql) => sql.includes('"occurred_at" <') && sql.includes('LIMIT'));
    const more = loadMoreTransactions(ctx);
    await waitUntil(() => g.held === 1);
    g.holdWhere(null);
    // ...while the user searches for something that matches nothing.
    const filter = { ...DEFAULT_OPERATIONS_FILTER, search: 'нет такого' };
    await reloadBookData(ctx, g.store, filter);
    expect(ctx.state.get().transactions).toEqual([]);

    g.release();
    await more;
    const s = ctx.state.get();
    expect(s.transactions).toEqual([]);
    expect(s.nextCursor).toBeNull();
    expect(s.loadingMore).toBe(false);
  });

  it('drops an older reload that finishes after a newer one', async () => {
    await addOperations(store, 3);
    const g = gated(store);
    const ctx = loaderContext(g.store);
    g.holdWhere((sql) => sql.includes('count('));
    const older = reloadBookData(ctx, g.store, DEFAULT_OPERATIONS_FILTER);
    await waitUntil(() => g.held >= 1);
    g.holdWhere(null);
    await reloadBookData(ctx, g.store, { ...DEFAULT_OPERATIONS_FILTER, search: 'нет такого' });
    g.release();
    await older;
    expect(ctx.state.get().transactions).toEqual([]);
    expect(ctx.state.get().lastQuery?.search).toBe('нет такого');
  });

  it('a new filter reads only its page and count; a full reload it overtakes still sets the book data', async () => {
    await addOperations(store, 3);
    const g = gated(store);
    const ctx = loaderContext(g.store);
    await reloadBookData(ctx, g.store, DEFAULT_OPERATIONS_FILTER);
    const added = await createAccount(
      store.db,
      { bookId: store.book.id, name: 'Вклад', kind: 'savings', currency: 'RUB' },
      store.ctx(),
    );
    const reads: string[] = [];
    g.holdWhere((sql) => {
      reads.push(sql);
      return sql.includes('count(') && reads.length < 40;
    });
    const full = reloadBookData(ctx, g.store, DEFAULT_OPERATIONS_FILTER);
    await waitUntil(() => g.held >= 1);
    const before = reads.length;
    g.holdWhere((sql) => {
      reads.push(sql);
      return false;
    });
    const filter = { ...DEFAULT_OPERATIONS_FILTER, search: 'нет такого' };
    await reloadOperationsList(ctx, g.store, filter);
    expect(reads.length - before).toBe(2);
    g.release();
    await full;
    const s = ctx.state.get();
    expect(s.transactions).toEqual([]);
    expect(s.lastQuery?.search).toBe('нет такого');
    expect(s.accounts.map((a) => a.id)).toContain(added.id);
  });

  it('writes nothing once its scope ended (the App unmounted)', async () => {
    await addOperations(store, 2);
    const g = gated(store);
    const ctx = loaderContext(g.store);
    g.holdWhere(() => true);
    const run = reloadBookData(ctx, g.store, DEFAULT_OPERATIONS_FILTER);
    await waitUntil(() => g.held >= 1);
    ctx.scope.dispose();
    g.holdWhere(null);
    g.release();
    await run;
    expect(ctx.state.get().transactions).toEqual([]);
    expect(ctx.state.get().lastQuery).toBeNull();
  });

  it('a filter on a parent category lists the operations of its subcategories', async () => {
    const parent = await createCategory(
      store.db,
      { bookId: store.book.id, name: 'Дом', kind: 'expense' },
      store.ctx(),
    );
    const child = await createCategory(
      store.db,
      { bookId: store.book.id, name: 'Ремонт', kind: 'expense', parentId: parent.id },
      store.ctx(),
    );
    await addOperations(store, 2, { category_id: child.id });
    await addOperations(store, 1);
    const ctx = loaderContext(store);
    await reloadBookData(ctx, store, { ...DEFAULT_OPERATIONS_FILTER, categoryId: parent.id });
    expect(ctx.state.get().transactions.map((t) => t.category_id)).toEqual([child.id, child.id]);
  });
});

describe('legacy budgets', () => {
  it('migrates the valid entries of the legacy list and removes the key', async () => {
    const store = first;
    const cat = store.categories.find((c) => c.kind === 'expense');
    if (!cat) throw new Error('the seed has expense categories');
    const data = new Map<string, string>();
    const storage = {
      getItem: (k: string) => data.get(k) ?? null,
      setItem: (k: string, v: string) => data.set(k, v),
      removeItem: (k: string) => data.delete(k),
    } as unknown as Storage;
    const key = `quorva:budgets:${store.book.id}`;
    data.set(
      key,
      JSON.stringify([
        { id: 'a', targetType: 'category', categoryId: cat.id, capMinor: 500_00 },
        { id: 'b', targetType: 'category', categoryId: cat.id, capMinor: 700_00 },
        { id: 'c', targetType: 'category', categoryId: cat.id },
      ]),
    );
    const budgets = await loadBudgetsWithLegacyMigration(store, wrapStorage(storage));
    expect(budgets.map((b) => b.capMinor).sort()).toEqual([500_00, 700_00]);
    expect(data.has(key)).toBe(false);
  });
});

describe('book lists', () => {
  it("the open book's figures are asked while the book lists are still read, and sum as before", async () => {
    const store = await bookStore();
    await addOperations(store, 3);
    const g = gated(store);
    const sent: string[] = [];
    const db = new Proxy(g.store.db, {
      get(target, prop, receiver) {
        if (prop !== 'all') return Reflect.get(target, prop, receiver);
        return (q: SQL) => {
          sent.push(dialect.sqlToQuery(q).sql);
          return target.all(q);
        };
      },
    });
    g.holdWhere((text) => text.includes('FROM "book"'));
    const ctx = loaderContext(store);
    const done = reloadBooks(ctx, { ...g.store, db } as ReadyStore);
    await waitUntil(() => g.held === 2);
    // The lists are held: the open book's count and balances are on their way all the same.
    await waitUntil(() => sent.filter((t) => t.includes('FROM "transaction"')).length === 2);
    g.holdWhere(null);
    g.release();
    await done;
    // Three expenses of 100, 101 and 102 on an account opened at zero.
    expect(ctx.state.get().bookSummaries.get(store.book.id)).toMatchObject({
      accountsCount: 1,
      totals: new Map([['RUB', -303]]),
      totalOpsCount: 3,
    });
    expect(ctx.state.get().activeBooks.map((b) => b.id)).toContain(store.book.id);
  });
});
