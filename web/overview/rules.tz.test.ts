// The overview screens' rules that a figure or a refusal depends on.

import { buildTree } from '@ui/index';
import { describe, expect, it } from 'vitest';
import { buildAccountPayload } from './AccountDrawer';
import { applyDrop, computeAccountTrend, niceCeil } from './accounts';
import {
  analyticsCustomRange,
  buildAnalyticsObservations,
  defaultPeriodState,
  previousCustom,
  previousRange,
  withUncategorized,
} from './analytics';
import { parseBudgetAmount } from './BudgetDrawer';
import { budgetRowState } from './budget-rows';
import { parseCashbackLimit, parseCashbackPct } from './CashbackDrawer';
import { groupCashbackRules, pctText } from './CashbackScreen';
import { bucketsFromOperations } from './cash-flow-buckets';
import { computeCounterpartyStats } from './counterparty-stats';
import { donutRange, greetingKey } from './SummaryDashboard';
import { categoryDeleteBlock } from './TreeDrawers';
import { counterpartyTrees, filterTree } from './trees';

const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();

describe('summary', () => {
  it.each([
    [4, 59, 'night'],
    [5, 0, 'morning'],
    [17, 59, 'day'],
    [18, 0, 'evening'],
  ])('at %i:%i the greeting is %s', (h, m, key) => {
    expect(greetingKey(new Date(2026, 0, 1, h, m).getHours())).toBe(`summary.greeting.${key}`);
  });

  it.each([
    [125_000, 100_000, 120, 'over'],
    [90_000, 100_000, 90, 'edge'],
    [50_000, 0, 0, 'calm'],
    [0, 0, 0, 'calm'],
  ])('spent %i of cap %i: %i%% %s', (spent, cap, percent, status) => {
    expect(budgetRowState(spent, cap)).toEqual({ percent, status });
  });

  it('the donut ranges end tomorrow; 7 days hold today and the seven before', () => {
    const now = at(2026, 3, 15, 15);
    expect(donutRange('7d', now, '', '')).toEqual({ fromAt: at(2026, 3, 8, 0), toAt: at(2026, 3, 16, 0) });
    expect(donutRange('all', now, '', '')).toEqual({ fromAt: 0, toAt: at(2026, 3, 16, 0) });
    expect(donutRange('custom', now, '2026-03-10', '2026-03-05')).toEqual({
      fromAt: at(2026, 3, 10, 0),
      toAt: at(2026, 3, 10, 0),
    });
  });

  it('the cash flow over all time with operations since seven years ago shows 60 months', () => {
    const now = at(2026, 3, 15);
    const ops = [{ occurred_at: at(2019, 1, 5), amount_minor: -100, kind: 'expense' }];
    expect(bucketsFromOperations(ops, 'all', now)).toHaveLength(60);
    expect(bucketsFromOperations([], 'all', now)).toHaveLength(12);
  });
});

describe('accounts', () => {
  const acc = (id: string, kind: string) => ({ id, kind });
  const sections = [
    { kind: 'card', accounts: [acc('a', 'card'), acc('b', 'card'), acc('c', 'card')] },
    { kind: 'savings', accounts: [acc('s', 'savings')] },
  ];

  it('the first card dropped on the right half of the third goes third', () => {
    expect(applyDrop(sections, 'a', { kind: 'card', beforeId: null, afterId: 'c' }).map((x) => x.id)).toEqual(
      ['b', 'c', 'a', 's'],
    );
  });

  it('a card dropped into the savings section takes its kind', () => {
    expect(applyDrop(sections, 'b', { kind: 'savings', beforeId: null, afterId: null })).toEqual([
      { id: 'a', kind: 'card' },
      { id: 'c', kind: 'card' },
      { id: 's', kind: 'savings' },
      { id: 'b', kind: 'savings' },
    ]);
  });

  it('the trend over all time is clamped at 60 months; one movement gives no sparkline', () => {
    const now = at(2026, 3, 15);
    const accounts = [{ id: 'x', initial_balance_minor: 0, archived_at: null, created_at: at(2019, 1, 1) }];
    const moves = [{ accountId: 'x', occurredAt: at(2019, 7, 1), amountMinor: 500 }];
    const t = computeAccountTrend(accounts, moves, now, 'all');
    expect(t.monthlyTotals).toHaveLength(60);
    expect(t.seriesByAccount.has('x')).toBe(false);
  });

  it('an opening balance counts from before the first operation, even when the account was entered later', () => {
    const now = at(2026, 3, 15);
    // Entered this month with 1 000,00 opening balance, operations back-dated to January.
    const accounts = [
      { id: 'x', initial_balance_minor: 100_000, archived_at: null, created_at: at(2026, 3, 10) },
      { id: 'y', initial_balance_minor: 5_000, archived_at: null, created_at: at(2026, 2, 1) },
    ];
    const moves = [
      { accountId: 'x', occurredAt: at(2026, 1, 20), amountMinor: -30_000 },
      { accountId: 'x', occurredAt: at(2026, 3, 5), amountMinor: 2_000 },
    ];
    const values = computeAccountTrend(accounts, moves, now, '6m').monthlyTotals.map((p) => p.value);
    // Nothing before x's first operation; y's balance from the month it was entered.
    expect(values).toEqual([0, 0, 0, 70_000, 75_000, 77_000]);
  });

  it.each([
    [0, 100],
    [37, 40],
    [180, 200],
    [930, 1000],
    [9_100, 9_500],
    [12_300, 15_000],
  ])('the axis top over %i is %i', (v, top) => {
    expect(niceCeil(v)).toBe(top);
  });

  it('the drawer refuses what it cannot read and keeps a limit of 0 as none', () => {
    const base = {
      name: 'Кредитка',
      kind: 'credit' as const,
      currency: 'RUB',
      color: 'wine',
      initial: '',
      rate: '',
      limit: '0',
    };
    const ok = buildAccountPayload(base, null);
    expect(ok.ok && ok.payload.creditLimitMinor).toBe(null);
    expect(buildAccountPayload({ ...base, name: '  ' }, null)).toMatchObject({ ok: false, field: 'name' });
    expect(buildAccountPayload({ ...base, initial: '12,345' }, null)).toMatchObject({
      ok: false,
      error: 'Невалидный начальный баланс',
    });
    const existing = {
      id: 'a',
      name: 'Карта',
      kind: 'card',
      currency: 'RUB',
      color: null,
      initial_balance_minor: 0,
      credit_limit_minor: null,
      archived_at: null,
    };
    const usd = { ...base, kind: 'card' as const, currency: 'USD' };
    expect(buildAccountPayload(usd, existing)).toMatchObject({
      ok: false,
      error: 'Укажите курс конвертации',
    });
    expect(buildAccountPayload({ ...usd, rate: '-2' }, existing)).toMatchObject({
      ok: false,
      error: 'Курс должен быть положительным числом',
    });
    expect(buildAccountPayload({ ...usd, rate: '93,5' }, existing)).toMatchObject({
      ok: true,
      payload: { conversionRate: '93.5' },
    });
  });
});

