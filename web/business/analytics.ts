// The business analytics: profit and margin against the previous period, revenue concentration,
// expense structure, profit and loss by day or month, the clients' payment cycle, the tax of the
// last four quarters and short observations. One read of the store per load.
import { monthShortIn, monthWordIn, quarterIn } from '@base/dates';
import { MONTH_LONG_RU, MONTH_SHORT_RU } from '@base/months';
import { clientIncomeAndCategoryExpense, type RangeSums, sumsByRanges } from '@repositories/business-sums';
import type { Range } from '@repositories/calendar';
import { paymentDelays } from '@repositories/planned-payments';
import type { BookRow, CategoryRow, CounterpartyRow } from '@repositories/rows';
import type { Db } from '@repositories/statements';
import { yearsWithTransactions } from '@repositories/transactions';
import { isCompanyInn, type TaxRegime } from '@tax/regimes';
import type { TaxCategoryOperation } from '@tax/tax-categories';
import { npdSchedule, type PeriodSums, type TaxPayer, usnSchedule, withTaxOperations } from '@tax/tax-math';
import { currentLanguage, t } from '@ui/i18n';
import { resolveCategoryStyle } from '@ui/icons-registry';
import {
  type BusinessPeriodState,
  businessPeriodRange,
  businessPreviousRange,
  lastTwelveMonthsRange,
  type TimeRange,
} from './analytics-ranges';
import { capitalise } from './calendar-words';
import { signedDelta } from './format';
import { taxCategoryOperations } from './tax-operations';

// Months in the interface language: Russian keeps its own words ("май", "янв").
const monthLong = (i: number) =>
  currentLanguage() === 'ru'
    ? (MONTH_LONG_RU[i] ?? '')
    : monthWordIn(new Date(2000, i, 1), currentLanguage());
const monthShort = (i: number) =>
  currentLanguage() === 'ru'
    ? (MONTH_SHORT_RU[i] ?? '')
    : monthShortIn(new Date(2000, i, 1), currentLanguage());

const DAY_MS = 86_400_000;

export type AnalyticsState = 'empty' | 'mtd-only' | 'full';
export type ConcentrationRisk = 'high' | 'medium' | 'low';
export type Tone = 'pos' | 'warn' | 'neg' | 'neutral';

export interface TopClient {
  id: string;
  name: string;
  incomeMinor: number;
  pct: number;
  color: string;
  risk: boolean;
}

export interface TopExpenseCategory {
  id: string;
  name: string;
  expenseMinor: number;
  pct: number;
  color: string;
  colorId: string | null;
}

export interface PnlRow {
  label: string;
  shortLabel: string;
  incomeMinor: number;
  expenseMinor: number;
  profitMinor: number;
}

export interface PaymentCycleBucket {
  label: string;
  from: number;
  /** Inclusive; null for the open last bucket. */
  to: number | null;
  count: number;
  /** The bucket that holds the median. */
  marked: boolean;
}

export interface PaymentCycle {
  buckets: PaymentCycleBucket[];
  avg: number | null;
  median: number | null;
  lateCount: number;
}

export interface QuarterTax {
  label: string;
  /**
   * What the quarter's deadline asks: the simplified regimes' payment after the deduction and the
   * earlier quarters; the professional-income tax of the quarter's months.
   */
  taxMinor: number;
  paid: boolean;
}

export interface Observation {
  big: string;
  text: string;
  icon: string;
  tone: Tone;
}

export interface BusinessAnalyticsData {
  state: AnalyticsState;
  subtitle: string;
  periodShortLabel: string;
  currency: string;
  incomeMinor: number;
  expenseMinor: number;
  profitMinor: number;
  marginPct: number | null;
  profitDeltaPct: number | null;
  marginDeltaPp: number | null;
  concentrationPct: number | null;
  concentrationRisk: ConcentrationRisk;
  topClients: TopClient[];
  otherClients: { count: number; incomeMinor: number; pct: number } | null;
  topExpenseCategories: TopExpenseCategory[];
  otherExpense: { expenseMinor: number; pct: number } | null;
  totalExpenseMinor: number;
  avgPaymentCycleDays: number | null;
  medianPaymentCycleDays: number | null;
  paymentCycleBuckets: PaymentCycleBucket[];
  latePaymentsCount: number;
  paymentCycleDeltaDays: number | null;
  pnlMonthly: PnlRow[];
  pnlGranularity: 'day' | 'month';
  pnlRangeDurationDays: number;
  bestMonth: { label: string; profitMinor: number } | null;
  worstMonth: { label: string; deltaPct: number } | null;
  taxRegime: TaxRegime | null;
  taxByQuarter: QuarterTax[];
  totalTaxMinor: number;
  effectiveTaxRate: number | null;
  observations: Observation[];
  monthsOfHistory: number;
  availableYears: number[];
  book: BookRow;
}

