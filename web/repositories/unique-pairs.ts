// Rows that may be live only one at a time per key (a tag on an operation, a tag or counterparty
// name in a book, a member in a book). Devices offline can each make one; when they meet, every
// device keeps the row with the smaller id live and sets the others aside: hidden, not deleted
// (the links of a tag or counterparty set aside move to the one kept: merged-links.ts).
// A set-aside row comes back when the kept one goes (deleted, renamed, moved), on every device
// alike, whatever order the writes arrive in: the shown row is always the smallest id among the
// rows of a key that no delete has reached.

import type { BatchItem } from '@data/adapter';

/** `deleted_at` of a set-aside row: no delete is ever stamped with it. */
export const SET_ASIDE_AT = 1;

interface Pair {
  /** The key as SQL over the table's columns (the unique index's own expression). */
  key: string;
  /** Columns whose change moves the row to another key. */
  columns: readonly string[];
  /** Narrows the table to one book (null: ids are unique across books). */
  scope: string | null;
}

export const UNIQUE_PAIRS: Readonly<Record<string, Pair>> = {
  transaction_tag: { key: '"transaction_id", "tag_id"', columns: ['transaction_id', 'tag_id'], scope: null },
  tag: { key: '"book_id", lower("name")', columns: ['book_id', 'name'], scope: '"book_id" = ?' },
  counterparty: { key: '"book_id", lower("name")', columns: ['book_id', 'name'], scope: '"book_id" = ?' },
  book_membership: {
    key: '"book_id", "member_id"',
    columns: ['book_id', 'member_id'],
    scope: '"book_id" = ?',
  },
};

export const isUniquePairTable = (table: string): boolean => table in UNIQUE_PAIRS;

/**
 * Settles every key of the table that has a set-aside row: its live rows are set aside, then the
 * smallest id of each such key comes back. Two statements, so the unique index never sees two.
 */
export function settleStatements(table: string, bookId: string): BatchItem[] {
  const pair = UNIQUE_PAIRS[table];
  if (!pair) return [];
  const t = `"${table}"`;
  const scope = pair.scope ? ` AND ${pair.scope}` : '';
  const params = pair.scope ? [bookId] : [];
  return [
    {
      sql: `UPDATE ${t} SET "deleted_at" = ${SET_ASIDE_AT} WHERE "deleted_at" IS NULL${scope}
            AND (${pair.key}) IN (SELECT ${pair.key} FROM ${t} WHERE "deleted_at" = ${SET_ASIDE_AT}${scope})`,
      params: [...params, ...params],
    },
    {
      sql: `UPDATE ${t} SET "deleted_at" = NULL WHERE "id" IN (
              SELECT min("id") FROM ${t} WHERE "deleted_at" = ${SET_ASIDE_AT}${scope} GROUP BY ${pair.key})`,
      params,
    },
  ];
}
