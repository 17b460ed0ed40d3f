ALTER TABLE counterparty ADD COLUMN parent_id TEXT REFERENCES counterparty(id) ON DELETE RESTRICT;
CREATE INDEX idx_counterparty_book_parent ON counterparty (book_id, parent_id) WHERE deleted_at IS NULL;
UPDATE app_setting SET value = '3', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
