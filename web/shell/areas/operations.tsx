// The operations area's screens and overlays in the shell's tables.
import type { AreaScreenTable, OverlayTable } from '../screens';
import { lazyNamed } from './lazy';

const views = () => import('./operations-views');
const DiaryScreen = lazyNamed(views, 'DiaryScreen');
const NewTxOverlay = lazyNamed(views, 'NewTxOverlay');
const EditTxOverlay = lazyNamed(views, 'EditTxOverlay');
const NewPlannedOverlay = lazyNamed(views, 'NewPlannedOverlay');
const EditPlannedOverlay = lazyNamed(views, 'EditPlannedOverlay');

export const OPERATIONS_SCREENS: AreaScreenTable<'operations'> = {
  diary: { any: { component: DiaryScreen } },
};
export const OPERATIONS_OVERLAYS: OverlayTable = {
  'new-tx': NewTxOverlay,
  'edit-tx': EditTxOverlay,
  'new-planned-payment': NewPlannedOverlay,
  'edit-planned-payment': EditPlannedOverlay,
};
