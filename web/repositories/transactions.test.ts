import { beforeEach, describe, expect, it } from 'vitest';
import { signedAmount } from './amounts';
import { createCategory } from './categories';
import { createCounterparty } from './counterparties';
import type { Db } from './statements';
import { bookWithAccounts, contexts, counting, eventsOf, freshDb, sql } from './testing';
import { createTransaction, softDeleteTransaction, updateTransaction } from './transaction-writes';
import {
  countTransactions,
  getTransaction,
  incomeExpenseTotals,
  listTransactions,
  recentTransactions,
  seriesStepSums,
  transactionPages,
} from './transactions';

/** Local wall-clock time, whatever TZ the run uses. */
const _local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();

describe('operations', () => {
  let db: Db;
  const { ctx } = contexts();
  let fx: Awaited<ReturnType<typeof bookWithAccounts>>;
  const op = (
    kind: 'income' | 'expense' | 'adjustment',
    amountMinor: number,
    occurredAt: number,
    extra = {},
  ) =>
    createTransaction(
      db,
      { bookId: fx.book.id, accountId: fx.card.id, kind, amountMinor, currency: 'RUB', occurredAt, ...extra },
      ctx(),
    );

  beforeEach(async () => {
    db = await freshDb();
    fx = await bookWithAccounts(db, ctx);
  });

  it('stores the sign by kind', async () => {
    expect((await op('expense', 500, 1)).amount_minor).toBe(-500);
    expect((await op('income', -500, 1)).amount_minor).toBe(500);
    expect((await op('adjustment', -20, 1)).amount_minor).toBe(20);
    expect(signedAmount('transfer', -7)).toBe(7);
    const stored = await getTransaction(db, (await op('expense', 1, 2)).id);
    expect(stored).toMatchObject({ amount_minor: -1, status: 'completed', expected_at: null, is_pending: 0 });
  });

  it('checks planned operations and drops the expected date of completed ones', async () => {
    await expect(op('expense', 5, 1, { status: 'planned' })).rejects.toThrow(
      'Для плана нужна ожидаемая дата.',
    );
    await expect(op('adjustment', 5, 1, { status: 'planned', expectedAt: 9 })).rejects.toThrow(
      'План бывает только доходом или расходом, получено: adjustment.',
    );
    expect((await op('expense', 5, 1, { expectedAt: 9 })).expected_at).toBeNull();
    expect((await op('expense', 5, 1, { status: 'planned', expectedAt: 9 })).expected_at).toBe(9);
  });

  it.each([
    [{ kind: 'income' }, -500, ['kind']],
    [{ kind: 'income', amountMinor: 500 }, 500, ['kind', 'amount_minor']],
    [{ amountMinor: -200 }, -200, ['amount_minor']],
  ] as const)('update %o of an expense of -500 stores %i', async (changes, stored, fields) => {
    const tx = await op('expense', 500, 1);
    await updateTransaction(db, tx.id, changes, ctx());
    expect((await getTransaction(db, tx.id))?.amount_minor).toBe(stored);
    const last = (await eventsOf(db, fx.book.id)).at(-1);
    expect(last).toMatchObject({ op: 'update', fields });
  });

  it('journals nothing for a change of a missing operation, and soft-deletes', async () => {
    const before = await eventsOf(db, fx.book.id);
    await updateTransaction(db, 'missing', { description: 'x' }, ctx());
    await softDeleteTransaction(db, 'missing', ctx());
    expect(await eventsOf(db, fx.book.id)).toEqual(before);
    const tx = await op('expense', 5, 1);
    await updateTransaction(
      db,
      tx.id,
      { description: 'Кофе', attributes: { fns_receipt: { fn: '1' } } },
      ctx(),
    );
    expect((await eventsOf(db, fx.book.id)).at(-1)?.fields).toEqual(['description', 'attributes']);
    await softDeleteTransaction(db, tx.id, ctx());
    expect(await getTransaction(db, tx.id)).toBeNull();
    expect((await eventsOf(db, fx.book.id)).at(-1)).toMatchObject({ op: 'delete', fields: null });
  });

  it('filters by status, category list and an exclusive end', async () => {
    const food = await createCategory(db, { bookId: fx.book.id, name: 'Еда', kind: 'expense' }, ctx());
    await op('expense', 1, 100, { categoryId: food.id });
    await op('expense', 2, 200);
    await op('expense', 3, 300, { status: 'planned', expectedAt: 400 });
    const all = (f: object) => listTransactions(db, { bookId: fx.book.id, ...f });
    expect((await all({})).map((t) => t.amount_minor)).toEqual([-2, -1]);
    expect((await all({ status: 'all' })).map((t) => t.amount_minor)).toEqual([-3, -2, -1]);
    expect((await all({ toAt: 200 })).map((t) => t.amount_minor)).toEqual([-1]);
    expect((await all({ fromAt: 200, toAt: 201 })).map((t) => t.amount_minor)).toEqual([-2]);
    expect((await all({ categoryId: [food.id] })).map((t) => t.amount_minor)).toEqual([-1]);
    expect((await all({ categoryId: [food.id, 'other'] })).map((t) => t.amount_minor)).toEqual([-1]);
    const counted = counting(db);
    expect(await listTransactions(counted.db, { bookId: fx.book.id, categoryId: [] })).toEqual([]);
    expect(await countTransactions(counted.db, { bookId: fx.book.id, categoryId: [] })).toBe(0);
    expect(counted.texts).toEqual([]);
    expect(await countTransactions(db, { bookId: fx.book.id, status: 'all', limit: 1 })).toBe(3);
  });

  it.each(['asc', 'desc'] as const)('pages %s across equal times, each row once', async (order) => {
    const ids: string[] = [];
    for (let i = 0; i < 7; i++) ids.push((await op('expense', i + 1, i < 5 ? 1000 : 2000)).id);
    const seen: string[] = [];
    let cursor: { occurredAt: number; id: string } | null = null;
    for (;;) {
      const page = await listTransactions(db, { bookId: fx.book.id, order, limit: 3, cursor });
      if (page.length === 0) break;
      seen.push(...page.map((t) => t.id));
      const last = page.at(-1)!;
      cursor = { occurredAt: last.occurred_at, id: last.id };
    }
    expect(seen).toHaveLength(7);
    expect(new Set(seen)).toEqual(new Set(ids));
    const full = (await listTransactions(db, { bookId: fx.book.id, order })).map((t) => t.id);
    expect(seen).toEqual(full);
    // Read ahead page by page, with a page ending inside the run of equal times and one exactly
    // at the end: the same rows in the same order, only the asked columns.
    for (const pageRows of [3, 7]) {
      const pages = [];
      for await (const page of transactionPages(
        db,
        { bookId: fx.book.id, order },
        ['amount_minor'],
        pageRows,
      ))
        pages.push(page);
      expect(pages.flat().map((t) => t.id)).toEqual(full);
      expect(Object.keys(pages[0]?.[0] ?? {}).sort()).toEqual(['amount_minor', 'id', 'occurred_at']);
    }
  });

  it('lists, counts and shows among recent a plan its payment closed once, through the payment', async () => {
    const { closePlannedTransaction } = await import('./planned-payments');
    const plan = await op('income', 700, 10, { status: 'planned', expectedAt: 10 });
    const paid = await op('income', 700, 20);
    await closePlannedTransaction(
      db,
      { bookId: fx.book.id, plannedId: plan.id, actualId: paid.id, amountMinor: 700 },
      ctx(),
    );
    expect((await getTransaction(db, plan.id))?.status).toBe('completed');
    for (const status of ['completed', 'all'] as const) {
      const filter = { bookId: fx.book.id, status };
      expect((await listTransactions(db, filter)).map((t) => t.id)).toEqual([paid.id]);
      expect(await countTransactions(db, filter)).toBe(1);
    }
    expect((await recentTransactions(db, fx.book.id, 5)).map((t) => t.id)).toEqual([paid.id]);
    expect(await incomeExpenseTotals(db, fx.book.id)).toMatchObject({ incomeMinor: 700, count: 1 });
  });

  it('searches literally and folds Cyrillic capitals in descriptions, categories and counterparties', async () => {
    const cat = await createCategory(db, { bookId: fx.book.id, name: 'кофейня', kind: 'expense' }, ctx());
    const cp = await createCounterparty(db, { bookId: fx.book.id, name: 'ёлочный базар' }, ctx());
    const a = await op('expense', 1, 1, { description: 'скидка 500 рублей' });
    const b = await op('expense', 2, 2, { description: 'скидка 50% на всё' });
    const c = await op('expense', 3, 3, { description: 'file_name и прочее' });
    const d = await op('expense', 4, 4, { categoryId: cat.id });
    const e = await op('expense', 5, 5, { counterpartyId: cp.id });
    const f = await op('expense', 6, 6, { description: 'filexname' });
    const found = async (search: string) =>
      (await listTransactions(db, { bookId: fx.book.id, search })).map((t) => t.id).sort();
    expect(await found('50%')).toEqual([b.id]);
    expect(await found('file_')).toEqual([c.id]);
    expect(await found('СКИДКА')).toEqual([a.id, b.id].sort());
    expect(await found('КОФЕ')).toEqual([d.id]);
    expect(await found('ЁЛОЧ')).toEqual([e.id]);
    expect(await found('xname')).toEqual([f.id]);
    expect(await countTransactions(db, { bookId: fx.book.id, search: 'Скидка' })).toBe(2);
  });

  it('puts a movement at a series point into that point and one just after it into the next', async () => {
    // Points at 0, 10, 20, 30 (span 30, four points): 10 is on point 1, 11 belongs to point 2.
    for (const [amount, at] of [
      [1, 0],
      [2, 10],
      [4, 11],
      [8, 30],
    ] as const)
      await op('income', amount, 1_000_000 + at);
    await op('income', 16, 1_000_000 + 5).then((r) => softDeleteTransaction(db, r.id, ctx()));
    const steps = await seriesStepSums(
      db,
      fx.book.id,
      [{ accountId: fx.card.id, first: 1_000_000, last: 1_000_030 }],
      4,
    );
    expect(Object.fromEntries(steps.get(fx.card.id) ?? [])).toEqual({ 0: 1, 1: 2, 2: 4, 3: 8 });
  });
});

