import { beforeEach, describe, expect, it } from 'vitest';
import { createCategory, listCategories } from './categories';
import type { Db } from './statements';
import { bookWithAccounts, contexts, countRows, eventsOf, freshDb, sql } from './testing';
import { softDeleteTransaction } from './transaction-writes';
import { getTransaction } from './transactions';
import {
  createCrossBookTransfer,
  findCrossBookLinkByTransactionId,
  loadCrossBookTransferByLinkId,
  updateCrossBookTransfer,
} from './transfer-crossbook';
import { createTransfer, loadTransfer, softDeleteTransfer, updateTransfer } from './transfers';

describe('transfers within a book', () => {
  let db: Db;
  const { ctx } = contexts();
  let fx: Awaited<ReturnType<typeof bookWithAccounts>>;
  beforeEach(async () => {
    db = await freshDb();
    fx = await bookWithAccounts(db, ctx);
  });

  const transfer = (target: string, amountSourceMinor: number, extra = {}) =>
    createTransfer(
      db,
      {
        bookId: fx.book.id,
        sourceAccountId: fx.card.id,
        targetAccountId: target,
        amountSourceMinor,
        occurredAt: 10,
        ...extra,
      },
      ctx(),
    );

  it("stores both sides signed, in their accounts' currencies, linked", async () => {
    const rub = await transfer(fx.cash.id, -1000);
    expect([rub.source.amount_minor, rub.target.amount_minor]).toEqual([-1000, 1000]);
    expect([rub.source.kind, rub.target.kind]).toEqual(['transfer', 'transfer']);
    expect(rub.source.transfer_link_id).toBe(rub.link.id);
    const usd = await transfer(fx.usd.id, 1000, { amountTargetMinor: 13, exchangeRate: '76,9' });
    expect(usd.target).toMatchObject({ amount_minor: 13, currency: 'USD' });
    expect(usd.link).toMatchObject({ exchange_rate: '76,9', fee_minor: 0 });
    const ops = (await eventsOf(db, fx.book.id)).filter((e) => e.row === usd.source.id);
    expect(ops[0]?.fields).not.toContain('status');
  });

  it.each([
    ['the same account', () => ({ targetAccountId: fx.card.id }), 'Перевод на тот же счёт не имеет смысла'],
    ['a missing target', () => ({ targetAccountId: 'nope' }), 'Счёт-получатель не найден: nope'],
    ['a zero amount', () => ({ amountSourceMinor: 0 }), 'Сумма перевода должна быть отлична от нуля'],
    [
      'another currency without the amount that arrived',
      () => ({ targetAccountId: fx.usd.id }),
      'У счетов разная валюта — укажите сумму поступления (курс конвертации)',
    ],
  ])('refuses %s', async (_name, change, message) => {
    await expect(transfer(fx.cash.id, 5, change())).rejects.toThrow(message);
    expect(await countRows(db, 'transfer_link')).toBe(0);
  });

  it('journals only what an update changes', async () => {
    const t = await transfer(fx.cash.id, 500);
    const before = (await eventsOf(db, fx.book.id)).length;
    await updateTransfer(db, t.link.id, {}, ctx());
    expect(await eventsOf(db, fx.book.id)).toHaveLength(before);
    const moved = await updateTransfer(db, t.link.id, { occurredAt: 99 }, ctx());
    expect([moved.source.occurred_at, moved.target.occurred_at]).toEqual([99, 99]);
    expect((await eventsOf(db, fx.book.id)).slice(before).map((e) => [e.row, e.fields])).toEqual([
      [t.source.id, ['occurred_at']],
      [t.target.id, ['occurred_at']],
    ]);
    await expect(updateTransfer(db, t.link.id, { targetAccountId: fx.usd.id }, ctx())).rejects.toThrow(
      'Укажите фактическую сумму поступления для другой валюты',
    );
    const usd = await updateTransfer(
      db,
      t.link.id,
      { targetAccountId: fx.usd.id, amountTargetMinor: 6 },
      ctx(),
    );
    expect(usd.target).toMatchObject({ account_id: fx.usd.id, currency: 'USD', amount_minor: 6 });
  });

  it('keeps a rate only while the currencies differ', async () => {
    const t = await transfer(fx.usd.id, 9000, { amountTargetMinor: 100, exchangeRate: '90' });
    const back = await updateTransfer(db, t.link.id, { targetAccountId: fx.cash.id }, ctx());
    expect([back.target.currency, back.target.amount_minor, back.link.exchange_rate]).toEqual([
      'RUB',
      9000,
      null,
    ]);
    const journaled = (await eventsOf(db, fx.book.id)).filter((e) => e.row === t.link.id).at(-1);
    expect(journaled?.fields).toEqual(['exchange_rate']);
    const again = await updateTransfer(
      db,
      t.link.id,
      { targetAccountId: fx.usd.id, amountTargetMinor: 110, exchangeRate: '81.82' },
      ctx(),
    );
    expect(again.link.exchange_rate).toBe('81.82');
    const renamed = await updateTransfer(db, t.link.id, { description: 'долг' }, ctx());
    expect(renamed.link.exchange_rate).toBe('81.82');
  });

  it('deletes both sides and the link', async () => {
    const t = await transfer(fx.cash.id, 500);
    await softDeleteTransfer(db, t.link.id, ctx());
    expect(await loadTransfer(db, t.link.id)).toBeNull();
    expect(await countRows(db, 'transaction', sql`"deleted_at" IS NULL`)).toBe(0);
    expect((await eventsOf(db, fx.book.id)).slice(-3).map((e) => [e.table, e.op])).toEqual([
      ['transaction', 'delete'],
      ['transaction', 'delete'],
      ['transfer_link', 'delete'],
    ]);
  });
});

