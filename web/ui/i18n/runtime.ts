import i18next, { type i18n as I18n } from 'i18next';
import { ruCore } from './dict/ru/core';
import { findLocale, LOCALES_REGISTRY, type LocaleCode } from './locales';
import { findNamespace } from './namespaces';
import type { AreaDictionary } from './types';

function fallbacksOf(code: string): string[] {
  const out: string[] = [];
  const fb = findLocale(code)?.fallback;
  if (fb) out.push(fb);
  if (!out.includes('ru') && code !== 'ru') out.push('ru');
  return out;
}

const fallbackLng: Record<string, string[]> = { default: ['ru'] };
for (const d of LOCALES_REGISTRY) fallbackLng[d.code] = fallbacksOf(d.code);

/** The page's one translation runtime; Russian is present from module load. */
export const i18n: I18n = i18next.createInstance();
i18n.init({
  lng: 'ru',
  fallbackLng,
  supportedLngs: LOCALES_REGISTRY.map((d) => d.code),
  ns: ['translation'],
  defaultNS: 'translation',
  keySeparator: false,
  nsSeparator: false,
  interpolation: { escapeValue: false, prefix: '{{', suffix: '}}' },
  returnNull: false,
  returnEmptyString: true,
  initAsync: false,
  resources: { ru: { translation: { ...ruCore } } },
});

const loadedLocales = new Set<string>(['ru']);
const loadedPairs = new Set<string>();
const inFlight = new Map<string, Promise<void>>();

function merge(locale: string, dict: AreaDictionary): void {
  const texts: Record<string, string> = {};
  for (const [k, v] of Object.entries(dict)) if (typeof v === 'string') texts[k] = v;
  i18n.addResourceBundle(locale, 'translation', texts, true, true);
}

export async function ensureLocaleLoaded(code: string): Promise<void> {
  if (loadedLocales.has(code)) return;
  const d = findLocale(code);
  if (!d) throw new Error(`Unknown locale: ${code}. Register it in LOCALES_REGISTRY.`);
  merge(code, await d.loader());
  loadedLocales.add(code);
}

export function isNamespaceLoaded(locale: string, area: string): boolean {
  return loadedPairs.has(`${locale}:${area}`);
}

/**
 * Resolves once the area's dictionary for the locale is merged. Concurrent callers share one load;
 * a failed load leaves the pair unloaded so the next call tries again.
 */
export function loadNamespace(locale: string, area: string): Promise<void> {
  const pair = `${locale}:${area}`;
  if (loadedPairs.has(pair)) return Promise.resolve();
  const pending = inFlight.get(pair);
  if (pending) return pending;
  const entry = findNamespace(area);
  if (!entry) throw new Error(`Unknown i18n namespace: ${area}. Register it in NAMESPACES_REGISTRY.`);
  const loader = entry.loaders[locale as LocaleCode];
  if (!loader) {
    loadedPairs.add(pair);
    return Promise.resolve();
  }
  const op = loader()
    .then((dict) => {
      merge(locale, dict);
      loadedPairs.add(pair);
    })
    .finally(() => {
      inFlight.delete(pair);
    });
  inFlight.set(pair, op);
  return op;
}

export async function changeLanguage(code: string): Promise<void> {
  await i18n.changeLanguage(code);
}

export function currentLanguage(): LocaleCode {
  return (i18n.language as LocaleCode) ?? 'ru';
}

export type TranslateValues = Record<string, unknown>;
export type Translate = (key: string, values?: TranslateValues) => string;

/** The runtime's lookup in its current language, for code outside views. */
export const t: Translate = (key, values) => String(i18n.t(key, values as never));

/** A lookup pinned to one language. */
export function translatorFor(locale: string): Translate {
  return (key, values) => String(i18n.t(key, { ...(values as object), lng: locale } as never));
}
