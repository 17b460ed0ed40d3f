// The exchange area's screens and overlays in the shell's tables.
import type { OverlayTable, ScreenTable } from '../screens';

export const EXCHANGE_SCREENS: ScreenTable = {};
export const EXCHANGE_OVERLAYS: OverlayTable = {};
