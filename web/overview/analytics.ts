// Personal analytics: the period's range and the one it is compared with, their labels, the data
// from the database or from one account's operations, the comparison rows and the observations.

import { type ColorId, DEFAULT_EXPENSE_COLOR_ID } from '@base/color-keys';
import { dayMonthLabel, isoWeekNumber, monthShortLabel, quarterIn, toIsoDate } from '@base/dates';
import { MONTH_NAMES_RU, WEEKDAY_SHORT_RU } from '@base/months';
import { pluralRu } from '@base/plural';
import type { Db } from '@repositories/statements';
import {
  bucketTotals,
  categoryTotals,
  counterpartyIncomeExpense,
  incomeExpenseByCurrency,
  incomeExpenseTotals,
  weekdayExpenseProfile,
  yearsWithTransactions,
} from '@repositories/transactions';
import {
  buildCounterpartyDonutFromTotals,
  buildDonutSegments,
  buildPeriodBuckets,
} from '@ui/chart-analytics';
import {
  type Bucket,
  buildCategoryDonutFromTotals,
  type ChartOperation,
  type DonutCategory,
  type DonutCounterparty,
  type DonutData,
  NONE_ID,
} from '@ui/chart-data';
import { currencySymbol, formatCompactMinor, MINUS } from '@ui/format';
import { formatCount, formatDate, formatMonthLong } from '@ui/i18n';
import { resolveCategoryStyle } from '@ui/icons-registry';
import { COLOR_PAIRS } from '@ui/palette-registry';
import {
  DEFAULT_OPERATIONS_FILTER,
  type OperationsFilter,
  type PeriodPreset,
  periodToRange,
} from '@ui/period';
import { partsOf, withUncategorized } from './loaders';
import { MONTH_DATIVE_RU } from './month-dative';

const DAY_MS = 86_400_000;

export type Granularity = 'week' | 'month' | 'quarter' | 'year';

export interface AnalyticsCustomPeriod {
  granularity: Granularity;
  year: number;
  weekIndex: number;
  monthIndex: number;
  quarterIndex: number;
}

export interface PeriodStateValue {
  period: PeriodPreset;
  customFrom: string;
  customTo: string;
  analyticsCustom: AnalyticsCustomPeriod;
}

export function defaultPeriodState(now: number): PeriodStateValue {
  const d = new Date(now);
  return {
    period: 'year',
    customFrom: toIsoDate(new Date(d.getFullYear(), d.getMonth(), 1)),
    customTo: toIsoDate(d),
    analyticsCustom: {
      granularity: 'year',
      year: d.getFullYear(),
      weekIndex: isoWeekNumber(d),
      monthIndex: d.getMonth(),
      quarterIndex: Math.floor(d.getMonth() / 3),
    },
  };
}

export interface Range {
  fromAt?: number;
  toAt?: number;
}

/** The Monday 00:00 of ISO week n of a year. */
export function isoWeekStart(year: number, week: number): Date {
  const jan4 = new Date(year, 0, 4);
  const monday = new Date(year, 0, 4 - ((jan4.getDay() + 6) % 7));
  return new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + (week - 1) * 7);
}

export const isoWeeksInYear = (year: number) => isoWeekNumber(new Date(year, 11, 28));

export function analyticsCustomRange(c: AnalyticsCustomPeriod): { fromAt: number; toAt: number } {
  switch (c.granularity) {
    case 'year':
      return { fromAt: new Date(c.year, 0, 1).getTime(), toAt: new Date(c.year + 1, 0, 1).getTime() };
    case 'quarter':
      return {
        fromAt: new Date(c.year, c.quarterIndex * 3, 1).getTime(),
        toAt: new Date(c.year, c.quarterIndex * 3 + 3, 1).getTime(),
      };
    case 'month':
      return {
        fromAt: new Date(c.year, c.monthIndex, 1).getTime(),
        toAt: new Date(c.year, c.monthIndex + 1, 1).getTime(),
      };
    default: {
      const s = isoWeekStart(c.year, c.weekIndex);
      return {
        fromAt: s.getTime(),
        toAt: new Date(s.getFullYear(), s.getMonth(), s.getDate() + 7).getTime(),
      };
    }
  }
}

