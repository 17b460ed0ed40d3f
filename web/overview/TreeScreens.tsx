// The category trees by kind and the counterparty trees, with this month's and all-time figures.
import { monthShortIn, monthWordIn } from '@base/dates';
import { MONTH_GENITIVE_RU, MONTH_NAMES_RU } from '@base/months';
import {
  Button,
  Card,
  CategoryTile,
  COUNTERPARTY_KINDS,
  CounterpartyTile,
  currencySymbol,
  cx,
  DonutChart,
  formatAmountMinor,
  formatCompactMinor,
  formatCount,
  formatDate,
  Icon,
  inkToken,
  MINUS,
  otherCurrenciesNote,
  resolveCategoryColorId,
  ScreenHeader,
  SearchInput,
  SegmentedControl,
  type Translate,
  useIsMobile,
  useLocale,
  useNamespace,
  useTranslate,
} from '@ui/index';
import { type ReactNode, useState } from 'react';
import { CollapsibleCard } from './CollapsibleCard';
import { ProgressBar } from './ProgressBar';
import { OtherCurrencies } from './SummaryKpiCard';
import {
  categoryTrees,
  counterpartyTrees,
  type Figures,
  filterTree,
  flatten,
  subtreeFigures,
  subtreeLastUse,
  type TreeNode,
} from './trees';

const KINDS = ['expense', 'income', 'transfer'] as const;
const byKind = (text: (kind: (typeof KINDS)[number]) => string) =>
  Object.fromEntries(KINDS.map((k) => [k, text(k)])) as Record<(typeof KINDS)[number], string>;

export const categoriesTexts = (t: Translate) => ({
  title: t('screen.categories.title'),
  search: t('screen.categories.search'),
  add: t('screen.categories.add'),
  addAria: t('screen.categories.addAria'),
  kinds: byKind((k) => t(`screen.categories.kind.${k}`)),
  plural: byKind((k) => t(`screen.categories.plural.${k}`)),
  lowerPlural: byKind((k) => t(`screen.categories.lowerPlural.${k}`)),
  monthTotal: byKind((k) => t(`screen.categories.monthTotal.${k}`)),
  notFound: t('screen.categories.notFound'),
  none: t('screen.categories.none'),
  allTime: t('screen.categories.allTime'),
  emptySearch: (query: string) => t('screen.categories.emptySearch', { query }),
  empty: (kind: string) => t('screen.categories.empty', { kind }),
  colName: t('screen.categories.colName'),
  colCount: t('screen.categories.colCount'),
  colSum: t('screen.categories.colSum'),
  colShare: t('screen.categories.colShare'),
  ops: t('screen.categories.ops'),
  count: (count: number) => t('screen.categories.count', { count }),
  subs: (count: number) => t('screen.categories.subs', { count }),
});

export interface TreeCategory {
  id: string;
  name: string;
  kind: string;
  parent_id: string | null;
  icon: string | null;
  color: string | null;
}

export interface CategoriesScreenProps {
  categories: readonly TreeCategory[];
  baseCurrency: string;
  statsByCategoryMonth?: ReadonlyMap<string, { count: number; sumMinor: number }>;
  statsByCategoryAllTime?: ReadonlyMap<string, { count: number; sumMinor: number }>;
  /** All-time sums per category, then per currency: the figures count `baseCurrency` alone. */
  byCurrencyAllTime?: ReadonlyMap<string, ReadonlyMap<string, { count: number; sumMinor: number }>>;
  lastUsedAtByCategory?: ReadonlyMap<string, number>;
  monthLabel?: string;
  onAdd: () => void;
  onEdit: (c: TreeCategory) => void;
  topRightSlot?: ReactNode;
  now?: number;
}

const toFigures = (m?: ReadonlyMap<string, { count: number; sumMinor: number }>) =>
  m ? new Map([...m].map(([id, s]) => [id, { count: s.count, sum: Math.abs(s.sumMinor) }])) : undefined;

