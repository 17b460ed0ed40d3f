// Monthly spending limits per expense category or counterparty against this month's spending.
import { monthNameIn } from '@base/dates';
import {
  Button,
  Card,
  CategoryTile,
  CounterpartyTile,
  currencySymbol,
  cx,
  formatAmountMinor,
  formatMoney,
  inkToken,
  resolveCategoryColorId,
  ScreenHeader,
  type Translate,
  useIsMobile,
  useLocale,
  useNamespace,
  useTranslate,
} from '@ui/index';
import type { RowCategory, RowCounterparty } from '@ui/recent-row';
import { type ReactNode, useState } from 'react';
import {
  type BudgetItemLike,
  type BudgetRow,
  budgetRowState,
  buildBudgetRows,
  type SpentByCurrency,
  statusColor,
} from './budget-rows';
import { CollapsibleCard } from './CollapsibleCard';
import { ProgressBar } from './ProgressBar';
import { SummaryKpiCard } from './SummaryKpiCard';

export interface BudgetsScreenProps {
  categories: readonly RowCategory[];
  counterparties: readonly RowCounterparty[];
  baseCurrency: string;
  spentByCategory?: ReadonlyMap<string, number>;
  spentByCounterparty?: ReadonlyMap<string, number>;
  /** This month's spending per currency, for budgets kept in a currency other than the book's. */
  spentByCurrency?: SpentByCurrency;
  budgets: readonly BudgetItemLike[];
  onAdd: () => void;
  onEdit: (id: string) => void;
  topRightSlot?: ReactNode;
  now?: number;
}

/** The hero's and KPI cards' figures over all budget rows. */
export function budgetTotals(rows: readonly BudgetRow[], now: number) {
  const cap = rows.reduce((s, r) => s + r.capMinor, 0);
  const spent = rows.reduce((s, r) => s + r.spentMinor, 0);
  const remaining = cap - spent;
  const used = cap > 0 ? Math.round((spent / cap) * 100) : 0;
  const d = new Date(now);
  const daysInMonth = new Date(d.getFullYear(), d.getMonth() + 1, 0).getDate();
  const daysLeft = Math.max(0, daysInMonth - d.getDate());
  return { cap, spent, remaining, used, daysLeft };
}

