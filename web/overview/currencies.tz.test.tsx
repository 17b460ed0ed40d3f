// @vitest-environment happy-dom
// A book kept in roubles, dollars and euros, with transfers within one currency, across two at a
// rate, and out to another book. Every figure below is computed by hand here and read back from the
// screens as they render the loader's data: no figure may add amounts of different currencies.
import { answerMediaQueries } from '@base/testing-media';
import { createAccount } from '@repositories/accounts';
import { createBook } from '@repositories/books';
import { createBudget } from '@repositories/budgets';
import { createCategory, listCategories } from '@repositories/categories';
import { createCounterparty } from '@repositories/counterparties';
import { closeOnePlanned, createPlannedTransaction } from '@repositories/planned-payments';
import type { Db } from '@repositories/statements';
import { contexts, freshDb, seedTestCurrencies } from '@repositories/testing';
import { createTransaction, softDeleteTransaction } from '@repositories/transaction-writes';
import { listTransactions } from '@repositories/transactions';
import { createCrossBookTransfer } from '@repositories/transfer-crossbook';
import { createTransfer } from '@repositories/transfers';
import { cleanup, render, screen, within } from '@testing-library/react';
import { loadNamespace, translatorFor } from '@ui/i18n/runtime';
import { DEFAULT_OPERATIONS_FILTER, formatCurrencyTotals, monthTotalsToBuckets } from '@ui/index';
import { Suspense } from 'react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { dayBuckets, dayHeat, heatLimits, monthBucket } from '../operations/calendar-model';
import { OperationsTable } from '../operations/OperationsTable';
import { createGeneration, createScope } from '../shell/lifecycle';
import { loadDeferredSlices, reloadBookData, reloadBooks } from '../shell/loaders/book';
import { createAppStore, DEFERRED_SLICES, initialAppState } from '../shell/state';
import { sidebarBookHint } from '../shell/tabs';
import { AccountsScreen } from './AccountsScreen';
import { AnalyticsView } from './AnalyticsScreen';
import { loadAccountBalanceTrend } from './accounts';
import { defaultPeriodState, loadAnalyticsData } from './analytics';
import { BudgetsScreen } from './BudgetsScreen';
import { expenseDonut, loadDonut, otherCurrencyExpense } from './loaders';
import { SummaryDashboard } from './SummaryDashboard';
import { CategoriesScreen, CounterpartiesScreen } from './TreeScreens';

const at = (m: number, d: number, h = 12, min = 0) => new Date(2026, m - 1, d, h, min).getTime();
const NOW = at(3, 15, 12);

