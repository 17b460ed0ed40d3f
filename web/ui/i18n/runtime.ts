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

export type TranslateValues = Record<string, unknown>;
export type Translate = (key: string, values?: TranslateValues) => string;

/** A count of five digits or more in the language's digit groups ("12 004 операции"). */
export function formatCount(v: unknown, locale: string): string {
  if (v === undefined || v === null) return '';
  if (typeof v !== 'number' || !Number.isSafeInteger(v) || Math.abs(v) < 10_000) return String(v);
  try {
    return new Intl.NumberFormat(locale, { useGrouping: true }).format(v);
  } catch {
    return String(v);
  }
}

/** `{{name}}`: the value's own property; an own undefined or null is empty, an absent one stays. */
const PLACEHOLDER = /\{\{(.+?)\}\}/g;

/**
 * The page's texts: flat keys (dots and colons are part of a key) per language, looked up in the
 * language and then its fallbacks; a numeric `count` picks the plural form of the language that
 * answers, else the plain key; a key found nowhere shows itself. An empty text counts as found.
 */
export class TextCatalogue {
  language = 'ru';
  private readonly texts = new Map<string, Map<string, string>>();
  private readonly chains = new Map<string, readonly string[]>();
  private readonly plurals = new Map<string, Intl.PluralRules>();

  constructor(supported: readonly string[], fallbacks: (code: string) => string[]) {
    for (const code of supported) this.chains.set(code, [code, ...fallbacks(code)]);
  }

  addResourceBundle(locale: string, _ns: string, texts: Readonly<Record<string, string | null>>): void {
    const into = this.texts.get(locale) ?? new Map<string, string>();
    this.texts.set(locale, into);
    // A text not written yet (null) is no text: the lookup falls back past it.
    for (const [k, v] of Object.entries(texts)) if (typeof v === 'string') into.set(k, v);
  }

  addResource(locale: string, ns: string, key: string, text: string): void {
    this.addResourceBundle(locale, ns, { [key]: text });
  }

  async changeLanguage(code: string): Promise<void> {
    this.language = code;
  }

  exists(key: string): boolean {
    return this.lookup(key, this.language, undefined) !== undefined;
  }

  t(key: string, values?: TranslateValues, locale: string = this.language): string {
    const text = this.lookup(key, locale, values?.count) ?? key;
    if (!values) return text;
    return text.replace(PLACEHOLDER, (whole, raw: string) => {
      const name = raw.trim();
      if (!Object.hasOwn(values, name)) return whole;
      const v = values[name];
      if (name === 'count') return formatCount(v, locale);
      return v === undefined || v === null ? '' : String(v);
    });
  }

  private lookup(key: string, locale: string, count: unknown): string | undefined {
    const chain = this.chains.get(locale) ?? ['ru'];
    const plural = count !== undefined && typeof count !== 'string';
    for (const code of chain) {
      const texts = this.texts.get(code);
      if (!texts) continue;
      if (plural) {
        const form = `${key}_${this.pluralRules(code).select(count as number)}`;
        if (texts.has(form)) return texts.get(form);
      }
      if (texts.has(key)) return texts.get(key);
    }
    return undefined;
  }

  private pluralRules(code: string): Intl.PluralRules {
    const rules = this.plurals.get(code) ?? new Intl.PluralRules(code);
    this.plurals.set(code, rules);
    return rules;
  }
}

/** The page's one translation runtime; Russian is present from module load. */
export const i18n = new TextCatalogue(
  LOCALES_REGISTRY.map((d) => d.code),
  fallbacksOf,
);
i18n.addResourceBundle('ru', 'translation', { ...ruCore });

const loadedLocales = new Set<string>(['ru']);
const loadedPairs = new Set<string>();
const inFlight = new Map<string, Promise<void>>();

function merge(locale: string, dict: AreaDictionary): void {
  const texts: Record<string, string> = {};
  for (const [k, v] of Object.entries(dict)) if (typeof v === 'string') texts[k] = v;
  i18n.addResourceBundle(locale, 'translation', texts);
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

/** The runtime's lookup in its current language, for code outside views. */
export const t: Translate = (key, values) => i18n.t(key, values);

/** A lookup pinned to one language. */
export function translatorFor(locale: string): Translate {
  return (key, values) => i18n.t(key, values, locale);
}
