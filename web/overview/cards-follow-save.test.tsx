// @vitest-environment happy-dom
// Every card of the open summary follows a save: the book's data come again with new month
// figures, and the cards that read a period of their own read it again for the book as it stands.
import { answerMediaQueries } from '@base/testing-media';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { loadNamespace } from '@ui/i18n/runtime';
import { type Bucket, type DonutData, monthTotalsToBuckets } from '@ui/index';
import { Suspense } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { FlowPeriod } from './cash-flow-buckets';
import { SummaryDashboard } from './SummaryDashboard';

const NOW = new Date(2026, 2, 15, 12).getTime();
const months = (expenseMarch: number) =>
  monthTotalsToBuckets(
    ['2025-10', '2025-11', '2025-12', '2026-01', '2026-02', '2026-03'].map((label) => ({
      label,
      incomeMinor: label === '2026-03' ? 500_000 : 0,
      expenseMinor: label === '2026-03' ? -expenseMarch : 0,
    })),
    NOW,
  );
const donutOf = (amountMinor: number): DonutData => ({
  segments: [{ id: 'food', name: 'Еда', color: '#888', amountMinor, pct: 100 }],
  totalMinor: amountMinor,
  state: 'data',
});

/** A book of one figure: March's expense, which a save raises. */
function book(expense: number) {
  return {
    monthBuckets: months(expense),
    donut: donutOf(expense),
    // Every period's sum is March's alone here.
    loadFlow: vi.fn(async (_period: FlowPeriod): Promise<Bucket[]> => months(expense)),
    loadDonut: vi.fn(async () => donutOf(expense + 1)),
  };
}

function dashboard(b: ReturnType<typeof book>, handlers: ReturnType<typeof book>) {
  return (
    <Suspense fallback={null}>
      <SummaryDashboard
        totalBalances={new Map([['RUB', 0]])}
        baseCurrency="RUB"
        accounts={[]}
        categories={[]}
        counterparties={[]}
        monthBuckets={b.monthBuckets}
        donutThisMonth={b.donut}
        recent={[]}
        spentByCategoryThisMonth={new Map()}
        spentByCounterpartyThisMonth={new Map()}
        // The root's handlers keep their identity across a save; what they read does not.
        loadDonut={handlers.loadDonut}
        loadFlow={handlers.loadFlow}
        budgets={[]}
        onNew={() => {}}
        onOpenOperations={() => {}}
        now={NOW}
      />
    </Suspense>
  );
}

beforeAll(async () => {
  await loadNamespace('ru', 'summary');
  answerMediaQueries((q) => q.includes('reduce'));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('the open summary after a save', () => {
  it.each([
    ['6 месяцев', '+4 000,00 ₽', '+3 000,00 ₽'],
    ['Год', '+4 000,00 ₽', '+3 000,00 ₽'],
  ])('the cash flow of %s follows a 1 000 ₽ expense', async (chip, before, after) => {
    const handlers = book(100_000);
    const view = render(dashboard(book(100_000), handlers));
    const card = await screen.findByTestId('cash-flow');
    fireEvent.click(within(card).getByRole('button', { name: chip }));
    await waitFor(() => expect(within(card).getByTestId('cash-flow-sum').textContent).toBe(before));
    // The save: the book's data come again, and the handlers now read the book after it.
    const saved = book(200_000);
    handlers.loadFlow.mockImplementation(saved.loadFlow);
    view.rerender(dashboard(saved, handlers));
    await waitFor(() => expect(within(card).getByTestId('cash-flow-sum').textContent).toBe(after));
  });

  it('the donut of another period follows a save', async () => {
    vi.useFakeTimers({ toFake: ['Date'], now: NOW });
    const handlers = book(100_000);
    const view = render(dashboard(book(100_000), handlers));
    const card = await screen.findByTestId('summary-donut');
    fireEvent.click(within(card).getByRole('button', { expanded: false }));
    fireEvent.click(await screen.findByRole('option', { name: /^2026$/ }, { timeout: 5000 }));
    await waitFor(() => expect(card.textContent).toContain('1 000,01 ₽'), { timeout: 5000 });
    const saved = book(200_000);
    handlers.loadDonut.mockImplementation(saved.loadDonut);
    view.rerender(dashboard(saved, handlers));
    await waitFor(() => expect(card.textContent).toContain('2 000,01 ₽'), { timeout: 5000 });
  });
});
