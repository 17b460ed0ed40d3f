-- One category identifier may live in several books: the key becomes (book_id, id) and every
-- reference to a category becomes a pair. Foreign keys are off while this runs.

-- 1. category
CREATE TABLE category_new (
  id TEXT NOT NULL,
  book_id TEXT NOT NULL REFERENCES book(id) ON DELETE CASCADE,
  parent_id TEXT,
  name TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('income', 'expense', 'transfer', 'system')),
  icon TEXT,
  color TEXT,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  hlc TEXT NOT NULL,
  device_id TEXT NOT NULL,
  actor_member_id TEXT,
  PRIMARY KEY (book_id, id),
  FOREIGN KEY (book_id, parent_id) REFERENCES category(book_id, id) ON DELETE RESTRICT
);

INSERT INTO category_new (id, book_id, parent_id, name, kind, icon, color, sort_order, created_at, updated_at, deleted_at, hlc, device_id, actor_member_id)
SELECT id, book_id, parent_id, name, kind, icon, color, sort_order, created_at, updated_at, deleted_at, hlc, device_id, actor_member_id
FROM category;

DROP TABLE category;
ALTER TABLE category_new RENAME TO category;

CREATE INDEX idx_category_book_parent ON category (book_id, parent_id) WHERE deleted_at IS NULL;

-- 2. "transaction", keeping every rowid (the full-text table is keyed by it)
CREATE TABLE transaction_new (
  id TEXT PRIMARY KEY,
  book_id TEXT NOT NULL REFERENCES book(id) ON DELETE CASCADE,
  account_id TEXT NOT NULL REFERENCES account(id) ON DELETE RESTRICT,
  category_id TEXT,
  counterparty_id TEXT REFERENCES counterparty(id) ON DELETE SET NULL,
  kind TEXT NOT NULL CHECK (kind IN ('income', 'expense', 'transfer', 'adjustment')),
  amount_minor INTEGER NOT NULL,
  currency TEXT NOT NULL REFERENCES currency(code),
  occurred_at INTEGER NOT NULL,
  description TEXT,
  transfer_link_id TEXT REFERENCES transfer_link(id) ON DELETE SET NULL,
  recurring_source_id TEXT REFERENCES recurring_transaction(id) ON DELETE SET NULL,
  import_batch_id TEXT REFERENCES import_batch(id) ON DELETE SET NULL,
  is_pending INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  hlc TEXT NOT NULL,
  device_id TEXT NOT NULL,
  actor_member_id TEXT,
  attributes TEXT,
  status TEXT NOT NULL DEFAULT 'completed',
  expected_at INTEGER,
  FOREIGN KEY (book_id, category_id) REFERENCES category(book_id, id) ON DELETE NO ACTION,
  CONSTRAINT chk_tx_amount_nonzero CHECK (amount_minor != 0),
  CONSTRAINT chk_tx_transfer_link CHECK ((kind = 'transfer') = (transfer_link_id IS NOT NULL))
);

INSERT INTO transaction_new (rowid, id, book_id, account_id, category_id, counterparty_id, kind, amount_minor, currency, occurred_at, description, transfer_link_id, recurring_source_id, import_batch_id, is_pending, created_at, updated_at, deleted_at, hlc, device_id, actor_member_id, attributes, status, expected_at)
SELECT rowid, id, book_id, account_id, category_id, counterparty_id, kind, amount_minor, currency, occurred_at, description, transfer_link_id, recurring_source_id, import_batch_id, is_pending, created_at, updated_at, deleted_at, hlc, device_id, actor_member_id, attributes, status, expected_at
FROM "transaction";

DROP TABLE "transaction";
ALTER TABLE transaction_new RENAME TO "transaction";

CREATE INDEX idx_tx_book_occurred ON "transaction" (book_id, occurred_at) WHERE deleted_at IS NULL;
CREATE INDEX idx_tx_account_occurred ON "transaction" (account_id, occurred_at) WHERE deleted_at IS NULL;
CREATE INDEX idx_tx_category_occurred ON "transaction" (category_id, occurred_at) WHERE deleted_at IS NULL;
CREATE INDEX idx_tx_recurring_source ON "transaction" (recurring_source_id) WHERE recurring_source_id IS NOT NULL;
CREATE INDEX idx_tx_import_batch ON "transaction" (import_batch_id) WHERE import_batch_id IS NOT NULL;
CREATE INDEX idx_tx_category_id ON "transaction" (category_id) WHERE category_id IS NOT NULL;
CREATE INDEX idx_tx_counterparty_id ON "transaction" (counterparty_id) WHERE counterparty_id IS NOT NULL;
CREATE INDEX idx_tx_transfer_link_id ON "transaction" (transfer_link_id) WHERE transfer_link_id IS NOT NULL;
CREATE INDEX idx_tx_status_expected ON "transaction" (book_id, status, expected_at) WHERE deleted_at IS NULL AND status = 'planned';
CREATE INDEX idx_tx_book_status_account_amount ON "transaction" (book_id, status, account_id, amount_minor) WHERE deleted_at IS NULL;
CREATE INDEX idx_tx_book_counterparty_amount ON "transaction" (book_id, counterparty_id, amount_minor) WHERE deleted_at IS NULL;

