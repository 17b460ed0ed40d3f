// The first screen of a business book: identity, the passport prompt, the tax due with its next
// deadline and the income limit, money in circulation, open receivables, the latest operations
// and the top counterparties. Texts come from the summary area.
import { formatCompactMillions } from '@base/millions';
import { isCompanyInn, isUsn, type TaxRegime } from '@tax/regimes';
import { type TaxTotals, taxIncomeOf } from '@tax/tax-math';
import { taxYearFigures } from '@tax/tax-year';
import {
  Alert,
  type BarDatum,
  Button,
  Card,
  Chip,
  CounterpartyTile,
  currencySymbol,
  cx,
  formatAmountMinor,
  formatAmountRounded,
  formatCompactMinor,
  formatDate,
  formatMonthLong,
  formatMonthYearTitle,
  Icon,
  IncomeExpenseBars,
  MINUS,
  ScreenHeader,
  type TooltipContent,
  useIsMobile,
  useLocale,
  useNamespace,
  useTranslate,
} from '@ui/index';
import { RecentOperationRow } from '@ui/recent-row';
import { useEffect, useMemo, useRef, useState } from 'react';
import {
  capitalise,
  formatDayMonth,
  formatDayMonthYear,
  monthGenitive,
  monthNominative,
  romanQuarter,
} from './calendar-words';
import type { CashFlowBucket, CashFlowPeriod } from './cash-flow';
import type { Receivables, TopCounterparty } from './dashboard-data';
import type { nextTaxDueDate } from './deadlines';
import { PlannedStatusChip } from './planned-chip';
import { nextTaxPayment, unpaidTaxPeriods } from './tax-due';

const K = 'business.dashboard.';

export interface DashboardBook {
  id: string;
  name: string;
  legal_name: string | null;
  inn: string | null;
  tax_regime: TaxRegime | null;
  vat_enabled: number | boolean;
}

export interface DashboardOperation {
  id: string;
  kind: string;
  amount_minor: number;
  occurred_at: number;
  status: string;
  category_id: string | null;
  counterparty_id: string | null;
  account_id: string;
  description: string | null;
}

export interface BusinessDashboardProps {
  book: DashboardBook;
  receivables: Receivables;
  recent: readonly DashboardOperation[];
  categories: readonly {
    id: string;
    name: string;
    kind: string;
    icon?: string | null;
    color?: string | null;
    parent_id?: string | null;
  }[];
  counterparties: readonly { id: string; name: string; icon?: string | null; color?: string | null }[];
  accounts: readonly { id: string; name: string }[];
  topCounterparties: readonly TopCounterparty[];
  currency: string;
  cashFlowInitialBuckets: readonly CashFlowBucket[];
  loadCashFlow: (period: CashFlowPeriod) => Promise<CashFlowBucket[]>;
  taxTotals: TaxTotals;
  onOpenPassport: () => void;
  onOpenReceivables: () => void;
  onOpenTaxes: () => void;
  onOpenOperations: () => void;
  onNew?: () => void;
  /** The current instant; the screen reads the clock when absent. */
  now?: number;
}