/** The custom period one step back (week 1 goes to the last ISO week of the year before). */
export function previousCustom(c: AnalyticsCustomPeriod): AnalyticsCustomPeriod {
  switch (c.granularity) {
    case 'year':
      return { ...c, year: c.year - 1 };
    case 'quarter':
      return c.quarterIndex === 0
        ? { ...c, year: c.year - 1, quarterIndex: 3 }
        : { ...c, quarterIndex: c.quarterIndex - 1 };
    case 'month':
      return c.monthIndex === 0
        ? { ...c, year: c.year - 1, monthIndex: 11 }
        : { ...c, monthIndex: c.monthIndex - 1 };
    default:
      return c.weekIndex <= 1
        ? { ...c, year: c.year - 1, weekIndex: isoWeeksInYear(c.year - 1) }
        : { ...c, weekIndex: c.weekIndex - 1 };
  }
}

const midnight = (ms: number) => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate());
};
const plusDays = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);

export function currentRange(s: PeriodStateValue, now: number): Range {
  if (s.period === 'custom') return analyticsCustomRange(s.analyticsCustom);
  return periodToRange(s.period, now);
}

/** The range the aggregates run over: open ends closed at 0 and tomorrow. */
export function boundRange(r: Range, now: number): { fromAt: number; toAt: number } {
  const fromAt = r.fromAt ?? 0;
  const toAt = Math.max(r.toAt ?? plusDays(midnight(now), 1).getTime(), fromAt + 1);
  return { fromAt, toAt };
}

/**
 * The range compared with. For the rolling 7 and 30 days it is that many days ending where the
 * current range begins, so no day is counted in both.
 */
export function previousRange(s: PeriodStateValue, now: number): Range | null {
  const d = new Date(now);
  const today = midnight(now);
  switch (s.period) {
    case 'custom':
      return analyticsCustomRange(previousCustom(s.analyticsCustom));
    case 'all':
      return null;
    case 'year':
      return {
        fromAt: new Date(d.getFullYear() - 1, 0, 1).getTime(),
        toAt: new Date(d.getFullYear(), 0, 1).getTime(),
      };
    case 'this-month':
      return {
        fromAt: new Date(d.getFullYear(), d.getMonth() - 1, 1).getTime(),
        toAt: new Date(d.getFullYear(), d.getMonth(), 1).getTime(),
      };
    case 'quarter': {
      const q = Math.floor(d.getMonth() / 3) * 3;
      return {
        fromAt: new Date(d.getFullYear(), q - 3, 1).getTime(),
        toAt: new Date(d.getFullYear(), q, 1).getTime(),
      };
    }
    case 'week': {
      const monday = plusDays(today, -((today.getDay() + 6) % 7));
      return { fromAt: plusDays(monday, -7).getTime(), toAt: monday.getTime() };
    }
    case 'today':
      return { fromAt: plusDays(today, -1).getTime(), toAt: today.getTime() };
    case '7d':
    case '30d': {
      const days = s.period === '7d' ? 7 : 30;
      const from = currentRange(s, now).fromAt ?? now - days * DAY_MS;
      return { fromAt: from - days * DAY_MS, toAt: from };
    }
    default:
      return null;
  }
}

export function bucketGranularity(s: PeriodStateValue): 'day' | 'month' {
  if (s.period === 'custom')
    return s.analyticsCustom.granularity === 'week' || s.analyticsCustom.granularity === 'month'
      ? 'day'
      : 'month';
  return ['this-month', '30d', 'week', '7d', 'today'].includes(s.period) ? 'day' : 'month';
}

// ---- Labels ----

export type Tr = (key: string, values?: Record<string, unknown>) => string;

export interface AnalyticsPeriodLabels {
  short: string;
  long: string;
  prevShort: string | null;
  /** The previous period after "к" where the language declines it ("к ноябрю"); else prevShort. */
  prevTo?: string;
  compareTitle: string;
  donutSub: string;
  barsByDays: boolean;
}

/** A month's name standing alone: lower-case in Russian, as the labels use it; else as the language writes it. */
export function monthName(i: number, locale = 'ru'): string {
  const m = ((i % 12) + 12) % 12;
  if (locale === 'ru') return (MONTH_NAMES_RU[m] ?? '').toLowerCase();
  return formatMonthLong(new Date(2000, m, 1).getTime(), locale);
}

const DAY_BUCKET_MAX_MS = 36 * 3_600_000;

/** The bars' labels in the interface language; Russian keeps the labels the buckets were made with. */
export function localizedAnalyticsBuckets(buckets: readonly Bucket[], locale: string): Bucket[] {
  if (locale === 'ru') return [...buckets];
  return buckets.map((b) =>
    b.end - b.start <= DAY_BUCKET_MAX_MS
      ? { ...b, label: formatDate(b.start, locale, { day: 'numeric', month: 'long' }) }
      : {
          ...b,
          label: formatMonthLong(b.start, locale),
          shortLabel: formatDate(b.start, locale, { month: 'short' }),
        },
  );
}
const capital = (s: string) => s.charAt(0).toLocaleUpperCase('ru') + s.slice(1);

