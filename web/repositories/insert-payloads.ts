// An imported operation's insert event keeps no copy of its row: its payload is '@' and the id
// of the list of fields it carries (`journal_shape`), and the journal reads the payload from the
// row, which holds what the insert wrote until it changes. Before the row changes or goes, the
// database's triggers write the payload out from the values it held, so an event reads the same
// bytes whenever it is read.
import { TRANSACTION_COLUMNS } from './rows';

/** The one table whose inserts are read from their rows. */
export const PAYLOAD_FROM_ROW_TABLE = 'transaction';

const COLUMNS = new Set<string>(TRANSACTION_COLUMNS);

/** A list of fields as `journal_shape` holds it. */
export interface PayloadShape {
  id: number;
  table_name: string;
  fields: string;
}

/** The JSON object of the listed columns of the row `t`, or null for a list this reader refuses. */
function objectOf(shape: PayloadShape): string | null {
  if (!Number.isSafeInteger(shape.id) || shape.table_name !== PAYLOAD_FROM_ROW_TABLE) return null;
  let fields: unknown;
  try {
    fields = JSON.parse(shape.fields);
  } catch {
    return null;
  }
  if (!Array.isArray(fields) || fields.length === 0) return null;
  // Only the table's own column names reach the statement's text.
  if (!fields.every((f) => typeof f === 'string' && COLUMNS.has(f))) return null;
  return `json_object(${(fields as string[]).map((f) => `'${f}', t."${f}"`).join(', ')})`;
}

/**
 * The payload of the event `e` (a `sync_event` row) as it was written, given the lists of fields
 * in the database. An event whose row or list is gone reads NULL: a reader must refuse it rather
 * than send an empty insert.
 */
export function eventPayloadSql(e: string, shapes: readonly PayloadShape[]): string {
  const read = shapes.flatMap((shape) => {
    const object = objectOf(shape);
    return object === null
      ? []
      : [
          `WHEN ${e}."payload" = '@${shape.id}' THEN (SELECT ${object} FROM "transaction" t
            WHERE t."id" = ${e}."row_id" AND ${e}."table_name" = 'transaction')`,
        ];
  });
  return `CASE WHEN substr(${e}."payload", 1, 1) != '@' THEN ${e}."payload" ${read.join(' ')} ELSE NULL END`;
}

/** The lists of fields that events read from their rows may name. */
export const PAYLOAD_SHAPES_SQL = 'SELECT "id", "table_name", "fields" FROM "journal_shape" ORDER BY "id"';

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
