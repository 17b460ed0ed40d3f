CREATE TABLE budget_counterparty (
  id TEXT PRIMARY KEY,
  budget_id TEXT NOT NULL REFERENCES budget(id) ON DELETE CASCADE,
  counterparty_id TEXT NOT NULL REFERENCES counterparty(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  hlc TEXT NOT NULL,
  device_id TEXT NOT NULL,
  actor_member_id TEXT
);

CREATE INDEX idx_budget_counterparty_budget ON budget_counterparty (budget_id) WHERE deleted_at IS NULL;
CREATE INDEX idx_budget_counterparty_cp ON budget_counterparty (counterparty_id) WHERE deleted_at IS NULL;
UPDATE app_setting SET value = '13', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
