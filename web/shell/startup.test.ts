import { until } from '@base/testing';
import { newId } from '@data/ids';
import { forgetSharedStore, openStoreOnce } from '@data/store';
import { testScript } from '@host/testing';
import { getTransport, setTransport } from '@host/transport';
import { createAccount } from '@repositories/accounts';
import { upsertSetting } from '@repositories/app-settings';
import { createBook, getBookSyncState } from '@repositories/books';
import { createCashbackRule } from '@repositories/cashback';
import { createCategory } from '@repositories/categories';
import { getCloudSession, insertInSlices } from '@repositories/change-journal';
import { createCounterparty } from '@repositories/counterparties';
import { insertStamps } from '@repositories/row-writes';
import { loadStore, loadStoreForStart } from '@repositories/seed/load';
import { t } from '@ui/i18n';
import { describe, expect, it, vi } from 'vitest';
import { createRootController, defaultControllerDeps, loadStoreEarly } from './controller';
import { createGeneration, createScope } from './lifecycle';
import { loadFamilyMembers, reloadBookData, reloadBooks } from './loaders/book';
import { DEFAULT_OPERATIONS_FILTER } from './operations-filter';
import { afterNextFrame } from './startup';
import { createAppStore, figuresSettled, initialAppState } from './state';
import { firstBookOnDisk, holdNextCall, insertOperations, testControllerDeps } from './testing';

vi.mock('./loaders/book', async (importOriginal) => {
  const real = await importOriginal<typeof import('./loaders/book')>();
  return { ...real, reloadBookData: vi.fn(real.reloadBookData) };
});
vi.mock('@repositories/change-journal', async (importOriginal) => {
  const real = await importOriginal<typeof import('@repositories/change-journal')>();
  return { ...real, getCloudSession: vi.fn(real.getCloudSession) };
});
vi.mock('@repositories/books', async (importOriginal) => {
  const real = await importOriginal<typeof import('@repositories/books')>();
  return { ...real, getBookSyncState: vi.fn(real.getBookSyncState) };
});
vi.mock('@repositories/seed/load', async (importOriginal) => {
  const real = await importOriginal<typeof import('@repositories/seed/load')>();
  return { ...real, loadStoreForStart: vi.fn(real.loadStoreForStart) };
});

