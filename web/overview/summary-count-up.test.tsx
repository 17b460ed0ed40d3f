// @vitest-environment happy-dom
// The summary's figures count up from 0 once and settle on the book's figures: a change of other
// properties while they count neither restarts nor alters them, a change of a figure shows the
// new one at once, and the screen follows its figures through the application state.
import { answerMediaQueries } from '@base/testing-media';
import { act, cleanup, render, screen } from '@testing-library/react';
import { loadNamespace } from '@ui/i18n/runtime';
import type { Bucket } from '@ui/index';
import { Suspense } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { SummaryScreen } from '../shell/areas/summary-view';
import type { RootController } from '../shell/controller';
import { createAppStore, initialAppState, type SummaryStats } from '../shell/state';
import { SummaryDashboard, type SummaryDashboardProps } from './SummaryDashboard';

const NOW = new Date(2026, 2, 15, 12).getTime();
const month = (m: number, income: number, expense: number): Bucket => ({
  label: `m${m}`,
  start: new Date(2026, m - 1, 1).getTime(),
  end: new Date(2026, m, 1).getTime(),
  income,
  expense,
  transferIn: 0,
  transferOut: 0,
  currencies: new Set(['RUB']),
});
// February 40 000,00 / 6 000,00; March 50 000,00 / 8 700,00.
const BUCKETS = [month(2, 4_000_000, 600_000), month(3, 5_000_000, 870_000)];
const BALANCE = 123_456_789;

const props = (over: Partial<SummaryDashboardProps> = {}): SummaryDashboardProps => ({
  totalBalances: new Map([['RUB', BALANCE]]),
  baseCurrency: 'RUB',
  accounts: [{ id: 'a', name: 'Карта', currency: 'RUB', archived_at: null }],
  categories: [],
  counterparties: [],
  monthBuckets: BUCKETS,
  donutThisMonth: { segments: [], totalMinor: 0, state: 'empty' },
  recent: [],
  spentByCategoryThisMonth: new Map(),
  spentByCounterpartyThisMonth: new Map(),
  loadDonut: async () => ({ segments: [], totalMinor: 0, state: 'empty' }),
  loadFlow: () => new Promise(() => {}),
  budgets: [],
  onNew: () => {},
  onOpenOperations: () => {},
  now: NOW,
  ...over,
});
const view = (p: SummaryDashboardProps) => (
  <Suspense fallback={null}>
    <SummaryDashboard {...p} />
  </Suspense>
);

const figure = (id: string) => screen.getByTestId(id).querySelector('.ov-kpi__value')?.textContent;
const hero = () => ({
  balance: screen.getByTestId('summary-balance').textContent,
  chips: [...screen.getByTestId('summary-hero').querySelectorAll('.s-chip__label')].map((c) => c.textContent),
});
/** The income figure in minor units, read back from "43 750,00 ₽". */
const incomeShown = () => Number((figure('kpi-income') ?? '').replace(/[^\d]/g, ''));

const SETTLED = {
  balance: '1 234 567,89 ₽',
  income: '50 000,00 ₽',
  expense: '8 700,00 ₽',
  free: '41 300,00 ₽',
  hero: { balance: '1 234 568 ₽', chips: ['Доход +50 000', 'Расход −8 700', 'Свободно 83%'] },
};
const expectSettled = () => {
  expect(figure('kpi-balance')).toBe(SETTLED.balance);
  expect(figure('kpi-income')).toBe(SETTLED.income);
  expect(figure('kpi-expense')).toBe(SETTLED.expense);
  expect(figure('kpi-free')).toBe(SETTLED.free);
  expect(hero()).toEqual(SETTLED.hero);
};

const motion = (reduced: boolean) => {
  answerMediaQueries((q) => reduced && q.includes('reduce'));
};

