import type { TransactionRow } from '@repositories/rows';
import { DEFAULT_OPERATIONS_FILTER, type OperationsFilter } from '@ui/period';
import { createSafeStorage } from '@ui/storage';
import { describe, expect, it, vi } from 'vitest';
import { calendarLayout } from './calendar-model';
import {
  dayTotalsOf,
  filterTransactions,
  groupByDay,
  moveColumn,
  nextSort,
  pageView,
  partialDay,
  partnersAmong,
  readVisibleColumns,
  sortOperations,
  toggleColumn,
  writeVisibleColumns,
} from './model';

const local = (y: number, m: number, d: number, h = 0, min = 0, s = 0, ms = 0) =>
  new Date(y, m - 1, d, h, min, s, ms).getTime();
const NOW = local(2026, 5, 20, 12);

let seq = 0;
const row = (p: Partial<TransactionRow>): TransactionRow =>
  ({
    id: `t${++seq}`,
    book_id: 'b',
    account_id: 'a1',
    category_id: null,
    counterparty_id: null,
    kind: 'expense',
    amount_minor: -100,
    currency: 'RUB',
    occurred_at: NOW,
    description: null,
    status: 'completed',
    ...p,
  }) as TransactionRow;

const f = (p: Partial<OperationsFilter>): OperationsFilter => ({ ...DEFAULT_OPERATIONS_FILTER, ...p });

function memoryStorage() {
  const m = new Map<string, string>();
  return createSafeStorage(() => ({
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, v),
    removeItem: (k: string) => void m.delete(k),
    clear: () => m.clear(),
    key: () => null,
    length: 0,
  }));
}

describe('filterTransactions', () => {
  it('keeps a custom range end exclusive: 23:59:59.999 of the last day in, next midnight out', () => {
    const inside = row({ occurred_at: local(2026, 5, 10, 23, 59, 59, 999) });
    const outside = row({ occurred_at: local(2026, 5, 11) });
    const first = row({ occurred_at: local(2026, 5, 1) });
    const got = filterTransactions(
      [inside, outside, first],
      f({ period: 'custom', customFrom: '2026-05-01', customTo: '2026-05-10' }),
      NOW,
    );
    expect(got.map((r) => r.id)).toEqual([inside.id, first.id]);
  });

  it('drops planned rows always and future rows only in business books', () => {
    const planned = row({ status: 'planned' });
    const tomorrow = row({ occurred_at: local(2026, 5, 21, 9) });
    const today = row({ occurred_at: local(2026, 5, 20, 23, 59) });
    expect(filterTransactions([planned, tomorrow, today], f({}), NOW).map((r) => r.id)).toEqual([
      tomorrow.id,
      today.id,
    ]);
    expect(filterTransactions([planned, tomorrow, today], f({}), NOW, [], [], true).map((r) => r.id)).toEqual(
      [today.id],
    );
  });

  it('matches a category with its descendants and searches own names, not the parent', () => {
    const cats = [
      { id: 'food', parent_id: null, name: 'Еда' },
      { id: 'cafe', parent_id: 'food', name: 'Кафе' },
      { id: 'fun', parent_id: null, name: 'Досуг' },
    ];
    const a = row({ category_id: 'cafe' });
    const b = row({ category_id: 'fun' });
    const c = row({ category_id: null, description: 'Ёлка в кафе' });
    expect(filterTransactions([a, b, c], f({ categoryId: 'food' }), NOW, cats).map((r) => r.id)).toEqual([
      a.id,
    ]);
    expect(filterTransactions([a, b, c], f({ search: 'КАФЕ' }), NOW, cats).map((r) => r.id)).toEqual([
      a.id,
      c.id,
    ]);
    expect(filterTransactions([a, b, c], f({ search: 'еда' }), NOW, cats)).toEqual([]);
  });
});

