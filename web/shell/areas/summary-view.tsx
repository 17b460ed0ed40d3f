// The personal book's first screen, apart from the other overview screens so that a start-up
// fetches only what the summary draws.
import { EMPTY_DONUT, expenseDonut, loadDonut, loadFlow, otherCurrencyExpense } from '@overview/loaders';
import { SummaryDashboard } from '@overview/SummaryDashboard';
import { SummaryLoading } from '@overview/SummaryLoading';
import { monthTotalsToBuckets } from '@ui/chart-data';
import { useDeferredValue, useMemo } from 'react';
import type { ScreenProps } from '../screens';
import { useAppState } from '../state';
import { openRecentOperation } from './open-operation';

const NO_SPENDING: ReadonlyMap<string, number> = new Map();
const NO_OPERATIONS: readonly never[] = [];

export function SummaryScreen({ controller }: ScreenProps) {
  const s = controller.state;
  const store = useAppState(s, (x) => x.store);
  const accounts = useAppState(s, (x) => x.accounts);
  const categories = useAppState(s, (x) => x.categories);
  const counterparties = useAppState(s, (x) => x.counterparties);
  const totals = useAppState(s, (x) => x.totalBalances);
  const budgets = useAppState(s, (x) => x.budgets);
  // Each figure on its own: a read that replaces the statistics with more of them (the all-time
  // maps) keeps these, and the dashboard is not drawn again for figures it does not show.
  const monthTotals = useAppState(s, (x) => x.summaryStats?.monthBuckets);
  const donutTotals = useAppState(s, (x) => x.summaryStats?.donutThisMonth);
  const recent = useAppState(s, (x) => x.summaryStats?.recent);
  const monthByCurrency = useAppState(s, (x) => x.summaryStats?.monthByCurrency);
  const spentByCurrency = useAppState(s, (x) => x.summaryStats?.spentByCurrencyThisMonth);
  const spentByCategory = useAppState(s, (x) => x.summaryStats?.spentByCategoryThisMonth);
  const spentByCounterparty = useAppState(s, (x) => x.summaryStats?.spentByCounterpartyThisMonth);
  const currency = store?.book.default_currency ?? 'RUB';
  const monthBuckets = useMemo(() => monthTotalsToBuckets(monthTotals ?? []), [monthTotals]);
  // The parts add up to this month's expense: what has no category is a part of its own.
  const donut = useMemo(
    () =>
      donutTotals && monthByCurrency
        ? {
            ...expenseDonut(donutTotals, categories, -(monthByCurrency.get(currency)?.expenseMinor ?? 0)),
            otherCurrencies: otherCurrencyExpense(monthByCurrency, currency),
          }
        : EMPTY_DONUT,
    [donutTotals, monthByCurrency, categories, currency],
  );
  const handlers = useMemo(
    () => ({
      loadDonut: (range: { fromAt: number; toAt: number }) =>
        store
          ? loadDonut(store.db, store.book.id, categories, range, store.book.default_currency)
          : Promise.resolve(EMPTY_DONUT),
      loadFlow: (period: Parameters<typeof loadFlow>[2]) =>
        store
          ? loadFlow(store.db, store.book.id, period, Date.now(), store.book.default_currency)
          : Promise.resolve([]),
    }),
    [store, categories],
  );
  const actions = useMemo(
    () => ({
      onNew: () => controller.openOverlay({ kind: 'new-tx' }),
      onOpenOperations: () => controller.navigateTo('diary'),
      onOpenBudgets: () => controller.navigateTo('budgets'),
      onOpenOperation: (id: string) => void openRecentOperation(controller, id),
    }),
    [controller],
  );
  // The start's figures may follow the ready mode: their places wait for them, never as zeros.
  // The dashboard they bring is drawn as a deferred render, so the frames around it still paint.
  const figures = useDeferredValue(useAppState(s, (x) => x.figures.book));
  if (figures !== 'ready') return <SummaryLoading failed={figures === 'failed'} onNew={actions.onNew} />;
  return (
    <SummaryDashboard
      totalBalances={totals}
      baseCurrency={currency}
      monthByCurrency={monthByCurrency}
      spentByCurrencyThisMonth={spentByCurrency}
      accounts={accounts}
      categories={categories}
      counterparties={counterparties}
      monthBuckets={monthBuckets}
      donutThisMonth={donut}
      recent={recent ?? NO_OPERATIONS}
      spentByCategoryThisMonth={spentByCategory ?? NO_SPENDING}
      spentByCounterpartyThisMonth={spentByCounterparty ?? NO_SPENDING}
      loadDonut={handlers.loadDonut}
      loadFlow={handlers.loadFlow}
      budgets={budgets}
      onNew={actions.onNew}
      onOpenOperations={actions.onOpenOperations}
      onOpenBudgets={actions.onOpenBudgets}
      onOpenOperation={actions.onOpenOperation}
    />
  );
}