beforeAll(async () => {
  await loadNamespace('ru', 'summary');
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

it('a negative share of the income is written with the minus sign in the chip and the KPI alike', () => {
  // March 50 000,00 in, 83 000,00 out: −33 000,00 free, −66% of the income.
  render(view(props({ monthBuckets: [month(3, 5_000_000, 8_300_000)] })));
  const free = (screen.getByTestId('kpi-free').textContent ?? '').replace(/\s/g, ' ');
  expect(free).toContain('−66% дохода');
  expect(free).not.toContain('-66');
  expect(hero().chips.join(' ')).toContain('−66%');
});

describe('the summary count-up', () => {
  it('counts from 0 to the figures and settles on them; other properties changing halfway leave it running', async () => {
    motion(false);
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
    const { rerender } = render(view(props()));
    expect(figure('kpi-income')).toBe('0,00 ₽');
    expect(hero().balance).toBe('0 ₽');

    await act(async () => vi.advanceTimersByTime(600));
    const halfway = incomeShown();
    expect(halfway).toBeGreaterThan(0);
    expect(halfway).toBeLessThan(5_000_000);
    // New budgets, counterparties and handlers: the figures stand where they were.
    rerender(
      view(
        props({
          budgets: [{ id: 'b', targetType: 'category', categoryId: 'x', capMinor: 100 }],
          counterparties: [{ id: 'c', name: 'Пятёрочка', parent_id: null } as never],
          onNew: () => {},
        }),
      ),
    );
    expect(incomeShown()).toBe(halfway);

    await act(async () => vi.advanceTimersByTime(1000));
    expectSettled();
    expect(screen.getByTestId('kpi-free').textContent).toContain('83% дохода');
  });

  it('shows a figure that changes while it counts at once, and ends on it, not on the old one', async () => {
    motion(false);
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
    const { rerender } = render(view(props()));
    await act(async () => vi.advanceTimersByTime(300));
    expect(incomeShown()).toBeLessThan(5_000_000);

    // March's income is now 60 000,00: free 51 300,00.
    const changed = [BUCKETS[0]!, month(3, 6_000_000, 870_000)];
    rerender(view(props({ monthBuckets: changed })));
    expect(figure('kpi-income')).toBe('60 000,00 ₽');
    await act(async () => vi.advanceTimersByTime(1500));
    expect(figure('kpi-income')).toBe('60 000,00 ₽');
    expect(figure('kpi-free')).toBe('51 300,00 ₽');
  });

  it('shows the figures at once when motion is reduced', async () => {
    motion(true);
    render(view(props()));
    await screen.findByTestId('summary-screen');
    expectSettled();
  });
});

describe('the summary screen in the shell', () => {
  const stats = (buckets: { label: string; incomeMinor: number; expenseMinor: number }[]) =>
    ({
      monthBuckets: buckets,
      donutThisMonth: new Map(),
      recent: [],
      spentByCategoryThisMonth: new Map(),
      spentByCounterpartyThisMonth: new Map(),
      categoryStatsThisMonth: new Map(),
      categoryStatsAllTime: new Map(),
      counterpartyStatsThisMonth: new Map(),
      counterpartyStatsAllTime: new Map(),
      lastUsedByCategory: new Map(),
      lastUsedByCounterparty: new Map(),
      monthByCurrency: new Map(),
      spentByCurrencyThisMonth: { category: new Map(), counterparty: new Map() },
      categoryByCurrencyThisMonth: new Map(),
      categoryByCurrencyAllTime: new Map(),
      counterpartyByCurrencyThisMonth: new Map(),
      counterpartyByCurrencyAllTime: new Map(),
    }) as unknown as SummaryStats;

  it('keeps its figures when the statistics are replaced by a later read, and follows a new month', async () => {
    motion(true);
    const state = createAppStore(initialAppState('summary'));
    const failing = () => Promise.reject(new Error('no database here'));
    state.set({
      store: {
        db: { select: failing, execute: failing },
        book: { id: 'b', default_currency: 'RUB' },
      } as never,
      accounts: [{ id: 'a', name: 'Карта', currency: 'RUB', archived_at: null } as never],
      totalBalances: new Map([['RUB', BALANCE]]),
      summaryStats: stats([
        { label: '2026-02', incomeMinor: 4_000_000, expenseMinor: -600_000 },
        { label: '2026-03', incomeMinor: 5_000_000, expenseMinor: -870_000 },
      ]),
      figures: { book: 'ready', books: 'ready', family: 'ready' },
    });
    const controller = { state, openOverlay() {}, navigateTo() {} } as unknown as RootController;
    render(
      <Suspense fallback={null}>
        <SummaryScreen controller={controller} bookKind="personal" />
      </Suspense>,
    );
    await screen.findByTestId('summary-screen');
    expectSettled();

    // The all-time figures arrive as a new statistics object holding the same month.
    await act(async () => {
      const cur = state.get().summaryStats!;
      state.set({ summaryStats: { ...cur, counterpartyStatsAllTime: new Map() }, counterparties: [] });
    });
    expectSettled();

    // A save moves March's expense to 9 700,00.
    await act(async () =>
      state.set({
        summaryStats: stats([
          { label: '2026-02', incomeMinor: 4_000_000, expenseMinor: -600_000 },
          { label: '2026-03', incomeMinor: 5_000_000, expenseMinor: -970_000 },
        ]),
      }),
    );
    expect(figure('kpi-expense')).toBe('9 700,00 ₽');
    expect(figure('kpi-free')).toBe('40 300,00 ₽');
  });
});