export function analyticsLabels(
  s: PeriodStateValue,
  now: number,
  t: Tr,
  locale = 'ru',
): AnalyticsPeriodLabels {
  const d = new Date(now);
  const c = s.analyticsCustom;
  const custom = s.period === 'custom';
  const g: string = custom ? c.granularity : s.period;
  const year = custom ? c.year : d.getFullYear();
  const compare = (cur: string, prev: string) => t('analytics.period.compare.expense-title', { cur, prev });
  if (g === 'year') {
    const y = String(year);
    return {
      short: y,
      long: t('analytics.period.label.year.long', { year }),
      prevShort: String(year - 1),
      compareTitle: compare(y, String(year - 1)),
      donutSub: y,
      barsByDays: false,
    };
  }
  if (g === 'quarter') {
    const qi = custom ? c.quarterIndex : Math.floor(d.getMonth() / 3);
    const roman = quarterIn(qi * 3, locale);
    const prevRoman = quarterIn(((qi + 3) % 4) * 3, locale);
    const short = t('analytics.period.label.quarter.short', { roman });
    const long = t('analytics.period.label.quarter.long', { roman, year });
    return {
      short,
      long,
      prevShort: t('analytics.period.label.quarter.short', { roman: prevRoman }),
      compareTitle: compare(short, prevRoman),
      donutSub: custom ? long : short,
      barsByDays: false,
    };
  }
  if (g === 'this-month' || g === 'month') {
    const mi = custom ? c.monthIndex : d.getMonth();
    const name = monthName(mi, locale);
    const prevName = monthName(mi - 1, locale);
    const long = t('analytics.period.label.month.long', { month: capital(name), year });
    const dative = locale === 'ru' ? (MONTH_DATIVE_RU[(mi + 11) % 12] ?? prevName) : capital(prevName);
    return {
      short: name,
      long,
      prevShort: prevName,
      ...(locale === 'ru' ? { prevTo: dative } : {}),
      compareTitle: compare(name, dative),
      donutSub: custom ? long : name,
      barsByDays: true,
    };
  }
  if (g === 'week') {
    const n = custom ? c.weekIndex : isoWeekNumber(d);
    const prevN = custom ? previousCustom(c).weekIndex : isoWeekNumber(plusDays(midnight(now), -7));
    return {
      short: t('analytics.period.label.week.short', { n }),
      long: t('analytics.period.label.week.long', { n, year }),
      prevShort: t('analytics.period.label.week.short', { n: prevN }),
      compareTitle: t('analytics.period.compare.expense-week', { n }),
      donutSub: custom
        ? t('analytics.period.label.week.with-year', { n, year })
        : t('analytics.period.label.week.donutSub', { n }),
      barsByDays: true,
    };
  }
  if (g === 'today') {
    const today = t('analytics.period.label.today');
    return {
      short: today,
      long: today,
      prevShort: t('analytics.period.label.yesterday'),
      compareTitle: t('analytics.period.compare.expense-today'),
      donutSub: today,
      barsByDays: true,
    };
  }
  if (g === '7d' || g === '30d') {
    return {
      short: t(`analytics.period.label.${g}.short`),
      long: t(`analytics.period.label.${g}.long`),
      prevShort: t(`analytics.period.label.${g}.prev`),
      compareTitle: t(`analytics.period.compare.expense-${g}`),
      donutSub: t(`analytics.period.label.${g}.short`),
      barsByDays: true,
    };
  }
  const all = t('analytics.period.label.all');
  return { short: all, long: all, prevShort: null, compareTitle: '', donutSub: all, barsByDays: false };
}

// ---- Data ----

export interface AnalyticsTotals {
  incomeMinor: number;
  expenseMinor: number;
  count: number;
  byCategoryExpense: Map<string, { sum: number; count: number }>;
}

export interface Observation {
  big: string;
  text: string;
}

export interface CompareRow {
  id: string;
  name: string;
  color: string;
  colorId: ColorId;
  prevMinor: number;
  curMinor: number;
}

