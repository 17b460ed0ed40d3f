-- The clocks in one B-tree: as a rowid table every clock was written twice, once as its row and
-- once in its primary key's index, and a replica's clocks outnumber its rows twelve to one.
CREATE TABLE field_clock_by_key (
  table_name TEXT NOT NULL,
  row_id TEXT NOT NULL,
  field_name TEXT NOT NULL,
  hlc TEXT NOT NULL,
  device_id TEXT NOT NULL,
  PRIMARY KEY (table_name, row_id, field_name)
) WITHOUT ROWID;
INSERT INTO field_clock_by_key (table_name, row_id, field_name, hlc, device_id)
  SELECT table_name, row_id, field_name, hlc, device_id FROM field_clock;
DROP TABLE field_clock;
ALTER TABLE field_clock_by_key RENAME TO field_clock;
UPDATE app_setting SET value = '36', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