describe('transfers between books', () => {
  let db: Db;
  const { ctx } = contexts();
  let a: Awaited<ReturnType<typeof bookWithAccounts>>;
  let b: Awaited<ReturnType<typeof bookWithAccounts>>;
  beforeEach(async () => {
    db = await freshDb();
    a = await bookWithAccounts(db, ctx, 'Личная');
    b = await bookWithAccounts(db, ctx, 'Бизнес');
  });

  const cross = (extra = {}) =>
    createCrossBookTransfer(
      db,
      {
        sourceBookId: a.book.id,
        targetBookId: b.book.id,
        sourceAccountId: a.card.id,
        targetAccountId: b.card.id,
        amountMinor: 300,
        occurredAt: 5,
        ...extra,
      },
      ctx(),
    );

  it('copies the category into the target book once, or uses a same-named one', async () => {
    const gifts = await createCategory(
      db,
      { bookId: a.book.id, name: 'Подарки', kind: 'expense', icon: 'gift' },
      ctx(),
    );
    const first = await cross({ categoryId: gifts.id });
    expect(first.source).toMatchObject({
      kind: 'expense',
      amount_minor: -300,
      book_id: a.book.id,
      category_id: gifts.id,
    });
    expect(first.target).toMatchObject({
      kind: 'income',
      amount_minor: 300,
      book_id: b.book.id,
      category_id: gifts.id,
    });
    await cross({ categoryId: gifts.id });
    expect((await listCategories(db, b.book.id)).filter((c) => c.id === gifts.id)).toHaveLength(1);

    const fees = await createCategory(db, { bookId: a.book.id, name: 'Комиссии', kind: 'expense' }, ctx());
    const theirs = await createCategory(db, { bookId: b.book.id, name: 'Комиссии', kind: 'expense' }, ctx());
    expect((await cross({ categoryId: fees.id })).target.category_id).toBe(theirs.id);

    // The link is journaled in both books.
    for (const book of [a.book.id, b.book.id]) {
      expect(
        (await eventsOf(db, book)).filter(
          (e) => e.table === 'cross_book_transfer_link' && e.row === first.link.id,
        ),
      ).toHaveLength(1);
    }
  });

  it('refuses different currencies without a target amount before writing', async () => {
    await expect(cross({ targetAccountId: b.usd.id })).rejects.toThrow(
      'У счетов разная валюта — укажите сумму поступления (курс конвертации)',
    );
    await expect(cross({ targetBookId: a.book.id })).rejects.toThrow(
      'Перевод между книгами требует двух разных книг',
    );
    await expect(cross({ targetAccountId: a.cash.id })).rejects.toThrow(
      'Счёт-получатель принадлежит другой книге',
    );
    expect(await countRows(db, 'transaction')).toBe(0);
    expect((await cross({ targetAccountId: b.usd.id, amountTargetMinor: 4 })).target.currency).toBe('USD');
  });

  it('deletes the whole pair from either side, unless the cascade is off', async () => {
    const t = await cross();
    await softDeleteTransaction(db, t.target.id, ctx());
    expect(await getTransaction(db, t.source.id)).toBeNull();
    expect(await loadCrossBookTransferByLinkId(db, t.link.id)).toBeNull();
    expect((await eventsOf(db, a.book.id)).slice(-2).map((e) => [e.table, e.op])).toEqual([
      ['transaction', 'delete'],
      ['cross_book_transfer_link', 'delete'],
    ]);
    expect((await eventsOf(db, b.book.id)).slice(-2).map((e) => [e.table, e.op])).toEqual([
      ['transaction', 'delete'],
      ['cross_book_transfer_link', 'delete'],
    ]);

    const u = await cross();
    await softDeleteTransaction(db, u.source.id, ctx(), { cascadeCrossBook: false });
    expect(await getTransaction(db, u.target.id)).not.toBeNull();
    expect(await findCrossBookLinkByTransactionId(db, u.target.id)).not.toBeNull();
  });

  it('updates both sides in their own books', async () => {
    const t = await cross();
    const before = { a: (await eventsOf(db, a.book.id)).length, b: (await eventsOf(db, b.book.id)).length };
    const updated = await updateCrossBookTransfer(
      db,
      t.link.id,
      { amountMinor: 400, description: 'Возврат' },
      ctx(),
    );
    expect([updated.source.amount_minor, updated.target.amount_minor]).toEqual([-400, 400]);
    expect((await eventsOf(db, a.book.id)).slice(before.a).map((e) => e.fields)).toEqual([
      ['description', 'amount_minor'],
    ]);
    expect((await eventsOf(db, b.book.id)).slice(before.b).map((e) => e.fields)).toEqual([
      ['description', 'amount_minor'],
    ]);
    await expect(updateCrossBookTransfer(db, 'nope', {}, ctx())).rejects.toThrow(
      'Перевод между книгами не найден или удалён: nope',
    );
  });
});