export interface AnalyticsData {
  currentTotals: AnalyticsTotals;
  previousTotals: AnalyticsTotals | null;
  monthlyBuckets: Bucket[];
  donutCategory: DonutData;
  donutIncomeByCat: DonutData;
  donutIncomeByCp: DonutData;
  donutExpenseByCat: DonutData;
  donutExpenseByCp: DonutData;
  observations: Observation[];
  labels: AnalyticsPeriodLabels;
  availableYears: number[];
  compareRows: CompareRow[];
  range: { fromAt: number; toAt: number };
  /** The currency every figure is in: the book's default one, or the account's. */
  currency?: string;
  /** The period's income and expense in the other currencies, never added to the figures. */
  otherCurrencies?: ReadonlyMap<string, { incomeMinor: number; expenseMinor: number }>;
}

/** Totals from category sums: the expense without a category is what the categories leave. */
export function totalsFromAggregates(
  totals: { incomeMinor: number; expenseMinor: number; count: number; expenseCount?: number },
  byCategory: ReadonlyMap<
    string,
    { count: number; sumMinor: number; expenseMinor?: number; expenseCount?: number }
  >,
): AnalyticsTotals {
  const expense = Math.abs(totals.expenseMinor);
  const map = new Map<string, { sum: number; count: number }>();
  let catExpense = 0;
  let catCount = 0;
  for (const [id, s] of byCategory) {
    const spent = -(s.expenseMinor ?? Math.min(s.sumMinor, 0));
    const n = s.expenseCount ?? s.count;
    if (spent > 0) {
      map.set(id, { sum: spent, count: n });
      catExpense += spent;
      catCount += n;
    }
  }
  const none = Math.max(0, expense - catExpense);
  if (none > 0)
    map.set(NONE_ID, { sum: none, count: Math.max(0, (totals.expenseCount ?? totals.count) - catCount) });
  return {
    incomeMinor: totals.incomeMinor,
    expenseMinor: expense,
    count: totals.count,
    byCategoryExpense: map,
  };
}

export function totalsFromOperations(
  ops: readonly ChartOperation[],
  range: { fromAt: number; toAt: number },
): AnalyticsTotals {
  const out: AnalyticsTotals = { incomeMinor: 0, expenseMinor: 0, count: 0, byCategoryExpense: new Map() };
  for (const op of ops) {
    if (op.kind === 'transfer' || op.occurred_at < range.fromAt || op.occurred_at >= range.toAt) continue;
    out.count += 1;
    if (op.amount_minor > 0) out.incomeMinor += op.amount_minor;
    else if (op.amount_minor < 0) {
      out.expenseMinor += -op.amount_minor;
      const id = op.category_id || NONE_ID;
      const e = out.byCategoryExpense.get(id) ?? { sum: 0, count: 0 };
      e.sum += -op.amount_minor;
      e.count += 1;
      out.byCategoryExpense.set(id, e);
    }
  }
  return out;
}

export function buildCompareRows(
  cur: AnalyticsTotals,
  prev: AnalyticsTotals | null,
  categories: readonly DonutCategory[],
  noCategory: string,
): CompareRow[] {
  const byId = new Map(categories.map((c) => [c.id, c]));
  const keys = new Set([...cur.byCategoryExpense.keys(), ...(prev ? prev.byCategoryExpense.keys() : [])]);
  const rows: CompareRow[] = [];
  for (const id of keys) {
    const curMinor = cur.byCategoryExpense.get(id)?.sum ?? 0;
    const prevMinor = prev?.byCategoryExpense.get(id)?.sum ?? 0;
    if (curMinor === 0 && prevMinor === 0) continue;
    const row = byId.get(id);
    const style = row
      ? resolveCategoryStyle(row, row.parent_id ? (byId.get(row.parent_id) ?? null) : null)
      : { colorId: DEFAULT_EXPENSE_COLOR_ID, pair: COLOR_PAIRS[DEFAULT_EXPENSE_COLOR_ID] };
    rows.push({
      id,
      name: row?.name ?? noCategory,
      color: style.pair.ink,
      colorId: style.colorId,
      prevMinor,
      curMinor,
    });
  }
  return rows
    .sort((a, b) => Math.max(b.prevMinor, b.curMinor) - Math.max(a.prevMinor, a.curMinor))
    .slice(0, 6);
}

const WEEKDAY_FULL_RU = [
  'понедельник',
  'вторник',
  'среда',
  'четверг',
  'пятница',
  'суббота',
  'воскресенье',
] as const;

export interface ObservationInput {
  cur: AnalyticsTotals;
  prev: AnalyticsTotals | null;
  rows: CompareRow[];
  labels: AnalyticsPeriodLabels;
  range: { fromAt: number; toAt: number };
  current: Range;
  now: number;
  busiest: { weekday: number; avgMinor: number } | null;
  categoryName: (id: string) => string;
  t: Tr;
  locale?: string;
  /** The currency the totals are in. */
  currency?: string;
}