export function BusinessDashboard(props: BusinessDashboardProps) {
  useNamespace('summary');
  const t = useTranslate();
  const { locale } = useLocale();
  const mobile = useIsMobile();
  const { book } = props;
  const sym = currencySymbol(props.currency);
  // The hero's instant is taken once; the desktop tax card reads the clock at each render.
  const [heroNow] = useState(() => props.now ?? Date.now());
  const now = props.now ?? Date.now();
  const title = book.legal_name || book.name;
  const regimeLabel = book.tax_regime ? t(`business.regime.${book.tax_regime}`) : null;
  const noPassport = !book.legal_name && !book.inn && !book.tax_regime;

  return (
    <div className={mobile ? 'biz-page biz-page--narrow' : 'biz-page'}>
      {mobile ? (
        <Card>
          <div className="biz-row">
            <span className="biz-tile">
              <Icon name="briefcase" size={18} />
            </span>
            <div className="biz-stack" style={{ gap: 'var(--s-1)', flex: 1 }}>
              <h1 className="t-h3">{title}</h1>
              {regimeLabel ? <span className="t-small biz-muted">{regimeLabel}</span> : null}
            </div>
            {props.onNew ? (
              <Button
                size="sm"
                icon="plus"
                aria-label={t('common.action.newTransaction')}
                onClick={props.onNew}
              />
            ) : null}
          </div>
        </Card>
      ) : (
        <ScreenHeader
          eyebrow={
            book.inn ? (
              <span className="t-label">
                {`${t(`${K}passport.inn`)} ${book.inn}${regimeLabel ? ` · ${regimeLabel}` : ''}`}
              </span>
            ) : null
          }
          title={title}
          subtitle={
            <span className="biz-dash-sub">
              <span>{formatMonthYearTitle(now, locale)}</span>
              {book.vat_enabled ? <Chip>{t(`${K}vatChip`)}</Chip> : null}
            </span>
          }
          actions={
            props.onNew ? (
              <Button icon="plus" title={t('hotkey.newTransaction.title')} onClick={props.onNew}>
                {t('common.action.newTransaction')}
              </Button>
            ) : null
          }
        />
      )}
      {noPassport ? (
        <Alert
          tone="biz"
          title={t(`${K}passport.title`)}
          actions={
            <Button size="sm" onClick={props.onOpenPassport}>
              {t(`${K}passport.cta`)}
            </Button>
          }
        >
          {t(`${K}passport.body`)}
        </Alert>
      ) : null}
      {mobile ? (
        <>
          {book.tax_regime ? <TaxHero {...props} sym={sym} now={heroNow} /> : null}
          <MobileCashFlow buckets={props.cashFlowInitialBuckets} sym={sym} now={now} />
          <ReceivablesCard {...props} sym={sym} />
        </>
      ) : (
        <>
          <div className="biz-grid-2">
            <TaxCard {...props} sym={sym} now={now} />
            <ReceivablesCard {...props} sym={sym} />
          </div>
          <CashFlowCard {...props} sym={sym} />
        </>
      )}
      <div className="biz-grid-2">
        <RecentCard {...props} sym={sym} />
        <TopCounterpartiesCard {...props} sym={sym} />
      </div>
    </div>
  );
}

type WithSym = BusinessDashboardProps & { sym: string };

function CardTitle({
  title,
  sub,
  action,
}: {
  title: string;
  sub?: string;
  action?: { label: string; onClick: () => void };
}) {
  return (
    <div className="biz-card-title">
      <div className="biz-stack" style={{ gap: 'var(--s-1)' }}>
        <h2 className="t-h4">{title}</h2>
        {sub ? <span className="t-small biz-muted">{sub}</span> : null}
      </div>
      {action ? (
        <Button variant="ghost" size="sm" onClick={action.onClick}>
          {action.label}
        </Button>
      ) : null}
    </div>
  );
}

/** A month's name in a dashboard text: Russian keeps its own word, another language its calendar's. */
// Russian writes a quarter in Roman numerals ("IV квартал"), English "Q4".
const quarterWord = (quarter: number, locale: string) =>
  locale === 'ru' ? romanQuarter(quarter) : String(quarter);
const monthWord = (month: number, locale: string) =>
  locale === 'ru' ? monthNominative(month) : formatMonthLong(new Date(2000, month, 1).getTime(), locale);

export function taxSubLine(
  t: (key: string, values?: Record<string, unknown>) => string,
  regime: TaxRegime,
  year: number,
  due: ReturnType<typeof nextTaxDueDate>,
  locale = 'ru',
): string {
  const label = t(`business.regime.${regime}`);
  if (regime === 'npd' && due.month !== null) {
    return t(`${K}taxes.subtitle.npd`, { month: `${monthWord(due.month, locale)} ${due.monthYear}` });
  }
  if (isUsn(regime) && due.quarter !== null) {
    return t(`${K}taxes.subtitle.usn`, { regime: label, quarter: quarterWord(due.quarter, locale), year });
  }
  return t(`${K}taxes.subtitle.default`, { regime: label, year });
}

