// Transfers between two books: an expense in the source book and an income in the target book,
// joined by a link journaled in both books so that each book's sync carries it. Loaded on demand.
import { newId } from '@data/ids';
import { sql } from 'drizzle-orm';
import { getAccount } from './accounts';
import { minorUnits, optionalMinorUnits } from './amounts';
import { ensureCategoryWithId } from './categories';
import { deleteJournaled, insertJournaled, journaled } from './journal';
import { insertStamps } from './row-writes';
import {
  CATEGORY_COLUMNS,
  type CategoryRow,
  CROSS_BOOK_LINK_COLUMNS,
  type CrossBookLinkRow,
  selectFirst,
} from './rows';
import type { Db, Fields, WriteContext } from './statements';
import { softDeleteTransaction } from './transaction-writes';
import {
  liveTransaction,
  SAME_ACCOUNT,
  sourceMissing,
  TARGET_AMOUNT_NEEDED,
  type TransferBundle,
  targetMissing,
  transferOperationRow,
  writeDifferences,
  ZERO_AMOUNT,
} from './transfers';

export interface CreateCrossBookTransferInput {
  sourceBookId: string;
  targetBookId: string;
  sourceAccountId: string;
  targetAccountId: string;
  amountMinor: number;
  amountTargetMinor?: number | null;
  occurredAt: number;
  description?: string | null;
  categoryId?: string | null;
}

/** The category to use in the target book for a category of the source side. */
export async function resolveTargetCategoryId(
  db: Db,
  categoryId: string | null | undefined,
  targetBookId: string,
  ctx: WriteContext,
): Promise<string | null> {
  if (!categoryId) return null;
  // A copy already in the target book is the last choice: the original decides name and kind.
  const source = await selectFirst<CategoryRow>(
    db,
    'category',
    CATEGORY_COLUMNS,
    sql`"id" = ${categoryId} AND "deleted_at" IS NULL ORDER BY ("book_id" = ${targetBookId}) ASC`,
  );
  if (!source) return null;
  const same = await selectFirst<CategoryRow>(
    db,
    'category',
    CATEGORY_COLUMNS,
    sql`"book_id" = ${targetBookId} AND "deleted_at" IS NULL AND "kind" = ${source.kind} AND "name" = ${source.name}`,
  );
  if (same) return same.id;
  await ensureCategoryWithId(
    db,
    {
      bookId: targetBookId,
      id: source.id,
      name: source.name,
      kind: source.kind,
      icon: source.icon,
      color: source.color,
      sortOrder: source.sort_order,
    },
    ctx,
  );
  return source.id;
}

export async function createCrossBookTransfer(
  db: Db,
  input: CreateCrossBookTransferInput,
  ctx: WriteContext,
): Promise<TransferBundle<CrossBookLinkRow>> {
  if (input.sourceBookId === input.targetBookId)
    throw new Error('Перевод между книгами требует двух разных книг');
  if (input.sourceAccountId === input.targetAccountId) throw new Error(SAME_ACCOUNT);
  const amount = Math.abs(minorUnits(input.amountMinor, 'amountMinor'));
  optionalMinorUnits(input.amountTargetMinor, 'amountTargetMinor');
  const hasTarget = input.amountTargetMinor !== undefined && input.amountTargetMinor !== null;
  const targetAmount = hasTarget ? Math.abs(input.amountTargetMinor as number) : amount;
  if (amount === 0 || targetAmount === 0) throw new Error(ZERO_AMOUNT);
  const source = await getAccount(db, input.sourceAccountId);
  if (!source) throw new Error(sourceMissing(input.sourceAccountId));
  const target = await getAccount(db, input.targetAccountId);
  if (!target) throw new Error(targetMissing(input.targetAccountId));
  if (source.book_id !== input.sourceBookId) throw new Error('Счёт-источник принадлежит другой книге');
  if (target.book_id !== input.targetBookId) throw new Error('Счёт-получатель принадлежит другой книге');
  if (source.currency !== target.currency && !hasTarget) {
    throw new Error(TARGET_AMOUNT_NEEDED);
  }

  const sourceId = newId();
  const targetId = newId();
  const linkId = newId();
  return journaled(db, async (change) => {
    const targetCategoryId = await resolveTargetCategoryId(
      change,
      input.categoryId ?? null,
      input.targetBookId,
      ctx,
    );
    const common = {
      occurredAt: input.occurredAt,
      description: input.description ?? null,
      transferLinkId: null,
      importBatchId: null,
      ctx,
    };
    await insertJournaled(
      change,
      'transaction',
      transferOperationRow({
        ...common,
        id: sourceId,
        bookId: input.sourceBookId,
        account: source,
        categoryId: input.categoryId ?? null,
        kind: 'expense',
        amountMinor: -amount,
      }),
      [input.sourceBookId],
      ctx,
    );
    await insertJournaled(
      change,
      'transaction',
      transferOperationRow({
        ...common,
        id: targetId,
        bookId: input.targetBookId,
        account: target,
        categoryId: targetCategoryId,
        kind: 'income',
        amountMinor: targetAmount,
      }),
      [input.targetBookId],
      ctx,
    );
    const link: Fields = {
      id: linkId,
      source_book_id: input.sourceBookId,
      source_transaction_id: sourceId,
      target_book_id: input.targetBookId,
      target_transaction_id: targetId,
      ...insertStamps(ctx),
    };
    await insertJournaled(
      change,
      'cross_book_transfer_link',
      link,
      [input.sourceBookId, input.targetBookId],
      ctx,
    );
  }).then(async () => {
    const bundle = await loadCrossBookTransferByLinkId(db, linkId);
    if (!bundle) throw new Error('Перевод между книгами не найден после создания');
    return bundle;
  });
}

