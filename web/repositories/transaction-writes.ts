// Operations' writes with their journal. Apart from the reads, so the first screen's script does
// not carry them.
import { normalizeSearchText } from '@base/search-text';
import { newId } from '@data/ids';
import { sql } from 'drizzle-orm';
import { minorUnits, optionalMinorUnits, signedAmount } from './amounts';
import { deleteJournaled, insertJournaled, journaled, updateJournaled } from './journal';
import { removePlannedLinksOf } from './planned-links';
import { insertStamps, updateRow, updateStamps } from './row-writes';
import type { TransactionKind, TransactionRow } from './rows';
import { type Db, type Fields, selectScalar, type WriteContext } from './statements';
import {
  findCrossBookLinkByTransactionId,
  stringifyAttributes,
  type TransactionAttributes,
} from './transactions';

export interface CreateTransactionInput {
  bookId: string;
  accountId: string;
  kind: TransactionKind;
  amountMinor: number;
  currency: string;
  occurredAt: number;
  categoryId?: string | null;
  counterpartyId?: string | null;
  description?: string | null;
  importBatchId?: string | null;
  status?: 'completed' | 'planned';
  expectedAt?: number | null;
  attributes?: TransactionAttributes | null;
}

export async function createTransaction(
  db: Db,
  input: CreateTransactionInput,
  ctx: WriteContext,
): Promise<TransactionRow> {
  const status = input.status ?? 'completed';
  const amountMinor = minorUnits(input.amountMinor, 'amountMinor');
  if (status === 'planned') {
    if (input.expectedAt === undefined || input.expectedAt === null) {
      throw new Error('Для плана нужна ожидаемая дата.');
    }
    if (input.kind !== 'income' && input.kind !== 'expense') {
      throw new Error(`План бывает только доходом или расходом, получено: ${input.kind}.`);
    }
  }
  const row = {
    id: newId(),
    book_id: input.bookId,
    account_id: input.accountId,
    category_id: input.categoryId ?? null,
    counterparty_id: input.counterpartyId ?? null,
    kind: input.kind,
    amount_minor: signedAmount(input.kind, amountMinor),
    currency: input.currency,
    occurred_at: input.occurredAt,
    description: input.description ?? null,
    transfer_link_id: null,
    recurring_source_id: null,
    import_batch_id: input.importBatchId ?? null,
    is_pending: 0,
    ...insertStamps(ctx),
    attributes: stringifyAttributes(input.attributes),
    status,
    expected_at: status === 'planned' ? (input.expectedAt ?? null) : null,
  };
  await insertJournaled(db, 'transaction', row as Fields, row.book_id, ctx);
  return {
    ...row,
    description_norm: row.description === null ? null : normalizeSearchText(row.description),
  };
}

export interface TransactionChanges {
  accountId?: string;
  /**
   * The operation's currency, which is its account's: written with `accountId`. Left out, it is
   * read from the account.
   */
  currency?: string;
  categoryId?: string | null;
  counterpartyId?: string | null;
  description?: string | null;
  occurredAt?: number;
  attributes?: TransactionAttributes | null;
  expectedAt?: number | null;
  kind?: TransactionKind;
  amountMinor?: number;
}

/** The currency of an account, whatever its state; null when there is no such account. */
export async function accountCurrency(db: Db, accountId: string): Promise<string | null> {
  const c = await selectScalar<string>(db, sql`SELECT "currency" FROM "account" WHERE "id" = ${accountId}`);
  return c === null ? null : String(c);
}

// The change's own names beside their columns: not a list of the table, so only the column side
// can be held to the schema.
const CHANGE_COLUMNS: [keyof TransactionChanges, keyof TransactionRow][] = [
  ['accountId', 'account_id'],
  ['categoryId', 'category_id'],
  ['counterpartyId', 'counterparty_id'],
  ['description', 'description'],
  ['occurredAt', 'occurred_at'],
  ['attributes', 'attributes'],
  ['expectedAt', 'expected_at'],
];