function TaxCard({ book, taxTotals, onOpenPassport, onOpenTaxes, sym, now }: WithSym & { now: number }) {
  const t = useTranslate();
  const { locale } = useLocale();
  const regime = book.tax_regime;
  if (!regime) {
    return (
      <Card>
        <div className="biz-stack">
          <CardTitle title={t(`${K}taxes.title`)} sub={t(`${K}taxes.noRegime.sub`)} />
          <p className="t-body biz-muted">{t(`${K}taxes.noRegime.body`)}</p>
          <div>
            <Button variant="soft" size="sm" iconRight="arrowRt" onClick={onOpenPassport}>
              {t(`${K}taxes.noRegime.cta`)}
            </Button>
          </div>
        </div>
      </Card>
    );
  }
  const payer = { company: isCompanyInn(book.inn) };
  // The amount is the one the shown deadline is for.
  const { due, estimate } = nextTaxPayment(regime, taxTotals, now, payer);
  const unpaid = unpaidTaxPeriods(regime, taxTotals, now, payer);
  const unpaidSum = unpaid.reduce((s, p) => s + p.unpaidMinor, 0);
  const limit = taxYearFigures(taxTotals.year);
  // The income the threshold counts: refunds to buyers off, refunds from suppliers out.
  const income = taxIncomeOf(taxTotals.months);
  const pct = Math.min(100, Math.round((income / limit.vatThresholdMinor) * 100));
  const barColor =
    income >= limit.vatThresholdMinor
      ? 'var(--neg)'
      : pct >= limit.limitBarWarnPct
        ? 'var(--warn)'
        : 'var(--pos)';
  return (
    <Card>
      <div className="biz-stack" data-testid="tax-card">
        <CardTitle
          title={t(`${K}taxes.title`)}
          sub={taxSubLine(t, regime, taxTotals.year, due, locale)}
          action={{ label: t('common.action.open'), onClick: onOpenTaxes }}
        />
        {estimate === null ? (
          <p className="t-body biz-muted">
            {t(regime === 'patent' ? `${K}taxes.patentBody` : `${K}taxes.osnBody`)}
          </p>
        ) : (
          <>
            <div
              className="biz-kpi-value"
              data-testid="tax-amount"
            >{`${formatAmountMinor(estimate.amountMinor)} ${sym}`}</div>
            <div className="biz-row t-body">
              <Icon name="calendar" size={16} />
              <span>
                {t(`${K}taxes.due.before`)}
                <strong>{due.dateLabel}</strong>
                {due.daysRemaining > 0 ? t(`${K}taxes.due.daysAhead`, { count: due.daysRemaining }) : ''}
              </span>
            </div>
          </>
        )}
        {unpaid.length > 0 ? (
          <div className="biz-stack biz-neg" style={{ gap: 'var(--s-1)' }} data-testid="tax-unpaid">
            <span className="biz-row t-body">
              <Icon name="alert" size={16} />
              <strong>{t(`${K}taxes.unpaid.title`, { amount: formatAmountMinor(unpaidSum), sym })}</strong>
            </span>
            {unpaid.map((p) => (
              <span key={p.dateMs} className="t-small">
                {t(`${K}taxes.unpaid.item`, {
                  period: periodName(t, p, locale),
                  amount: formatAmountMinor(p.unpaidMinor),
                  sym,
                  date: formatDayMonthYear(p.dateMs),
                })}
              </span>
            ))}
          </div>
        ) : null}
        {isUsn(regime) && income > 0 ? (
          <div className="biz-stack biz-dash-line">
            <span className="t-small biz-muted">
              {t(`${K}taxes.progress.note`, {
                income: formatCompactMillions(income, locale),
                limit: formatCompactMillions(limit.vatThresholdMinor, locale),
                sym,
              })}
            </span>
            <div className="biz-meter" data-testid="limit-bar">
              <div className="biz-meter__fill" style={{ width: `${pct}%`, background: barColor }} />
            </div>
          </div>
        ) : null}
      </div>
    </Card>
  );
}

/** A passed period's name: the simplified regimes' quarter, the professional-income tax's month. */
function periodName(
  t: (key: string, values?: Record<string, unknown>) => string,
  p: { quarter: number | null; month: number | null },
  locale: string,
): string {
  return p.month !== null
    ? t(`${K}taxes.hero.npd`, { month: monthWord(p.month, locale) })
    : t(`${K}taxes.hero.usn`, { quarter: quarterWord(p.quarter ?? 4, locale) });
}

/** The next deadline's amount and period, as on the desktop card. */
function TaxHero({ book, taxTotals, sym, now }: WithSym & { now: number }) {
  const t = useTranslate();
  const { locale } = useLocale();
  const regime = book.tax_regime!;
  const { due, estimate } = nextTaxPayment(regime, taxTotals, now, { company: isCompanyInn(book.inn) });
  return (
    <section className="biz-hero s-biz-fill-card">
      <div className="biz-hero__title">{t(`${K}taxes.title`)}</div>
      {estimate === null ? (
        <p className="t-body">{t(regime === 'patent' ? `${K}taxes.patentBody` : `${K}taxes.osnBody`)}</p>
      ) : (
        <>
          <div className="biz-hero__amount">{`${formatAmountRounded(estimate.amountMinor)} ${sym}`}</div>
          <div className="biz-hero__sub t-body">{periodName(t, due, locale)}</div>
        </>
      )}
    </section>
  );
}

