-- Local diagnostics only: no foreign keys, so that recording a failure cannot fail.
CREATE TABLE sync_dead_letter (
  id TEXT PRIMARY KEY,
  book_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  table_name TEXT NOT NULL,
  row_id TEXT NOT NULL,
  op TEXT NOT NULL CHECK (op IN ('insert', 'update', 'delete')),
  error TEXT NOT NULL,
  created_at INTEGER NOT NULL
);

CREATE INDEX idx_sync_dead_letter_book ON sync_dead_letter (book_id, seq);
UPDATE app_setting SET value = '29', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
