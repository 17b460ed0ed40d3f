// The personal book's first screen: the greeting, the balance with this month's figures, the KPI
// cards, the cash flow, the expense donut of a chosen period, the latest operations and budgets.
import {
  dayMonthIn,
  dayMonthShortIn,
  isoWeekNumber,
  parseIsoDate,
  quarterIn,
  weekdayShortIn,
} from '@base/dates';
import { MONTH_NAMES_RU } from '@base/months';
import {
  type Bucket,
  Button,
  buildPeriodOptions,
  Card,
  CategoryTile,
  Chip,
  CounterpartyTile,
  type CurrencyTotals,
  currencySymbol,
  cx,
  DONUT_TEXTS,
  DonutChart,
  type DonutData,
  formatAmountRounded,
  formatCompactMoney,
  formatCurrencyTotals,
  formatMoney,
  formatMonthLong,
  MINUS,
  otherCurrenciesNote,
  type PeriodRange,
  PeriodSelect,
  periodChipRange,
  periodChipTranslate,
  ScreenHeader,
  segmentColor,
  type Translate,
  useIsMobile,
  useLocale,
  useNamespace,
  useTranslate,
} from '@ui/index';
import { RecentOperationRow, type RowCategory, type RowCounterparty } from '@ui/recent-row';
import { memo, type ReactNode, useEffect, useMemo, useState } from 'react';
import { type BudgetItemLike, budgetRowState, buildBudgetRows, statusColor } from './budget-rows';
import { CashFlowCard } from './CashFlowCard';
import { CountUp } from './CountUp';
import type { FlowPeriod } from './cash-flow-buckets';
import { MONTH_DATIVE_RU } from './month-dative';
import { ProgressBar } from './ProgressBar';
import { changeText, OtherCurrencies, SummaryKpiCard } from './SummaryKpiCard';

export interface SummaryAccount {
  id: string;
  name: string;
  currency: string;
  archived_at: number | null;
}
export interface SummaryOperation {
  id: string;
  account_id: string;
  amount_minor: number;
  currency: string;
  occurred_at: number;
  kind: string;
  description: string | null;
  category_id: string | null;
  counterparty_id: string | null;
}

export interface SummaryDashboardProps {
  /** The balances per currency; the book's default currency leads. */
  totalBalances: CurrencyTotals;
  baseCurrency: string;
  /** This month's income and expense per currency; the figures count the default one alone. */
  monthByCurrency?: ReadonlyMap<string, { incomeMinor: number; expenseMinor: number }>;
  /** This month's spending per currency, then per category or counterparty: for budgets in other currencies. */
  spentByCurrencyThisMonth?: {
    category: ReadonlyMap<string, ReadonlyMap<string, number>>;
    counterparty: ReadonlyMap<string, ReadonlyMap<string, number>>;
  };
  accounts: readonly SummaryAccount[];
  categories: readonly RowCategory[];
  counterparties: readonly RowCounterparty[];
  monthBuckets: readonly Bucket[];
  donutThisMonth: DonutData;
  recent: readonly SummaryOperation[];
  spentByCategoryThisMonth: ReadonlyMap<string, number>;
  spentByCounterpartyThisMonth: ReadonlyMap<string, number>;
  loadDonut: (range: Required<PeriodRange>) => Promise<DonutData>;
  loadFlow: (period: FlowPeriod) => Promise<Bucket[]>;
  budgets: readonly BudgetItemLike[];
  onNew: () => void;
  onOpenOperations: () => void;
  onOpenBudgets?: () => void;
  onOpenOperation?: (id: string) => void;
  topRightSlot?: ReactNode;
  now?: number;
}

export function greetingKey(hour: number): string {
  if (hour < 5) return 'summary.greeting.night';
  if (hour < 12) return 'summary.greeting.morning';
  if (hour < 18) return 'summary.greeting.day';
  return 'summary.greeting.evening';
}

/** The headline figures from the last two month buckets. */
export function summaryFigures(buckets: readonly Bucket[]) {
  const last = buckets[buckets.length - 1];
  const prev = buckets.length >= 2 ? buckets[buckets.length - 2]! : null;
  const income = last?.income ?? 0;
  const expense = last?.expense ?? 0;
  const free = income - expense;
  const freeShare = income > 0 ? Math.round((free / income) * 100) : null;
  return { income, expense, free, freeShare, prev };
}