function ReceivablesCard({ receivables, onOpenReceivables, sym }: WithSym) {
  const t = useTranslate();
  return (
    <Card>
      <div className="biz-stack">
        <CardTitle
          title={t(`${K}receivables.title`)}
          sub={t(`${K}receivables.sub`)}
          action={{ label: t('common.action.viewAll'), onClick: onOpenReceivables }}
        />
        <div className="biz-grid-2">
          <div className="biz-stack" style={{ gap: 'var(--s-1)' }}>
            <span className="biz-row t-small biz-muted">
              <Icon name="arrowDnLeft" size={14} className="biz-pos" />
              {t(`${K}receivables.owedToMe`)}
            </span>
            <span className="biz-num t-h3 biz-pos">{`${formatAmountMinor(receivables.owedToMeMinor)} ${sym}`}</span>
          </div>
          <div className="biz-stack" style={{ gap: 'var(--s-1)' }}>
            <span className="biz-row t-small biz-muted">
              <Icon name="arrowUpRight" size={14} className="biz-neg" />
              {t(`${K}receivables.iOwe`)}
            </span>
            <span className="biz-num t-h3 biz-neg">{`${formatAmountMinor(receivables.iOweMinor)} ${sym}`}</span>
          </div>
        </div>
      </div>
    </Card>
  );
}

const PERIODS: readonly CashFlowPeriod[] = ['month', '6m', 'year', 'all'];

const wholeUnits = (minor: number) => Math.round(minor / 100);
const tipMoney = (minor: number, signed = false) =>
  `${signed && minor > 0 ? '+' : ''}${formatAmountMinor(minor)} ₽`;

/** The buckets' labels in the interface language; Russian keeps the labels they were made with. */
function localizedCashFlow(buckets: readonly CashFlowBucket[], locale: string): CashFlowBucket[] {
  if (locale === 'ru') return [...buckets];
  return buckets.map((b) =>
    b.shortLabel === undefined
      ? { ...b, label: formatDate(b.start, locale, { day: 'numeric', month: 'long' }) }
      : {
          ...b,
          label: formatMonthLong(b.start, locale),
          shortLabel: formatDate(b.start, locale, { month: 'short' }),
        },
  );
}

/** Bars in whole units: day and month for the month period, else month names with short ones. */
export function cashFlowBars(buckets: readonly CashFlowBucket[], period: CashFlowPeriod): BarDatum[] {
  return buckets.map((b) => ({
    label: b.label,
    ...(period === 'month' || !b.shortLabel ? {} : { shortLabel: b.shortLabel }),
    pos: wholeUnits(b.income),
    neg: wholeUnits(b.expense),
  }));
}

function cashFlowTooltip(
  t: (key: string) => string,
  b: CashFlowBucket,
  period: CashFlowPeriod,
  locale: string,
): TooltipContent {
  const d = new Date(b.start);
  const profit = b.income - b.expense;
  const transfers = b.transferIn + b.transferOut > 0;
  const day =
    locale === 'ru'
      ? `${d.getDate()} ${monthGenitive(d.getMonth())}`
      : formatDate(b.start, locale, { day: 'numeric', month: 'long' });
  return {
    title: period === 'month' ? day : `${capitalise(monthWord(d.getMonth(), locale))} ${d.getFullYear()}`,
    rows: [
      { label: t(`${K}cashflow.tooltip.income`), value: tipMoney(b.income), accent: 'var(--pos)' },
      { label: t(`${K}cashflow.tooltip.expense`), value: tipMoney(b.expense), accent: 'var(--neg)' },
      { label: t(`${K}cashflow.tooltip.profit`), value: tipMoney(profit, true) },
    ],
    ...(transfers
      ? {
          transferSection: {
            label: t(`${K}cashflow.tooltip.transfers.label`),
            rows: [
              { label: t(`${K}cashflow.tooltip.transfers.in`), value: `+${tipMoney(b.transferIn)}` },
              { label: t(`${K}cashflow.tooltip.transfers.out`), value: `${MINUS}${tipMoney(b.transferOut)}` },
              {
                label: t(`${K}cashflow.tooltip.transfers.net`),
                value: tipMoney(b.transferIn - b.transferOut, true),
              },
            ],
          },
        }
      : {}),
  };
}

