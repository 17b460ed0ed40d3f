// The cashback reference: the percentages each card pays per category or counterparty.
import { monthNameIn } from '@base/dates';
import {
  Badge,
  Button,
  Card,
  CategoryTile,
  CounterpartyTile,
  commonValueOr,
  currencySymbol,
  cx,
  defaultAccountIconKey,
  formatAmountMinor,
  formatAmountRounded,
  Icon,
  inkToken,
  resolveAccountColorId,
  ScreenHeader,
  useIsMobile,
  useLocale,
  useNamespace,
  useTranslate,
} from '@ui/index';
import type { ReactNode } from 'react';

export const CASHBACK_QUICK_PERCENTS = [1, 3, 5, 7, 10] as const;

export interface CashbackRule {
  id: string;
  accountId: string;
  target: { kind: 'category'; category: string } | { kind: 'counterparty'; counterpartyId: string };
  pct: number;
  periodKind: 'month' | 'until' | 'permanent';
  periodUntil: number | null;
  monthlyLimitMinor: number | null;
}

export interface CashbackAccount {
  id: string;
  name: string;
  kind: string;
  currency: string;
  color: string | null;
  archived_at: number | null;
  balanceMinor: number;
}

export interface CashbackScreenProps {
  rules: readonly CashbackRule[];
  accounts: readonly CashbackAccount[];
  baseCurrency: string;
  categories: readonly {
    id: string;
    name: string;
    kind: string;
    parent_id?: string | null;
    icon?: string | null;
    color?: string | null;
  }[];
  counterparties: readonly {
    id: string;
    name: string;
    parent_id?: string | null;
    icon?: string | null;
    color?: string | null;
  }[];
  onAdd: () => void;
  onAddForAccount: (accountId: string) => void;
  onEditRule: (id: string) => void;
  topRightSlot?: ReactNode;
  now?: number;
}

/** Whole percentages as they are, others with one decimal and a point. */
export const pctText = (pct: number) => (Number.isInteger(pct) ? String(pct) : pct.toFixed(1));

export const sameCategoryName = (a: string, b: string) =>
  a.trim().toLocaleLowerCase('ru') === b.trim().toLocaleLowerCase('ru');

export interface CashbackGroup {
  account: CashbackAccount | null;
  rules: CashbackRule[];
}

/** Rules by live account (by name), highest percentage first; the rest under no account. */
export function groupCashbackRules(
  rules: readonly CashbackRule[],
  accounts: readonly CashbackAccount[],
): CashbackGroup[] {
  const live = new Map(accounts.filter((a) => a.archived_at === null).map((a) => [a.id, a]));
  const groups = new Map<string, CashbackGroup>();
  for (const r of rules) {
    const account = live.get(r.accountId) ?? null;
    const key = account?.id ?? '';
    const g = groups.get(key) ?? { account, rules: [] };
    g.rules.push(r);
    groups.set(key, g);
  }
  const list = [...groups.values()];
  for (const g of list) g.rules.sort((a, b) => b.pct - a.pct);
  return list.sort((a, b) => {
    if (!a.account) return 1;
    if (!b.account) return -1;
    return a.account.name.localeCompare(b.account.name, 'ru');
  });
}

