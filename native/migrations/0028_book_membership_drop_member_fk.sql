-- Members are per device and not synced, so member_id cannot reference member.
CREATE TABLE book_membership_new (
  id TEXT PRIMARY KEY,
  book_id TEXT NOT NULL REFERENCES book(id) ON DELETE CASCADE,
  member_id TEXT NOT NULL,
  role TEXT NOT NULL CHECK (role IN ('owner', 'editor', 'viewer')),
  joined_at INTEGER NOT NULL,
  member_hint_display_name TEXT,
  member_hint_email TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  hlc TEXT NOT NULL,
  device_id TEXT NOT NULL,
  actor_member_id TEXT
);

INSERT INTO book_membership_new (id, book_id, member_id, role, joined_at, member_hint_display_name, member_hint_email, created_at, updated_at, deleted_at, hlc, device_id, actor_member_id)
SELECT id, book_id, member_id, role, joined_at, member_hint_display_name, member_hint_email, created_at, updated_at, deleted_at, hlc, device_id, actor_member_id
FROM book_membership;

DROP TABLE book_membership;
ALTER TABLE book_membership_new RENAME TO book_membership;

CREATE UNIQUE INDEX uniq_book_membership_active ON book_membership (book_id, member_id) WHERE deleted_at IS NULL;

-- Pull every book again so that memberships skipped before are applied.
DELETE FROM app_setting WHERE key LIKE 'sync.pull_cursor.%';
UPDATE app_setting SET value = '28', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
