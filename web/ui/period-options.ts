// The period pickers' options and custom ranges, apart from the presets and query ranges in
// ./period, which the shell's operations filter needs without the pickers.
import { dayMonthIn, isoWeekNumber, parseIsoDate, quarterRoman, toIsoDate } from '@base/dates';
import { MONTH_GENITIVE_RU } from '@base/months';
import type { AppIconName } from './app-icons';
import { addDays, midnight } from './period';

const DAY_MS = 86_400_000;

/** Whole local days, both ends inclusive, as YYYY-MM-DD: the dates the period chip shows. */
export function periodChipRange(
  period: string,
  customFrom: string | null | undefined,
  customTo: string | null | undefined,
  today: number | Date,
): { from: string; to: string } {
  const d = midnight(typeof today === 'number' ? new Date(today) : today);
  const first = new Date(d.getFullYear(), d.getMonth(), 1);
  const iso = toIsoDate;
  switch (period) {
    case 'custom':
      return { from: customFrom || iso(first), to: customTo || iso(d) };
    case 'today':
      return { from: iso(d), to: iso(d) };
    case '7d':
      return { from: iso(addDays(d, -6)), to: iso(d) };
    case '30d':
      return { from: iso(addDays(d, -29)), to: iso(d) };
    case 'week': {
      const monday = addDays(d, -((d.getDay() + 6) % 7));
      return { from: iso(monday), to: iso(addDays(monday, 6)) };
    }
    case 'this-month':
      return { from: iso(first), to: iso(new Date(d.getFullYear(), d.getMonth() + 1, 0)) };
    case 'quarter': {
      const q = Math.floor(d.getMonth() / 3) * 3;
      return { from: iso(new Date(d.getFullYear(), q, 1)), to: iso(new Date(d.getFullYear(), q + 3, 0)) };
    }
    case 'year':
      return { from: iso(new Date(d.getFullYear(), 0, 1)), to: iso(new Date(d.getFullYear(), 11, 31)) };
    default:
      return { from: iso(first), to: iso(d) };
  }
}

export interface PeriodOption {
  value: string;
  icon: AppIconName;
  menuLabel: string;
  triggerLabel: string;
  isCustom?: boolean;
}

export type PeriodTranslate = (key: string, values?: Record<string, unknown>) => string;

export const PERIOD_TEXTS_RU = {
  all: 'Всё время',
  week: '{{n}} неделя',
  quarter: '{{q}} квартал',
  '30d': 'Последние 30 дней',
  '7d': 'Последние 7 дней',
  today: 'Сегодня',
  customMenu: 'Произвольно…',
  customTrigger: 'произвольно',
} as const;

const fill = (text: string, values: Record<string, unknown>) =>
  text.replace(/\{\{(\w+)\}\}/g, (m, k: string) => (k in values ? String(values[k]) : m));

const PERIOD_CHIP_KEYS: Readonly<Record<string, string>> = {
  all: 'picker.period.all',
  today: 'picker.period.today',
  '7d': 'picker.period.7d',
  '30d': 'picker.period.30d',
  week: 'picker.period.week',
  quarter: 'picker.period.quarter',
  customMenu: 'picker.period.customMenu',
  customTrigger: 'picker.period.customTrigger',
};

/** A translator asking the core chip keys (`picker.period.*`) for the options, in any screen. */
export const periodChipTranslate =
  (t: PeriodTranslate): PeriodTranslate =>
  (key, values) =>
    t(PERIOD_CHIP_KEYS[key.replace('operations.period.option.', '')] ?? key, values);

/**
 * The period chip's options. Without a translator the labels are the fixed Russian texts; with one,
 * the operations area's keys (`operations.period.option.*`) are asked and a missing key falls back.
 */
