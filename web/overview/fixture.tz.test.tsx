// @vitest-environment happy-dom
// A small hand-made book checked figure by figure against sums written out here: two currencies,
// a same-book transfer, a cross-book transfer, a closed planned payment, a deleted operation, and
// operations on both sides of a month's end in local time.
import { answerMediaQueries } from '@base/testing-media';
import { createAccount, listAccounts } from '@repositories/accounts';
import { createBook } from '@repositories/books';
import { createCategory, listCategories } from '@repositories/categories';
import { closeOnePlanned, createPlannedTransaction } from '@repositories/planned-payments';
import type { Db } from '@repositories/statements';
import { contexts, freshDb, seedTestCurrencies } from '@repositories/testing';
import { createTransaction, softDeleteTransaction } from '@repositories/transaction-writes';
import {
  balanceMovements,
  categoryTotals,
  listTransactions,
  monthlyTotals,
  sumBalancesByAccount,
} from '@repositories/transactions';
import { createCrossBookTransfer } from '@repositories/transfer-crossbook';
import { createTransfer } from '@repositories/transfers';
import { cleanup, render, screen } from '@testing-library/react';
import { loadNamespace, translatorFor } from '@ui/i18n/runtime';
import { type Bucket, monthTotalsToBuckets } from '@ui/index';
import { Suspense } from 'react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { loadAccountFlow, loadAccountMonthFigures } from '../shell/loaders/account-detail';
import { accountMonthFigures } from './AccountDetailScreen';
import { computeAccountTrend, loadAccountBalanceTrend } from './accounts';
import { defaultPeriodState, loadAnalyticsData } from './analytics';
import { budgetTotals } from './BudgetsScreen';
import { budgetRowState, buildBudgetRows } from './budget-rows';
import { bucketsFromOperations, FLOW_PERIODS } from './cash-flow-buckets';
import { expenseDonut, loadFlow } from './loaders';
import { SummaryDashboard, summaryFigures } from './SummaryDashboard';

const at = (m: number, d: number, h = 12, min = 0) => new Date(2026, m - 1, d, h, min).getTime();
const NOW = at(3, 15, 12);

interface Fixture {
  db: Db;
  bookId: string;
  otherBookId: string;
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
  const cash = await acc('Нал', 'cash', 'RUB', 0);
  const usd = await acc('Доллары', 'bank', 'USD', 10_000);
  const dacha = await acc('Дача', 'card', 'RUB', 0, other.id);
  const cat = (name: string, kind: 'expense' | 'income', parentId: string | null = null) =>
    createCategory(db, { bookId: book.id, name, kind, parentId }, ctx());
  const food = await cat('Еда', 'expense');
  const cafe = await cat('Кафе', 'expense', food.id);
  const salary = await cat('Зарплата', 'income');
  const transport = await cat('Транспорт', 'expense');
  const op = (
    accountId: string,
    kind: 'income' | 'expense',
    amount: number,
    currency: string,
    when: number,
    categoryId: string,
  ) =>
    createTransaction(
      db,
      { bookId: book.id, accountId, kind, amountMinor: amount, currency, occurredAt: when, categoryId },
      ctx(),
    );
  // Half an hour either side of the end of February.
  await op(card.id, 'expense', 150_000, 'RUB', at(2, 28, 23, 30), cafe.id);
  await op(card.id, 'income', 5_000_000, 'RUB', at(3, 1, 0, 30), salary.id);
  await createTransfer(
    db,
    {
      bookId: book.id,
      sourceAccountId: card.id,
      targetAccountId: cash.id,
      amountSourceMinor: 500_000,
      occurredAt: at(3, 3),
    },
    ctx(),
  );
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
  await op(usd.id, 'expense', 2_000, 'USD', at(3, 5), transport.id);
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
  await op(card.id, 'expense', 70_000, 'RUB', at(3, 14), cafe.id);
  return {
    db,
    bookId: book.id,
    otherBookId: other.id,
    ids: {
      card: card.id,
      cash: cash.id,
      usd: usd.id,
      food: food.id,
      cafe: cafe.id,
      transport: transport.id,
      salary: salary.id,
    },
  };
}

