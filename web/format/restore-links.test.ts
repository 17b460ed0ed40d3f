// A restore of one book settles its transfers into another: the other book's leg goes with a
// leg the restore removed and comes back with one it brought back, journaled in both books.
import { getAccountBalance } from '@repositories/accounts';
import {
  crossBookLinkIdsOf,
  journalRestoreSettle,
  settleCrossBookLinksAfterRestore,
  settlePendingRestores,
} from '@repositories/restore-links';
import type { Db } from '@repositories/statements';
import { bookWithAccounts, contexts, eventsOf, freshDb, rows, sql } from '@repositories/testing';
import { createTransaction, softDeleteTransaction } from '@repositories/transaction-writes';
import {
  createCrossBookTransfer,
  softDeleteCrossBookTransfer,
  updateCrossBookTransfer,
} from '@repositories/transfer-crossbook';
import { beforeEach, expect, it } from 'vitest';
import { type DataFormatDocument, exportBookDocument, restoreBookFromDocument } from './index';

const meta = { deviceId: 'device-test', appVersion: '1.0.3' };
const { ctx } = contexts('device-restore-links');
const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;
const END = Number.MAX_SAFE_INTEGER;

let db: Db;
let mine: Awaited<ReturnType<typeof bookWithAccounts>>;
let family: Awaited<ReturnType<typeof bookWithAccounts>>;
beforeEach(async () => {
  db = await freshDb();
  mine = await bookWithAccounts(db, ctx, 'Моя книга');
  family = await bookWithAccounts(db, ctx, 'Семья');
  for (const [fx, amount] of [
    [mine, 1_000_000],
    [family, 110_000],
  ] as const) {
    await createTransaction(
      db,
      {
        bookId: fx.book.id,
        accountId: fx.card.id,
        kind: 'income',
        amountMinor: amount,
        currency: 'RUB',
        occurredAt: 1,
      },
      ctx(),
    );
  }
});

const toFamily = (amountMinor: number, occurredAt: number) =>
  createCrossBookTransfer(
    db,
    {
      sourceBookId: mine.book.id,
      targetBookId: family.book.id,
      sourceAccountId: mine.card.id,
      targetAccountId: family.card.id,
      amountMinor,
      occurredAt,
    },
    ctx(),
  );

async function restore(doc: DataFormatDocument) {
  const known = await crossBookLinkIdsOf(db, mine.book.id);
  await restoreBookFromDocument(db, clone(doc), { bookId: mine.book.id, ctx: ctx() });
  return settleCrossBookLinksAfterRestore(db, mine.book.id, ctx(), known);
}

const balances = async () => [
  await getAccountBalance(db, mine.card.id, END),
  await getAccountBalance(db, family.card.id, END),
];
const linkDeleted = async (id: string) =>
  (
    await rows<{ gone: number }>(
      db,
      sql`SELECT "deleted_at" IS NOT NULL FROM "cross_book_transfer_link" WHERE "id" = ${id}`,
      ['gone'],
    )
  )[0]?.gone;

it('a transfer made after the backup goes from both books; one deleted after it comes back in both', async () => {
  const kept = await toFamily(40_000, 10);
  const doc = (await exportBookDocument(db, { bookId: mine.book.id, meta })).snapshot as DataFormatDocument;
  await softDeleteCrossBookTransfer(db, kept.link.id, ctx());
  const later = await toFamily(200_000, 20);
  // Моя книга 10 000 − 2 000 = 8 000; Семья 1 100 + 2 000 = 3 100.
  expect(await balances()).toEqual([800_000, 310_000]);

  const settled = await restore(doc);
  // The backup's Моя книга: 10 000 − 400 = 9 600; Семья with it: 1 100 + 400 = 1 500.
  expect(await balances()).toEqual([960_000, 150_000]);
  expect(settled).toEqual([
    { bookId: family.book.id, name: 'Семья', removed: 1, broughtBack: 1, changed: 0 },
  ]);
  expect(await linkDeleted(kept.link.id)).toBe(0);
  expect(await linkDeleted(later.link.id)).toBe(1);
  const journal = (await eventsOf(db, family.book.id)).slice(-6);
  expect(journal).toEqual(
    expect.arrayContaining([
      expect.objectContaining({ table: 'transaction', row: later.target.id, op: 'delete' }),
      expect.objectContaining({
        table: 'transaction',
        row: kept.target.id,
        op: 'update',
        fields: ['deleted_at'],
      }),
      expect.objectContaining({ table: 'cross_book_transfer_link', row: later.link.id, op: 'delete' }),
      expect.objectContaining({ table: 'cross_book_transfer_link', row: kept.link.id, op: 'update' }),
    ]),
  );
});