/** A weekday (0 Monday) by its full name in the interface language. */
function weekdayName(weekday: number, locale = 'ru'): string {
  if (locale === 'ru') return WEEKDAY_FULL_RU[weekday] ?? '';
  // 1 January 2001 was a Monday.
  return new Intl.DateTimeFormat(locale === 'en' ? 'en-US' : locale, { weekday: 'long' }).format(
    new Date(2001, 0, 1 + weekday),
  );
}

export function buildAnalyticsObservations(i: ObservationInput): Observation[] {
  const { cur, prev, labels, t } = i;
  const sign = currencySymbol(i.currency ?? 'RUB');
  if (cur.count + (prev?.count ?? 0) < 5) return [];
  const out: Observation[] = [];
  const prevShort = labels.prevShort;
  if (prev && prevShort) {
    let rise: { row: CompareRow; pct: number } | null = null;
    let fall: { row: CompareRow; pct: number } | null = null;
    for (const r of i.rows) {
      if (r.prevMinor <= 0) continue;
      const pct = Math.round(((r.curMinor - r.prevMinor) / r.prevMinor) * 100);
      if (pct >= 5 && (!rise || pct > rise.pct)) rise = { row: r, pct };
      if (pct <= -5 && (!fall || pct < fall.pct)) fall = { row: r, pct };
    }
    if (rise)
      out.push({
        big: `+${rise.pct}%`,
        text: t('analytics.obs.spending-up', { name: rise.row.name, prev: labels.prevTo ?? prevShort }),
      });
    if (fall)
      out.push({
        big: `${MINUS}${Math.abs(fall.pct)}%`,
        text: t('analytics.obs.spending-down', { name: fall.row.name, prev: labels.prevTo ?? prevShort }),
      });
  }
  if (cur.incomeMinor > 0 && (cur.incomeMinor - cur.expenseMinor) / cur.incomeMinor >= 0) {
    const rate = Math.round(((cur.incomeMinor - cur.expenseMinor) / cur.incomeMinor) * 100);
    out.push({ big: `${rate}%`, text: t('analytics.obs.savings-rate', { period: labels.long }) });
  }
  let top: [string, { sum: number; count: number }] | null = null;
  for (const e of cur.byCategoryExpense) if (!top || e[1].sum > top[1].sum) top = e;
  if (top && top[1].count >= 3) {
    out.push({
      big: `${formatCompactMinor(top[1].sum / top[1].count)} ${sign}`,
      text: t('analytics.obs.avg-check', { name: i.categoryName(top[0]) }),
    });
  }
  const from = i.current.fromAt ?? 0;
  const to = i.current.toAt ?? plusDays(midnight(i.now), 1).getTime();
  const days = to <= from ? 0 : Math.max(1, Math.round((to - from) / DAY_MS));
  if (days >= 2 && cur.expenseMinor > 0)
    out.push({
      big: `${formatCompactMinor(cur.expenseMinor / days)} ${sign}`,
      text: t('analytics.obs.avg-day', { period: labels.long }),
    });
  if (i.busiest)
    out.push({
      big: capital(weekdayName(i.busiest.weekday, i.locale)),
      // A no-break space: inside the sentence the amount stays with its sign.
      text: t('analytics.obs.busiest-weekday', {
        amount: `${formatCompactMinor(i.busiest.avgMinor)}\u00a0${sign}`,
      }),
    });
  if (cur.count >= 3)
    out.push({
      big: formatCount(cur.count, i.locale ?? 'ru'),
      text: t('analytics.obs.tx-count', { count: cur.count, period: labels.long }),
    });
  if (prev && prev.expenseMinor > 0 && prevShort) {
    const change = Math.round(((cur.expenseMinor - prev.expenseMinor) / prev.expenseMinor) * 100);
    if (Math.abs(change) >= 5)
      out.push({
        big: `${change > 0 ? '+' : MINUS}${Math.abs(change)}%`,
        text: t(change > 0 ? 'analytics.obs.spending-delta.more' : 'analytics.obs.spending-delta.less', {
          prev: prevShort,
        }),
      });
  }
  return out.slice(0, 6);
}

