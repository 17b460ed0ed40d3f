// ?screen=summary|analytics|accounts|detail|budgets|cashback|categories|counterparties|operations|<drawer>
// &theme=dark: one overview screen or drawer over fixed data. Nothing is stored; no host needed.
import '@ui/styles.css';
import { PlannedPaymentDrawer } from '@operations/drawer/PlannedPaymentDrawer';
import { TransactionDrawer } from '@operations/drawer/TransactionDrawer';
import { OperationsScreen } from '@operations/OperationsScreen';
import { accountMonthFigures } from '@overview/AccountDetailScreen';
import { AccountDrawer } from '@overview/AccountDrawer';
import { AccountsScreen, balancesOf } from '@overview/AccountsScreen';
import { AnalyticsScreen, useAnalyticsPeriodState } from '@overview/AnalyticsScreen';
import { computeAccountTrend } from '@overview/accounts';
import { buildAnalyticsFromTransactions } from '@overview/analytics';
import { BudgetDrawer } from '@overview/BudgetDrawer';
import { BudgetsScreen } from '@overview/BudgetsScreen';
import { CashbackDrawer } from '@overview/CashbackDrawer';
import { CashbackScreen } from '@overview/CashbackScreen';
import { bucketsFromOperations } from '@overview/cash-flow-buckets';
import { SummaryDashboard } from '@overview/SummaryDashboard';
import { CategoryDrawer, CounterpartyDrawer } from '@overview/TreeDrawers';
import { CategoriesScreen, CounterpartiesScreen } from '@overview/TreeScreens';
import { AccountDetailPage as AccountDetailScreen } from '@shell/areas/account-detail-page';
import {
  buildCategoryDonutFromTotals,
  buildMonthBuckets,
  DEFAULT_OPERATIONS_FILTER,
  type LocaleAdapter,
  LocaleProvider,
  MinimalLoader,
  type ThemeAdapter,
  ThemeProvider,
  useLocale,
  useTranslate,
} from '@ui/index';
import { Suspense } from 'react';
import { createRoot } from 'react-dom/client';

const params = new URLSearchParams(location.search);
const theme = params.get('theme') === 'dark' ? 'dark' : 'light';
const screen = params.get('screen') ?? 'summary';
const NOW = new Date(2026, 2, 20, 10).getTime();
const day = (m: number, d: number, h = 12) => new Date(2026, m - 1, d, h).getTime();

const themeAdapter: ThemeAdapter = {
  load: async () => theme,
  save: async () => {},
  watchSystem: () => () => {},
  getSystem: () => theme,
};
const localeAdapter: LocaleAdapter = {
  load: async () => params.get('lang') ?? 'ru',
  save: async () => {},
  peek: () => params.get('lang') ?? 'ru',
};

const T0 = day(1, 1);
const cat = (
  id: string,
  name: string,
  kind: string,
  parent_id: string | null,
  icon: string,
  color: string | null,
) => ({
  id,
  name,
  kind,
  parent_id,
  icon,
  color,
});
const categories = [
  cat('food', 'Продукты', 'expense', null, 'groceries', 'olive'),
  cat('cafe', 'Кафе', 'expense', 'food', 'coffee', null),
  cat('home', 'Дом', 'expense', null, 'home', 'denim'),
  cat('rent', 'Аренда', 'expense', 'home', 'rent', null),
  cat('car', 'Транспорт', 'expense', null, 'car', 'sky'),
  cat('fun', 'Развлечения', 'expense', null, 'film', 'plum'),
  cat('salary', 'Зарплата', 'income', null, 'payday', 'moss'),
  cat('side', 'Подработка', 'income', null, 'laptop', 'amber'),
  cat('move', 'Между счетами', 'transfer', null, 'exchange', null),
];
const cp = (id: string, name: string, kind: string, parent_id: string | null, fav = false) => ({
  id,
  name,
  kind,
  parent_id,
  icon: 'cp_person',
  color: null,
  is_favorite: fav,
  inn: null,
  ogrn: null,
  kpp: null,
  address: null,
  note: null,
  egrul_status: null,
});
const counterparties = [
  cp('shop', 'Пятёрочка', 'supplier', null, true),
  cp('shop2', 'Пятёрочка у дома', 'supplier', 'shop'),
  cp('coffee', 'Кофейня на углу', 'other', null),
  cp('work', 'ООО «Ромашка»', 'client', null),
];
const acc = (id: string, name: string, kind: string, currency: string, balanceMinor: number, extra = {}) => ({
  id,
  name,
  kind,
  currency,
  color: null,
  balanceMinor,
  initial_balance_minor: 0,
  credit_limit_minor: null as number | null,
  archived_at: null as number | null,
  updated_at: T0,
  created_at: T0,
  sort_order: 0,
  ...extra,
});
const accounts = [
  acc('card', 'Карта Сбер', 'card', 'RUB', 8_412_050),
  acc('cash', 'Наличные', 'cash', 'RUB', 1_250_000),
  acc('credit', 'Кредитка', 'credit', 'RUB', -900_000, { credit_limit_minor: 1_000_000 }),
  acc('save', 'Копилка', 'savings', 'RUB', 25_000_000),
  acc('usd', 'Доллары', 'bank', 'USD', 150_000),
  acc('eur', 'Евро', 'bank', 'EUR', 82_050),
  acc('old', 'Старая карта', 'card', 'RUB', 0, { archived_at: day(2, 1) }),
];
let seq = 0;
const ops: {
  id: string;
  account_id: string;
  amount_minor: number;
  currency: string;
  occurred_at: number;
  kind: string;
  description: string | null;
  category_id: string | null;
  counterparty_id: string | null;
}[] = [];
const op = (
  accountId: string,
  amount: number,
  at: number,
  categoryId: string | null,
  cpId: string | null,
  d: string | null,
) =>
  ops.push({
    id: `op${seq++}`,
    account_id: accountId,
    amount_minor: amount,
    currency: 'RUB',
    occurred_at: at,
    kind: amount > 0 ? 'income' : 'expense',
    description: d,
    category_id: categoryId,
    counterparty_id: cpId,
  });
