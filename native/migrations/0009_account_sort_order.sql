ALTER TABLE account ADD COLUMN sort_order INTEGER NOT NULL DEFAULT 0;
UPDATE app_setting SET value = '9', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