export function lastUseLabel(ms: number | null, now: number, locale = 'ru'): string {
  if (ms === null) return '';
  const d = new Date(ms);
  const thisYear = d.getFullYear() === new Date(now).getFullYear();
  if (locale !== 'ru')
    return formatDate(ms, locale, { day: 'numeric', month: 'long', year: thisYear ? undefined : 'numeric' });
  const base = `${d.getDate()} ${MONTH_GENITIVE_RU[d.getMonth()]}`;
  return thisYear ? base : `${base} ${d.getFullYear()}`;
}

const dash = (v: number, text: string) => (v === 0 ? '—' : text);
const monthShortWord = (now: number, locale: string) =>
  locale === 'ru'
    ? (MONTH_NAMES_RU[new Date(now).getMonth()] ?? '').slice(0, 3).toLowerCase()
    : monthShortIn(now, locale);

export function CategoriesScreen(p: CategoriesScreenProps) {
  const t = useTranslate();
  const mobile = useIsMobile();
  const [now] = useState(() => p.now ?? Date.now());
  const [query, setQuery] = useState('');
  const [kind, setKind] = useState<'expense' | 'income' | 'transfer'>('expense');
  const { locale } = useLocale();
  const T = categoriesTexts(t);
  const month = toFigures(p.statsByCategoryMonth);
  const all = toFigures(p.statsByCategoryAllTime);
  const trees = categoryTrees(p.categories);
  const sym = currencySymbol(p.baseCurrency);
  const monthWord = p.monthLabel ?? monthWordIn(now, locale);
  const mainRoots = trees.expense.length + trees.income.length;
  const mainSubs = [...trees.expense, ...trees.income].reduce((s, n) => s + flatten(n.children).length, 0);
  const searching = query.trim() !== '';
  const donutTree = trees[kind];
  const donutTotal = donutTree.reduce((s, n) => s + subtreeFigures(n, month).sum, 0);

  return (
    <div className={cx('ov-page', mobile && 'is-mobile')} data-testid="categories-screen">
      <ScreenHeader
        title={T.title}
        subtitle={
          mobile
            ? undefined
            : `${T.count(mainRoots)}${mainSubs > 0 ? `, ${T.subs(mainSubs)}` : ''} · ${monthWord}`
        }
        actions={
          <>
            {!mobile ? <SearchInput value={query} onChange={setQuery} placeholder={T.search} /> : null}
            {mobile ? (
              <Button icon="plus" aria-label={T.addAria} onClick={p.onAdd} />
            ) : (
              <Button icon="plus" onClick={p.onAdd}>
                {T.add}
              </Button>
            )}
            {p.topRightSlot}
          </>
        }
      />
      {mobile ? (
        <>
          <SegmentedControl
            value={kind}
            onChange={setKind}
            full
            options={(['expense', 'income', 'transfer'] as const).map((k) => ({
              value: k,
              label: T.kinds[k],
            }))}
          />
          <Card className="ov-card">
            <div className="ov-donut">
              <DonutChart
                size={104}
                thickness={15}
                segments={donutTree.map((n) => ({
                  value: subtreeFigures(n, month).sum,
                  color: inkToken(resolveCategoryColorId(n.row, null)),
                  name: n.row.name,
                }))}
                label={`${formatCompactMinor(donutTotal)} ${sym}`}
                currency={p.baseCurrency}
              />
              <div>
                <div className="t-small ov-muted">{T.monthTotal[kind]}</div>
                <div className="t-h3 t-num">
                  {donutTotal === 0
                    ? '—'
                    : `${kind === 'expense' ? MINUS : ''}${formatAmountMinor(donutTotal)} ${sym}`}
                </div>
              </div>
            </div>
          </Card>
        </>
      ) : null}
      {(['expense', 'income', 'transfer'] as const).map((k) => {
        const roots = filterTree(trees[k], query);
        const rows = flatten(roots);
        const subs = rows.length - roots.length;
        const allSum = roots.reduce((s, n) => s + subtreeFigures(n, all).sum, 0);
        const summary =
          roots.length === 0
            ? searching
              ? T.notFound
              : T.none
            : allSum > 0
              ? `${T.count(roots.length)} · ${formatAmountMinor(allSum)} ${sym}`
              : `${T.count(roots.length)}${subs > 0 ? ` · ${T.subs(subs)}` : ''}`;
        return (
          <CollapsibleCard
            key={k}
            testId={`categories-${k}`}
            title={`${T.plural[k]} · ${roots.length}`}
            summary={summary}
            action={
              <span className="t-small">
                {monthShortWord(now, locale)} · {T.allTime}
              </span>
            }
            open={searching ? roots.length > 0 : undefined}
          >
            {roots.length === 0 ? (
              <div className="ov-empty">
                {searching ? T.emptySearch(query.trim()) : T.empty(T.lowerPlural[k])}
              </div>
            ) : (
              <TreeTable
                roots={roots}
                now={now}
                sym={sym}
                month={month}
                all={all}
                last={p.lastUsedAtByCategory}
                note={(n) => {
                  if (!p.byCurrencyAllTime) return null;
                  const totals = new Map<string, number>();
                  for (const d of flatten([n]))
                    for (const [c, s] of p.byCurrencyAllTime.get(d.row.id) ?? [])
                      totals.set(c, (totals.get(c) ?? 0) + Math.abs(s.sumMinor));
                  return otherCurrenciesNote(t, totals, p.baseCurrency);
                }}
                onEdit={p.onEdit}
                tile={(n) => (
                  <CategoryTile
                    category={n.row}
                    parent={n.path[0] ?? null}
                    size={n.depth === 0 ? 'md' : 'sm'}
                  />
                )}
                color={(root) => inkToken(resolveCategoryColorId(root, null))}
              />
            )}
          </CollapsibleCard>
        );
      })}
    </div>
  );
}