// ---- payment cycle

const CYCLE_BUCKETS: readonly [label: string, from: number, to: number | null][] = [
  ['0-3', 0, 3],
  ['4-7', 4, 7],
  ['8-14', 8, 14],
  ['15-21', 15, 21],
  ['22-30', 22, 30],
  ['30+', 31, null],
];

export function computePaymentCycle(delays: readonly number[]): PaymentCycle {
  if (delays.length === 0) return { buckets: [], avg: null, median: null, lateCount: 0 };
  const sorted = [...delays].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  const median = sorted.length % 2 === 1 ? sorted[mid]! : Math.round((sorted[mid - 1]! + sorted[mid]!) / 2);
  const avg = Math.round(sorted.reduce((s, d) => s + d, 0) / sorted.length);
  const holds = (d: number, from: number, to: number | null) => d >= from && (to === null || d <= to);
  const buckets = CYCLE_BUCKETS.map(([label, from, to]) => ({
    label,
    from,
    to,
    count: sorted.filter((d) => holds(d, from, to)).length,
    marked: false,
  }));
  const markedAt = buckets.findIndex((b) => holds(median, b.from, b.to));
  if (markedAt >= 0) buckets[markedAt]!.marked = true;
  return { buckets, avg, median, lateCount: sorted.filter((d) => d > 30).length };
}

// ---- observations

export function buildBusinessObservations(input: {
  concentrationPct: number | null;
  marginDeltaPp: number | null;
  paymentCycleDeltaDays: number | null;
  avgPaymentCycleDays: number | null;
}): Observation[] {
  const out: Observation[] = [];
  const { concentrationPct, marginDeltaPp, paymentCycleDeltaDays, avgPaymentCycleDays } = input;
  if (concentrationPct !== null && concentrationPct >= 0.3) {
    out.push({
      big: `${Math.round(concentrationPct * 100)}%`,
      text: t('bizAnalytics.obs.concentration'),
      icon: 'users',
      tone: 'warn',
    });
  }
  if (marginDeltaPp !== null && Math.abs(marginDeltaPp) >= 1) {
    const up = marginDeltaPp > 0;
    out.push({
      big: signedDelta(marginDeltaPp, t('bizAnalytics.pp')),
      text: up ? t('bizAnalytics.obs.marginUp') : t('bizAnalytics.obs.marginDown'),
      icon: up ? 'trendingUp' : 'trendingDn',
      tone: up ? 'pos' : 'warn',
    });
  }
  if (
    paymentCycleDeltaDays !== null &&
    avgPaymentCycleDays !== null &&
    Math.abs(paymentCycleDeltaDays) >= 1
  ) {
    const shorter = paymentCycleDeltaDays < 0;
    out.push({
      big: `${avgPaymentCycleDays - paymentCycleDeltaDays} → ${avgPaymentCycleDays}`,
      text: shorter ? t('bizAnalytics.obs.cycleShorter') : t('bizAnalytics.obs.cycleLonger'),
      icon: 'clock',
      tone: shorter ? 'pos' : 'warn',
    });
  }
  return out;
}

// ---- quarterly tax

const TAX_REGIMES_WITH_RATE = new Set<TaxRegime>(['usn_income', 'usn_income_minus_expenses', 'npd']);

export interface QuarterRef {
  year: number;
  /** 1 to 4. */
  quarter: number;
}

