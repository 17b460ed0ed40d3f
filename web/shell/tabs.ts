// The screen on show is a tab key held by the root; there is no URL router.
import { currencySign } from '@base/currencies';
import { normalizeBookKind } from '@repositories/books';
import type { AppIconName } from '@ui/app-icons';
import { orderedCurrencyTotals } from '@ui/format';
import { type Translate, t, textsOf } from '@ui/i18n';
import { type SafeStorage, safeSessionStorage } from '@ui/storage';
import { STORAGE_KEYS } from './storage';

export type BookKind = 'personal' | 'business';

/** The shell's areas that register screens, each in its file of web/shell/areas/. */
export type ScreenArea = 'overview' | 'business' | 'operations' | 'reports' | 'settings' | 'sync' | 'family';

export interface TabEntry {
  /** The screen's title, its side-bar entry and its palette command; per kind where they differ. */
  readonly labelKey: string | Readonly<Record<BookKind, string>>;
  readonly icon: AppIconName;
  /** The area whose table holds the screen, by book kind ("any" for both); a kind left out has none. */
  readonly screens: Readonly<{ any: ScreenArea }> | Readonly<Partial<Record<BookKind, ScreenArea>>>;
  /** Where the side bar shows it: a section entry, a footer entry, or the book button. */
  readonly sidebar: 'section' | 'footer' | 'book';
  /** Offered in the palette's navigation group. */
  readonly palette: boolean;
}

/**
 * Every tab of the shell, in the order the side bar and the palette list them. A new tab is one
 * entry here; the areas' screen tables are typed from it, so a tab without a screen fails to compile.
 */
export const TABS = {
  summary: {
    labelKey: 'nav.dashboard',
    icon: 'home',
    screens: { personal: 'overview', business: 'business' },
    sidebar: 'section',
    palette: true,
  },
  diary: {
    labelKey: 'nav.operations',
    icon: 'list',
    screens: { any: 'operations' },
    sidebar: 'section',
    palette: true,
  },
  accounts: {
    labelKey: 'nav.accounts',
    icon: 'wallet',
    screens: { any: 'overview' },
    sidebar: 'section',
    palette: true,
  },
  categories: {
    labelKey: 'nav.categories',
    icon: 'tag',
    screens: { any: 'overview' },
    sidebar: 'section',
    palette: true,
  },
  counterparties: {
    labelKey: 'nav.counterparties',
    icon: 'users',
    screens: { any: 'overview' },
    sidebar: 'section',
    palette: true,
  },
  budgets: {
    labelKey: 'nav.budgets',
    icon: 'target',
    screens: { any: 'overview' },
    sidebar: 'section',
    palette: true,
  },
  cashback: {
    labelKey: 'nav.cashback',
    icon: 'gift',
    screens: { personal: 'overview' },
    sidebar: 'section',
    palette: true,
  },
  receivables: {
    labelKey: 'nav.receivables',
    icon: 'exchange',
    screens: { business: 'business' },
    sidebar: 'section',
    palette: true,
  },
  taxes: {
    labelKey: 'nav.taxes',
    icon: 'bank',
    screens: { business: 'business' },
    sidebar: 'section',
    palette: true,
  },
  analytics: {
    labelKey: 'nav.analytics',
    icon: 'pie',
    screens: { personal: 'overview', business: 'business' },
    sidebar: 'section',
    palette: true,
  },
  reports: {
    labelKey: 'nav.reports',
    icon: 'fileText',
    screens: { business: 'reports' },
    sidebar: 'section',
    palette: true,
  },
  books: {
    labelKey: 'nav.books',
    icon: 'bookOpen',
    screens: { any: 'settings' },
    sidebar: 'book',
    palette: true,
  },
  family: {
    labelKey: { personal: 'nav.family.personal', business: 'nav.family.business' },
    icon: 'users',
    screens: { any: 'family' },
    sidebar: 'footer',
    palette: true,
  },
  cloud: { labelKey: 'nav.sync', icon: 'sync', screens: { any: 'sync' }, sidebar: 'footer', palette: true },
  settings: {
    labelKey: 'nav.settings',
    icon: 'settings',
    screens: { any: 'settings' },
    sidebar: 'footer',
    palette: true,
  },
} as const satisfies Record<string, TabEntry>;

export type TabKey = keyof typeof TABS;
const TAB_KEYS = Object.keys(TABS) as TabKey[];
export const isTabKey = (v: unknown): v is TabKey => typeof v === 'string' && Object.hasOwn(TABS, v);

const entryOf = (tab: TabKey): TabEntry => TABS[tab];

export function tabLabelKey(tab: TabKey, kind: BookKind): string {
  const key = entryOf(tab).labelKey;
  return typeof key === 'string' ? key : key[kind];
}

/** Whether a book of this kind has a screen for the tab. */
export function tabServes(tab: TabKey, kind: BookKind): boolean {
  const screens = entryOf(tab).screens;
  return 'any' in screens || screens[kind] !== undefined;
}

/** The tabs the side bar shows in one place. */
export type TabAt<P extends TabEntry['sidebar']> = {
  [T in TabKey]: (typeof TABS)[T]['sidebar'] extends P ? T : never;
}[TabKey];