describe('moving an operation to an account in another currency', () => {
  const REMOTE = '0190a000-0000-7000-8000-0000000000ee';
  const { ctx } = contexts();

  it.each([
    ['a 25,00 $ coffee to the rouble card', 'usd', 'card', 2_500, 'RUB', -2_500],
    ['an 800 ₽ expense to the euro account, typed anew as 12,50', 'card', 'eur', 1_250, 'EUR', -1_250],
  ] as const)(
    '%s takes the account’s currency, journaled for the other devices',
    async (_, from, to, typed, currency, stored) => {
      const db = await freshDb();
      const fx = await bookWithAccounts(db, ctx);
      const { createAccount } = await import('./accounts');
      const eur = await createAccount(
        db,
        { bookId: fx.book.id, name: 'EUR', kind: 'bank', currency: 'EUR' },
        ctx(),
      );
      const accounts: Record<string, { id: string; currency: string }> = { card: fx.card, usd: fx.usd, eur };
      const source = accounts[from]!;
      const tx = await createTransaction(
        db,
        {
          bookId: fx.book.id,
          accountId: source.id,
          kind: 'expense',
          amountMinor: 80_000,
          currency: source.currency,
          occurredAt: 1,
        },
        ctx(),
      );
      await updateTransaction(
        db,
        tx.id,
        { accountId: accounts[to]!.id, kind: 'expense', amountMinor: typed },
        ctx(),
      );
      expect(await getTransaction(db, tx.id)).toMatchObject({
        account_id: accounts[to]!.id,
        currency,
        amount_minor: stored,
      });
      const last = (await eventsOf(db, fx.book.id)).at(-1);
      expect(last?.fields).toContain('currency');

      // Another device holding the row as it was applies the edit's event and stores the same row.
      const { listPendingEvents } = await import('./change-journal');
      const { toEnvelopeEvents } = await import('@sync/engine');
      const { resolveEvents } = await import('@sync/merge');
      const { applyPlans } = await import('./remote-apply');
      const edit = (await listPendingEvents(db, fx.book.id, 0)).at(-1)!;
      await db.run(
        sql`UPDATE "transaction" SET "account_id" = ${source.id}, "currency" = ${source.currency}, "amount_minor" = -80000 WHERE "id" = ${tx.id}`,
      );
      await db.run(sql`DELETE FROM "field_clock" WHERE "row_id" = ${tx.id}`);
      const plan = resolveEvents(toEnvelopeEvents([edit]), {
        knownRows: new Map([['transaction', new Set([tx.id])]]),
      });
      expect(
        await applyPlans(db, [{ plan, ctx: { remoteDeviceId: REMOTE, now: 2, bookId: fx.book.id } }]),
      ).toEqual({
        failedRows: [],
      });
      expect(await getTransaction(db, tx.id)).toMatchObject({ currency, amount_minor: stored });
    },
  );

  it('keeps the currency of an edit that stays on its account', async () => {
    const db = await freshDb();
    const fx = await bookWithAccounts(db, ctx);
    const tx = await createTransaction(
      db,
      {
        bookId: fx.book.id,
        accountId: fx.usd.id,
        kind: 'expense',
        amountMinor: 100,
        currency: 'USD',
        occurredAt: 1,
      },
      ctx(),
    );
    await updateTransaction(db, tx.id, { description: 'Кофе' }, ctx());
    expect((await getTransaction(db, tx.id))?.currency).toBe('USD');
    expect((await eventsOf(db, fx.book.id)).at(-1)?.fields).toEqual(['description']);
  });
});