// ---- The hand computation, in minor units (RUB is the book's default currency).
// Card (RUB, opened 10 Jan with 10 000,00): −1 500 cafe (28 Feb), +50 000 salary, −5 000 to cash,
//   −1 000 to the other book, −4 000 planned transport, −700 cafe, −9 000 to the dollar account.
// Cash (RUB, opened 2 Mar with 20 000,00): +5 000 from the card, −3 000 food.
// Dollars (USD, 100,00): +100,00 from the card at 90, −20,00 transport.
// Euros (EUR, 50,00): +10,00 salary.
const CARD = 1_000_000 - 150_000 + 5_000_000 - 500_000 - 100_000 - 400_000 - 70_000 - 900_000; // 3 880 000
const CASH = 2_000_000 + 500_000 - 300_000; // 2 200 000
const USD = 10_000 + 10_000 - 2_000; // 18 000
const EUR = 5_000 + 1_000; // 6 000
const TABLE = {
  balances: '60 800,00 ₽ · 180,00 $ · 60,00 €', // CARD + CASH; USD; EUR
  heroRounded: '60 800 ₽ · 180 $ · 60 €',
  marchIncome: '50 000,00 ₽', // the salary; the 10 € stay apart
  marchIncomeOthers: 'и 10,00 € в других валютах',
  marchExpense: '8 700,00 ₽', // food 3 000 + cross-book 1 000 + planned 4 000 + cafe 700
  marchExpenseOthers: 'и 20,00 $ в других валютах',
  marchFree: '41 300,00 ₽', // 50 000 − 8 700
  freeOthers: 'и −20,00 $ · 10,00 € в других валютах', // the currency list's order: $ before €
  // The donut rolls Кафе into Еда: 3 000 + 700; Транспорт 4 000; the cross-book transfer has no
  // category: its 1 000 is the part without one, so the parts add up to March's 8 700.
  donut: { Транспорт: 400_000, Еда: 370_000, 'Без категории': 100_000 },
  accountsDelta: '+32 300,00 ₽ за месяц', // March's operations of the RUB accounts; cash's opening is no movement
  trendMarch: CARD + CASH, // 6 080 000
  trendFebruary: 1_000_000 - 150_000, // the card alone: cash opened in March
  sections: { card: '38 800,00 ₽', cash: '22 000,00 ₽', bank: '180,00 $ · 60,00 €' },
  usdDay14: '−20,00 $', // the transfer in is no income
  bookDay14: '−700,00 ₽ · −20,00 $', // the 9 000 ₽ → 100 $ transfer counts on neither side
  bookDay4: '−1 000,00 ₽', // the transfer to the other book only: this book's expense
  calendarNetMarch: 5_000_000 - 870_000,
  counterparty: {
    income: '+50 000,00 ₽',
    expense: '—',
    net: '+50 000,00 ₽',
    others: 'и +10,00 € в других валютах',
  },
  transportAllTime: '4 000,00 ₽',
  transportOthers: 'и 20,00 $ в других валютах',
  budgets: { food: '3 700,00 ₽ / 3 500,00 ₽', transportUsd: '20,00 $ / 50,00 $' },
  bookCard: '60 800,00 ₽ · 180,00 $ · 60,00 €',
  sidebar: '4 счёта · ₽ · $ · €',
};

interface Fixture {
  db: Db;
  book: { id: string; name: string; kind: string; default_currency: string };
  ids: Record<string, string>;
}