export function buildPeriodOptions(
  today: number | Date,
  translate?: PeriodTranslate,
  locale = 'ru',
): PeriodOption[] {
  const d = typeof today === 'number' ? new Date(today) : today;
  const tr = (key: string, fallback: string, values: Record<string, unknown> = {}) => {
    if (translate) {
      const full = `operations.period.option.${key}`;
      const text = translate(full, values);
      if (text && text !== full) return text;
    }
    return fill(fallback, values);
  };
  const tag = locale === 'en' ? 'en-US' : locale === 'ru' ? 'ru-RU' : locale;
  let month: string;
  try {
    month = new Intl.DateTimeFormat(tag, { month: 'long' }).format(d);
  } catch {
    month = new Intl.DateTimeFormat('ru-RU', { month: 'long' }).format(d);
  }
  month = month.charAt(0).toLocaleUpperCase(tag) + month.slice(1);
  const qIndex = Math.floor(d.getMonth() / 3);
  const quarter =
    locale === 'en'
      ? tr('quarter', 'Q{{q}}', { q: qIndex + 1 })
      : tr('quarter', PERIOD_TEXTS_RU.quarter, { q: quarterRoman(d.getMonth()) });
  const opt = (value: string, icon: AppIconName, label: string): PeriodOption => ({
    value,
    icon,
    menuLabel: label,
    triggerLabel: label,
  });
  return [
    opt('all', 'calendar', tr('all', PERIOD_TEXTS_RU.all)),
    opt('week', 'calWeek', tr('week', PERIOD_TEXTS_RU.week, { n: isoWeekNumber(d) })),
    opt('this-month', 'calendar', month),
    opt('quarter', 'calQuarter', quarter),
    opt('year', 'calYear', String(d.getFullYear())),
    opt('30d', 'calRange', tr('30d', PERIOD_TEXTS_RU['30d'])),
    opt('7d', 'calWeek', tr('7d', PERIOD_TEXTS_RU['7d'])),
    opt('today', 'calendar', tr('today', PERIOD_TEXTS_RU.today)),
    {
      value: 'custom',
      icon: 'calRange',
      menuLabel: tr('customMenu', PERIOD_TEXTS_RU.customMenu),
      triggerLabel: tr('customTrigger', PERIOD_TEXTS_RU.customTrigger),
      isCustom: true,
    },
  ];
}

/** 5 января; 5–12 января; 28 января – 3 февраля; "произвольно" without a valid range. */
/** "3–10 марта", "March 3–10"; `invalid` when the range is not one. */
export function rangeLabel(
  from: string | null | undefined,
  to: string | null | undefined,
  locale = 'ru',
  invalid: string = PERIOD_TEXTS_RU.customTrigger,
): string {
  const a = parseIsoDate(from);
  const b = parseIsoDate(to);
  if (!a || !b || a.getTime() > b.getTime()) return invalid;
  if (a.getTime() === b.getTime()) return dayMonthIn(a, locale);
  if (a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth()) {
    return locale === 'ru'
      ? `${a.getDate()}–${b.getDate()} ${MONTH_GENITIVE_RU[b.getMonth()]}`
      : `${dayMonthIn(a, locale)}–${b.getDate()}`;
  }
  return `${dayMonthIn(a, locale)} – ${dayMonthIn(b, locale)}`;
}

/** Days counted inclusively; the difference is rounded, so an hour of daylight saving does not count. */
export function inclusiveDays(from: string, to: string): number {
  const a = parseIsoDate(from);
  const b = parseIsoDate(to);
  if (!a || !b) return 0;
  return Math.round((b.getTime() - a.getTime()) / DAY_MS) + 1;
}

export type CustomPresetId = 'last90' | 'prevMonth' | 'prevQuarter' | 'ytd';
/** Labels are dictionary keys. */
export const CUSTOM_PRESETS: readonly { id: CustomPresetId; label: string }[] = [
  { id: 'last90', label: 'picker.period.preset.last90' },
  { id: 'prevMonth', label: 'picker.period.preset.prevMonth' },
  { id: 'prevQuarter', label: 'picker.period.preset.prevQuarter' },
  { id: 'ytd', label: 'picker.period.preset.ytd' },
];

export function customPresetRange(id: CustomPresetId, today: number | Date): { from: string; to: string } {
  const d = midnight(typeof today === 'number' ? new Date(today) : today);
  switch (id) {
    case 'last90':
      return { from: toIsoDate(addDays(d, -89)), to: toIsoDate(d) };
    case 'prevMonth':
      return {
        from: toIsoDate(new Date(d.getFullYear(), d.getMonth() - 1, 1)),
        to: toIsoDate(new Date(d.getFullYear(), d.getMonth(), 0)),
      };
    case 'prevQuarter': {
      const q = Math.floor(d.getMonth() / 3) * 3;
      return {
        from: toIsoDate(new Date(d.getFullYear(), q - 3, 1)),
        to: toIsoDate(new Date(d.getFullYear(), q, 0)),
      };
    }
    case 'ytd':
      return { from: toIsoDate(new Date(d.getFullYear(), 0, 1)), to: toIsoDate(d) };
  }
}
