// One account: its balance, this month's figures, its cash flow, and its operations and analytics.
import { monthWordIn } from '@base/dates';
import { MONTH_GENITIVE_RU } from '@base/months';
import type { TransactionRow } from '@repositories/rows';
import {
  type Bucket,
  Button,
  Card,
  currencySymbol,
  cx,
  DEFAULT_OPERATIONS_FILTER,
  formatAmountMinor,
  formatCount,
  formatDate,
  MINUS,
  type OperationsFilter,
  ScreenHeader,
  SearchInput,
  SegmentedControl,
  type Translate,
  useDebouncedValue,
  useIsMobile,
  useLocale,
  useNamespace,
  useTranslate,
} from '@ui/index';
import { type ReactNode, useState } from 'react';
import { CreditUsageBar, type ScreenAccount } from './AccountsScreen';
import { type AccountMonthFigures, monthFigures } from './account-month';
import { CashFlowCard } from './CashFlowCard';
import type { FlowPeriod } from './cash-flow-buckets';
import { useOpenAtTop } from './open-at-top';

export const detailTexts = (t: Translate) => ({
  back: t('screen.account.back'),
  backLabel: t('screen.account.backLabel'),
  accounts: t('screen.account.accounts'),
  newOp: t('screen.account.newOp'),
  opened: (date: string) => t('screen.account.opened', { date }),
  search: t('screen.account.search'),
  balance: t('screen.account.balance'),
  noMoves: (month: string) => t('screen.account.noMoves', { month }),
  monthNet: (amount: string, month: string) => t('screen.account.monthNet', { amount, month }),
  incomeKpi: (month: string) => t('screen.account.incomeKpi', { month }),
  expenseKpi: (month: string) => t('screen.account.expenseKpi', { month }),
  count: t('screen.account.count'),
  loadingFlow: t('screen.account.loadingFlow'),
  loadingOps: t('screen.account.loadingOps'),
  tabOps: t('screen.account.tabOps'),
  tabAnalytics: t('screen.account.tabAnalytics'),
});

