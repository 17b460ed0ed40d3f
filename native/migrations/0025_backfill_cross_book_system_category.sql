-- Books on either side of a live cross-book link get the system category that marks such transfers,
-- unless they have one already (deleted or not). Each new category is journaled as an insert.
CREATE TEMP TABLE m0025_category AS
SELECT books.book_id AS book_id,
  substr(clock.hex, 1, 8) || '-' || substr(clock.hex, 9, 4) || '-7' || substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + (random() & 3), 1) || substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6))) AS category_id,
  substr(clock.hex, 1, 8) || '-' || substr(clock.hex, 9, 4) || '-7' || substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + (random() & 3), 1) || substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6))) AS event_id,
  (SELECT COALESCE(MAX(c.sort_order), 0) + 1 FROM category c WHERE c.book_id = books.book_id AND c.deleted_at IS NULL) AS sort_order,
  clock.now AS now
FROM (
  SELECT source_book_id AS book_id FROM cross_book_transfer_link WHERE deleted_at IS NULL
  UNION
  SELECT target_book_id AS book_id FROM cross_book_transfer_link WHERE deleted_at IS NULL
) AS books, (SELECT printf('%012x', CAST(strftime('%s','now') AS INTEGER) * 1000 + CAST(substr(strftime('%f','now'), 4) AS INTEGER)) AS hex, strftime('%s','now')*1000 AS now) AS clock
WHERE NOT EXISTS (
  SELECT 1 FROM category c
  WHERE c.book_id = books.book_id AND c.parent_id IS NULL AND c.kind = 'system' AND c.icon = 'exchange'
);

INSERT INTO category (id, book_id, parent_id, name, kind, icon, color, sort_order, created_at, updated_at, deleted_at, hlc, device_id, actor_member_id)
SELECT category_id, book_id, NULL, 'Перевод между книгами', 'system', 'exchange', 'neutral', sort_order,
  now, now, NULL, 'migration-0025', 'migration-0025', NULL
FROM temp.m0025_category;

INSERT INTO sync_event (id, book_id, seq, table_name, row_id, op, payload, hlc, device_id, actor_member_id, created_at)
SELECT m.event_id, m.book_id,
  COALESCE((SELECT MAX(e.seq) FROM sync_event e WHERE e.book_id = m.book_id), 0) + 1,
  'category', m.category_id, 'insert',
  json_object('book_id', c.book_id, 'parent_id', c.parent_id, 'name', c.name, 'kind', c.kind, 'icon', c.icon,
    'color', c.color, 'sort_order', c.sort_order, 'created_at', c.created_at, 'updated_at', c.updated_at,
    'deleted_at', c.deleted_at, 'hlc', c.hlc, 'device_id', c.device_id, 'actor_member_id', c.actor_member_id),
  'migration-0025', 'migration-0025', NULL, m.now
FROM temp.m0025_category m
JOIN category c ON c.id = m.category_id;

DROP TABLE temp.m0025_category;
UPDATE app_setting SET value = '25', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
