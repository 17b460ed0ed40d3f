import { creditUsage } from '@base/credit';
import { newId } from '@data/ids';
import { beforeEach, describe, expect, it } from 'vitest';
import {
  createAccount,
  getAccount,
  getAccountBalance,
  listAccounts,
  parseRate,
  pickDefaultAccountId,
  reorderAccounts,
  repriceMinor,
  updateAccount,
} from './accounts';
import { createBook } from './books';
import {
  categoryWithDescendants,
  createCategory,
  getCategory,
  listCategories,
  softDeleteCategory,
  updateCategory,
} from './categories';
import { insertInSlices } from './change-journal';
import {
  createCounterparty,
  findCounterpartyByName,
  getCounterparty,
  resolveNpdRate,
  softDeleteCounterparty,
  updateCounterparty,
} from './counterparties';
import { insertStamps } from './row-writes';
import type { Db, Fields } from './statements';
import { bookWithAccounts, contexts, counting, eventsOf, freshDb, rows, sql } from './testing';
import { createTransaction } from './transaction-writes';
import { getTransaction } from './transactions';
import { createCrossBookTransfer } from './transfer-crossbook';

const amountsOf = async (db: Db, accountId: string) =>
  (
    await rows<{ a: number }>(
      db,
      sql`SELECT "amount_minor" FROM "transaction" WHERE "account_id" = ${accountId} ORDER BY "occurred_at"`,
      ['a'],
    )
  ).map((r) => r.a);

describe('re-pricing by a rate', () => {
  it.each([
    [45, '0,7', 32],
    [-45, '0,7', -32],
    [15, '0.1', 2],
    [-15, '0.1', -2],
    [1005, '1.5', 1508],
    [123_456_789, '0.0001', 12_346],
    [3, 0.5, 2],
    [-3, 0.5, -2],
    [100, '92.4315', 9243],
  ] as const)('%d × %s = %d, halves away from zero', (amount, rate, expected) => {
    expect(repriceMinor(amount, parseRate(rate))).toBe(expected);
  });

  it('agrees with exact arithmetic on every half-way case of a rate with one decimal', () => {
    let wrong = 0;
    for (let tenths = 1; tenths <= 99; tenths++) {
      const rate = parseRate(`${Math.floor(tenths / 10)},${tenths % 10}`);
      for (let amount = -2000; amount <= 2000; amount++) {
        const exact = (amount * tenths) / 10;
        const away = Math.sign(exact) * Math.floor(Math.abs(exact) + 0.5);
        if (repriceMinor(amount, rate) !== away + 0) wrong++;
      }
    }
    expect(wrong).toBe(0);
  });

  it.each(['', '0', '0,000', '-1', '1e3', '1.2.3', 'abc', '1'.repeat(16)])(
    'refuses the rate "%s"',
    (rate) => {
      expect(() => parseRate(rate)).toThrow(
        `Курс конвертации должен быть положительным числом, получено: ${rate}`,
      );
    },
  );
});