/** Among weekdays with at least two days of expenses, the largest average per such day. */
export function busiestWeekday(profile: ReadonlyMap<number, { expenseMinor: number; daysCount: number }>) {
  let best: { weekday: number; avgMinor: number } | null = null;
  for (const [wd, p] of profile) {
    if (p.daysCount < 2) continue;
    const avg = p.expenseMinor / p.daysCount;
    if (avg > 0 && (!best || avg > best.avgMinor)) best = { weekday: wd, avgMinor: avg };
  }
  return best;
}

const dayLabel = (start: Date) => ({ label: dayMonthLabel(start), shortLabel: String(start.getDate()) });
const monthLabelOf = (start: Date) => ({
  label: monthName(start.getMonth()),
  shortLabel: monthShortLabel(start),
});

export interface LoadAnalyticsInput {
  db: Db;
  bookId: string;
  periodState: PeriodStateValue;
  categories: readonly DonutCategory[];
  counterparties: readonly DonutCounterparty[];
  now: number;
  t: Tr;
  locale?: string;
  /** The book's default currency: the figures count its operations alone. */
  currency?: string;
}

export { withUncategorized } from './loaders';

export async function loadAnalyticsData(i: LoadAnalyticsInput): Promise<AnalyticsData> {
  const { db, bookId, periodState: s, now, t } = i;
  const current = currentRange(s, now);
  const bound = boundRange(current, now);
  const prev = previousRange(s, now);
  const prevBound =
    prev && prev.fromAt !== undefined && prev.toAt !== undefined
      ? { fromAt: prev.fromAt, toAt: prev.toAt }
      : null;
  const gran = bucketGranularity(s);
  // Only the whole history needs the years before its bars; otherwise they come with the rest.
  const yearsRead = yearsWithTransactions(db, bookId);
  const years = s.period === 'all' ? await yearsRead : [];
  let bars = { fromAt: bound.fromAt, toAt: bound.toAt };
  if (s.period === 'all') {
    if (years.length > 0) {
      const lo = Math.min(...years);
      const hi = Math.max(...years);
      bars = { fromAt: new Date(lo, 0, 1).getTime(), toAt: new Date(hi + 1, 0, 1).getTime() };
    } else {
      const d = new Date(now);
      bars = {
        fromAt: new Date(d.getFullYear(), d.getMonth(), 1).getTime(),
        toAt: new Date(d.getFullYear(), d.getMonth() + 1, 1).getTime(),
      };
    }
  }
  const c = i.currency ?? null;
  const [catCur, cpCur, totCur, catPrev, totPrev, buckets, weekdays, availableYears, byCurrency] =
    await Promise.all([
      categoryTotals(db, bookId, bound.fromAt, bound.toAt, c),
      counterpartyIncomeExpense(db, bookId, bound.fromAt, bound.toAt, c),
      incomeExpenseTotals(db, bookId, bound.fromAt, bound.toAt, c),
      prevBound ? categoryTotals(db, bookId, prevBound.fromAt, prevBound.toAt, c) : Promise.resolve(null),
      prevBound
        ? incomeExpenseTotals(db, bookId, prevBound.fromAt, prevBound.toAt, c)
        : Promise.resolve(null),
      bucketTotals(db, bookId, gran, bars.fromAt, bars.toAt, c),
      weekdayExpenseProfile(db, bookId, bound.fromAt, bound.toAt, c),
      yearsRead,
      c ? incomeExpenseByCurrency(db, bookId, bound.fromAt, bound.toAt) : Promise.resolve(null),
    ]);
  const otherCurrencies = new Map([...(byCurrency ?? [])].filter(([code]) => code !== c));
  const cats = i.categories;
  const currentTotals = totalsFromAggregates(totCur, catCur);
  const previousTotals = totPrev && catPrev ? totalsFromAggregates(totPrev, catPrev) : null;
  const monthlyBuckets = buildPeriodBuckets(
    buckets,
    gran,
    bars.fromAt,
    bars.toAt,
    gran === 'day' ? dayLabel : monthLabelOf,
  );
  const cpSum = (k: 'incomeMinor' | 'expenseMinor') =>
    [...cpCur.values()].reduce((s2, v) => s2 + Math.abs(v[k]), 0);
  const expenseDonut = withUncategorized(
    buildCategoryDonutFromTotals(partsOf(catCur, 'expense'), cats, { kind: 'expense' }),
    currentTotals.expenseMinor,
  );
  const labels = analyticsLabels(s, now, t, i.locale);
  const noCategory = t('analytics.fallback.category-empty');
  const compareRows = buildCompareRows(currentTotals, previousTotals, cats, noCategory);
  const byId = new Map(cats.map((c) => [c.id, c]));
  return {
    currentTotals,
    previousTotals,
    monthlyBuckets,
    donutCategory: expenseDonut,
    donutExpenseByCat: expenseDonut,
    donutIncomeByCat: withUncategorized(
      buildCategoryDonutFromTotals(partsOf(catCur, 'income'), cats, { kind: 'income' }),
      currentTotals.incomeMinor,
    ),
    donutIncomeByCp: buildCounterpartyDonutFromTotals(cpCur, i.counterparties, {
      kind: 'income',
      palette: 'chart',
      noneCounterpartyMinor: Math.max(0, currentTotals.incomeMinor - cpSum('incomeMinor')),
    }),
    donutExpenseByCp: buildCounterpartyDonutFromTotals(cpCur, i.counterparties, {
      kind: 'expense',
      palette: 'chart',
      noneCounterpartyMinor: Math.max(0, currentTotals.expenseMinor - cpSum('expenseMinor')),
    }),
    observations: buildAnalyticsObservations({
      cur: currentTotals,
      prev: previousTotals,
      rows: compareRows,
      labels,
      range: bound,
      current,
      now,
      busiest: busiestWeekday(weekdays),
      categoryName: (id) => byId.get(id)?.name ?? noCategory,
      t,
      locale: i.locale,
      currency: i.currency,
    }),
    labels,
    availableYears,
    compareRows,
    range: bound,
    ...(c ? { currency: c, otherCurrencies } : {}),
  };
}

