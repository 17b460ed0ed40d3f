-- The sums over a book's period (month and range totals, per category and per counterparty) read
-- every column they need from this index alone: through (book_id, occurred_at) each row was
-- fetched from the table in time order, a jump to another page for almost every row. deleted_at
-- is a column as well as the condition, or the planner reads the row to test it. The index begins
-- with (book_id, occurred_at) under the same condition, so it takes that index's place.
CREATE INDEX IF NOT EXISTS idx_tx_book_occurred_sums ON "transaction" (book_id, occurred_at, status, kind, amount_minor, currency, account_id, category_id, counterparty_id, id, deleted_at) WHERE deleted_at IS NULL;
DROP INDEX IF EXISTS idx_tx_book_occurred;
UPDATE app_setting SET value = '35', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
