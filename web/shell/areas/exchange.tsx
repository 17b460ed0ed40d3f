// The exchange area's screens and overlays in the shell's tables.
import type { OverlayTable, ScreenTable } from '../screens';
import { lazyNamed } from './lazy';

const ImportFileOverlay = lazyNamed(() => import('./import-overlay'), 'ImportFileOverlay');

export const EXCHANGE_SCREENS: ScreenTable = {};
export const EXCHANGE_OVERLAYS: OverlayTable = {
  'import-file': ImportFileOverlay,
};