/** The four calendar quarters ending with the current one, oldest first. */
export function lastFourQuarters(now: number): QuarterRef[] {
  const d = new Date(now);
  const out: QuarterRef[] = [];
  let year = d.getFullYear();
  let quarter = Math.floor(d.getMonth() / 3) + 1;
  for (let i = 0; i < 4; i++) {
    out.unshift({ year, quarter });
    quarter -= 1;
    if (quarter === 0) {
      quarter = 4;
      year -= 1;
    }
  }
  return out;
}

/** The local months from January of the first quarter's year to the end of the current quarter. */
function taxMonthRanges(quarters: readonly QuarterRef[]): { ranges: Range[]; firstYear: number } {
  const first = quarters[0]!;
  const last = quarters[quarters.length - 1]!;
  const count = (last.year - first.year) * 12 + last.quarter * 3;
  const ranges: Range[] = Array.from(
    { length: count },
    (_, i) => [new Date(first.year, i, 1).getTime(), new Date(first.year, i + 1, 1).getTime()] as const,
  );
  return { ranges, firstYear: first.year };
}

/**
 * The tax of each of the four quarters as the taxes screen computes it: the simplified regimes'
 * payment on the base since 1 January less the contributions and the earlier quarters, the
 * year's minimum only in the fourth; the professional-income tax month by month. Virtual accounts
 * are left out. `taxOps` are the tax categories' operations of the quarters' years.
 *
 * The total is the tax of the four quarters, not the sum of their payments: for each year, the
 * tax since 1 January at the last of its quarters here less that at the quarter before the first
 * (a year whole here gives the year's tax; advances beyond it are no tax).
 */
export function quarterlyTaxSeries(
  regime: TaxRegime | null,
  quarters: readonly QuarterRef[],
  monthSums: (year: number, month: number) => PeriodSums,
  options: TaxPayer & { taxOps?: readonly TaxCategoryOperation[] } = {},
): { taxByQuarter: QuarterTax[]; totalTaxMinor: number; incomeMinor: number } {
  if (regime === null || !TAX_REGIMES_WITH_RATE.has(regime))
    return { taxByQuarter: [], totalTaxMinor: 0, incomeMinor: 0 };
  const years = new Map<number, ReturnType<typeof withTaxOperations>>();
  const yearOf = (year: number) => {
    let y = years.get(year);
    if (!y) {
      const plain = Array.from({ length: 12 }, (_, m) => monthSums(year, m));
      y = withTaxOperations(year, plain, options.taxOps ?? []);
      years.set(year, y);
    }
    return y;
  };
  const schedules = new Map<number, ReturnType<typeof usnSchedule>>();
  const scheduleOf = (year: number, months: readonly PeriodSums[]) => {
    let schedule = schedules.get(year);
    if (!schedule) {
      schedule = usnSchedule(
        regime as 'usn_income' | 'usn_income_minus_expenses',
        { year, months },
        { company: options.company === true },
      );
      schedules.set(year, schedule);
    }
    return schedule;
  };
  let incomeMinor = 0;
  let accrued = 0;
  const taxByQuarter = quarters.map(({ year, quarter }, i) => {
    const { months } = yearOf(year);
    for (let m = (quarter - 1) * 3; m < quarter * 3; m++) incomeMinor += months[m]!.incomeMinor;
    let taxMinor: number;
    if (regime === 'npd') {
      taxMinor = 0;
      const npd = npdSchedule({ year, months }).months;
      for (let m = (quarter - 1) * 3; m < quarter * 3; m++) taxMinor += npd[m]!.taxMinor;
      accrued += taxMinor;
    } else {
      const schedule = scheduleOf(year, months);
      taxMinor = schedule[quarter - 1]!.payableMinor;
      // What the year's tax since 1 January grew by in this quarter.
      accrued += schedule[quarter - 1]!.dueMinor - (quarter > 1 ? schedule[quarter - 2]!.dueMinor : 0);
    }
    return {
      label: `${quarterIn((quarter - 1) * 3, currentLanguage())}·${String(year % 100).padStart(2, '0')}`,
      taxMinor,
      paid: i < quarters.length - 1,
    };
  });
  return { taxByQuarter, totalTaxMinor: Math.max(0, accrued), incomeMinor };
}

// ---- history and labels

