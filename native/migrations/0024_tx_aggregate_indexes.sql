CREATE INDEX IF NOT EXISTS idx_tx_book_status_account_amount ON "transaction" (book_id, status, account_id, amount_minor) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_tx_book_counterparty_amount ON "transaction" (book_id, counterparty_id, amount_minor) WHERE deleted_at IS NULL;
ANALYZE;
UPDATE app_setting SET value = '24', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
