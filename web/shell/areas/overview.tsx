// The overview area's screens and overlays in the shell's tables. Each wrapper picks its
// properties from the root's state and builds its handlers from the overview actions.

import { EMPTY_DONUT, expenseDonut, loadDonut, loadFlow } from '@overview/loaders';
import { SummaryDashboard } from '@overview/SummaryDashboard';
import { MinimalLoader, monthTotalsToBuckets } from '@ui/index';
import { type ComponentType, Suspense, useMemo } from 'react';
import { createOverviewActions } from '../actions/overview';
import type { RootController } from '../controller';
import type { OverlayTable, ScreenProps, ScreenTable } from '../screens';
import { useAppState } from '../state';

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

/** Screens wait for their dictionary area; the loader shows meanwhile. */
function suspended<P extends object>(View: ComponentType<P>): ComponentType<P> {
  return function Suspended(props: P) {
    return (
      <Suspense fallback={<MinimalLoader />}>
        <View {...props} />
      </Suspense>
    );
  };
}

function SummaryScreen({ controller }: ScreenProps) {
  const s = controller.state;
  const store = useAppState(s, (x) => x.store);
  const accounts = useAppState(s, (x) => x.accounts);
  const categories = useAppState(s, (x) => x.categories);
  const counterparties = useAppState(s, (x) => x.counterparties);
  const stats = useAppState(s, (x) => x.summaryStats);
  const total = useAppState(s, (x) => x.totalBalanceMinor);
  const budgets = useAppState(s, (x) => x.budgets);
  const monthBuckets = useMemo(() => monthTotalsToBuckets(stats?.monthBuckets ?? []), [stats]);
  const donut = useMemo(
    () => (stats ? expenseDonut(stats.donutThisMonth, categories) : EMPTY_DONUT),
    [stats, categories],
  );
  const handlers = useMemo(
    () => ({
      loadDonut: (range: { fromAt: number; toAt: number }) =>
        store ? loadDonut(store.db, store.book.id, categories, range) : Promise.resolve(EMPTY_DONUT),
      loadFlow: (period: Parameters<typeof loadFlow>[2]) =>
        store ? loadFlow(store.db, store.book.id, period, Date.now()) : Promise.resolve([]),
    }),
    [store, categories],
  );
  const transactions = useAppState(s, (x) => x.transactions);
  return (
    <SummaryDashboard
      totalBalanceMinor={total}
      baseCurrency={store?.book.default_currency ?? 'RUB'}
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

export const OVERVIEW_SCREENS: ScreenTable = {
  summary: { personal: { component: suspended(SummaryScreen) } },
};
export const OVERVIEW_OVERLAYS: OverlayTable = {};
