// Russian calendar words of the business screens, fixed as the screens show them.

export const MONTHS_NOMINATIVE = [
  'январь',
  'февраль',
  'март',
  'апрель',
  'май',
  'июнь',
  'июль',
  'август',
  'сентябрь',
  'октябрь',
  'ноябрь',
  'декабрь',
] as const;

export const MONTHS_GENITIVE = [
  'января',
  'февраля',
  'марта',
  'апреля',
  'мая',
  'июня',
  'июля',
  'августа',
  'сентября',
  'октября',
  'ноября',
  'декабря',
] as const;

export const MONTHS_SHORT = [
  'янв',
  'фев',
  'мар',
  'апр',
  'май',
  'июн',
  'июл',
  'авг',
  'сен',
  'окт',
  'ноя',
  'дек',
] as const;

export const ROMAN_QUARTERS = ['I', 'II', 'III', 'IV'] as const;

export const monthNominative = (month: number): string => MONTHS_NOMINATIVE[month] ?? '';
export const monthGenitive = (month: number): string => MONTHS_GENITIVE[month] ?? '';
export const romanQuarter = (quarter: number): string => ROMAN_QUARTERS[quarter - 1] ?? '';
export const capitalise = (text: string): string => text.charAt(0).toLocaleUpperCase('ru') + text.slice(1);

/** The Russian plural form for |n|: one, few, many. */
export function pluralRu(n: number, forms: readonly [string, string, string]): string {
  const abs = Math.abs(Math.trunc(n));
  const mod10 = abs % 10;
  const mod100 = abs % 100;
  if (mod10 === 1 && mod100 !== 11) return forms[0];
  if (mod10 >= 2 && mod10 <= 4 && (mod100 < 12 || mod100 > 14)) return forms[1];
  return forms[2];
}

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

/** YYYY-MM-DD of the local date. */
export function isoLocalDate(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}
