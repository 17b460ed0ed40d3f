// The rows the repositories read and write, typed by the schema mirror. Reads select every
// column of the mirror by name; the search columns kept by triggers are never written here and
// never travel in the journal.
import {
  account,
  book,
  book_membership,
  category,
  counterparty,
  cross_book_transfer_link,
  import_batch,
  member,
  planned_transaction_link,
  recurring_transaction,
  SYNC_ONLY_COLUMNS,
  sync_event,
  transaction,
  transfer_link,
} from '@data/schema';
// The store declares the rows it reads itself; one declaration each.
import type { AccountRow, BookRow, CategoryRow } from '@data/store';
import { getTableColumns, type SQL, sql } from 'drizzle-orm';
import type { SQLiteTable } from 'drizzle-orm/sqlite-core';
import { columnList, type Db, ident, selectOne, selectRows } from './statements';

export type { AccountRow, BookRow, CategoryRow };

export type MembershipRow = typeof book_membership.$inferSelect;
export type MemberRow = typeof member.$inferSelect;
export type CounterpartyRow = typeof counterparty.$inferSelect;
export type TransactionRow = typeof transaction.$inferSelect;
export type TransferLinkRow = typeof transfer_link.$inferSelect;
export type CrossBookLinkRow = typeof cross_book_transfer_link.$inferSelect;
export type PlannedLinkRow = typeof planned_transaction_link.$inferSelect;
export type RecurringRow = typeof recurring_transaction.$inferSelect;

export type BookKind = 'personal' | 'business';
export type TaxRegime = NonNullable<BookRow['tax_regime']>;
export type MembershipRole = MembershipRow['role'];
export type AccountKind = AccountRow['kind'];
export type CategoryKind = CategoryRow['kind'];
export type CounterpartyKind = CounterpartyRow['kind'];
export type LegalForm = NonNullable<CounterpartyRow['legal_form']>;
export type EgrulStatus = NonNullable<CounterpartyRow['egrul_status']>;
export type TransactionKind = TransactionRow['kind'];
export type TransactionStatus = TransactionRow['status'];

/** Every column of a table, in the schema's order, typed by its row. */
const columnsOf = <T extends SQLiteTable>(table: T) =>
  Object.keys(getTableColumns(table)) as readonly (keyof T['$inferSelect'] & string)[];

export const BOOK_COLUMNS = columnsOf(book);
export const MEMBERSHIP_COLUMNS = columnsOf(book_membership);
export const MEMBER_COLUMNS = columnsOf(member);
export const ACCOUNT_COLUMNS = columnsOf(account);
export const CATEGORY_COLUMNS = columnsOf(category);
export const COUNTERPARTY_COLUMNS = columnsOf(counterparty);
export const TRANSACTION_COLUMNS = columnsOf(transaction);
export const TRANSFER_LINK_COLUMNS = columnsOf(transfer_link);
export const CROSS_BOOK_LINK_COLUMNS = columnsOf(cross_book_transfer_link);
export const PLANNED_LINK_COLUMNS = columnsOf(planned_transaction_link);
export const RECURRING_COLUMNS = columnsOf(recurring_transaction);
export const SYNC_EVENT_COLUMNS = columnsOf(sync_event);
/** A batch as the import screens list it: without the sync bookkeeping, which they never show. */
export const IMPORT_BATCH_COLUMNS = columnsOf(import_batch).filter(
  (c) => !(SYNC_ONLY_COLUMNS as readonly string[]).includes(c),
);

/** SELECT the given columns of `table` with a condition and an optional tail (ORDER BY, LIMIT). */
export function selectFrom<T>(
  db: Db,
  table: string,
  columns: readonly string[],
  where: SQL,
  tail: SQL = sql``,
): Promise<T[]> {
  return selectRows<T>(
    db,
    sql`SELECT ${columnList(columns)} FROM ${ident(table)} WHERE ${where}${tail}`,
    columns,
  );
}

export function selectFirst<T>(
  db: Db,
  table: string,
  columns: readonly string[],
  where: SQL,
): Promise<T | null> {
  return selectOne<T>(
    db,
    sql`SELECT ${columnList(columns)} FROM ${ident(table)} WHERE ${where} LIMIT 1`,
    columns,
  );
}

/** The builder reads the favourite flag as a boolean; raw rows carry 0/1. */
export function counterpartyFromRaw(row: CounterpartyRow): CounterpartyRow {
  return { ...row, is_favorite: Boolean(row.is_favorite) };
}
