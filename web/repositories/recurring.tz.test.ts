import { nextOccurrences, type RecurrenceSchedule, validateRecurrenceSchedule } from '@base/recurrence';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createBook } from './books';
import {
  createPersonalRecurrence,
  deletePersonalRecurrenceFromInstance,
  getRecurringTransaction,
  materializeRecurrences,
  recurrenceInstanceId,
  skipRecurrenceOccurrence,
  updatePersonalRecurrenceFromInstance,
} from './recurring';
import type { Db } from './statements';
import { bookWithAccounts, contexts, countRows, freshDb, rows, sql } from './testing';

const iso = (ms: number) => new Date(ms).toISOString().slice(0, 16);
const next = (s: Partial<RecurrenceSchedule>, n = 4) =>
  nextOccurrences(
    { kind: 'monthly', anchor: '2025-01-31T09:00:00.000Z', ...s } as RecurrenceSchedule,
    0,
    n,
  ).map(iso);

describe('recurrence generation', () => {
  const localText = (ms: number) => {
    const d = new Date(ms);
    const p = (n: number) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
  };
  const localAnchor = (y: number, m: number, d: number, h: number, min: number) =>
    new Date(y, m - 1, d, h, min).toISOString();

  it.each([
    [
      'the 31st at 00:30 local keeps every month',
      { kind: 'monthly', anchor: localAnchor(2027, 1, 31, 0, 30) },
      ['2027-01-31 00:30', '2027-02-28 00:30', '2027-03-31 00:30', '2027-04-30 00:30'],
    ],
    [
      'daily at 23:30 local stays on consecutive local days',
      { kind: 'daily', anchor: localAnchor(2027, 2, 27, 23, 30) },
      ['2027-02-27 23:30', '2027-02-28 23:30', '2027-03-01 23:30', '2027-03-02 23:30'],
    ],
    [
      'weekly on Monday at 00:10 local',
      { kind: 'weekly', anchor: localAnchor(2027, 3, 3, 0, 10), days_of_week: ['mon'] },
      ['2027-03-08 00:10', '2027-03-15 00:10', '2027-03-22 00:10', '2027-03-29 00:10'],
    ],
  ] as const)('%s', (_name, s, expected) => {
    expect(nextOccurrences(s as RecurrenceSchedule, 0, 4).map(localText)).toEqual(expected);
  });

  it('keeps the wall-clock time across a daylight-saving change', () => {
    const zone = process.env.TZ;
    process.env.TZ = 'Europe/Berlin';
    try {
      const daily = nextOccurrences({ kind: 'daily', anchor: localAnchor(2027, 3, 26, 9, 0) }, 0, 4);
      expect(daily.map(localText)).toEqual([
        '2027-03-26 09:00',
        '2027-03-27 09:00',
        '2027-03-28 09:00',
        '2027-03-29 09:00',
      ]);
      // The night of the change is an hour short.
      expect((daily[2] as number) - (daily[1] as number)).toBe(23 * 3_600_000);
      const monthly = nextOccurrences({ kind: 'monthly', anchor: localAnchor(2027, 9, 30, 8, 0) }, 0, 2);
      expect(monthly.map(localText)).toEqual(['2027-09-30 08:00', '2027-10-30 08:00']);
    } finally {
      process.env.TZ = zone;
    }
  });

  it.each([
    ['day 31', {}, ['2025-01-31T09:00', '2025-02-28T09:00', '2025-03-31T09:00', '2025-04-30T09:00']],
    [
      'last day',
      { anchor: '2025-01-15T09:00:00.000Z', last_day: true },
      ['2025-01-31T09:00', '2025-02-28T09:00', '2025-03-31T09:00', '2025-04-30T09:00'],
    ],
    [
      'interval 2',
      { interval: 2 },
      ['2025-01-31T09:00', '2025-03-31T09:00', '2025-05-31T09:00', '2025-07-31T09:00'],
    ],
    [
      'weekly mon+thu from a Wednesday, counted',
      {
        kind: 'weekly',
        anchor: '2025-01-01T08:00:00.000Z',
        days_of_week: ['mon', 'thu'],
        end: { mode: 'count', count: 3 },
      },
      ['2025-01-02T08:00', '2025-01-06T08:00', '2025-01-09T08:00'],
    ],
    [
      '29 February yearly',
      { kind: 'yearly', anchor: '2024-02-29T12:00:00.000Z', month: 2, day_of_month: 29 },
      ['2024-02-29T12:00', '2025-02-28T12:00', '2026-02-28T12:00', '2027-02-28T12:00'],
    ],
    [
      'until on an occurrence',
      { end: { mode: 'until', until: '2025-03-31T09:00:00.000Z' } },
      ['2025-01-31T09:00', '2025-02-28T09:00', '2025-03-31T09:00'],
    ],
  ] as const)('%s', (_name, s, expected) => {
    expect(next(s as Partial<RecurrenceSchedule>)).toEqual(expected);
  });

  it.each([
    [{ kind: 'hourly' }, 'Неизвестная частота повтора: hourly.'],
    [{ anchor: 'x' }, 'Укажите дату начала повторов.'],
    [{ interval: 0 }, 'Интервал повтора должен быть целым числом от 1, получено: 0.'],
    [{ kind: 'weekly' }, 'Для еженедельного повтора выберите хотя бы один день недели.'],
    [{ last_day: true, day_of_month: 3 }, 'Выберите либо число месяца, либо последний день месяца.'],
    [{ kind: 'yearly', month: 13, day_of_month: 1 }, 'Месяц должен быть от 1 до 12, получено: 13.'],
    [{ end: { mode: 'count', count: 0 } }, 'Число повторов должно быть целым от 1, получено: 0.'],
    [
      { end: { mode: 'until', until: '2020-01-01T00:00:00Z' } },
      'Дата окончания раньше начала — повторов не будет.',
    ],
    [{ end: { mode: 'sometimes' } }, 'Неизвестный способ окончания повторов: sometimes.'],
  ])('refuses %o', (s, message) => {
    expect(() =>
      validateRecurrenceSchedule({ kind: 'monthly', anchor: '2025-01-31T09:00:00.000Z', ...s } as never),
    ).toThrow(message);
  });
});

