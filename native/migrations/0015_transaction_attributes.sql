ALTER TABLE "transaction" ADD COLUMN attributes TEXT;
UPDATE app_setting SET value = '15', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
