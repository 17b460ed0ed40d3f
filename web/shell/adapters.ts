// The theme and language preferences live in the database with a mirror in local storage: the
// pre-render script and the first render read the mirror, the database value wins once it loads.
import type { QueryDb } from '@data/adapter';
import { getSharedSetting, SETTING_LANGUAGE, SETTING_THEME, setSetting } from '@data/settings';
import { openStoreOnce } from '@data/store';
import { isLocaleCode, type LocaleAdapter, type LocaleCode } from '@ui/i18n';
import { safeLocalStorage } from '@ui/storage';
import { isThemePref, type ResolvedTheme, type ThemeAdapter, type ThemePref } from '@ui/theme';
import { STORAGE_KEYS } from './storage';

export type DatabaseGetter = () => Promise<QueryDb>;

/**
 * The database of the page's single store opening. It does not run the first-book bootstrap: the
 * App's start-up does that, and two bootstraps side by side could race.
 */
export const sharedDatabase: DatabaseGetter = async () => (await openStoreOnce()).db;

const DARK_QUERY = '(prefers-color-scheme: dark)';

function darkQuery(): MediaQueryList | null {
  try {
    return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
      ? window.matchMedia(DARK_QUERY)
      : null;
  } catch {
    return null;
  }
}

async function loadPref<T>(
  getDb: DatabaseGetter,
  key: string,
  valid: (v: unknown) => v is T,
): Promise<T | null> {
  try {
    const v = await getSharedSetting(await getDb(), key);
    if (valid(v)) return v;
  } catch {
    // Unreadable database: the mirror answers.
  }
  const local = safeLocalStorage.get(key);
  return valid(local) ? local : null;
}

async function savePref(getDb: DatabaseGetter, key: string, value: string): Promise<void> {
  safeLocalStorage.set(key, value);
  await setSetting(await getDb(), key, value, Date.now());
}

export function createThemeSettingAdapter(getDb: DatabaseGetter): ThemeAdapter {
  return {
    load: () => loadPref<ThemePref>(getDb, SETTING_THEME, isThemePref),
    save: (pref) => savePref(getDb, SETTING_THEME, pref),
    watchSystem(cb) {
      const mq = darkQuery();
      if (!mq) return () => {};
      const onChange = () => cb(mq.matches ? 'dark' : 'light');
      mq.addEventListener?.('change', onChange);
      return () => mq.removeEventListener?.('change', onChange);
    },
    getSystem: (): ResolvedTheme => (darkQuery()?.matches ? 'dark' : 'light'),
    peek: () => safeLocalStorage.get(STORAGE_KEYS.theme),
  };
}

export function peekStoredLanguage(): LocaleCode | null {
  const v = safeLocalStorage.get(STORAGE_KEYS.language);
  return isLocaleCode(v) ? v : null;
}

export function createLanguageSettingAdapter(getDb: DatabaseGetter): LocaleAdapter {
  return {
    load: () => loadPref<LocaleCode>(getDb, SETTING_LANGUAGE, isLocaleCode),
    save: (code) => savePref(getDb, SETTING_LANGUAGE, code),
    peek: peekStoredLanguage,
  };
}
