import type { AccountRow, CategoryRow, TransactionRow } from '@repositories/rows';
import { loadNamespace, translatorFor } from '@ui/i18n/runtime';
import { describe, expect, it } from 'vitest';
import {
  buildSubmission,
  categoryChoicesFor,
  computeFxTarget,
  DRAWER_ERRORS,
  type DrawerForm,
  type DrawerOpening,
  formatRate,
  initialForm,
  localDateText,
  readDateText,
  type SubmitContext,
} from './model';
import {
  buildPlannedPayload,
  initialPlannedForm,
  type PlannedMode,
  seriesCount,
} from './PlannedPaymentDrawer';
import { positionsWord, receiptDate } from './ReceiptCard';
import {
  presetSchedule,
  summarizeRecurrence,
  toggleWeekday,
  withEnd,
  withFrequency,
} from './recurrence-schedule';

const acc = (id: string, currency = 'RUB', archived = false) =>
  ({ id, name: id, kind: 'card', currency, archived_at: archived ? 1 : null }) as AccountRow;
const ACCOUNTS = [acc('rub1'), acc('rub2'), acc('usd', 'USD'), acc('old', 'RUB', true)];
const CATS = [
  { id: 'food', kind: 'expense', parent_id: null },
  { id: 'salary', kind: 'income', parent_id: null },
  { id: 'move', kind: 'transfer', parent_id: null },
] as CategoryRow[];
const NOW = new Date(2026, 4, 20, 12, 30).getTime();
const NEW: DrawerOpening = { kind: 'new', defaultAccountId: 'rub1' };

function form(p: Partial<DrawerForm> = {}, opening: DrawerOpening = NEW): DrawerForm {
  return { ...initialForm(opening, ACCOUNTS, CATS, [], NOW), amount: '150', ...p };
}
const ctx = (p: Partial<SubmitContext> = {}): SubmitContext => ({
  opening: NEW,
  accounts: ACCOUNTS,
  targets: [],
  canTransfer: true,
  canCrossBook: false,
  dateCommitted: true,
  ...p,
});

describe('opening a new operation', () => {
  it('starts as an expense on the default account with the other account as target', () => {
    expect(form({ amount: '' })).toMatchObject({
      kind: 'expense',
      amount: '',
      sourceAccountId: 'rub1',
      targetAccountId: 'rub2',
      categoryId: 'food',
      date: '2026-05-20T12:30',
    });
  });
});

describe('submission of an expense or income', () => {
  it.each([
    ['', DRAWER_ERRORS.amountRequired],
    ['12,345', DRAWER_ERRORS.amountInvalid],
    ['0,00', DRAWER_ERRORS.amountZero],
    ['1.2,3', DRAWER_ERRORS.amountInvalid],
  ])('amount %j is refused with %s', (amount, error) => {
    expect(buildSubmission(form({ amount }), ctx())).toEqual({ ok: false, errors: { amount: error } });
  });

  it('takes the absolute value of a typed minus, trims the title, keeps only chosen ids', () => {
    const r = buildSubmission(form({ amount: '-150', description: '  Хлеб ', counterpartyId: '' }), ctx());
    expect(r).toEqual({
      ok: true,
      submission: {
        kind: 'new',
        payload: {
          kind: 'expense',
          amountMinor: 15000,
          accountId: 'rub1',
          categoryId: 'food',
          description: 'Хлеб',
          occurredAt: NOW - 0,
        },
      },
    });
  });

  it.each([
    [{ dateCommitted: false }, {}, { date: DRAWER_ERRORS.dateFormat }],
    [{}, { date: '2026-02-30T10:00' }, { date: DRAWER_ERRORS.dateInvalid }],
    [{}, { sourceAccountId: '' }, { source: DRAWER_ERRORS.accountRequired }],
    [{}, { sourceAccountId: 'old' }, { source: DRAWER_ERRORS.accountArchived }],
  ] as const)('refuses %j %j', (c, f, errors) => {
    expect(buildSubmission(form(f), ctx(c))).toEqual({ ok: false, errors });
  });

  it('puts the chosen date into a recurrence anchor', () => {
    const r = buildSubmission(form({ recurrence: presetSchedule('monthly', 0) }), ctx());
    expect(r.ok && r.submission.kind === 'new' && r.submission.payload.recurrence?.anchor).toBe(
      new Date(NOW).toISOString(),
    );
  });

  it('moves the days a rule took from the date the drawer opened with to the chosen date', () => {
    // Opened on 16 December, monthly chosen, then the date typed as 1 October.
    const opened = new Date(2026, 11, 16, 0, 51).getTime();
    const chosen = new Date(2026, 9, 1, 10, 0).getTime();
    const cases = [
      [presetSchedule('monthly', opened), { day_of_month: 1 }],
      [presetSchedule('weekly', opened), { days_of_week: ['thu'] }],
      [presetSchedule('yearly', opened), { month: 10, day_of_month: 1 }],
      // A day the user set by hand stays.
      [{ ...presetSchedule('monthly', opened), day_of_month: 20 }, { day_of_month: 20 }],
    ] as const;
    for (const [recurrence, days] of cases) {
      const r = buildSubmission(form({ recurrence, date: localDateText(chosen) }), ctx());
      expect(r.ok && r.submission.kind === 'new' && r.submission.payload.recurrence).toMatchObject(days);
    }
  });

  it('an edit keeps nulls for cleared ids; an instance of a series asks for its scope', () => {
    const row = {
      id: 'x',
      kind: 'income',
      amount_minor: 5000,
      account_id: 'rub1',
      category_id: 'salary',
      counterparty_id: null,
      description: null,
      occurred_at: NOW,
      currency: 'RUB',
      recurring_source_id: 'rule',
      attributes: null,
    } as unknown as TransactionRow;
    const opening: DrawerOpening = { kind: 'edit', transaction: row };
    const f = form({ amount: '50.00', categoryId: '' }, opening);
    expect(buildSubmission(f, ctx({ opening }))).toMatchObject({
      ok: true,
      submission: {
        kind: 'edit',
        payload: { id: 'x', kind: 'income', categoryId: null, counterpartyId: null },
      },
    });
    const withRule = ctx({
      opening,
      recurrenceInstance: { ruleId: 'rule', active: true, schedule: presetSchedule('daily', NOW) },
    });
    expect(buildSubmission(f, withRule)).toMatchObject({
      ok: true,
      submission: { kind: 'series', fields: { amountMinor: 5000, categoryId: null } },
    });
  });
});