/** The same data computed from one account's operations. */
export function buildAnalyticsFromTransactions(
  ops: readonly ChartOperation[],
  s: PeriodStateValue,
  categories: readonly DonutCategory[],
  counterparties: readonly DonutCounterparty[],
  now: number,
  t: Tr,
  locale = 'ru',
  currency?: string,
): AnalyticsData {
  const current = currentRange(s, now);
  const bound = boundRange(current, now);
  const prev = previousRange(s, now);
  const prevBound =
    prev && prev.fromAt !== undefined && prev.toAt !== undefined
      ? { fromAt: prev.fromAt, toAt: prev.toAt }
      : null;
  const currentTotals = totalsFromOperations(ops, bound);
  const previousTotals = prevBound ? totalsFromOperations(ops, prevBound) : null;
  const buckets = memoryBuckets(ops, s, now);
  const opts = (kind: 'expense' | 'income', groupBy: 'category' | 'counterparty') =>
    buildDonutSegments(ops, categories, bound, { kind, groupBy, counterparties, palette: 'chart' });
  const labels = analyticsLabels(s, now, t, locale);
  const noCategory = t('analytics.fallback.category-empty');
  const compareRows = buildCompareRows(currentTotals, previousTotals, categories, noCategory);
  const profile = new Map<number, { expenseMinor: number; daysCount: number }>();
  const days = new Map<string, number>();
  for (const op of ops) {
    if (
      op.kind === 'transfer' ||
      op.amount_minor >= 0 ||
      op.occurred_at < bound.fromAt ||
      op.occurred_at >= bound.toAt
    )
      continue;
    const d = midnight(op.occurred_at);
    const key = d.toDateString();
    days.set(key, (days.get(key) ?? 0) - op.amount_minor);
  }
  for (const [key, sum] of days) {
    const wd = (new Date(key).getDay() + 6) % 7;
    const p = profile.get(wd) ?? { expenseMinor: 0, daysCount: 0 };
    p.expenseMinor += sum;
    p.daysCount += 1;
    profile.set(wd, p);
  }
  const y = new Date(now).getFullYear();
  const years = new Set<number>([...Array.from({ length: 6 }, (_, k) => y - k), s.analyticsCustom.year]);
  for (const op of ops) if (op.kind !== 'transfer') years.add(new Date(op.occurred_at).getFullYear());
  const byId = new Map(categories.map((c) => [c.id, c]));
  return {
    currentTotals,
    previousTotals,
    monthlyBuckets: buckets,
    donutCategory: buildDonutSegments(ops, categories, bound, { kind: 'expense' }),
    donutExpenseByCat: opts('expense', 'category'),
    donutIncomeByCat: opts('income', 'category'),
    donutExpenseByCp: opts('expense', 'counterparty'),
    donutIncomeByCp: opts('income', 'counterparty'),
    observations: buildAnalyticsObservations({
      cur: currentTotals,
      prev: previousTotals,
      rows: compareRows,
      labels,
      range: bound,
      current,
      now,
      busiest: busiestWeekday(profile),
      categoryName: (id) => byId.get(id)?.name ?? noCategory,
      t,
      locale,
      currency,
    }),
    labels,
    availableYears: [...years].sort((a, b) => b - a),
    compareRows,
    range: bound,
  };
}

