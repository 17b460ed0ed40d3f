// Personal analytics for a chosen period: income, expense and savings rate against the previous
// period, the structure donuts, the bars by day or month, the comparison by category and the
// observations. The body is shared with the account detail.
import { quarterIn } from '@base/dates';
import { MONTH_NAMES_RU } from '@base/months';
import {
  buildPeriodOptions,
  Card,
  currencySymbol,
  cx,
  DonutChart,
  type DonutData,
  formatAmountMinor,
  formatCompactMinor,
  IncomeExpenseBars,
  MINUS,
  type OperationsFilter,
  otherCurrenciesNote,
  PeriodSelect,
  periodChipTranslate,
  ScreenHeader,
  SegmentedControl,
  Select,
  segmentColor,
  type Translate,
  useIsMobile,
  useLocale,
  useNamespace,
  useTranslate,
} from '@ui/index';
import { type ReactNode, useMemo, useState } from 'react';
import {
  type AnalyticsData,
  analyticsDrillDownFilter,
  type Granularity,
  isoWeeksInYear,
  localizedAnalyticsBuckets,
  monthName,
  type PeriodStateValue,
} from './analytics';
import type { PeriodState } from './analytics-period';
import { LegendItem } from './CashFlowCard';
import { useCountUp } from './CountUp';
import { changeText, SummaryKpiCard } from './SummaryKpiCard';

export { type PeriodState, useAnalyticsPeriodState } from './analytics-period';

/** A dictionary key. */
export const CUSTOM_PERIOD_LABEL = 'picker.period.custom.title';

const money = (minor: number, code: string) => `${formatAmountMinor(minor)} ${currencySymbol(code)}`;
const capital = (s: string) => s.charAt(0).toLocaleUpperCase('ru') + s.slice(1);

export function customTriggerLabel(t: Translate, s: PeriodStateValue, locale = 'ru'): string {
  const c = s.analyticsCustom;
  if (c.granularity === 'year') return String(c.year);
  if (c.granularity === 'quarter')
    return t('analytics.period.label.quarter.long', {
      roman: quarterIn(c.quarterIndex * 3, locale),
      year: c.year,
    });
  if (c.granularity === 'month')
    return t('analytics.period.label.month.long', {
      month: capital(monthName(c.monthIndex, locale)),
      year: c.year,
    });
  return t('analytics.period.label.week.with-year', { n: c.weekIndex, year: c.year });
}

export function AnalyticsPeriodPopover({
  value,
  availableYears,
  now,
  onChange,
}: {
  value: PeriodStateValue;
  availableYears: readonly number[];
  now: number;
  onChange: (next: Partial<PeriodStateValue>) => void;
  onClose: () => void;
}) {
  const t = useTranslate();
  const { locale } = useLocale();
  const c = value.analyticsCustom;
  const y = new Date(now).getFullYear();
  const years = [...new Set([...availableYears, ...Array.from({ length: 6 }, (_, k) => y - k), c.year])].sort(
    (a, b) => b - a,
  );
  const set = (next: Partial<typeof c>) => {
    const merged = { ...c, ...next };
    merged.weekIndex = Math.min(merged.weekIndex, isoWeeksInYear(merged.year));
    onChange({ period: 'custom', analyticsCustom: merged });
  };
  return (
    <section
      className="ov-form ov-period-pop"
      aria-label={t(CUSTOM_PERIOD_LABEL)}
      data-testid="analytics-period-popover"
    >
      <SegmentedControl<Granularity>
        aria-label={t('analytics.period.field.period')}
        value={c.granularity}
        onChange={(g) => set({ granularity: g })}
        options={(['week', 'month', 'quarter', 'year'] as const).map((g) => ({
          value: g,
          label: t(`analytics.granularity.${g}`),
        }))}
      />
      {c.granularity === 'week' ? (
        <Select
          label={t('analytics.sublabel.week')}
          value={String(c.weekIndex)}
          onChange={(v) => set({ weekIndex: Number(v) })}
          options={Array.from({ length: isoWeeksInYear(c.year) }, (_, k) => ({
            value: String(k + 1),
            label: t('analytics.period.label.week.option', { n: k + 1 }),
          }))}
        />
      ) : null}
      {c.granularity === 'month' ? (
        <Select
          label={t('analytics.granularity.month')}
          value={String(c.monthIndex)}
          onChange={(v) => set({ monthIndex: Number(v) })}
          options={MONTH_NAMES_RU.map((_, k) => ({ value: String(k), label: capital(monthName(k, locale)) }))}
        />
      ) : null}
      {c.granularity === 'quarter' ? (
        <Select
          label={t('analytics.granularity.quarter')}
          value={String(c.quarterIndex)}
          onChange={(v) => set({ quarterIndex: Number(v) })}
          options={[0, 1, 2, 3].map((k) => ({
            value: String(k),
            label: t('analytics.period.label.quarter.short', { roman: quarterIn(k * 3, locale) }),
          }))}
        />
      ) : null}
      <Select
        label={t('analytics.period.field.year')}
        value={String(c.year)}
        onChange={(v) => set({ year: Number(v) })}
        options={years.map((yr) => ({ value: String(yr), label: String(yr) }))}
      />
    </section>
  );
}

