// Sizes of files and backups as the interface language writes numbers: "26,8 КБ" in Russian,
// "26.8 KB" in English.

const UNITS_RU = ['Б', 'КБ', 'МБ', 'ГБ'] as const;
const UNITS_OTHER = ['B', 'KB', 'MB', 'GB'] as const;

const number = (value: number, digits: number, locale: string) =>
  new Intl.NumberFormat(locale === 'en' ? 'en-US' : locale, {
    useGrouping: false,
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  }).format(value);

/** Bytes in 1024 steps: whole bytes, then one decimal for КБ and МБ, two for ГБ. */
export function formatBytes(bytes: number, locale = 'ru'): string {
  const units = locale === 'ru' ? UNITS_RU : UNITS_OTHER;
  // A size is never negative or unreadable; showing "0" beats breaking the row.
  const n = Number.isFinite(bytes) && bytes > 0 ? Math.round(bytes) : 0;
  if (n < 1024) return `${n} ${units[0]}`;
  // A step is taken by the figure as shown: 1,048,575 bytes read 1,0 МБ, not 1024,0 КБ.
  const kb = Math.round(n / 102.4) / 10;
  if (kb < 1024) return `${number(kb, 1, locale)} ${units[1]}`;
  const mb = Math.round(n / 104_857.6) / 10;
  if (mb < 1024) return `${number(mb, 1, locale)} ${units[2]}`;
  return `${number(n / 1_073_741_824, 2, locale)} ${units[3]}`;
}