function emptyBucket(start: Date, end: Date, label: string, shortLabel?: string): Bucket {
  return {
    label,
    ...(shortLabel !== undefined ? { shortLabel } : {}),
    start: start.getTime(),
    end: end.getTime(),
    income: 0,
    expense: 0,
    transferIn: 0,
    transferOut: 0,
    currencies: new Set(),
  };
}

function memoryBuckets(ops: readonly ChartOperation[], s: PeriodStateValue, now: number): Bucket[] {
  const d = new Date(now);
  const months = (y: number, m: number, n: number) =>
    Array.from({ length: n }, (_, k) => {
      const start = new Date(y, m + k, 1);
      return emptyBucket(
        start,
        new Date(y, m + k + 1, 1),
        monthName(start.getMonth()),
        monthShortLabel(start),
      );
    });
  const daysFrom = (start: Date, n: number, label: (d: Date, k: number) => string) =>
    Array.from({ length: n }, (_, k) => {
      const day = plusDays(start, k);
      return emptyBucket(day, plusDays(day, 1), label(day, k), String(day.getDate()));
    });
  const c = s.analyticsCustom;
  let out: Bucket[];
  const today = midnight(now);
  if (s.period === 'custom') {
    if (c.granularity === 'year') out = months(c.year, 0, 12);
    else if (c.granularity === 'quarter') out = months(c.year, c.quarterIndex * 3, 3);
    else if (c.granularity === 'month')
      out = daysFrom(
        new Date(c.year, c.monthIndex, 1),
        new Date(c.year, c.monthIndex + 1, 0).getDate(),
        (_d, k) => String(k + 1),
      );
    else
      out = daysFrom(
        isoWeekStart(c.year, c.weekIndex),
        7,
        (day) => WEEKDAY_SHORT_RU[(day.getDay() + 6) % 7] ?? '',
      );
  } else if (s.period === 'year') out = months(d.getFullYear(), d.getMonth() - 11, 12);
  else if (s.period === 'quarter') out = months(d.getFullYear(), d.getMonth() - 2, 3);
  else if (s.period === 'this-month') {
    const n = new Date(d.getFullYear(), d.getMonth() + 1, 0).getDate();
    out = daysFrom(plusDays(today, -(n - 1)), n, dayMonthLabel);
  } else if (s.period === '30d') out = daysFrom(plusDays(today, -29), 30, dayMonthLabel);
  else if (s.period === 'week' || s.period === '7d') out = daysFrom(plusDays(today, -6), 7, dayMonthLabel);
  else if (s.period === 'today') out = daysFrom(today, 1, dayMonthLabel);
  else if (s.period === 'all') {
    let first = Number.POSITIVE_INFINITY;
    for (const op of ops) if (op.kind !== 'transfer' && op.occurred_at < first) first = op.occurred_at;
    let n = 12;
    if (Number.isFinite(first)) {
      const f = new Date(first);
      n = Math.min(
        60,
        Math.max(1, (d.getFullYear() - f.getFullYear()) * 12 + d.getMonth() - f.getMonth() + 1),
      );
    }
    out = months(d.getFullYear(), d.getMonth() - (n - 1), n);
  } else out = months(d.getFullYear(), d.getMonth() - 11, 12);
  for (const op of ops) {
    if (op.kind === 'transfer') continue;
    const b = out.find((x) => op.occurred_at >= x.start && op.occurred_at < x.end);
    if (!b) continue;
    if (op.amount_minor > 0) b.income += op.amount_minor;
    else b.expense += -op.amount_minor;
  }
  return out;
}

/** The operations filter of a donut segment, for the operations screen. */
export function analyticsDrillDownFilter(
  s: PeriodStateValue,
  kind: 'income' | 'expense',
  dim: 'category' | 'counterparty',
  id: string,
): OperationsFilter {
  const base: OperationsFilter = { ...DEFAULT_OPERATIONS_FILTER };
  if (s.period === 'custom') {
    const r = analyticsCustomRange(s.analyticsCustom);
    base.period = 'custom';
    base.customFrom = toIsoDate(r.fromAt);
    base.customTo = toIsoDate(r.toAt - 1);
  } else {
    base.period = s.period;
  }
  base.kind = kind;
  if (dim === 'category') base.categoryId = id;
  else base.counterpartyId = id;
  return base;
}

export const daysWordRu = (n: number) => pluralRu(n, ['день', 'дня', 'дней']);