function TreeTable<T extends { id: string; name: string }>({
  roots,
  now,
  sym,
  month,
  all,
  last,
  note,
  onEdit,
  tile,
  color,
}: {
  roots: readonly TreeNode<T>[];
  now: number;
  sym: string;
  month?: ReadonlyMap<string, Figures>;
  all?: ReadonlyMap<string, Figures>;
  last?: ReadonlyMap<string, number>;
  note?: (n: TreeNode<T>) => string | null;
  onEdit: (row: T) => void;
  tile: (n: TreeNode<T>) => ReactNode;
  color: (root: T) => string;
}) {
  const T = categoriesTexts(useTranslate());
  const { locale } = useLocale();
  const monthTotal = roots.reduce((s, n) => s + subtreeFigures(n, month).sum, 0);
  const allTotal = roots.reduce((s, n) => s + subtreeFigures(n, all).sum, 0);
  const sub = `${monthShortWord(now, locale)} · ${T.allTime}`;
  const pct = (v: number, t: number) => (t > 0 ? Math.round((v / t) * 100) : 0);
  return (
    <div className="ov-table-wrap">
      <table className="ov-table">
        <thead>
          <tr>
            <th>{T.colName}</th>
            <th className="is-num">
              {T.colCount}
              <span className="t-small">{sub}</span>
            </th>
            <th className="is-num">
              {T.colSum}
              <span className="t-small">{sub}</span>
            </th>
            <th>
              {T.colShare}
              <span className="t-small">{sub}</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {roots.flatMap((root) =>
            flatten([root]).map((n) => {
              const m = subtreeFigures(n, month);
              const a = subtreeFigures(n, all);
              const c = color(root.row);
              return (
                <tr
                  key={n.row.id}
                  className="is-clickable"
                  data-testid="tree-row"
                  tabIndex={0}
                  onClick={() => onEdit(n.row)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') onEdit(n.row);
                  }}
                >
                  <td>
                    <div className="ov-tree-name" style={{ paddingLeft: n.depth * 24 }}>
                      {tile(n)}
                      <div className="ov-tree-name__text">
                        <span>{n.row.name}</span>
                        <span className="t-small ov-tree-name__sub">
                          {lastUseLabel(subtreeLastUse(n, last), now, locale)}
                        </span>
                      </div>
                    </div>
                  </td>
                  <td className="is-num">
                    {dash(m.count, formatCount(m.count, locale))}
                    <div className="t-small ov-muted">{dash(a.count, formatCount(a.count, locale))}</div>
                  </td>
                  <td className="is-num" data-testid="tree-sum">
                    {dash(m.sum, `${formatAmountMinor(m.sum)} ${sym}`)}
                    {m.count > 0 ? (
                      <span className="t-small ov-muted">
                        {' '}
                        · {formatCount(m.count, locale)}
                        {T.ops}
                      </span>
                    ) : null}
                    <div className="t-small ov-muted">
                      {dash(a.sum, `${formatAmountMinor(a.sum)} ${sym}`)}
                    </div>
                    {note?.(n) ? <OtherCurrencies text={note(n)} /> : null}
                  </td>
                  <td>
                    <div className="ov-share" style={{ opacity: n.depth > 0 ? 0.6 : 1 }}>
                      <ProgressBar pct={pct(m.sum, monthTotal)} color={c} />
                      <ProgressBar pct={pct(a.sum, allTotal)} color={c} />
                    </div>
                  </td>
                </tr>
              );
            }),
          )}
        </tbody>
      </table>
    </div>
  );
}