/** Months of the window with any income or expense; else a guess from the years with operations. */
export function countHistoryMonths(
  monthRows: readonly { incomeMinor: number; expenseMinor: number }[],
  availableYears: readonly number[],
  now: number,
): number {
  const withData = monthRows.filter((m) => m.incomeMinor !== 0 || m.expenseMinor !== 0).length;
  if (withData > 0) return withData;
  if (availableYears.length === 0) return 0;
  const first = Math.min(...availableYears);
  return Math.max(1, (new Date(now).getFullYear() - first + 1) * 12);
}

function shortMonthDay(ms: number): string {
  const d = new Date(ms);
  return `${d.getDate()} ${monthShort(d.getMonth())}`;
}

export function analyticsSubtitle(
  state: AnalyticsState,
  period: BusinessPeriodState,
  monthsOfHistory: number,
  now: number,
): string {
  const d = new Date(now);
  const month = monthLong(d.getMonth());
  const year = d.getFullYear();
  if (state === 'empty') return t('bizAnalytics.sub.empty');
  if (state === 'mtd-only') {
    const tail =
      monthsOfHistory <= 1
        ? t('bizAnalytics.sub.firstMonth')
        : t('bizAnalytics.sub.months', { count: monthsOfHistory });
    return `${month} ${year} · ${tail}`;
  }
  switch (period.period) {
    case 'this-month':
      return `${month} ${year}`;
    case 'quarter':
      return `Q${Math.floor(d.getMonth() / 3) + 1} · ${year}`;
    case 'year':
      return t('bizAnalytics.yearOf', { year });
    case 'week': {
      const monday = new Date(d.getFullYear(), d.getMonth(), d.getDate() - ((d.getDay() + 6) % 7)).getTime();
      const sunday = new Date(
        new Date(monday).getFullYear(),
        new Date(monday).getMonth(),
        new Date(monday).getDate() + 6,
      );
      return `${shortMonthDay(monday)} — ${shortMonthDay(sunday.getTime())} ${sunday.getFullYear()}`;
    }
    case 'today':
      return `${d.getDate()} ${month} ${year}`;
    case '7d':
      return t('bizAnalytics.last7');
    case '30d':
      return t('bizAnalytics.last30');
    case 'custom': {
      const c = period.analyticsCustom;
      if (c.granularity === 'year') return t('bizAnalytics.yearOf', { year: c.year });
      if (c.granularity === 'quarter')
        return `${t('bizAnalytics.quarterOf', { quarter: quarterIn(c.quarterIndex * 3, currentLanguage()) })} ${c.year}`;
      if (c.granularity === 'month') return `${capitalise(monthLong(c.monthIndex))} ${c.year}`;
      return `${t('bizAnalytics.weekOf', { week: c.weekIndex })} · ${c.year}`;
    }
    default:
      return t('bizAnalytics.allTime');
  }
}

export function analyticsShortLabel(state: AnalyticsState, period: BusinessPeriodState, now: number): string {
  const month = monthLong(new Date(now).getMonth());
  if (state === 'empty') return '';
  if (state === 'mtd-only') return month;
  switch (period.period) {
    case 'this-month':
      return month;
    case 'quarter':
      return t('bizAnalytics.short.quarter');
    case 'year':
      return t('bizAnalytics.short.year');
    case 'week':
      return t('bizAnalytics.short.week');
    case 'today':
      return t('bizAnalytics.short.today');
    case '7d':
      return t('bizAnalytics.short.7d');
    case '30d':
      return t('bizAnalytics.short.30d');
    case 'custom': {
      const c = period.analyticsCustom;
      if (c.granularity === 'year') return t('bizAnalytics.short.year');
      if (c.granularity === 'quarter') return t('bizAnalytics.short.quarter');
      if (c.granularity === 'month') return monthLong(c.monthIndex);
      return t('bizAnalytics.short.week');
    }
    default:
      return t('bizAnalytics.allTime');
  }
}

// ---- profit and loss rows

export interface PnlLayout {
  granularity: 'day' | 'month';
  durationDays: number;
  rows: { range: Range; label: string; shortLabel: string }[];
}

