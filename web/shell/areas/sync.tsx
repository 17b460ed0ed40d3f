// The sync area: the cloud screen over the App's cloud sync and the open store.
import type { AreaScreenTable, OverlayTable } from '../screens';
import { lazyNamed } from './lazy';

const CloudTab = lazyNamed(() => import('./cloud-tab'), 'CloudTab');

export const SYNC_SCREENS: AreaScreenTable<'sync'> = {
  cloud: { any: { component: CloudTab, hiddenUnderOverlay: true } },
};
export const SYNC_OVERLAYS: OverlayTable = {};