// ---- Counterparties ----

export interface TreeCounterparty {
  id: string;
  name: string;
  kind: string;
  parent_id: string | null;
  icon: string | null;
  color: string | null;
  is_favorite: boolean | number | null;
}

export interface CpStats {
  txCount: number;
  totalIncomeMinor: number;
  totalExpenseMinor: number;
}

export interface CounterpartiesScreenProps {
  counterparties: readonly TreeCounterparty[];
  baseCurrency: string;
  statsByCpMonth?: ReadonlyMap<string, CpStats>;
  statsByCpAllTime?: ReadonlyMap<string, CpStats>;
  /** All-time income and expense per counterparty, then per currency. */
  byCurrencyAllTime?: ReadonlyMap<string, ReadonlyMap<string, { incomeMinor: number; expenseMinor: number }>>;
  lastUsedAtByCounterparty?: ReadonlyMap<string, number>;
  monthLabel?: string;
  onAdd: () => void;
  onEdit: (c: TreeCounterparty) => void;
  topRightSlot?: ReactNode;
  groupByKind?: boolean;
  now?: number;
}

interface CpFig {
  count: number;
  income: number;
  expense: number;
}

function cpFigures(n: TreeNode<TreeCounterparty>, stats?: ReadonlyMap<string, CpStats>): CpFig {
  const s = stats?.get(n.row.id);
  const out = {
    count: s?.txCount ?? 0,
    income: s?.totalIncomeMinor ?? 0,
    expense: s?.totalExpenseMinor ?? 0,
  };
  for (const c of n.children) {
    const f = cpFigures(c, stats);
    out.count += f.count;
    out.income += f.income;
    out.expense += f.expense;
  }
  return out;
}