const DAY_MS = 86_400_000;
const midnight = (ms: number) => {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate());
};
const plusDays = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
const sameMonth = (a: number, b: number) => {
  const x = new Date(a);
  const y = new Date(b);
  return x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth();
};

/** The donut's range: every period ends tomorrow 00:00 (7d holds today and the 7 days before). */
export function donutRange(period: string, now: number, customFrom: string, customTo: string) {
  const today = midnight(now);
  const tomorrow = plusDays(today, 1).getTime();
  const first = new Date(today.getFullYear(), today.getMonth(), 1);
  let from: number;
  let to = tomorrow;
  switch (period) {
    case 'all':
      from = 0;
      break;
    case 'today':
      from = today.getTime();
      break;
    case '7d':
      from = plusDays(today, -7).getTime();
      break;
    case '30d':
      from = plusDays(today, -30).getTime();
      break;
    case 'week':
      from = plusDays(today, -((today.getDay() + 6) % 7)).getTime();
      break;
    case 'quarter':
      from = new Date(today.getFullYear(), Math.floor(today.getMonth() / 3) * 3, 1).getTime();
      break;
    case 'year':
      from = new Date(today.getFullYear(), 0, 1).getTime();
      break;
    case 'custom': {
      from = (parseIsoDate(customFrom) ?? first).getTime();
      const end = parseIsoDate(customTo) ?? today;
      to = Math.max(from, plusDays(end, 1).getTime());
      break;
    }
    default:
      from = first.getTime();
  }
  return { fromAt: from, toAt: to };
}

export function donutPeriodLabel(
  t: Translate,
  period: string,
  range: { fromAt: number; toAt: number },
  now: number,
  locale = 'ru',
) {
  const d = new Date(now);
  switch (period) {
    case 'all':
      return t('summary.donut.period.all');
    case 'week':
      return t('summary.donut.period.week', { week: isoWeekNumber(d) });
    case 'quarter':
      return t('summary.donut.period.quarter', { quarter: quarterIn(d.getMonth(), locale) });
    case 'year':
      return t('summary.donut.period.year', { year: d.getFullYear() });
    case '30d':
      return t('summary.donut.period.30d');
    case '7d':
      return t('summary.donut.period.7d');
    case 'today':
      return t('summary.donut.period.today');
    case 'custom': {
      const last = range.toAt - 1;
      if (
        range.toAt - range.fromAt <= DAY_MS &&
        midnight(range.fromAt).getTime() === midnight(last).getTime()
      )
        return dayMonthIn(range.fromAt, locale);
      return t('summary.donut.period.range', {
        from: dayMonthIn(range.fromAt, locale),
        to: dayMonthIn(last, locale),
      });
    }
    default:
      return monthTitle(now, locale);
  }
}

const roundedMoney = (minor: number, code: string) => `${formatAmountRounded(minor)} ${currencySymbol(code)}`;

/** The lines under this month's income, expense and free money naming the other currencies. */
export function otherFigures(
  t: Translate,
  byCurrency: SummaryDashboardProps['monthByCurrency'],
  currency: string,
): { income: string | null; expense: string | null; free: string | null } {
  const income = new Map<string, number>();
  const expense = new Map<string, number>();
  const free = new Map<string, number>();
  for (const [c, v] of byCurrency ?? []) {
    income.set(c, v.incomeMinor);
    expense.set(c, Math.abs(v.expenseMinor));
    free.set(c, v.incomeMinor + v.expenseMinor);
  }
  return {
    income: otherCurrenciesNote(t, income, currency),
    expense: otherCurrenciesNote(t, expense, currency),
    free: otherCurrenciesNote(t, free, currency),
  };
}

const monthName = (ms: number) => (MONTH_NAMES_RU[new Date(ms).getMonth()] ?? '').toLowerCase();

