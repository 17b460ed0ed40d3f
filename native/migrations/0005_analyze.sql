-- Without statistics the planner ignores the partial indexes.
ANALYZE;
UPDATE app_setting SET value = '5', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
