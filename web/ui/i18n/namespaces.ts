import type { LocaleCode } from './locales';
import type { AreaDictionary } from './types';

export type Area =
  | 'settings'
  | 'sync'
  | 'counterparty'
  | 'onboarding'
  | 'transaction'
  | 'analytics'
  | 'cashback'
  | 'budgets'
  | 'summary'
  | 'operations';

export interface NamespaceEntry {
  area: Area;
  loaders: Partial<Record<LocaleCode, () => Promise<AreaDictionary>>>;
}

// Each import() is its own chunk: an area's texts are fetched only when a screen of it (or the
// background preload) asks.
export const NAMESPACES_REGISTRY: readonly NamespaceEntry[] = [
  {
    area: 'settings',
    loaders: {
      ru: () => import('./dict/ru/settings').then((m) => m.ruSettings),
      en: () => import('./dict/en/settings').then((m) => m.enSettings),
    },
  },
  {
    area: 'sync',
    loaders: {
      ru: () => import('./dict/ru/sync').then((m) => m.ruSync),
      en: () => import('./dict/en/sync').then((m) => m.enSync),
    },
  },
  {
    area: 'counterparty',
    loaders: {
      ru: () => import('./dict/ru/counterparty').then((m) => m.ruCounterparty),
      en: () => import('./dict/en/counterparty').then((m) => m.enCounterparty),
    },
  },
  {
    area: 'onboarding',
    loaders: {
      ru: () => import('./dict/ru/onboarding').then((m) => m.ruOnboarding),
      en: () => import('./dict/en/onboarding').then((m) => m.enOnboarding),
    },
  },
  {
    area: 'transaction',
    loaders: {
      ru: () => import('./dict/ru/transaction').then((m) => m.ruTransaction),
      en: () => import('./dict/en/transaction').then((m) => m.enTransaction),
    },
  },
  {
    area: 'analytics',
    loaders: {
      ru: () => import('./dict/ru/analytics').then((m) => m.ruAnalytics),
      en: () => import('./dict/en/analytics').then((m) => m.enAnalytics),
    },
  },
  {
    area: 'cashback',
    loaders: {
      ru: () => import('./dict/ru/cashback').then((m) => m.ruCashback),
      en: () => import('./dict/en/cashback').then((m) => m.enCashback),
    },
  },
  {
    area: 'budgets',
    loaders: {
      ru: () => import('./dict/ru/budgets').then((m) => m.ruBudgets),
      en: () => import('./dict/en/budgets').then((m) => m.enBudgets),
    },
  },
  {
    area: 'summary',
    loaders: {
      ru: () => import('./dict/ru/summary').then((m) => m.ruSummary),
      en: () => import('./dict/en/summary').then((m) => m.enSummary),
    },
  },
  {
    area: 'operations',
    loaders: {
      ru: () => import('./dict/ru/operations').then((m) => m.ruOperations),
      en: () => import('./dict/en/operations').then((m) => m.enOperations),
    },
  },
];

export function findNamespace(area: string): NamespaceEntry | undefined {
  return NAMESPACES_REGISTRY.find((n) => n.area === area);
}
