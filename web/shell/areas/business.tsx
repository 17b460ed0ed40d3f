// The business area's screens and overlays in the shell's tables: the dashboard, receivables,
// taxes and analytics of a business book.
import type { AreaScreenTable, OverlayTable } from '../screens';
import { lazyNamed, loadView } from './lazy';

const views = () => import('./business-views');
const DashboardView = lazyNamed(() => import('./dashboard-view'), 'DashboardView');
const ReceivablesView = lazyNamed(views, 'ReceivablesView');
const TaxesView = lazyNamed(views, 'TaxesView');
const AnalyticsView = lazyNamed(views, 'AnalyticsView');

/** The first screen of a business book: the start-up fetches it while it reads the book. */
export const loadDashboardView = () => loadView(DashboardView);

export const BUSINESS_SCREENS: AreaScreenTable<'business'> = {
  summary: { business: { component: DashboardView } },
  receivables: { business: { component: ReceivablesView } },
  taxes: { business: { component: TaxesView } },
  analytics: { business: { component: AnalyticsView } },
};
export const BUSINESS_OVERLAYS: OverlayTable = {};
