ALTER TABLE counterparty ADD COLUMN icon TEXT;
ALTER TABLE counterparty ADD COLUMN color TEXT;
UPDATE app_setting SET value = '2', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
