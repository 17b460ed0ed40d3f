// Pieces the overview screens share with the personal summary: the count-up number, the KPI card,
// the cash-flow card and the budget rows with their status rule; the rest is in ./screen-parts.
import { dayMonthLabel } from '@base/dates';
import { MONTH_NAMES_RU } from '@base/months';
import {
  Badge,
  type BarDatum,
  type Bucket,
  buildDayBuckets,
  buildMonthBuckets,
  Card,
  CHART_TEXTS,
  type ChartOperation,
  Chip,
  commonValueOr,
  cx,
  formatMoney,
  IncomeExpenseBars,
  MINUS,
  percentChange,
  REDUCED_MOTION_QUERY,
  Sparkline,
  type TooltipContent,
  type Translate,
  useLocale,
} from '@ui/index';
import { memo, type ReactNode, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import './overview.css';
import type { RowCategory, RowCounterparty } from '@ui/recent-row';

// ---- Count-up ----

/** Russian month names after "к" ("к ноябрю"). */
export const MONTH_DATIVE_RU = [
  'январю',
  'февралю',
  'марту',
  'апрелю',
  'маю',
  'июню',
  'июлю',
  'августу',
  'сентябрю',
  'октябрю',
  'ноябрю',
  'декабрю',
] as const;

const easeOut = (t: number) => 1 - (1 - t) ** 3;

function prefersReducedMotion(): boolean {
  return typeof window !== 'undefined' && !!window.matchMedia?.(REDUCED_MOTION_QUERY).matches;
}

/** One figure's count-up: the number to show, given to `show` once per display frame. */
function countUp(show: (n: number) => void) {
  let animated = prefersReducedMotion();
  let frame: number | null = null;
  const stop = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
  };
  return {
    stop,
    /** The first non-zero value counts up from 0; later changes show at once. */
    follow(value: number, duration: number) {
      // A change while the first value still counts up ends that course: it would end on the old value.
      stop();
      if (animated || typeof requestAnimationFrame === 'undefined') {
        show(value);
        return;
      }
      if (value === 0) {
        show(0);
        return;
      }
      animated = true;
      const start = performance.now();
      const step = (now: number) => {
        const t = Math.min(1, (now - start) / duration);
        show(Math.round(value * easeOut(t)));
        frame = t < 1 ? requestAnimationFrame(step) : null;
      };
      frame = requestAnimationFrame(step);
    },
  };
}

/** The first non-zero value counts up from 0; later changes show at once. */
export function useCountUp(value: number, duration = 1200): number {
  const [shown, setShown] = useState(() => (prefersReducedMotion() ? value : 0));
  const run = useRef<ReturnType<typeof countUp> | null>(null);
  run.current ??= countUp(setShown);
  useEffect(() => run.current?.follow(value, duration), [value, duration]);
  useEffect(() => () => run.current?.stop(), []);
  return shown;
}

/**
 * A counted-up figure as text. Each frame writes only this element's text, so the screen around
 * it is not drawn again while it counts; `format` turns the number into the text.
 */
export function CountUp({
  value,
  format,
  duration = 1200,
}: {
  value: number;
  format: (n: number) => string;
  duration?: number;
}) {
  const ref = useRef<HTMLSpanElement | null>(null);
  const formatRef = useRef(format);
  formatRef.current = format;
  const shown = useRef<number | null>(null);
  shown.current ??= prefersReducedMotion() ? value : 0;
  const run = useRef<ReturnType<typeof countUp> | null>(null);
  run.current ??= countUp((n) => {
    shown.current = n;
    const text = formatRef.current(n);
    if (ref.current && ref.current.textContent !== text) ref.current.textContent = text;
  });
  // Before the frame is painted, so a later value never shows the previous one first.
  useLayoutEffect(() => run.current?.follow(value, duration), [value, duration]);
  useEffect(() => () => run.current?.stop(), []);
  return <span ref={ref}>{format(shown.current)}</span>;
}

// ---- KPI card ----

