// The overview area's screens and overlays in the shell's tables.
import type { OverlayTable, ScreenTable } from '../screens';

export const OVERVIEW_SCREENS: ScreenTable = {};
export const OVERVIEW_OVERLAYS: OverlayTable = {};
