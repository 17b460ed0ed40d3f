-- Without a pull cursor every book is pulled from its start again.
DELETE FROM app_setting WHERE key LIKE 'sync.pull_cursor.%';
UPDATE app_setting SET value = '10', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
