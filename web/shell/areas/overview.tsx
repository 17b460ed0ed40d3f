// The overview area's screens and overlays in the shell's tables.

import { ScreenLoader } from '@ui/loaders';
import { type ComponentType, type ReactElement, Suspense } from 'react';
import type { AreaScreenTable, OverlayTable } from '../screens';
import { lazyNamed, loadView } from './lazy';

const views = () => import('./overview-views');
const AccountsTab = lazyNamed(views, 'AccountsTab');
const AnalyticsTab = lazyNamed(views, 'AnalyticsTab');
const BudgetOverlay = lazyNamed(views, 'BudgetOverlay');
const BudgetsTab = lazyNamed(views, 'BudgetsTab');
const CashbackOverlay = lazyNamed(views, 'CashbackOverlay');
const CashbackTab = lazyNamed(views, 'CashbackTab');
const CategoriesTab = lazyNamed(views, 'CategoriesTab');
const CategoryOverlay = lazyNamed(views, 'CategoryOverlay');
const CounterpartiesTab = lazyNamed(views, 'CounterpartiesTab');
const CounterpartyOverlay = lazyNamed(views, 'CounterpartyOverlay');
const EditAccountOverlay = lazyNamed(views, 'EditAccountOverlay');
const NewAccountOverlay = lazyNamed(views, 'NewAccountOverlay');
const SummaryScreen = lazyNamed(() => import('./summary-view'), 'SummaryScreen');

/** The first screen of a personal book: the start-up fetches it while it reads the book. */
export const loadSummaryView = () => loadView(SummaryScreen);

/** Screens wait for their dictionary area; the loader shows meanwhile. */
function suspended<P extends object>(View: ComponentType<P>): (props: P) => ReactElement {
  return function Suspended(props: P) {
    return (
      <Suspense fallback={<ScreenLoader />}>
        <View {...props} />
      </Suspense>
    );
  };
}

export const OVERVIEW_SCREENS: AreaScreenTable<'overview'> = {
  summary: { personal: { component: suspended(SummaryScreen) } },
  accounts: { any: { component: suspended(AccountsTab) } },
  budgets: { any: { component: suspended(BudgetsTab) } },
  cashback: { personal: { component: suspended(CashbackTab) } },
  analytics: { personal: { component: suspended(AnalyticsTab) } },
  categories: { any: { component: suspended(CategoriesTab) } },
  counterparties: { any: { component: suspended(CounterpartiesTab) } },
};
export const OVERVIEW_OVERLAYS: OverlayTable = {
  'new-account': NewAccountOverlay,
  'edit-account': EditAccountOverlay,
  'new-budget': suspended(BudgetOverlay),
  'edit-budget': suspended(BudgetOverlay),
  'new-cashback': suspended(CashbackOverlay),
  'edit-cashback': suspended(CashbackOverlay),
  'new-category': suspended(CategoryOverlay),
  'edit-category': suspended(CategoryOverlay),
  'new-counterparty': suspended(CounterpartyOverlay),
  'edit-counterparty': suspended(CounterpartyOverlay),
};