export function pnlLayout(range: TimeRange): PnlLayout {
  const durationDays = Math.max(1, Math.round((range.toAt - range.fromAt) / DAY_MS));
  const s = new Date(range.fromAt);
  if (durationDays <= 31) {
    const rows = Array.from({ length: durationDays }, (_, i) => {
      const start = new Date(s.getFullYear(), s.getMonth(), s.getDate() + i);
      const end = new Date(s.getFullYear(), s.getMonth(), s.getDate() + i + 1);
      return {
        range: [start.getTime(), end.getTime()] as const,
        label: `${start.getDate()} ${monthLong(start.getMonth())}`,
        shortLabel: String(start.getDate()),
      };
    });
    return { granularity: 'day', durationDays, rows };
  }
  const e = new Date(range.toAt);
  // A range that ends inside a month (the year so far, to now) holds that month too.
  const startsMonth = e.getTime() === new Date(e.getFullYear(), e.getMonth(), 1).getTime();
  const count = Math.max(
    0,
    (e.getFullYear() - s.getFullYear()) * 12 + (e.getMonth() - s.getMonth()) + (startsMonth ? 0 : 1),
  );
  const rows = Array.from({ length: count }, (_, i) => {
    const start = new Date(s.getFullYear(), s.getMonth() + i, 1);
    return {
      range: [
        start.getTime(),
        Math.min(range.toAt, new Date(s.getFullYear(), s.getMonth() + i + 1, 1).getTime()),
      ] as const,
      label: monthLong(start.getMonth()),
      shortLabel: monthShort(start.getMonth()),
    };
  });
  return { granularity: 'month', durationDays, rows };
}

export function bestAndWorst(
  rows: readonly PnlRow[],
): Pick<BusinessAnalyticsData, 'bestMonth' | 'worstMonth'> {
  if (rows.length < 2) return { bestMonth: null, worstMonth: null };
  let best = rows[0]!;
  let worst = rows[0]!;
  for (const r of rows) {
    if (r.profitMinor > best.profitMinor) best = r;
    if (r.profitMinor < worst.profitMinor) worst = r;
  }
  const average = rows.reduce((s, r) => s + r.profitMinor, 0) / rows.length;
  return {
    bestMonth: best.profitMinor > 0 ? { label: best.label, profitMinor: best.profitMinor } : null,
    worstMonth:
      average !== 0
        ? { label: worst.label, deltaPct: (worst.profitMinor - average) / Math.max(1, Math.abs(average)) }
        : null,
  };
}

// ---- the loader

const CHART_COLORS = [
  'var(--chart-1)',
  'var(--chart-2)',
  'var(--chart-3)',
  'var(--chart-4)',
  'var(--chart-5)',
];
const MISSING_CATEGORY_COLOR = '#a89f93';

export function concentrationRiskOf(pct: number | null): ConcentrationRisk {
  if (pct === null) return 'low';
  if (pct > 0.45) return 'high';
  if (pct > 0.3) return 'medium';
  return 'low';
}

export interface LoadBusinessAnalyticsInput {
  db: Db;
  book: BookRow;
  periodState: BusinessPeriodState;
  categories: readonly CategoryRow[];
  counterparties: readonly CounterpartyRow[];
  now: number;
}

const ZERO: RangeSums = {
  incomeMinor: 0,
  expenseMinor: 0,
  virtualIncomeMinor: 0,
  virtualExpenseMinor: 0,
  transferInMinor: 0,
  transferOutMinor: 0,
  count: 0,
};

