// The shell's screen and overlay tables, composed from each area's own entries so every area
// registers its screens in a file of its own.
import { type SafeStorage, safeLocalStorage } from '@ui/storage';
import type { AreaScreenTable, OverlayTable, ScreenTable } from '../screens';
import type { FirstScreen } from '../startup';
import { STORAGE_KEYS } from '../storage';
import type { ScreenArea } from '../tabs';
import { BUSINESS_OVERLAYS, BUSINESS_SCREENS, loadDashboardView } from './business';
import { EXCHANGE_OVERLAYS } from './exchange';
import { FAMILY_OVERLAYS, FAMILY_SCREENS } from './family';
import { withBoundary } from './lazy';
import { loadOnboardingView, ONBOARDING_OVERLAYS } from './onboarding';
import { OPERATIONS_OVERLAYS, OPERATIONS_SCREENS } from './operations';
import { loadSummaryView, OVERVIEW_OVERLAYS, OVERVIEW_SCREENS } from './overview';
import { REPORTS_OVERLAYS, REPORTS_SCREENS } from './reports';
import { SETTINGS_OVERLAYS, SETTINGS_SCREENS } from './settings';
import { SYNC_OVERLAYS, SYNC_SCREENS } from './sync';

// Keyed by area, so an area the tabs' table names cannot be left out.
const AREA_SCREENS: { readonly [A in ScreenArea]: AreaScreenTable<A> } = {
  operations: OPERATIONS_SCREENS,
  overview: OVERVIEW_SCREENS,
  business: BUSINESS_SCREENS,
  reports: REPORTS_SCREENS,
  sync: SYNC_SCREENS,
  family: FAMILY_SCREENS,
  settings: SETTINGS_SCREENS,
};

/** Rows merge by book kind, so two areas may serve one tab for different kinds. */
export function mergeScreenTables(tables: readonly ScreenTable[]): ScreenTable {
  const out: ScreenTable = {};
  for (const table of tables) {
    for (const [tab, row] of Object.entries(table) as [keyof ScreenTable, ScreenTable[keyof ScreenTable]][]) {
      out[tab] = { ...out[tab], ...row };
    }
  }
  return out;
}

function bounded(table: ScreenTable): ScreenTable {
  const out: ScreenTable = {};
  for (const [tab, row] of Object.entries(table) as [keyof ScreenTable, ScreenTable[keyof ScreenTable]][]) {
    out[tab] = Object.fromEntries(
      Object.entries(row ?? {}).map(([kind, entry]) => [
        kind,
        { ...entry, component: withBoundary(entry.component, true) },
      ]),
    );
  }
  return out;
}

function boundedOverlays(table: OverlayTable): OverlayTable {
  return Object.fromEntries(
    Object.entries(table).map(([kind, view]) => [kind, withBoundary(view as never, false)]),
  ) as OverlayTable;
}

export const SCREEN_TABLE: ScreenTable = bounded(mergeScreenTables(Object.values(AREA_SCREENS)));

export const OVERLAY_TABLE: OverlayTable = boundedOverlays(
  Object.assign(
    {},
    OPERATIONS_OVERLAYS,
    OVERVIEW_OVERLAYS,
    BUSINESS_OVERLAYS,
    EXCHANGE_OVERLAYS,
    REPORTS_OVERLAYS,
    SYNC_OVERLAYS,
    FAMILY_OVERLAYS,
    SETTINGS_OVERLAYS,
    ONBOARDING_OVERLAYS,
  ),
);

/** The code of the screen a start-up opens on: the onboarding or the summary of the book's kind. */
export function loadFirstScreen(
  screen: FirstScreen,
  storage: SafeStorage = safeLocalStorage,
): Promise<unknown> {
  if (screen === 'onboarding') return loadOnboardingView();
  storage.set(STORAGE_KEYS.firstScreen, screen);
  return screen === 'business' ? loadDashboardView() : loadSummaryView();
}

/**
 * Asks for the code of the summary the last start opened on while the store still opens: a busy
 * page takes long to bring a screen's modules in, and the book's kind is known only once it is
 * open. A guess that proves wrong costs a chunk the start does not draw.
 */
export function prefetchFirstScreen(
  storage: SafeStorage = safeLocalStorage,
  load: (screen: FirstScreen) => Promise<unknown> = loadFirstScreen,
): void {
  const screen = storage.get(STORAGE_KEYS.firstScreen);
  if (screen === 'personal' || screen === 'business') load(screen).catch(() => {});
}