/**
 * Answers the columns it wrote (the stamps among them), or null when there is no such row. A
 * caller that has just read the row may name its book, which saves reading it again.
 */
export async function updateTransaction(
  db: Db,
  id: string,
  changes: TransactionChanges,
  ctx: WriteContext,
  known?: { bookId: string },
): Promise<Fields | null> {
  optionalMinorUnits(changes.amountMinor, 'amountMinor');
  const bookId =
    known?.bookId ??
    (await selectScalar<string>(db, sql`SELECT "book_id" FROM "transaction" WHERE "id" = ${id}`));
  const changed: Fields = {};
  for (const [key, column] of CHANGE_COLUMNS) {
    if (!(key in changes)) continue;
    const value = changes[key];
    changed[column] =
      key === 'attributes'
        ? stringifyAttributes(value as TransactionAttributes | null)
        : ((value ?? null) as string | number | null);
  }
  const hasKind = changes.kind !== undefined;
  const hasAmount = changes.amountMinor !== undefined;
  if (hasKind && hasAmount) {
    changed.kind = changes.kind as string;
    changed.amount_minor = signedAmount(changes.kind as string, changes.amountMinor as number);
  } else if (hasKind) {
    changed.kind = changes.kind as string;
  } else if (hasAmount) {
    changed.amount_minor = changes.amountMinor as number;
  }
  if (bookId === null) return null;
  // An operation's currency is its account's: a move to another account takes that currency
  // along, journaled, so other devices store the same.
  if (changes.accountId !== undefined) {
    const currency = changes.currency ?? (await accountCurrency(db, changes.accountId));
    if (currency !== null) changed.currency = currency;
  }
  if (Object.keys(changed).length === 0) {
    const stamps = updateStamps(ctx);
    await updateRow(db, 'transaction', id, stamps);
    return stamps;
  }
  const fields = { ...updateStamps(ctx), ...changed };
  await updateJournaled(db, 'transaction', id, fields, String(bookId), ctx, { journal: changed });
  return fields;
}

/** A row read before `updateTransaction` wrote these columns, as the database holds it now. */
export function asWritten(row: TransactionRow, fields: Fields): TransactionRow {
  const out = { ...row, ...fields } as TransactionRow;
  if ('description' in fields)
    out.description_norm = out.description === null ? null : normalizeSearchText(out.description);
  return out;
}

/** Answers the columns the delete wrote on the row, or null when there is no such row. */
export async function softDeleteTransaction(
  db: Db,
  id: string,
  ctx: WriteContext,
  /** `bookId`: the row's book, when the caller has just read it. */
  options?: { cascadeCrossBook?: boolean; bookId?: string },
): Promise<Fields | null> {
  const bookId =
    options?.bookId ??
    (await selectScalar<string>(db, sql`SELECT "book_id" FROM "transaction" WHERE "id" = ${id}`));
  if (bookId === null) return null;
  let stamps: Fields | null = null;
  await journaled(db, async (change) => {
    // Reads in a change see the state before it: asked together, they overlap.
    const linkRead =
      options?.cascadeCrossBook === false ? null : findCrossBookLinkByTransactionId(change, id);
    linkRead?.catch(() => {});
    stamps = await deleteJournaled(change, 'transaction', id, String(bookId), ctx);
    await removePlannedLinksOf(change, id, ctx);
    if (!linkRead) return;
    const link = await linkRead;
    if (!link) return;
    const other = link.source_transaction_id === id ? link.target_transaction_id : link.source_transaction_id;
    const live = await selectScalar(
      change,
      sql`SELECT 1 FROM "transaction" WHERE "id" = ${other} AND "deleted_at" IS NULL`,
    );
    if (live !== null) await softDeleteTransaction(change, other, ctx, { cascadeCrossBook: false });
    await deleteJournaled(
      change,
      'cross_book_transfer_link',
      link.id,
      [link.source_book_id, link.target_book_id],
      ctx,
    );
  });
  return stamps;
}