it('a restore whose links agree changes nothing in the other book', async () => {
  await toFamily(40_000, 10);
  const doc = (await exportBookDocument(db, { bookId: mine.book.id, meta })).snapshot as DataFormatDocument;
  const before = (await eventsOf(db, family.book.id)).length;
  expect(await restore(doc)).toEqual([]);
  expect(await balances()).toEqual([960_000, 150_000]);
  expect((await eventsOf(db, family.book.id)).length).toBe(before);
});

it('a restored leg brings the other leg to its amount and day (one currency), as an edit had them', async () => {
  const kept = await toFamily(40_000, 10);
  const doc = (await exportBookDocument(db, { bookId: mine.book.id, meta })).snapshot as DataFormatDocument;
  await updateCrossBookTransfer(db, kept.link.id, { amountMinor: 70_000, occurredAt: 30 }, ctx());
  // Моя книга 10 000 − 700 = 9 300; Семья 1 100 + 700 = 1 800.
  expect(await balances()).toEqual([930_000, 180_000]);
  await restore(doc);
  // The backup's Моя книга: 10 000 − 400 = 9 600; Семья with it: 1 100 + 400 = 1 500.
  expect(await balances()).toEqual([960_000, 150_000]);
  const [other] = await rows<{ at: number }>(
    db,
    sql`SELECT "occurred_at" FROM "transaction" WHERE "id" = ${kept.target.id}`,
    ['at'],
  );
  expect(other?.at).toBe(10);
  expect((await eventsOf(db, family.book.id)).at(-1)).toEqual(
    expect.objectContaining({ table: 'transaction', row: kept.target.id, op: 'update' }),
  );
});

it('a link the file made up writes nothing into another book', async () => {
  const third = await bookWithAccounts(db, ctx, 'Третья');
  const spend = (fx: typeof mine, amountMinor: number) =>
    createTransaction(
      db,
      {
        bookId: fx.book.id,
        accountId: fx.card.id,
        kind: 'expense',
        amountMinor,
        currency: 'RUB',
        occurredAt: 2,
      },
      ctx(),
    );
  const familyGone = await spend(family, -30_000);
  await softDeleteTransaction(db, familyGone.id, ctx());
  const thirdIncome = await createTransaction(
    db,
    {
      bookId: third.book.id,
      accountId: third.card.id,
      kind: 'income',
      amountMinor: 50_000,
      currency: 'RUB',
      occurredAt: 1,
    },
    ctx(),
  );
  const doc = (await exportBookDocument(db, { bookId: mine.book.id, meta })).snapshot as DataFormatDocument;
  const [mineLive] = await rows<{ id: string }>(
    db,
    sql`SELECT "id" FROM "transaction" WHERE "book_id" = ${mine.book.id} AND "deleted_at" IS NULL`,
    ['id'],
  );
  const link = (id: string, sourceTx: string, targetBook: string, targetTx: string) => ({
    id,
    source_book_id: mine.book.id,
    source_transaction_id: sourceTx,
    target_book_id: targetBook,
    target_transaction_id: targetTx,
    created_at: '2026-01-01T00:00:00.000Z',
    updated_at: '2026-01-01T00:00:00.000Z',
    deleted_at: null,
  });
  const cases = [
    // A live leg of mine "brings back" Семья's deleted expense.
    link('11111111-0000-7000-8000-000000000001', String(mineLive?.id), family.book.id, familyGone.id),
    // It ties the third book's income to mine, under Семья's name and under its own: a later edit
    // of the "transfer" would write there.
    link('11111111-0000-7000-8000-000000000002', String(mineLive?.id), family.book.id, thirdIncome.id),
    link('11111111-0000-7000-8000-000000000003', String(mineLive?.id), third.book.id, thirdIncome.id),
  ];
  for (const forged of cases) {
    const hostile = clone(doc);
    hostile.cross_book_transfer_links.push(forged as never);
    await restore(hostile);
    // Моя книга 10 000; Семья 1 100 (its −300 deleted); Третья 500.
    expect([...(await balances()), await getAccountBalance(db, third.card.id, END)]).toEqual([
      1_000_000, 110_000, 50_000,
    ]);
    expect(await linkDeleted(forged.id)).toBe(1);
    for (const book of [family.book.id, third.book.id])
      expect((await eventsOf(db, book)).filter((e) => e.row === forged.id)).toEqual([]);
  }
});

