// The screen on show is a tab key held by the root; there is no URL router.
import { normalizeBookKind } from '@repositories/books';
import type { AppIconName } from '@ui/app-icons';
import { orderedCurrencyTotals } from '@ui/format';
import { type Translate, t, textsOf } from '@ui/i18n';
import { type SafeStorage, safeSessionStorage } from '@ui/storage';
import { STORAGE_KEYS } from './storage';

export const APP_TABS = [
  'summary',
  'diary',
  'accounts',
  'categories',
  'counterparties',
  'budgets',
  'cashback',
  'analytics',
  'receivables',
  'taxes',
  'reports',
  'books',
  'family',
  'cloud',
  'settings',
] as const;
export type AppTab = (typeof APP_TABS)[number];
const APP_TAB_SET: ReadonlySet<string> = new Set(APP_TABS);
export const isAppTab = (v: unknown): v is AppTab => typeof v === 'string' && APP_TAB_SET.has(v);

export const NAV_TABS = [
  'dashboard',
  'operations',
  'accounts',
  'categories',
  'counterparties',
  'budgets',
  'receivables',
  'taxes',
  'analytics',
  'reports',
] as const;
export type NavTab = (typeof NAV_TABS)[number];

export function toAppTab(id: NavTab): AppTab {
  if (id === 'dashboard') return 'summary';
  if (id === 'operations') return 'diary';
  return id;
}

const SAME_NAME_NAV: ReadonlySet<string> = new Set([
  'receivables',
  'taxes',
  'counterparties',
  'accounts',
  'categories',
  'analytics',
  'reports',
  'budgets',
]);

/** Whether the business sidebar has an entry of its own for this tab. */
export function hasNavEntry(tab: AppTab): boolean {
  return tab === 'summary' || tab === 'diary' || SAME_NAME_NAV.has(tab);
}

export function toNavTab(tab: AppTab): NavTab {
  if (tab === 'summary') return 'dashboard';
  if (tab === 'diary') return 'operations';
  return SAME_NAME_NAV.has(tab) ? (tab as NavTab) : 'dashboard';
}

/** The tab an archive or a join asked for before the remount; read once, then gone. */
export function readInitialTab(session: SafeStorage = safeSessionStorage): AppTab {
  const raw = session.get(STORAGE_KEYS.initialTab);
  session.remove(STORAGE_KEYS.initialTab);
  const tab = raw === 'sync' ? 'cloud' : raw;
  return isAppTab(tab) ? tab : 'summary';
}

export type BookKind = 'personal' | 'business';

export interface NavItem {
  tab: AppTab;
  icon: AppIconName;
  labelKey: string;
}

export const PERSONAL_NAV_ITEMS: readonly NavItem[] = [
  { tab: 'summary', icon: 'home', labelKey: 'nav.dashboard' },
  { tab: 'diary', icon: 'list', labelKey: 'nav.operations' },
  { tab: 'accounts', icon: 'wallet', labelKey: 'nav.accounts' },
  { tab: 'categories', icon: 'tag', labelKey: 'nav.categories' },
  { tab: 'counterparties', icon: 'users', labelKey: 'nav.counterparties' },
  { tab: 'budgets', icon: 'target', labelKey: 'nav.budgets' },
  { tab: 'cashback', icon: 'gift', labelKey: 'nav.cashback' },
  { tab: 'analytics', icon: 'pie', labelKey: 'nav.analytics' },
];

export const BUSINESS_NAV_ITEMS: readonly NavItem[] = [
  { tab: 'summary', icon: 'home', labelKey: 'nav.dashboard' },
  { tab: 'diary', icon: 'list', labelKey: 'nav.operations' },
  { tab: 'accounts', icon: 'wallet', labelKey: 'nav.accounts' },
  { tab: 'categories', icon: 'tag', labelKey: 'nav.categories' },
  { tab: 'counterparties', icon: 'users', labelKey: 'nav.counterparties' },
  { tab: 'budgets', icon: 'target', labelKey: 'nav.budgets' },
  { tab: 'receivables', icon: 'exchange', labelKey: 'nav.receivables' },
  { tab: 'taxes', icon: 'bank', labelKey: 'nav.taxes' },
  { tab: 'analytics', icon: 'pie', labelKey: 'nav.analytics' },
  { tab: 'reports', icon: 'fileText', labelKey: 'nav.reports' },
];

export const BUSINESS_SIDEBAR_ITEMS: readonly { id: NavTab; icon: AppIconName }[] = [
  { id: 'dashboard', icon: 'home' },
  { id: 'operations', icon: 'list' },
  { id: 'accounts', icon: 'wallet' },
  { id: 'categories', icon: 'tag' },
  { id: 'counterparties', icon: 'users' },
  { id: 'budgets', icon: 'target' },
  { id: 'receivables', icon: 'exchange' },
  { id: 'taxes', icon: 'bank' },
  { id: 'analytics', icon: 'pie' },
  { id: 'reports', icon: 'fileText' },
];

/** Tabs a book of the other kind has no screen for. */
const PERSONAL_ONLY: ReadonlySet<AppTab> = new Set(['cashback']);
const BUSINESS_ONLY: ReadonlySet<AppTab> = new Set(['receivables', 'taxes', 'reports']);

export function guardTab(tab: AppTab, kind: BookKind): AppTab {
  if (kind === 'business' && PERSONAL_ONLY.has(tab)) return 'summary';
  if (kind === 'personal' && BUSINESS_ONLY.has(tab)) return 'summary';
  return tab;
}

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

const CURRENCY_SIGNS: Readonly<Record<string, string>> = { RUB: '₽', USD: '$', EUR: '€', CNY: '¥' };
export const currencySign = (code: string): string => CURRENCY_SIGNS[code] ?? code;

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