export async function loadBusinessAnalytics(
  input: LoadBusinessAnalyticsInput,
): Promise<BusinessAnalyticsData> {
  const { db, book, periodState, now } = input;
  const current = businessPeriodRange(periodState, now);
  const previous = businessPreviousRange(periodState, now);
  const layout = pnlLayout(current);
  const history = lastTwelveMonthsRange(now);
  const historyRanges: Range[] = Array.from({ length: 12 }, (_, i) => {
    const h = new Date(history.fromAt);
    return [
      new Date(h.getFullYear(), h.getMonth() + i, 1).getTime(),
      new Date(h.getFullYear(), h.getMonth() + i + 1, 1).getTime(),
    ];
  });
  const quarters = lastFourQuarters(now);
  const tax = taxMonthRanges(quarters);

  // One statement for every range the screen needs, in this order.
  const ranges: Range[] = [
    [current.fromAt, current.toAt],
    [previous.fromAt, previous.toAt],
    ...layout.rows.map((r) => r.range),
    ...historyRanges,
    ...tax.ranges,
  ];
  const pnlAt = 2;
  const historyAt = pnlAt + layout.rows.length;
  const taxAt = historyAt + historyRanges.length;

  const lastTaxYear = quarters[quarters.length - 1]!.year;
  const [sums, groups, delays, previousDelays, availableYears, taxOps] = await Promise.all([
    sumsByRanges(db, book.id, ranges),
    clientIncomeAndCategoryExpense(db, book.id, current.fromAt, current.toAt),
    paymentDelays(db, book.id, current.fromAt, current.toAt),
    paymentDelays(db, book.id, previous.fromAt, previous.toAt),
    yearsWithTransactions(db, book.id),
    // Whole years: whether a year has payroll is read over all of it.
    taxCategoryOperations(
      db,
      book.id,
      new Date(tax.firstYear, 0, 1).getTime(),
      new Date(lastTaxYear + 1, 0, 1).getTime(),
    ),
  ]);
  const at = (i: number) => sums.get(i) ?? ZERO;
  const byCounterparty = groups.clients;
  const byCategory = groups.categories;

  const cur = at(0);
  const prev = at(1);
  const incomeMinor = cur.incomeMinor;
  const expenseMinor = cur.expenseMinor;
  const profitMinor = incomeMinor - expenseMinor;
  const prevProfit = prev.incomeMinor - prev.expenseMinor;
  const marginPct = incomeMinor > 0 ? profitMinor / incomeMinor : null;
  const prevMargin = prev.incomeMinor > 0 ? prevProfit / prev.incomeMinor : null;
  const profitDeltaPct = prevProfit !== 0 ? (profitMinor - prevProfit) / Math.abs(prevProfit) : null;
  const marginDeltaPp = marginPct !== null && prevMargin !== null ? (marginPct - prevMargin) * 100 : null;

  // Clients
  const names = new Map(input.counterparties.map((c) => [c.id, c.name]));
  const clients = [...byCounterparty]
    .filter((e): e is [string, (typeof e)[1]] => e[0] !== null && e[1].incomeMinor > 0)
    .sort((a, b) => b[1].incomeMinor - a[1].incomeMinor);
  const share = (part: number, whole: number) => (whole > 0 ? part / whole : 0);
  // Shares of the clients' income, the whole the list shows: income without a client is in no row.
  const clientsIncome = clients.reduce((s, [, v]) => s + v.incomeMinor, 0);
  const concentrationPct =
    clientsIncome > 0 && clients.length > 0 ? clients[0]![1].incomeMinor / clientsIncome : null;
  const concentrationRisk = concentrationRiskOf(concentrationPct);
  const topClients: TopClient[] = clients.slice(0, 5).map(([id, s], i) => ({
    id,
    name: names.get(id) || 'Без названия',
    incomeMinor: s.incomeMinor,
    pct: share(s.incomeMinor, clientsIncome),
    color: CHART_COLORS[i]!,
    risk: i === 0 && concentrationRisk !== 'low',
  }));
  const rest = clients.slice(5);
  const restIncome = rest.reduce((s, [, v]) => s + v.incomeMinor, 0);
  const otherClients =
    rest.length > 0
      ? { count: rest.length, incomeMinor: restIncome, pct: share(restIncome, clientsIncome) }
      : null;

  // Expense structure
  const categoriesById = new Map(input.categories.map((c) => [c.id, c]));
  const spending = [...byCategory]
    .filter((e): e is [string, (typeof e)[1]] => e[0] !== null && e[1].expenseMinor > 0)
    .sort((a, b) => b[1].expenseMinor - a[1].expenseMinor);
  const topExpenseCategories: TopExpenseCategory[] = spending.slice(0, 5).map(([id, s]) => {
    const category = categoriesById.get(id);
    const parent = category?.parent_id ? (categoriesById.get(category.parent_id) ?? null) : null;
    const style = category ? resolveCategoryStyle(category, parent) : null;
    return {
      id,
      name: category?.name ?? 'Без категории',
      expenseMinor: s.expenseMinor,
      pct: share(s.expenseMinor, expenseMinor),
      color: style ? style.pair.ink : MISSING_CATEGORY_COLOR,
      colorId: style ? style.colorId : null,
    };
  });
  const categorised = spending.reduce((s, [, v]) => s + v.expenseMinor, 0);
  const otherMinor =
    spending.slice(5).reduce((s, [, v]) => s + v.expenseMinor, 0) + Math.max(0, expenseMinor - categorised);
  const otherExpense =
    otherMinor > 0 ? { expenseMinor: otherMinor, pct: share(otherMinor, expenseMinor) } : null;

  // Profit and loss
  const pnlMonthly: PnlRow[] = layout.rows.map((r, i) => {
    const s = at(pnlAt + i);
    return {
      label: r.label,
      shortLabel: r.shortLabel,
      incomeMinor: s.incomeMinor,
      expenseMinor: s.expenseMinor,
      profitMinor: s.incomeMinor - s.expenseMinor,
    };
  });
  const extremes =
    layout.granularity === 'month' ? bestAndWorst(pnlMonthly) : { bestMonth: null, worstMonth: null };

  // Payment cycle
  const cycle = computePaymentCycle(delays);
  const prevCycle = computePaymentCycle(previousDelays);
  const paymentCycleDeltaDays =
    cycle.avg !== null && prevCycle.avg !== null ? cycle.avg - prevCycle.avg : null;

  // Tax
  const regime = book.tax_regime ?? null;
  const monthSums = (year: number, month: number): PeriodSums => {
    const s = at(taxAt + (year - tax.firstYear) * 12 + month);
    return {
      incomeMinor: s.incomeMinor - s.virtualIncomeMinor,
      expenseMinor: s.expenseMinor - s.virtualExpenseMinor,
    };
  };
  const taxSeries = quarterlyTaxSeries(regime, quarters, monthSums, {
    company: isCompanyInn(book.inn),
    taxOps,
  });

  // History and state
  const monthsOfHistory = countHistoryMonths(
    historyRanges.map((_, i) => at(historyAt + i)),
    availableYears,
    now,
  );
  const state: AnalyticsState =
    cur.count === 0 && incomeMinor === 0 && expenseMinor === 0 && monthsOfHistory === 0
      ? 'empty'
      : monthsOfHistory < 3
        ? 'mtd-only'
        : 'full';

  return {
    state,
    subtitle: analyticsSubtitle(state, periodState, monthsOfHistory, now),
    periodShortLabel: analyticsShortLabel(state, periodState, now),
    currency: book.default_currency,
    incomeMinor,
    expenseMinor,
    profitMinor,
    marginPct,
    profitDeltaPct,
    marginDeltaPp,
    concentrationPct,
    concentrationRisk,
    topClients,
    otherClients,
    topExpenseCategories,
    otherExpense,
    totalExpenseMinor: expenseMinor,
    avgPaymentCycleDays: cycle.avg,
    medianPaymentCycleDays: cycle.median,
    paymentCycleBuckets: cycle.buckets,
    latePaymentsCount: cycle.lateCount,
    paymentCycleDeltaDays,
    pnlMonthly,
    pnlGranularity: layout.granularity,
    pnlRangeDurationDays: layout.durationDays,
    ...extremes,
    taxRegime: regime,
    taxByQuarter: taxSeries.taxByQuarter,
    totalTaxMinor: taxSeries.totalTaxMinor,
    // A tax of nothing on an income is a rate of 0 %, not an unknown one.
    effectiveTaxRate:
      taxSeries.incomeMinor > 0 && taxSeries.taxByQuarter.length > 0
        ? taxSeries.totalTaxMinor / taxSeries.incomeMinor
        : null,
    observations: buildBusinessObservations({
      concentrationPct,
      marginDeltaPp,
      paymentCycleDeltaDays,
      avgPaymentCycleDays: cycle.avg,
    }),
    monthsOfHistory,
    availableYears,
    book,
  };
}