export function BudgetsScreen(p: BudgetsScreenProps) {
  useNamespace('budgets');
  const t = useTranslate();
  const { locale } = useLocale();
  const mobile = useIsMobile();
  const [now] = useState(() => p.now ?? Date.now());
  const rows = buildBudgetRows(
    p.budgets,
    p.categories,
    p.counterparties,
    p.spentByCategory,
    p.spentByCounterparty,
    p.spentByCurrency ? { ...p.spentByCurrency, defaultCurrency: p.baseCurrency } : undefined,
  );
  const catRows = rows.filter((r) => r.targetType === 'category');
  const cpRows = rows.filter((r) => r.targetType === 'counterparty');
  const cur = p.baseCurrency;
  // The overall figures add the budgets of the book's currency; others are never added in.
  const inBookCurrency = (list: readonly BudgetRow[]) => list.filter((r) => (r.currency ?? cur) === cur);
  const tot = budgetTotals(inBookCurrency(rows), now);
  const sym = currencySymbol(cur);
  const d = new Date(now);
  const monthYear = `${monthNameIn(d, locale)} ${d.getFullYear()}`;
  const heroOver = tot.remaining < 0;
  const heroColor = heroOver ? 'var(--neg)' : tot.used >= 90 ? 'var(--warn)' : 'var(--brand-500)';
  const cats = new Map(p.categories.map((c) => [c.id, c]));
  const section = (list: BudgetRow[]) =>
    list.length === 0
      ? t('budgets.section.summary.empty')
      : t('budgets.section.summary.value', {
          count: list.length,
          spent: formatAmountMinor(inBookCurrency(list).reduce((s, r) => s + r.spentMinor, 0)),
          cap: formatMoney(
            inBookCurrency(list).reduce((s, r) => s + r.capMinor, 0),
            cur,
          ),
        });

  return (
    <div className={cx('ov-page', mobile && 'is-mobile')} data-testid="budgets-screen">
      <ScreenHeader
        title={t('budgets.screen.title')}
        subtitle={mobile ? monthYear : t('budgets.screen.subtitle', { month: monthYear, count: rows.length })}
        actions={
          <>
            {mobile ? (
              <Button icon="plus" aria-label={t('budgets.screen.action.new')} onClick={p.onAdd} />
            ) : (
              <Button icon="plus" onClick={p.onAdd}>
                {t('budgets.screen.action.new')}
              </Button>
            )}
            {p.topRightSlot}
          </>
        }
      />
      <Card className="ov-hero" data-testid="budgets-hero">
        <div className="ov-card__head">
          <div className="t-small ov-muted">{t('budgets.hero.overall')}</div>
          <div className={cx('t-h3 t-num', heroOver && 'tone-neg')} data-testid="budgets-used">
            {tot.used}%
          </div>
        </div>
        <div className="ov-hero__value" data-testid="budgets-spent">
          {formatAmountMinor(tot.spent)} {sym} / {formatAmountMinor(tot.cap)} {sym}
        </div>
        <div className={cx('t-small', heroOver ? 'tone-neg' : 'ov-muted')} data-testid="budgets-remaining">
          {tot.remaining >= 0
            ? t('budgets.hero.remaining', { amount: formatMoney(tot.remaining, cur) })
            : t('budgets.hero.over', { amount: formatMoney(-tot.remaining, cur) })}
        </div>
        <ProgressBar pct={tot.used} color={heroColor} />
      </Card>
      {!mobile ? (
        <div className="ov-grid">
          <SummaryKpiCard
            label={t('budgets.kpi.cap')}
            value={formatMoney(tot.cap, cur)}
            hint={t('budgets.kpi.cap.hint', { count: rows.length })}
            trend="neutral"
          />
          <SummaryKpiCard
            label={t('budgets.kpi.spent')}
            value={formatMoney(tot.spent, cur)}
            hint={
              tot.cap > 0
                ? t('budgets.kpi.spent.hint.pct', { pct: tot.used })
                : t('budgets.kpi.spent.hint.empty')
            }
            trend="neutral"
          />
          <SummaryKpiCard
            testId="budgets-kpi-remaining"
            label={t('budgets.kpi.remaining')}
            value={formatMoney(Math.max(0, tot.remaining), cur)}
            hint={
              tot.daysLeft > 0
                ? t('budgets.kpi.remaining.hint.daysLeft', { count: tot.daysLeft })
                : t('budgets.kpi.remaining.hint.monthClosed')
            }
            trend={tot.remaining >= 0 ? 'pos' : 'neg'}
          />
        </div>
      ) : null}
      <CollapsibleCard
        testId="budgets-categories"
        title={t('budgets.section.categories.title', { count: catRows.length })}
        summary={section(catRows)}
      >
        {catRows.length === 0 ? (
          <div className="ov-empty">{t('budgets.section.categories.empty')}</div>
        ) : (
          catRows.map((r) => (
            <BudgetRowView key={r.id} row={r} t={t} currency={cur} cats={cats} onEdit={p.onEdit} />
          ))
        )}
      </CollapsibleCard>
      <CollapsibleCard
        testId="budgets-counterparties"
        title={t('budgets.section.counterparties.title', { count: cpRows.length })}
        summary={section(cpRows)}
      >
        {cpRows.length === 0 ? (
          <div className="ov-empty">{t('budgets.section.counterparties.empty')}</div>
        ) : (
          cpRows.map((r) => (
            <BudgetRowView key={r.id} row={r} t={t} currency={cur} cats={cats} onEdit={p.onEdit} />
          ))
        )}
      </CollapsibleCard>
    </div>
  );
}

function BudgetRowView({
  row: r,
  t,
  currency,
  cats,
  onEdit,
}: {
  row: BudgetRow;
  t: Translate;
  currency: string;
  cats: ReadonlyMap<string, RowCategory>;
  onEdit: (id: string) => void;
}) {
  const { percent, status } = budgetRowState(r.spentMinor, r.capMinor);
  const name = r.category?.name ?? r.counterparty?.name ?? '';
  const ink = r.category
    ? inkToken(
        resolveCategoryColorId(
          r.category,
          r.category.parent_id ? (cats.get(r.category.parent_id) ?? null) : null,
        ),
      )
    : undefined;
  return (
    <button
      type="button"
      className="ov-budget-row is-clickable sa-row-hov"
      data-testid="budget-row"
      data-status={status}
      onClick={() => onEdit(r.id)}
    >
      {r.category ? (
        <CategoryTile category={r.category} parent={r.parent as RowCategory | null} size="md" />
      ) : r.counterparty ? (
        <CounterpartyTile counterparty={r.counterparty} parent={r.parent} size="md" />
      ) : null}
      <div>
        <div className="ov-budget-row__name" style={ink ? { color: ink } : undefined}>
          {name}
        </div>
        <div className={cx('t-small', `ov-note--${status}`)}>
          {status === 'over'
            ? t('budgets.row.over', {
                amount: formatMoney(r.spentMinor - r.capMinor, r.currency ?? currency),
              })
            : t(`budgets.row.${status}`)}
        </div>
      </div>
      <div className="ov-budget-row__figures t-num">
        {formatMoney(r.spentMinor, r.currency ?? currency)} /{' '}
        {formatMoney(r.capMinor, r.currency ?? currency)}
      </div>
      <ProgressBar pct={percent} color={statusColor(status)} />
    </button>
  );
}