describe('transfers', () => {
  const t = (p: Partial<DrawerForm>) => form({ kind: 'transfer', categoryId: 'move', ...p });

  it.each([
    [{ sourceAccountId: '' }, { source: DRAWER_ERRORS.accountRequired }],
    [{ targetAccountId: '' }, { target: DRAWER_ERRORS.accountRequired }],
    [{ targetAccountId: 'rub1' }, { target: DRAWER_ERRORS.targetSame }],
    [{ targetAccountId: 'old' }, { target: DRAWER_ERRORS.accountArchived }],
    [{ targetAccountId: 'usd' }, { fx: DRAWER_ERRORS.fxRequired }],
    [{ targetAccountId: 'usd', rateText: '0', lastEdit: 'rate' }, { fx: DRAWER_ERRORS.fxPositive }],
    [{ targetAccountId: 'usd', targetText: '', lastEdit: 'target' }, { fx: DRAWER_ERRORS.fxTargetRequired }],
  ] as const)('%j is refused', (p, errors) => {
    expect(buildSubmission(t(p), ctx())).toEqual({ ok: false, errors });
  });

  it('a same-currency transfer has no conversion; without the callback it is unavailable', () => {
    expect(buildSubmission(t({}), ctx())).toMatchObject({
      ok: true,
      submission: { kind: 'transfer-new', payload: { amountSourceMinor: 15000, categoryId: 'move' } },
    });
    expect(buildSubmission(t({}), ctx({ canTransfer: false }))).toEqual({
      ok: false,
      errors: { form: DRAWER_ERRORS.transferUnavailable },
    });
  });

  it.each([
    ['per-dst', 'rate', '92,5', '', 108, '0.010811'],
    ['per-src', 'rate', '0,0108', '', 108, '0.0108'],
    ['per-dst', 'target', '92,5', '1,08', 108, '0.0108'],
  ] as const)(
    '100,00 RUB to USD, %s, last %s: target %s/%s -> %d and %s',
    (basis, lastEdit, rate, target, minor, text) => {
      const r = buildSubmission(
        t({ amount: '100,00', targetAccountId: 'usd', basis, lastEdit, rateText: rate, targetText: target }),
        ctx(),
      );
      expect(r).toMatchObject({
        ok: true,
        submission: { kind: 'transfer-new', payload: { amountTargetMinor: minor, exchangeRate: text } },
      });
    },
  );

  it('a read-only target book is refused; a writable one makes a cross-book record', () => {
    const targets = [
      { book: { id: 'fam', name: 'Семья' }, role: 'viewer', accounts: [acc('f1')] },
      { book: { id: 'biz', name: 'ИП' }, role: 'editor', accounts: [acc('b1')] },
    ];
    const c = ctx({ targets, canCrossBook: true });
    expect(buildSubmission(t({ crossBook: true, targetBookId: 'fam', targetAccountId: 'f1' }), c)).toEqual({
      ok: false,
      errors: { form: DRAWER_ERRORS.crossBookNoWrite },
    });
    expect(
      buildSubmission(t({ crossBook: true, targetBookId: 'biz', targetAccountId: 'b1' }), c),
    ).toMatchObject({
      ok: true,
      submission: {
        kind: 'cross-book-new',
        payload: { targetBookId: 'biz', targetAccountId: 'b1', amountMinor: 15000 },
      },
    });
  });
});

