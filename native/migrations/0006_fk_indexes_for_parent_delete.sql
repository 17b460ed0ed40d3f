-- Child columns that foreign-key checks look up when a parent row is deleted.
CREATE INDEX IF NOT EXISTS idx_tx_category_id ON "transaction" (category_id) WHERE category_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_tx_counterparty_id ON "transaction" (counterparty_id) WHERE counterparty_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_tx_transfer_link_id ON "transaction" (transfer_link_id) WHERE transfer_link_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_split_category_id ON transaction_split (category_id) WHERE category_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_split_tag_id ON transaction_split (tag_id) WHERE tag_id IS NOT NULL;
ANALYZE;
UPDATE app_setting SET value = '6', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