it('a restore settles against a book deleted or archived since, twice in a row, and from the other book', async () => {
  const { archiveBook, deleteArchivedBook } = await import('@repositories/book-writes');
  const backupOf = async (bookId: string) =>
    (await exportBookDocument(db, { bookId, meta })).snapshot as DataFormatDocument;
  // Моя книга's backup holds a transfer of 400 to Семья; Семья is archived and then deleted.
  const kept = await toFamily(40_000, 10);
  const doc = await backupOf(mine.book.id);
  await archiveBook(db, family.book.id, ctx());
  expect(await restore(doc)).toEqual([]);
  // Archived, Семья keeps its leg: 10 000 − 400 = 9 600 and 1 100 + 400 = 1 500.
  expect(await balances()).toEqual([960_000, 150_000]);
  await deleteArchivedBook(db, family.book.id, ctx());
  expect(await getAccountBalance(db, mine.card.id, END)).toBe(1_000_000);
  // The backup brings the 400 back, but its other book is gone: the leg does not stay alone.
  await restore(doc);
  expect(await getAccountBalance(db, mine.card.id, END)).toBe(1_000_000);
  expect(await linkDeleted(kept.link.id)).toBe(1);
  // Again: nothing more to settle.
  expect(await restore(doc)).toEqual([]);
  expect(await getAccountBalance(db, mine.card.id, END)).toBe(1_000_000);
});

it('a restore of the other book settles the same way', async () => {
  const doc = (await exportBookDocument(db, { bookId: family.book.id, meta })).snapshot as DataFormatDocument;
  const later = await toFamily(30_000, 20);
  // Моя книга 10 000 − 300 = 9 700; Семья 1 100 + 300 = 1 400.
  expect(await balances()).toEqual([970_000, 140_000]);
  const known = await crossBookLinkIdsOf(db, family.book.id);
  await restoreBookFromDocument(db, clone(doc), { bookId: family.book.id, ctx: ctx() });
  const settled = await settleCrossBookLinksAfterRestore(db, family.book.id, ctx(), known);
  // Семья's backup has no transfer: both books as before it, 10 000 and 1 100.
  expect(await balances()).toEqual([1_000_000, 110_000]);
  expect(settled).toEqual([
    { bookId: mine.book.id, name: 'Моя книга', removed: 1, broughtBack: 0, changed: 0 },
  ]);
  expect(await linkDeleted(later.link.id)).toBe(1);
});

it('a close between the restore and its settle leaves the settle to the next start', async () => {
  const doc = (await exportBookDocument(db, { bookId: mine.book.id, meta })).snapshot as DataFormatDocument;
  await toFamily(200_000, 20);
  await journalRestoreSettle(db, mine.book.id, 5);
  await restoreBookFromDocument(db, clone(doc), { bookId: mine.book.id, ctx: ctx() });
  // Closed here: Моя книга back at 10 000, Семья still 1 100 + 2 000 = 3 100.
  expect(await balances()).toEqual([1_000_000, 310_000]);

  expect(await settlePendingRestores(db, ctx())).toEqual([
    { bookId: family.book.id, name: 'Семья', removed: 1, broughtBack: 0, changed: 0 },
  ]);
  // Семья 1 100 again; the settle is not owed twice.
  expect(await balances()).toEqual([1_000_000, 110_000]);
  expect(await settlePendingRestores(db, ctx())).toEqual([]);
});

it('a settle done in the same run owes nothing at the next start; an unreadable intent settles nothing', async () => {
  const doc = (await exportBookDocument(db, { bookId: mine.book.id, meta })).snapshot as DataFormatDocument;
  await toFamily(200_000, 20);
  const known = await journalRestoreSettle(db, mine.book.id, 5);
  await restoreBookFromDocument(db, clone(doc), { bookId: mine.book.id, ctx: ctx() });
  await settleCrossBookLinksAfterRestore(db, mine.book.id, ctx(), known);
  expect(await settlePendingRestores(db, ctx())).toEqual([]);

  for (const value of ['not json', '{"a":1}', '[1,2]']) {
    await db.run(
      sql`INSERT INTO "app_setting" ("key", "value", "updated_at") VALUES (${`restore.settleLinks.${family.book.id}`}, ${value}, 1)`,
    );
    expect(await settlePendingRestores(db, ctx())).toEqual([]);
    expect(
      await rows(db, sql`SELECT 1 FROM "app_setting" WHERE "key" LIKE 'restore.settleLinks.%'`, ['one']),
    ).toEqual([]);
  }
  expect(await balances()).toEqual([1_000_000, 110_000]);
});