for (let m = 1; m <= 3; m++) {
  op('card', 12_000_000, day(m, 5), 'salary', 'work', 'Зарплата');
  op('card', -4_500_000, day(m, 2), 'rent', null, 'Аренда');
  for (let d = 1; d <= (m === 3 ? 19 : 28); d += 2) {
    op(
      'card',
      -(35_000 + ((d * 7919) % 90_000)),
      day(m, d, 9 + (d % 8)),
      'food',
      d % 4 === 1 ? 'shop' : null,
      null,
    );
    if (d % 3 === 0) op('cash', -(28_000 + d * 1000), day(m, d, 19), 'cafe', 'coffee', 'Капучино');
    if (d % 5 === 0) op('card', -(60_000 + d * 3000), day(m, d, 8), 'car', null, 'Такси');
  }
  op('card', -350_000, day(m, 14), 'fun', null, 'Кино');
}
op('card', 1_500_000, day(3, 12), 'side', null, 'Заказ');
ops.push({
  ...ops[0]!,
  id: 'tr',
  kind: 'transfer',
  amount_minor: -2_000_000,
  occurred_at: day(3, 18),
  category_id: null,
  description: null,
});
ops.sort((a, b) => b.occurred_at - a.occurred_at);

const monthBuckets = buildMonthBuckets(ops, 12, NOW);
const monthStart = day(3, 1, 0);
const totals = new Map<string, { count: number; sumMinor: number }>();
const allTotals = new Map<string, { count: number; sumMinor: number }>();
for (const o of ops) {
  if (!o.category_id || o.kind === 'transfer') continue;
  const a = allTotals.get(o.category_id) ?? { count: 0, sumMinor: 0 };
  a.count += 1;
  a.sumMinor += o.amount_minor;
  allTotals.set(o.category_id, a);
  if (o.occurred_at < monthStart) continue;
  const t = totals.get(o.category_id) ?? { count: 0, sumMinor: 0 };
  t.count += 1;
  t.sumMinor += o.amount_minor;
  totals.set(o.category_id, t);
}
const spent = new Map([...totals].filter(([, s]) => s.sumMinor < 0).map(([id, s]) => [id, -s.sumMinor]));
const abs = (m: Map<string, { count: number; sumMinor: number }>) =>
  new Map([...m].map(([id, s]) => [id, { count: s.count, sumMinor: Math.abs(s.sumMinor) }]));
