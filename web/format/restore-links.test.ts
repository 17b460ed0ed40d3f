// A restore of one book settles its transfers into another: the other book's leg goes with a
// leg the restore removed and comes back with one it brought back, journaled in both books.
import { getAccountBalance } from '@repositories/accounts';
import { settleCrossBookLinksAfterRestore } from '@repositories/restore-links';
import type { Db } from '@repositories/shared';
import { bookWithAccounts, contexts, eventsOf, freshDb, rows, sql } from '@repositories/testing';
import { createTransaction } from '@repositories/transaction-writes';
import { createCrossBookTransfer, softDeleteCrossBookTransfer } from '@repositories/transfer-crossbook';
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
  await restoreBookFromDocument(db, clone(doc), { bookId: mine.book.id, ctx: ctx() });
  return settleCrossBookLinksAfterRestore(db, mine.book.id, ctx());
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
  expect(settled).toEqual([{ bookId: family.book.id, name: 'Семья', removed: 1, broughtBack: 1 }]);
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
