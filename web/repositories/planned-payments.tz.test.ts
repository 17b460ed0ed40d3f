import { monthlySeriesDates } from '@base/recurrence';
import { beforeEach, describe, expect, it } from 'vitest';
import { getAccountBalance } from './accounts';
import { createCounterparty } from './counterparties';
import {
  closeOnePlanned,
  closePlannedTransaction,
  createPlannedRecurrence,
  createPlannedTransaction,
  deletePlannedFromInstance,
  listPlannedTransactions,
  openPlannedByCounterparty,
  paymentDelays,
  plannedLinkedSum,
  refreshPlannedStatus,
  updatePlannedFromInstance,
  updatePlannedTransaction,
} from './planned-payments';
import type { Db } from './statements';
import { bookWithAccounts, contexts, countRows, eventsOf, freshDb, sql } from './testing';
import { createTransaction, softDeleteTransaction } from './transaction-writes';
import { getTransaction, monthlyTotals, sumBalancesByAccount } from './transactions';

const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const DAY = 86_400_000;

describe('monthly series dates', () => {
  it.each([
    [
      local(2025, 4, 30, 23, 59),
      [local(2025, 1, 31, 10), local(2025, 2, 28, 10), local(2025, 3, 31, 10), local(2025, 4, 30, 10)],
    ],
    [local(2025, 4, 30, 9), [local(2025, 1, 31, 10), local(2025, 2, 28, 10), local(2025, 3, 31, 10)]],
  ])('from 31 January 10:00 until %s keeps the local time of day', (until, expected) => {
    expect(monthlySeriesDates(local(2025, 1, 31, 10), until, 31)).toEqual(expected);
  });

  it('crosses a leap February and daylight-saving changes at the same wall-clock time', () => {
    const dates = monthlySeriesDates(local(2024, 1, 31, 10), local(2024, 12, 31, 23), 31);
    expect(dates.map((d) => [new Date(d).getDate(), new Date(d).getHours()])).toEqual([
      [31, 10],
      [29, 10],
      [31, 10],
      [30, 10],
      [31, 10],
      [30, 10],
      [31, 10],
      [31, 10],
      [30, 10],
      [31, 10],
      [30, 10],
      [31, 10],
    ]);
    expect(monthlySeriesDates(1, 0, 1)).toEqual([]);
    expect(monthlySeriesDates(0, 1, 32)).toEqual([]);
  });
});

