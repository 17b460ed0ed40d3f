-- category becomes nullable and the either-or check is new: rebuild the table.
CREATE TABLE cashback_rule_new (
  id TEXT PRIMARY KEY,
  book_id TEXT NOT NULL REFERENCES book(id) ON DELETE CASCADE,
  account_id TEXT NOT NULL REFERENCES account(id) ON DELETE CASCADE,
  category TEXT,
  counterparty_id TEXT REFERENCES counterparty(id) ON DELETE CASCADE,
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
  CHECK ((period_kind = 'until') = (period_until IS NOT NULL)),
  CHECK ((category IS NULL) <> (counterparty_id IS NULL))
);

INSERT INTO cashback_rule_new (id, book_id, account_id, category, counterparty_id, pct, period_kind, period_until, monthly_limit_minor, created_at, updated_at, deleted_at, hlc, device_id, actor_member_id)
SELECT id, book_id, account_id, category, NULL, pct, period_kind, period_until, monthly_limit_minor, created_at, updated_at, deleted_at, hlc, device_id, actor_member_id
FROM cashback_rule;

DROP TABLE cashback_rule;
ALTER TABLE cashback_rule_new RENAME TO cashback_rule;

CREATE INDEX idx_cashback_rule_book_account ON cashback_rule (book_id, account_id) WHERE deleted_at IS NULL;
CREATE INDEX idx_cashback_rule_account_id ON cashback_rule (account_id);
CREATE INDEX idx_cashback_rule_book_counterparty ON cashback_rule (book_id, counterparty_id) WHERE deleted_at IS NULL AND counterparty_id IS NOT NULL;
UPDATE app_setting SET value = '22', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
