// The accounts list: the total with its monthly trend, one section per account kind with a card per
// account (drag a card to reorder or regroup it), and the archived accounts in a folding card.
import { creditUsage } from '@base/credit';
import { MONTH_GENITIVE_RU } from '@base/months';
import {
  ACCOUNT_KIND_GROUP_ORDER,
  Button,
  Card,
  Chip,
  currencySymbol,
  cx,
  defaultAccountIconKey,
  formatAmountMinor,
  formatCurrencyTotals,
  formatDate,
  formatMonthLong,
  Icon,
  inkToken,
  MINUS,
  otherCurrenciesNote,
  resolveAccountColorId,
  ScreenHeader,
  Sparkline,
  useIsMobile,
  useLocale,
  useTexts,
  useTranslate,
} from '@ui/index';
import { type CSSProperties, type DragEvent, useEffect, useState } from 'react';
import { applyDrop, axisLabel, niceCeil, type TrendPeriod, type TrendPoint } from './accounts';
import { CollapsibleCard } from './CollapsibleCard';
import { useOpenAtTop } from './open-at-top';
import { OtherCurrencies } from './SummaryKpiCard';

export const ACCOUNTS_KEYS = {
  title: 'screen.accounts.title',
  totalSuffix: 'screen.accounts.totalSuffix',
  newAccount: 'screen.accounts.newAccount',
  hero: 'screen.accounts.hero',
  perMonth: 'screen.accounts.perMonth',
  trendTitle: 'screen.accounts.trendTitle',
  period6m: 'screen.accounts.period6m',
  periodYear: 'screen.accounts.periodYear',
  periodAll: 'screen.accounts.periodAll',
  balance: 'screen.accounts.balance',
  empty: 'screen.accounts.empty',
  actions: 'screen.accounts.actions',
  archivedTitle: 'screen.accounts.archivedTitle',
  archivedNone: 'screen.accounts.archivedNone',
  archivedEmpty: 'screen.accounts.archivedEmpty',
  colName: 'screen.accounts.colName',
  colClosed: 'screen.accounts.colClosed',
  colBalance: 'screen.accounts.colBalance',
  openArchived: 'screen.accounts.openArchived',
} as const;

export interface ScreenAccount {
  id: string;
  name: string;
  kind: string;
  currency: string;
  color: string | null;
  balanceMinor: number;
  credit_limit_minor: number | null;
  archived_at: number | null;
  updated_at: number;
  created_at: number;
  sort_order: number;
}

export interface AccountsScreenProps {
  accounts: readonly ScreenAccount[];
  baseCurrency: string;
  /** The trend of the accounts in `baseCurrency`: amounts of other currencies are never added in. */
  monthlyTotals?: readonly TrendPoint[];
  /** This month's movement by operations per account; opening balances are not movement. */
  monthNetByAccount?: ReadonlyMap<string, number>;
  seriesByAccount?: ReadonlyMap<string, readonly number[]>;
  loadBalanceTrend?: (period: TrendPeriod) => Promise<TrendPoint[]>;
  onAdd: () => void;
  onEdit: (account: ScreenAccount) => void;
  onOpenDetail?: (account: ScreenAccount) => void;
  onReorder?: (order: { id: string; kind: string }[]) => void;
}

export const signedAmount = (minor: number, code: string) =>
  `${minor < 0 ? MINUS : ''}${formatAmountMinor(Math.abs(minor))} ${currencySymbol(code)}`;

/** The balances of the accounts per currency, each account's currency present even at zero. */
export function balancesOf(
  accounts: readonly { currency: string; balanceMinor: number }[],
): Map<string, number> {
  const out = new Map<string, number>();
  for (const a of accounts) out.set(a.currency, (out.get(a.currency) ?? 0) + a.balanceMinor);
  return out;
}