export function CashbackScreen(p: CashbackScreenProps) {
  useNamespace('cashback');
  const t = useTranslate();
  const { locale } = useLocale();
  const mobile = useIsMobile();
  const now = p.now ?? Date.now();
  if (p.rules.length === 0) {
    return (
      <div className={cx('ov-page', mobile && 'is-mobile')} data-testid="cashback-screen">
        <ScreenHeader title={t('cashback.screen.title')} actions={p.topRightSlot} />
        <Card className="ov-card" data-testid="cashback-empty">
          <div className="t-h3">{t('cashback.empty.title')}</div>
          <div className="ov-muted">{t('cashback.empty.lead')}</div>
          <div className="ov-grid">
            {(['card', 'limit', 'no-records'] as const).map((k) => (
              <Card key={k} padding="var(--s-4)">
                <div className="t-h4">{t(`cashback.empty.promo.${k}.title`)}</div>
                <div className="t-small ov-muted">{t(`cashback.empty.promo.${k}.text`)}</div>
              </Card>
            ))}
          </div>
          <div>
            <Button icon="plus" onClick={p.onAdd}>
              {t('cashback.empty.cta')}
            </Button>
          </div>
        </Card>
      </div>
    );
  }
  const groups = groupCashbackRules(p.rules, p.accounts);
  const best = Math.max(...p.rules.map((r) => r.pct));
  const d = new Date(now);
  const common = commonValueOr(
    p.accounts.map((a) => a.currency),
    p.baseCurrency,
  );
  const liveCats = p.categories;
  const cps = new Map(p.counterparties.map((c) => [c.id, c]));
  return (
    <div className={cx('ov-page', mobile && 'is-mobile')} data-testid="cashback-screen">
      <ScreenHeader
        title={t('cashback.screen.title')}
        subtitle={t('cashback.screen.subtitle', {
          month: `${monthNameIn(d, locale)} ${d.getFullYear()}`,
          count: p.rules.length,
          cards: t('cashback.cards', { count: groups.length }),
          pct: pctText(best),
        })}
        actions={
          <>
            <Button icon="plus" onClick={p.onAdd}>
              {t('cashback.screen.action.new')}
            </Button>
            {p.topRightSlot}
          </>
        }
      />
      {groups.map((g) => {
        const a = g.account;
        const sym = currencySymbol(a?.currency ?? common);
        return (
          <Card key={a?.id ?? 'none'} className="ov-card" data-testid="cashback-group">
            <div className="ov-cb-group__head">
              <span
                className="ov-acc-icon"
                style={{ background: a ? inkToken(resolveAccountColorId(a)) : 'var(--ink-4)' }}
              >
                <Icon name={defaultAccountIconKey(a?.kind ?? 'cash') as never} size={18} />
              </span>
              <div style={{ flex: 1, minWidth: 0 }}>
                <div className="t-h4">{a?.name ?? t('cashback.account.no-name')}</div>
                {a ? (
                  <div className="t-small ov-muted">
                    {t('cashback.account.balance.label')} {formatAmountMinor(a.balanceMinor)}{' '}
                    {currencySymbol(a.currency)}
                  </div>
                ) : null}
              </div>
            </div>
            <div>
              {g.rules.map((r) => {
                const cat =
                  r.target.kind === 'category'
                    ? liveCats.find(
                        (c) =>
                          c.kind !== 'system' &&
                          sameCategoryName(c.name, (r.target as { category: string }).category),
                      )
                    : undefined;
                const cp = r.target.kind === 'counterparty' ? cps.get(r.target.counterpartyId) : undefined;
                const title =
                  r.target.kind === 'counterparty'
                    ? (cp?.name ?? t('cashback.target.counterparty.fallback'))
                    : r.target.category;
                const until = r.periodUntil !== null ? new Date(r.periodUntil) : null;
                return (
                  <button
                    key={r.id}
                    type="button"
                    className="ov-cb-rule sa-row-hov"
                    data-testid="cashback-rule"
                    onClick={() => p.onEditRule(r.id)}
                  >
                    {cp ? (
                      <CounterpartyTile counterparty={cp} size="md" />
                    ) : cat ? (
                      <CategoryTile
                        category={cat}
                        parent={cat.parent_id ? (liveCats.find((c) => c.id === cat.parent_id) ?? null) : null}
                        size="md"
                      />
                    ) : (
                      <CategoryTile category={{ kind: 'expense', icon: null, color: 'neutral' }} size="md" />
                    )}
                    <span className="ov-cb-rule__title">
                      <span>{title}</span>
                      {r.target.kind === 'counterparty' ? (
                        <Badge>{t('cashback.badge.counterparty')}</Badge>
                      ) : null}
                      {r.periodKind === 'permanent' ? (
                        <Badge tone="brand">{t('cashback.badge.permanent')}</Badge>
                      ) : null}
                      {r.periodKind === 'until' && until ? (
                        <Badge tone="warn">
                          {t('cashback.badge.until', {
                            date: `${String(until.getUTCDate()).padStart(2, '0')}.${String(until.getUTCMonth() + 1).padStart(2, '0')}`,
                          })}
                        </Badge>
                      ) : null}
                      {r.monthlyLimitMinor !== null ? (
                        <Badge tone="info">
                          {t('cashback.badge.limit', {
                            amount: `${formatAmountRounded(r.monthlyLimitMinor)} ${sym}`,
                          })}
                        </Badge>
                      ) : null}
                    </span>
                    <span className="ov-cb-rule__pct" data-testid="cashback-pct">
                      {pctText(r.pct)}%
                    </span>
                  </button>
                );
              })}
            </div>
            {a ? (
              <div>
                <Button variant="ghost" icon="plus" size="sm" onClick={() => p.onAddForAccount(a.id)}>
                  {t('cashback.card.action.add')}
                </Button>
              </div>
            ) : null}
          </Card>
        );
      })}
    </div>
  );
}
