// An imported operation's insert event keeps no copy of its row: its payload is '@' and the id
// of the list of fields it carries (`journal_shape`), and the journal reads the payload from the
// row, which holds what the insert wrote until it changes. Before the row changes or goes, the
// database's triggers write the payload out from the values it held, so an event reads the same
// bytes whenever it is read.
import { TRANSACTION_COLUMNS } from './rows';

/** The one table whose inserts are read from their rows. */
export const PAYLOAD_FROM_ROW_TABLE = 'transaction';

const fieldValue = (alias: string) =>
  `CASE f."value" ${TRANSACTION_COLUMNS.map((c) => `WHEN '${c}' THEN ${alias}."${c}"`).join(' ')} END`;

/**
 * The payload of the event `e` (a `sync_event` row) as it was written. An event whose row or list
 * is gone reads NULL: a reader must refuse it rather than send an empty insert.
 */
export const eventPayloadSql = (e: string): string =>
  `CASE WHEN substr(${e}."payload", 1, 1) = '@' THEN (
    SELECT json_group_object(f."value", ${fieldValue('t')})
    FROM "transaction" t, "journal_shape" s, json_each(s."fields") f
    WHERE ${e}."table_name" = 'transaction' AND t."id" = ${e}."row_id"
      AND s."id" = CAST(substr(${e}."payload", 2) AS INTEGER) AND s."table_name" = 'transaction'
    GROUP BY t."id") ELSE ${e}."payload" END`;

/** Registers the list of fields the table's inserts carry; see `shapePayloadSql`. */
export const shapeStatement = (
  table: string,
  fields: readonly string[],
): { sql: string; params: string[] } => ({
  sql: `INSERT INTO "journal_shape" ("table_name", "fields") VALUES (?, ?) ON CONFLICT DO NOTHING`,
  params: [table, JSON.stringify(fields)],
});

/**
 * The stored payload of an insert that carries `fields`, as an expression with two parameters
 * (the table and the list): NULL, which the journal refuses, if the list was not registered.
 */
export const SHAPE_PAYLOAD_SQL = `(SELECT '@' || "id" FROM "journal_shape" WHERE "table_name" = ? AND "fields" = ?)`;
