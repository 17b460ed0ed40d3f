import { ruCore } from './dict/ru/core';
import type { Dictionary } from './types';

export type LocaleCode = 'ru' | 'en';

export interface LocaleDescriptor {
  code: LocaleCode;
  nativeName: string;
  englishName: string;
  direction: 'ltr' | 'rtl';
  bcp47Tag: string;
  /** Yields the locale's core dictionary. */
  loader: () => Promise<Dictionary>;
  fallback?: LocaleCode;
}

// Russian is built in; the English core is its own chunk, fetched on first use.
export const LOCALES_REGISTRY: readonly LocaleDescriptor[] = [
  {
    code: 'ru',
    nativeName: 'Русский',
    englishName: 'Russian',
    direction: 'ltr',
    bcp47Tag: 'ru-RU',
    loader: () => Promise.resolve(ruCore),
  },
  {
    code: 'en',
    nativeName: 'English',
    englishName: 'English',
    direction: 'ltr',
    bcp47Tag: 'en-US',
    loader: () => import('./dict/en/core').then((m) => m.enCore),
    fallback: 'ru',
  },
];

export const DEFAULT_LOCALE: LocaleCode = 'ru';

export function findLocale(code: string): LocaleDescriptor | undefined {
  return LOCALES_REGISTRY.find((d) => d.code === code);
}

export function isLocaleCode(value: unknown): value is LocaleCode {
  return typeof value === 'string' && LOCALES_REGISTRY.some((d) => d.code === value);
}

/** The system's language if registered, else English. */
export function detectBrowserLocale(nav: Navigator | undefined = globalThis.navigator): LocaleCode {
  if (!nav) return 'en';
  const list = nav.languages && nav.languages.length > 0 ? nav.languages : [nav.language];
  for (const entry of list) {
    if (typeof entry !== 'string') continue;
    const base = entry.toLowerCase().split('-')[0];
    if (isLocaleCode(base)) return base;
  }
  return 'en';
}