describe('accounts', () => {
  let db: Db;
  const { ctx } = contexts();
  beforeEach(async () => {
    db = await freshDb();
  });

  it('re-prices the history on a currency change with a rate', async () => {
    const { book } = await bookWithAccounts(db, ctx);
    const acc = await createAccount(
      db,
      { bookId: book.id, name: 'Вклад', kind: 'savings', currency: 'RUB', initialBalanceMinor: 1001 },
      ctx(),
    );
    // 450 operations that change, and two that the rounding keeps (1 → 1, -1 → -1).
    const c = ctx();
    const amounts = [...Array.from({ length: 450 }, (_, i) => (i % 2 ? -(i + 10) * 2 : (i + 10) * 2)), 1, -1];
    const txRows: Fields[] = amounts.map((amount, i) => ({
      id: newId(),
      book_id: book.id,
      account_id: acc.id,
      kind: amount < 0 ? 'expense' : 'income',
      amount_minor: amount,
      currency: 'RUB',
      occurred_at: i,
      ...insertStamps(c),
    }));
    await insertInSlices(db, 'transaction', txRows);
    const eventsBefore = (await eventsOf(db, book.id)).length;

    for (const rate of ['0', 'abc', '-1']) {
      await expect(
        updateAccount(db, { id: acc.id, currency: 'USD', conversionRate: rate }, ctx()),
      ).rejects.toThrow(`Курс конвертации должен быть положительным числом, получено: ${rate}`);
    }
    expect((await getAccount(db, acc.id))?.currency).toBe('RUB');

    const counted = counting(db);
    const updated = await updateAccount(
      counted.db,
      { id: acc.id, currency: 'USD', conversionRate: ' 0,5 ' },
      ctx(),
    );
    expect(updated).toMatchObject({ currency: 'USD', initial_balance_minor: 501 });
    expect(await amountsOf(db, acc.id)).toEqual(amounts.map((a) => (Math.abs(a) === 1 ? a : a / 2)));
    expect(counted.texts.filter((t) => t.startsWith('UPDATE "transaction"'))).toHaveLength(3);
    // The account's event and three slices of 200 re-priced operations' events.
    expect(counted.texts.filter((t) => t.startsWith('INSERT INTO "sync_event"'))).toHaveLength(4);
    // Rows, events and clocks of the whole change went as one host command.
    const writes = counted.commands.filter((c) => !c[0]?.startsWith('SELECT'));
    expect(writes).toHaveLength(1);
    const events = (await eventsOf(db, book.id)).slice(eventsBefore);
    expect(events).toHaveLength(1 + 450);
    expect(events[1]).toMatchObject({
      table: 'transaction',
      op: 'update',
      fields: ['amount_minor', 'updated_at', 'hlc', 'device_id', 'actor_member_id'],
    });
    expect(new Set(events.map((e) => e.seq)).size).toBe(events.length);

    await updateAccount(db, { id: acc.id, currency: 'EUR' }, ctx());
    expect(await amountsOf(db, acc.id)).toEqual(amounts.map((a) => (Math.abs(a) === 1 ? a : a / 2)));
  });

  it('checks the credit limit and keeps absent fields', async () => {
    const { card } = await bookWithAccounts(db, ctx);
    await expect(updateAccount(db, { id: card.id, creditLimitMinor: 0 }, ctx())).rejects.toThrow(
      'Кредитный лимит должен быть положительным числом, получено: 0',
    );
    await expect(updateAccount(db, { id: card.id, creditLimitMinor: 5000.7 }, ctx())).rejects.toThrow(
      'Сумма должна быть целым числом копеек, получено: 5000.7',
    );
    const row = await updateAccount(
      db,
      { id: card.id, creditLimitMinor: 5000, name: null, icon: 'x' },
      ctx(),
    );
    expect(row).toMatchObject({ name: 'Карта', credit_limit_minor: 5000, icon: 'x' });
    await expect(updateAccount(db, { id: 'missing' }, ctx())).rejects.toMatchObject({
      name: 'AccountNotFoundError',
    });
  });

  it.each([
    [-4999, 50, 'warn'],
    [-8000, 80, 'warn'],
    [-8050, 81, 'high'],
    [-10049, 100, 'high'],
    [-10050, 101, 'over'],
    [300, 0, 'ok'],
  ])('credit usage of %i against 10 000 is %i%% (%s)', (balance, pct, state) => {
    expect(creditUsage(balance, 10_000)).toMatchObject({ pct, state });
  });

  it('has no credit usage without a positive limit', () => {
    expect(creditUsage(-5, 0)).toBeNull();
    expect(creditUsage(-5, null)).toBeNull();
  });

  it('balances completed operations strictly before the time', async () => {
    const { book, card } = await bookWithAccounts(db, ctx);
    const base = { bookId: book.id, accountId: card.id, currency: 'RUB' };
    await createTransaction(db, { ...base, kind: 'income', amountMinor: 1000, occurredAt: 100 }, ctx());
    await createTransaction(db, { ...base, kind: 'expense', amountMinor: 300, occurredAt: 200 }, ctx());
    await createTransaction(
      db,
      { ...base, kind: 'expense', amountMinor: 50, occurredAt: 150, status: 'planned', expectedAt: 150 },
      ctx(),
    );
    expect(await getAccountBalance(db, card.id, 200)).toBe(1000);
    expect(await getAccountBalance(db, card.id, 201)).toBe(700);
  });

  it('orders, reorders within its book only, and picks the default account', async () => {
    const { book, card, cash, usd } = await bookWithAccounts(db, ctx);
    const other = await bookWithAccounts(db, ctx, 'Чужая');
    expect((await listAccounts(db, book.id)).map((a) => [a.name, a.sort_order])).toEqual([
      ['Карта', 0],
      ['Нал', 1],
      ['USD', 2],
    ]);
    await reorderAccounts(
      db,
      book.id,
      [
        { id: usd.id, kind: 'bank', sortOrder: 0 },
        { id: card.id, kind: 'card', sortOrder: 0 },
        { id: other.card.id, kind: 'cash', sortOrder: 9 },
      ],
      ctx(),
    );
    expect((await listAccounts(db, book.id)).map((a) => a.name)).toEqual(['Карта', 'USD', 'Нал']);
    expect(await getAccount(db, other.card.id)).toMatchObject({ kind: 'card', sort_order: 0 });

    const accounts = [
      { id: 'a', archived_at: 1 },
      { id: 'b', archived_at: null },
    ];
    const pick = (f: string | null, last: string | null) =>
      pickDefaultAccountId({ filterAccountId: f, lastUsedAccountId: last, accounts, storeAccountId: 's' });
    expect(pick('x', 'b')).toBe('x');
    expect(pick('all', 'a')).toBe('b');
    expect(pick(null, 'b')).toBe('b');
    expect(
      pickDefaultAccountId({
        filterAccountId: 'all',
        lastUsedAccountId: null,
        accounts: [],
        storeAccountId: null,
      }),
    ).toBe('');
    expect(cash.id).toBeTruthy();
  });
});

