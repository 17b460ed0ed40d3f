import {
  createContext,
  type ReactNode,
  use,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useState,
} from 'react';
import {
  formatDate,
  formatDateTime,
  formatDayMonthLong,
  formatMonthLong,
  formatMonthShort,
  formatMonthYearTitle,
  formatNumber,
  localeTag,
} from './format';
import { detectBrowserLocale, isLocaleCode, type LocaleCode } from './locales';
import { NAMESPACES_REGISTRY } from './namespaces';
import {
  changeLanguage,
  ensureLocaleLoaded,
  isNamespaceLoaded,
  loadNamespace,
  type Translate,
  translatorFor,
} from './runtime';

export interface LocaleAdapter {
  load(): Promise<string | null>;
  save(code: LocaleCode): Promise<void>;
  peek?: () => string | null;
}

export interface LocaleContextValue {
  locale: LocaleCode;
  setLocale(code: string): Promise<void>;
}

export const LocaleContext = createContext<LocaleContextValue>({
  locale: 'ru',
  setLocale: async () => {},
});

function peeked(adapter: LocaleAdapter): LocaleCode | null {
  const v = adapter.peek?.() ?? null;
  return isLocaleCode(v) ? v : null;
}

export function LocaleProvider({ adapter, children }: { adapter: LocaleAdapter; children?: ReactNode }) {
  const [locale, setState] = useState<LocaleCode>(() => peeked(adapter) ?? detectBrowserLocale());
  // Counts the core dictionaries merged, so the views render again when the language they started
  // in (peeked, its core not loaded yet) gets its texts: setting the same language changes nothing.
  const [cores, setCores] = useState(0);

  useEffect(() => {
    let alive = true;
    (async () => {
      let loaded: string | null = null;
      try {
        loaded = await adapter.load();
      } catch {
        loaded = null;
      }
      if (!alive) return;
      // A stored value that is not a registered code counts as nothing stored.
      const stored = isLocaleCode(loaded) ? loaded : null;
      const code = stored ?? peeked(adapter) ?? detectBrowserLocale();
      await ensureLocaleLoaded(code);
      if (!alive) return;
      await changeLanguage(code);
      if (!alive) return;
      setState(code);
      setCores((n) => n + 1);
      if (stored === null) adapter.save(code).catch(() => {});
    })().catch(() => {});
    return () => {
      alive = false;
    };
  }, [adapter]);

  useEffect(() => {
    if (typeof document !== 'undefined') document.documentElement.setAttribute('lang', locale);
    let alive = true;
    queueMicrotask(() => {
      if (!alive) return;
      for (const ns of NAMESPACES_REGISTRY) loadNamespace(locale, ns.area).catch(() => {});
    });
    return () => {
      alive = false;
    };
  }, [locale]);

  const setLocale = useCallback(
    async (code: string) => {
      await ensureLocaleLoaded(code);
      await changeLanguage(code);
      setState(code as LocaleCode);
      await adapter.save(code as LocaleCode);
    },
    [adapter],
  );

  // biome-ignore lint/correctness/useExhaustiveDependencies: a merged core is a new value for the views
  const value = useMemo(() => ({ locale, setLocale }), [locale, setLocale, cores]);
  return <LocaleContext.Provider value={value}>{children}</LocaleContext.Provider>;
}

export function useLocale(): LocaleContextValue {
  return useContext(LocaleContext);
}

/** The translation function in the provider's language; the view renders again when it changes. */
export function useTranslate(): Translate {
  const value = useContext(LocaleContext);
  // A new context value may bring new texts: views that keep `t` in their memos compute again.
  return useMemo(() => translatorFor(value.locale), [value]);
}

/** Suspends the calling screen until the area's dictionary for the current language is merged. */
export function useNamespace(area: string): void {
  const { locale } = useContext(LocaleContext);
  if (!isNamespaceLoaded(locale, area)) use(loadNamespace(locale, area));
}

export function useLocaleFormat() {
  const { locale } = useContext(LocaleContext);
  return useMemo(
    () => ({
      tag: localeTag(locale),
      formatDate: (ms: number, o?: Intl.DateTimeFormatOptions) => formatDate(ms, locale, o),
      formatDateTime: (ms: number, o?: Intl.DateTimeFormatOptions) => formatDateTime(ms, locale, o),
      formatNumber: (v: number, o?: Intl.NumberFormatOptions) => formatNumber(v, locale, o),
      formatMonthLong: (ms: number) => formatMonthLong(ms, locale),
      formatMonthShort: (ms: number) => formatMonthShort(ms, locale),
      formatMonthYearTitle: (ms: number) => formatMonthYearTitle(ms, locale),
      formatDayMonthLong: (ms: number) => formatDayMonthLong(ms, locale),
    }),
    [locale],
  );
}

/**
 * A screen's table of keys read in the provider's language, member by member: a screen keeps its
 * table's names and reads `TEXTS.title` whatever the language.
 */
export function useTexts<K extends string>(keys: Readonly<Record<K, string>>): Readonly<Record<K, string>> {
  const t = useTranslate();
  return useMemo(() => textsOf(t, keys), [t, keys]);
}

/** The same outside a view, through a given translator. */
export function textsOf<K extends string>(
  t: Translate,
  keys: Readonly<Record<K, string>>,
): Readonly<Record<K, string>> {
  const out = {} as Record<K, string>;
  for (const k of Object.keys(keys) as K[]) out[k] = t(keys[k]);
  return out;
}