export { findCrossBookLinkByTransactionId } from './transactions';

export async function loadCrossBookTransferByLinkId(
  db: Db,
  linkId: string,
): Promise<TransferBundle<CrossBookLinkRow> | null> {
  const link = await selectFirst<CrossBookLinkRow>(
    db,
    'cross_book_transfer_link',
    CROSS_BOOK_LINK_COLUMNS,
    sql`"id" = ${linkId} AND "deleted_at" IS NULL`,
  );
  if (!link) return null;
  const [source, target] = await Promise.all([
    liveTransaction(db, link.source_transaction_id),
    liveTransaction(db, link.target_transaction_id),
  ]);
  return source && target ? { link, source, target } : null;
}

export async function softDeleteCrossBookTransfer(db: Db, linkId: string, ctx: WriteContext): Promise<void> {
  const link = await selectFirst<CrossBookLinkRow>(
    db,
    'cross_book_transfer_link',
    CROSS_BOOK_LINK_COLUMNS,
    sql`"id" = ${linkId}`,
  );
  if (!link || link.deleted_at !== null) return;
  await journaled(db, async (change) => {
    for (const txId of [link.source_transaction_id, link.target_transaction_id]) {
      if (await liveTransaction(change, txId))
        await softDeleteTransaction(change, txId, ctx, { cascadeCrossBook: false });
    }
    await deleteJournaled(
      change,
      'cross_book_transfer_link',
      linkId,
      [link.source_book_id, link.target_book_id],
      ctx,
    );
  });
}

export interface CrossBookTransferChanges {
  occurredAt?: number;
  description?: string | null;
  categoryId?: string | null;
  amountMinor?: number;
  amountTargetMinor?: number;
}

export async function updateCrossBookTransfer(
  db: Db,
  linkId: string,
  changes: CrossBookTransferChanges,
  ctx: WriteContext,
): Promise<TransferBundle<CrossBookLinkRow>> {
  optionalMinorUnits(changes.amountMinor, 'amountMinor');
  optionalMinorUnits(changes.amountTargetMinor, 'amountTargetMinor');
  const current = await loadCrossBookTransferByLinkId(db, linkId);
  if (!current) throw new Error(`Перевод между книгами не найден или удалён: ${linkId}`);
  const { source, target } = current;
  const occurredAt = changes.occurredAt ?? source.occurred_at;
  const description = 'description' in changes ? (changes.description ?? null) : source.description;
  const sourceCategory = 'categoryId' in changes ? (changes.categoryId ?? null) : source.category_id;
  await journaled(db, async (change) => {
    const targetCategory =
      'categoryId' in changes
        ? await resolveTargetCategoryId(change, changes.categoryId ?? null, target.book_id, ctx)
        : target.category_id;
    const g =
      changes.amountMinor !== undefined ? Math.abs(changes.amountMinor) : Math.abs(source.amount_minor);
    let t: number;
    if (changes.amountTargetMinor !== undefined) t = Math.abs(changes.amountTargetMinor);
    else if (changes.amountMinor !== undefined && source.currency === target.currency) t = g;
    else t = Math.abs(target.amount_minor);
    if (g === 0 || t === 0) throw new Error(ZERO_AMOUNT);

    await writeDifferences(
      change,
      'transaction',
      source,
      { occurred_at: occurredAt, description, category_id: sourceCategory, amount_minor: -g },
      source.book_id,
      ctx,
    );
    await writeDifferences(
      change,
      'transaction',
      target,
      { occurred_at: occurredAt, description, category_id: targetCategory, amount_minor: t },
      target.book_id,
      ctx,
    );
  });
  const bundle = await loadCrossBookTransferByLinkId(db, linkId);
  if (!bundle) throw new Error('Перевод между книгами не найден после изменения');
  return bundle;
}