export function AnalyticsPeriodChip({
  availableYears,
  state,
  now = Date.now(),
}: {
  availableYears: readonly number[];
  state: PeriodState;
  now?: number;
}) {
  const t = useTranslate();
  const { locale } = useLocale();
  const options = useMemo(() => buildPeriodOptions(now, periodChipTranslate(t), locale), [now, t, locale]);
  return (
    <PeriodSelect
      aria-label={t('analytics.period.aria')}
      variant="chip"
      value={state.period}
      options={options}
      customFrom={state.customFrom}
      customTo={state.customTo}
      onChangeValue={(v) => state.set({ period: v as PeriodStateValue['period'] })}
      customTriggerLabel={state.period === 'custom' ? customTriggerLabel(t, state, locale) : undefined}
      renderCustomPopover={({ onClose }) => (
        <AnalyticsPeriodPopover
          value={state}
          availableYears={availableYears}
          now={now}
          onChange={state.set}
          onClose={onClose}
        />
      )}
    />
  );
}

function fallbackName(t: Translate, name: string) {
  if (name === 'Прочее') return t('analytics.fallback.other');
  if (name === 'Без категории') return t('analytics.fallback.category-empty');
  if (name === 'Без контрагента') return t('analytics.fallback.counterparty-empty');
  return name;
}

function StructureCard({
  t,
  title,
  sub,
  byCat,
  byCp,
  kind,
  hasCounterparties,
  currency,
  onOpen,
}: {
  t: Translate;
  title: string;
  sub: string;
  byCat: DonutData;
  byCp: DonutData;
  kind: 'income' | 'expense';
  hasCounterparties: boolean;
  currency: string;
  onOpen?: (dim: 'category' | 'counterparty', id: string) => void;
}) {
  const [dim, setDim] = useState<'category' | 'counterparty'>('category');
  const d = dim === 'category' ? byCat : byCp;
  return (
    <Card className="ov-card" data-testid={`analytics-structure-${kind}`}>
      <div className="ov-card__head">
        <div>
          <div className="t-h4">{title}</div>
          <div className="t-small ov-card__sub">{sub}</div>
        </div>
        <SegmentedControl
          size="sm"
          value={dim}
          onChange={setDim}
          options={[
            { value: 'category', label: t('analytics.donut.dim.category') },
            {
              value: 'counterparty',
              label: t('analytics.donut.dim.counterparty'),
              disabled: !hasCounterparties,
            },
          ]}
        />
      </div>
      {d.totalMinor === 0 || d.state === 'empty' ? (
        <div className="ov-empty">
          {t(kind === 'income' ? 'analytics.donut.empty.income' : 'analytics.donut.empty.expense')}
        </div>
      ) : d.state === 'no-counterparties' ? (
        <div className="ov-empty">{t('analytics.donut.empty.counterparty')}</div>
      ) : (
        <DonutLegend
          t={t}
          data={d}
          currency={currency}
          onOpen={onOpen ? (id) => onOpen(dim, id) : undefined}
        />
      )}
    </Card>
  );
}

