// @vitest-environment happy-dom
// The summary's donut card: this month's donut comes with the book's data, so the card reads it
// again only when that figure could differ from its own range (operations dated after today) or
// another period is chosen.
import { answerMediaQueries } from '@base/testing-media';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { loadNamespace } from '@ui/i18n/runtime';
import type { DonutData } from '@ui/index';
import { Suspense } from 'react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { SummaryDashboard, type SummaryOperation } from './SummaryDashboard';

const at = (m: number, d: number, h = 12) => new Date(2026, m - 1, d, h).getTime();
const NOW = at(3, 15);
const MARCH_1 = new Date(2026, 2, 1).getTime();
const MARCH_16 = new Date(2026, 2, 16).getTime();

const donutOf = (name: string, amountMinor: number): DonutData => ({
  segments: [{ id: name, name, color: '#888', amountMinor, pct: 100 }],
  totalMinor: amountMinor,
  state: 'data',
});
const op = (id: string, occurredAt: number): SummaryOperation => ({
  id,
  account_id: 'a',
  amount_minor: -1000,
  currency: 'RUB',
  occurred_at: occurredAt,
  kind: 'expense',
  description: null,
  category_id: null,
  counterparty_id: null,
});

function dashboard(p: {
  donutThisMonth: DonutData;
  recent: SummaryOperation[];
  loadDonut: (range: { fromAt: number; toAt: number }) => Promise<DonutData>;
}) {
  return (
    <Suspense fallback={null}>
      <SummaryDashboard
        totalBalances={new Map([['RUB', 0]])}
        baseCurrency="RUB"
        accounts={[]}
        categories={[]}
        counterparties={[]}
        monthBuckets={[]}
        donutThisMonth={p.donutThisMonth}
        recent={p.recent}
        spentByCategoryThisMonth={new Map()}
        spentByCounterpartyThisMonth={new Map()}
        loadDonut={p.loadDonut}
        loadFlow={async () => []}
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

describe('the summary donut', () => {
  it('shows the loaded month without reading it again, and follows it after a change', async () => {
    vi.useFakeTimers({ toFake: ['Date'], now: NOW });
    const loadDonut = vi.fn(async () => donutOf('Прочитано', 999_900));
    const recent = [op('1', at(3, 14)), op('2', at(3, 2))];
    const view = render(dashboard({ donutThisMonth: donutOf('Еда', 123_400), recent, loadDonut }));
    const card = await screen.findByTestId('summary-donut');
    await act(async () => {});
    expect(card.textContent).toContain('Еда');
    expect(card.textContent).toContain('1 234,00 ₽');
    // A save brings new month figures with the book's data: the card shows them.
    view.rerender(dashboard({ donutThisMonth: donutOf('Транспорт', 50_000), recent, loadDonut }));
    await act(async () => {});
    expect(card.textContent).toContain('Транспорт');
    expect(card.textContent).toContain('500,00 ₽');
    expect(loadDonut).not.toHaveBeenCalled();
  });

  it('reads this month up to tomorrow when an operation is dated later in the month', async () => {
    vi.useFakeTimers({ toFake: ['Date'], now: NOW });
    const loadDonut = vi.fn(async () => donutOf('Прочитано', 999_900));
    const recent = [op('later', at(3, 20)), op('1', at(3, 14))];
    render(dashboard({ donutThisMonth: donutOf('Еда', 123_400), recent, loadDonut }));
    const card = await screen.findByTestId('summary-donut');
    await act(async () => {});
    expect(loadDonut.mock.calls).toEqual([[{ fromAt: MARCH_1, toAt: MARCH_16 }]]);
    expect(card.textContent).toContain('9 999,00 ₽');
  });

  it('reads another period when one is chosen, and shows the loaded month again on return', async () => {
    vi.useFakeTimers({ toFake: ['Date'], now: NOW });
    const loadDonut = vi.fn(async () => donutOf('Прочитано', 999_900));
    render(dashboard({ donutThisMonth: donutOf('Еда', 123_400), recent: [op('1', at(3, 14))], loadDonut }));
    const card = await screen.findByTestId('summary-donut');
    const choose = async (label: RegExp) => {
      fireEvent.click(within(card).getByRole('button', { expanded: false }));
      fireEvent.click(await screen.findByRole('option', { name: label }));
      await act(async () => {});
    };
    await choose(/^2026$/);
    expect(loadDonut.mock.calls).toEqual([[{ fromAt: new Date(2026, 0, 1).getTime(), toAt: MARCH_16 }]]);
    expect(card.textContent).toContain('9 999,00 ₽');
    await choose(/^Март$/i);
    expect(loadDonut).toHaveBeenCalledTimes(1);
    expect(card.textContent).toContain('1 234,00 ₽');
  });
});
