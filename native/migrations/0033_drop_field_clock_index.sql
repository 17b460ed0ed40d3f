-- The primary key already indexes (table_name, row_id, field_name): this copy only doubled the
-- cost of every clock written.
DROP INDEX IF EXISTS idx_field_clock;
UPDATE app_setting SET value = '33', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
