-- Child columns that foreign-key checks look up when a book's rows are removed.
CREATE INDEX IF NOT EXISTS idx_transfer_link_source ON transfer_link (source_transaction_id);
CREATE INDEX IF NOT EXISTS idx_transfer_link_target ON transfer_link (target_transaction_id);
CREATE INDEX IF NOT EXISTS idx_import_record_tx ON import_record (transaction_id) WHERE transaction_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_transaction_split_tx ON transaction_split (transaction_id);
UPDATE app_setting SET value = '4', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
