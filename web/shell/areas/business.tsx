// The business area's screens and overlays in the shell's tables.
import type { OverlayTable, ScreenTable } from '../screens';

export const BUSINESS_SCREENS: ScreenTable = {};
export const BUSINESS_OVERLAYS: OverlayTable = {};