export type Trend = 'neutral' | 'pos' | 'neg';

export interface SummaryKpiCardProps {
  label: ReactNode;
  value: ReactNode;
  hint?: ReactNode;
  /** The line naming what other currencies hold ("и 100,00 $ в других валютах"). */
  note?: ReactNode;
  /** The value holds one sum per currency: it shrinks to stay on one line. */
  multi?: boolean;
  trend: Trend;
  spark?: readonly number[];
  sparkColor?: string;
  testId?: string;
}

export function SummaryKpiCard({
  label,
  value,
  hint,
  note,
  multi,
  trend,
  spark,
  sparkColor,
  testId,
}: SummaryKpiCardProps) {
  return (
    <Card className="ov-kpi" padding="var(--s-4)" data-testid={testId}>
      <div className="ov-kpi__label t-small">{label}</div>
      <div className={cx('ov-kpi__value t-num', multi && 'is-multi')}>{value}</div>
      {note ? <OtherCurrencies text={note} /> : null}
      {hint !== undefined ? (
        <Badge tone={trend === 'neutral' ? 'neutral' : trend} className="ov-kpi__hint">
          {hint}
        </Badge>
      ) : null}
      {spark && spark.length >= 2 ? (
        <Sparkline
          values={spark}
          width={260}
          height={32}
          color={sparkColor}
          preserveAspectRatio="none"
          className="ov-kpi__spark"
        />
      ) : null}
    </Card>
  );
}

/** The line under a figure naming the sums of the other currencies. */
export function OtherCurrencies({ text, className }: { text: ReactNode; className?: string }) {
  return (
    <div className={cx('ov-other-cur t-small', className)} data-testid="other-currencies">
      {text}
    </div>
  );
}

/** "+12%{{prev}}", "—%{{prev}}" with the suffix " к <month>" of the previous bucket. */
export function changeText(t: Translate, current: number, previous: number | null, prevLabel: string | null) {
  const prev = prevLabel ? t('summary.kpi.delta.prevSuffix', { label: prevLabel }) : '';
  if (previous === null) return { text: t('summary.kpi.delta.empty', { prev }), change: null };
  const change = percentChange(current, previous);
  if (change === null) return { text: t('summary.kpi.delta.empty', { prev }), change: null };
  const sign = change > 0 ? '+' : change < 0 ? MINUS : '±';
  return { text: t('summary.kpi.delta.value', { sign, value: Math.abs(change), prev }), change };
}

// ---- Cash flow ----

/**
 * The buckets' axis and tooltip labels in the interface language: days as day and short month,
 * months by name. Russian keeps the labels the buckets were made with.
 */
export function localizedBuckets(buckets: readonly Bucket[], period: FlowPeriod, locale: string): Bucket[] {
  if (locale === 'ru') return [...buckets];
  const fmt = (ms: number, o: Intl.DateTimeFormatOptions) => new Intl.DateTimeFormat(locale, o).format(ms);
  return buckets.map((b) =>
    period === 'month'
      ? { ...b, label: fmt(b.start, { day: 'numeric', month: 'short' }) }
      : { ...b, label: fmt(b.start, { month: 'long' }), shortLabel: fmt(b.start, { month: 'short' }) },
  );
}

export type FlowPeriod = 'month' | '6m' | 'year' | 'all';
export const FLOW_PERIODS: readonly FlowPeriod[] = ['month', '6m', 'year', 'all'];

export function bucketsFromOperations(
  ops: readonly ChartOperation[],
  period: FlowPeriod,
  now: number,
): Bucket[] {
  if (period === 'month') return buildDayBuckets(ops, 30, now);
  if (period === '6m') return buildMonthBuckets(ops, 6, now);
  if (period === 'year') return buildMonthBuckets(ops, 12, now);
  let first = Number.POSITIVE_INFINITY;
  for (const op of ops) if (op.occurred_at < first) first = op.occurred_at;
  if (!Number.isFinite(first)) return buildMonthBuckets(ops, 12, now);
  const a = new Date(first);
  const b = new Date(now);
  const months = (b.getFullYear() - a.getFullYear()) * 12 + b.getMonth() - a.getMonth() + 1;
  return buildMonthBuckets(ops, Math.min(60, Math.max(1, months)), now);
}