/** The month's name in the interface language: Russian keeps its own forms, others their calendar's. */
export function monthTitle(ms: number, locale: string): string {
  if (locale === 'ru') return MONTH_NAMES_RU[new Date(ms).getMonth()] ?? '';
  const m = formatMonthLong(ms, locale);
  return m.charAt(0).toUpperCase() + m.slice(1);
}

/** The greeting, the month and the new-operation button: the same while the figures load. */
export function SummaryHeader(props: {
  now: number;
  month: string;
  onNew: () => void;
  children?: ReactNode;
}) {
  const t = useTranslate();
  const { now, month } = props;
  return (
    <ScreenHeader
      title={t(greetingKey(new Date(now).getHours()))}
      subtitle={t('summary.header.subtitle', { monthYear: `${month} ${new Date(now).getFullYear()}` })}
      actions={
        <>
          <Button icon="plus" onClick={props.onNew} title={t('hotkey.newTransaction.title')}>
            {t('common.action.operation')}
          </Button>
          {props.children}
        </>
      }
    />
  );
}

export function SummaryDashboard(props: SummaryDashboardProps) {
  useNamespace('summary');
  const t = useTranslate();
  const { locale } = useLocale();
  const mobile = useIsMobile();
  const [now] = useState(() => props.now ?? Date.now());
  const { income, expense, free, freeShare, prev } = summaryFigures(props.monthBuckets);
  // Every figure is in the book's default currency; the others are named apart, never added in.
  const currency = props.baseCurrency;
  const balances = props.totalBalances;
  // The default currency's balance counts up; the others stand as they are.
  const balanceText = (format: (minor: number, code: string) => string) => (minor: number) =>
    formatCurrencyTotals(
      balances.has(currency)
        ? new Map([...balances].map(([c, v]) => [c, c === currency ? minor : v]))
        : balances,
      currency,
      format,
    );
  const notes = otherFigures(t, props.monthByCurrency, currency);
  const month = monthTitle(now, locale);
  // Russian writes the month in lower case inside a sentence; English keeps its capital.
  const monthInText = locale === 'ru' ? month.toLowerCase() : month;
  // "к ноябрю": the Russian suffix takes the month in the dative.
  const prevLabel = prev
    ? locale === 'ru'
      ? (MONTH_DATIVE_RU[new Date(prev.start).getMonth()] ?? monthName(prev.start))
      : monthTitle(prev.start, locale)
    : null;
  const incomeChange = changeText(t, income, prev ? prev.income : null, prevLabel);
  const expenseChange = changeText(t, expense, prev ? prev.expense : null, prevLabel);
  const activeAccounts = props.accounts.filter((a) => a.archived_at === null).length;
  const sparkIncome = useMemo(() => props.monthBuckets.map((b) => b.income), [props.monthBuckets]);
  const sparkExpense = useMemo(() => props.monthBuckets.map((b) => b.expense), [props.monthBuckets]);
  const flowBuckets = useMemo(() => props.monthBuckets.slice(-6), [props.monthBuckets]);

  return (
    <div className={cx('ov-page', mobile && 'is-mobile')} data-testid="summary-screen">
      <SummaryHeader now={now} month={month} onNew={props.onNew}>
        {props.topRightSlot}
      </SummaryHeader>

      <Card className="ov-hero" data-testid="summary-hero">
        <div className="t-small ov-muted">
          {t('summary.kpi.balance')} · {month}
        </div>
        <div className={cx('ov-hero__value', balances.size > 1 && 'is-multi')} data-testid="summary-balance">
          <CountUp value={balances.get(currency) ?? 0} format={balanceText(roundedMoney)} />
        </div>
        <div className="ov-hero__chips">
          <Chip size="md" color="var(--pos)">
            {t('summary.flow.legend.income')} +<CountUp value={income} format={formatAmountRounded} />
          </Chip>
          <Chip size="md" color="var(--neg)">
            {t('summary.flow.legend.expense')}{' '}
            {expense > 0 ? (
              <CountUp value={expense} format={(n) => `${MINUS}${formatAmountRounded(n)}`} />
            ) : (
              '0'
            )}
          </Chip>
          <Chip size="md">
            {t('summary.kpi.free')}{' '}
            {freeShare === null ? 0 : freeShare < 0 ? `${MINUS}${-freeShare}` : freeShare}%
          </Chip>
        </div>
      </Card>

      <div className="ov-grid">
        <SummaryKpiCard
          testId="kpi-balance"
          label={t('summary.kpi.balance')}
          value={
            <CountUp
              value={balances.get(currency) ?? 0}
              format={balanceText(balances.size > 1 ? roundedMoney : formatMoney)}
            />
          }
          multi={balances.size > 1}
          hint={t('summary.kpi.balance.account', { count: activeAccounts })}
          trend="neutral"
        />
        <SummaryKpiCard
          testId="kpi-income"
          label={t('summary.kpi.income.forMonth', { month: monthInText })}
          value={<CountUp value={income} format={(n) => formatMoney(n, currency)} />}
          note={notes.income}
          hint={incomeChange.text}
          trend={incomeChange.change === null ? 'neutral' : incomeChange.change >= 0 ? 'pos' : 'neg'}
          spark={sparkIncome}
          sparkColor="var(--pos)"
        />
        <SummaryKpiCard
          testId="kpi-expense"
          label={t('summary.kpi.expense.forMonth', { month: monthInText })}
          value={<CountUp value={expense} format={(n) => formatMoney(n, currency)} />}
          note={notes.expense}
          hint={expenseChange.text}
          trend="neutral"
          spark={sparkExpense}
          sparkColor="var(--neg)"
        />
        <SummaryKpiCard
          testId="kpi-free"
          label={t('summary.kpi.free')}
          value={<CountUp value={free} format={(n) => formatMoney(n, currency)} />}
          note={notes.free}
          hint={
            freeShare === null
              ? t('summary.kpi.free.empty')
              : t('summary.kpi.free.pct', { pct: freeShare < 0 ? `${MINUS}${-freeShare}` : freeShare })
          }
          trend="neutral"
        />
      </div>

      <div className="ov-grid-2">
        <CashFlowCard
          t={t}
          currency={currency}
          initialBuckets={flowBuckets}
          loadBuckets={props.loadFlow}
          now={now}
        />
        <DonutCard
          t={t}
          now={now}
          currency={currency}
          donutThisMonth={props.donutThisMonth}
          recent={props.recent}
          loadDonut={props.loadDonut}
        />
      </div>

      <div className="ov-grid-2">
        <RecentCard
          t={t}
          recent={props.recent}
          accounts={props.accounts}
          categories={props.categories}
          counterparties={props.counterparties}
          onOpenOperations={props.onOpenOperations}
          onOpenOperation={props.onOpenOperation}
        />
        <BudgetsCard
          t={t}
          currency={currency}
          budgets={props.budgets}
          categories={props.categories}
          counterparties={props.counterparties}
          spentByCategoryThisMonth={props.spentByCategoryThisMonth}
          spentByCounterpartyThisMonth={props.spentByCounterpartyThisMonth}
          spentByCurrencyThisMonth={props.spentByCurrencyThisMonth}
          onOpenBudgets={props.onOpenBudgets}
        />
      </div>
    </div>
  );
}

