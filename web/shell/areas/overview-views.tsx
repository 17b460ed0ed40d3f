// The overview area's screens and overlays but the summary, loaded with the first of them. Each
// wrapper picks its properties from the root's state and builds its handlers from the overview
// actions.

import type { ReadyStore } from '@data/store';
import type { ReadPage } from '@operations/OperationsTable';
import type { AccountPayload } from '@overview/AccountDrawer';
import type { AccountMonthFigures } from '@overview/account-month';
import { type AccountTrend, loadAccountBalanceTrend, type TrendPeriod } from '@overview/accounts';
import {
  type AnalyticsData,
  boundRange,
  buildAnalyticsFromTransactions,
  currentRange,
  loadAnalyticsData,
  previousRange,
} from '@overview/analytics';
import { useAnalyticsPeriodState } from '@overview/analytics-period';
import type { FlowPeriod } from '@overview/cash-flow-buckets';
import type { TransactionRow } from '@repositories/rows';
import { listTransactions, type TransactionFilter } from '@repositories/transactions';
import { useLocale, useTranslate } from '@ui/i18n';
import { ScreenLoader } from '@ui/loaders';
import { DEFAULT_OPERATIONS_FILTER, type OperationsFilter } from '@ui/period';
import { Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { createCompanyLookup, lookupOffered } from '../actions/company-lookup';
import { createOverviewActions, movedToKindText } from '../actions/overview';
import type { RootController } from '../controller';
import {
  type AccountPage,
  accountQuery,
  countAccountRows,
  loadAccountFirstPage,
  loadAccountFlow,
  loadAccountMonthFigures,
  loadAccountNextPage,
} from '../loaders/account-detail';
import { readListPage } from '../loaders/list-page';
import type { OverlayProps, ScreenProps } from '../screens';
import { type AccountWithBalance, type AppOverlay, type MemberPair, useAppState } from '../state';
import { ALL_TIME, NO_SLICES, useDeferredSlices } from './deferred';
import { lazyNamed } from './lazy';
import { openOperationRow } from './open-operation';

const AnalyticsPeriodChip = lazyNamed(() => import('@overview/AnalyticsScreen'), 'AnalyticsPeriodChip');
const AnalyticsScreen = lazyNamed(() => import('@overview/AnalyticsScreen'), 'AnalyticsScreen');
const AnalyticsView = lazyNamed(() => import('@overview/AnalyticsScreen'), 'AnalyticsView');
const AccountDetailPage = lazyNamed(() => import('./account-detail-page'), 'AccountDetailPage');
const AccountDrawer = lazyNamed(() => import('@overview/AccountDrawer'), 'AccountDrawer');
const AccountsScreen = lazyNamed(() => import('@overview/AccountsScreen'), 'AccountsScreen');
const AccountsLoading = lazyNamed(() => import('@overview/AccountsLoading'), 'AccountsLoading');
const BudgetDrawer = lazyNamed(() => import('@overview/BudgetDrawer'), 'BudgetDrawer');
const BudgetsScreen = lazyNamed(() => import('@overview/BudgetsScreen'), 'BudgetsScreen');
const CashbackDrawer = lazyNamed(() => import('@overview/CashbackDrawer'), 'CashbackDrawer');
const CashbackScreen = lazyNamed(() => import('@overview/CashbackScreen'), 'CashbackScreen');
const CategoryDrawer = lazyNamed(() => import('@overview/TreeDrawers'), 'CategoryDrawer');
const CounterpartyDrawer = lazyNamed(() => import('@overview/TreeDrawers'), 'CounterpartyDrawer');
const CategoriesScreen = lazyNamed(() => import('@overview/TreeScreens'), 'CategoriesScreen');
const CounterpartiesScreen = lazyNamed(() => import('@overview/TreeScreens'), 'CounterpartiesScreen');

/** One wrapper serving several overlay kinds. */
interface OverlayOf<K extends AppOverlay['kind']> {
  controller: RootController;
  overlay: Extract<AppOverlay, { kind: K }>;
}

/** The overview handlers of one controller, made once per App. */
const actionsByController = new WeakMap<RootController, ReturnType<typeof createOverviewActions>>();
export function overviewActions(controller: RootController) {
  let a = actionsByController.get(controller);
  if (!a) {
    a = createOverviewActions(controller);
    actionsByController.set(controller, a);
  }
  return a;
}

export function AnalyticsTab({ controller }: ScreenProps) {
  const s = controller.state;
  const store = useAppState(s, (x) => x.store);
  const categories = useAppState(s, (x) => x.categories);
  const counterparties = useAppState(s, (x) => x.counterparties);
  const changeCounter = useAppState(s, (x) => x.changeCounter);
  const periodState = useAnalyticsPeriodState();
  const t = useTranslate();
  const { locale } = useLocale();
  const [data, setData] = useState<AnalyticsData | null>(null);
  const { period, customFrom, customTo, analyticsCustom } = periodState;
  // biome-ignore lint/correctness/useExhaustiveDependencies: a change in the book reloads the figures
  useEffect(() => {
    if (!store) return;
    let alive = true;
    loadAnalyticsData({
      db: store.db,
      bookId: store.book.id,
      periodState: { period, customFrom, customTo, analyticsCustom },
      categories,
      counterparties,
      now: Date.now(),
      t,
      locale,
      currency: store.book.default_currency,
    }).then(
      (d) => {
        if (alive) setData(d);
      },
      (e) => console.error('[analytics] load failed', e),
    );
    return () => {
      alive = false;
    };
  }, [
    store,
    period,
    customFrom,
    customTo,
    analyticsCustom,
    categories,
    counterparties,
    changeCounter,
    t,
    locale,
  ]);
  return (
    <AnalyticsScreen
      categories={categories}
      counterparties={counterparties}
      data={data}
      periodState={periodState}
      onOpenOperations={(filter) => {
        controller.setOperationsFilter(filter);
        controller.navigateTo('diary');
      }}
    />
  );
}

/**
 * One account's analytics, computed in memory from the operations of the chosen period and the one
 * compared with: only those are read, and only while the tab is shown.
 */
function AccountAnalytics({
  store,
  accountId,
  categories,
  counterparties,
  changeCounter,
}: {
  store: ReadyStore;
  accountId: string;
  categories: Parameters<typeof buildAnalyticsFromTransactions>[2];
  counterparties: Parameters<typeof buildAnalyticsFromTransactions>[3];
  changeCounter: number;
}) {
  const periodState = useAnalyticsPeriodState();
  const t = useTranslate();
  const { locale } = useLocale();
  const [ops, setOps] = useState<{ key: string; rows: TransactionRow[] } | null>(null);
  const key = JSON.stringify([periodState, changeCounter]);
  // biome-ignore lint/correctness/useExhaustiveDependencies: the key names the period and the book state
  useEffect(() => {
    let alive = true;
    const now = Date.now();
    const cur = boundRange(currentRange(periodState, now), now);
    const prev = previousRange(periodState, now);
    const fromAt =
      periodState.period === 'all' ? undefined : Math.min(cur.fromAt, prev?.fromAt ?? cur.fromAt);
    listTransactions(store.db, {
      bookId: store.book.id,
      accountId,
      ...(fromAt !== undefined ? { fromAt } : {}),
      toAt: cur.toAt,
      limit: 'unbounded',
    }).then(
      (rows) => {
        if (alive) setOps({ key, rows });
      },
      (e) => console.error('[account-detail] load failed', e),
    );
    return () => {
      alive = false;
    };
  }, [store, accountId, key]);
  const data = useMemo(() => {
    if (!ops) return null;
    // One account's figures are in the account's own currency.
    const currency = ops.rows[0]?.currency ?? store.book.default_currency;
    return {
      ...buildAnalyticsFromTransactions(
        ops.rows,
        periodState,
        categories,
        counterparties,
        Date.now(),
        t,
        locale,
        currency,
      ),
      currency,
    };
  }, [ops, periodState, categories, counterparties, t, locale, store.book.default_currency]);
  if (!data) return <ScreenLoader />;
  return (
    <Suspense fallback={<ScreenLoader />}>
      <div>
        <AnalyticsPeriodChip availableYears={data.availableYears} state={periodState} />
      </div>
      <AnalyticsView
        categories={categories}
        counterparties={counterparties}
        data={data}
        externalPeriod={periodState}
      />
    </Suspense>
  );
}

/** Actor names for the lists: given only when the book has more than one member. */
export function actorNamesOf(members: readonly MemberPair[]): ReadonlyMap<string, string> | undefined {
  if (members.length <= 1) return undefined;
  return new Map(
    members.flatMap((m) =>
      m.member ? [[m.membership.member_id, m.member.display_name ?? ''] as [string, string]] : [],
    ),
  );
}

interface DetailList {
  key: string;
  query: TransactionFilter;
  page: AccountPage;
  loadingMore: boolean;
}

/**
 * The account detail: its first page and this month's figures are read at once, further pages as
 * the table asks for them; a newer filter or book change drops what an older run brings.
 */
function AccountDetailView({
  controller,
  account,
}: {
  controller: RootController;
  account: AccountWithBalance;
}) {
  const s = controller.state;
  const store = useAppState(s, (x) => x.store);
  const accounts = useAppState(s, (x) => x.accounts);
  const categories = useAppState(s, (x) => x.categories);
  const counterparties = useAppState(s, (x) => x.counterparties);
  const changeCounter = useAppState(s, (x) => x.changeCounter);
  const members = useAppState(s, (x) => x.familyMembers);
  const actorNames = useMemo(() => actorNamesOf(members), [members]);
  const crossBookIds = useAppState(s, (x) => x.crossBookTransactionIds);
  const [filter, setFilter] = useState<OperationsFilter>(() => ({
    ...DEFAULT_OPERATIONS_FILTER,
    accountId: account.id,
  }));
  const [list, setList] = useState<DetailList | null>(null);
  const [figures, setFigures] = useState<AccountMonthFigures | null>(null);
  const run = useRef(0);
  const key = JSON.stringify([filter, changeCounter]);
  // biome-ignore lint/correctness/useExhaustiveDependencies: the key names the filter and the book state
  useEffect(() => {
    if (!store) return;
    const mine = ++run.current;
    const now = Date.now();
    const query = accountQuery(store, account.id, filter, categories, now);
    const first = loadAccountFirstPage(store, query);
    const count = countAccountRows(store, query);
    first.then(
      (page) => {
        if (run.current === mine) setList({ key, query, page, loadingMore: false });
      },
      (e) => console.error('[account-detail] load failed', e),
    );
    Promise.all([first, count]).then(
      ([, total]) => {
        if (run.current === mine)
          setList((cur) => (cur?.key === key ? { ...cur, page: { ...cur.page, total } } : cur));
      },
      (e) => console.error('[account-detail] load failed', e),
    );
  }, [store, account.id, key]);
  // biome-ignore lint/correctness/useExhaustiveDependencies: a change in the book reloads the figures
  useEffect(() => {
    if (!store) return;
    let alive = true;
    loadAccountMonthFigures(store, account.id, Date.now()).then(
      (f) => {
        if (alive) setFigures(f);
      },
      (e) => console.error('[account-detail] load failed', e),
    );
    return () => {
      alive = false;
    };
  }, [store, account.id, changeCounter]);
  useEffect(
    () => () => {
      run.current += 1;
    },
    [],
  );
  // biome-ignore lint/correctness/useExhaustiveDependencies: the card reloads its period on a change in the book
  const loadFlow = useCallback(
    (period: FlowPeriod) =>
      store ? loadAccountFlow(store, account.id, period, Date.now()) : Promise.resolve([]),
    [store, account.id, changeCounter],
  );
  const loadMore = () => {
    if (!store || !list?.page.cursor || list.loadingMore) return;
    const mine = run.current;
    const current = list;
    setList({ ...current, loadingMore: true });
    loadAccountNextPage(store, current.query, current.page).then(
      (page) => {
        // The count may have answered while the page was read.
        if (run.current === mine)
          setList((cur) => ({
            ...current,
            page: { ...page, total: cur?.page.total ?? page.total },
            loadingMore: false,
          }));
      },
      (e) => {
        console.error('[account-detail] load failed', e);
        if (run.current === mine) setList((cur) => (cur ? { ...cur, loadingMore: false } : cur));
      },
    );
  };
  // The book's figures of the shown page, under the query the shown rows were read with.
  const shownQuery = list?.key === key ? list.query : null;
  const readPage = useCallback<ReadPage>(
    (ask) =>
      store && shownQuery
        ? readListPage(store, shownQuery, ask)
        : Promise.resolve({ dayTotals: new Map(), partners: new Map() }),
    [store, shownQuery],
  );
  if (!store) return null;
  const shown = list?.key === key ? list : null;
  return (
    <AccountDetailPage
      account={account}
      book={store.book}
      accounts={accounts}
      accountTransactions={shown ? shown.page.rows : list ? list.page.rows : null}
      {...(shown && shown.page.total !== null ? { total: shown.page.total } : {})}
      hasMore={!!list?.page.cursor}
      loadingMore={list?.loadingMore ?? false}
      onLoadMore={loadMore}
      filter={filter}
      onFilterChange={setFilter}
      crossBookIds={crossBookIds}
      readPage={readPage}
      monthFigures={figures}
      loadFlow={loadFlow}
      categories={categories}
      counterparties={counterparties}
      {...(actorNames ? { actorNames } : {})}
      onBack={() => s.set({ detailAccountId: null })}
      onExport={() => controller.openOverlay({ kind: 'export-operations', accountIdOverride: account.id })}
      onImport={() => controller.openOverlay({ kind: 'import-file', entry: 'generic' })}
      analytics={() => (
        <Suspense fallback={<ScreenLoader />}>
          <AccountAnalytics
            store={store}
            accountId={account.id}
            categories={categories}
            counterparties={counterparties}
            changeCounter={changeCounter}
          />
        </Suspense>
      )}
      onNew={(accountId) => controller.openOverlay({ kind: 'new-tx', defaultAccountId: accountId })}
      onEdit={(row) => void openOperationRow(controller, row)}
    />
  );
}

/** The last balance trend read per App, kept while the tab is left. */
const trendCache = new WeakMap<
  RootController,
  { accounts: unknown; changeCounter: number; trend: AccountTrend }
>();

export function AccountsTab({ controller }: ScreenProps) {
  const s = controller.state;
  const store = useAppState(s, (x) => x.store);
  const accounts = useAppState(s, (x) => x.accounts);
  const detailId = useAppState(s, (x) => x.detailAccountId);
  const changeCounter = useAppState(s, (x) => x.changeCounter);
  // The balances may follow the ready mode; the trend is read with them, not before.
  const figures = useAppState(s, (x) => x.figures.book);
  const cached = trendCache.get(controller);
  const fresh =
    cached && cached.accounts === accounts && cached.changeCounter === changeCounter ? cached.trend : null;
  const [trend, setTrend] = useState<AccountTrend | null>(fresh ?? cached?.trend ?? null);
  const actions = overviewActions(controller);
  // biome-ignore lint/correctness/useExhaustiveDependencies: a change in the book reloads the trend
  useEffect(() => {
    if (!store || detailId || figures !== 'ready') return;
    // The trend of the same accounts and the same book state is the one already read.
    const known = trendCache.get(controller);
    if (known && known.accounts === accounts && known.changeCounter === changeCounter) {
      setTrend(known.trend);
      return;
    }
    let alive = true;
    let whole = false;
    const input = {
      db: store.db,
      bookId: store.book.id,
      accounts,
      now: Date.now(),
      currency: store.book.default_currency,
    };
    // The totals come without the sparklines' pass over every row, so the chart need not wait for
    // it; the cards keep the series they showed until the new ones arrive.
    loadAccountBalanceTrend({ ...input, series: false }).then(
      (r) => {
        if (alive && !whole)
          setTrend((cur) => ({ ...r, seriesByAccount: cur?.seriesByAccount ?? r.seriesByAccount }));
      },
      () => {},
    );
    loadAccountBalanceTrend(input).then(
      (r) => {
        whole = true;
        trendCache.set(controller, { accounts, changeCounter, trend: r });
        if (alive) setTrend(r);
      },
      (e) => console.error('[accounts] load failed', e),
    );
    return () => {
      alive = false;
    };
  }, [store, accounts, detailId, changeCounter, figures]);
  const loadBalanceTrend = useCallback(
    async (period: TrendPeriod) => {
      if (!store) return [];
      const r = await loadAccountBalanceTrend({
        db: store.db,
        bookId: store.book.id,
        accounts,
        balanceTrendPeriod: period,
        now: Date.now(),
        series: false,
        currency: store.book.default_currency,
      });
      return r.monthlyTotals;
    },
    [store, accounts],
  );
  const detail = detailId ? accounts.find((a) => a.id === detailId) : undefined;
  // An account's detail shows its balance: it waits for it with the screen's loader.
  if (detail && figures !== 'ready') return <ScreenLoader />;
  if (detail) return <AccountDetailView key={detail.id} controller={controller} account={detail} />;
  if (figures !== 'ready')
    return (
      <AccountsLoading
        accounts={accounts}
        failed={figures === 'failed'}
        onAdd={() => controller.openOverlay({ kind: 'new-account' })}
      />
    );
  return (
    <AccountsScreen
      accounts={accounts}
      baseCurrency={store?.book.default_currency ?? 'RUB'}
      monthlyTotals={trend?.monthlyTotals}
      monthNetByAccount={trend?.monthNetByAccount}
      seriesByAccount={trend?.seriesByAccount}
      loadBalanceTrend={loadBalanceTrend}
      onAdd={() => controller.openOverlay({ kind: 'new-account' })}
      onEdit={(a) => {
        const row = accounts.find((x) => x.id === a.id);
        if (row) controller.openOverlay({ kind: 'edit-account', account: row });
      }}
      onOpenDetail={(a) => s.set({ detailAccountId: a.id })}
      onReorder={async (order) => {
        const moved = await actions.reorderAccounts(order as never);
        if (moved) controller.showBanner(movedToKindText(moved), 'success');
      }}
    />
  );
}

const bookKindOf = (c: RootController) =>
  c.state.get().store?.book.kind === 'business' ? ('business' as const) : ('personal' as const);

export function NewAccountOverlay({ controller }: OverlayProps<'new-account'>) {
  const actions = overviewActions(controller);
  return (
    <AccountDrawer
      bookKind={bookKindOf(controller)}
      onCancel={() => controller.closeOverlay()}
      mode={{ kind: 'new', onSubmit: (p: AccountPayload) => actions.createAccount(p) }}
    />
  );
}

export function EditAccountOverlay({ controller, overlay }: OverlayProps<'edit-account'>) {
  const actions = overviewActions(controller);
  const live = useAppState(controller.state, (x) => x.accounts.find((a) => a.id === overlay.account.id));
  return (
    <AccountDrawer
      bookKind={bookKindOf(controller)}
      onCancel={() => controller.closeOverlay()}
      mode={{
        kind: 'edit',
        account: live ?? overlay.account,
        onSubmit: (p) => actions.updateAccount(p),
        onArchive: (id) => actions.archiveAccount(id),
        onUnarchive: (id) => actions.unarchiveAccount(id),
      }}
    />
  );
}

export function BudgetsTab({ controller }: ScreenProps) {
  const s = controller.state;
  const store = useAppState(s, (x) => x.store);
  const categories = useAppState(s, (x) => x.categories);
  const counterparties = useAppState(s, (x) => x.counterparties);
  const stats = useAppState(s, (x) => x.summaryStats);
  const budgets = useAppState(s, (x) => x.budgets);
  return (
    <BudgetsScreen
      categories={categories}
      counterparties={counterparties}
      baseCurrency={store?.book.default_currency ?? 'RUB'}
      spentByCategory={stats?.spentByCategoryThisMonth}
      spentByCounterparty={stats?.spentByCounterpartyThisMonth}
      {...(stats ? { spentByCurrency: stats.spentByCurrencyThisMonth } : {})}
      budgets={budgets}
      onAdd={() => controller.openOverlay({ kind: 'new-budget' })}
      onEdit={(id) => {
        const budget = budgets.find((b) => b.id === id);
        if (budget) controller.openOverlay({ kind: 'edit-budget', budget });
      }}
    />
  );
}

export function BudgetOverlay({ controller, overlay }: OverlayOf<'new-budget' | 'edit-budget'>) {
  const s = controller.state;
  const actions = overviewActions(controller);
  const categories = useAppState(s, (x) => x.categories);
  const counterparties = useAppState(s, (x) => x.counterparties);
  const budgets = useAppState(s, (x) => x.budgets);
  const currency = useAppState(s, (x) => x.store?.book.default_currency ?? 'RUB');
  const taken = useMemo(
    () => ({
      cats: new Set(
        budgets.flatMap((b) => (b.targetType === 'category' && b.categoryId ? [b.categoryId] : [])),
      ),
      cps: new Set(
        budgets.flatMap((b) =>
          b.targetType === 'counterparty' && b.counterpartyId ? [b.counterpartyId] : [],
        ),
      ),
    }),
    [budgets],
  );
  const b = overlay.kind === 'edit-budget' ? overlay.budget : null;
  return (
    <BudgetDrawer
      mode={
        b
          ? {
              kind: 'edit',
              id: b.id,
              targetType: b.targetType,
              entityId: (b.targetType === 'category' ? b.categoryId : b.counterpartyId) ?? '',
              capMinor: b.capMinor,
            }
          : { kind: 'new' }
      }
      categories={categories}
      counterparties={counterparties}
      currency={currency}
      takenCategoryIds={taken.cats}
      takenCounterpartyIds={taken.cps}
      onSubmit={(v) => actions.saveBudget(v as never)}
      onCancel={() => controller.closeOverlay()}
      onDelete={(id) => actions.deleteBudget(id)}
    />
  );
}

export function CashbackTab({ controller }: ScreenProps) {
  const s = controller.state;
  const rules = useAppState(s, (x) => x.cashbackRules);
  const accounts = useAppState(s, (x) => x.accounts);
  const categories = useAppState(s, (x) => x.categories);
  const counterparties = useAppState(s, (x) => x.counterparties);
  const currency = useAppState(s, (x) => x.store?.book.default_currency ?? 'RUB');
  // The screen shows each account's balance: it waits for the balances with its loader.
  const figures = useAppState(s, (x) => x.figures.book);
  if (figures !== 'ready') return <ScreenLoader />;
  return (
    <CashbackScreen
      rules={rules}
      accounts={accounts}
      baseCurrency={currency}
      categories={categories}
      counterparties={counterparties}
      onAdd={() => controller.openOverlay({ kind: 'new-cashback' })}
      onAddForAccount={(id) => controller.openOverlay({ kind: 'new-cashback', defaultAccountId: id })}
      onEditRule={(id) => {
        const rule = rules.find((r) => r.id === id);
        if (rule) controller.openOverlay({ kind: 'edit-cashback', rule });
      }}
    />
  );
}

export function CashbackOverlay({ controller, overlay }: OverlayOf<'new-cashback' | 'edit-cashback'>) {
  const s = controller.state;
  const actions = overviewActions(controller);
  const accounts = useAppState(s, (x) => x.accounts);
  const categories = useAppState(s, (x) => x.categories);
  const counterparties = useAppState(s, (x) => x.counterparties);
  const business = useAppState(s, (x) => x.store?.book.kind === 'business');
  const quickFail = (what: string) => {
    throw new Error(`Не удалось создать ${what}`);
  };
  return (
    <CashbackDrawer
      mode={
        overlay.kind === 'edit-cashback'
          ? { kind: 'edit', rule: overlay.rule }
          : { kind: 'new', defaultAccountId: overlay.defaultAccountId }
      }
      accounts={accounts}
      categories={categories}
      counterparties={counterparties}
      counterpartyKindSelectable={business}
      onSubmit={(v) => actions.saveCashbackRule(v)}
      onCancel={() => controller.closeOverlay()}
      onDelete={(id) => actions.deleteCashbackRule(id)}
      onQuickCreateCategory={async (f) =>
        (await actions.quickCreateCategory(f.name, 'expense', f.icon, f.color)) ?? quickFail('категорию')
      }
      onQuickCreateCounterparty={async (f) =>
        (await actions.quickCreateCounterparty(f.name, f.kind, f.icon, f.color)) ?? quickFail('контрагента')
      }
    />
  );
}

export function CategoriesTab({ controller }: ScreenProps) {
  const s = controller.state;
  const categories = useAppState(s, (x) => x.categories);
  const stats = useAppState(s, (x) => x.summaryStats);
  const currency = useAppState(s, (x) => x.store?.book.default_currency ?? 'RUB');
  // Without the figures over all time every row would show zero.
  const figures = useDeferredSlices(controller, ALL_TIME);
  if (!figures) return <ScreenLoader />;
  return (
    <CategoriesScreen
      categories={categories}
      baseCurrency={currency}
      statsByCategoryMonth={stats?.categoryStatsThisMonth}
      statsByCategoryAllTime={stats?.categoryStatsAllTime}
      {...(stats ? { byCurrencyAllTime: stats.categoryByCurrencyAllTime } : {})}
      lastUsedAtByCategory={stats?.lastUsedByCategory}
      onAdd={() => controller.openOverlay({ kind: 'new-category' })}
      onEdit={(c) => {
        const row = categories.find((x) => x.id === c.id);
        if (row) controller.openOverlay({ kind: 'edit-category', category: row });
      }}
    />
  );
}

export function CategoryOverlay({ controller, overlay }: OverlayOf<'new-category' | 'edit-category'>) {
  const s = controller.state;
  const actions = overviewActions(controller);
  const categories = useAppState(s, (x) => x.categories);
  const stats = useAppState(s, (x) => x.summaryStats);
  const edited = overlay.kind === 'edit-category' ? overlay.category : null;
  // Deleting asks where the category's operations go: the drawer waits for their count.
  const counted = useDeferredSlices(controller, edited ? ALL_TIME : NO_SLICES);
  if (!counted) return null;
  return (
    <CategoryDrawer
      mode={edited ? { kind: 'edit', category: edited } : { kind: 'new' }}
      categories={categories}
      txCount={edited ? (stats?.categoryStatsAllTime.get(edited.id)?.count ?? 0) : 0}
      onSubmit={(v) => actions.saveCategory(v)}
      onCancel={() => controller.closeOverlay()}
      onDelete={async (id, to) => {
        const text = await actions.deleteCategory(id, to);
        if (text) controller.showBanner(text, 'success');
      }}
    />
  );
}

export function CounterpartiesTab({ controller, bookKind }: ScreenProps) {
  const s = controller.state;
  const counterparties = useAppState(s, (x) => x.counterparties);
  const stats = useAppState(s, (x) => x.summaryStats);
  const currency = useAppState(s, (x) => x.store?.book.default_currency ?? 'RUB');
  const figures = useDeferredSlices(controller, ALL_TIME);
  if (!figures) return <ScreenLoader />;
  return (
    <CounterpartiesScreen
      counterparties={counterparties}
      baseCurrency={currency}
      statsByCpMonth={stats?.counterpartyStatsThisMonth}
      statsByCpAllTime={stats?.counterpartyStatsAllTime}
      {...(stats ? { byCurrencyAllTime: stats.counterpartyByCurrencyAllTime } : {})}
      lastUsedAtByCounterparty={stats?.lastUsedByCounterparty}
      groupByKind={bookKind === 'business'}
      onAdd={() => controller.openOverlay({ kind: 'new-counterparty' })}
      onEdit={(c) => {
        const row = counterparties.find((x) => x.id === c.id);
        if (row) controller.openOverlay({ kind: 'edit-counterparty', counterparty: row });
      }}
    />
  );
}

/** The company lookup of one controller, made once per App. */
const lookupByController = new WeakMap<RootController, ReturnType<typeof createCompanyLookup>>();
function companyLookup(controller: RootController) {
  let lookup = lookupByController.get(controller);
  if (!lookup) {
    lookup = createCompanyLookup({
      state: controller.state,
      showBanner: (text, kind) => controller.showBanner(text, kind),
      ready: async (options) => (await controller.cloudSync?.ensureCloudSession(options)) ?? null,
    });
    lookupByController.set(controller, lookup);
  }
  return lookup;
}

export function CounterpartyOverlay({
  controller,
  overlay,
}: OverlayOf<'new-counterparty' | 'edit-counterparty'>) {
  const s = controller.state;
  const actions = overviewActions(controller);
  const counterparties = useAppState(s, (x) => x.counterparties);
  const business = useAppState(s, (x) => x.store?.book.kind === 'business');
  const offered = useAppState(s, (x) => lookupOffered(x, x.store?.book.kind === 'business'));
  const lookupBusy = useAppState(s, (x) => x.innLookupBusy);
  const lookupError = useAppState(s, (x) => x.innLookupError);
  const edited = overlay.kind === 'edit-counterparty' ? overlay.counterparty : null;
  // A drawer opens without the message of an earlier lookup.
  useEffect(() => {
    if (overlay) s.set({ innLookupError: null });
  }, [s, overlay]);
  return (
    <CounterpartyDrawer
      mode={edited ? { kind: 'edit', counterparty: edited } : { kind: 'new' }}
      counterparties={counterparties}
      showInn={business}
      onLookupByInn={offered ? companyLookup(controller) : undefined}
      lookupBusy={lookupBusy}
      lookupError={lookupError ?? undefined}
      onSubmit={(v) => actions.saveCounterparty(v)}
      onCancel={() => controller.closeOverlay()}
      onDelete={async (id, to) => {
        const text = await actions.deleteCounterparty(id, to);
        if (text) controller.showBanner(text, 'success');
      }}
    />
  );
}
