ALTER TABLE attachment ADD COLUMN original_filename TEXT;
UPDATE app_setting SET value = '16', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
