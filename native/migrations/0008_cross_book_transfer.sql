CREATE TABLE cross_book_transfer_link (
  id TEXT PRIMARY KEY,
  source_book_id TEXT NOT NULL REFERENCES book(id) ON DELETE CASCADE,
  source_transaction_id TEXT NOT NULL REFERENCES "transaction"(id) ON DELETE CASCADE,
  target_book_id TEXT NOT NULL REFERENCES book(id) ON DELETE CASCADE,
  target_transaction_id TEXT NOT NULL REFERENCES "transaction"(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  hlc TEXT NOT NULL,
  device_id TEXT NOT NULL,
  actor_member_id TEXT,
  CONSTRAINT chk_cb_link_books_distinct CHECK (source_book_id != target_book_id)
);

CREATE INDEX idx_cb_link_source_tx ON cross_book_transfer_link (source_transaction_id);
CREATE INDEX idx_cb_link_target_tx ON cross_book_transfer_link (target_transaction_id);
CREATE INDEX idx_cb_link_source_book ON cross_book_transfer_link (source_book_id) WHERE deleted_at IS NULL;
CREATE INDEX idx_cb_link_target_book ON cross_book_transfer_link (target_book_id) WHERE deleted_at IS NULL;
UPDATE app_setting SET value = '8', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