/** The tabs of a kind of book with the given side-bar place, in the table's order. */
export const sidebarTabs = <P extends TabEntry['sidebar']>(kind: BookKind, place: P): TabAt<P>[] =>
  TAB_KEYS.filter((tab): tab is TabAt<P> => entryOf(tab).sidebar === place && tabServes(tab, kind));

// The business side bar has always named its section entries after their labels (nav-dashboard,
// nav-operations); the personal one and the footer after their tabs.
export function navTestId(tab: TabKey, kind: BookKind): string {
  const key = tabLabelKey(tab, kind);
  return kind === 'business' && entryOf(tab).sidebar === 'section'
    ? key.replace('nav.', 'nav-')
    : `nav-${tab}`;
}

/** The tabs the palette offers a kind of book, in the table's order. */
export const paletteTabs = (kind: BookKind): TabKey[] =>
  TAB_KEYS.filter((tab) => entryOf(tab).palette && tabServes(tab, kind));

/** The tab an archive or a join asked for before the remount; read once, then gone. */
export function readInitialTab(session: SafeStorage = safeSessionStorage): TabKey {
  const raw = session.get(STORAGE_KEYS.initialTab);
  session.remove(STORAGE_KEYS.initialTab);
  const tab = raw === 'sync' ? 'cloud' : raw;
  return isTabKey(tab) ? tab : 'summary';
}

/** Keeps each kind of book off the tabs it has no screen for. */
export const guardTab = (tab: TabKey, kind: BookKind): TabKey => (tabServes(tab, kind) ? tab : 'summary');

export const BOOK_KIND_VISUALS: Readonly<Record<BookKind, { icon: AppIconName; accent: string }>> = {
  personal: { icon: 'home', accent: 'var(--brand-500)' },
  business: { icon: 'wallet', accent: 'var(--info, var(--brand-500))' },
};

export interface BookKindVisual {
  icon: AppIconName;
  accent: string;
  label: string;
  membersMenuLabel: string;
}

export function bookKindVisual(t: Translate, kind: unknown): BookKindVisual {
  const k = normalizeBookKind(kind);
  return {
    ...BOOK_KIND_VISUALS[k],
    label: t(`bookKind.${k}.label`),
    membersMenuLabel: t(`nav.family.${k}`),
  };
}

/** The Russian noun for a number of accounts. */
export function accountsNoun(n: number): string {
  const abs = Math.abs(Math.trunc(n));
  const mod100 = abs % 100;
  if (mod100 >= 11 && mod100 <= 14) return 'счетов';
  const mod10 = abs % 10;
  if (mod10 === 1) return 'счёт';
  if (mod10 >= 2 && mod10 <= 4) return 'счёта';
  return 'счетов';
}

/**
 * The book button's hint: the number of live accounts and the signs of their currencies, the
 * default currency first ("3 счёта · ₽ · $"). Without a translator the Russian noun is used.
 */
export function sidebarBookHint(
  liveAccounts: number,
  currency: string,
  currencies: Iterable<string> = [],
  t?: (key: string, values?: Record<string, unknown>) => string,
): string {
  const signs = orderedCurrencyTotals(new Map([currency, ...currencies].map((c) => [c, 0])), currency).map(
    ([c]) => currencySign(c),
  );
  const count = t
    ? t('menu.unit.accounts', { count: liveAccounts })
    : `${liveAccounts} ${accountsNoun(liveAccounts)}`;
  return `${count} · ${signs.join(' · ')}`;
}

export type SyncStatus =
  | { kind: 'disconnected' }
  | { kind: 'idle'; lastSyncAt: number | null; lastError: null }
  | { kind: 'syncing' }
  | { kind: 'error'; message: string; at: number };

const two = (n: number) => String(n).padStart(2, '0');
/** Day, month, year, hour and minute in the Russian order, local time. */
export function formatTooltipTime(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export const SYNC_KEYS = {
  notConnected: 'shell.sync.notConnected',
  syncing: 'shell.sync.syncing',
  errorPrefix: 'shell.sync.errorPrefix',
  lastSyncPrefix: 'shell.sync.lastSyncPrefix',
  clickAgain: 'shell.sync.clickAgain',
  connectedIdle: 'shell.sync.connectedIdle',
  other: 'shell.sync.other',
} as const;

export function syncStatusTooltip(status: SyncStatus, connected: boolean, tr: Translate = t): string {
  const SYNC_TOOLTIP = textsOf(tr, SYNC_KEYS);
  if (!connected) return SYNC_TOOLTIP.notConnected;
  switch (status.kind) {
    case 'syncing':
      return SYNC_TOOLTIP.syncing;
    case 'error':
      return `${SYNC_TOOLTIP.errorPrefix}${formatTooltipTime(status.at)}: ${status.message}`;
    case 'idle':
      return status.lastSyncAt !== null
        ? `${SYNC_TOOLTIP.lastSyncPrefix}${formatTooltipTime(status.lastSyncAt)}\n${SYNC_TOOLTIP.clickAgain}`
        : SYNC_TOOLTIP.connectedIdle;
    default:
      return SYNC_TOOLTIP.other;
  }
}
