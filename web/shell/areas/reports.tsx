// The reports area's screens and overlays in the shell's tables.
import type { OverlayTable, ScreenTable } from '../screens';

export const REPORTS_SCREENS: ScreenTable = {};
export const REPORTS_OVERLAYS: OverlayTable = {};
