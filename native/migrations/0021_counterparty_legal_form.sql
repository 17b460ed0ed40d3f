ALTER TABLE counterparty ADD COLUMN legal_form TEXT CHECK (legal_form IS NULL OR legal_form IN ('individual', 'sole_proprietor', 'legal_entity'));
UPDATE app_setting SET value = '21', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
