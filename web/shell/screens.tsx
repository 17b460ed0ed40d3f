// The screen table's types: which view shows for each tab and book kind. Each area registers its
// screens in web/shell/areas/ with a small wrapper that picks its properties from the root's
// state; its table is typed from the tabs' table, so it holds exactly the screens the tabs give it.
import { useTranslate } from '@ui/i18n';
import type { ComponentType } from 'react';
import type { RootController } from './controller';
import type { AppOverlay, OverlayKind } from './state';
import type { BookKind, ScreenArea, TABS, TabKey } from './tabs';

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
export type ScreenTable = Partial<Record<TabKey, Partial<Record<BookKind | 'any', ScreenEntry>>>>;

type ScreensOf<T extends TabKey> = (typeof TABS)[T]['screens'];

/** An area's screens: a row for each tab the tabs' table gives it, an entry for each kind it serves. */
export type AreaScreenTable<A extends ScreenArea> = {
  [T in TabKey as A extends ScreensOf<T>[keyof ScreensOf<T>] ? T : never]: {
    [K in keyof ScreensOf<T> as ScreensOf<T>[K] extends A ? K : never]: ScreenEntry;
  };
};

export function screenFor(table: ScreenTable, tab: TabKey, kind: BookKind): ScreenEntry | null {
  const row = table[tab];
  return row?.[kind] ?? row?.any ?? null;
}

export interface OverlayProps<K extends OverlayKind = OverlayKind> {
  controller: RootController;
  overlay: Extract<AppOverlay, { kind: K }>;
}

export type OverlayTable = { [K in OverlayKind]?: ComponentType<OverlayProps<K>> };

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