export function CounterpartiesScreen(p: CounterpartiesScreenProps) {
  useNamespace('counterparty');
  const t = useTranslate();
  const { locale } = useLocale();
  const mobile = useIsMobile();
  const [now] = useState(() => p.now ?? Date.now());
  const [query, setQuery] = useState('');
  const forest = counterpartyTrees(p.counterparties);
  const roots = filterTree(forest, query);
  const searching = query.trim() !== '';
  const sym = currencySymbol(p.baseCurrency);
  const monthWord = p.monthLabel ?? monthWordIn(now, locale);
  const allSubs = flatten(forest).length - forest.length;
  const summaryOf = (list: TreeNode<TreeCounterparty>[]) => {
    if (list.length === 0)
      return searching ? t('counterparty.screen.summary.notFound') : t('counterparty.screen.summary.empty');
    const noun = t('counterparty.noun.cp', { count: list.length });
    const expense = Math.abs(list.reduce((s, n) => s + cpFigures(n, p.statsByCpAllTime).expense, 0));
    if (expense > 0)
      return t('counterparty.screen.summary.cps.expense', {
        noun,
        amount: `${formatAmountMinor(expense)} ${sym}`,
      });
    const subs = flatten(list).length - list.length;
    if (p.groupByKind && subs > 0)
      return t('counterparty.screen.summary.cps.withSubs', {
        noun,
        subNoun: t('counterparty.noun.sub', { count: subs }),
      });
    return t('counterparty.screen.summary.cps', { noun });
  };
  const emptyText = searching
    ? t('counterparty.screen.empty.filtered', { query: query.trim() })
    : t('counterparty.screen.empty.default', { action: t('counterparty.screen.action.new') });
  const legend = (
    <span className="t-small">
      {monthShortIn(now, locale)} · {t('counterparty.screen.legend.allTime')}
    </span>
  );
  const table = (list: TreeNode<TreeCounterparty>[]) => (
    <CpTable roots={list} t={t} now={now} sym={sym} p={p} />
  );
  const groups = p.groupByKind
    ? COUNTERPARTY_KINDS.map((k) => ({ kind: k, roots: roots.filter((n) => n.row.kind === k) })).filter(
        (g) => g.roots.length > 0,
      )
    : [];

  return (
    <div className={cx('ov-page', mobile && 'is-mobile')} data-testid="counterparties-screen">
      <ScreenHeader
        title={t('counterparty.screen.title')}
        subtitle={
          mobile
            ? undefined
            : `${t('counterparty.noun.cp', { count: forest.length })}${
                allSubs > 0 ? `, ${t('counterparty.noun.sub', { count: allSubs })}` : ''
              } · ${monthWord}`
        }
        actions={
          <>
            <SearchInput
              value={query}
              onChange={setQuery}
              placeholder={t('counterparty.screen.search.placeholder')}
            />
            {mobile ? (
              <Button icon="plus" aria-label={t('counterparty.screen.action.new')} onClick={p.onAdd} />
            ) : (
              <Button icon="plus" onClick={p.onAdd}>
                {t('counterparty.screen.action.new')}
              </Button>
            )}
            {p.topRightSlot}
          </>
        }
      />
      {p.groupByKind && groups.length > 0 ? (
        groups.map((g, i) => (
          <CollapsibleCard
            key={g.kind}
            testId={`counterparties-${g.kind}`}
            title={t('counterparty.section.title', {
              label: t(`counterparty.kind.${g.kind}.plural`),
              count: g.roots.length,
            })}
            summary={summaryOf(g.roots)}
            action={i === 0 ? legend : undefined}
            open={searching ? true : undefined}
          >
            {table(g.roots)}
          </CollapsibleCard>
        ))
      ) : (
        <CollapsibleCard
          testId="counterparties-all"
          title={t('counterparty.screen.section.all', { count: roots.length })}
          summary={summaryOf(roots)}
          action={legend}
          open={searching ? roots.length > 0 : undefined}
        >
          {roots.length === 0 ? <div className="ov-empty">{emptyText}</div> : table(roots)}
        </CollapsibleCard>
      )}
    </div>
  );
}