const cpStats = new Map([
  ['shop', { counterpartyId: 'shop', txCount: 8, totalIncomeMinor: 0, totalExpenseMinor: -420_000 }],
  ['coffee', { counterpartyId: 'coffee', txCount: 3, totalIncomeMinor: 0, totalExpenseMinor: -95_000 }],
  ['work', { counterpartyId: 'work', txCount: 1, totalIncomeMinor: 12_000_000, totalExpenseMinor: 0 }],
]);
const budgets = [
  { id: 'b1', targetType: 'category' as const, categoryId: 'food', capMinor: 1_500_000 },
  { id: 'b2', targetType: 'category' as const, categoryId: 'car', capMinor: 600_000 },
  { id: 'b3', targetType: 'category' as const, categoryId: 'fun', capMinor: 380_000 },
  { id: 'b4', targetType: 'counterparty' as const, counterpartyId: 'coffee', capMinor: 300_000 },
];
const rules = [
  {
    id: 'r1',
    accountId: 'card',
    target: { kind: 'category' as const, category: 'Кафе' },
    pct: 5,
    periodKind: 'month' as const,
    periodUntil: null,
    monthlyLimitMinor: 300_000,
  },
  {
    id: 'r2',
    accountId: 'card',
    target: { kind: 'category' as const, category: 'Транспорт' },
    pct: 1.5,
    periodKind: 'permanent' as const,
    periodUntil: null,
    monthlyLimitMinor: null,
  },
  {
    id: 'r3',
    accountId: 'credit',
    target: { kind: 'counterparty' as const, counterpartyId: 'shop' },
    pct: 10,
    periodKind: 'until' as const,
    periodUntil: Date.UTC(2026, 3, 30),
    monthlyLimitMinor: null,
  },
];
const trend = computeAccountTrend(
  accounts.map((a) => ({
    ...a,
    initial_balance_minor:
      a.balanceMinor - ops.filter((o) => o.account_id === a.id).reduce((s, o) => s + o.amount_minor, 0),
  })),
  [...ops]
    .reverse()
    .map((o) => ({ accountId: o.account_id, occurredAt: o.occurred_at, amountMinor: o.amount_minor })),
  NOW,
  undefined,
  6,
);
const noop = () => undefined;
const BOOK = { id: 'book', name: 'Личная', kind: 'personal', default_currency: 'RUB' } as const;
const later = async () => undefined;

function Analytics() {
  const state = useAnalyticsPeriodState(NOW);
  const t = useTranslate();
  const { locale } = useLocale();
  const data = buildAnalyticsFromTransactions(
    ops,
    { ...state, period: 'this-month' },
    categories,
    counterparties,
    NOW,
    t,
    locale,
  );
  return (
    <AnalyticsScreen
      categories={categories}
      counterparties={counterparties}
      data={data}
      periodState={{ ...state, period: 'this-month' }}
      onOpenOperations={noop}
    />
  );
}

