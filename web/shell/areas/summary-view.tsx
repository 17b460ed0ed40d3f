// The personal book's first screen, apart from the other overview screens so that a start-up
// fetches only what the summary draws.
import { EMPTY_DONUT, expenseDonut, loadDonut, loadFlow, otherCurrencyExpense } from '@overview/loaders';
import { SummaryDashboard } from '@overview/SummaryDashboard';
import { SummaryLoading } from '@overview/SummaryLoading';
import { monthTotalsToBuckets } from '@ui/chart-data';
import { useDeferredValue, useMemo } from 'react';
import type { ScreenProps } from '../screens';
import { useAppState } from '../state';

export function SummaryScreen({ controller }: ScreenProps) {
  const s = controller.state;
  const store = useAppState(s, (x) => x.store);
  const accounts = useAppState(s, (x) => x.accounts);
  const categories = useAppState(s, (x) => x.categories);
  const counterparties = useAppState(s, (x) => x.counterparties);
  const stats = useAppState(s, (x) => x.summaryStats);
  const totals = useAppState(s, (x) => x.totalBalances);
  const budgets = useAppState(s, (x) => x.budgets);
  const currency = store?.book.default_currency ?? 'RUB';
  const monthBuckets = useMemo(() => monthTotalsToBuckets(stats?.monthBuckets ?? []), [stats]);
  const donut = useMemo(
    () =>
      stats
        ? {
            ...expenseDonut(stats.donutThisMonth, categories),
            otherCurrencies: otherCurrencyExpense(stats.categoryByCurrencyThisMonth, categories, currency),
          }
        : EMPTY_DONUT,
    [stats, categories, currency],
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
  const transactions = useAppState(s, (x) => x.transactions);
  // The start's figures may follow the ready mode: their places wait for them, never as zeros.
  // The dashboard they bring is drawn as a deferred render, so the frames around it still paint.
  const figures = useDeferredValue(useAppState(s, (x) => x.figures.book));
  if (figures !== 'ready')
    return (
      <SummaryLoading
        failed={figures === 'failed'}
        onNew={() => controller.openOverlay({ kind: 'new-tx' })}
      />
    );
  return (
    <SummaryDashboard
      totalBalances={totals}
      baseCurrency={currency}
      monthByCurrency={stats?.monthByCurrency}
      spentByCurrencyThisMonth={stats?.spentByCurrencyThisMonth}
      accounts={accounts}
      categories={categories}
      counterparties={counterparties}
      monthBuckets={monthBuckets}
      donutThisMonth={donut}
      recent={stats?.recent ?? []}
      spentByCategoryThisMonth={stats?.spentByCategoryThisMonth ?? new Map()}
      spentByCounterpartyThisMonth={stats?.spentByCounterpartyThisMonth ?? new Map()}
      loadDonut={handlers.loadDonut}
      loadFlow={handlers.loadFlow}
      budgets={budgets}
      onNew={() => controller.openOverlay({ kind: 'new-tx' })}
      onOpenOperations={() => controller.navigateTo('diary')}
      onOpenBudgets={() => controller.navigateTo('budgets')}
      onOpenOperation={(id) => {
        const tx = stats?.recent.find((r) => r.id === id) ?? transactions.find((r) => r.id === id);
        if (tx) controller.openOverlay({ kind: 'edit-tx', tx });
      }}
    />
  );
}
