// Transfers between two accounts of one book: a pair of "transfer" operations joined by a link
// that also keeps the exchange rate and the fee.
import { newId } from '@data/ids';
import { sql } from 'drizzle-orm';
import { getAccount } from './accounts';
import { minorUnits, optionalMinorUnits } from './amounts';
import { deleteJournaled, insertJournaled, journaled, updateJournaled } from './journal';
import { insertStamps, updateStamps } from './row-writes';
import {
  type AccountRow,
  selectFirst,
  TRANSACTION_COLUMNS,
  TRANSFER_LINK_COLUMNS,
  type TransactionRow,
  type TransferLinkRow,
} from './rows';
import type { Db, Fields, WriteContext } from './statements';
import { softDeleteTransaction } from './transaction-writes';

export interface TransferBundle<L = TransferLinkRow> {
  link: L;
  source: TransactionRow;
  target: TransactionRow;
}

export const SAME_ACCOUNT = 'Перевод на тот же счёт не имеет смысла';
export const ZERO_AMOUNT = 'Сумма перевода должна быть отлична от нуля';
export const TARGET_AMOUNT_NEEDED = 'У счетов разная валюта — укажите сумму поступления (курс конвертации)';
export const sourceMissing = (id: string) => `Счёт-источник не найден: ${id}`;
export const targetMissing = (id: string) => `Счёт-получатель не найден: ${id}`;

/**
 * The row of one side of a transfer: status, expected date and attributes are left to the
 * table's defaults and are not journaled.
 */
export function transferOperationRow(input: {
  id: string;
  bookId: string;
  account: AccountRow;
  categoryId: string | null;
  kind: 'transfer' | 'income' | 'expense';
  amountMinor: number;
  occurredAt: number;
  description: string | null;
  transferLinkId: string | null;
  importBatchId: string | null;
  ctx: WriteContext;
}): Fields {
  return {
    id: input.id,
    book_id: input.bookId,
    account_id: input.account.id,
    category_id: input.categoryId,
    counterparty_id: null,
    kind: input.kind,
    amount_minor: input.amountMinor,
    currency: input.account.currency,
    occurred_at: input.occurredAt,
    description: input.description,
    transfer_link_id: input.transferLinkId,
    recurring_source_id: null,
    import_batch_id: input.importBatchId,
    is_pending: 0,
    ...insertStamps(input.ctx),
  };
}

export { insertJournaled } from './journal';

export interface CreateTransferInput {
  bookId: string;
  sourceAccountId: string;
  targetAccountId: string;
  amountSourceMinor: number;
  amountTargetMinor?: number | null;
  exchangeRate?: string | null;
  feeMinor?: number | null;
  occurredAt: number;
  description?: string | null;
  categoryId?: string | null;
  importBatchId?: string | null;
}

export async function createTransfer(
  db: Db,
  input: CreateTransferInput,
  ctx: WriteContext,
): Promise<TransferBundle> {
  if (input.sourceAccountId === input.targetAccountId) throw new Error(SAME_ACCOUNT);
  minorUnits(input.amountSourceMinor, 'amountSourceMinor');
  optionalMinorUnits(input.amountTargetMinor, 'amountTargetMinor');
  optionalMinorUnits(input.feeMinor, 'feeMinor');
  const [source, target] = await Promise.all([
    getAccount(db, input.sourceAccountId),
    getAccount(db, input.targetAccountId),
  ]);
  if (!source) throw new Error(sourceMissing(input.sourceAccountId));
  if (!target) throw new Error(targetMissing(input.targetAccountId));
  if (source.book_id !== input.bookId || target.book_id !== input.bookId) {
    throw new Error('Счета принадлежат разным книгам: это перевод между книгами');
  }
  const s = Math.abs(input.amountSourceMinor);
  const sameAmount = input.amountTargetMinor === undefined || input.amountTargetMinor === null;
  // Another currency needs the amount that arrived: copying the source amount would invent money.
  if (sameAmount && source.currency !== target.currency) throw new Error(TARGET_AMOUNT_NEEDED);
  const t = sameAmount ? s : Math.abs(input.amountTargetMinor as number);
  if (s === 0 || t === 0) throw new Error(ZERO_AMOUNT);

  const linkId = newId();
  const sourceId = newId();
  const targetId = newId();
  const link: Fields = {
    id: linkId,
    book_id: input.bookId,
    source_transaction_id: sourceId,
    target_transaction_id: targetId,
    exchange_rate: input.exchangeRate ?? null,
    fee_minor: input.feeMinor ?? 0,
    ...insertStamps(ctx),
  };
  await journaled(db, async (change) => {
    await insertJournaled(change, 'transfer_link', link, [input.bookId], ctx);
    const common = {
      bookId: input.bookId,
      categoryId: input.categoryId ?? null,
      kind: 'transfer' as const,
      occurredAt: input.occurredAt,
      description: input.description ?? null,
      transferLinkId: linkId,
      importBatchId: input.importBatchId ?? null,
      ctx,
    };
    await insertJournaled(
      change,
      'transaction',
      transferOperationRow({ ...common, id: sourceId, account: source, amountMinor: -s }),
      [input.bookId],
      ctx,
    );
    await insertJournaled(
      change,
      'transaction',
      transferOperationRow({ ...common, id: targetId, account: target, amountMinor: t }),
      [input.bookId],
      ctx,
    );
  });
  // Read back as stored (the columns the triggers fill included), the three at once.
  const [stored, sourceRow, targetRow] = await Promise.all([
    getTransferLink(db, linkId),
    liveTransaction(db, sourceId),
    liveTransaction(db, targetId),
  ]);
  if (!stored || !sourceRow || !targetRow) throw new Error('Перевод не найден после создания');
  return { link: stored, source: sourceRow, target: targetRow };
}