const isDayBucket = (b: Bucket) => b.end - b.start <= 2 * 86_400_000;

export function flowTooltip(t: Translate, b: Bucket, currency: string): TooltipContent {
  const title = isDayBucket(b)
    ? dayMonthLabel(b.start)
    : `${MONTH_NAMES_RU[new Date(b.start).getMonth()]} ${new Date(b.start).getFullYear()}`;
  const net = b.income - b.expense;
  const signed = (v: number) => `${v > 0 ? '+' : v < 0 ? MINUS : ''}${formatMoney(Math.abs(v), currency)}`;
  const out: TooltipContent = {
    title,
    rows: [
      {
        label: t('summary.flow.tooltip.income'),
        value: formatMoney(b.income, currency),
        accent: 'var(--pos)',
      },
      {
        label: t('summary.flow.tooltip.expense'),
        value: formatMoney(b.expense, currency),
        accent: 'var(--neg)',
      },
      { label: t('summary.flow.tooltip.net'), value: signed(net) },
    ],
  };
  if (b.transferIn + b.transferOut > 0) {
    out.transferSection = {
      label: t('summary.flow.tooltip.transfers.label'),
      rows: [
        { label: t('summary.flow.tooltip.transfers.in'), value: `+${formatMoney(b.transferIn, currency)}` },
        {
          label: t('summary.flow.tooltip.transfers.out'),
          value: `${MINUS}${formatMoney(b.transferOut, currency)}`,
        },
        { label: t('summary.flow.tooltip.transfers.net'), value: signed(b.transferIn - b.transferOut) },
      ],
    };
  }
  return out;
}

export const bucketsToBars = (buckets: readonly Bucket[]): BarDatum[] =>
  buckets.map((b) => ({
    label: isDayBucket(b) ? dayMonthLabel(b.start) : b.label,
    shortLabel: isDayBucket(b) ? String(new Date(b.start).getDate()) : b.shortLabel,
    pos: b.income / 100,
    neg: b.expense / 100,
    transferIn: b.transferIn / 100,
    transferOut: b.transferOut / 100,
  }));

export interface CashFlowCardProps {
  t: Translate;
  defaultPeriod?: FlowPeriod;
  title?: ReactNode;
  showLegend?: boolean;
  currency?: string;
  transactions?: readonly ChartOperation[];
  initialBuckets?: readonly Bucket[];
  loadBuckets?: (period: FlowPeriod) => Promise<Bucket[]>;
  now?: number;
}