function DonutLegend({
  t,
  data,
  currency,
  onOpen,
}: {
  t: Translate;
  data: DonutData;
  currency: string;
  onOpen?: (id: string) => void;
}) {
  return (
    <div className="ov-donut">
      <DonutChart
        segments={data.segments.map((s) => ({
          value: s.amountMinor,
          color: segmentColor(s),
          name: fallbackName(t, s.name),
          pct: s.pct,
          amountMinor: s.amountMinor,
        }))}
        label={formatCompactMinor(data.totalMinor)}
        sub={currencySymbol(currency)}
        currency={currency}
      />
      <div className="ov-legend">
        {data.segments.map((s) => {
          const name = fallbackName(t, s.name);
          const body = (
            <>
              <span className="ov-legend__dot" style={{ background: segmentColor(s) }} />
              <span className="ov-legend__name">{name}</span>
              <span className="t-num">{money(s.amountMinor, currency)}</span>
              <span className="ov-legend__pct t-small">{s.pct}%</span>
            </>
          );
          return onOpen && !s.muted ? (
            <button
              key={s.id}
              type="button"
              className="ov-legend__row"
              title={t('analytics.donut.open-operations', { name })}
              onClick={() => onOpen(s.id)}
            >
              {body}
            </button>
          ) : (
            <div key={s.id} className="ov-legend__row">
              {body}
            </div>
          );
        })}
      </div>
    </div>
  );
}

export interface AnalyticsViewProps {
  categories: readonly { id: string }[];
  counterparties: readonly { id: string }[];
  data: AnalyticsData;
  externalPeriod: PeriodStateValue;
  onOpenOperations?: (filter: OperationsFilter) => void;
}

