CREATE TABLE cashback_rule (
  id TEXT PRIMARY KEY,
  book_id TEXT NOT NULL REFERENCES book(id) ON DELETE CASCADE,
  account_id TEXT NOT NULL REFERENCES account(id) ON DELETE CASCADE,
  category TEXT NOT NULL,
  pct REAL NOT NULL,
  period_kind TEXT NOT NULL CHECK (period_kind IN ('month', 'until', 'permanent')),
  period_until INTEGER,
  monthly_limit_minor INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  hlc TEXT NOT NULL,
  device_id TEXT NOT NULL,
  actor_member_id TEXT,
  CHECK (pct >= 0 AND pct <= 100),
  CHECK ((period_kind = 'until') = (period_until IS NOT NULL))
);

CREATE INDEX idx_cashback_rule_book_account ON cashback_rule (book_id, account_id) WHERE deleted_at IS NULL;
CREATE INDEX idx_cashback_rule_account_id ON cashback_rule (account_id);
UPDATE app_setting SET value = '14', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