describe('rates and dates', () => {
  it.each([
    [92.5, '92,5'],
    [0.0108108, '0,010811'],
    [1.5, '1,5'],
    [123.456, '123,46'],
    [0, ''],
    [Number.NaN, ''],
  ])('formatRate(%d) = %j', (v, text) => {
    expect(formatRate(v)).toBe(text);
  });

  it('a target of 0,004 rounds to nothing and is refused', () => {
    expect(
      computeFxTarget({
        lastEdit: 'target',
        rateText: '',
        targetText: '0,004',
        basis: 'per-src',
        sourceMinor: 100,
      }),
    ).toEqual({ ok: false, error: DRAWER_ERRORS.fxTargetPositive });
  });

  it('reads local date text with a T or a blank and optional seconds', () => {
    const at = new Date(2026, 0, 5, 14, 30).getTime();
    expect(readDateText('2026-01-05T14:30')).toBe(at);
    expect(readDateText('2026-01-05 14:30:00')).toBe(at);
    expect(readDateText('nonsense')).toBeNull();
  });
});

describe('drawer parts', () => {
  it('a weekly rule keeps its last day and stores days Monday first', () => {
    expect(toggleWeekday(['mon'], 'mon')).toEqual(['mon']);
    expect(toggleWeekday(['wed'], 'mon')).toEqual(['mon', 'wed']);
  });

  it('switching every 3 months ending after 5 times to weeks keeps both', () => {
    const anchor = Date.UTC(2026, 4, 20, 9);
    const s = withFrequency(
      { ...presetSchedule('monthly', anchor), interval: 3, end: { mode: 'count', count: 5 } },
      'weekly',
      anchor,
    );
    expect(s).toMatchObject({
      kind: 'weekly',
      interval: 3,
      end: { mode: 'count', count: 5 },
      days_of_week: ['wed'],
    });
  });

  it('"until" ends 30 days after the anchor', () => {
    const anchor = Date.UTC(2026, 0, 1);
    expect(withEnd(presetSchedule('daily', anchor), 'until', anchor).end).toEqual({
      mode: 'until',
      until: new Date(anchor + 30 * 86_400_000).toISOString(),
    });
  });

  it.each([
    [
      { kind: 'weekly', anchor: '2026-05-18T00:00:00Z', interval: 2, days_of_week: ['mon', 'wed'] },
      'Каждые 2 недели по Пн, Ср',
      'бессрочно',
    ],
    [
      { kind: 'weekly', anchor: '2026-05-18T00:00:00Z', days_of_week: ['fri'] },
      'Каждую неделю по пятницам',
      'бессрочно',
    ],
    [
      { kind: 'monthly', anchor: '2026-05-18T00:00:00Z', last_day: true, end: { mode: 'count', count: 3 } },
      'Каждый месяц, в последний день',
      '3 раза',
    ],
    [
      {
        kind: 'daily',
        anchor: '2026-05-18T00:00:00Z',
        interval: 5,
        end: { mode: 'until', until: '2026-07-01T23:59:59.999Z' },
      },
      'Каждые 5 дней',
      'до 1 июля 2026',
    ],
  ] as const)('summarises %j', async (s, head, tail) => {
    expect(summarizeRecurrence(s as never)).toEqual({ head, tail });
    // Through the dictionary the Russian texts are the same.
    await loadNamespace('ru', 'transaction');
    expect(summarizeRecurrence(s as never, translatorFor('ru'), 'ru')).toEqual({ head, tail });
  });

  it.each([
    [
      { kind: 'weekly', anchor: '2026-05-18T00:00:00Z', interval: 2, days_of_week: ['mon', 'wed'] },
      'Every 2 weeks on Mo, We',
      'forever',
    ],
    [
      { kind: 'weekly', anchor: '2026-05-18T00:00:00Z', days_of_week: ['fri'] },
      'Every week on Fridays',
      'forever',
    ],
    [
      { kind: 'monthly', anchor: '2026-05-18T00:00:00Z', last_day: true, end: { mode: 'count', count: 3 } },
      'Every month, on the last day',
      '3 times',
    ],
    [
      {
        kind: 'daily',
        anchor: '2026-05-18T00:00:00Z',
        interval: 5,
        end: { mode: 'until', until: '2026-07-01T23:59:59.999Z' },
      },
      'Every 5 days',
      'until July 1, 2026',
    ],
  ] as const)('summarises %j in English with English words only', async (s, head, tail) => {
    await loadNamespace('en', 'transaction');
    expect(summarizeRecurrence(s as never, translatorFor('en'), 'en')).toEqual({ head, tail });
  });

  it.each([
    [11, 'позиций'],
    [22, 'позиции'],
    [21, 'позиция'],
  ])('%d items are %s', (n, word) => {
    expect(positionsWord(n)).toBe(word);
  });

  it('reads receipt dates in both forms and leaves others as they are', () => {
    expect(receiptDate('2026-05-03T09:07')).toBe('3 мая 2026, 09:07');
    expect(receiptDate('20260503T0907')).toBe('3 мая 2026, 09:07');
    expect(receiptDate('вчера')).toBe('вчера');
  });
});

