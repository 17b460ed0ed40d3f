// The sync area's screens and overlays in the shell's tables.
import type { OverlayTable, ScreenTable } from '../screens';

export const SYNC_SCREENS: ScreenTable = {};
export const SYNC_OVERLAYS: OverlayTable = {};