describe('analytics', () => {
  it('a category donut holds what has no category as a part of its own; all-uncategorised is not empty', () => {
    const food = { id: 'f', name: 'Еда', color: '#000', amountMinor: 3_000, pct: 100 };
    const mixed = withUncategorized({ segments: [food], totalMinor: 3_000, state: 'data' }, 12_000);
    expect(mixed.totalMinor).toBe(12_000);
    expect(mixed.segments.map((x) => [x.name, x.amountMinor, x.pct])).toEqual([
      ['Еда', 3_000, 25],
      ['Без категории', 9_000, 75],
    ]);
    const none = withUncategorized({ segments: [], totalMinor: 0, state: 'empty' }, 5_000);
    expect(none).toMatchObject({ state: 'data', totalMinor: 5_000 });
    const whole = { segments: [food], totalMinor: 3_000, state: 'data' as const };
    expect(withUncategorized(whole, 3_000)).toBe(whole);
  });

  it('week 1 compares with the last ISO week of the year before', () => {
    const s = { ...defaultPeriodState(at(2026, 1, 10)), period: 'custom' as const };
    s.analyticsCustom = { ...s.analyticsCustom, granularity: 'week', year: 2021, weekIndex: 1 };
    expect(previousCustom(s.analyticsCustom)).toMatchObject({ year: 2020, weekIndex: 53 });
    expect(new Date(analyticsCustomRange(s.analyticsCustom).fromAt).getDate()).toBe(4);
  });

  it('the previous 30 days end where the current ones begin', () => {
    const now = at(2026, 3, 15);
    const prev = previousRange({ ...defaultPeriodState(now), period: '30d' }, now)!;
    expect(prev.toAt).toBe(now - 30 * 86_400_000);
    expect(prev.toAt! - prev.fromAt!).toBe(30 * 86_400_000);
  });

  it('fewer than five operations in both periods give no observations', () => {
    const totals = { incomeMinor: 100, expenseMinor: 50, count: 2, byCategoryExpense: new Map() };
    const labels = {
      short: 's',
      long: 'l',
      prevShort: 'p',
      compareTitle: '',
      donutSub: '',
      barsByDays: false,
    };
    const obs = buildAnalyticsObservations({
      cur: totals,
      prev: { ...totals, count: 2 },
      rows: [],
      labels,
      range: { fromAt: 0, toAt: 1 },
      current: {},
      now: 0,
      busiest: null,
      categoryName: () => '',
      t: (k) => k,
    });
    expect(obs).toEqual([]);
  });

  it.each([
    ['ru', '12\u00a0004'],
    ['en', '12,004'],
  ])('a count of operations stands in the digit groups of %s, as the sentence beside it', (locale, big) => {
    const totals = { incomeMinor: 0, expenseMinor: 0, count: 12_004, byCategoryExpense: new Map() };
    const labels = {
      short: 's',
      long: 'l',
      prevShort: null,
      compareTitle: '',
      donutSub: '',
      barsByDays: false,
    };
    const obs = buildAnalyticsObservations({
      cur: totals,
      prev: null,
      rows: [],
      labels,
      range: { fromAt: 0, toAt: 1 },
      current: { fromAt: 0, toAt: 1 },
      now: 0,
      busiest: null,
      categoryName: () => '',
      t: (k) => k,
      locale,
    });
    expect(obs.map((o) => o.big)).toEqual([big]);
  });
});

