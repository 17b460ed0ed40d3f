import { findLocale } from './locales';

/** The descriptor's BCP 47 tag; an unregistered code is returned unchanged. */
export function localeTag(code: string): string {
  return findLocale(code)?.bcp47Tag ?? code;
}

export function formatDate(ms: number, locale: string, options?: Intl.DateTimeFormatOptions): string {
  return new Date(ms).toLocaleDateString(localeTag(locale), options);
}

export function formatDateTime(ms: number, locale: string, options?: Intl.DateTimeFormatOptions): string {
  return new Date(ms).toLocaleString(localeTag(locale), options);
}

export function formatNumber(value: number, locale: string, options?: Intl.NumberFormatOptions): string {
  return new Intl.NumberFormat(localeTag(locale), options).format(value);
}

/** The month's full name as it stands alone (январь). */
export function formatMonthLong(ms: number, locale: string): string {
  return new Intl.DateTimeFormat(localeTag(locale), { month: 'long' }).format(ms);
}

export function formatMonthShort(ms: number, locale: string): string {
  return new Intl.DateTimeFormat(localeTag(locale), { month: 'short' }).format(ms);
}

/** Январь 2026 */
export function formatMonthYearTitle(ms: number, locale: string): string {
  const month = formatMonthLong(ms, locale);
  const year = new Date(ms).getFullYear();
  return `${month.charAt(0).toLocaleUpperCase(localeTag(locale))}${month.slice(1)} ${year}`;
}

/** 5 января */
export function formatDayMonthLong(ms: number, locale: string): string {
  return new Intl.DateTimeFormat(localeTag(locale), { day: 'numeric', month: 'long' }).format(ms);
}
