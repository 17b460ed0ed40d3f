ALTER TABLE counterparty ADD COLUMN is_favorite INTEGER NOT NULL DEFAULT 0;
UPDATE app_setting SET value = '7', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