function Screen() {
  switch (screen) {
    case 'analytics':
      return <Analytics />;
    case 'accounts':
      return (
        <AccountsScreen
          accounts={accounts}
          baseCurrency="RUB"
          monthlyTotals={trend.monthlyTotals}
          monthNetByAccount={trend.monthNetByAccount}
          seriesByAccount={trend.seriesByAccount}
          loadBalanceTrend={async () => trend.monthlyTotals}
          onAdd={noop}
          onEdit={noop}
          onOpenDetail={noop}
          onReorder={noop}
        />
      );
    case 'detail':
      return (
        <AccountDetailScreen
          account={accounts[0]!}
          book={BOOK}
          accounts={accounts as never}
          accountTransactions={ops.filter((o) => o.account_id === 'card') as never}
          monthFigures={accountMonthFigures(
            ops.filter((o) => o.account_id === 'card'),
            NOW,
          )}
          loadFlow={async (period) =>
            bucketsFromOperations(
              ops.filter((o) => o.account_id === 'card'),
              period,
              NOW,
            )
          }
          categories={categories as never}
          counterparties={counterparties as never}
          onBack={noop}
          onEdit={noop}
          onNew={noop}
          now={NOW}
        />
      );
    case 'budgets':
      return (
        <BudgetsScreen
          categories={categories}
          counterparties={counterparties}
          baseCurrency="RUB"
          spentByCategory={spent}
          spentByCounterparty={new Map([['coffee', 330_000]])}
          budgets={params.get('blank') ? [] : budgets}
          onAdd={noop}
          onEdit={noop}
          now={NOW}
        />
      );
    case 'cashback':
      return (
        <CashbackScreen
          rules={params.get('blank') ? [] : rules}
          accounts={accounts}
          baseCurrency="RUB"
          categories={categories}
          counterparties={counterparties}
          onAdd={noop}
          onAddForAccount={noop}
          onEditRule={noop}
          now={NOW}
        />
      );
    case 'categories':
      return (
        <CategoriesScreen
          categories={categories}
          baseCurrency="RUB"
          statsByCategoryMonth={abs(totals)}
          statsByCategoryAllTime={abs(allTotals)}
          lastUsedAtByCategory={
            new Map([
              ['food', day(3, 19)],
              ['cafe', day(3, 18)],
              ['rent', day(3, 2)],
            ])
          }
          onAdd={noop}
          onEdit={noop}
          now={NOW}
        />
      );
    case 'counterparties':
      return (
        <CounterpartiesScreen
          counterparties={counterparties}
          baseCurrency="RUB"
          statsByCpMonth={cpStats}
          statsByCpAllTime={cpStats}
          onAdd={noop}
          onEdit={noop}
          groupByKind={params.get('grouped') !== null}
          now={NOW}
        />
      );
    case 'account-drawer':
      return (
        <AccountDrawer
          bookKind="personal"
          onCancel={noop}
          mode={{
            kind: 'edit',
            account: { ...accounts[2]!, initial_balance_minor: -200_000 },
            onSubmit: later,
            onArchive: later,
          }}
        />
      );
    case 'budget-drawer':
      return (
        <BudgetDrawer
          mode={{ kind: 'edit', id: 'b1', targetType: 'category', entityId: 'food', capMinor: 1_500_000 }}
          categories={categories}
          counterparties={counterparties}
          currency="RUB"
          takenCategoryIds={new Set(['food'])}
          takenCounterpartyIds={new Set()}
          onSubmit={later}
          onCancel={noop}
          onDelete={later}
        />
      );
    case 'cashback-drawer':
      return (
        <CashbackDrawer
          mode={{ kind: 'new', defaultAccountId: 'card' }}
          accounts={accounts}
          categories={categories}
          counterparties={counterparties}
          onSubmit={later}
          onCancel={noop}
          onQuickCreateCategory={async (f) => ({ id: 'n', name: f.name, kind: 'expense' })}
          onQuickCreateCounterparty={async (f) => ({ id: 'n', name: f.name })}
          now={NOW}
        />
      );
    case 'operations':
      return (
        <OperationsScreen
          book={BOOK}
          accounts={accounts as never}
          categories={categories as never}
          counterparties={counterparties as never}
          transactions={ops.map((o) => ({ ...o, status: 'completed', actor_member_id: null })) as never}
          total={ops.length}
          filter={DEFAULT_OPERATIONS_FILTER}
          onFilterChange={noop}
          onNew={noop}
          onEdit={noop}
          onExport={noop}
          onImport={noop}
          now={NOW}
        />
      );
    case 'tx-drawer':
      return (
        <TransactionDrawer
          opening={
            params.get('edit')
              ? {
                  kind: 'edit',
                  transaction: { ...ops.find((o) => o.kind === 'expense')!, status: 'completed' } as never,
                }
              : { kind: 'new', defaultAccountId: 'card', defaultOccurredAt: NOW }
          }
          accounts={accounts as never}
          categories={categories as never}
          counterparties={counterparties as never}
          onCancel={noop}
          onSubmit={later}
          onDelete={later}
          now={NOW}
        />
      );
    case 'planned-drawer':
      return (
        <PlannedPaymentDrawer
          accounts={accounts as never}
          categories={categories as never}
          counterparties={counterparties as never}
          defaultAccountId="card"
          mode={{ kind: 'new', onSubmit: later, defaultKind: 'income' }}
          onCancel={noop}
          now={NOW}
        />
      );
    case 'category-drawer':
      return (
        <CategoryDrawer
          mode={{ kind: 'edit', category: categories[1]! }}
          categories={categories}
          onSubmit={later}
          onCancel={noop}
          onDelete={later}
          txCount={12}
        />
      );
    case 'counterparty-drawer':
      return (
        <CounterpartyDrawer
          mode={{ kind: 'edit', counterparty: counterparties[0]! }}
          counterparties={counterparties}
          onSubmit={later}
          onCancel={noop}
          onDelete={later}
        />
      );
    default:
      return (
        <SummaryDashboard
          totalBalances={balancesOf(accounts.filter((a) => a.archived_at === null))}
          baseCurrency="RUB"
          monthByCurrency={
            new Map([
              ['USD', { incomeMinor: 10_000, expenseMinor: -2_000 }],
              ['EUR', { incomeMinor: 0, expenseMinor: -4_550 }],
            ])
          }
          accounts={accounts}
          categories={categories}
          counterparties={counterparties}
          monthBuckets={monthBuckets}
          donutThisMonth={buildCategoryDonutFromTotals(totals, categories)}
          recent={ops.filter((o) => o.kind !== 'transfer').slice(0, 5)}
          spentByCategoryThisMonth={spent}
          spentByCounterpartyThisMonth={new Map([['coffee', 330_000]])}
          loadDonut={async () => ({
            ...buildCategoryDonutFromTotals(totals, categories),
            otherCurrencies: new Map([
              ['USD', 2_000],
              ['EUR', 4_550],
            ]),
          })}
          loadFlow={async () => monthBuckets.slice(-6)}
          budgets={budgets}
          onNew={noop}
          onOpenOperations={noop}
          onOpenBudgets={noop}
          now={NOW}
        />
      );
  }
}

const root = document.getElementById('root');
if (!root) throw new Error('no root');
createRoot(root).render(
  <ThemeProvider adapter={themeAdapter}>
    <LocaleProvider adapter={localeAdapter}>
      <Suspense fallback={<MinimalLoader />}>
        <div className="app-shell" style={{ display: 'block' }}>
          <main className="main">
            <Screen />
          </main>
        </div>
      </Suspense>
    </LocaleProvider>
  </ThemeProvider>,
);
