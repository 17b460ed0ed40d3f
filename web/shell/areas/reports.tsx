// The reports area's screens and overlays in the shell's tables: the operations export dialog,
// the reports catalogue of a business book and the report dialog's flow.
import type { AreaScreenTable, OverlayTable } from '../screens';
import { lazyNamed } from './lazy';

const views = () => import('./reports-views');
const ExportOverlay = lazyNamed(views, 'ExportOverlay');
const ReportsFlowOverlay = lazyNamed(views, 'ReportsFlowOverlay');
const ReportsScreen = lazyNamed(views, 'ReportsScreen');

export const REPORTS_SCREENS: AreaScreenTable<'reports'> = {
  reports: { business: { component: ReportsScreen } },
};
export const REPORTS_OVERLAYS: OverlayTable = {
  'export-operations': ExportOverlay,
  'reports-flow': ReportsFlowOverlay,
};
