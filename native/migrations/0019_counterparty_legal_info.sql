ALTER TABLE counterparty ADD COLUMN ogrn TEXT;
ALTER TABLE counterparty ADD COLUMN kpp TEXT;
ALTER TABLE counterparty ADD COLUMN address TEXT;
ALTER TABLE counterparty ADD COLUMN egrul_status TEXT CHECK (egrul_status IS NULL OR egrul_status IN ('active', 'liquidated', 'reorganizing'));
UPDATE app_setting SET value = '19', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
