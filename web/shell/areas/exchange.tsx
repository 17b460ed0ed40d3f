// The exchange area's screens and overlays in the shell's tables.
import type { OverlayTable } from '../screens';
import { lazyNamed } from './lazy';

const ImportFileOverlay = lazyNamed(() => import('./import-overlay'), 'ImportFileOverlay');

export const EXCHANGE_OVERLAYS: OverlayTable = {
  'import-file': ImportFileOverlay,
};
