import { until } from '@base/testing';
// The first frame's load leaves out what no first screen shows; a screen's ask brings it, equal to
// what a load of the whole book reads.
import { newId } from '@data/ids';
import type { ReadyStore } from '@data/store';
import { createCategory } from '@repositories/categories';
import { insertInSlices } from '@repositories/change-journal';
import { createCounterparty } from '@repositories/counterparties';
import { insertStamps } from '@repositories/row-writes';
import type { SQL } from 'drizzle-orm';
import { SQLiteAsyncDialect } from 'drizzle-orm/sqlite-core';
import { beforeEach, describe, expect, it } from 'vitest';
import { createGeneration, createScope } from '../lifecycle';
import { DEFAULT_OPERATIONS_FILTER } from '../operations-filter';
import { type AppState, createAppStore, DEFERRED_SLICES, initialAppState } from '../state';
import { freshReadyStore } from '../testing';
import { type LoaderContext, loadDeferredSlices, reloadBookData, reloadTouched, touchedBy } from './book';

const dialect = new SQLiteAsyncDialect();
const T1 = 1_700_000_000_000;
const MIN = 60_000;

/** The store whose statements are recorded, and held back while `hold` matches them. */
function watched(store: ReadyStore) {
  const seen: string[] = [];
  let hold: ((text: string) => boolean) | null = null;
  const waiting: (() => void)[] = [];
  const db = new Proxy(store.db, {
    get(target, prop, receiver) {
      if (prop !== 'all') return Reflect.get(target, prop, receiver);
      return async (q: SQL) => {
        const text = dialect.sqlToQuery(q).sql;
        seen.push(text);
        if (hold?.(text)) await new Promise<void>((r) => waiting.push(r));
        return target.all(q);
      };
    },
  });
  return {
    store: { ...store, db } as ReadyStore,
    seen,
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

function context(store: ReadyStore, deferred?: AppState['deferred']): LoaderContext {
  const scope = createScope();
  const state = createAppStore({
    ...initialAppState('summary'),
    store,
    mode: 'ready',
    ...(deferred ? { deferred } : {}),
  });
  return { state, scope, listGeneration: createGeneration(scope), dataGeneration: createGeneration(scope) };
}

const settled = (cond: () => boolean) => until(cond, { tries: 300 });

interface Book {
  store: ReadyStore;
  food: string;
  shop: string;
}

let book: Book;

async function operation(
  b: Book,
  amountMinor: number,
  at: number,
  category: string | null,
  cp: string | null,
) {
  const row = {
    id: newId(),
    book_id: b.store.book.id,
    account_id: b.store.account?.id ?? null,
    category_id: category,
    counterparty_id: cp,
    kind: amountMinor < 0 ? 'expense' : 'income',
    amount_minor: amountMinor,
    currency: 'RUB',
    occurred_at: at,
    description: null,
    is_pending: 0,
    status: 'completed',
    ...insertStamps(b.store.ctx()),
  };
  await insertInSlices(b.store.db, 'transaction', [row]);
  return row;
}

beforeEach(async () => {
  const store = await freshReadyStore();
  const bookId = store.book.id;
  const food = (await createCategory(store.db, { bookId, name: 'Еда', kind: 'expense' }, store.ctx())).id;
  const shop = (await createCounterparty(store.db, { bookId, name: 'Магазин' }, store.ctx())).id;
  book = { store, food, shop };
  await operation(book, -1_000, T1, food, shop);
  await operation(book, -300, T1 + MIN, food, null);
  await operation(book, 5_000, T1 + 2 * MIN, null, shop);
  await insertInSlices(store.db, 'import_batch', [
    {
      id: newId(),
      book_id: bookId,
      source: 'csv',
      file_name: 'выписка.csv',
      record_count: 3,
      imported_at: T1,
      status: 'applied',
      ...insertStamps(store.ctx()),
    },
  ]);
});

/** The figures per category or counterparty group by it. */
const keyedAllTime = (text: string) => /GROUP BY "(category|counterparty)_id"/.test(text);

describe('the slices the first frame leaves out', () => {
  it('are not read at start; an ask brings what a load of the whole book reads', async () => {
    const w = watched(book.store);
    const ctx = context(w.store);
    await reloadBookData(ctx, w.store, DEFAULT_OPERATIONS_FILTER);
    const first = ctx.state.get();
    expect(first.deferred).toEqual({ allTime: 'waiting', importBatches: 'waiting' });
    expect(first.summaryStats?.categoryStatsAllTime.size).toBe(0);
    expect(first.summaryStats?.counterpartyStatsAllTime.size).toBe(0);
    expect(first.importBatches).toEqual([]);
    // Only this month's figures per key are read, and the book has none this month.
    expect(w.seen.filter((t) => keyedAllTime(t) && !t.includes('"occurred_at" >='))).toEqual([]);
    expect(w.seen.some((t) => t.includes('"import_batch"'))).toBe(false);

    await loadDeferredSlices(ctx, w.store, DEFERRED_SLICES);
    const s = ctx.state.get();
    const shopStats = {
      counterpartyId: book.shop,
      txCount: 2,
      totalIncomeMinor: 5_000,
      totalExpenseMinor: -1_000,
    };
    expect(s.deferred).toEqual({ allTime: 'ready', importBatches: 'ready' });
    expect(s.summaryStats?.categoryStatsAllTime.get(book.food)).toEqual({ count: 2, sumMinor: 1_300 });
    expect(s.summaryStats?.counterpartyStatsAllTime.get(book.shop)).toEqual(shopStats);
    expect(s.summaryStats?.lastUsedByCategory.get(book.food)).toBe(T1 + MIN);
    expect(s.summaryStats?.lastUsedByCounterparty.get(book.shop)).toBe(T1 + 2 * MIN);
    expect(s.counterparties.find((c) => c.id === book.shop)?.stats).toEqual(shopStats);
    expect(s.importBatches.map((b) => [b.file_name, b.record_count])).toEqual([['выписка.csv', 3]]);

    const whole = context(book.store, { allTime: 'ready', importBatches: 'ready' });
    await reloadBookData(whole, book.store, DEFAULT_OPERATIONS_FILTER);
    const all = whole.state.get();
    expect(s.summaryStats).toEqual(all.summaryStats);
    expect(s.counterparties).toEqual(all.counterparties);
    expect(s.importBatches).toEqual(all.importBatches);
  });

  it('are read again when a change is reloaded while the ask reads them', async () => {
    const w = watched(book.store);
    const ctx = context(w.store);
    await reloadBookData(ctx, w.store, DEFAULT_OPERATIONS_FILTER);
    // The ask's read of every category's last use waits until the change below is written.
    w.holdWhere(
      (t) =>
        t.includes('max("occurred_at")') && t.includes('"category_id"') && !t.includes('"category_id" IN ('),
    );
    const ask = loadDeferredSlices(ctx, w.store, ['allTime']);
    await settled(() => w.held > 0);
    const added = await operation(book, -200, T1 + 3 * MIN, book.food, book.shop);
    w.holdWhere(null);
    await reloadTouched(ctx, w.store, DEFAULT_OPERATIONS_FILTER, touchedBy([added]));
    w.release();
    await ask;
    const s = ctx.state.get();
    expect(s.deferred.allTime).toBe('ready');
    expect(s.summaryStats?.categoryStatsAllTime.get(book.food)).toEqual({ count: 3, sumMinor: 1_500 });
    expect(s.summaryStats?.lastUsedByCategory.get(book.food)).toBe(T1 + 3 * MIN);
    expect(s.summaryStats?.counterpartyStatsAllTime.get(book.shop)).toEqual({
      counterpartyId: book.shop,
      txCount: 3,
      totalIncomeMinor: 5_000,
      totalExpenseMinor: -1_200,
    });
  });

  it('stay fresh after an ask: a full reload reads them with the rest', async () => {
    const ctx = context(book.store);
    await reloadBookData(ctx, book.store, DEFAULT_OPERATIONS_FILTER);
    await loadDeferredSlices(ctx, book.store, DEFERRED_SLICES);
    await operation(book, -50, T1 + 4 * MIN, book.food, null);
    await reloadBookData(ctx, book.store, DEFAULT_OPERATIONS_FILTER);
    const s = ctx.state.get();
    expect(s.deferred).toEqual({ allTime: 'ready', importBatches: 'ready' });
    expect(s.summaryStats?.categoryStatsAllTime.get(book.food)).toEqual({ count: 3, sumMinor: 1_350 });
    expect(s.importBatches).toHaveLength(1);
  });
});