async function buildFixture(): Promise<Fixture> {
  const db = await freshDb();
  const { ctx, at: setAt } = contexts();
  setAt(at(1, 10));
  await seedTestCurrencies(db, ctx);
  const book = await createBook(db, { name: 'Семья', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
  const other = await createBook(db, { name: 'Дача', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
  const acc = (
    name: string,
    kind: 'card' | 'cash' | 'bank',
    currency: string,
    initial: number,
    bookId = book.id,
  ) => createAccount(db, { bookId, name, kind, currency, initialBalanceMinor: initial }, ctx());
  const card = await acc('Карта', 'card', 'RUB', 1_000_000);
  const usd = await acc('Доллары', 'bank', 'USD', 10_000);
  const eur = await acc('Евро', 'bank', 'EUR', 5_000);
  const dacha = await acc('Дача', 'card', 'RUB', 0, other.id);
  const cat = (name: string, kind: 'expense' | 'income', parentId: string | null = null) =>
    createCategory(db, { bookId: book.id, name, kind, parentId }, ctx());
  const food = await cat('Еда', 'expense');
  const cafe = await cat('Кафе', 'expense', food.id);
  const salary = await cat('Зарплата', 'income');
  const transport = await cat('Транспорт', 'expense');
  const work = await createCounterparty(db, { bookId: book.id, name: 'Работа' }, ctx());
  const op = (
    accountId: string,
    kind: 'income' | 'expense',
    amount: number,
    currency: string,
    when: number,
    categoryId: string,
    counterpartyId: string | null = null,
  ) =>
    createTransaction(
      db,
      {
        bookId: book.id,
        accountId,
        kind,
        amountMinor: amount,
        currency,
        occurredAt: when,
        categoryId,
        counterpartyId,
      },
      ctx(),
    );
  await op(card.id, 'expense', 150_000, 'RUB', at(2, 28, 23, 30), cafe.id);
  await op(card.id, 'income', 5_000_000, 'RUB', at(3, 1, 0, 30), salary.id, work.id);
  setAt(at(3, 2));
  const cash = await acc('Нал', 'cash', 'RUB', 2_000_000);
  const transfer = (from: string, to: string, amount: number, when: number, target?: number) =>
    createTransfer(
      db,
      {
        bookId: book.id,
        sourceAccountId: from,
        targetAccountId: to,
        amountSourceMinor: amount,
        ...(target !== undefined ? { amountTargetMinor: target, exchangeRate: '90' } : {}),
        occurredAt: when,
      },
      ctx(),
    );
  await transfer(card.id, cash.id, 500_000, at(3, 3));
  await createCrossBookTransfer(
    db,
    {
      sourceBookId: book.id,
      targetBookId: other.id,
      sourceAccountId: card.id,
      targetAccountId: dacha.id,
      amountMinor: 100_000,
      occurredAt: at(3, 4),
    },
    ctx(),
  );
  await op(eur.id, 'income', 1_000, 'EUR', at(3, 7), salary.id, work.id);
  const deleted = await op(cash.id, 'expense', 999_900, 'RUB', at(3, 8), food.id);
  await softDeleteTransaction(db, deleted.id, ctx());
  await op(cash.id, 'expense', 300_000, 'RUB', at(3, 10), food.id);
  const plan = await createPlannedTransaction(
    db,
    {
      bookId: book.id,
      accountId: card.id,
      kind: 'expense',
      amountMinor: 400_000,
      currency: 'RUB',
      occurredAt: at(3, 12),
      expectedAt: at(3, 12),
      categoryId: transport.id,
    },
    ctx(),
  );
  setAt(at(3, 12, 9));
  await closeOnePlanned(db, book.id, plan.id, ctx());
  setAt(at(3, 14));
  await op(card.id, 'expense', 70_000, 'RUB', at(3, 14, 10), cafe.id);
  await transfer(card.id, usd.id, 900_000, at(3, 14, 11), 10_000);
  await op(usd.id, 'expense', 2_000, 'USD', at(3, 14, 12), transport.id);
  await createBudget(
    db,
    {
      bookId: book.id,
      subject: { kind: 'category', categoryId: food.id },
      limitMinor: 350_000,
      currency: 'RUB',
    },
    ctx(),
  );
  await createBudget(
    db,
    {
      bookId: book.id,
      subject: { kind: 'category', categoryId: transport.id },
      limitMinor: 5_000,
      currency: 'USD',
    },
    ctx(),
  );
  return {
    db,
    book: { id: book.id, name: book.name, kind: 'personal', default_currency: 'RUB' },
    ids: { card: card.id, cash: cash.id, usd: usd.id, eur: eur.id, transport: transport.id, work: work.id },
  };
}

let fx: Fixture;
let state: ReturnType<typeof createAppStore>;

beforeAll(async () => {
  fx = await buildFixture();
  await Promise.all(
    ['analytics', 'summary', 'budgets', 'counterparty', 'operations'].map((a) =>
      loadNamespace('ru', a as never),
    ),
  );
  const { listBudgets } = await import('@repositories/budgets');
  const { budgetViewToItem } = await import('../shell/state');
  const store = {
    db: fx.db,
    book: { ...fx.book },
    currentMemberId: null,
    ctx: () => ({}),
  } as never;
  const scope = createScope();
  state = createAppStore({ ...initialAppState('summary'), store, mode: 'ready' });
  const ctx = {
    state,
    scope,
    listGeneration: createGeneration(scope),
    dataGeneration: createGeneration(scope),
    now: () => NOW,
  };
  await reloadBookData(ctx, store, DEFAULT_OPERATIONS_FILTER);
  // As the categories and counterparties screens ask for them.
  await loadDeferredSlices(ctx, store, DEFERRED_SLICES);
  await reloadBooks(ctx, store);
  state.set({ budgets: (await listBudgets(fx.db, fx.book.id)).map(budgetViewToItem) });
  answerMediaQueries((q) => q.includes('reduce'));
}, 60_000);
afterEach(cleanup);

const text = (id: string) => screen.getByTestId(id).textContent ?? '';

describe('a book in three currencies', () => {
  it('summary: the balance per currency, the month in roubles with the others named under it', async () => {
    const s = state.get();
    const stats = s.summaryStats!;
    const cats = s.categories;
    const donut = {
      ...expenseDonut(stats.donutThisMonth, cats, -(stats.monthByCurrency.get('RUB')?.expenseMinor ?? 0)),
      otherCurrencies: otherCurrencyExpense(stats.monthByCurrency, 'RUB'),
    };
    render(
      <Suspense fallback={null}>
        <SummaryDashboard
          totalBalances={s.totalBalances}
          baseCurrency="RUB"
          monthByCurrency={stats.monthByCurrency}
          spentByCurrencyThisMonth={stats.spentByCurrencyThisMonth}
          accounts={s.accounts}
          categories={cats}
          counterparties={[]}
          monthBuckets={monthTotalsToBuckets(stats.monthBuckets, NOW)}
          donutThisMonth={donut}
          recent={[]}
          spentByCategoryThisMonth={stats.spentByCategoryThisMonth}
          spentByCounterpartyThisMonth={stats.spentByCounterpartyThisMonth}
          loadDonut={async () => donut}
          loadFlow={async () => monthTotalsToBuckets(stats.monthBuckets, NOW).slice(-6)}
          budgets={s.budgets}
          onNew={() => {}}
          onOpenOperations={() => {}}
          now={NOW}
        />
      </Suspense>,
    );
    expect((await screen.findByTestId('summary-balance')).textContent).toBe(TABLE.heroRounded);
    expect(text('kpi-balance')).toContain(TABLE.heroRounded);
    expect(text('kpi-income')).toContain(TABLE.marchIncome);
    expect(text('kpi-income')).toContain(TABLE.marchIncomeOthers);
    expect(text('kpi-expense')).toContain(TABLE.marchExpense);
    expect(text('kpi-expense')).toContain(TABLE.marchExpenseOthers);
    expect(text('kpi-free')).toContain(TABLE.marchFree);
    expect(text('kpi-free')).toContain(TABLE.freeOthers);
    expect(Object.fromEntries(donut.segments.map((x) => [x.name, x.amountMinor]))).toEqual(TABLE.donut);
    expect(text('summary-donut')).toContain(TABLE.marchExpenseOthers);
    const rows = screen.getAllByTestId('summary-budget-row').map((r) => r.textContent ?? '');
    expect(rows.some((r) => r.includes('Еда') && r.includes(TABLE.budgets.food))).toBe(true);
    expect(rows.some((r) => r.includes('Транспорт') && r.includes(TABLE.budgets.transportUsd))).toBe(true);
    // The donut read for another period answers the same way.
    const loaded = await loadDonut(
      fx.db,
      fx.book.id,
      cats,
      { fromAt: at(3, 1, 0), toAt: at(4, 1, 0) },
      'RUB',
    );
    expect(Object.fromEntries(loaded.segments.map((x) => [x.name, x.amountMinor]))).toEqual(TABLE.donut);
    expect(Object.fromEntries(loaded.otherCurrencies ?? [])).toEqual({ USD: 2_000 });
  });

  it('analytics: March in roubles, the dollars and euros apart', async () => {
    const cats = await listCategories(fx.db, fx.book.id);
    const data = await loadAnalyticsData({
      db: fx.db,
      bookId: fx.book.id,
      periodState: { ...defaultPeriodState(NOW), period: 'this-month' },
      categories: cats,
      counterparties: [],
      now: NOW,
      t: translatorFor('ru'),
      currency: 'RUB',
    });
    expect(data.currentTotals.incomeMinor).toBe(5_000_000);
    expect(data.currentTotals.expenseMinor).toBe(870_000);
    expect(data.previousTotals?.expenseMinor).toBe(150_000);
    expect(Object.fromEntries(data.donutExpenseByCat.segments.map((x) => [x.name, x.amountMinor]))).toEqual({
      ...TABLE.donut,
      'Без категории': 100_000,
    });
    render(
      <Suspense fallback={null}>
        <AnalyticsView
          categories={cats}
          counterparties={[]}
          data={data}
          externalPeriod={{ ...defaultPeriodState(NOW), period: 'this-month' }}
        />
      </Suspense>,
    );
    expect(await screen.findByTestId('analytics-income')).toHaveProperty('textContent');
    expect(text('analytics-income')).toContain(TABLE.marchIncome);
    expect(text('analytics-income')).toContain(TABLE.marchIncomeOthers);
    expect(text('analytics-expense')).toContain(TABLE.marchExpense);
    expect(text('analytics-expense')).toContain(TABLE.marchExpenseOthers);
  });

  it('accounts: the totals per currency and the month moved by operations only', async () => {
    const s = state.get();
    const trend = await loadAccountBalanceTrend({
      db: fx.db,
      bookId: fx.book.id,
      accounts: s.accounts,
      now: NOW,
      currency: 'RUB',
    });
    expect(trend.monthlyTotals.at(-1)!.value).toBe(TABLE.trendMarch);
    expect(trend.monthlyTotals.at(-2)!.value).toBe(TABLE.trendFebruary);
    render(
      <AccountsScreen
        accounts={s.accounts}
        baseCurrency="RUB"
        monthlyTotals={trend.monthlyTotals}
        monthNetByAccount={trend.monthNetByAccount}
        onAdd={() => {}}
        onEdit={() => {}}
      />,
    );
    expect(text('accounts-total')).toBe(TABLE.balances);
    expect(text('accounts-subtitle')).toContain(TABLE.balances);
    expect(text('accounts-delta')).toBe(TABLE.accountsDelta);
    for (const [kind, total] of Object.entries(TABLE.sections))
      expect(
        within(screen.getByTestId(`accounts-section-${kind}`)).getByTestId('accounts-section-total')
          .textContent,
      ).toBe(` · ${total}`);
    // The trend is drawn in roubles; the others are named under it.
    expect(screen.getByTestId('other-currencies').textContent).toBe('и 180,00 $ · 60,00 € в других валютах');
  });

  it('list and account detail: a day totals its income and expense per currency, transfers on neither side', async () => {
    const s = state.get();
    const rows = await listTransactions(fx.db, { bookId: fx.book.id, limit: 'unbounded' });
    const table = (accountId: string | null) =>
      render(
        <Suspense fallback={null}>
          <OperationsTable
            book={fx.book as never}
            accounts={s.accounts}
            categories={s.categories}
            counterparties={s.counterparties}
            transactions={accountId ? rows.filter((r) => r.account_id === accountId) : rows}
            filter={{ ...DEFAULT_OPERATIONS_FILTER, accountId: accountId ?? 'all' }}
            onFilterChange={() => {}}
            onEdit={() => {}}
            crossBookIds={s.crossBookTransactionIds}
            {...(accountId ? { accountFixed: true } : {})}
            now={NOW}
          />
        </Suspense>,
      );
    const dayTotals = async () =>
      Object.fromEntries(
        (await screen.findAllByTestId('ops-day')).map((d) => [
          d.firstChild?.textContent,
          within(d).getByTestId('ops-day-total').textContent,
        ]),
      );
    table(null);
    const book = await dayTotals();
    expect(book['Вчера']).toBe(TABLE.bookDay14);
    expect(book['4 марта, ср']).toBe(TABLE.bookDay4);
    expect(book['7 марта, сб']).toBe('+10,00 €');
    cleanup();
    table(fx.ids.usd!);
    const usd = await dayTotals();
    expect(usd['Вчера']).toBe(TABLE.usdDay14);
  });

  it('calendar: a day is coloured by its roubles gained or lost, dollars never added', async () => {
    const rows = await listTransactions(fx.db, { bookId: fx.book.id, limit: 'unbounded' });
    const buckets = dayBuckets(rows, 'RUB');
    const limits = heatLimits(rows, 'RUB');
    const day = (d: number) => buckets.get(new Date(2026, 2, d).getTime())!;
    expect(dayHeat(day(1), limits).tone).toBe('income');
    expect(day(14)).toMatchObject({ spend: 70_000, income: 0 });
    expect(dayHeat(day(14), limits).tone).toBe('spend');
    // The euro salary is no rouble income: the day stays plain.
    expect(day(7)).toMatchObject({ spend: 0, income: 0 });
    expect(dayHeat(day(7), limits).tone).toBeNull();
    const march = monthBucket(buckets, new Date(2026, 2, 1).getTime(), NOW);
    expect(march.income - march.spend).toBe(TABLE.calendarNetMarch);
  });

  it('counterparties and categories: each figure in its column, other currencies named apart', async () => {
    const s = state.get();
    const stats = s.summaryStats!;
    render(
      <Suspense fallback={null}>
        <CounterpartiesScreen
          counterparties={s.counterparties as never}
          baseCurrency="RUB"
          statsByCpMonth={stats.counterpartyStatsThisMonth}
          statsByCpAllTime={stats.counterpartyStatsAllTime}
          byCurrencyAllTime={stats.counterpartyByCurrencyAllTime}
          onAdd={() => {}}
          onEdit={() => {}}
          now={NOW}
        />
      </Suspense>,
    );
    const row = (await screen.findAllByTestId('tree-row')).find((r) => r.textContent?.includes('Работа'))!;
    const cells = [...row.querySelectorAll('td')].map((c) => c.firstChild?.textContent);
    expect(cells.slice(2)).toEqual([
      TABLE.counterparty.income,
      TABLE.counterparty.expense,
      TABLE.counterparty.net,
    ]);
    expect(within(row).getByTestId('other-currencies').textContent).toBe(TABLE.counterparty.others);
    cleanup();
    render(
      <CategoriesScreen
        categories={s.categories}
        baseCurrency="RUB"
        statsByCategoryMonth={stats.categoryStatsThisMonth}
        statsByCategoryAllTime={stats.categoryStatsAllTime}
        byCurrencyAllTime={stats.categoryByCurrencyAllTime}
        onAdd={() => {}}
        onEdit={() => {}}
        now={NOW}
      />,
    );
    const transport = screen.getAllByTestId('tree-row').find((r) => r.textContent?.includes('Транспорт'))!;
    expect(within(transport).getByTestId('tree-sum').textContent).toContain(TABLE.transportAllTime);
    expect(within(transport).getByTestId('other-currencies').textContent).toBe(TABLE.transportOthers);
  });

  it('budgets: each budget counts its own currency', async () => {
    const s = state.get();
    const stats = s.summaryStats!;
    render(
      <Suspense fallback={null}>
        <BudgetsScreen
          categories={s.categories}
          counterparties={[]}
          baseCurrency="RUB"
          spentByCategory={stats.spentByCategoryThisMonth}
          spentByCounterparty={stats.spentByCounterpartyThisMonth}
          spentByCurrency={stats.spentByCurrencyThisMonth}
          budgets={s.budgets}
          onAdd={() => {}}
          onEdit={() => {}}
          now={NOW}
        />
      </Suspense>,
    );
    const page = (await screen.findByTestId('budgets-screen')).textContent ?? '';
    expect(page).toContain(TABLE.budgets.food);
    expect(page).toContain(TABLE.budgets.transportUsd);
  });

  it('book card and sidebar: one sum per currency, every currency named', () => {
    const s = state.get();
    const summary = s.bookSummaries.get(fx.book.id)!;
    expect(formatCurrencyTotals(summary.totals, 'RUB')).toBe(TABLE.bookCard);
    const live = s.accounts.filter((a) => a.archived_at === null);
    expect(
      sidebarBookHint(
        live.length,
        'RUB',
        live.map((a) => a.currency),
      ),
    ).toBe(TABLE.sidebar);
    expect(Object.fromEntries(s.totalBalances)).toEqual({ RUB: CARD + CASH, USD, EUR });
  });
});
