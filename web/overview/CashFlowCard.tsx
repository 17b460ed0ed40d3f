// The income and expense chart of a period, with its period switch and legend.
import {
  type Bucket,
  Card,
  type ChartOperation,
  Chip,
  commonValueOr,
  cx,
  formatMoney,
  IncomeExpenseBars,
  MINUS,
  type Translate,
  useLocale,
} from '@ui/index';
import { memo, type ReactNode, useEffect, useMemo, useState } from 'react';
import {
  bucketsFromOperations,
  bucketsToBars,
  FLOW_PERIODS,
  type FlowPeriod,
  flowTooltip,
  localizedBuckets,
} from './cash-flow-buckets';
import './overview.css';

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
