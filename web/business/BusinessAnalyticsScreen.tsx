// The "Аналитика" tab of a business book, drawn from one loaded BusinessAnalyticsData.
import type { TaxRegime } from '@tax/regimes';
import type { AppIconName } from '@ui/app-icons';
import {
  Alert,
  type BarDatum,
  Button,
  Card,
  cx,
  DonutChart,
  formatAmountMinor,
  Icon,
  IncomeExpenseBars,
  ScreenHeader,
  SegmentedControl,
  type TooltipContent,
  TopNBar,
  type TopNItem,
  type Translate,
  t as translate,
  useIsMobile,
  useLocale,
  useNamespace,
  useTranslate,
} from '@ui/index';
import type { ReactNode } from 'react';
import type { BusinessAnalyticsData, Tone } from './analytics';
import type { BusinessPeriodState, PeriodPreset } from './analytics-ranges';
import { BusinessPeriodChip, type BusinessPeriodControls } from './BusinessPeriodChip';
import { formatShortAmount, signedDelta } from './format';

export interface BusinessAnalyticsScreenProps {
  book: { name: string };
  data: BusinessAnalyticsData;
  /** With its setters the screen shows the period chip (desktop) or the period segments (mobile). */
  periodState: BusinessPeriodState | BusinessPeriodControls;
  onAddTransaction?: () => void;
  /** The current instant; the screen reads the clock when absent. */
  now?: number;
}

const hasControls = (s: BusinessPeriodState | BusinessPeriodControls): s is BusinessPeriodControls =>
  'setPeriod' in s && typeof s.setPeriod === 'function';

const signedProfit = (minor: number) => `${minor > 0 ? '+' : ''}${formatAmountMinor(minor)}`;
const pct = (share: number) => `${Math.round(share * 100)}%`;
const withLabel = (text: string, label: string) => (label ? `${text} · ${label}` : text);

export function BusinessKpiCard({
  label,
  value,
  trend,
  trendNote,
  tone = 'neutral',
  icon,
}: {
  label: string;
  value: ReactNode;
  trend?: ReactNode;
  trendNote?: string;
  tone?: Tone;
  icon?: AppIconName;
}) {
  const toneClass =
    tone === 'pos' ? 'biz-pos' : tone === 'neg' ? 'biz-neg' : tone === 'warn' ? 'biz-warn' : 'biz-muted';
  return (
    <Card>
      <div className="biz-stack biz-kpi-body" style={{ gap: 'var(--s-2)' }}>
        <span className="biz-row t-label">
          {icon ? <Icon name={icon} size={14} /> : null}
          {label}
        </span>
        <span className="biz-kpi-value">{value}</span>
        {trend !== undefined && trend !== null ? (
          <span className={cx('t-small', toneClass)}>
            {trend}
            {trendNote ? <span className="biz-muted">{` ${trendNote}`}</span> : null}
          </span>
        ) : null}
      </div>
    </Card>
  );
}

const MOBILE_PERIODS: readonly { value: PeriodPreset; label: string }[] = [
  { value: 'this-month', label: 'business.analytics.period.month' },
  { value: 'quarter', label: 'business.analytics.period.quarter' },
  { value: 'year', label: 'business.analytics.period.year' },
];

export function BusinessAnalyticsScreen({
  data,
  periodState,
  onAddTransaction,
  now,
}: BusinessAnalyticsScreenProps) {
  useNamespace('summary');
  const t = useTranslate();
  const mobile = useIsMobile();
  const empty = data.state === 'empty';
  const controls = hasControls(periodState) ? periodState : null;
  const periodChip = controls ? (
    <BusinessPeriodChip state={controls} availableYears={data.availableYears} now={now ?? Date.now()} />
  ) : undefined;
  const mobilePeriod: PeriodPreset =
    periodState.period === 'this-month' || periodState.period === 'quarter' ? periodState.period : 'year';
  return (
    <div className={mobile ? 'biz-page biz-page--narrow' : 'biz-page'}>
      <ScreenHeader
        title={t('business.analytics.title')}
        subtitle={data.subtitle}
        actions={!mobile && !empty ? periodChip : undefined}
      />
      {mobile && !empty && controls ? (
        <SegmentedControl<PeriodPreset>
          full
          aria-label={t('business.analytics.period')}
          options={MOBILE_PERIODS.map((o) => ({ ...o, label: t(o.label) }))}
          value={mobilePeriod}
          onChange={(p) => controls.setPeriod(p)}
        />
      ) : null}
      {data.state === 'empty' ? <EmptyAnalytics onAddTransaction={onAddTransaction} /> : null}
      {data.state === 'mtd-only' ? <FirstMonth data={data} /> : null}
      {data.state === 'full' ? <FullAnalytics data={data} mobile={mobile} /> : null}
    </div>
  );
}

