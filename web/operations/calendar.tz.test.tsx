// @vitest-environment happy-dom
// A calendar day shows what it spent in each currency: a day whose only expense is −499 € is not "0".
import type { TransactionRow } from '@repositories/rows';
import { cleanup, render, screen } from '@testing-library/react';
import { loadNamespace } from '@ui/i18n/runtime';
import { DEFAULT_OPERATIONS_FILTER } from '@ui/period';
import { afterEach, beforeAll, expect, it } from 'vitest';
import OperationsCalendar from './OperationsCalendar';

const NOW = new Date(2026, 4, 20, 12).getTime();
const at = (day: number) => new Date(2026, 4, day, 10).getTime();
const row = (id: string, amount: number, currency: string, day: number) =>
  ({
    id,
    book_id: 'b',
    account_id: `acc-${currency}`,
    category_id: null,
    counterparty_id: null,
    kind: amount < 0 ? 'expense' : 'income',
    amount_minor: amount,
    currency,
    occurred_at: at(day),
    description: null,
    status: 'completed',
    actor_member_id: null,
  }) as TransactionRow;

beforeAll(() => loadNamespace('ru', 'operations'));
afterEach(cleanup);

it.each([
  { period: 'this-month' as const, testId: 'cal-day' },
  { period: 'today' as const, testId: 'cal-today' },
])('each currency of a day is shown ($period)', ({ period, testId }) => {
  const today = new Date(NOW).getDate();
  const rows = [
    row('eur', -49_900, 'EUR', 5),
    row('rub', -125_000, 'RUB', 6),
    row('usd', -1_000, 'USD', 6),
    row('today-eur', -49_900, 'EUR', today),
  ];
  render(
    <OperationsCalendar
      book={{ kind: 'personal', default_currency: 'RUB' }}
      accounts={[]}
      categories={[]}
      counterparties={[]}
      transactions={rows}
      filter={{ ...DEFAULT_OPERATIONS_FILTER, period }}
      now={NOW}
    />,
  );
  const cells = screen.getAllByTestId(testId).map((c) => (c.textContent ?? '').replace(/\s/g, ' '));
  if (period === 'today') {
    expect(cells[0]).toContain('Потрачено за день−499 €');
    return;
  }
  const amountOf = (day: number) =>
    (screen.getAllByTestId(testId)[day - 1]!.querySelector('.ops-cal__amt')!.textContent ?? '').replace(
      /\s/g,
      ' ',
    );
  expect(amountOf(5)).toBe('499 €');
  expect(amountOf(6)).toBe('1.3k · 10 $');
  expect(amountOf(7)).toBe('0');
});

it("today's income shows each currency it came in", () => {
  const today = new Date(NOW).getDate();
  render(
    <OperationsCalendar
      book={{ kind: 'personal', default_currency: 'RUB' }}
      accounts={[]}
      categories={[]}
      counterparties={[]}
      transactions={[row('in-usd', 2_500, 'USD', today), row('in-rub', 100_000, 'RUB', today)]}
      filter={{ ...DEFAULT_OPERATIONS_FILTER, period: 'today' }}
      now={NOW}
    />,
  );
  const income = screen.getByTestId('cal-today').querySelector('.ops-cal__income');
  expect((income?.textContent ?? '').replace(/\s/g, ' ')).toBe('+1 000 ₽ · +25 $');
});