export function AnalyticsView({
  counterparties,
  data,
  externalPeriod,
  onOpenOperations,
}: AnalyticsViewProps) {
  useNamespace('analytics');
  useNamespace('summary');
  const t = useTranslate();
  const { locale } = useLocale();
  const L = data.labels;
  const currency = data.currency ?? 'RUB';
  const cur = data.currentTotals;
  const others = data.otherCurrencies;
  const incomeNote = others
    ? otherCurrenciesNote(t, new Map([...others].map(([c, v]) => [c, v.incomeMinor])), currency)
    : null;
  const expenseNote = others
    ? otherCurrenciesNote(t, new Map([...others].map(([c, v]) => [c, Math.abs(v.expenseMinor)])), currency)
    : null;
  const prev = data.previousTotals;
  const prevSuffix = L.prevTo ?? L.prevShort;
  const inc = changeText(t, cur.incomeMinor, prev ? prev.incomeMinor : null, prevSuffix);
  const exp = changeText(t, cur.expenseMinor, prev ? prev.expenseMinor : null, prevSuffix);
  const rate =
    cur.incomeMinor > 0 ? Math.round(((cur.incomeMinor - cur.expenseMinor) / cur.incomeMinor) * 100) : null;
  const rateShown = useCountUp(rate ?? 0);
  const rawRate = cur.incomeMinor > 0 ? (cur.incomeMinor - cur.expenseMinor) / cur.incomeMinor : null;
  const buckets = localizedAnalyticsBuckets(data.monthlyBuckets, locale);
  const open = onOpenOperations
    ? (kind: 'income' | 'expense') => (dim: 'category' | 'counterparty', id: string) =>
        onOpenOperations(analyticsDrillDownFilter(externalPeriod, kind, dim, id))
    : undefined;
  const first = buckets[0];
  const last = buckets[buckets.length - 1];
  const barsSub = (() => {
    if (!first || !last) return '';
    if (L.barsByDays)
      return t('analytics.bars.range.with-days', {
        from: first.label,
        to: last.label,
        count: buckets.length,
        unit: t('analytics.bars.days', { count: buckets.length }),
      });
    const f = `${first.label} ${new Date(first.start).getFullYear()}`;
    const l = `${last.label} ${new Date(last.start).getFullYear()}`;
    return f === l ? f : `${f}${t('analytics.bars.range.separator')}${l}`;
  })();
  const maxCompare = Math.max(1, ...data.compareRows.map((r) => Math.max(r.prevMinor, r.curMinor)));

  return (
    <>
      <div className="ov-grid">
        <SummaryKpiCard
          testId="analytics-income"
          label={t('analytics.kpi.income', { period: L.short })}
          value={money(cur.incomeMinor, currency)}
          note={incomeNote}
          hint={inc.text}
          trend={inc.change !== null && inc.change > 0 ? 'pos' : 'neutral'}
          spark={buckets.map((b) => b.income)}
          sparkColor="var(--pos)"
        />
        <SummaryKpiCard
          testId="analytics-expense"
          label={t('analytics.kpi.expense', { period: L.short })}
          value={money(cur.expenseMinor, currency)}
          note={expenseNote}
          hint={exp.text}
          trend={exp.change !== null && exp.change < 0 ? 'pos' : 'neutral'}
          spark={buckets.map((b) => b.expense)}
          sparkColor="var(--neg)"
        />
        <SummaryKpiCard
          testId="analytics-rate"
          label={t('analytics.kpi.savings-rate')}
          value={rate === null ? '—' : `${rate < 0 ? MINUS : ''}${Math.abs(rateShown)}%`}
          hint={
            rate === null
              ? t('analytics.kpi.savings-rate.empty')
              : rate >= 0
                ? t('analytics.kpi.savings-rate.remains', { period: L.short })
                : t('analytics.kpi.savings-rate.over')
          }
          trend={rawRate !== null && rawRate >= 0.2 ? 'pos' : 'neutral'}
        />
      </div>
      <div className="ov-grid-2">
        <StructureCard
          t={t}
          kind="income"
          title={t('analytics.donut.income.title')}
          sub={L.donutSub}
          byCat={data.donutIncomeByCat}
          byCp={data.donutIncomeByCp}
          hasCounterparties={counterparties.length > 0}
          currency={currency}
          onOpen={open?.('income')}
        />
        <StructureCard
          t={t}
          kind="expense"
          title={t('analytics.donut.expense.title')}
          sub={L.donutSub}
          byCat={data.donutExpenseByCat}
          byCp={data.donutExpenseByCp}
          hasCounterparties={counterparties.length > 0}
          currency={currency}
          onOpen={open?.('expense')}
        />
      </div>
      <Card className="ov-card" data-testid="analytics-bars">
        <div>
          <div className="t-h4">
            {t(L.barsByDays ? 'analytics.bars.title.byDays' : 'analytics.bars.title.byMonths')}
          </div>
          <div className="t-small ov-card__sub">{barsSub}</div>
        </div>
        <IncomeExpenseBars
          height={160}
          ariaLabel={t('analytics.bars.aria')}
          showTransfers={false}
          data={buckets.map((b) => ({
            label: b.label,
            shortLabel: b.shortLabel,
            pos: b.income / 100,
            neg: b.expense / 100,
          }))}
          tooltipFor={(_d, i) => {
            const b = buckets[i];
            if (!b) return null;
            const net = b.income - b.expense;
            return {
              title: L.barsByDays ? b.label : `${capital(b.label)} ${new Date(b.start).getFullYear()}`,
              rows: [
                {
                  label: t('analytics.bars.tooltip.income'),
                  value: money(b.income, currency),
                  accent: 'var(--pos)',
                },
                {
                  label: t('analytics.bars.tooltip.expense'),
                  value: money(b.expense, currency),
                  accent: 'var(--neg)',
                },
                {
                  label: t('analytics.bars.tooltip.netflow'),
                  value: `${net > 0 ? '+' : net < 0 ? MINUS : ''}${money(Math.abs(net), currency)}`,
                },
              ],
            };
          }}
        />
        <div className="chart-legend">
          <LegendItem color="var(--pos)" text={t('analytics.bars.legend.income')} />
          <LegendItem color="var(--neg)" text={t('analytics.bars.legend.expense')} />
        </div>
      </Card>
      <div className="ov-grid-2">
        <Card className="ov-card" data-testid="analytics-compare">
          <div className="t-h4">{L.compareTitle || t('analytics.screen.title')}</div>
          {!prev ? (
            <div className="ov-empty">{t('analytics.compare.empty', { period: L.long })}</div>
          ) : data.compareRows.length === 0 ? (
            <div className="ov-empty">{t('analytics.compare.no-expenses')}</div>
          ) : (
            data.compareRows.map((r) => {
              const change =
                r.prevMinor > 0
                  ? (() => {
                      const pct = Math.round(((r.curMinor - r.prevMinor) / r.prevMinor) * 100);
                      return `${pct > 0 ? '+' : pct < 0 ? MINUS : '±'}${Math.abs(pct)}%`;
                    })()
                  : r.curMinor > 0
                    ? t('analytics.compare.pct.new')
                    : '';
              const rise = r.curMinor > r.prevMinor;
              return (
                <div key={r.id} className="ov-compare-row" data-testid="compare-row">
                  <span className="ov-legend__dot" style={{ background: r.color }} />
                  <span className="ov-legend__name">{fallbackName(t, r.name)}</span>
                  <span className="t-num">{money(r.curMinor, currency)}</span>
                  <span
                    className={cx('t-small', rise ? 'tone-neg' : 'tone-pos')}
                    data-testid="compare-change"
                  >
                    {change}
                  </span>
                  <div className="ov-bar">
                    <div
                      className="ov-bar__fill"
                      style={{ width: `${(r.prevMinor / maxCompare) * 100}%`, background: 'var(--ink-4)' }}
                    />
                  </div>
                  <div className="ov-bar">
                    <div
                      className="ov-bar__fill"
                      style={{ width: `${(r.curMinor / maxCompare) * 100}%`, background: r.color }}
                    />
                  </div>
                </div>
              );
            })
          )}
        </Card>
        <Card className="ov-card" data-testid="analytics-where">
          <div className="t-h4">{t('analytics.donut.where-money', { period: L.donutSub })}</div>
          {data.donutCategory.totalMinor === 0 ? (
            <div className="ov-empty">{t('analytics.donut.empty.expense')}</div>
          ) : (
            <DonutLegend t={t} data={data.donutCategory} currency={currency} />
          )}
        </Card>
      </div>
      {data.observations.length > 0 ? (
        <Card className="ov-card" data-testid="analytics-observations">
          <div className="t-h4">{t('analytics.observations.title')}</div>
          <div className="ov-obs-grid">
            {data.observations.map((o) => (
              <div key={o.text} className="ov-obs" data-testid="observation">
                <div className="ov-obs__big">{o.big}</div>
                <div className="ov-obs__text t-small">{o.text}</div>
              </div>
            ))}
          </div>
        </Card>
      ) : null}
    </>
  );
}

export interface AnalyticsScreenProps {
  categories: readonly { id: string }[];
  counterparties: readonly { id: string }[];
  data: AnalyticsData | null;
  periodState: PeriodState;
  topRightSlot?: ReactNode;
  onOpenOperations?: (filter: OperationsFilter) => void;
}

export function AnalyticsScreen(p: AnalyticsScreenProps) {
  useNamespace('analytics');
  const t = useTranslate();
  const mobile = useIsMobile();
  return (
    <div className={cx('ov-page', mobile && 'is-mobile')} data-testid="analytics-screen">
      <ScreenHeader
        title={t('analytics.screen.title')}
        subtitle={t('analytics.screen.subtitle')}
        actions={
          <>
            <AnalyticsPeriodChip availableYears={p.data?.availableYears ?? []} state={p.periodState} />
            {p.topRightSlot}
          </>
        }
      />
      {p.data ? (
        <AnalyticsView
          categories={p.categories}
          counterparties={p.counterparties}
          data={p.data}
          externalPeriod={p.periodState}
          onOpenOperations={p.onOpenOperations}
        />
      ) : (
        <Card>
          <div className="sa-skel" style={{ height: 240 }} />
        </Card>
      )}
    </div>
  );
}