export const getTransferLink = (db: Db, linkId: string): Promise<TransferLinkRow | null> =>
  selectFirst<TransferLinkRow>(
    db,
    'transfer_link',
    TRANSFER_LINK_COLUMNS,
    sql`"id" = ${linkId} AND "deleted_at" IS NULL`,
  );

export const liveTransaction = (db: Db, id: string): Promise<TransactionRow | null> =>
  selectFirst<TransactionRow>(
    db,
    'transaction',
    TRANSACTION_COLUMNS,
    sql`"id" = ${id} AND "deleted_at" IS NULL`,
  );

export async function loadTransfer(db: Db, linkId: string): Promise<TransferBundle | null> {
  const link = await getTransferLink(db, linkId);
  if (!link) return null;
  const [source, target] = await Promise.all([
    liveTransaction(db, link.source_transaction_id),
    liveTransaction(db, link.target_transaction_id),
  ]);
  return source && target ? { link, source, target } : null;
}

export interface TransferChanges {
  sourceAccountId?: string;
  targetAccountId?: string;
  amountSourceMinor?: number;
  amountTargetMinor?: number;
  exchangeRate?: string | null;
  feeMinor?: number;
  occurredAt?: number;
  description?: string | null;
  categoryId?: string | null;
}

/** Writes the columns of `wanted` that differ from the row, and journals exactly those. */
export async function writeDifferences(
  db: Db,
  table: string,
  row: Record<string, unknown>,
  wanted: Fields,
  bookId: string,
  ctx: WriteContext,
): Promise<void> {
  const changed: Fields = {};
  for (const [k, v] of Object.entries(wanted)) if (row[k] !== v) changed[k] = v;
  if (Object.keys(changed).length === 0) return;
  await updateJournaled(db, table, String(row.id), { ...changed, ...updateStamps(ctx) }, bookId, ctx, {
    journal: changed,
  });
}

export async function updateTransfer(
  db: Db,
  linkId: string,
  changes: TransferChanges,
  ctx: WriteContext,
): Promise<TransferBundle> {
  optionalMinorUnits(changes.amountSourceMinor, 'amountSourceMinor');
  optionalMinorUnits(changes.amountTargetMinor, 'amountTargetMinor');
  optionalMinorUnits(changes.feeMinor, 'feeMinor');
  const current = await loadTransfer(db, linkId);
  if (!current) throw new Error(`Перевод не найден или удалён: ${linkId}`);
  const bookId = current.link.book_id;
  const sourceAccountId = changes.sourceAccountId ?? current.source.account_id;
  const targetAccountId = changes.targetAccountId ?? current.target.account_id;
  if (sourceAccountId === targetAccountId) throw new Error(SAME_ACCOUNT);
  const [source, target] = await Promise.all([
    getAccount(db, sourceAccountId),
    getAccount(db, targetAccountId),
  ]);
  if (!source) throw new Error(sourceMissing(sourceAccountId));
  if (!target) throw new Error(targetMissing(targetAccountId));
  if (source.book_id !== bookId || target.book_id !== bookId) {
    throw new Error('Перевод между разными книгами не поддерживается');
  }

  const s =
    changes.amountSourceMinor !== undefined
      ? Math.abs(changes.amountSourceMinor)
      : Math.abs(current.source.amount_minor);
  let t: number;
  if (changes.amountTargetMinor !== undefined) t = Math.abs(changes.amountTargetMinor);
  else if (source.currency === target.currency) t = s;
  else if (targetAccountId !== current.target.account_id) {
    throw new Error('Укажите фактическую сумму поступления для другой валюты');
  } else t = Math.abs(current.target.amount_minor);
  if (s === 0 || t === 0) throw new Error(ZERO_AMOUNT);

  const occurredAt = changes.occurredAt ?? current.source.occurred_at;
  const description = 'description' in changes ? (changes.description ?? null) : current.source.description;
  const categoryId = 'categoryId' in changes ? (changes.categoryId ?? null) : current.source.category_id;
  const side = (account: AccountRow, amount: number): Fields => ({
    account_id: account.id,
    currency: account.currency,
    amount_minor: amount,
    occurred_at: occurredAt,
    description,
    category_id: categoryId,
  });
  const linkWanted: Fields = {};
  if (changes.exchangeRate !== undefined) linkWanted.exchange_rate = changes.exchangeRate;
  // Moved into one currency, the transfer has no rate left: the old one would still be exported.
  else if (source.currency === target.currency) linkWanted.exchange_rate = null;
  if (changes.feeMinor !== undefined) linkWanted.fee_minor = changes.feeMinor;
  await journaled(db, async (change) => {
    await writeDifferences(change, 'transaction', current.source, side(source, -s), bookId, ctx);
    await writeDifferences(change, 'transaction', current.target, side(target, t), bookId, ctx);
    await writeDifferences(change, 'transfer_link', current.link, linkWanted, bookId, ctx);
  });

  const bundle = await loadTransfer(db, linkId);
  if (!bundle) throw new Error('Перевод не найден после изменения');
  return bundle;
}

export async function softDeleteTransfer(db: Db, linkId: string, ctx: WriteContext): Promise<void> {
  const link = await selectFirst<TransferLinkRow>(
    db,
    'transfer_link',
    TRANSFER_LINK_COLUMNS,
    sql`"id" = ${linkId}`,
  );
  if (!link) return;
  await journaled(db, async (change) => {
    await softDeleteTransaction(change, link.source_transaction_id, ctx);
    await softDeleteTransaction(change, link.target_transaction_id, ctx);
    await deleteJournaled(change, 'transfer_link', linkId, link.book_id, ctx);
  });
}
