// @vitest-environment happy-dom
// A book kept in euros or dollars: its donut tooltips and the analytics' observations name that
// currency, not roubles.
import { answerMediaQueries } from '@base/testing-media';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { loadNamespace, translatorFor } from '@ui/i18n/runtime';
import type { DonutData } from '@ui/index';
import { Suspense } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { AccountDetailScreen, monthFigures } from './AccountDetailScreen';
import { AnalyticsView } from './AnalyticsScreen';
import { buildAnalyticsFromTransactions, defaultPeriodState } from './analytics';
import { SummaryDashboard } from './SummaryDashboard';

const at = (m: number, d: number, h = 12) => new Date(2026, m - 1, d, h).getTime();
const NOW = at(3, 15);

// The donut's top point (size 140, ring 18): the first segment's tooltip.
function hoverDonut(root: HTMLElement) {
  const svg = root.querySelector('.donut-chart svg');
  if (!svg) throw new Error('no donut');
  fireEvent.mouseMove(svg, { clientX: 70, clientY: 9 });
  return screen.getByRole('tooltip').textContent ?? '';
}

beforeAll(async () => {
  await Promise.all(['summary', 'analytics', 'operations'].map((n) => loadNamespace('ru', n as never)));
  answerMediaQueries((q) => q.includes('reduce'));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('money in a book kept in another currency', () => {
  it('summary: the donut tooltip gives the amount in euros', async () => {
    vi.useFakeTimers({ toFake: ['Date'], now: NOW });
    const donut: DonutData = {
      segments: [{ id: 'food', name: 'Еда', color: '#888', amountMinor: 49_900, pct: 100 }],
      totalMinor: 49_900,
      state: 'data',
    };
    render(
      <Suspense fallback={null}>
        <SummaryDashboard
          totalBalances={new Map([['EUR', 100_000]])}
          baseCurrency="EUR"
          accounts={[]}
          categories={[]}
          counterparties={[]}
          monthBuckets={[]}
          donutThisMonth={donut}
          recent={[]}
          spentByCategoryThisMonth={new Map()}
          spentByCounterpartyThisMonth={new Map()}
          loadDonut={async () => donut}
          loadFlow={async () => []}
          budgets={[]}
          onNew={() => {}}
          onOpenOperations={() => {}}
          now={NOW}
        />
      </Suspense>,
    );
    const card = await screen.findByTestId('summary-donut');
    await act(async () => {});
    expect(hoverDonut(card)).toContain('499,00 €');
    expect(card.textContent).not.toContain('₽');
  });

  it('analytics: the donut tooltip and every observation give dollars', async () => {
    // Four 30 $ lunches and two 50 $ dinners in March.
    const ops = [
      ...[2, 3, 4, 5].map((d) => ({
        occurred_at: at(3, d),
        amount_minor: -3_000,
        kind: 'expense',
        category_id: 'food',
      })),
      ...[9, 10].map((d) => ({
        occurred_at: at(3, d),
        amount_minor: -5_000,
        kind: 'expense',
        category_id: 'fun',
      })),
    ].map((o) => ({ ...o, currency: 'USD' }));
    const cats = [
      { id: 'food', name: 'Еда', kind: 'expense', parent_id: null, icon: null, color: null },
      { id: 'fun', name: 'Отдых', kind: 'expense', parent_id: null, icon: null, color: null },
    ];
    const period = { ...defaultPeriodState(NOW), period: 'this-month' as const };
    const data = {
      ...buildAnalyticsFromTransactions(ops, period, cats, [], NOW, translatorFor('ru'), 'ru', 'USD'),
      currency: 'USD',
    };
    // The average lunch is 120 / 4 = 30 $.
    expect(data.observations.map((o) => o.big)).toContain('30 $');
    render(
      <Suspense fallback={null}>
        <AnalyticsView categories={cats} counterparties={[]} data={data} externalPeriod={period} />
      </Suspense>,
    );
    const obs = await screen.findByTestId('analytics-observations');
    // Either segment may sit at the top; both are whole dollar amounts.
    expect(hoverDonut(document.body)).toMatch(/(120|100),00 \$/);
    expect(obs.textContent).not.toContain('₽');
    expect(document.body.textContent).not.toContain('₽');
  });

  it("an account's page gives a dollar account's figures in dollars and its count in digit groups", async () => {
    const usd = {
      id: 'a1',
      name: 'Visa',
      kind: 'card',
      currency: 'USD',
      color: null,
      balanceMinor: 107_500,
      credit_limit_minor: null,
      archived_at: null,
      updated_at: NOW,
      created_at: NOW,
      sort_order: 0,
    };
    render(
      <Suspense fallback={null}>
        <AccountDetailScreen
          account={usd}
          accountTransactions={[]}
          operationsTable={() => null}
          monthFigures={monthFigures(0, 0, 0, 0, 12_004)}
          onBack={() => {}}
          onNew={() => {}}
          now={NOW}
        />
      </Suspense>,
    );
    expect((await screen.findByTestId('detail-balance-value')).textContent).toBe('1 075,00 $');
    expect(screen.getByTestId('detail-count').textContent).toContain('12\u00a0004');
  });
});