describe('categories', () => {
  let db: Db;
  const { ctx } = contexts();
  beforeEach(async () => {
    db = await freshDb();
  });

  it('checks icons and colours against the registries', async () => {
    const { book } = await bookWithAccounts(db, ctx);
    await expect(
      createCategory(db, { bookId: book.id, name: 'X', kind: 'expense', icon: 'cp_person' }, ctx()),
    ).rejects.toMatchObject({ name: 'InvalidIconKeyError', value: 'cp_person' });
    await expect(
      createCategory(db, { bookId: book.id, name: 'X', kind: 'expense', color: 'pink' }, ctx()),
    ).rejects.toMatchObject({
      name: 'InvalidColorIdError',
      value: 'pink',
    });
    const cat = await createCategory(
      db,
      { bookId: book.id, name: 'X', kind: 'expense', icon: 'taxi', color: 'neutral' },
      ctx(),
    );
    const updated = await updateCategory(
      db,
      { bookId: book.id, id: cat.id, name: null, icon: null, sortOrder: 3 },
      ctx(),
    );
    expect(updated).toMatchObject({ name: 'X', icon: null, color: 'neutral', sort_order: 3 });
    await expect(updateCategory(db, { bookId: book.id, id: 'nope' }, ctx())).rejects.toMatchObject({
      name: 'CategoryNotFoundError',
      id: 'nope',
    });
  });

  it('moves operations before a delete and refuses unfit targets', async () => {
    const { book, card } = await bookWithAccounts(db, ctx);
    const food = await createCategory(db, { bookId: book.id, name: 'Еда', kind: 'expense' }, ctx());
    const cafe = await createCategory(db, { bookId: book.id, name: 'Кафе', kind: 'expense' }, ctx());
    const salary = await createCategory(db, { bookId: book.id, name: 'ЗП', kind: 'income' }, ctx());
    const tx = await createTransaction(
      db,
      {
        bookId: book.id,
        accountId: card.id,
        kind: 'expense',
        amountMinor: 5,
        currency: 'RUB',
        occurredAt: 1,
        categoryId: food.id,
      },
      ctx(),
    );
    await expect(softDeleteCategory(db, book.id, food.id, {}, ctx())).rejects.toMatchObject({
      name: 'CategoryReassignRequiredError',
    });
    await expect(
      softDeleteCategory(db, book.id, food.id, { reassignTo: salary.id }, ctx()),
    ).rejects.toMatchObject({
      name: 'CategoryReassignKindMismatchError',
      sourceKind: 'expense',
      targetKind: 'income',
    });
    await expect(
      softDeleteCategory(db, book.id, food.id, { reassignTo: food.id }, ctx()),
    ).rejects.toMatchObject({
      sourceKind: 'self',
      targetKind: 'self',
    });
    await expect(
      softDeleteCategory(db, book.id, food.id, { reassignTo: 'gone' }, ctx()),
    ).rejects.toMatchObject({
      name: 'CategoryReassignTargetNotFoundError',
      id: 'gone',
    });
    expect(await getCategory(db, book.id, food.id)).not.toBeNull();
    await softDeleteCategory(db, book.id, food.id, { reassignTo: cafe.id }, ctx());
    expect(await getCategory(db, book.id, food.id)).toBeNull();
    expect((await getTransaction(db, tx.id))?.category_id).toBe(cafe.id);
    expect((await eventsOf(db, book.id)).slice(-2).map((e) => [e.table, e.op, e.fields])).toEqual([
      ['transaction', 'update', ['category_id', 'updated_at', 'hlc', 'device_id', 'actor_member_id']],
      ['category', 'delete', null],
    ]);
  });

  it('keeps the copies of one category id in two books independent', async () => {
    const a = await bookWithAccounts(db, ctx, 'A');
    const b = await bookWithAccounts(db, ctx, 'B');
    const gift = await createCategory(db, { bookId: a.book.id, name: 'Подарки', kind: 'expense' }, ctx());
    await createCrossBookTransfer(
      db,
      {
        sourceBookId: a.book.id,
        targetBookId: b.book.id,
        sourceAccountId: a.card.id,
        targetAccountId: b.card.id,
        amountMinor: 10,
        occurredAt: 1,
        categoryId: gift.id,
      },
      ctx(),
    );
    expect(await getCategory(db, b.book.id, gift.id)).toMatchObject({ name: 'Подарки' });
    await updateCategory(db, { bookId: b.book.id, id: gift.id, name: 'Сувениры' }, ctx());
    expect((await getCategory(db, a.book.id, gift.id))?.name).toBe('Подарки');
    const keep = await createCategory(db, { bookId: a.book.id, name: 'Прочее', kind: 'expense' }, ctx());
    await softDeleteCategory(db, a.book.id, gift.id, { reassignTo: keep.id }, ctx());
    expect(await getCategory(db, a.book.id, gift.id)).toBeNull();
    expect((await getCategory(db, b.book.id, gift.id))?.name).toBe('Сувениры');
    expect((await listCategories(db, b.book.id)).map((c) => c.id)).toContain(gift.id);
  });

  it('lists a subtree breadth first', () => {
    const cats = [
      { id: 'r', parent_id: null },
      { id: 'a', parent_id: 'r' },
      { id: 'a1', parent_id: 'a' },
      { id: 'b', parent_id: 'r' },
      { id: 'x', parent_id: null },
    ];
    expect(categoryWithDescendants('r', cats)).toEqual(['r', 'a', 'b', 'a1']);
  });
});