describe('planned payments', () => {
  const cats = [{ id: 'c1', kind: 'expense', parent_id: null }] as CategoryRow[];
  const start = new Date(2026, 2, 15, 10).getTime();
  const newMode: PlannedMode = { kind: 'new', onSubmit: async () => {} };
  const base = () => ({
    ...initialPlannedForm(newMode, 'rub1', cats, start),
    amount: '1000',
    counterpartyId: 'cp',
  });

  it('a series from 15 March 2026 to February 2029 has 36 dates and is accepted; to March 2029 refused', () => {
    expect(seriesCount(start, '2029-02')).toBe(36);
    expect(buildPlannedPayload({ ...base(), repeat: 'monthly', untilMonth: '2029-02' }, newMode).ok).toBe(
      true,
    );
    expect(buildPlannedPayload({ ...base(), repeat: 'monthly', untilMonth: '2029-03' }, newMode)).toEqual({
      ok: false,
      errors: { repeat: 'Серии длиннее 3 лет создаются в несколько этапов; выберите более раннюю дату' },
    });
  });

  it('a series from 31 January to December makes 12 payments', () => {
    expect(seriesCount(new Date(2026, 0, 31, 9).getTime(), '2026-12')).toBe(12);
  });

  it.each([
    ['299,99', false],
    ['300,00', true],
  ])('an edit closed for 300,00 to %s is accepted: %s', (amount, ok) => {
    const mode: PlannedMode = {
      kind: 'edit',
      plannedTx: {
        id: 'p',
        kind: 'income',
        amount_minor: 50000,
        account_id: 'rub1',
        counterparty_id: 'cp',
        category_id: null,
        description: null,
        occurred_at: start,
        expected_at: start,
        recurring_source_id: null,
      } as unknown as TransactionRow,
      closedAmount: 30000,
      onUpdate: async () => {},
      onDelete: async () => {},
    };
    const f = { ...initialPlannedForm(mode, 'rub1', cats, start), amount };
    expect(buildPlannedPayload(f, mode).ok).toBe(ok);
  });

  it.each([
    [{ counterpartyId: '' }, { counterparty: 'Выберите контрагента' }],
    [{ accountId: '' }, { account: 'Выберите счёт' }],
    [
      { repeat: 'monthly' as const, untilMonth: '2025-01' },
      { repeat: '«Повторять до» раньше стартовой даты — серия пустая' },
    ],
    [{ repeat: 'monthly' as const, untilMonth: '' }, { repeat: 'Выберите месяц «Повторять до»' }],
  ])('refuses %j', (p, errors) => {
    expect(buildPlannedPayload({ ...base(), ...p }, newMode)).toEqual({ ok: false, errors });
  });
});

describe('the category choices', () => {
  const cats = [
    { id: 'food', kind: 'expense' },
    { id: 'salary', kind: 'income' },
    { id: 'between-books', kind: 'system' },
    { id: 'none', kind: 'system' },
  ];
  it("offer the categories of the kind only, and keep an edited operation's own", () => {
    expect(categoryChoicesFor(cats, 'expense', null).map((c) => c.id)).toEqual(['food']);
    expect(categoryChoicesFor(cats, 'income', 'between-books').map((c) => c.id)).toEqual([
      'salary',
      'between-books',
    ]);
  });
});

describe('the edit form', () => {
  it('shows the amount as lists show it, digit groups and a comma, and reads it back', () => {
    const row = {
      id: 'x',
      kind: 'expense',
      amount_minor: -125_050,
      account_id: 'rub1',
      category_id: null,
      counterparty_id: null,
      description: null,
      occurred_at: NOW,
      currency: 'RUB',
      recurring_source_id: null,
      attributes: null,
    } as unknown as TransactionRow;
    const opening: DrawerOpening = { kind: 'edit', transaction: row };
    const f = initialForm(opening, ACCOUNTS, CATS, [], NOW);
    expect(f.amount).toBe('1 250,50');
    expect(buildSubmission(f, ctx({ opening }))).toMatchObject({
      ok: true,
      submission: { payload: { amountMinor: 125_050 } },
    });
  });
});