describe('categories and counterparties', () => {
  const c = (id: string, name: string, parent: string | null = null, kind = 'expense') => ({
    id,
    name,
    kind,
    parent_id: parent,
    icon: null,
    color: null,
  });

  it('searching "каф" keeps Еда with only Кафе under it', () => {
    const rows = [
      c('food', 'Еда'),
      c('cafe', 'Кафе', 'food'),
      c('shop', 'Магазин', 'food'),
      c('car', 'Авто'),
    ];
    const found = filterTree(buildTree(rows), 'каф');
    expect(found.map((n) => [n.row.name, n.children.map((k) => k.row.name)])).toEqual([['Еда', ['Кафе']]]);
  });

  it('a category with subcategories, or the only one of its kind with operations, cannot be deleted', () => {
    const rows = [
      c('food', 'Еда'),
      c('cafe', 'Кафе', 'food'),
      c('bar', 'Бар', 'food'),
      c('salary', 'Зарплата', null, 'income'),
    ];
    expect(categoryDeleteBlock(rows[0]!, rows, 0)).toBe('Сначала удалите подкатегории (2): «Бар», «Кафе».');
    expect(categoryDeleteBlock(rows[3]!, rows, 3)).toBe(
      'Нет другой категории типа «Доход» — сначала создайте, чтобы перенести в неё операции.',
    );
    expect(categoryDeleteBlock(rows[3]!, rows, 0)).toBe(null);
  });

  it('a favourite counterparty comes first whatever its name; an orphan is a root', () => {
    const cps = [
      { id: 'a', name: 'Аптека', parent_id: null, is_favorite: false },
      { id: 'z', name: 'Яндекс', parent_id: null, is_favorite: true },
      { id: 'o', name: 'Орфан', parent_id: 'gone', is_favorite: false },
    ];
    expect(counterpartyTrees(cps).map((n) => n.row.id)).toEqual(['z', 'a', 'o']);
  });

  it('counterparty statistics add income and expense per counterparty', () => {
    const stats = computeCounterpartyStats([
      { counterparty_id: 'x', amount_minor: 500 },
      { counterparty_id: 'x', amount_minor: -200 },
      { counterparty_id: null, amount_minor: -1 },
    ]);
    expect([...stats.values()]).toEqual([
      { counterpartyId: 'x', txCount: 2, totalIncomeMinor: 500, totalExpenseMinor: -200 },
    ]);
  });
});

describe('budgets and cashback', () => {
  it.each([
    ['', 'budgets.drawer.error.amount.required'],
    ['abc', 'error.name.MoneyParseError'],
    ['0', 'budgets.drawer.error.amount.tooSmall'],
    ['1 000,5', null],
  ])('a budget limit of %j', (text, key) => {
    const r = parseBudgetAmount(text);
    expect(r.ok ? null : r.key).toBe(key);
  });

  it.each([
    ['100', 100],
    ['100,5', null],
    ['1,5', 1.5],
    ['-1', null],
    ['', null],
  ])('a percentage of %j reads %j', (text, pct) => {
    expect(parseCashbackPct(text)).toBe(pct);
  });

  it('a limit reads blanks away and refuses zero', () => {
    expect(parseCashbackLimit('3 000')).toBe(300_000);
    expect(parseCashbackLimit('0')).toBe(undefined);
    expect(parseCashbackLimit('')).toBe(null);
  });

  it('1,5 % shows as 1.5; rules of an archived account fall into the group without account', () => {
    expect(pctText(1.5)).toBe('1.5');
    expect(pctText(5)).toBe('5');
    const rule = (id: string, accountId: string, pct: number) => ({
      id,
      accountId,
      pct,
      target: { kind: 'category' as const, category: 'Еда' },
      periodKind: 'month' as const,
      periodUntil: null,
      monthlyLimitMinor: null,
    });
    const account = (id: string, name: string, archived: number | null) => ({
      id,
      name,
      kind: 'card',
      currency: 'RUB',
      color: null,
      archived_at: archived,
      balanceMinor: 0,
    });
    const groups = groupCashbackRules(
      [rule('1', 'b', 3), rule('2', 'b', 5), rule('3', 'old', 7), rule('4', 'a', 1)],
      [account('a', 'Альфа', null), account('b', 'Бета', null), account('old', 'Старая', 1)],
    );
    expect(groups.map((g) => [g.account?.name ?? null, g.rules.map((r) => r.pct)])).toEqual([
      ['Альфа', [1]],
      ['Бета', [5, 3]],
      [null, [7]],
    ]);
  });
});