function CashFlowCard({ cashFlowInitialBuckets, loadCashFlow, sym }: WithSym) {
  const t = useTranslate();
  const { locale } = useLocale();
  const [period, setPeriod] = useState<CashFlowPeriod>('6m');
  const [buckets, setBuckets] = useState<readonly CashFlowBucket[]>(cashFlowInitialBuckets);
  const generation = useRef(0);
  useEffect(
    () => () => {
      generation.current += 1;
    },
    [],
  );
  const load = (p: CashFlowPeriod) => {
    const mine = ++generation.current;
    loadCashFlow(p).then(
      (next) => {
        if (generation.current === mine) setBuckets(next);
      },
      () => undefined,
    );
  };
  const choose = (p: CashFlowPeriod) => {
    setPeriod(p);
    load(p);
  };
  // New initial buckets mean the book changed: the card follows a save while it stays open, the
  // chosen period read again unless it is theirs.
  const shownWith = useRef(cashFlowInitialBuckets);
  // biome-ignore lint/correctness/useExhaustiveDependencies: only new initial buckets ask again
  useEffect(() => {
    if (shownWith.current === cashFlowInitialBuckets) return;
    shownWith.current = cashFlowInitialBuckets;
    if (period === '6m') {
      generation.current += 1;
      setBuckets(cashFlowInitialBuckets);
    } else load(period);
  }, [cashFlowInitialBuckets]);
  const income = buckets.reduce((s, b) => s + b.income, 0);
  const expense = buckets.reduce((s, b) => s + b.expense, 0);
  const profit = income - expense;
  const bars = useMemo(
    () => cashFlowBars(localizedCashFlow(buckets, locale), period),
    [buckets, period, locale],
  );
  return (
    <Card>
      <div className="biz-stack">
        <div className="biz-card-title">
          <h2 className="t-h4">{t(`${K}cashflow.title`)}</h2>
          <div className="biz-row">
            {PERIODS.map((p) => (
              <Chip key={p} active={p === period} onClick={() => choose(p)}>
                {t(`${K}cashflow.period.${p}`)}
              </Chip>
            ))}
          </div>
        </div>
        <div className="biz-grid-3">
          <div className="biz-stack" style={{ gap: 'var(--s-1)' }}>
            <span className="t-small biz-muted">{t(`${K}cashflow.income`)}</span>
            <span className="biz-num t-h3 biz-pos">{`${formatAmountMinor(income)} ${sym}`}</span>
          </div>
          <div className="biz-stack" style={{ gap: 'var(--s-1)' }}>
            <span className="t-small biz-muted">{t(`${K}cashflow.expense`)}</span>
            <span className="biz-num t-h3">{`${formatAmountMinor(expense)} ${sym}`}</span>
          </div>
          <div className="biz-stack" style={{ gap: 'var(--s-1)' }}>
            <span className="t-small biz-muted">{t(`${K}cashflow.profit`)}</span>
            <span className={cx('biz-num t-h3', profit < 0 && 'biz-neg')} data-testid="cashflow-profit">
              {`${profit > 0 ? '+' : ''}${formatAmountMinor(profit)} ${sym}`}
            </span>
          </div>
        </div>
        {buckets.length > 0 ? (
          <IncomeExpenseBars
            data={bars}
            height={140}
            showTransfers={false}
            showNetLine={false}
            showLegend
            legendTexts={{ income: t(`${K}cashflow.income`), expense: t(`${K}cashflow.expense`) }}
            ariaLabel={t(`${K}cashflow.ariaLabel`)}
            tooltipFor={(_, i) => cashFlowTooltip(t, buckets[i]!, period, locale)}
          />
        ) : null}
      </div>
    </Card>
  );
}

/** The change of this month's profit against last month's, in whole per cent, or null. */
export function profitChangePct(current: number, previous: number | null): number | null {
  if (previous === null || Math.abs(previous) < 100) return null;
  const pct = Math.round(((current - previous) / Math.abs(previous)) * 100);
  if (pct === 0) return null;
  return Math.max(-999, Math.min(999, pct));
}