function EmptyAnalytics({ onAddTransaction }: { onAddTransaction?: () => void }) {
  const t = useTranslate();
  return (
    <Card>
      <div className="biz-stack" style={{ alignItems: 'center', textAlign: 'center' }}>
        <span className="biz-tile">
          <Icon name="chart" size={20} />
        </span>
        <h2 className="t-h4">{t('business.analytics.empty.title')}</h2>
        <p className="t-body biz-muted">{t('business.analytics.empty.body')}</p>
        <div className="biz-grid-4" style={{ width: '100%' }}>
          {[
            t('business.analytics.pnlByMonth'),
            t('business.analytics.expenseStructure'),
            t('business.analytics.clientConcentration'),
            t('business.analytics.paymentCycle'),
          ].map((text) => (
            <div key={text} className="biz-dashed t-small biz-muted">
              {text}
            </div>
          ))}
        </div>
        {onAddTransaction ? (
          <Button icon="plus" onClick={onAddTransaction}>
            {t('business.analytics.addFirst')}
          </Button>
        ) : null}
      </div>
    </Card>
  );
}

/** The clients as the kit's top-N bar: the first marked at risk, the rest as "Прочие". */
function clientItems(data: BusinessAnalyticsData, t: Translate): TopNItem[] {
  return [
    ...data.topClients.map((c) => ({
      id: c.id,
      name: c.name,
      value: c.incomeMinor,
      color: c.color,
      icon: 'users' as const,
      ...(c.risk ? { risk: true } : {}),
    })),
    ...(data.otherClients
      ? [
          {
            id: '__other__',
            name: t('business.analytics.otherClients'),
            value: data.otherClients.incomeMinor,
            color: 'var(--chart-transfer)',
            icon: 'users' as const,
            restCount: data.otherClients.count,
          },
        ]
      : []),
  ];
}

function FirstMonth({ data }: { data: BusinessAnalyticsData }) {
  const t = useTranslate();
  const missing = 3 - data.monthsOfHistory;
  const need =
    missing > 0 ? t('business.analytics.needMonths', { count: missing }) : t('business.analytics.needSome');
  const first = data.topClients[0];
  const clients = data.topClients.length + (data.otherClients?.count ?? 0);
  return (
    <>
      <Alert tone="info" title={t('business.analytics.firstMonth.title')}>
        {t('business.analytics.firstMonth.body')}
      </Alert>
      <div className="biz-grid-3">
        <BusinessKpiCard
          label={withLabel(t('business.analytics.profit'), data.periodShortLabel)}
          value={signedProfit(data.profitMinor)}
        />
        <BusinessKpiCard
          label={t('business.analytics.margin')}
          value={data.marginPct === null ? '—' : pct(data.marginPct)}
        />
        <BusinessKpiCard
          label={t('business.analytics.paymentCycle')}
          value={
            data.avgPaymentCycleDays === null
              ? '—'
              : t('business.analytics.days', { n: data.avgPaymentCycleDays })
          }
        />
      </div>
      {data.concentrationPct !== null && first ? (
        <Card>
          <div className="biz-stack">
            <h2 className="t-h4">
              {withLabel(t('business.analytics.revenueConcentration'), data.periodShortLabel)}
            </h2>
            <span className="t-small biz-muted">
              {t('business.receivables.counterparties', { count: clients })}
            </span>
            <TopNBar items={clientItems(data, t)} />
            <p className="t-body">
              <span className={cx(data.concentrationRisk === 'high' && 'biz-neg')}>
                {pct(data.concentrationPct)}
              </span>
              {t('business.analytics.firstMonth.concentration', { name: first.name })}
            </p>
          </div>
        </Card>
      ) : null}
      <div className="biz-grid-2">
        {[t('business.analytics.pnlByMonth'), t('business.analytics.taxByQuarter')].map((title) => (
          <div key={title} className="biz-dashed biz-stack">
            <h2 className="t-h4">{title}</h2>
            <span className="t-body">{need}</span>
            <span className="t-small biz-muted">{t('business.analytics.comparisonsLater')}</span>
          </div>
        ))}
      </div>
    </>
  );
}

