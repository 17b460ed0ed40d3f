// @vitest-environment happy-dom
// Month names on the accounts trend and the analytics bars follow the interface language; the
// Russian screen keeps its own names.
import { createAccount } from '@repositories/accounts';
import { createBook } from '@repositories/books';
import { contexts, freshDb, seedTestCurrencies } from '@repositories/testing';
import { createTransaction } from '@repositories/transaction-writes';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { ensureLocaleLoaded, LocaleContext, loadNamespace, translatorFor } from '@ui/i18n';
import { Suspense } from 'react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { AccountsScreen } from './AccountsScreen';
import { AnalyticsView } from './AnalyticsScreen';
import { type AccountTrend, loadAccountBalanceTrend } from './accounts';
import { type AnalyticsData, defaultPeriodState, loadAnalyticsData } from './analytics';

const NOW = new Date(2026, 11, 15, 12).getTime();
const yearState = { ...defaultPeriodState(NOW), period: 'year' as const };

afterEach(cleanup);

let trend: AccountTrend;
let book: { id: string };
let db: Awaited<ReturnType<typeof freshDb>>;
let accounts: (Awaited<ReturnType<typeof createAccount>> & { balanceMinor: number })[];

beforeAll(async () => {
  await ensureLocaleLoaded('en');
  for (const locale of ['ru', 'en'])
    for (const area of ['analytics', 'summary']) await loadNamespace(locale, area);
  db = await freshDb();
  const { ctx, at } = contexts();
  at(new Date(2026, 5, 1).getTime());
  await seedTestCurrencies(db, ctx);
  book = await createBook(db, { name: 'Дом', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
  const card = await createAccount(
    db,
    { bookId: book.id, name: 'Карта', kind: 'card', currency: 'RUB', initialBalanceMinor: 100_000 },
    ctx(),
  );
  accounts = [{ ...card, balanceMinor: 100_000 - 5_000 }];
  await createTransaction(
    db,
    {
      bookId: book.id,
      accountId: card.id,
      kind: 'expense',
      amountMinor: -5_000,
      currency: 'RUB',
      occurredAt: new Date(2026, 11, 3, 12).getTime(),
    },
    ctx(),
  );
  trend = await loadAccountBalanceTrend({ db, bookId: book.id, accounts, now: NOW, currency: 'RUB' });
});

const inLocale = (locale: 'ru' | 'en', node: React.ReactNode) =>
  act(async () => {
    render(
      <LocaleContext.Provider value={{ locale, setLocale: async () => {} }}>
        <Suspense fallback={null}>{node}</Suspense>
      </LocaleContext.Provider>,
    );
  });

describe('month names follow the interface language', () => {
  it.each([
    ['en', ['Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'], 'December'],
    ['ru', ['июл', 'авг', 'сен', 'окт', 'ноя', 'дек'], 'декабрь'],
  ] as const)('the accounts trend in %s', async (locale, axis, hovered) => {
    await inLocale(
      locale,
      <AccountsScreen
        accounts={accounts}
        baseCurrency="RUB"
        monthlyTotals={trend.monthlyTotals}
        onAdd={() => {}}
        onEdit={() => {}}
      />,
    );
    const chart = await screen.findByTestId('trend-chart');
    const labels = [...chart.querySelectorAll('text')].map((n) => n.textContent);
    expect(labels.slice(-6)).toEqual(axis);
    const bars = chart.querySelectorAll('svg > g');
    fireEvent.mouseEnter(bars[bars.length - 1]!);
    expect(within(chart).getByTestId('trend-tip').textContent).toMatch(new RegExp(`^${hovered} · `));
  });

  it.each([
    ['en', 'Dec', 'January 2026 — December 2026'],
    ['ru', 'дек', 'январь 2026 — декабрь 2026'],
  ] as const)('the analytics bars of a year in %s', async (locale, december, range) => {
    const data: AnalyticsData = await loadAnalyticsData({
      db,
      bookId: book.id,
      periodState: yearState,
      categories: [],
      counterparties: [],
      now: NOW,
      t: translatorFor(locale),
      locale,
      currency: 'RUB',
    });
    await inLocale(
      locale,
      <AnalyticsView categories={[]} counterparties={[]} data={data} externalPeriod={yearState} />,
    );
    const bars = await screen.findByTestId('analytics-bars');
    const axis = [...bars.querySelectorAll('.chart-axis-label')].map((n) => n.textContent ?? '');
    expect(axis.at(-1)!.startsWith(december)).toBe(true);
    expect(bars.textContent).toContain(range);
  });
});