export function CreditUsageBar({
  balanceMinor,
  limitMinor,
  currency,
  variant = 'compact',
}: {
  balanceMinor: number;
  limitMinor: number | null;
  currency: string;
  variant?: 'compact' | 'detail';
}) {
  const t = useTranslate();
  const u = creditUsage(balanceMinor, limitMinor);
  if (!u) return null;
  const symbol = currencySymbol(currency);
  const color = u.state === 'ok' ? 'var(--ink-3)' : u.state === 'warn' ? 'var(--warn)' : 'var(--neg)';
  return (
    <div className="ov-credit" data-testid="credit-usage">
      <div className="t-small" style={{ color }}>
        {u.state === 'over'
          ? t('accountCard.creditUtilization.over', {
              amount: formatAmountMinor(u.usedMinor - u.limitMinor),
              symbol,
              pct: u.pct,
            })
          : t('accountCard.creditUtilization.text', { pct: u.pct })}
      </div>
      <div className="ov-bar">
        <div className="ov-bar__fill" style={{ width: `${Math.min(u.pct, 100)}%`, background: color }} />
      </div>
      {variant === 'detail' ? (
        <div className="t-small ov-muted">
          {t('accountCard.creditUtilization.detail', {
            used: formatAmountMinor(u.usedMinor),
            limit: formatAmountMinor(u.limitMinor),
            symbol,
          })}
        </div>
      ) : null}
    </div>
  );
}

export function TrendChart({
  points,
  width = 640,
  height = 180,
}: {
  points: readonly TrendPoint[];
  width?: number;
  height?: number;
}) {
  const { locale } = useLocale();
  const ACCOUNTS_TEXTS = useTexts(ACCOUNTS_KEYS);
  // The loader names months in Russian; another language names them from the month's start.
  const monthOf = (p: TrendPoint) =>
    locale === 'ru' || p.at === undefined ? p.label : formatMonthLong(p.at, locale);
  const values = points.map((p) => p.value / 100);
  const top = niceCeil(Math.max(0, ...values));
  const min = Math.min(0, ...values);
  const bottom = min < 0 ? -niceCeil(-min) : 0;
  const padL = 44;
  const padB = 20;
  const h = height - padB - 8;
  const y = (v: number) => 8 + ((top - v) / (top - bottom)) * h;
  const zero = y(0);
  const slot = (width - padL) / Math.max(1, points.length);
  const labelEvery = points.length > 12 ? Math.ceil(points.length / 12) : 1;
  const ticks = bottom < 0 ? [top, 0, bottom] : [top, top / 2, 0];
  const [hover, setHover] = useState(-1);
  return (
    <div className="ov-trend-wrap" data-testid="trend-chart">
      {/* biome-ignore lint/a11y/noSvgWithoutTitle: the bars' figures are in the tooltip */}
      <svg className="ov-trend" viewBox={`0 0 ${width} ${height}`}>
        {ticks.map((v) =>
          v !== 0 && Math.abs(y(v) - zero) < 14 ? null : (
            <g key={v}>
              <line x1={padL} x2={width} y1={y(v)} y2={y(v)} stroke="var(--line)" />
              <text x={padL - 6} y={y(v) + 4} textAnchor="end">
                {axisLabel(v)}
              </text>
            </g>
          ),
        )}
        {points.map((p, i) => {
          const v = p.value / 100;
          const x = padL + i * slot + slot * 0.2;
          const y0 = Math.min(zero, y(v));
          const bh = Math.max(1, Math.abs(y(v) - zero));
          return (
            // biome-ignore lint/a11y/noStaticElementInteractions: hover shows the figure
            // biome-ignore lint/suspicious/noArrayIndexKey: months repeat their names across years
            <g key={`${p.label}-${i}`} onMouseEnter={() => setHover(i)} onMouseLeave={() => setHover(-1)}>
              <rect
                x={x}
                y={y0}
                width={slot * 0.6}
                height={bh}
                rx={3}
                fill={
                  v < 0 ? 'var(--neg)' : i === points.length - 1 ? 'var(--brand-500)' : 'var(--brand-300)'
                }
              />
              {i % labelEvery === 0 || i === points.length - 1 ? (
                <text x={x + slot * 0.3} y={height - 4} textAnchor="middle">
                  {monthOf(p).slice(0, 3)}
                </text>
              ) : null}
            </g>
          );
        })}
      </svg>
      {hover >= 0 && points[hover] ? (
        <div className="t-small ov-muted" data-testid="trend-tip">
          {monthOf(points[hover]!)} · {ACCOUNTS_TEXTS.balance} {formatAmountMinor(points[hover]!.value)}
        </div>
      ) : null}
    </div>
  );
}