describe('counterparties', () => {
  let db: Db;
  const { ctx } = contexts();
  beforeEach(async () => {
    db = await freshDb();
  });

  it('checks its own icons, keeps absent fields and journals the favourite flag as a boolean', async () => {
    const book = await createBook(db, { name: 'A', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
    await expect(
      createCounterparty(db, { bookId: book.id, name: 'X', icon: 'wallet' }, ctx()),
    ).rejects.toMatchObject({
      name: 'InvalidCounterpartyIconError',
      value: 'wallet',
    });
    await expect(
      createCounterparty(db, { bookId: book.id, name: 'X', color: 'pink' }, ctx()),
    ).rejects.toMatchObject({
      name: 'InvalidCounterpartyColorError',
    });
    const cp = await createCounterparty(
      db,
      { bookId: book.id, name: 'ООО Ромашка', inn: '7707083893', icon: 'cp_person' },
      ctx(),
    );
    expect(cp).toMatchObject({ kind: 'other', is_favorite: false });
    const updated = await updateCounterparty(
      db,
      { id: cp.id, isFavorite: true, note: 'n', name: null },
      ctx(),
    );
    expect(updated).toMatchObject({ name: 'ООО Ромашка', inn: '7707083893', is_favorite: true, note: 'n' });
    const cleared = await updateCounterparty(db, { id: cp.id, inn: null }, ctx());
    expect(cleared.inn).toBeNull();
    const [ev] = await rows<{ p: string }>(
      db,
      sql`SELECT "payload" FROM "sync_event" WHERE "row_id" = ${cp.id} AND "op" = 'update' ORDER BY "seq" LIMIT 1`,
      ['p'],
    );
    expect(JSON.parse(ev?.p ?? '{}').is_favorite).toBe(true);
    await expect(updateCounterparty(db, { id: 'nope' }, ctx())).rejects.toMatchObject({
      name: 'CounterpartyNotFoundError',
    });
  });

  it('clears or moves the operations of a deleted counterparty', async () => {
    const { book, card } = await bookWithAccounts(db, ctx);
    const cp = await createCounterparty(db, { bookId: book.id, name: 'Магазин' }, ctx());
    const tx = await createTransaction(
      db,
      {
        bookId: book.id,
        accountId: card.id,
        kind: 'expense',
        amountMinor: 5,
        currency: 'RUB',
        occurredAt: 1,
        counterpartyId: cp.id,
      },
      ctx(),
    );
    await expect(softDeleteCounterparty(db, cp.id, undefined, ctx())).rejects.toThrow(TypeError);
    await expect(softDeleteCounterparty(db, cp.id, { reassignTo: cp.id }, ctx())).rejects.toMatchObject({
      name: 'CounterpartyReassignTargetNotFoundError',
    });
    await softDeleteCounterparty(db, cp.id, { reassignTo: null }, ctx());
    expect((await getTransaction(db, tx.id))?.counterparty_id).toBeNull();
    expect(await getCounterparty(db, cp.id)).toBeNull();
  });

  it('finds a name by Russian lower-casing, without trimming', async () => {
    const book = await createBook(db, { name: 'A', kind: 'personal', defaultCurrency: 'RUB' }, ctx());
    const cp = await createCounterparty(db, { bookId: book.id, name: 'Ёлка Shop' }, ctx());
    expect((await findCounterpartyByName(db, book.id, 'ёЛКА sHOP'))?.id).toBe(cp.id);
    expect(await findCounterpartyByName(db, book.id, 'Ёлка Shop ')).toBeNull();
  });

  it.each([
    [{ inn: '7707083893' }, 0.06],
    [{ inn: '500100732259' }, 0.04],
    [{ legalForm: 'individual', inn: '7707083893' }, 0.04],
    [{ legal_form: 'sole_proprietor', inn: '500100732259' }, 0.06],
    [{ inn: ' 12345 ' }, 0.04],
  ])('NPD rate of %o is %d', (cp, rate) => {
    expect(resolveNpdRate(cp)).toBe(rate);
  });
});
