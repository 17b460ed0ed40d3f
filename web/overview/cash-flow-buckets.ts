// The cash-flow chart's periods and buckets: the operations counted into days or months, their
// labels, tooltips and bars.
import { dayMonthLabel } from '@base/dates';
import { MONTH_NAMES_RU } from '@base/months';
import {
  type BarDatum,
  type Bucket,
  buildDayBuckets,
  buildMonthBuckets,
  type ChartOperation,
  formatMoney,
  MINUS,
  type TooltipContent,
  type Translate,
} from '@ui/index';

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
