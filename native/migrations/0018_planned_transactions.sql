ALTER TABLE "transaction" ADD COLUMN status TEXT NOT NULL DEFAULT 'completed';
ALTER TABLE "transaction" ADD COLUMN expected_at INTEGER;
UPDATE "transaction" SET status = 'planned' WHERE is_pending = 1;
CREATE INDEX idx_tx_status_expected ON "transaction" (book_id, status, expected_at) WHERE deleted_at IS NULL AND status = 'planned';

CREATE TABLE planned_transaction_link (
  id TEXT PRIMARY KEY,
  planned_transaction_id TEXT NOT NULL REFERENCES "transaction"(id) ON DELETE CASCADE,
  actual_transaction_id TEXT NOT NULL REFERENCES "transaction"(id) ON DELETE CASCADE,
  amount_minor INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  hlc TEXT NOT NULL,
  device_id TEXT NOT NULL,
  actor_member_id TEXT,
  CONSTRAINT chk_plan_link_amount_positive CHECK (amount_minor > 0)
);

CREATE INDEX idx_plan_link_planned ON planned_transaction_link (planned_transaction_id) WHERE deleted_at IS NULL;
CREATE INDEX idx_plan_link_actual ON planned_transaction_link (actual_transaction_id) WHERE deleted_at IS NULL;
UPDATE app_setting SET value = '18', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
