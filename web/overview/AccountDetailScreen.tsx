// One account: its balance, this month's figures, its cash flow, and its operations and analytics.
import { normalizeSearchText } from '@data/search';
import {
  Button,
  Card,
  commonValueOr,
  currencySymbol,
  cx,
  formatAmountMinor,
  MINUS,
  MONTH_GENITIVE_RU,
  MONTH_NAMES_RU,
  MONTH_SHORT_RU,
  SearchInput,
  SegmentedControl,
  useDebouncedValue,
  useIsMobile,
  useTranslate,
} from '@ui/index';
import { type ReactNode, useMemo, useState } from 'react';
import { CreditUsageBar, type ScreenAccount } from './AccountsScreen';
import { CashFlowCard, RecentOperationRow, type RowCategory, type RowCounterparty } from './common';

export const DETAIL_TEXTS = {
  back: 'Назад к счетам',
  backLabel: 'Вернуться к списку счетов',
  accounts: 'Счета',
  newOp: 'Операция',
  opened: 'открыт ',
  search: 'Поиск по операциям… ( / )',
  balance: 'Баланс',
  noMoves: (month: string) => `Без движений за ${month}`,
  incomeKpi: (month: string) => `Доходы · ${month}`,
  expenseKpi: (month: string) => `Расходы · ${month}`,
  count: 'Операций',
  loadingFlow: 'Загрузка денежного потока',
  loadingOps: 'Загрузка операций',
  tabOps: 'Операции',
  tabAnalytics: 'Аналитика',
  empty: 'Операций по счёту пока нет.',
} as const;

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

/** This month's figures of one account: [1st, 1st of next month). */
export function accountMonthFigures(ops: readonly DetailOperation[], now: number) {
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
  return { income, expense, transferIn: tin, transferOut: tout, count, net: income + tin - expense - tout };
}

export interface AccountDetailScreenProps {
  account: ScreenAccount;
  /** The account's operations, newest first; while `complete` is false only the newest page. */
  accountTransactions: readonly DetailOperation[] | null;
  /** This month's operations, read on their own so the figures need not wait for the whole list. */
  monthTransactions?: readonly DetailOperation[] | null;
  complete?: boolean;
  categories: readonly RowCategory[];
  counterparties: readonly RowCounterparty[];
  onBack: () => void;
  onEdit: (op: DetailOperation) => void;
  onNew: (accountId: string) => void;
  analytics?: (ops: readonly DetailOperation[]) => ReactNode;
  now?: number;
}

const symbolOf = (code: string) => (code === 'RUB' ? '₽' : code);

export function AccountDetailScreen(p: AccountDetailScreenProps) {
  const t = useTranslate();
  const mobile = useIsMobile();
  const [now] = useState(() => p.now ?? Date.now());
  const [search, setSearch] = useState('');
  const [text, setText] = useDebouncedValue(search, setSearch, 300);
  const [tab, setTab] = useState<'ops' | 'analytics'>('ops');
  const a = p.account;
  const ops = p.accountTransactions;
  const complete = p.complete ?? true;
  const monthOps = p.monthTransactions ?? (complete ? ops : null);
  const month = (MONTH_NAMES_RU[new Date(now).getMonth()] ?? '').toLowerCase();
  const fig = useMemo(() => (monthOps ? accountMonthFigures(monthOps, now) : null), [monthOps, now]);
  const cats = useMemo(() => new Map(p.categories.map((c) => [c.id, c])), [p.categories]);
  const cps = useMemo(() => new Map(p.counterparties.map((c) => [c.id, c])), [p.counterparties]);
  const shown = useMemo(() => {
    if (!ops) return [];
    const q = normalizeSearchText(search.trim());
    if (!q) return ops;
    return ops.filter((op) => {
      const hay = [
        op.description,
        op.category_id && cats.get(op.category_id)?.name,
        op.counterparty_id && cps.get(op.counterparty_id)?.name,
      ]
        .filter(Boolean)
        .join(' ');
      return normalizeSearchText(hay).includes(q);
    });
  }, [ops, search, cats, cps]);
  const created = new Date(a.created_at);
  const sym = symbolOf(a.currency);
  const kindLabel = t(`accountKind.${a.kind}`);

  return (
    <div className={cx('ov-page', mobile && 'is-mobile')} data-testid="account-detail">
      <header className="ov-header">
        <div className="ov-header__text">
          {mobile ? (
            <>
              <Button variant="ghost" icon="chevronL" aria-label={DETAIL_TEXTS.back} onClick={p.onBack} />
              <div className="t-small ov-muted">{kindLabel}</div>
            </>
          ) : null}
          <h1 className="t-h1">{a.name}</h1>
          {!mobile ? (
            <div className="ov-header__sub">
              {[
                kindLabel,
                a.currency !== 'RUB' ? a.currency : null,
                `${DETAIL_TEXTS.opened}${created.getDate()} ${MONTH_GENITIVE_RU[created.getMonth()]} ${created.getFullYear()}`,
              ]
                .filter(Boolean)
                .join(' · ')}
            </div>
          ) : null}
        </div>
        <div className="ov-header__actions">
          {!mobile ? (
            <>
              <SearchInput
                value={text}
                onChange={setText}
                placeholder={DETAIL_TEXTS.search}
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
        </div>
      </header>

      <div className="ov-grid">
        <Card className="ov-hero" data-testid="detail-balance">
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
                : `${fig.net > 0 ? '+' : MINUS}${formatAmountMinor(Math.abs(fig.net))} ${sym} за ${month}`}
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
          {fig ? String(fig.count) : null}
        </Kpi>
      </div>

      {!mobile ? (
        ops && complete ? (
          <CashFlowCard t={t} transactions={ops} currency={commonValueOr([a.currency], 'RUB')} now={now} />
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
      {!ops ? (
        <Card aria-label={DETAIL_TEXTS.loadingOps}>
          {Array.from({ length: 8 }, (_, i) => (
            // biome-ignore lint/suspicious/noArrayIndexKey: skeleton rows have no identity
            <div key={i} className="sa-skel" style={{ height: 36, marginBottom: 8 }} />
          ))}
        </Card>
      ) : tab === 'ops' ? (
        <Card className="ov-card" data-testid="detail-operations">
          {shown.length === 0 ? (
            <div className="ov-empty">{DETAIL_TEXTS.empty}</div>
          ) : (
            shown.slice(0, 500).map((op, i) => {
              const category = op.category_id ? (cats.get(op.category_id) ?? null) : null;
              const d = new Date(op.occurred_at);
              return (
                <RecentOperationRow
                  key={op.id}
                  t={t}
                  first={i === 0}
                  tx={op}
                  category={category}
                  parent={category?.parent_id ? (cats.get(category.parent_id) ?? null) : null}
                  counterparty={op.counterparty_id ? (cps.get(op.counterparty_id) ?? null) : null}
                  isTransfer={op.kind === 'transfer'}
                  accountName={a.name}
                  date={`${d.getDate()} ${MONTH_SHORT_RU[d.getMonth()]} ${d.getFullYear()}`}
                  amount={`${op.amount_minor < 0 ? MINUS : '+'}${formatAmountMinor(Math.abs(op.amount_minor))} ${currencySymbol(op.currency)}`}
                  amountTone={op.amount_minor >= 0 ? 'pos' : 'neutral'}
                  onClick={() => p.onEdit(op)}
                />
              );
            })
          )}
        </Card>
      ) : complete ? (
        p.analytics?.(ops)
      ) : (
        <Card aria-label={DETAIL_TEXTS.loadingOps}>
          <div className="sa-skel" style={{ height: 240 }} />
        </Card>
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