describe('recurring rules', () => {
  let db: Db;
  const { ctx, at } = contexts();
  let fx: Awaited<ReturnType<typeof bookWithAccounts>>;
  const template = () => ({
    kind: 'expense' as const,
    amountMinor: 100,
    accountId: fx.card.id,
    currency: 'RUB',
  });
  const instanceIds = async (ruleId: string) =>
    (
      await rows<{ id: string }>(
        db,
        sql`SELECT "id" FROM "transaction" WHERE "recurring_source_id" = ${ruleId} AND "deleted_at" IS NULL ORDER BY "occurred_at"`,
        ['id'],
      )
    ).map((r) => r.id);

  beforeEach(async () => {
    db = await freshDb();
    fx = await bookWithAccounts(db, ctx);
    at(Date.UTC(2025, 0, 1));
  });

  it('materialises 750 occurrences a run and continues from the last one', async () => {
    const anchor = new Date(Date.UTC(2025, 0, 1) - 999 * 86_400_000).toISOString();
    const { recurringId, createdCount } = await createPersonalRecurrence(
      db,
      { bookId: fx.book.id, template: template(), schedule: { kind: 'daily', anchor } },
      ctx(),
    );
    expect(createdCount).toBe(750);
    expect((await getRecurringTransaction(db, recurringId))?.next_run_at).toBe(
      Date.parse(anchor) + 750 * 86_400_000,
    );
    expect(
      (await materializeRecurrences(db, { bookId: fx.book.id, now: Date.UTC(2025, 0, 1) }, ctx())).created,
    ).toBe(250);
    expect((await instanceIds(recurringId))[0]).toBe(recurrenceInstanceId(recurringId, Date.parse(anchor)));
  });

  it('materialises the other rules when one rule fails', async () => {
    const make = () =>
      createPersonalRecurrence(
        db,
        {
          bookId: fx.book.id,
          template: { kind: 'expense', amountMinor: 100, accountId: fx.card.id, currency: 'RUB' },
          schedule: { kind: 'daily', anchor: new Date(Date.now() + 86_400_000).toISOString() },
        },
        ctx(),
      );
    const broken = await make();
    const sound = await make();
    await db.run(
      sql`UPDATE "recurring_transaction" SET "template" = json_set("template", '$.accountId', 'vanished')
          WHERE "id" = ${broken.recurringId}`,
    );
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const result = await materializeRecurrences(
      db,
      { bookId: fx.book.id, now: Date.now() + 3 * 86_400_000 },
      ctx(),
    );
    warn.mockRestore();
    expect(result).toMatchObject({ rulesProcessed: 2, rulesFailed: 1 });
    expect(await countRows(db, 'transaction', sql`"recurring_source_id" = ${sound.recurringId}`)).toBe(3);
    expect(await countRows(db, 'transaction', sql`"recurring_source_id" = ${broken.recurringId}`)).toBe(0);
  });

  it.each(['series', 'future'] as const)(
    'moves the %s of a rule to another currency’s account with its operations and its repeats',
    async (scope) => {
      const { recurringId } = await createPersonalRecurrence(
        db,
        {
          bookId: fx.book.id,
          template: template(),
          schedule: { kind: 'daily', anchor: '2024-12-01T09:00:00.000Z', end: { mode: 'count', count: 3 } },
        },
        ctx(),
      );
      const ids = await instanceIds(recurringId);
      const r = await updatePersonalRecurrenceFromInstance(
        db,
        ids[0] as string,
        scope,
        { accountId: fx.usd.id },
        ctx(),
      );
      const rule = await getRecurringTransaction(db, r.newRecurringId ?? recurringId);
      expect(JSON.parse(rule?.template ?? '{}')).toMatchObject({ accountId: fx.usd.id, currency: 'USD' });
      const stored = await rows<{ currency: string }>(
        db,
        sql`SELECT "currency" FROM "transaction" WHERE "recurring_source_id" IN (${recurringId}, ${r.newRecurringId ?? recurringId}) AND "deleted_at" IS NULL`,
        ['currency'],
      );
      expect(stored.map((x) => x.currency)).toEqual(['USD', 'USD', 'USD']);
    },
  );

  it('keeps the skipped repeats skipped when "this and the following" is edited', async () => {
    const { recurringId } = await createPersonalRecurrence(
      db,
      {
        bookId: fx.book.id,
        template: template(),
        schedule: { kind: 'daily', anchor: '2024-12-01T09:00:00.000Z', end: { mode: 'count', count: 10 } },
      },
      ctx(),
    );
    const ids = await instanceIds(recurringId);
    // 6 December deleted from the list, 8 December skipped through the rule.
    await deletePersonalRecurrenceFromInstance(db, ids[5] as string, 'single', ctx());
    await skipRecurrenceOccurrence(db, recurringId, Date.parse('2024-12-08T09:00:00.000Z'), ctx());
    const r = await updatePersonalRecurrenceFromInstance(
      db,
      ids[3] as string,
      'future',
      { amountMinor: 300 },
      ctx(),
    );
    await materializeRecurrences(db, { bookId: fx.book.id, now: Date.UTC(2025, 0, 1) }, ctx());
    const live = await rows<{ occurred_at: number; amount_minor: number }>(
      db,
      sql`SELECT "occurred_at", "amount_minor" FROM "transaction"
          WHERE "recurring_source_id" IN (${recurringId}, ${r.newRecurringId}) AND "deleted_at" IS NULL
          ORDER BY "occurred_at"`,
      ['occurred_at', 'amount_minor'],
    );
    expect(live.map((x) => `${iso(x.occurred_at).slice(8, 10)} ${x.amount_minor}`)).toEqual([
      '01 -100',
      '02 -100',
      '03 -100',
      '04 -300',
      '05 -300',
      '07 -300',
      '09 -300',
      '10 -300',
    ]);
    // 3 × 100 + 5 × 300 by hand.
    expect(live.reduce((s, x) => s + x.amount_minor, 0)).toBe(-1800);
  });

  it('gives the same instance ids on another database', async () => {
    expect(recurrenceInstanceId('0190a000-0000-7000-8000-000000000001', Date.UTC(2025, 0, 31, 9))).toBe(
      recurrenceInstanceId('0190a000-0000-7000-8000-000000000001', Date.UTC(2025, 0, 31, 9)),
    );
    expect(recurrenceInstanceId('0190a000-0000-7000-8000-000000000001', 0)).toMatch(/^[0-9a-f-]{36}$/);
  });

  it('skips, refuses business books and cuts a counted series for "future" edits', async () => {
    const biz = await createBook(db, { name: 'ИП', kind: 'business', defaultCurrency: 'RUB' }, ctx());
    await expect(
      createPersonalRecurrence(
        db,
        { bookId: biz.id, template: template(), schedule: { kind: 'daily', anchor: '2024-12-01T00:00:00Z' } },
        ctx(),
      ),
    ).rejects.toThrow('Повторяющиеся операции есть только в личных книгах');

    const schedule: RecurrenceSchedule = {
      kind: 'daily',
      anchor: '2024-12-01T09:00:00.000Z',
      end: { mode: 'count', count: 10 },
    };
    const { recurringId } = await createPersonalRecurrence(
      db,
      { bookId: fx.book.id, template: template(), schedule },
      ctx(),
    );
    const skipAt = Date.parse('2024-12-20T09:00:00.000Z');
    await expect(skipRecurrenceOccurrence(db, 'missing', skipAt, ctx())).rejects.toThrow(
      'Правило повтора не найдено: missing.',
    );
    await skipRecurrenceOccurrence(db, recurringId, skipAt, ctx());
    expect(
      await countRows(
        db,
        'transaction',
        sql`"id" = ${recurrenceInstanceId(recurringId, skipAt)} AND "deleted_at" IS NOT NULL`,
      ),
    ).toBe(1);

    const ids = await instanceIds(recurringId);
    expect(ids).toHaveLength(10);
    const r = await updatePersonalRecurrenceFromInstance(
      db,
      ids[3] as string,
      'future',
      { amountMinor: 300 },
      ctx(),
    );
    expect(r.affected).toBe(7);
    const newRule = await getRecurringTransaction(db, r.newRecurringId as string);
    expect(JSON.parse(newRule?.schedule ?? '{}')).toMatchObject({
      anchor: '2024-12-04T09:00:00.000Z',
      end: { mode: 'count', count: 7 },
    });
    expect(JSON.parse((await getRecurringTransaction(db, recurringId))?.schedule ?? '{}').end).toEqual({
      mode: 'until',
      until: '2024-12-04T08:59:59.999Z',
    });
    expect(await deletePersonalRecurrenceFromInstance(db, ids[0] as string, 'single', ctx())).toEqual({
      affected: 1,
      newRecurringId: null,
    });
    await materializeRecurrences(db, { bookId: fx.book.id, now: Date.UTC(2025, 0, 1) }, ctx());
    expect(await instanceIds(recurringId)).toHaveLength(2);
  });
});
