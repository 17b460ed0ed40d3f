-- Each book of a cross-book link syncs on its own, so neither side may rely on the other being present.
CREATE TABLE cross_book_transfer_link_new (
  id TEXT PRIMARY KEY,
  source_book_id TEXT NOT NULL,
  source_transaction_id TEXT NOT NULL,
  target_book_id TEXT NOT NULL,
  target_transaction_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  hlc TEXT NOT NULL,
  device_id TEXT NOT NULL,
  actor_member_id TEXT,
  CONSTRAINT chk_cb_link_books_distinct CHECK (source_book_id != target_book_id)
);

INSERT INTO cross_book_transfer_link_new (id, source_book_id, source_transaction_id, target_book_id, target_transaction_id, created_at, updated_at, deleted_at, hlc, device_id, actor_member_id)
SELECT id, source_book_id, source_transaction_id, target_book_id, target_transaction_id, created_at, updated_at, deleted_at, hlc, device_id, actor_member_id
FROM cross_book_transfer_link;

DROP TABLE cross_book_transfer_link;
ALTER TABLE cross_book_transfer_link_new RENAME TO cross_book_transfer_link;

CREATE INDEX idx_cb_link_source_tx ON cross_book_transfer_link (source_transaction_id);
CREATE INDEX idx_cb_link_target_tx ON cross_book_transfer_link (target_transaction_id);
CREATE INDEX idx_cb_link_source_book ON cross_book_transfer_link (source_book_id) WHERE deleted_at IS NULL;
CREATE INDEX idx_cb_link_target_book ON cross_book_transfer_link (target_book_id) WHERE deleted_at IS NULL;

-- Pull every book again; links that failed to apply before are retried by that pull.
DELETE FROM app_setting WHERE key LIKE 'sync.pull_cursor.%';
DELETE FROM sync_dead_letter WHERE table_name = 'cross_book_transfer_link';
UPDATE app_setting SET value = '32', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
