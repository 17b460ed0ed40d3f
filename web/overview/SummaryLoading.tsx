// The summary while the book's figures are still read: the dashboard's frame with placeholders
// where its figures go, so nothing reads as a zero and the figures take the places kept for them.
import { Button, Card, cx, useIsMobile, useLocale, useNamespace, useTranslate } from '@ui/index';
import { useState } from 'react';
import { FigureSkeleton } from './figure-skeleton';
import { greetingKey, monthTitle } from './SummaryDashboard';

export interface SummaryLoadingProps {
  /** The figures could not be read: said in the balance's place, the placeholders stand still. */
  failed?: boolean;
  onNew: () => void;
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
      <header className="ov-header">
        <div className="ov-header__text">
          <h1 className="t-h1">{t(greetingKey(new Date(now).getHours()))}</h1>
          <div className="ov-header__sub">
            {t('summary.header.subtitle', { monthYear: `${month} ${new Date(now).getFullYear()}` })}
          </div>
        </div>
        <div className="ov-header__actions">
          <Button icon="plus" onClick={onNew} title="Новая операция · N">
            Операция
          </Button>
        </div>
      </header>

      <Card className="ov-hero" data-testid="summary-hero">
        <div className="t-small ov-muted">
          {t('summary.kpi.balance')} · {month}
        </div>
        <div className="ov-hero__value" data-testid="summary-balance">
          {still ? (
            <span className="ov-figure-failed t-body" role="alert">
              {t('shell.figures.failed')}
            </span>
          ) : (
            <FigureSkeleton width="38%" height={44} label={t('shell.figures.loading')} />
          )}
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
        <Card className="ov-card" data-testid="cash-flow">
          <div className="ov-card__head">
            <div className="t-h4">{t('summary.flow.title')}</div>
          </div>
          <FigureSkeleton height={220} still={still} />
        </Card>
        <Card className="ov-card" data-testid="summary-donut">
          <div className="ov-card__head">
            <div className="t-h4">{t('summary.donut.title')}</div>
          </div>
          <FigureSkeleton height={220} still={still} />
        </Card>
      </div>

      <div className="ov-grid-2">
        <Card className="ov-card" data-testid="summary-recent">
          <div className="ov-card__head">
            <div className="t-h4">{t('summary.recent.title')}</div>
          </div>
          {[0, 1, 2].map((i) => (
            <FigureSkeleton key={i} height={36} still={still} />
          ))}
        </Card>
        <Card className="ov-card" data-testid="summary-budgets">
          <div className="ov-card__head">
            <div className="t-h4">{t('summary.budgets.title')}</div>
          </div>
          <FigureSkeleton height={36} still={still} />
        </Card>
      </div>
    </div>
  );
}
