// The operations area's screens and overlays in the shell's tables.
import type { OverlayTable, ScreenTable } from '../screens';

export const OPERATIONS_SCREENS: ScreenTable = {};
export const OPERATIONS_OVERLAYS: OverlayTable = {};