const RISK_WORDS = {
  high: 'business.analytics.risk.high',
  medium: 'business.analytics.risk.medium',
  low: 'business.analytics.risk.low',
} as const;
const RISK_TONES: Record<'high' | 'medium' | 'low', Tone> = { high: 'warn', medium: 'neutral', low: 'pos' };

function FullAnalytics({ data, mobile }: { data: BusinessAnalyticsData; mobile: boolean }) {
  const t = useTranslate();
  const note = mobile ? undefined : t('business.analytics.vsPrevious');
  const compact = data.pnlGranularity === 'day' && data.pnlRangeDurationDays < 28;
  const topCount = data.topClients.length;
  return (
    <>
      <div className={mobile ? 'biz-grid-4' : 'biz-grid-4'}>
        <BusinessKpiCard
          label={t('business.analytics.profit')}
          value={signedProfit(data.profitMinor)}
          trend={data.profitDeltaPct === null ? undefined : signedDelta(data.profitDeltaPct * 100, '%')}
          trendNote={note}
          tone={data.profitDeltaPct === null ? 'neutral' : data.profitDeltaPct >= 0 ? 'pos' : 'neg'}
        />
        <BusinessKpiCard
          label={mobile ? t('business.analytics.marginShort') : t('business.analytics.margin')}
          value={data.marginPct === null ? '—' : pct(data.marginPct)}
          trend={
            data.marginDeltaPp === null
              ? undefined
              : signedDelta(data.marginDeltaPp, t('business.analytics.pp'))
          }
          trendNote={note}
          tone={
            data.marginPct === null
              ? 'neutral'
              : data.marginDeltaPp === null || data.marginDeltaPp >= 0
                ? 'pos'
                : 'warn'
          }
        />
        <BusinessKpiCard
          label={
            mobile ? t('business.analytics.concentrationShort') : t('business.analytics.revenueConcentration')
          }
          value={data.concentrationPct === null ? '—' : pct(data.concentrationPct)}
          trend={data.concentrationPct === null ? undefined : t(RISK_WORDS[data.concentrationRisk])}
          trendNote={
            mobile
              ? undefined
              : topCount > 0
                ? t('business.analytics.topClients', { count: topCount })
                : t('business.analytics.noData')
          }
          tone={data.concentrationPct === null ? 'neutral' : RISK_TONES[data.concentrationRisk]}
        />
        <BusinessKpiCard
          label={t('business.analytics.paymentCycle')}
          value={
            data.avgPaymentCycleDays === null
              ? '—'
              : t('business.analytics.days', { n: data.avgPaymentCycleDays })
          }
          trend={
            data.paymentCycleDeltaDays === null
              ? undefined
              : signedDelta(data.paymentCycleDeltaDays, t('business.analytics.daysSuffix'))
          }
          trendNote={note}
          tone={
            data.paymentCycleDeltaDays === null ? 'neutral' : data.paymentCycleDeltaDays < 0 ? 'pos' : 'warn'
          }
        />
      </div>
      <PnlCard data={data} />
      <div className="biz-grid-2">
        <ConcentrationCard data={data} />
        <ExpenseCard data={data} />
      </div>
      <div className="biz-grid-2">
        <PaymentCycleCard data={data} compact={compact} />
        <TaxQuartersCard data={data} compact={compact} />
      </div>
      {data.observations.length > 0 ? (
        <Card className="biz-kpi--filled">
          <div className="biz-stack">
            <h2 className="t-h4">{t('business.analytics.observations')}</h2>
            <div className="biz-grid-3">
              {data.observations.map((o) => (
                <div key={o.text} className="biz-stack" style={{ gap: 'var(--s-1)' }}>
                  <span className={cx('biz-row biz-kpi-value', o.tone === 'pos' ? 'biz-pos' : 'biz-warn')}>
                    <Icon name={o.icon as AppIconName} size={18} />
                    {o.big}
                  </span>
                  <span className="t-small">{o.text}</span>
                </div>
              ))}
            </div>
          </div>
        </Card>
      ) : null}
    </>
  );
}

const whole = (minor: number) => Math.round(minor / 100);
const rub = (minor: number, signed = false) =>
  `${signed && minor > 0 ? '+' : ''}${formatAmountMinor(minor)} ₽`;

