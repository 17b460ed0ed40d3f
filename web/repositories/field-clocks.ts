// Where field clocks are written. A row's insert leaves one base clock (`row_base_clock`) that
// covers the columns it stamped; `field_clock_stored` holds the clocks that differ from it, and
// the view `field_clock` reads both. Writes go to the tables: the view takes no upsert, and its
// triggers run once a clock.

export const STORED_CLOCKS = 'field_clock_stored';
export const BASE_CLOCKS = 'row_base_clock';

const CLOCK_COLUMNS = '"table_name", "row_id", "field_name", "hlc", "device_id"';

const COVERING_BASE = `"row_base_clock" b JOIN "clock_column" c
      ON c."table_name" = b."table_name" AND c."field_name" = v."field_name"
      WHERE b."table_name" = v."table_name" AND b."row_id" = v."row_id" AND (b."columns_mask" >> c."bit") & 1`;

/** Whether the clock `v` would rise above the field's clock as read: stored, else the base's. */
const ABOVE_BASE = `(EXISTS (SELECT 1 FROM "field_clock_stored" s
      WHERE s."table_name" = v."table_name" AND s."row_id" = v."row_id" AND s."field_name" = v."field_name")
    OR NOT EXISTS (SELECT 1 FROM ${COVERING_BASE} AND b."hlc" >= v."hlc"))`;

/**
 * Raises clocks: `source` is a SELECT of table_name, row_id, field_name, hlc, device_id (by those
 * names). A clock only ever rises; an older or equal one leaves the clock as read. With
 * `keepDevice`, a raised clock keeps the device of the one it replaces.
 */
export const raiseClocksSql = (source: string, options: { keepDevice?: boolean } = {}): string =>
  `INSERT INTO "field_clock_stored" (${CLOCK_COLUMNS})
     SELECT v."table_name", v."row_id", v."field_name", v."hlc", ${
       options.keepDevice
         ? `coalesce((SELECT b."device_id" FROM ${COVERING_BASE}), v."device_id")`
         : 'v."device_id"'
     } FROM (${source}) v WHERE ${ABOVE_BASE}
     ON CONFLICT ("table_name", "row_id", "field_name")
     DO UPDATE SET "hlc" = excluded."hlc"${options.keepDevice ? '' : ', "device_id" = excluded."device_id"'}
     WHERE excluded."hlc" > "field_clock_stored"."hlc"`;

/**
 * Base clocks of inserted rows: `source` is a SELECT of table_name, row_id, hlc, device_id and
 * fields (a JSON array of the stamped columns). A row that has one keeps it; its fields are then
 * raised one by one by the clocks' own statement, which is sent after this one.
 */
export const baseClocksSql = (source: string): string =>
  `INSERT INTO "row_base_clock" ("table_name", "row_id", "hlc", "device_id", "columns_mask")
     SELECT v."table_name", v."row_id", v."hlc", v."device_id", (
       SELECT coalesce(sum(1 << c."bit"), 0) FROM "clock_column" c
       WHERE c."table_name" = v."table_name" AND c."field_name" IN (SELECT "value" FROM json_each(v."fields"))) AS "m"
     FROM (${source}) v WHERE "m" > 0
     ON CONFLICT ("table_name", "row_id") DO NOTHING`;
