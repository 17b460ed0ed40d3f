// A figure's card: its value, the other currencies' line, the change against the period before and
// its sparkline.
import { Badge, Card, cx, MINUS, percentChange, Sparkline, type Translate } from '@ui/index';
import type { ReactNode } from 'react';
import './overview.css';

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