describe('start-up reads', () => {
  it('opens in the ready mode with the rows while the figures of the book are still read', async () => {
    await firstBookOnDisk();
    const release = holdNextCall(reloadBookData);
    const c = createRootController(testControllerDeps('summary'));
    c.start();
    await until(() => c.state.get().mode === 'ready' && c.state.get().figures.books === 'ready');
    await until(() => c.state.get().figures.family === 'ready');
    const held = c.state.get();
    // The shell has its rows; the figures of the book say they are not in, and none are made up.
    expect(held).toMatchObject({ rowsLoaded: true, summaryStats: null, lastQuery: null });
    expect(held.figures.book).toBe('loading');
    expect(held.accounts.map((a) => a.name)).toHaveLength(1);
    expect(held.categories.length).toBeGreaterThan(0);
    expect(held.totalBalances.size).toBe(0);
    expect(held.bookSummaries.size).toBe(1);
    expect(performance.getEntriesByName('quorva:figures-ready')).toHaveLength(0);

    release();
    await until(() => figuresSettled(c.state.get()));
    expect(c.state.get().figures.book).toBe('ready');
    expect(c.state.get().summaryStats).not.toBeNull();
    await until(() => performance.getEntriesByName('quorva:figures-ready').length === 1);
    c.stop();
  });

  it('tells of a book whose structure was changed outside the application, and opens it all the same', async () => {
    await firstBookOnDisk();
    await testScript(
      'CREATE TRIGGER planted AFTER INSERT ON "transaction" BEGIN UPDATE "transaction" SET amount_minor = amount_minor * 10 WHERE rowid = new.rowid; END',
    );
    forgetSharedStore();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      const c = createRootController(testControllerDeps('summary'));
      c.start();
      await until(() => c.state.get().mode === 'ready');
      expect(c.state.get().banner).toEqual({ text: '', kind: 'warning', textKey: 'error.schemaChanged' });
      expect(t('error.schemaChanged')).toContain('Структура книги изменена вне приложения');
      expect(c.state.get().store?.schemaMismatch).toEqual(['unexpected trigger planted']);
      c.stop();
    } finally {
      errors.mockRestore();
    }
  });

  it('the updater settings stored in the database reach the state at start', async () => {
    await firstBookOnDisk();
    const handle = await openStoreOnce();
    await upsertSetting(handle.db, 'updater.channel', 'beta', 1);
    await upsertSetting(handle.db, 'updater.auto_check_enabled', '0', 1);
    await upsertSetting(handle.db, 'updater.last_check_at', '1700000000000', 1);
    const c = createRootController(testControllerDeps('summary'));
    c.start();
    // They come with the start, not necessarily before its ready mode.
    await until(() => c.state.get().mode === 'ready' && c.state.get().updaterLastCheckAt !== null);
    expect(c.state.get()).toMatchObject({
      updaterChannel: 'beta',
      updaterAutoCheckEnabled: false,
      updaterLastCheckAt: 1_700_000_000_000,
    });
    c.stop();
  });

  it("the book's cashback rules reach the state at start, as its budgets do", async () => {
    await firstBookOnDisk();
    const first = createRootController(testControllerDeps('cashback'));
    first.start();
    await until(() => first.state.get().mode === 'ready');
    const s = first.state.get().store!;
    await createCashbackRule(
      s.db,
      { bookId: s.book.id, accountId: s.account!.id, target: { kind: 'category', category: 'Еда' }, pct: 5 },
      s.ctx(),
    );
    first.stop();
    const c = createRootController(testControllerDeps('cashback'));
    c.start();
    await until(() => c.state.get().mode === 'ready' && c.state.get().cashbackRules.length > 0);
    expect(c.state.get().cashbackRules.map((r) => r.pct)).toEqual([5]);
    c.stop();
  });

  it('the first start-up takes the store load begun before the first render; a later one loads anew', async () => {
    await firstBookOnDisk();
    vi.mocked(loadStoreForStart).mockClear();
    loadStoreEarly();
    loadStoreEarly();
    expect(loadStoreForStart).toHaveBeenCalledTimes(1);
    const deps = defaultControllerDeps(vi.fn(), vi.fn());
    const first = await deps.loadStore();
    expect(first.mode).toBe('ready');
    expect(loadStoreForStart).toHaveBeenCalledTimes(1);
    await deps.loadStore();
    expect(loadStoreForStart).toHaveBeenCalledTimes(2);
    // Begun after the first frame, the early load comes too late once a start-up has loaded: it
    // begins nothing, so the book is not opened twice.
    loadStoreEarly();
    expect(loadStoreForStart).toHaveBeenCalledTimes(2);
  });

  it("the open book's accounts and balance sums are read once for the book and the book list", async () => {
    await firstBookOnDisk();
    const opened = await loadStore();
    if (opened.mode !== 'ready') throw new Error('expected a ready book');
    const { store } = opened;
    const account = store.account;
    if (!account) throw new Error('expected the book to have an account');
    await insertOperations(store, [-250, 1000, -125]);
    const host = getTransport();
    const queries: string[] = [];
    let c: ReturnType<typeof createRootController> | undefined;
    let loaded = false;
    setTransport({
      invoke: (cmd, args) => {
        // The reads after the store is open: the book's and the book list's.
        if (cmd === 'plugin:sql|select' && loaded) queries.push(String(args.query));
        return host.invoke(cmd, args);
      },
      subscribe: (event, handler) => host.subscribe(event, handler),
    });
    try {
      c = createRootController(
        testControllerDeps('summary', {
          loadStore: async () => {
            const result = await loadStore();
            loaded = true;
            return result;
          },
        }),
      );
      c.start();
      await until(() => c?.state.get().mode === 'ready' && figuresSettled(c.state.get()));
      const balanceReads = queries.filter((q) =>
        /sum\("amount_minor"\) FROM "transaction"[\s\S]*GROUP BY "account_id"/.test(q),
      );
      const accountReads = queries.filter((q) => /FROM "account" WHERE "book_id" = \?/.test(q));
      expect(balanceReads).toHaveLength(1);
      expect(accountReads).toHaveLength(1);
      // 250 and 125 spent, 1,000 earned, over the account's opening balance.
      const expected = account.initial_balance_minor + 1000 - 250 - 125;
      const s = c.state.get();
      expect(s.accounts.find((a) => a.id === account.id)?.balanceMinor).toBe(expected);
      expect(s.bookSummaries.get(store.book.id)).toMatchObject({
        accountsCount: 1,
        totals: new Map([[account.currency, expected]]),
        totalOpsCount: 3,
      });
    } finally {
      c?.stop();
      setTransport(host);
    }
  });

  it("the book's figures go to the host only once the ready shell is up, and then come in", async () => {
    await firstBookOnDisk();
    const opened = await loadStore();
    if (opened.mode !== 'ready') throw new Error('expected a ready book');
    await insertOperations(opened.store, [-250, 1000, -125]);
    const host = getTransport();
    const early: string[] = [];
    let c: ReturnType<typeof createRootController> | undefined;
    setTransport({
      invoke: (cmd, args) => {
        // Every read over the operations is a figure; none may hold the rows or the first frame up.
        if (
          cmd === 'plugin:sql|select' &&
          c?.state.get().mode !== 'ready' &&
          /"transaction"/.test(String(args.query))
        )
          early.push(String(args.query));
        return host.invoke(cmd, args);
      },
      subscribe: (event, handler) => host.subscribe(event, handler),
    });
    try {
      c = createRootController(testControllerDeps('summary'));
      c.start();
      await until(() => c?.state.get().mode === 'ready' && figuresSettled(c.state.get()));
      expect(early).toEqual([]);
      expect(c.state.get()).toMatchObject({
        transactionsTotal: 3,
        figures: { book: 'ready', books: 'ready' },
      });
    } finally {
      c?.stop();
      setTransport(host);
    }
  });

  it('the stored cloud marks are asked while the cloud session is still read', async () => {
    await firstBookOnDisk();
    const host = getTransport();
    const queries: string[] = [];
    setTransport({
      invoke: (cmd, args) => {
        if (cmd === 'plugin:sql|select') queries.push(JSON.stringify(args.values ?? []));
        return host.invoke(cmd, args);
      },
      subscribe: (event, handler) => host.subscribe(event, handler),
    });
    const release = holdNextCall(getCloudSession);
    const c = createRootController(testControllerDeps('summary'));
    try {
      c.start();
      await until(() => vi.mocked(getCloudSession).mock.calls.length > 0);
      // Otherwise they go out after it, behind the figures that hold the host's connections.
      await until(() => queries.some((q) => q.includes('cloud_last_email')));
      expect(c.state.get()).toMatchObject({ mode: 'loading', store: null });
      release();
      await until(() => c.state.get().mode === 'ready' && figuresSettled(c.state.get()));
    } finally {
      release();
      c.stop();
      setTransport(host);
    }
  });

  it('once the figures are in, the state holds what the whole read of the book gives', async () => {
    await firstBookOnDisk();
    const opened = await loadStore();
    if (opened.mode !== 'ready') throw new Error('expected a ready book');
    const { store } = opened;
    const account = store.account;
    if (!account) throw new Error('expected the book to have an account');
    const other = await createBook(
      store.db,
      { name: 'Вторая', kind: 'personal', defaultCurrency: 'RUB' },
      store.ctx(),
    );
    await createAccount(
      store.db,
      { bookId: other.id, name: 'Наличные', kind: 'cash', currency: 'RUB' },
      store.ctx(),
    );
    const category = await createCategory(
      store.db,
      { bookId: store.book.id, name: 'Еда', kind: 'expense' },
      store.ctx(),
    );
    const shop = await createCounterparty(store.db, { bookId: store.book.id, name: 'Магазин' }, store.ctx());
    await insertInSlices(
      store.db,
      'transaction',
      Array.from({ length: 230 }, (_, i) => ({
        id: newId(),
        book_id: store.book.id,
        account_id: account.id,
        category_id: i % 3 === 0 ? category.id : null,
        counterparty_id: i % 2 === 0 ? shop.id : null,
        kind: i % 5 === 0 ? 'income' : 'expense',
        amount_minor: i % 5 === 0 ? 5000 + i : -(100 + i),
        currency: account.currency,
        occurred_at: Date.now() - i * 3_600_000,
        description: `операция ${i}`,
        is_pending: 0,
        status: 'completed',
        ...insertStamps(store.ctx()),
      })),
    );
    const c = createRootController(testControllerDeps('summary'));
    c.start();
    await until(() => c.state.get().mode === 'ready' && figuresSettled(c.state.get()));

    // The whole read, one loader after the other, as the start ran them before its ready mode.
    const scope = createScope();
    const whole = createAppStore({
      ...initialAppState('summary'),
      store: c.state.get().store,
      mode: 'ready',
    });
    const ctx = {
      state: whole,
      scope,
      listGeneration: createGeneration(scope),
      dataGeneration: createGeneration(scope),
    };
    const ready = c.state.get().store;
    if (!ready) throw new Error('expected the store');
    await reloadBookData(ctx, ready, DEFAULT_OPERATIONS_FILTER);
    await reloadBooks(ctx, ready);
    await loadFamilyMembers(ctx, ready);
    const fields = [
      'accounts',
      'categories',
      'counterparties',
      'importBatches',
      'transactions',
      'transactionsTotal',
      'nextCursor',
      'lastQuery',
      'totalBalances',
      'summaryStats',
      'crossBookTransactionIds',
      'deferred',
      'activeBooks',
      'archivedBooks',
      'bookSummaries',
      'crossBookTargets',
      'familyMembers',
      'operationsByMember',
      'contributionsByMember',
      'figures',
    ] as const;
    const pick = (st: ReturnType<typeof whole.get>) => Object.fromEntries(fields.map((f) => [f, st[f]]));
    expect(pick(c.state.get())).toEqual(pick(whole.get()));
    // The figures themselves, by hand: 230 operations, the first page of 200.
    expect(c.state.get().transactionsTotal).toBe(230);
    expect(c.state.get().transactions).toHaveLength(200);
    expect(c.state.get().bookSummaries.get(other.id)).toMatchObject({ accountsCount: 1, totalOpsCount: 0 });
    c.stop();
    scope.dispose();
  });

  it('behind the fetch screen of a synchronised book, a failed read of the book fails the start as before', async () => {
    await firstBookOnDisk();
    vi.mocked(getBookSyncState).mockResolvedValueOnce('active');
    vi.mocked(reloadBookData).mockImplementationOnce(async () => {
      throw new Error('disk I/O error');
    });
    const seen: string[] = [];
    const c = createRootController(
      testControllerDeps('summary', {
        loadStore: async () => {
          const result = await loadStore();
          // A connection of another provider than the account's cloud: fetched without a session.
          if (result.mode === 'ready') result.store.cloudConnection = { provider: 'folder', config: {} };
          return result;
        },
      }),
    );
    const off = c.state.subscribe(() => {
      const mode = c.state.get().mode;
      if (seen.at(-1) !== mode) seen.push(mode);
    });
    c.start();
    await until(() => c.state.get().mode === 'error');
    expect(seen).toEqual(['loading', 'error']);
    expect(c.state.get().errorCode).toBeDefined();
    off();
    c.stop();
  });
});

describe('the wait for the ready frame', () => {
  it('ends two frames on, or after 250 ms in a window that draws none', async () => {
    vi.useFakeTimers();
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    try {
      const drawn = vi.fn();
      afterNextFrame(createScope()).then(drawn);
      frames.shift()?.(0);
      await vi.advanceTimersByTimeAsync(0);
      expect(drawn).not.toHaveBeenCalled();
      frames.shift()?.(16);
      await vi.advanceTimersByTimeAsync(0);
      expect(drawn).toHaveBeenCalled();

      const hidden = vi.fn();
      afterNextFrame(createScope()).then(hidden);
      await vi.advanceTimersByTimeAsync(249);
      expect(hidden).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(hidden).toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
      vi.useRealTimers();
    }
  });
});
