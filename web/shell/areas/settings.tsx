// The settings area's screens and overlays in the shell's tables.
import type { OverlayTable, ScreenTable } from '../screens';

export const SETTINGS_SCREENS: ScreenTable = {};
export const SETTINGS_OVERLAYS: OverlayTable = {};
