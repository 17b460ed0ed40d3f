-- Live targets of live cross-book links whose category is not a live category of their own book
-- move to that book's system transfer category (or to none). Each change is journaled as an update.
CREATE TEMP TABLE m0026_fix AS
SELECT t.id AS transaction_id, t.book_id AS book_id,
  (SELECT c.id FROM category c
   WHERE c.book_id = t.book_id AND c.deleted_at IS NULL AND c.parent_id IS NULL
     AND c.kind = 'system' AND c.icon = 'exchange'
   ORDER BY c.rowid LIMIT 1) AS category_id,
  substr(clock.hex, 1, 8) || '-' || substr(clock.hex, 9, 4) || '-7' || substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + (random() & 3), 1) || substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6))) AS event_id,
  clock.now AS now
FROM "transaction" t, (SELECT printf('%012x', CAST(strftime('%s','now') AS INTEGER) * 1000 + CAST(substr(strftime('%f','now'), 4) AS INTEGER)) AS hex, strftime('%s','now')*1000 AS now) AS clock
WHERE t.deleted_at IS NULL
  AND t.category_id IS NOT NULL
  AND EXISTS (
    SELECT 1 FROM cross_book_transfer_link l
    WHERE l.target_transaction_id = t.id AND l.deleted_at IS NULL
  )
  AND NOT EXISTS (
    SELECT 1 FROM category c
    WHERE c.id = t.category_id AND c.book_id = t.book_id AND c.deleted_at IS NULL
  );

UPDATE "transaction"
SET category_id = (SELECT f.category_id FROM temp.m0026_fix f WHERE f.transaction_id = "transaction".id),
  updated_at = (SELECT f.now FROM temp.m0026_fix f WHERE f.transaction_id = "transaction".id),
  hlc = 'migration-0026',
  device_id = 'migration-0026',
  actor_member_id = NULL
WHERE id IN (SELECT transaction_id FROM temp.m0026_fix);

INSERT INTO sync_event (id, book_id, seq, table_name, row_id, op, payload, hlc, device_id, actor_member_id, created_at)
SELECT f.event_id, f.book_id,
  COALESCE((SELECT MAX(e.seq) FROM sync_event e WHERE e.book_id = f.book_id), 0)
    + ROW_NUMBER() OVER (PARTITION BY f.book_id ORDER BY f.transaction_id),
  'transaction', f.transaction_id, 'update', json_object('category_id', f.category_id),
  'migration-0026', 'migration-0026', NULL, f.now
FROM temp.m0026_fix f;

DROP TABLE temp.m0026_fix;
UPDATE app_setting SET value = '26', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