// The hand computation, in minor units.
const MARCH_INCOME = 5_000_000; // salary
const MARCH_EXPENSE = 300_000 + 2_000 + 100_000 + 400_000 + 70_000; // food, USD taxi, cross-book, plan's payment, cafe
// The figures of the book count its default currency alone: the 20,00 $ taxi stays apart.
const MARCH_EXPENSE_RUB = MARCH_EXPENSE - 2_000;
const FEB_EXPENSE = 150_000;
const BALANCE = {
  card: 1_000_000 - 150_000 + 5_000_000 - 500_000 - 100_000 - 400_000 - 70_000,
  cash: 500_000 - 300_000,
  usd: 10_000 - 2_000,
};

let fx: Fixture;
beforeAll(async () => {
  fx = await buildFixture();
  await loadNamespace('ru', 'analytics');
  await loadNamespace('ru', 'summary');
}, 60_000);
afterEach(cleanup);

describe('the fixture book', () => {
  it('has the hand-computed balances; the transfer moves money, the deleted operation counts nowhere', async () => {
    const sums = await sumBalancesByAccount(fx.db, fx.bookId);
    const accounts = await listAccounts(fx.db, fx.bookId);
    const balance = (id: string) =>
      accounts.find((a) => a.id === id)!.initial_balance_minor + (sums.get(id) ?? 0);
    expect(balance(fx.ids.card!)).toBe(BALANCE.card);
    expect(balance(fx.ids.cash!)).toBe(BALANCE.cash);
    expect(balance(fx.ids.usd!)).toBe(BALANCE.usd);
  });

  it('summary: this month and the month before, split at local midnight of the 1st', async () => {
    const buckets = monthTotalsToBuckets(await monthlyTotals(fx.db, fx.bookId, 12, NOW, 'RUB'), NOW);
    const f = summaryFigures(buckets);
    expect(f.income).toBe(MARCH_INCOME);
    expect(f.expense).toBe(MARCH_EXPENSE_RUB);
    expect(f.free).toBe(MARCH_INCOME - MARCH_EXPENSE_RUB);
    expect(f.freeShare).toBe(Math.round(((MARCH_INCOME - MARCH_EXPENSE_RUB) / MARCH_INCOME) * 100));
    expect(f.prev?.income).toBe(0);
    expect(f.prev?.expense).toBe(FEB_EXPENSE);
    const march = (await loadFlow(fx.db, fx.bookId, '6m', NOW, 'RUB')).at(-1)!;
    expect([march.income, march.expense, march.transferIn, march.transferOut]).toEqual([
      MARCH_INCOME,
      MARCH_EXPENSE_RUB,
      0,
      0,
    ]);
  });

  it('summary: the donut holds the categorised rouble expenses of March, a child inside its parent', async () => {
    const cats = await listCategories(fx.db, fx.bookId);
    const d = expenseDonut(await categoryTotals(fx.db, fx.bookId, at(3, 1, 0), at(4, 1, 0), 'RUB'), cats);
    expect(d.totalMinor).toBe(300_000 + 70_000 + 400_000);
    // Кафе is a child of Еда: one slice, as the budget of Еда counts it.
    expect(Object.fromEntries(d.segments.map((s) => [s.name, s.amountMinor]))).toEqual({
      Транспорт: 400_000,
      Еда: 370_000,
    });
  });

  it('summary screen shows the balance, the month figures and the change against February', async () => {
    const buckets = monthTotalsToBuckets(await monthlyTotals(fx.db, fx.bookId, 12, NOW, 'RUB'), NOW);
    const accounts = await listAccounts(fx.db, fx.bookId);
    const totals = new Map([
      ['RUB', BALANCE.card + BALANCE.cash],
      ['USD', BALANCE.usd],
    ]);
    answerMediaQueries((q) => q.includes('reduce'));
    render(
      <Suspense fallback={null}>
        <SummaryDashboard
          totalBalances={totals}
          baseCurrency="RUB"
          accounts={accounts}
          categories={[]}
          counterparties={[]}
          monthBuckets={buckets}
          donutThisMonth={{ segments: [], totalMinor: 0, state: 'empty' }}
          recent={[]}
          spentByCategoryThisMonth={new Map()}
          spentByCounterpartyThisMonth={new Map()}
          loadDonut={async () => ({ segments: [], totalMinor: 0, state: 'empty' })}
          loadFlow={async () => buckets.slice(-6)}
          budgets={[]}
          onNew={() => {}}
          onOpenOperations={() => {}}
          now={NOW}
        />
      </Suspense>,
    );
    // One sum per currency, the book's first: dollars are never added to roubles.
    expect((await screen.findByTestId('summary-balance')).textContent).toBe('49 800 ₽ · 80 $');
    expect(screen.getByTestId('kpi-income').textContent).toContain('50 000,00 ₽');
    expect(screen.getByTestId('kpi-income').textContent).toContain('—% к февралю');
    expect(screen.getByTestId('kpi-expense').textContent).toContain('8 700,00 ₽');
    expect(screen.getByTestId('kpi-expense').textContent).toContain('+480% к февралю');
    expect(screen.getByTestId('kpi-free').textContent).toContain('83% дохода');
    expect(screen.getByTestId('kpi-balance').textContent).toContain('3 счёта');
  });

  it('accounts: the trend of active accounts ends at their total and goes back by month', async () => {
    const accounts = await listAccounts(fx.db, fx.bookId);
    const trend = computeAccountTrend(accounts, await balanceMovements(fx.db, fx.bookId), NOW, '6m');
    const total = BALANCE.card + BALANCE.cash + BALANCE.usd;
    expect(trend.monthlyTotals.map((p) => p.label)).toEqual([
      'октябрь',
      'ноябрь',
      'декабрь',
      'январь',
      'февраль',
      'март',
    ]);
    expect(trend.monthlyTotals.at(-1)!.value).toBe(total);
    // The end of February: March's movements are not yet there.
    expect(trend.monthlyTotals.at(-2)!.value).toBe(1_000_000 + 10_000 - 150_000);
    // Before the accounts were opened (January) there was nothing.
    expect(trend.monthlyTotals.at(-4)!.value).toBe(0);
    expect(trend.monthNetByAccount.get(fx.ids.cash!)).toBe(BALANCE.cash);
  });

  it('accounts: the trend read through aggregates equals the one computed from every movement', async () => {
    const accounts = await listAccounts(fx.db, fx.bookId);
    const movements = await balanceMovements(fx.db, fx.bookId);
    const sums = await sumBalancesByAccount(fx.db, fx.bookId);
    const withBalances = accounts.map((a) => ({
      ...a,
      balanceMinor: a.initial_balance_minor + (sums.get(a.id) ?? 0),
    }));
    for (const [period, list] of [
      ['6m', accounts],
      ['all', withBalances],
      ['year', withBalances],
    ] as const) {
      const read = await loadAccountBalanceTrend({
        db: fx.db,
        bookId: fx.bookId,
        accounts: list,
        balanceTrendPeriod: period,
        now: NOW,
      });
      const computed = computeAccountTrend(accounts, movements, NOW, period);
      expect(read.monthlyTotals, period).toEqual(computed.monthlyTotals);
      expect(read.seriesByAccount.size, period).toBeGreaterThan(0);
      expect([...read.seriesByAccount].sort(), period).toEqual([...computed.seriesByAccount].sort());
      expect(read.monthNetByAccount, period).toEqual(computed.monthNetByAccount);
      const totalsOnly = await loadAccountBalanceTrend({
        db: fx.db,
        bookId: fx.bookId,
        accounts: list,
        balanceTrendPeriod: period,
        now: NOW,
        series: false,
      });
      expect(totalsOnly.monthlyTotals, period).toEqual(computed.monthlyTotals);
      expect(totalsOnly.seriesByAccount.size).toBe(0);
    }
  });

  it('account detail: the figures and cash flow read as sums equal those of all its operations', async () => {
    const store = { db: fx.db, book: { id: fx.bookId, kind: 'personal' } } as never;
    const plain = (bs: readonly Bucket[]) => bs.map((b) => ({ ...b, currencies: [...b.currencies].sort() }));
    for (const accountId of [fx.ids.card!, fx.ids.cash!, fx.ids.usd!]) {
      const ops = await listTransactions(fx.db, { bookId: fx.bookId, accountId, limit: 'unbounded' });
      expect(await loadAccountMonthFigures(store, accountId, NOW)).toEqual(accountMonthFigures(ops, NOW));
      for (const period of FLOW_PERIODS) {
        expect(plain(await loadAccountFlow(store, accountId, period, NOW)), period).toEqual(
          plain(bucketsFromOperations(ops, period, NOW)),
        );
      }
    }
  });

  it('budgets: a category counts its subcategories; over and calm by the status rule', async () => {
    const cats = await listCategories(fx.db, fx.bookId);
    const totals = await categoryTotals(fx.db, fx.bookId, at(3, 1, 0), at(4, 1, 0));
    const spent = new Map([...totals].filter(([, s]) => s.sumMinor < 0).map(([id, s]) => [id, -s.sumMinor]));
    const rows = buildBudgetRows(
      [
        { id: 'b1', targetType: 'category', categoryId: fx.ids.food, capMinor: 350_000 },
        { id: 'b2', targetType: 'category', categoryId: fx.ids.transport, capMinor: 500_000 },
        { id: 'b3', targetType: 'category', categoryId: 'gone', capMinor: 1 },
      ],
      cats,
      [],
      spent,
    );
    expect(rows.map((r) => [r.id, r.spentMinor])).toEqual([
      ['b2', 402_000],
      ['b1', 370_000],
    ]);
    expect(budgetRowState(370_000, 350_000)).toEqual({ percent: 106, status: 'over' });
    expect(budgetRowState(402_000, 500_000)).toEqual({ percent: 80, status: 'calm' });
    expect(budgetTotals(rows, NOW)).toEqual({
      cap: 850_000,
      spent: 772_000,
      remaining: 78_000,
      used: 91,
      daysLeft: 16,
    });
  });

  it('analytics for this month: totals, the comparison with February and the observations', async () => {
    const cats = await listCategories(fx.db, fx.bookId);
    const data = await loadAnalyticsData({
      db: fx.db,
      bookId: fx.bookId,
      periodState: { ...defaultPeriodState(NOW), period: 'this-month' },
      categories: cats,
      counterparties: [],
      now: NOW,
      t: translatorFor('ru'),
    });
    expect(data.currentTotals.incomeMinor).toBe(MARCH_INCOME);
    expect(data.currentTotals.expenseMinor).toBe(MARCH_EXPENSE);
    expect(data.currentTotals.count).toBe(6);
    expect(data.previousTotals?.expenseMinor).toBe(FEB_EXPENSE);
    expect(Object.fromEntries([...data.currentTotals.byCategoryExpense].map(([k, v]) => [k, v.sum]))).toEqual(
      {
        [fx.ids.food!]: 300_000,
        [fx.ids.cafe!]: 70_000,
        [fx.ids.transport!]: 402_000,
        __none__: 100_000,
      },
    );
    expect(data.compareRows.map((r) => [r.name, r.prevMinor, r.curMinor])).toEqual([
      ['Транспорт', 0, 402_000],
      ['Еда', 0, 300_000],
      ['Кафе', 150_000, 70_000],
      ['Без категории', 0, 100_000],
    ]);
    expect(data.labels.compareTitle).toBe('Расходы: март к февралю');
    // The expense structure adds up to the month's expense, the part without category included.
    expect(data.donutExpenseByCat.totalMinor).toBe(MARCH_EXPENSE);
    expect(data.donutExpenseByCat.segments.at(-1)).toMatchObject({
      name: 'Без категории',
      amountMinor: 100_000,
    });
    expect(data.monthlyBuckets).toHaveLength(15);
    expect(data.observations).toEqual([
      { big: '−53%', text: 'снизились траты на «Кафе» к февралю' },
      { big: '83%', text: 'дохода уходит в сбережения за Март 2026' },
      { big: '581 ₽', text: 'средний расход в день за Март 2026' },
      { big: 'Четверг', text: 'день максимальных трат — в среднем 2.0k\u00a0₽' },
      { big: '6', text: '6 операций за Март 2026' },
      { big: '+481%', text: 'больше расходов, чем за февраль' },
    ]);
  });

  it('analytics for the last 7 days compares with the 7 days that end where they begin', async () => {
    const cats = await listCategories(fx.db, fx.bookId);
    const data = await loadAnalyticsData({
      db: fx.db,
      bookId: fx.bookId,
      periodState: { ...defaultPeriodState(NOW), period: '7d' },
      categories: cats,
      counterparties: [],
      now: NOW,
      t: translatorFor('ru'),
    });
    // Current: from 8 March 12:00; previous: 1 March 12:00 to 8 March 12:00.
    expect(data.currentTotals.expenseMinor).toBe(300_000 + 400_000 + 70_000);
    expect(data.previousTotals?.expenseMinor).toBe(100_000 + 2_000);
    expect(data.previousTotals?.incomeMinor).toBe(0);
  });
});