/** One series as the kit's bars: the value as income, nothing as expense, no net line. */
function SeriesBars({
  values,
  labels,
  height,
  color,
  peakIndex,
  peakLabel,
  highlightLast = false,
  ariaLabel,
  tooltipFor,
}: {
  values: readonly number[];
  labels: readonly string[];
  height: number;
  color: string;
  peakIndex?: number;
  peakLabel?: string;
  highlightLast?: boolean;
  ariaLabel: string;
  tooltipFor: (i: number) => TooltipContent;
}) {
  const data: BarDatum[] = values.map((v, i) => ({ label: labels[i] ?? '', pos: v, neg: 0 }));
  return (
    <IncomeExpenseBars
      data={data}
      height={height}
      color={color}
      showNetLine={false}
      showTransfers={false}
      highlightLast={highlightLast}
      {...(peakIndex !== undefined && peakIndex >= 0 ? { peakIndex, peakLabel } : {})}
      ariaLabel={ariaLabel}
      tooltipFor={(_, i) => tooltipFor(i)}
    />
  );
}

function Legend({ items }: { items: readonly [string, string, boolean?][] }) {
  return (
    <div className="chart-legend">
      {items.map(([color, text, line]) => (
        <span key={text} className="chart-legend__item">
          <span className={cx('chart-legend__swatch', line && 'is-line')} style={{ background: color }} />
          {text}
        </span>
      ))}
    </div>
  );
}

function PnlCard({ data }: { data: BusinessAnalyticsData }) {
  const t = useTranslate();
  const rows = data.pnlMonthly;
  const month = data.pnlGranularity === 'month';
  const sub = month
    ? `${t('business.analytics.pnlSub')} · ${t('business.analytics.months', { count: rows.length })}`
    : data.pnlRangeDurationDays >= 28
      ? `${t('business.analytics.pnlSub')} · ${t('business.analytics.dayCount', { count: data.pnlRangeDurationDays })}`
      : null;
  return (
    <Card>
      <div className="biz-stack">
        <h2 className="t-h4">
          {month ? t('business.analytics.pnlByMonth') : t('business.analytics.pnlByDay')}
        </h2>
        {sub ? <span className="t-small biz-muted">{sub}</span> : null}
        <Legend
          items={[
            ['var(--pos)', t('business.analytics.income')],
            ['var(--neg)', t('business.analytics.expense')],
            ['var(--brand-700)', t('business.analytics.profit'), true],
          ]}
        />
        <IncomeExpenseBars
          data={rows.map((r) => ({
            label: r.label,
            shortLabel: r.shortLabel,
            pos: whole(r.incomeMinor),
            neg: whole(r.expenseMinor),
          }))}
          height={200}
          showTransfers={false}
          highlightLast={false}
          ariaLabel={month ? t('business.analytics.pnlByMonth') : t('business.analytics.pnlByDay')}
          tooltipFor={(_, i) => ({
            title: rows[i]!.label,
            rows: [
              {
                label: t('business.analytics.income'),
                value: rub(rows[i]!.incomeMinor),
                accent: 'var(--pos)',
              },
              {
                label: t('business.analytics.expense'),
                value: rub(rows[i]!.expenseMinor),
                accent: 'var(--neg)',
              },
              { label: t('business.analytics.profit'), value: rub(rows[i]!.profitMinor, true) },
            ],
          })}
        />
        {month && (data.bestMonth || data.worstMonth) ? (
          <div className="biz-row t-small biz-muted" style={{ flexWrap: 'wrap' }}>
            {data.bestMonth ? (
              <span>{`${t('business.analytics.best', { month: data.bestMonth.label })} · ${t('business.analytics.bestProfit', { amount: signedProfit(data.bestMonth.profitMinor) })}`}</span>
            ) : null}
            {data.worstMonth ? (
              <span>{`${t('business.analytics.worst', { month: data.worstMonth.label })} · ${t('business.analytics.belowAverage', { pct: Math.round(Math.abs(data.worstMonth.deltaPct) * 100) })}`}</span>
            ) : null}
          </div>
        ) : null}
      </div>
    </Card>
  );
}

