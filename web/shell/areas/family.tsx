// The family area: the people of the open book and its invitations.
import type { OverlayTable, ScreenTable } from '../screens';
import { lazyNamed } from './lazy';

const views = () => import('./family-views');
const FamilyTab = lazyNamed(views, 'FamilyTab');

export const FAMILY_SCREENS: ScreenTable = { family: { any: { component: FamilyTab } } };
export const FAMILY_OVERLAYS: OverlayTable = {};