export function AccountsScreen(props: AccountsScreenProps) {
  const t = useTranslate();
  const ACCOUNTS_TEXTS = useTexts(ACCOUNTS_KEYS);
  const { locale } = useLocale();
  const mobile = useIsMobile();
  const top = useOpenAtTop<HTMLDivElement>('accounts');
  const active = props.accounts.filter((a) => a.archived_at === null);
  const archived = props.accounts.filter((a) => a.archived_at !== null);
  const currency = props.baseCurrency;
  const symbol = currencySymbol(currency);
  // One total under one label: the hero shows the subtitle's, archived accounts included; the
  // trend covers the active ones. Each currency is summed apart.
  const totals = balancesOf(active);
  const allTotals = balancesOf(props.accounts);
  const heroTotal = formatCurrencyTotals(allTotals, currency, signedAmount);
  const trendNote = otherCurrenciesNote(t, totals, currency, signedAmount);
  const [period, setPeriod] = useState<TrendPeriod>('6m');
  const [loaded, setLoaded] = useState<{ period: TrendPeriod; points: TrendPoint[] } | null>(null);
  const { loadBalanceTrend } = props;
  useEffect(() => {
    if (period === '6m' || !loadBalanceTrend) return;
    let alive = true;
    loadBalanceTrend(period).then(
      (points) => {
        if (alive) setLoaded({ period, points });
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [period, loadBalanceTrend]);
  const trend =
    period === '6m'
      ? (props.monthlyTotals ?? [])
      : loaded?.period === period
        ? loaded.points
        : (props.monthlyTotals ?? []);
  const base = props.monthlyTotals ?? [];
  // The month's movement is what the operations of the default currency's accounts moved.
  const delta = props.monthNetByAccount
    ? active
        .filter((a) => a.currency === currency)
        .reduce((sum, a) => sum + (props.monthNetByAccount?.get(a.id) ?? 0), 0)
    : 0;

  const sections = ACCOUNT_KIND_GROUP_ORDER.map((kind) => ({
    kind,
    accounts: active.filter((a) => a.kind === kind).sort((a, b) => a.sort_order - b.sort_order),
  }));
  const [dragId, setDragId] = useState<string | null>(null);
  const [overKind, setOverKind] = useState<string | null>(null);
  const drop = (kind: string, beforeId: string | null, afterId: string | null) => {
    if (!dragId || !props.onReorder) return;
    props.onReorder(applyDrop(sections, dragId, { kind, beforeId, afterId }));
    setDragId(null);
    setOverKind(null);
  };
  const cardDrop = (e: DragEvent<HTMLDivElement>, kind: string, id: string) => {
    e.preventDefault();
    e.stopPropagation();
    const box = e.currentTarget.getBoundingClientRect();
    const left = e.clientX < box.left + box.width / 2;
    drop(kind, left ? id : null, left ? null : id);
  };

  return (
    <div className={cx('ov-page', mobile && 'is-mobile')} data-testid="accounts-screen" ref={top}>
      <ScreenHeader
        title={ACCOUNTS_TEXTS.title}
        subtitle={
          <span data-testid="accounts-subtitle">
            {t('menu.unit.accounts', { count: active.length })}
            {ACCOUNTS_TEXTS.totalSuffix} {heroTotal}
          </span>
        }
        actions={
          mobile ? undefined : (
            <Button icon="plus" onClick={props.onAdd}>
              {ACCOUNTS_TEXTS.newAccount}
            </Button>
          )
        }
      />
      {active.length > 0 ? (
        <Card className="ov-hero" data-testid="accounts-hero">
          <div className="t-small ov-muted">{ACCOUNTS_TEXTS.hero}</div>
          <div
            className={cx('ov-hero__value', allTotals.size > 1 && 'is-multi')}
            style={{ '--hero-chars': heroTotal.length } as CSSProperties}
            data-testid="accounts-total"
          >
            {heroTotal}
          </div>
          {delta !== 0 ? (
            <div className={delta > 0 ? 'tone-pos' : 'tone-neg'} data-testid="accounts-delta">
              {delta > 0 ? '+' : MINUS}
              {formatAmountMinor(Math.abs(delta))} {symbol}
              {ACCOUNTS_TEXTS.perMonth}
            </div>
          ) : null}
        </Card>
      ) : null}
      {active.length > 0 && base.length > 0 ? (
        <Card className="ov-card">
          <div className="ov-card__head">
            <div className="t-h4">{ACCOUNTS_TEXTS.trendTitle}</div>
            {props.loadBalanceTrend ? (
              <div className="ov-chips">
                {(
                  [
                    ['6m', ACCOUNTS_TEXTS.period6m],
                    ['year', ACCOUNTS_TEXTS.periodYear],
                    ['all', ACCOUNTS_TEXTS.periodAll],
                  ] as const
                ).map(([p, label]) => (
                  <Chip
                    key={p}
                    active={p === period}
                    onClick={() => setPeriod(p)}
                    aria-pressed={p === period}
                  >
                    {label}
                  </Chip>
                ))}
              </div>
            ) : null}
          </div>
          <TrendChart points={trend} />
          {trendNote ? <OtherCurrencies text={trendNote} /> : null}
        </Card>
      ) : null}
      {active.length === 0 ? (
        <div className="ov-empty">{ACCOUNTS_TEXTS.empty}</div>
      ) : (
        sections.map((sec) =>
          sec.accounts.length === 0 && !dragId ? null : (
            <section key={sec.kind} data-testid={`accounts-section-${sec.kind}`}>
              <div className="ov-section-title t-h4">
                {t(`accountKind.${sec.kind}`)} · {sec.accounts.length}
                {sec.accounts.length > 0 ? (
                  <span className="ov-section-total t-num" data-testid="accounts-section-total">
                    {' · '}
                    {formatCurrencyTotals(balancesOf(sec.accounts), currency, signedAmount)}
                  </span>
                ) : null}
              </div>
              {/* biome-ignore lint/a11y/noStaticElementInteractions: a drop zone for dragged cards */}
              <div
                className={cx('ov-acc-grid', overKind === sec.kind && 'is-drop-target')}
                onDragOver={(e) => {
                  if (!dragId) return;
                  e.preventDefault();
                  setOverKind(sec.kind);
                }}
                onDrop={(e) => {
                  e.preventDefault();
                  drop(sec.kind, null, null);
                }}
              >
                {sec.accounts.map((a) => (
                  <AccountCard
                    key={a.id}
                    account={a}
                    t={t}
                    series={props.seriesByAccount?.get(a.id)}
                    dragging={dragId === a.id}
                    draggable={!!props.onReorder}
                    onDragStart={() => setDragId(a.id)}
                    onDragEnd={() => {
                      setDragId(null);
                      setOverKind(null);
                    }}
                    onDrop={(e) => cardDrop(e, sec.kind, a.id)}
                    onOpen={() => (props.onOpenDetail ? props.onOpenDetail(a) : props.onEdit(a))}
                    onEdit={() => props.onEdit(a)}
                  />
                ))}
              </div>
            </section>
          ),
        )
      )}
      <CollapsibleCard
        testId="accounts-archived"
        defaultOpen={false}
        title={`${ACCOUNTS_TEXTS.archivedTitle}${archived.length}`}
        summary={
          archived.length === 0
            ? ACCOUNTS_TEXTS.archivedNone
            : t('menu.unit.accounts', { count: archived.length })
        }
      >
        {archived.length === 0 ? (
          <div className="ov-empty">{ACCOUNTS_TEXTS.archivedEmpty}</div>
        ) : (
          <table className="ov-table">
            <thead>
              <tr>
                <th>{ACCOUNTS_TEXTS.colName}</th>
                <th>{ACCOUNTS_TEXTS.colClosed}</th>
                <th className="is-num">{ACCOUNTS_TEXTS.colBalance}</th>
              </tr>
            </thead>
            <tbody>
              {archived.map((a) => {
                const d = new Date(a.archived_at ?? a.updated_at);
                return (
                  <tr
                    key={a.id}
                    className="is-clickable"
                    tabIndex={0}
                    aria-label={`${ACCOUNTS_TEXTS.openArchived}${a.name}`}
                    // The card of the account, where "Вернуть" brings it back: its page has no such action.
                    onClick={() => props.onEdit(a)}
                    onKeyDown={(e) => {
                      if (e.key === 'Enter') props.onEdit(a);
                    }}
                    data-testid="archived-account-row"
                  >
                    <td>
                      <div className="ov-tree-name">
                        <Icon name={defaultAccountIconKey(a.kind) as never} size={16} />
                        <div className="ov-tree-name__text">
                          <span>{a.name}</span>
                          <span className="t-small ov-tree-name__sub">{t(`accountKind.${a.kind}`)}</span>
                        </div>
                      </div>
                    </td>
                    <td>
                      {locale === 'ru'
                        ? `${d.getDate()} ${MONTH_GENITIVE_RU[d.getMonth()]} ${d.getFullYear()}`
                        : formatDate(d.getTime(), locale, { day: 'numeric', month: 'long', year: 'numeric' })}
                    </td>
                    <td className="is-num">{signedAmount(a.balanceMinor, a.currency)}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </CollapsibleCard>
    </div>
  );
}

function AccountCard({
  account: a,
  t,
  series,
  dragging,
  draggable,
  onDragStart,
  onDragEnd,
  onDrop,
  onOpen,
  onEdit,
}: {
  account: ScreenAccount;
  t: (k: string) => string;
  series?: readonly number[];
  dragging: boolean;
  draggable: boolean;
  onDragStart: () => void;
  onDragEnd: () => void;
  onDrop: (e: DragEvent<HTMLDivElement>) => void;
  onOpen: () => void;
  onEdit: () => void;
}) {
  const ACCOUNTS_TEXTS = useTexts(ACCOUNTS_KEYS);
  const color = inkToken(resolveAccountColorId(a));
  return (
    // biome-ignore lint/a11y/useSemanticElements: a card holds a nested button, so it cannot be one
    <div
      role="button"
      tabIndex={0}
      className={cx('card card--clickable sa-card-hov ov-acc-card', dragging && 'is-dragging')}
      style={{ padding: 'var(--s-4)' }}
      data-testid="account-card"
      data-account-id={a.id}
      draggable={draggable}
      onDragStart={(e) => {
        e.dataTransfer.effectAllowed = 'move';
        e.dataTransfer.setData('text/plain', a.id);
        onDragStart();
      }}
      onDragEnd={onDragEnd}
      onDragOver={(e) => e.preventDefault()}
      onDrop={onDrop}
      onClick={onOpen}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          onOpen();
        }
      }}
    >
      <span className="ov-acc-card__accent" style={{ background: color }} />
      <div className="ov-acc-card__top">
        <div style={{ minWidth: 0 }}>
          <div className="ov-acc-card__kind t-small">
            {t(`accountKind.${a.kind}`)}
            {a.currency !== 'RUB' ? ` · ${a.currency}` : ''}
          </div>
          <div className="ov-acc-card__name">{a.name}</div>
        </div>
        <button
          type="button"
          className="s-icon-btn"
          aria-label={ACCOUNTS_TEXTS.actions}
          title={ACCOUNTS_TEXTS.actions}
          onClick={(e) => {
            e.stopPropagation();
            onEdit();
          }}
        >
          <Icon name="dots" size={16} />
        </button>
      </div>
      <div
        className={cx('ov-acc-card__balance t-num', a.balanceMinor < 0 && 'tone-neg')}
        data-testid="account-balance"
      >
        {signedAmount(a.balanceMinor, a.currency)}
      </div>
      {a.kind === 'credit' ? (
        <CreditUsageBar
          balanceMinor={a.balanceMinor}
          limitMinor={a.credit_limit_minor}
          currency={a.currency}
        />
      ) : null}
      {series && series.length >= 2 ? (
        <Sparkline values={series} width={260} height={36} color={color} preserveAspectRatio="none" />
      ) : null}
    </div>
  );
}