function ConcentrationCard({ data }: { data: BusinessAnalyticsData }) {
  const t = useTranslate();
  return (
    <Card>
      <div className="biz-stack">
        <div className="biz-card-title">
          <div className="biz-stack" style={{ gap: 'var(--s-1)' }}>
            <h2 className="t-h4">{t('business.analytics.revenueConcentration')}</h2>
            <span className="t-small biz-muted">
              {withLabel(t('business.analytics.whoPays'), data.periodShortLabel)}
            </span>
          </div>
          {data.concentrationRisk !== 'low' ? (
            <span
              className={cx(
                's-badge',
                data.concentrationRisk === 'high' ? 's-badge--warn' : 's-badge--neutral',
              )}
            >
              {t('business.analytics.risk')}
            </span>
          ) : null}
        </div>
        <TopNBar items={clientItems(data, t)} />
        {data.concentrationRisk === 'high' && data.concentrationPct !== null ? (
          <p className="t-small">
            <strong>
              {t('business.analytics.oneClient', { pct: Math.round(data.concentrationPct * 100) })}
            </strong>
            {t('business.analytics.oneClientNote')}
          </p>
        ) : null}
      </div>
    </Card>
  );
}

function ExpenseCard({ data }: { data: BusinessAnalyticsData }) {
  const { locale } = useLocale();
  const t = useTranslate();
  const parts = [
    ...data.topExpenseCategories.map((c) => ({
      key: c.id,
      name: c.name,
      minor: c.expenseMinor,
      share: c.pct,
      color: c.color,
    })),
    ...(data.otherExpense
      ? [
          {
            key: '__other__',
            name: t('business.analytics.otherExpense'),
            minor: data.otherExpense.expenseMinor,
            share: data.otherExpense.pct,
            color: 'var(--ink-4)',
          },
        ]
      : []),
  ];
  return (
    <Card>
      <div className="biz-stack">
        <div className="biz-stack" style={{ gap: 'var(--s-1)' }}>
          <h2 className="t-h4">{t('business.analytics.expenseStructure')}</h2>
          <span className="t-small biz-muted">
            {withLabel(t('business.analytics.whereGoes'), data.periodShortLabel)}
          </span>
        </div>
        <div className="biz-row biz-donut-row">
          <DonutChart
            size={140}
            thickness={18}
            segments={parts.map((p) => ({
              value: p.minor,
              color: p.color,
              name: p.name,
              amountMinor: p.minor,
              pct: Math.round(p.share * 100),
            }))}
            label={formatShortAmount(data.totalExpenseMinor, locale)}
            sub={t('business.analytics.expenseLower')}
          />
          <div className="biz-stack biz-donut-legend">
            {parts.map((p) => (
              <div key={p.key} className="biz-row t-body">
                <span className="biz-legend-dot" style={{ background: p.color }} />
                <span style={{ flex: 1 }}>{p.name}</span>
                <span className="biz-num">{formatShortAmount(p.minor, locale)}</span>
                <span className="biz-num biz-muted">{pct(p.share)}</span>
              </div>
            ))}
          </div>
        </div>
      </div>
    </Card>
  );
}

