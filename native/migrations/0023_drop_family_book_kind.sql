-- Family books become personal books that keep syncing; settings already present win.
INSERT OR IGNORE INTO app_setting (key, value, updated_at)
SELECT 'sync.book.state.' || id, 'active', strftime('%s','now')*1000 FROM book WHERE kind = 'family';
INSERT OR IGNORE INTO app_setting (key, value, updated_at)
SELECT 'sync.book.' || id, '1', strftime('%s','now')*1000 FROM book WHERE kind = 'family';
UPDATE book SET kind = 'personal' WHERE kind = 'family';
UPDATE app_setting SET value = '23', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
