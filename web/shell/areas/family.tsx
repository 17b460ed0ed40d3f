// The family area: the people of the open book and its invitations.
import type { AreaScreenTable, OverlayTable } from '../screens';
import { lazyNamed } from './lazy';

const views = () => import('./family-views');
const FamilyTab = lazyNamed(views, 'FamilyTab');

export const FAMILY_SCREENS: AreaScreenTable<'family'> = { family: { any: { component: FamilyTab } } };
export const FAMILY_OVERLAYS: OverlayTable = {};