/** Drawn again only when its own inputs change, not with every figure of the screen around it. */
export const CashFlowCard = memo(function CashFlowCard({
  t,
  defaultPeriod = '6m',
  title,
  showLegend = true,
  currency = 'RUB',
  transactions,
  initialBuckets,
  loadBuckets,
  now = Date.now(),
}: CashFlowCardProps) {
  const [period, setPeriod] = useState<FlowPeriod>(defaultPeriod);
  const [loaded, setLoaded] = useState<{
    period: FlowPeriod;
    buckets: Bucket[];
    /** The initial buckets the answer came with: new ones mean the book changed since. */
    of: readonly Bucket[] | undefined;
  } | null>(null);
  // Asked again for the chosen period whenever the book's data change (new initial buckets), so
  // the card follows a save while it stays open.
  useEffect(() => {
    if (!loadBuckets || transactions) return;
    let alive = true;
    loadBuckets(period).then(
      (buckets) => {
        if (alive) setLoaded({ period, buckets, of: initialBuckets });
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [period, loadBuckets, transactions, initialBuckets]);
  const { locale } = useLocale();
  // Until the answer for the book as it stands: the initial buckets for their own period (they
  // are the book's), else the last answer for the chosen one.
  const shownBuckets =
    loaded && loaded.period === period && (loaded.of === initialBuckets || period !== defaultPeriod)
      ? loaded.buckets
      : initialBuckets;
  const buckets: readonly Bucket[] = useMemo(
    () =>
      localizedBuckets(
        transactions ? bucketsFromOperations(transactions, period, now) : (shownBuckets ?? []),
        period,
        locale,
      ),
    [transactions, period, now, shownBuckets, locale],
  );
  const bars = useMemo(() => bucketsToBars(buckets), [buckets]);
  const sum = buckets.reduce((s, b) => s + b.income - b.expense, 0);
  const cur = commonValueOr(
    buckets.flatMap((b) => [...b.currencies]),
    currency,
  );
  const hasTransfers = buckets.some((b) => b.transferIn + b.transferOut > 0);
  return (
    <Card
      className="ov-card ov-flow"
      data-testid="cash-flow"
      aria-busy={!transactions && loadBuckets && loaded?.period !== period ? true : undefined}
    >
      <div className="ov-card__head">
        <div>
          <div className="t-h4">{title ?? t('summary.flow.title')}</div>
          <div className={cx('ov-flow__sum t-num', sum < 0 && 'tone-neg')} data-testid="cash-flow-sum">
            {sum < 0 ? MINUS : '+'}
            {formatMoney(Math.abs(sum), cur)}
          </div>
        </div>
        <div className="ov-chips">
          {FLOW_PERIODS.map((p) => (
            <Chip key={p} active={p === period} onClick={() => setPeriod(p)} aria-pressed={p === period}>
              {t(`summary.flow.period.${p}`)}
            </Chip>
          ))}
        </div>
      </div>
      <IncomeExpenseBars
        data={bars}
        height={160}
        ariaLabel={t('summary.flow.ariaLabel')}
        tooltipFor={(_d, i) => (buckets[i] ? flowTooltip(t, buckets[i]!, cur) : null)}
      />
      {showLegend ? (
        <div className="chart-legend">
          <LegendItem color="var(--pos)" text={t('summary.flow.legend.income')} />
          <LegendItem color="var(--neg)" text={t('summary.flow.legend.expense')} />
          {hasTransfers ? (
            <LegendItem color="var(--chart-transfer)" text={t('summary.flow.legend.transfers')} />
          ) : null}
          <LegendItem color="var(--brand-700)" text={t('summary.flow.legend.net')} line />
        </div>
      ) : null}
    </Card>
  );
});

export function LegendItem({ color, text, line }: { color: string; text: ReactNode; line?: boolean }) {
  return (
    <span className="chart-legend__item">
      <span className={cx('chart-legend__swatch', line && 'is-line')} style={{ background: color }} />
      {text}
    </span>
  );
}

export type { RowCategory, RowCounterparty };
export { CHART_TEXTS };

// ---- Budgets ----

export interface BudgetItemLike {
  id: string;
  targetType: 'category' | 'counterparty';
  categoryId?: string;
  counterpartyId?: string;
  capMinor: number;
  currency?: string;
}

/** Spending per currency, then per category or counterparty id. */
export interface SpentByCurrency {
  category: ReadonlyMap<string, ReadonlyMap<string, number>>;
  counterparty: ReadonlyMap<string, ReadonlyMap<string, number>>;
}

export interface BudgetRow {
  id: string;
  targetType: 'category' | 'counterparty';
  category?: RowCategory;
  counterparty?: RowCounterparty;
  parent: RowCategory | RowCounterparty | null;
  spentMinor: number;
  capMinor: number;
  /** The budget's currency, when it has one of its own. */
  currency?: string;
}

const NO_SPENDING: ReadonlyMap<string, number> = new Map();

/**
 * Budget rows with this month's spending; a category counts its whole subtree. The given maps
 * are the default currency's; a budget in another currency counts that currency's spending alone.
 */
export function buildBudgetRows(
  budgets: readonly BudgetItemLike[],
  categories: readonly RowCategory[],
  counterparties: readonly RowCounterparty[],
  spentByCategoryDefault: ReadonlyMap<string, number> = new Map(),
  spentByCounterpartyDefault: ReadonlyMap<string, number> = new Map(),
  byCurrency?: SpentByCurrency & { defaultCurrency: string },
): BudgetRow[] {
  const cats = new Map(categories.map((c) => [c.id, c]));
  const cps = new Map(counterparties.map((c) => [c.id, c]));
  const children = new Map<string, string[]>();
  for (const c of categories) {
    if (!c.parent_id) continue;
    const list = children.get(c.parent_id) ?? [];
    list.push(c.id);
    children.set(c.parent_id, list);
  }
  const spentIn = (currency: string | undefined) =>
    !byCurrency || !currency || currency === byCurrency.defaultCurrency
      ? { cat: spentByCategoryDefault, cp: spentByCounterpartyDefault }
      : {
          cat: byCurrency.category.get(currency) ?? NO_SPENDING,
          cp: byCurrency.counterparty.get(currency) ?? NO_SPENDING,
        };
  const subtreeSpent = (root: string, spentByCategory: ReadonlyMap<string, number>) => {
    let sum = 0;
    const seen = new Set<string>();
    const stack = [root];
    while (stack.length > 0) {
      const id = stack.pop()!;
      if (seen.has(id)) continue;
      seen.add(id);
      sum += spentByCategory.get(id) ?? 0;
      for (const ch of children.get(id) ?? []) stack.push(ch);
    }
    return sum;
  };
  const rows: BudgetRow[] = [];
  for (const b of budgets) {
    const spent = spentIn(b.currency);
    if (b.targetType === 'category') {
      const category = b.categoryId ? cats.get(b.categoryId) : undefined;
      if (!category) continue;
      const parent = category.parent_id ? (cats.get(category.parent_id) ?? null) : null;
      rows.push({
        id: b.id,
        targetType: 'category',
        category,
        parent,
        spentMinor: subtreeSpent(category.id, spent.cat),
        capMinor: b.capMinor,
        ...(b.currency ? { currency: b.currency } : {}),
      });
    } else {
      const counterparty = b.counterpartyId ? cps.get(b.counterpartyId) : undefined;
      if (!counterparty) continue;
      const parent = counterparty.parent_id ? (cps.get(counterparty.parent_id) ?? null) : null;
      rows.push({
        id: b.id,
        targetType: 'counterparty',
        counterparty,
        parent,
        spentMinor: spent.cp.get(counterparty.id) ?? 0,
        capMinor: b.capMinor,
        ...(b.currency ? { currency: b.currency } : {}),
      });
    }
  }
  return rows.sort((a, b) => b.spentMinor - a.spentMinor);
}

export type BudgetStatus = 'over' | 'edge' | 'calm';

/** Percent capped at 120; over only with a positive cap; the edge from 90 %. */
export function budgetRowState(
  spentMinor: number,
  capMinor: number,
): { percent: number; status: BudgetStatus } {
  const percent = capMinor === 0 ? 0 : Math.min(120, Math.round((spentMinor / capMinor) * 100));
  const over = spentMinor > capMinor && capMinor > 0;
  const status: BudgetStatus = over ? 'over' : percent >= 90 ? 'edge' : 'calm';
  return { percent, status };
}

export const statusColor = (s: BudgetStatus) =>
  s === 'over' ? 'var(--neg)' : s === 'edge' ? 'var(--warn)' : 'var(--brand-500)';

// ---- Small shared bits ----

export function ProgressBar({ pct, color, testId }: { pct: number; color: string; testId?: string }) {
  return (
    <div className="ov-bar" data-testid={testId}>
      <div
        className="ov-bar__fill"
        style={{ width: `${Math.max(0, Math.min(100, pct))}%`, background: color }}
      />
    </div>
  );
}