export interface DetailOperation {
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

export { type AccountMonthFigures, monthFigures } from './account-month';

/** This month's figures of one account: [1st, 1st of next month). */
export function accountMonthFigures(ops: readonly DetailOperation[], now: number): AccountMonthFigures {
  const d = new Date(now);
  const from = new Date(d.getFullYear(), d.getMonth(), 1).getTime();
  const to = new Date(d.getFullYear(), d.getMonth() + 1, 1).getTime();
  let income = 0;
  let expense = 0;
  let tin = 0;
  let tout = 0;
  let count = 0;
  for (const op of ops) {
    if (op.occurred_at < from || op.occurred_at >= to) continue;
    count += 1;
    const v = op.amount_minor;
    if (op.kind === 'transfer') {
      if (v > 0) tin += v;
      else tout += -v;
    } else if (v > 0) income += v;
    else expense += -v;
  }
  return monthFigures(income, expense, tin, tout, count);
}

/** What the account's operations table shows: the loaded rows under the screen's filter. */
export interface AccountOperationsView {
  transactions: readonly TransactionRow[];
  /** Always bound to the account; a change keeps it. */
  filter: OperationsFilter;
  onFilterChange: (filter: OperationsFilter) => void;
  now: number;
}

export interface AccountDetailScreenProps {
  account: ScreenAccount;
  /** The loaded pages of the account's operations under the screen's filter, null while loading. */
  accountTransactions: readonly TransactionRow[] | null;
  /** The operations table over the loaded rows: the caller brings the operations area's table. */
  operationsTable: (view: AccountOperationsView) => ReactNode;
  /** The screen's filter, always bound to the account; kept here when the caller does not. */
  filter?: OperationsFilter;
  onFilterChange?: (filter: OperationsFilter) => void;
  /** This month's figures, read on their own so they need not wait for any list. */
  monthFigures: AccountMonthFigures | null;
  /** The cash flow of the account for a period; absent, the card shows no bars. */
  loadFlow?: (period: FlowPeriod) => Promise<Bucket[]>;
  onBack: () => void;
  onNew: (accountId: string) => void;
  /** The analytics tab's content, rendered only while that tab is chosen. */
  analytics?: () => ReactNode;
  now?: number;
}

export function AccountDetailScreen(p: AccountDetailScreenProps) {
  useNamespace('operations');
  const t = useTranslate();
  const { locale } = useLocale();
  const DETAIL_TEXTS = detailTexts(t);
  const mobile = useIsMobile();
  const [now] = useState(() => p.now ?? Date.now());
  const a = p.account;
  const top = useOpenAtTop<HTMLDivElement>(a.id);
  const [ownFilter, setOwnFilter] = useState<OperationsFilter>(() => ({
    ...DEFAULT_OPERATIONS_FILTER,
    accountId: a.id,
  }));
  const filter = p.filter ?? ownFilter;
  // Every change keeps the account: the table is bound to it.
  const changeFilter = (f: OperationsFilter) => {
    const bound = { ...f, accountId: a.id };
    setOwnFilter(bound);
    p.onFilterChange?.(bound);
  };
  const [text, setText] = useDebouncedValue(
    filter.search,
    (search) => changeFilter({ ...filter, search }),
    300,
  );
  const [tab, setTab] = useState<'ops' | 'analytics'>('ops');
  const ops = p.accountTransactions;
  const month = monthWordIn(now, locale);
  const fig = p.monthFigures;
  const created = new Date(a.created_at);
  const sym = currencySymbol(a.currency);
  const kindLabel = t(`accountKind.${a.kind}`);

  return (
    <div className={cx('ov-page', mobile && 'is-mobile')} data-testid="account-detail" ref={top}>
      <ScreenHeader
        eyebrow={
          mobile ? (
            <>
              <Button variant="ghost" icon="chevronL" aria-label={DETAIL_TEXTS.back} onClick={p.onBack} />
              <div className="t-small ov-muted">{kindLabel}</div>
            </>
          ) : null
        }
        title={a.name}
        subtitle={
          mobile ? null : (
            <>
              {[
                kindLabel,
                a.currency !== 'RUB' ? a.currency : null,
                DETAIL_TEXTS.opened(
                  locale === 'ru'
                    ? `${created.getDate()} ${MONTH_GENITIVE_RU[created.getMonth()]} ${created.getFullYear()}`
                    : formatDate(created.getTime(), locale, {
                        day: 'numeric',
                        month: 'long',
                        year: 'numeric',
                      }),
                ),
              ]
                .filter(Boolean)
                .join(' · ')}
            </>
          )
        }
        actions={
          <>
            {!mobile ? (
              <>
                <SearchInput
                  className="ov-detail-search"
                  value={text}
                  onChange={setText}
                  placeholder={DETAIL_TEXTS.search}
                  ariaLabel={DETAIL_TEXTS.search}
                  hotkeySearchTarget
                />
                <Button
                  variant="secondary"
                  icon="chevronL"
                  aria-label={DETAIL_TEXTS.backLabel}
                  onClick={p.onBack}
                >
                  {DETAIL_TEXTS.accounts}
                </Button>
              </>
            ) : null}
            <Button icon="plus" onClick={() => p.onNew(a.id)}>
              {DETAIL_TEXTS.newOp}
            </Button>
          </>
        }
      />

      <div className="ov-grid">
        <Card className="ov-hero ov-hero--fit" data-testid="detail-balance">
          <div className="t-small ov-muted">{DETAIL_TEXTS.balance}</div>
          <div
            className={cx('ov-hero__value', a.balanceMinor < 0 && 'tone-warn')}
            data-testid="detail-balance-value"
          >
            {a.balanceMinor < 0 ? MINUS : ''}
            {formatAmountMinor(Math.abs(a.balanceMinor))} {sym}
          </div>
          {fig ? (
            <div className="t-small ov-muted" data-testid="detail-month-net">
              {fig.net === 0
                ? DETAIL_TEXTS.noMoves(month)
                : DETAIL_TEXTS.monthNet(
                    `${fig.net > 0 ? '+' : MINUS}${formatAmountMinor(Math.abs(fig.net))} ${sym}`,
                    month,
                  )}
            </div>
          ) : (
            <div className="sa-skel" style={{ height: 14, width: 140 }} />
          )}
          {a.kind === 'credit' ? (
            <CreditUsageBar
              balanceMinor={a.balanceMinor}
              limitMinor={a.credit_limit_minor}
              currency={a.currency}
              variant="detail"
            />
          ) : null}
        </Card>
        <Kpi label={DETAIL_TEXTS.incomeKpi(month)} loading={!fig} testId="detail-income">
          {fig ? (fig.income > 0 ? `+${formatAmountMinor(fig.income)} ${sym}` : `0 ${sym}`) : null}
        </Kpi>
        <Kpi label={DETAIL_TEXTS.expenseKpi(month)} loading={!fig} testId="detail-expense">
          {fig ? (fig.expense > 0 ? `${MINUS}${formatAmountMinor(fig.expense)} ${sym}` : `0 ${sym}`) : null}
        </Kpi>
        <Kpi label={DETAIL_TEXTS.count} loading={!fig} testId="detail-count">
          {fig ? formatCount(fig.count, locale) : null}
        </Kpi>
      </div>

      {!mobile ? (
        p.loadFlow ? (
          <CashFlowCard t={t} loadBuckets={p.loadFlow} currency={a.currency} now={now} />
        ) : (
          <Card aria-label={DETAIL_TEXTS.loadingFlow}>
            <div className="sa-skel" style={{ height: 200 }} />
          </Card>
        )
      ) : null}

      <SegmentedControl
        value={tab}
        onChange={setTab}
        options={[
          { value: 'ops', label: DETAIL_TEXTS.tabOps },
          { value: 'analytics', label: DETAIL_TEXTS.tabAnalytics },
        ]}
      />
      {tab === 'analytics' ? (
        p.analytics?.()
      ) : !ops ? (
        <Card aria-label={DETAIL_TEXTS.loadingOps}>
          {Array.from({ length: 8 }, (_, i) => (
            // biome-ignore lint/suspicious/noArrayIndexKey: skeleton rows have no identity
            <div key={i} className="sa-skel" style={{ height: 36, marginBottom: 8 }} />
          ))}
        </Card>
      ) : (
        <div data-testid="detail-operations">
          {p.operationsTable({ transactions: ops, filter, onFilterChange: changeFilter, now })}
        </div>
      )}
    </div>
  );
}

function Kpi({
  label,
  children,
  loading,
  testId,
}: {
  label: string;
  children: ReactNode;
  loading: boolean;
  testId: string;
}) {
  return (
    <Card className="ov-kpi" padding="var(--s-4)" data-testid={testId}>
      <div className="ov-kpi__label t-small">{label}</div>
      {loading ? (
        <div className="sa-skel" style={{ height: 22, width: 120 }} />
      ) : (
        <div className="ov-kpi__value t-num">{children}</div>
      )}
    </Card>
  );
}