function PaymentCycleCard({ data, compact }: { data: BusinessAnalyticsData; compact: boolean }) {
  const t = useTranslate();
  if (data.paymentCycleBuckets.length === 0 && data.taxRegime === null) return null;
  if (data.paymentCycleBuckets.length === 0) {
    return (
      <div className="biz-dashed">
        <h2 className="t-h4">{t('business.analytics.paymentCycle')}</h2>
      </div>
    );
  }
  const late = data.latePaymentsCount;
  return (
    <Card>
      <div className="biz-stack">
        <div className="biz-stack" style={{ gap: 'var(--s-1)' }}>
          <h2 className="t-h4">{t('business.analytics.clientCycle')}</h2>
          {compact ? null : (
            <span className="t-small biz-muted">{t('business.analytics.clientCycleSub')}</span>
          )}
        </div>
        <div className="biz-row" style={{ alignItems: 'baseline' }}>
          <span className="t-display-m">
            {t('business.analytics.days', { n: data.avgPaymentCycleDays ?? '—' })}
          </span>
          {data.paymentCycleDeltaDays !== null ? (
            <span className="t-small biz-muted">{`${signedDelta(data.paymentCycleDeltaDays, t('business.analytics.daysSuffix'))} ${t('business.analytics.vsPrevious')}`}</span>
          ) : null}
        </div>
        <span className="t-small biz-muted">
          {`${t('business.analytics.average')}${!compact && data.medianPaymentCycleDays !== null ? ` · ${t('business.analytics.median', { n: data.medianPaymentCycleDays })}` : ''}`}
        </span>
        <SeriesBars
          values={data.paymentCycleBuckets.map((b) => b.count)}
          labels={data.paymentCycleBuckets.map((b) => b.label)}
          color="var(--biz-500)"
          peakIndex={data.paymentCycleBuckets.findIndex((b) => b.marked)}
          peakLabel={t('business.analytics.medianWord')}
          height={120}
          ariaLabel={t('business.analytics.clientCycle')}
          tooltipFor={(i) => {
            const b = data.paymentCycleBuckets[i]!;
            const total = data.paymentCycleBuckets.reduce((n, x) => n + x.count, 0);
            return {
              title: t('business.analytics.days', { n: b.label }),
              rows: [
                { label: t('business.analytics.invoices'), value: String(b.count) },
                {
                  label: t('business.analytics.share'),
                  value: total > 0 ? `${((b.count / total) * 100).toFixed(1).replace('.', ',')}%` : '—',
                },
              ],
            };
          }}
        />
        {compact ? null : (
          <span className="t-small biz-muted">{`${t('business.analytics.daysToPay')} · ${t('business.analytics.axisX')}`}</span>
        )}
        {late > 0 ? (
          <p className="t-small">
            <strong>{t('business.analytics.lateInvoices', { count: late })}</strong>
            {t('business.analytics.lateNote')}
          </p>
        ) : null}
      </div>
    </Card>
  );
}

/** What the quarter bars show: what each deadline asks, after what reduces it. */
export function taxBarsNote(regime: TaxRegime, t: Translate = translate): string {
  if (regime === 'usn_income') return t('business.analytics.taxNote.usn6');
  if (regime === 'usn_income_minus_expenses') return t('business.analytics.taxNote.usn15');
  return t('business.analytics.taxNote.other');
}

/** The tax of the four quarters, which advances beyond it do not raise. */
export const TAX_TOTAL_LABEL = 'business.analytics.taxTotal';

function TaxQuartersCard({ data, compact }: { data: BusinessAnalyticsData; compact: boolean }) {
  const t = useTranslate();
  const regime = data.taxRegime;
  if (data.taxByQuarter.length === 0 || regime === null) {
    return (
      <div className="biz-dashed">
        <h2 className="t-h4">{t('business.analytics.taxByQuarter')}</h2>
      </div>
    );
  }
  return (
    <Card>
      <div className="biz-stack">
        <div className="biz-stack" style={{ gap: 'var(--s-1)' }}>
          <h2 className="t-h4">{`${t('business.analytics.taxByQuarter')} · ${t(`business.regime.${regime}`)}`}</h2>
          {compact ? null : <span className="t-small biz-muted">{taxBarsNote(regime, t)}</span>}
        </div>
        <SeriesBars
          values={data.taxByQuarter.map((q) => whole(q.taxMinor))}
          labels={data.taxByQuarter.map((q) => q.label)}
          color="var(--biz-500)"
          height={160}
          highlightLast
          ariaLabel={t('business.analytics.taxByQuarter')}
          tooltipFor={(i) => ({
            title: data.taxByQuarter[i]!.label,
            sub: t(`business.regime.${regime}`),
            rows: [{ label: t('business.analytics.tax'), value: rub(data.taxByQuarter[i]!.taxMinor) }],
          })}
        />
        <div className="biz-row biz-row--between t-small" data-testid="tax-quarters">
          {data.taxByQuarter.map((q) => (
            <span key={q.label} className="biz-num">{`${formatAmountMinor(q.taxMinor)} ₽`}</span>
          ))}
        </div>
        {compact ? null : (
          <div className="biz-row biz-row--between t-body biz-dash-line">
            <span>
              {t(TAX_TOTAL_LABEL)}
              <strong
                className="biz-num"
                data-testid="tax-total"
              >{`${formatAmountMinor(data.totalTaxMinor)} ₽`}</strong>
            </span>
            <span>
              {t('business.analytics.effectiveRate')}
              <strong className="biz-num" data-testid="tax-rate">
                {data.effectiveTaxRate === null
                  ? '—'
                  : `${(data.effectiveTaxRate * 100).toFixed(1).replace('.', ',')}%`}
              </strong>
            </span>
          </div>
        )}
      </div>
    </Card>
  );
}
