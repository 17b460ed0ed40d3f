// Russian calendar words of the business screens, fixed as the screens show them; the month
// names and the plural rule are web/base's.
import { MONTH_GENITIVE_RU, MONTH_LONG_RU, ROMAN_QUARTERS } from '@base/months';

export const monthNominative = (month: number): string => MONTH_LONG_RU[month] ?? '';
export const monthGenitive = (month: number): string => MONTH_GENITIVE_RU[month] ?? '';
export const romanQuarter = (quarter: number): string => ROMAN_QUARTERS[quarter - 1] ?? '';
export const capitalise = (text: string): string => text.charAt(0).toLocaleUpperCase('ru') + text.slice(1);

export const COUNTERPARTY_WORDS = ['контрагент', 'контрагента', 'контрагентов'] as const;
export const MONTH_WORDS = ['месяц', 'месяца', 'месяцев'] as const;
export const CLIENT_WORDS = ['клиент', 'клиента', 'клиентов'] as const;
export const DAY_WORDS = ['день', 'дня', 'дней'] as const;

const pad2 = (n: number) => String(n).padStart(2, '0');

/** dd.mm.yyyy of the local date. */
export function formatDayMonthYear(ms: number): string {
  const d = new Date(ms);
  return `${pad2(d.getDate())}.${pad2(d.getMonth() + 1)}.${d.getFullYear()}`;
}

/** dd.mm of the local date. */
export function formatDayMonth(ms: number): string {
  const d = new Date(ms);
  return `${pad2(d.getDate())}.${pad2(d.getMonth() + 1)}`;
}