function MobileCashFlow({
  buckets,
  sym,
  now,
}: {
  buckets: readonly CashFlowBucket[];
  sym: string;
  now: number;
}) {
  const t = useTranslate();
  const { locale } = useLocale();
  const current = buckets[buckets.length - 1];
  const previous = buckets.length > 1 ? buckets[buckets.length - 2]! : null;
  const income = current?.income ?? 0;
  const expense = current?.expense ?? 0;
  const profit = income - expense;
  const change = profitChangePct(profit, previous ? previous.income - previous.expense : null);
  return (
    <Card>
      <div className="biz-stack">
        <span className="t-label">{`${t(`${K}cashflow.title`)} · ${monthWord(new Date(now).getMonth(), locale)}`}</span>
        <div className="biz-row biz-row--between t-body">
          <span className="biz-pos biz-num">{`+${formatCompactMinor(income)}`}</span>
          <span className="biz-num">{expense > 0 ? `${MINUS}${formatCompactMinor(expense)}` : '0'}</span>
        </div>
        <div className="biz-kpi-value">{`${profit > 0 ? '+' : ''}${formatAmountRounded(profit)} ${sym}`}</div>
        {change !== null ? (
          <span
            className={cx('biz-row t-small', change > 0 ? 'biz-pos' : 'biz-neg')}
            data-testid="profit-change"
          >
            <Icon name={change > 0 ? 'trendingUp' : 'trendingDn'} size={14} />
            {`${change > 0 ? '+' : MINUS}${Math.abs(change)}%${t(`${K}cashflow.deltaSuffix`)}`}
          </span>
        ) : null}
      </div>
    </Card>
  );
}

function RecentCard({ recent, categories, counterparties, accounts, onOpenOperations, sym }: WithSym) {
  const t = useTranslate();
  const categoryById = new Map(categories.map((c) => [c.id, c]));
  const counterpartyById = new Map(counterparties.map((c) => [c.id, c]));
  const accountById = new Map(accounts.map((a) => [a.id, a]));
  return (
    <Card>
      <div className="biz-stack">
        <CardTitle
          title={t(`${K}recent.title`)}
          action={{ label: t('common.action.viewAll'), onClick: onOpenOperations }}
        />
        {recent.length === 0 ? (
          <p className="t-body biz-muted">{t(`${K}recent.empty`)}</p>
        ) : (
          recent.map((op, i) => {
            const category = op.category_id ? (categoryById.get(op.category_id) ?? null) : null;
            const parent = category?.parent_id ? (categoryById.get(category.parent_id) ?? null) : null;
            const planned = op.status === 'planned';
            const amount = op.kind === 'expense' ? -Math.abs(op.amount_minor) : op.amount_minor;
            return (
              <RecentOperationRow
                key={op.id}
                t={t}
                first={i === 0}
                tx={{ ...op, amount_minor: amount }}
                category={category}
                parent={parent}
                counterparty={op.counterparty_id ? (counterpartyById.get(op.counterparty_id) ?? null) : null}
                accountName={accountById.get(op.account_id)?.name ?? null}
                isTransfer={op.kind === 'transfer'}
                date={formatDayMonth(op.occurred_at)}
                badge={planned ? <PlannedStatusChip /> : undefined}
                amount={`${amount > 0 ? '+' : ''}${formatAmountMinor(amount)} ${sym}`}
                amountTone={amount > 0 ? 'pos' : 'neutral'}
                amountDimmed={planned}
              />
            );
          })
        )}
      </div>
    </Card>
  );
}

function TopCounterpartiesCard({ topCounterparties, sym }: WithSym) {
  const t = useTranslate();
  const top = topCounterparties.slice(0, 5);
  return (
    <Card>
      <div className="biz-stack">
        <div className="biz-row">
          <Icon name="users" size={18} />
          <h2 className="t-h4">{t(`${K}topCounterparties.title`)}</h2>
        </div>
        {top.length === 0 ? (
          <p className="t-body biz-muted">{t(`${K}topCounterparties.empty`)}</p>
        ) : (
          top.map(({ counterparty, stats }) => {
            const net = stats.totalIncomeMinor + stats.totalExpenseMinor;
            const turnover = stats.totalIncomeMinor + Math.abs(stats.totalExpenseMinor);
            return (
              <div key={counterparty.id} className="biz-row" data-testid="top-row">
                <CounterpartyTile counterparty={counterparty} size="sm" />
                <div className="biz-stack" style={{ gap: 0, flex: 1 }}>
                  <span className="t-body">{counterparty.name}</span>
                  <span className="t-small biz-muted">
                    {t(`${K}topCounterparties.turnover`, { turnover: formatAmountMinor(turnover), sym })}
                  </span>
                </div>
                <span
                  className={cx('biz-num t-body', net > 0 ? 'biz-pos' : net < 0 ? 'biz-ink-1' : 'biz-muted')}
                >
                  {`${net > 0 ? '+' : ''}${formatAmountMinor(net)} ${sym}`}
                </span>
              </div>
            );
          })
        )}
      </div>
    </Card>
  );
}