// The cards below are drawn again only when their own figures change: a new balance or budget
// leaves the charts as they are.
const DonutCard = memo(function DonutCard({
  t,
  now,
  currency,
  donutThisMonth,
  recent,
  loadDonut,
}: {
  t: Translate;
  now: number;
  currency: string;
  donutThisMonth: DonutData;
  recent: readonly SummaryOperation[];
  loadDonut: SummaryDashboardProps['loadDonut'];
}) {
  const { locale } = useLocale();
  const options = useMemo(() => buildPeriodOptions(now, periodChipTranslate(t), locale), [now, t, locale]);
  const initial = periodChipRange('custom', '', '', now);
  const [period, setPeriod] = useState('this-month');
  const [custom, setCustom] = useState(initial);
  const range = useMemo(
    () => donutRange(period, now, custom.from, custom.to),
    [period, now, custom.from, custom.to],
  );
  // The book's data hold this month's donut up to the month's end. While the latest operations
  // end before the card's range does, that is the same figure, so it is shown and not read again.
  const newest = recent.reduce((m, r) => Math.max(m, r.occurred_at), Number.NEGATIVE_INFINITY);
  const held = period === 'this-month' && newest < range.toAt && sameMonth(now, Date.now());
  const [loaded, setLoaded] = useState<DonutData | null>(null);
  // Read again when the book's data change (this month's donut is new then), so the card follows
  // a save while it stays open.
  // biome-ignore lint/correctness/useExhaustiveDependencies: this month's donut is the reload signal
  useEffect(() => {
    if (held) return;
    let alive = true;
    loadDonut(range).then(
      (d) => {
        if (alive) setLoaded(d);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [held, range, loadDonut, donutThisMonth]);
  const donut = held ? donutThisMonth : (loaded ?? donutThisMonth);
  // The donut's own parts (no category, the rest) are named by the kit in Russian.
  const donutName = (name: string) =>
    name === DONUT_TEXTS.noCategory
      ? t('common.donut.noCategory')
      : name === DONUT_TEXTS.other
        ? t('common.donut.other')
        : name;
  const donutNote = otherCurrenciesNote(t, donut.otherCurrencies ?? new Map(), currency);
  return (
    <Card className="ov-card" data-testid="summary-donut">
      <div className="ov-card__head">
        <div className="t-h4">{t('summary.donut.title')}</div>
        <PeriodSelect
          value={period}
          options={options}
          customFrom={custom.from}
          customTo={custom.to}
          onChangeValue={setPeriod}
          onChangeCustom={(from, to) => setCustom({ from, to })}
          onApply={(value, from, to) => {
            setPeriod(value);
            setCustom({ from, to });
          }}
        />
      </div>
      {donut.totalMinor === 0 ? (
        <div className="ov-empty">
          {t('summary.donut.empty')}
          {donutNote ? <OtherCurrencies text={donutNote} /> : null}
        </div>
      ) : (
        <div className="ov-donut">
          <DonutChart
            segments={donut.segments.map((s) => ({
              value: s.amountMinor,
              color: segmentColor(s),
              name: donutName(s.name),
              pct: s.pct,
              amountMinor: s.amountMinor,
            }))}
            label={formatCompactMoney(donut.totalMinor, currency)}
            currency={currency}
            sub={donutPeriodLabel(t, period, range, now, locale)}
          />
          <div className="ov-legend">
            {donut.segments.map((s) => (
              <div key={s.id} className="ov-legend__row">
                <span className="ov-legend__dot" style={{ background: segmentColor(s) }} />
                <span className="ov-legend__name">{donutName(s.name)}</span>
                <span className="t-num">{formatMoney(s.amountMinor, currency)}</span>
                <span className="ov-legend__pct t-small">{s.pct}%</span>
              </div>
            ))}
          </div>
          {donutNote ? <OtherCurrencies text={donutNote} className="ov-donut__note" /> : null}
        </div>
      )}
    </Card>
  );
});

type RecentCardProps = Pick<
  SummaryDashboardProps,
  'recent' | 'accounts' | 'categories' | 'counterparties' | 'onOpenOperations' | 'onOpenOperation'
> & { t: Translate };

const RecentCard = memo(function RecentCard({ t, ...p }: RecentCardProps) {
  const { locale } = useLocale();
  const cats = new Map(p.categories.map((c) => [c.id, c]));
  const cps = new Map(p.counterparties.map((c) => [c.id, c]));
  const accs = new Map(p.accounts.map((a) => [a.id, a]));
  const groups: { day: number; ops: SummaryOperation[] }[] = [];
  for (const op of p.recent) {
    const day = midnight(op.occurred_at).getTime();
    const last = groups[groups.length - 1];
    if (last && last.day === day) last.ops.push(op);
    else groups.push({ day, ops: [op] });
  }
  return (
    <Card className="ov-card" data-testid="summary-recent">
      <div className="ov-card__head">
        <div className="t-h4">{t('summary.recent.title')}</div>
        <button type="button" className="ov-link" onClick={p.onOpenOperations}>
          {t('common.action.viewAll')} →
        </button>
      </div>
      {p.recent.length === 0 ? (
        <div className="ov-empty">{t('summary.recent.empty')}</div>
      ) : (
        groups.map((g) => {
          const d = new Date(g.day);
          return (
            <div key={g.day}>
              <div className="ov-op-group__head t-small">
                {weekdayShortIn(d, locale)}, {dayMonthIn(d, locale)}
              </div>
              {g.ops.map((op, i) => {
                const category = op.category_id ? (cats.get(op.category_id) ?? null) : null;
                const parent = category?.parent_id ? (cats.get(category.parent_id) ?? null) : null;
                const sign = op.amount_minor < 0 ? MINUS : '+';
                return (
                  <RecentOperationRow
                    key={op.id}
                    t={t}
                    first={i === 0}
                    tx={op}
                    category={category}
                    parent={parent}
                    counterparty={op.counterparty_id ? (cps.get(op.counterparty_id) ?? null) : null}
                    accountName={accs.get(op.account_id)?.name ?? null}
                    isTransfer={op.kind === 'transfer'}
                    date={dayMonthShortIn(op.occurred_at, locale)}
                    amount={`${sign}${formatMoney(Math.abs(op.amount_minor), op.currency)}`}
                    amountTone={op.amount_minor >= 0 ? 'pos' : 'neutral'}
                    onClick={p.onOpenOperation ? () => p.onOpenOperation?.(op.id) : undefined}
                  />
                );
              })}
            </div>
          );
        })
      )}
    </Card>
  );
});

type BudgetsCardProps = Pick<
  SummaryDashboardProps,
  | 'budgets'
  | 'categories'
  | 'counterparties'
  | 'spentByCategoryThisMonth'
  | 'spentByCounterpartyThisMonth'
  | 'spentByCurrencyThisMonth'
  | 'onOpenBudgets'
> & { t: Translate; currency: string };

const BudgetsCard = memo(function BudgetsCard({ t, currency, ...p }: BudgetsCardProps) {
  const rows = buildBudgetRows(
    p.budgets,
    p.categories,
    p.counterparties,
    p.spentByCategoryThisMonth,
    p.spentByCounterpartyThisMonth,
    p.spentByCurrencyThisMonth ? { ...p.spentByCurrencyThisMonth, defaultCurrency: currency } : undefined,
  );
  return (
    <Card className="ov-card" data-testid="summary-budgets">
      <div className="ov-card__head">
        <div className="t-h4">{t('summary.budgets.title')}</div>
        {p.onOpenBudgets ? (
          <button type="button" className="ov-link" onClick={p.onOpenBudgets}>
            {t('common.action.viewAll')} →
          </button>
        ) : null}
      </div>
      {rows.length === 0 ? (
        p.onOpenBudgets ? (
          <Button variant="soft" onClick={p.onOpenBudgets}>
            {t('summary.budgets.empty.title')} · {t('summary.budgets.empty.cta')}
          </Button>
        ) : (
          <div className="ov-empty">{t('summary.budgets.empty.title')}</div>
        )
      ) : (
        rows.map((r) => {
          const { percent, status } = budgetRowState(r.spentMinor, r.capMinor);
          const name = r.category?.name ?? r.counterparty?.name ?? '';
          const rowCurrency = r.currency ?? currency;
          return (
            <div key={r.id} className="ov-budget-row" data-testid="summary-budget-row">
              {r.category ? (
                <CategoryTile category={r.category} parent={r.parent as RowCategory | null} size="sm" />
              ) : r.counterparty ? (
                <CounterpartyTile counterparty={r.counterparty} parent={r.parent} size="sm" />
              ) : null}
              <div>
                <div className="ov-budget-row__name">{name}</div>
                <div className={cx('t-small', `ov-note--${status}`)}>
                  {status === 'over'
                    ? t('summary.budgets.row.over', {
                        amount: formatMoney(r.spentMinor - r.capMinor, rowCurrency),
                      })
                    : t(`summary.budgets.row.${status}`)}
                </div>
              </div>
              <div className="ov-budget-row__figures t-num">
                {formatMoney(r.spentMinor, rowCurrency)} / {formatMoney(r.capMinor, rowCurrency)}
              </div>
              <ProgressBar pct={percent} color={statusColor(status)} />
            </div>
          );
        })
      )}
    </Card>
  );
});