describe('planned payments', () => {
  let db: Db;
  const { ctx } = contexts();
  let fx: Awaited<ReturnType<typeof bookWithAccounts>>;
  let cpId: string;
  const plan = (amountMinor: number, expectedAt = local(2025, 3, 10, 12)) =>
    createPlannedTransaction(
      db,
      {
        bookId: fx.book.id,
        accountId: fx.card.id,
        kind: 'income',
        amountMinor,
        currency: 'RUB',
        occurredAt: expectedAt,
        expectedAt,
        counterpartyId: cpId,
      },
      ctx(),
    );
  const pay = (amountMinor: number, occurredAt = local(2025, 3, 12, 17)) =>
    createTransaction(
      db,
      { bookId: fx.book.id, accountId: fx.card.id, kind: 'income', amountMinor, currency: 'RUB', occurredAt },
      ctx(),
    );

  beforeEach(async () => {
    db = await freshDb();
    fx = await bookWithAccounts(db, ctx);
    cpId = (await createCounterparty(db, { bookId: fx.book.id, name: 'Клиент' }, ctx())).id;
  });

  it('moves an open plan to an account of another currency only while none of it is closed', async () => {
    const open = await plan(1000);
    const moved = await updatePlannedTransaction(
      db,
      open.id,
      { accountId: fx.usd.id, amountMinor: 12 },
      ctx(),
    );
    expect([moved?.currency, moved?.amount_minor]).toEqual(['USD', 12]);
    // 400 ₽ of this one are paid: its rest would be 12 $ less 400 ₽.
    const part = await plan(1000);
    const a = await pay(400);
    await closePlannedTransaction(
      db,
      { bookId: fx.book.id, plannedId: part.id, actualId: a.id, amountMinor: 400 },
      ctx(),
    );
    await expect(
      updatePlannedTransaction(db, part.id, { accountId: fx.usd.id, amountMinor: 1200 }, ctx()),
    ).rejects.toThrow('У плана уже закрыта часть в RUB: перенесите его на счёт в той же валюте.');
    expect((await getTransaction(db, part.id))?.currency).toBe('RUB');
    // Another rouble account takes it as it is.
    const cash = await updatePlannedTransaction(db, part.id, { accountId: fx.cash.id }, ctx());
    expect([cash?.account_id, cash?.currency]).toEqual([fx.cash.id, 'RUB']);
  });

  it('closes a plan by links, refuses more than the remainder and reopens when a payment goes', async () => {
    const p = await plan(1000);
    const a = await pay(400);
    await closePlannedTransaction(
      db,
      { bookId: fx.book.id, plannedId: p.id, actualId: a.id, amountMinor: 400 },
      ctx(),
    );
    await expect(
      closePlannedTransaction(
        db,
        { bookId: fx.book.id, plannedId: p.id, actualId: a.id, amountMinor: 700 },
        ctx(),
      ),
    ).rejects.toThrow('closePlannedTransaction: сумма 700 превышает остаток плана 600.');
    expect(await openPlannedByCounterparty(db, fx.book.id)).toEqual([
      { counterpartyId: cpId, receivablesMinor: 600, payablesMinor: 0 },
    ]);
    await expect(updatePlannedTransaction(db, p.id, { amountMinor: 250 }, ctx())).rejects.toThrow(
      'Сумма 250 меньше уже закрытой части плана 400.',
    );
    const b = await pay(600);
    await closePlannedTransaction(
      db,
      { bookId: fx.book.id, plannedId: p.id, actualId: b.id, amountMinor: 600 },
      ctx(),
    );
    expect((await getTransaction(db, p.id))?.status).toBe('completed');
    const events = (await eventsOf(db, fx.book.id)).length;
    await refreshPlannedStatus(db, fx.book.id, p.id, ctx());
    expect((await eventsOf(db, fx.book.id)).length).toBe(events);
    expect(await paymentDelays(db, fx.book.id, 0, local(2030, 1, 1))).toEqual([2, 2]);

    await softDeleteTransaction(db, b.id, ctx());
    expect(await plannedLinkedSum(db, p.id)).toBe(400);
    expect((await getTransaction(db, p.id))?.status).toBe('planned');
  });

  it('counts the money of a closed plan once, in balances and totals alike', async () => {
    const p = await plan(1000);
    const a = await pay(1000);
    const money = async () => ({
      balance: await getAccountBalance(db, fx.card.id, local(2030, 1, 1)),
      byAccount: (await sumBalancesByAccount(db, fx.book.id)).get(fx.card.id) ?? 0,
      march: (await monthlyTotals(db, fx.book.id, 1, local(2025, 3, 20)))[0]?.incomeMinor,
    });
    const before = await money();
    await closePlannedTransaction(
      db,
      { bookId: fx.book.id, plannedId: p.id, actualId: a.id, amountMinor: 1000 },
      ctx(),
    );
    expect((await getTransaction(db, p.id))?.status).toBe('completed');
    expect(await money()).toEqual(before);
    expect(before.march).toBe(1000);
  });

  it('closes the remainder with a payment dated now, once', async () => {
    const p = await plan(1000);
    const a = await pay(300);
    await closePlannedTransaction(
      db,
      { bookId: fx.book.id, plannedId: p.id, actualId: a.id, amountMinor: 300 },
      ctx(),
    );
    expect(await closeOnePlanned(db, fx.book.id, p.id, ctx())).toEqual({ closedAmountMinor: 700 });
    expect(await closeOnePlanned(db, fx.book.id, p.id, ctx())).toEqual({ closedAmountMinor: 0 });
    expect(await listPlannedTransactions(db, { bookId: fx.book.id })).toEqual([]);
  });

  it('creates series up to 36 months and edits or deletes from an instance', async () => {
    const base = {
      kind: 'expense' as const,
      amountMinor: 500,
      accountId: fx.card.id,
      counterpartyId: cpId,
      currency: 'RUB',
      expectedAt: local(2025, 1, 15, 9),
    };
    await expect(
      createPlannedRecurrence(db, { bookId: fx.book.id, base, until: local(2028, 1, 15, 9) }, ctx()),
    ).rejects.toThrow('В серии 37 платежей, больше предела 36.');
    expect(await countRows(db, 'recurring_transaction')).toBe(0);
    const { instances } = await createPlannedRecurrence(
      db,
      { bookId: fx.book.id, base, until: local(2025, 6, 20) },
      ctx(),
    );
    expect(instances).toHaveLength(6);
    const third = instances[2]?.id as string;
    expect(await updatePlannedFromInstance(db, third, 'future', { amountMinor: 800 }, ctx())).toBe(4);
    const amounts = (await listPlannedTransactions(db, { bookId: fx.book.id })).map((t) => t.amount_minor);
    expect(amounts).toEqual([-500, -500, -800, -800, -800, -800]);
    expect(await deletePlannedFromInstance(db, third, 'future', ctx())).toBe(4);
    expect(await countRows(db, 'recurring_transaction', sql`"deleted_at" IS NULL`)).toBe(1);
    expect(await deletePlannedFromInstance(db, instances[0]?.id as string, 'series', ctx())).toBe(2);
    expect(await countRows(db, 'recurring_transaction', sql`"deleted_at" IS NULL`)).toBe(0);
    expect(DAY).toBeGreaterThan(0);
  });
});