function CpTable({
  roots,
  t,
  now,
  sym,
  p,
}: {
  roots: TreeNode<TreeCounterparty>[];
  t: Translate;
  now: number;
  sym: string;
  p: CounterpartiesScreenProps;
}) {
  const { locale } = useLocale();
  const sub = t('counterparty.table.col.period', { monthShort: monthShortIn(now, locale) });
  const money = (v: number, sign: '+' | '−') =>
    v === 0 ? '—' : `${sign}${formatAmountMinor(Math.abs(v))} ${sym}`;
  const net = (v: number) =>
    v === 0 ? '—' : `${v > 0 ? '+' : MINUS}${formatAmountMinor(Math.abs(v))} ${sym}`;
  const signedIn = (v: number, code: string) =>
    `${v > 0 ? '+' : v < 0 ? MINUS : ''}${formatAmountMinor(Math.abs(v))} ${currencySymbol(code)}`;
  const others = (n: TreeNode<TreeCounterparty>) => {
    if (!p.byCurrencyAllTime) return null;
    const totals = new Map<string, number>();
    for (const d of flatten([n]))
      for (const [c, v] of p.byCurrencyAllTime.get(d.row.id) ?? [])
        totals.set(c, (totals.get(c) ?? 0) + v.incomeMinor + v.expenseMinor);
    return otherCurrenciesNote(t, totals, p.baseCurrency, signedIn);
  };
  return (
    <div className="ov-table-wrap">
      <table className="ov-table">
        <thead>
          <tr>
            <th>{t('counterparty.table.col.name')}</th>
            <th className="is-num">
              {t('counterparty.table.col.operations')}
              <span className="t-small">{sub}</span>
            </th>
            <th className="is-num">
              {t('counterparty.table.col.income')}
              <span className="t-small">{sub}</span>
            </th>
            <th className="is-num">
              {t('counterparty.table.col.expense')}
              <span className="t-small">{sub}</span>
            </th>
            <th className="is-num">
              {t('counterparty.table.col.net')}
              <span className="t-small">{sub}</span>
            </th>
          </tr>
        </thead>
        <tbody>
          {flatten(roots).map((n) => {
            const m = cpFigures(n, p.statsByCpMonth);
            const a = cpFigures(n, p.statsByCpAllTime);
            let last: number | null = p.lastUsedAtByCounterparty?.get(n.row.id) ?? null;
            for (const d of flatten(n.children)) {
              const v = p.lastUsedAtByCounterparty?.get(d.row.id);
              if (v !== undefined && (last === null || v > last)) last = v;
            }
            return (
              <tr
                key={n.row.id}
                className="is-clickable"
                data-testid="tree-row"
                tabIndex={0}
                onClick={() => p.onEdit(n.row)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') p.onEdit(n.row);
                }}
              >
                <td>
                  <div className="ov-tree-name" style={{ paddingLeft: n.depth * 24 }}>
                    <CounterpartyTile
                      counterparty={n.row}
                      parent={n.path[0] ?? null}
                      size={n.depth === 0 ? 'md' : 'sm'}
                    />
                    <div className="ov-tree-name__text">
                      <span>
                        {n.row.name}{' '}
                        {n.row.is_favorite ? <Icon name="star" size={12} className="tone-warn" /> : null}
                      </span>
                      <span className="t-small ov-tree-name__sub">{lastUseLabel(last, now, locale)}</span>
                    </div>
                  </div>
                </td>
                <td className="is-num">
                  {m.count === 0 ? '—' : m.count}
                  <div className="t-small ov-muted">{a.count === 0 ? '—' : a.count}</div>
                </td>
                <td className="is-num tone-pos">
                  {money(m.income, '+')}
                  <div className="t-small">{money(a.income, '+')}</div>
                </td>
                <td className="is-num">
                  <span className="tone-neg">{money(m.expense, MINUS as '−')}</span>
                  <div className="t-small tone-neg">{money(a.expense, MINUS as '−')}</div>
                </td>
                <td className="is-num" data-testid="cp-net">
                  <span className={cx(m.income + m.expense >= 0 ? 'tone-pos' : 'tone-neg')}>
                    {net(m.income + m.expense)}
                  </span>
                  <div className={cx('t-small', a.income + a.expense >= 0 ? 'tone-pos' : 'tone-neg')}>
                    {net(a.income + a.expense)}
                  </div>
                  {others(n) ? <OtherCurrencies text={others(n)} /> : null}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