-- 3. transaction_split, with the book of its operation (splits of missing operations are dropped)
CREATE TABLE transaction_split_new (
  id TEXT PRIMARY KEY,
  transaction_id TEXT NOT NULL REFERENCES "transaction"(id) ON DELETE CASCADE,
  book_id TEXT NOT NULL REFERENCES book(id) ON DELETE CASCADE,
  category_id TEXT,
  tag_id TEXT REFERENCES tag(id) ON DELETE SET NULL,
  amount_minor INTEGER NOT NULL,
  note TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  hlc TEXT NOT NULL,
  device_id TEXT NOT NULL,
  actor_member_id TEXT,
  FOREIGN KEY (book_id, category_id) REFERENCES category(book_id, id) ON DELETE NO ACTION
);

INSERT INTO transaction_split_new (id, transaction_id, book_id, category_id, tag_id, amount_minor, note, created_at, updated_at, deleted_at, hlc, device_id, actor_member_id)
SELECT s.id, s.transaction_id, t.book_id, s.category_id, s.tag_id, s.amount_minor, s.note, s.created_at, s.updated_at, s.deleted_at, s.hlc, s.device_id, s.actor_member_id
FROM transaction_split s
JOIN "transaction" t ON t.id = s.transaction_id;

DROP TABLE transaction_split;
ALTER TABLE transaction_split_new RENAME TO transaction_split;

CREATE INDEX idx_transaction_split_tx ON transaction_split (transaction_id);
CREATE INDEX idx_split_category_id ON transaction_split (category_id) WHERE category_id IS NOT NULL;
CREATE INDEX idx_split_tag_id ON transaction_split (tag_id) WHERE tag_id IS NOT NULL;

-- 4. budget_category, with the book of its budget (rows of missing budgets are dropped)
CREATE TABLE budget_category_new (
  id TEXT PRIMARY KEY,
  budget_id TEXT NOT NULL REFERENCES budget(id) ON DELETE CASCADE,
  book_id TEXT NOT NULL REFERENCES book(id) ON DELETE CASCADE,
  category_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  hlc TEXT NOT NULL,
  device_id TEXT NOT NULL,
  actor_member_id TEXT,
  FOREIGN KEY (book_id, category_id) REFERENCES category(book_id, id) ON DELETE CASCADE
);

INSERT INTO budget_category_new (id, budget_id, book_id, category_id, created_at, updated_at, deleted_at, hlc, device_id, actor_member_id)
SELECT bc.id, bc.budget_id, b.book_id, bc.category_id, bc.created_at, bc.updated_at, bc.deleted_at, bc.hlc, bc.device_id, bc.actor_member_id
FROM budget_category bc
JOIN budget b ON b.id = bc.budget_id;

DROP TABLE budget_category;
ALTER TABLE budget_category_new RENAME TO budget_category;

-- 5. Operations and splits that name a category of another book get a copy of it in their own book.
-- No journal events: every device runs this and makes the same rows.
INSERT OR IGNORE INTO category (id, book_id, parent_id, name, kind, icon, color, sort_order, created_at, updated_at, deleted_at, hlc, device_id, actor_member_id)
SELECT wanted.category_id, wanted.book_id, NULL, src.name, src.kind, src.icon, src.color, 0,
  clock.now, clock.now, NULL, 'migration-0027', 'migration-0027', NULL
FROM (
  SELECT DISTINCT t.category_id AS category_id, t.book_id AS book_id
  FROM "transaction" t
  WHERE t.category_id IS NOT NULL
    AND NOT EXISTS (SELECT 1 FROM category c WHERE c.book_id = t.book_id AND c.id = t.category_id)
) AS wanted
JOIN category src ON src.rowid = (
  SELECT c.rowid FROM category c
  WHERE c.id = wanted.category_id AND c.book_id <> wanted.book_id AND c.deleted_at IS NULL
  ORDER BY c.rowid LIMIT 1
), (SELECT strftime('%s','now')*1000 AS now) AS clock;

INSERT OR IGNORE INTO category (id, book_id, parent_id, name, kind, icon, color, sort_order, created_at, updated_at, deleted_at, hlc, device_id, actor_member_id)
SELECT wanted.category_id, wanted.book_id, NULL, src.name, src.kind, src.icon, src.color, 0,
  clock.now, clock.now, NULL, 'migration-0027', 'migration-0027', NULL
FROM (
  SELECT DISTINCT s.category_id AS category_id, s.book_id AS book_id
  FROM transaction_split s
  WHERE s.category_id IS NOT NULL
    AND NOT EXISTS (SELECT 1 FROM category c WHERE c.book_id = s.book_id AND c.id = s.category_id)
) AS wanted
JOIN category src ON src.rowid = (
  SELECT c.rowid FROM category c
  WHERE c.id = wanted.category_id AND c.book_id <> wanted.book_id AND c.deleted_at IS NULL
  ORDER BY c.rowid LIMIT 1
), (SELECT strftime('%s','now')*1000 AS now) AS clock;

-- 6. What still names no category of its own book loses the category.
UPDATE "transaction" SET category_id = NULL
WHERE category_id IS NOT NULL
  AND NOT EXISTS (SELECT 1 FROM category c WHERE c.book_id = "transaction".book_id AND c.id = "transaction".category_id);
UPDATE transaction_split SET category_id = NULL
WHERE category_id IS NOT NULL
  AND NOT EXISTS (SELECT 1 FROM category c WHERE c.book_id = transaction_split.book_id AND c.id = transaction_split.category_id);
UPDATE app_setting SET value = '27', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
