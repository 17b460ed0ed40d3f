// The onboarding area's screens and overlays in the shell's tables.
import type { OverlayTable, ScreenTable } from '../screens';

export const ONBOARDING_SCREENS: ScreenTable = {};
export const ONBOARDING_OVERLAYS: OverlayTable = {};
