// The tables that hold a book's rows, read from the schema, in its order. Every list of them (what
// sync journals, what a purge or a restore removes, where remote apply lets a row in) starts here.
//
// A row is a book's in one of three ways:
//   1. it carries the book's id in `book_id` (an account, an operation);
//   2. it hangs below rows of the book (an operation's tag, a budget's counterparty);
//   3. it is a cross-book link, naming two books by id.
// The split and the budget's category are both 1 and 2: their `book_id` is a copy of their
// owner's, there so that their key to the category holds the category in the same book. Code that
// must decide which book such a row is in asks the owner; code that finds a book's rows may use
// either.
import { getTableColumns } from 'drizzle-orm';
import { getTableConfig, type SQLiteTable } from 'drizzle-orm/sqlite-core';
import { schema, type TableName } from './schema';

const TABLES = Object.entries(schema) as [TableName, SQLiteTable][];
const columnsOf = (table: SQLiteTable) => Object.keys(getTableColumns(table));
const parentsOf = (table: SQLiteTable) =>
  getTableConfig(table).foreignKeys.map((k) => getTableConfig(k.reference().foreignTable).name);

/** Names a book: `book_id`, or the two ends of a cross-book link, which have no key to it. */
const namesBook = (column: string) => column === 'book_id' || column.endsWith('_book_id');

function bookTables(): TableName[] {
  // Only rows that sync keeps (deleted, not removed) are a book's content; the journal, cursors
  // and dead letters name a book too, but are this device's records of it.
  const synced = TABLES.filter(([, t]) => columnsOf(t).includes('deleted_at'));
  const owned = new Set<string>(['book']);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [name, t] of synced) {
      if (owned.has(name)) continue;
      if (columnsOf(t).some(namesBook) || parentsOf(t).some((p) => p !== name && owned.has(p))) {
        owned.add(name);
        grew = true;
      }
    }
  }
  return synced.map(([name]) => name).filter((name) => owned.has(name));
}

/** Every table that holds rows of a book, the book's own row included. */
export const BOOK_TABLES: readonly TableName[] = bookTables();

const BOOK_TABLE_SET = new Set<string>(BOOK_TABLES);
export const isBookTable = (name: string): name is TableName => BOOK_TABLE_SET.has(name);

/** The book tables whose rows carry their book's id in `book_id`. */
export const BOOK_ID_TABLES: readonly TableName[] = BOOK_TABLES.filter((name) =>
  columnsOf(schema[name]).includes('book_id'),
);

/**
 * The rows that belong to the book through another row: per table, the columns naming the owner
 * and the owner's table (a planned-payment link has two owners, the plan and the payment).
 * Declared, not read: an operation's tag has keys to the operation and to the tag alike, and only
 * the operation owns it. The test holds each entry to a key of the schema.
 */
export const ROW_OWNERS: Readonly<
  Partial<Record<TableName, readonly (readonly [column: string, owner: TableName])[]>>
> = {
  transaction_split: [['transaction_id', 'transaction']],
  transaction_tag: [['transaction_id', 'transaction']],
  attachment: [['transaction_id', 'transaction']],
  planned_transaction_link: [
    ['planned_transaction_id', 'transaction'],
    ['actual_transaction_id', 'transaction'],
  ],
  import_record: [['import_batch_id', 'import_batch']],
  budget_category: [['budget_id', 'budget']],
  budget_tag: [['budget_id', 'budget']],
  budget_counterparty: [['budget_id', 'budget']],
};

/** The tables whose rows are found by `book_id` alone: those with it that no other row owns. */
export const BOOK_KEYED_TABLES: readonly TableName[] = BOOK_ID_TABLES.filter((name) => !ROW_OWNERS[name]);

/** The tables whose rows only their owner places in a book: no `book_id` of their own. */
export const HANGING_TABLES: readonly TableName[] = BOOK_TABLES.filter(
  (name) => ROW_OWNERS[name] && !BOOK_ID_TABLES.includes(name),
);
