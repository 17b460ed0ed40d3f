// The screen table's types: which view shows for each tab and book kind. Each area registers its
// screens in web/shell/areas/ with a small wrapper that picks its properties from the root's
// state; a tab without a screen yet shows the plain "coming" placeholder.
import { useTranslate } from '@ui/i18n';
import type { ComponentType } from 'react';
import type { RootController } from './controller';
import type { AppOverlay, OverlayKind } from './state';
import type { AppTab, BookKind } from './tabs';

export interface ScreenProps {
  controller: RootController;
  bookKind: BookKind;
}

export interface ScreenEntry {
  component: ComponentType<ScreenProps>;
  /** Rendered only while no overlay is open (the settings and sync screens). */
  hiddenUnderOverlay?: boolean;
}

/** By tab, then by book kind; "any" serves both kinds. */
export type ScreenTable = Partial<Record<AppTab, Partial<Record<BookKind | 'any', ScreenEntry>>>>;

export function screenFor(table: ScreenTable, tab: AppTab, kind: BookKind): ScreenEntry | null {
  const row = table[tab];
  return row?.[kind] ?? row?.any ?? null;
}

export interface OverlayProps<K extends OverlayKind = OverlayKind> {
  controller: RootController;
  overlay: Extract<AppOverlay, { kind: K }>;
}

export type OverlayTable = { [K in OverlayKind]?: ComponentType<OverlayProps<K>> };

const TAB_LABEL_KEY: Record<AppTab, string> = {
  summary: 'nav.dashboard',
  diary: 'nav.operations',
  accounts: 'nav.accounts',
  categories: 'nav.categories',
  counterparties: 'nav.counterparties',
  budgets: 'nav.budgets',
  cashback: 'nav.cashback',
  analytics: 'nav.analytics',
  receivables: 'nav.receivables',
  taxes: 'nav.taxes',
  reports: 'nav.reports',
  books: 'nav.books',
  family: 'menu.hint.family',
  cloud: 'nav.sync',
  settings: 'nav.settings',
};

export const tabLabelKey = (tab: AppTab) => TAB_LABEL_KEY[tab];

export function ComingScreen({ title }: { title: string }) {
  const t = useTranslate();
  return (
    <section className="coming" data-testid="coming-screen">
      <h1 className="t-h2">{title}</h1>
      <p className="t-body">{t('shell.coming.body')}</p>
    </section>
  );
}

/** The title a not-yet-built overlay shows: the label of the command that opens it. */
export const COMING_OVERLAY_TITLE_KEY: Partial<Record<OverlayKind, string>> = {
  'new-tx': 'commands.create.transaction',
  'new-account': 'commands.create.account',
  'new-category': 'commands.create.category',
  'new-counterparty': 'commands.create.counterparty',
  'new-budget': 'commands.create.budget',
  'new-cashback': 'commands.create.cashback',
  'new-planned-payment': 'commands.create.plannedPayment',
  'new-book': 'commands.create.book',
  'import-file': 'commands.create.import',
  'export-operations': 'commands.create.export',
};
