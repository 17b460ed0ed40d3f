// The summary while the book's figures are still read: the dashboard's frame with placeholders
// where its figures go, so nothing reads as a zero and the figures take the places kept for them.
import { Card, cx, useIsMobile, useLocale, useNamespace, useTranslate } from '@ui/index';
import { type ReactNode, useState } from 'react';
import { FigureSkeleton, LeadFigure } from './figure-skeleton';
import { monthTitle, SummaryHeader } from './SummaryDashboard';

export interface SummaryLoadingProps {
  /** The figures could not be read: said in the balance's place, the placeholders stand still. */
  failed?: boolean;
  onNew: () => void;
}

function LoadingCard(props: { testId: string; title: string; children: ReactNode }) {
  return (
    <Card className="ov-card" data-testid={props.testId}>
      <div className="ov-card__head">
        <div className="t-h4">{props.title}</div>
      </div>
      {props.children}
    </Card>
  );
}

export function SummaryLoading({ failed, onNew }: SummaryLoadingProps) {
  useNamespace('summary');
  const t = useTranslate();
  const { locale } = useLocale();
  const mobile = useIsMobile();
  const [now] = useState(() => Date.now());
  const month = monthTitle(now, locale);
  const monthInText = locale === 'ru' ? month.toLowerCase() : month;
  const still = failed === true;
  // The income and expense cards carry a sparkline: their places keep its height too.
  const kpis: [string, string, boolean][] = [
    ['kpi-balance', t('summary.kpi.balance'), false],
    ['kpi-income', t('summary.kpi.income.forMonth', { month: monthInText }), true],
    ['kpi-expense', t('summary.kpi.expense.forMonth', { month: monthInText }), true],
    ['kpi-free', t('summary.kpi.free'), false],
  ];
  return (
    <div
      className={cx('ov-page', mobile && 'is-mobile')}
      data-testid="summary-screen"
      data-figures={still ? 'failed' : 'loading'}
      aria-busy={!still || undefined}
    >
      <SummaryHeader now={now} month={month} onNew={onNew} />

      <Card className="ov-hero" data-testid="summary-hero">
        <div className="t-small ov-muted">
          {t('summary.kpi.balance')} · {month}
        </div>
        <div className="ov-hero__value" data-testid="summary-balance">
          <LeadFigure failed={still} width="38%" />
        </div>
        <div className="ov-hero__chips">
          <FigureSkeleton width={120} height={30} still={still} round />
          <FigureSkeleton width={120} height={30} still={still} round />
          <FigureSkeleton width={96} height={30} still={still} round />
        </div>
      </Card>

      <div className="ov-grid">
        {kpis.map(([id, label, spark]) => (
          <Card key={id} className="ov-kpi" padding="var(--s-4)" data-testid={id}>
            <div className="ov-kpi__label t-small">{label}</div>
            <div className="ov-kpi__value t-num">
              <FigureSkeleton width="70%" height={26} still={still} />
            </div>
            <FigureSkeleton width={110} height={20} still={still} round />
            {spark ? <FigureSkeleton height={32} still={still} /> : null}
          </Card>
        ))}
      </div>

      <div className="ov-grid-2">
        <LoadingCard testId="cash-flow" title={t('summary.flow.title')}>
          <FigureSkeleton height={220} still={still} />
        </LoadingCard>
        <LoadingCard testId="summary-donut" title={t('summary.donut.title')}>
          <FigureSkeleton height={220} still={still} />
        </LoadingCard>
      </div>

      <div className="ov-grid-2">
        <LoadingCard testId="summary-recent" title={t('summary.recent.title')}>
          {[0, 1, 2].map((i) => (
            <FigureSkeleton key={i} height={36} still={still} />
          ))}
        </LoadingCard>
        <LoadingCard testId="summary-budgets" title={t('summary.budgets.title')}>
          <FigureSkeleton height={36} still={still} />
        </LoadingCard>
      </div>
    </div>
  );
}
