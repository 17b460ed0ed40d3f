ALTER TABLE book_membership ADD COLUMN member_hint_display_name TEXT;
ALTER TABLE book_membership ADD COLUMN member_hint_email TEXT;
UPDATE app_setting SET value = '12', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