describe('sorting and paging', () => {
  const early = row({ amount_minor: -500, occurred_at: local(2026, 5, 1) });
  const late = row({ amount_minor: -500, occurred_at: local(2026, 5, 2) });
  const big = row({ amount_minor: 900, occurred_at: local(2026, 5, 3) });
  const names = {
    accountName: () => undefined,
    categoryName: () => undefined,
    counterpartyName: () => undefined,
  };

  it.each([
    ['desc', [big, early, late]],
    ['asc', [late, early, big]],
  ] as const)('amount %s breaks ties against the direction', (dir, order) => {
    expect(sortOperations([early, late, big], { key: 'amount', dir }, names).map((r) => r.id)).toEqual(
      order.map((r) => r.id),
    );
  });

  it('a header click flips the same key, and a new key starts desc for date and amount only', () => {
    expect(nextSort({ key: 'date', dir: 'desc' }, 'date')).toEqual({ key: 'date', dir: 'asc' });
    expect(nextSort({ key: 'date', dir: 'desc' }, 'amount')).toEqual({ key: 'amount', dir: 'desc' });
    expect(nextSort({ key: 'date', dir: 'desc' }, 'account')).toEqual({ key: 'account', dir: 'asc' });
  });

  it('200 loaded of 450 pages as 1 / 23 and asks for more on page 10', () => {
    expect(pageView(200, 0, 450, true, false)).toMatchObject({ pageCount: 23, page: 0, wantsMore: false });
    expect(pageView(200, 9, 450, true, false)).toMatchObject({
      page: 9,
      start: 180,
      end: 200,
      wantsMore: true,
    });
    expect(pageView(200, 9, 450, true, true).wantsMore).toBe(false);
  });

  it('warns when the rows outnumber the total', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    pageView(25, 0, 20, false, false);
    expect(warn).toHaveBeenCalledWith('[quorva] OperationsTable invariant violated: shown=25 > total=20');
    warn.mockRestore();
  });

  it('groups the page by local day, each day totalled from every row of it', () => {
    const a = row({ amount_minor: -300, occurred_at: local(2026, 5, 20, 0, 0) });
    const b = row({ amount_minor: 1000, occurred_at: local(2026, 5, 20, 23, 59) });
    const c = row({ amount_minor: -1, occurred_at: local(2026, 5, 19, 23, 59) });
    expect(groupByDay([b, a, c]).map((g) => [g.day, g.rows.length])).toEqual([
      [local(2026, 5, 20), 2],
      [local(2026, 5, 19), 1],
    ]);
    expect([...dayTotalsOf([b, a, c])].map(([d, m]) => [d, Object.fromEntries(m)])).toEqual([
      [local(2026, 5, 20), { RUB: 700 }],
      [local(2026, 5, 19), { RUB: -1 }],
    ]);
    // The oldest loaded day may go on past the loaded rows while the book holds more.
    expect(partialDay([b, a, c], true)).toBe(local(2026, 5, 19));
    expect(partialDay([b, a, c], false)).toBeNull();
  });

  it.each([
    ['personal', false, { RUB: -255_050, USD: -500 }],
    ['business', true, { RUB: -205_050, USD: -500 }],
  ] as const)(
    "counts a %s day's money per currency: never a same-book transfer, a transfer to another book by the book's kind",
    (_, business, expected) => {
      // 2 050,50 ₽ of spending, a 9 000 ₽ -> 100 $ transfer, a 5 $ expense, a transfer of 500 ₽ to another book.
      const day = local(2026, 5, 20, 12, 0);
      const rows = [
        row({ amount_minor: -125_050, occurred_at: day }),
        row({ amount_minor: -80_000, occurred_at: day }),
        row({ kind: 'transfer', amount_minor: -900_000, occurred_at: day }),
        row({ kind: 'transfer', amount_minor: 10_000, currency: 'USD', occurred_at: day }),
        row({ amount_minor: -500, currency: 'USD', occurred_at: day }),
        row({ id: 'cross', amount_minor: -50_000, occurred_at: day }),
      ];
      const totals = dayTotalsOf(rows, { crossBookIds: new Set(['cross']), business });
      expect(Object.fromEntries(totals.get(local(2026, 5, 20))!)).toEqual(expected);
    },
  );

  it("names a transfer's other side among the rows, and none for a side not loaded", () => {
    const out = row({
      id: 'out',
      kind: 'transfer',
      amount_minor: -100,
      transfer_link_id: 'L',
      account_id: 'card',
    });
    const into = row({
      id: 'in',
      kind: 'transfer',
      amount_minor: 100,
      transfer_link_id: 'L',
      account_id: 'cash',
    });
    const lone = row({ id: 'lone', kind: 'transfer', amount_minor: -5, transfer_link_id: 'M' });
    expect(Object.fromEntries(partnersAmong([out, into, lone]))).toEqual({ out: 'cash', in: 'card' });
  });
});

describe('column preferences', () => {
  const scope = { bookKind: 'personal' as const, accountFixed: false };

  it('reads back only known ids without repeats, else the defaults', () => {
    const s = memoryStorage();
    expect(readVisibleColumns(scope, s)).toBeNull();
    s.set('quorva.ops-columns.v1.personal.free', JSON.stringify(['amount', 'amount', 'bogus']));
    expect(readVisibleColumns(scope, s)).toEqual(['amount']);
    for (const bad of ['{', '"x"', '[]', '["bogus"]']) {
      s.set('quorva.ops-columns.v1.personal.free', bad);
      expect(readVisibleColumns(scope, s)).toBeNull();
    }
    writeVisibleColumns({ bookKind: 'business', accountFixed: true }, ['account', 'date'], s);
    expect(s.get('quorva.ops-columns.v1.business.fixed')).toBe('["date"]');
  });

  it('removing every column leaves the date; moving puts a row at the target', () => {
    let shown = toggleColumn(['amount'], 'amount');
    expect(shown).toEqual(['date']);
    shown = toggleColumn(shown, 'amount');
    expect(moveColumn(['date', 'description', 'amount'], 'amount', 'date')).toEqual([
      'amount',
      'date',
      'description',
    ]);
  });
});

describe('calendar layout', () => {
  it('"all" with the earliest row 20 days back is a grid of 21 days ending today; 400 days a year matrix', () => {
    const day = 86_400_000;
    const grid = calendarLayout('all', '', '', NOW, [row({ occurred_at: NOW - 20 * day })]);
    expect(grid).toEqual({ kind: 'grid', start: local(2026, 4, 30), days: 21 });
    const years = calendarLayout('all', '', '', NOW, [row({ occurred_at: NOW - 400 * day })]);
    expect(years).toEqual({ kind: 'years', years: [2025, 2026] });
    expect(calendarLayout('all', '', '', NOW, [])).toEqual({ kind: 'month', month: local(2026, 5, 1) });
  });

  it('lays out the presets', () => {
    expect(calendarLayout('week', '', '', NOW, [])).toEqual({
      kind: 'strip',
      start: local(2026, 5, 18),
      days: 7,
    });
    expect(calendarLayout('7d', '', '', NOW, [])).toEqual({
      kind: 'strip',
      start: local(2026, 5, 14),
      days: 7,
    });
    expect(calendarLayout('quarter', '', '', NOW, [])).toMatchObject({ kind: 'minis' });
    expect(calendarLayout('custom', '2026-05-01', '2026-05-10', NOW, [])).toEqual({
      kind: 'grid',
      start: local(2026, 5, 1),
      days: 10,
    });
  });
});
