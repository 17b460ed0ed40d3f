-- An operation's insert event held a second copy of its row. Where the row still holds what the
-- insert wrote, the event keeps only the list of the fields it carried (its payload '@' and the
-- id of that list in journal_shape), and the journal reads its payload from the row. Before the
-- row changes or goes, the payloads of its events are written out from the values it held.
CREATE TABLE journal_shape (
  id INTEGER PRIMARY KEY,
  table_name TEXT NOT NULL,
  fields TEXT NOT NULL,
  UNIQUE (table_name, fields)
);
CREATE INDEX idx_sync_event_kept ON sync_event (row_id) WHERE substr(payload, 1, 1) = '@';

-- A list not found gives no row, so NULL, which the payload refuses: the write fails instead of
-- leaving an empty insert. Every column is named, so the list may hold any of them.
CREATE TRIGGER trg_transaction_insert_payload_upd BEFORE UPDATE ON "transaction"
  WHEN EXISTS (SELECT 1 FROM sync_event WHERE row_id = OLD.id AND substr(payload, 1, 1) = '@')
BEGIN
  UPDATE sync_event SET payload = (
    SELECT json_group_object(f.value,
      CASE f.value WHEN 'id' THEN OLD.id WHEN 'book_id' THEN OLD.book_id
           WHEN 'account_id' THEN OLD.account_id WHEN 'category_id' THEN OLD.category_id
           WHEN 'counterparty_id' THEN OLD.counterparty_id WHEN 'kind' THEN OLD.kind
           WHEN 'amount_minor' THEN OLD.amount_minor WHEN 'currency' THEN OLD.currency
           WHEN 'occurred_at' THEN OLD.occurred_at WHEN 'description' THEN OLD.description
           WHEN 'transfer_link_id' THEN OLD.transfer_link_id
           WHEN 'recurring_source_id' THEN OLD.recurring_source_id
           WHEN 'import_batch_id' THEN OLD.import_batch_id WHEN 'is_pending' THEN OLD.is_pending
           WHEN 'created_at' THEN OLD.created_at WHEN 'updated_at' THEN OLD.updated_at
           WHEN 'deleted_at' THEN OLD.deleted_at WHEN 'hlc' THEN OLD.hlc
           WHEN 'device_id' THEN OLD.device_id WHEN 'actor_member_id' THEN OLD.actor_member_id
           WHEN 'attributes' THEN OLD.attributes WHEN 'status' THEN OLD.status
           WHEN 'expected_at' THEN OLD.expected_at WHEN 'description_norm' THEN OLD.description_norm END)
    FROM journal_shape s, json_each(s.fields) f
    WHERE s.id = CAST(substr(sync_event.payload, 2) AS INTEGER) AND s.table_name = 'transaction' GROUP BY s.id)
  WHERE row_id = OLD.id AND substr(payload, 1, 1) = '@' AND table_name = 'transaction';
END;
CREATE TRIGGER trg_transaction_insert_payload_del BEFORE DELETE ON "transaction"
  WHEN EXISTS (SELECT 1 FROM sync_event WHERE row_id = OLD.id AND substr(payload, 1, 1) = '@')
BEGIN
  UPDATE sync_event SET payload = (
    SELECT json_group_object(f.value,
      CASE f.value WHEN 'id' THEN OLD.id WHEN 'book_id' THEN OLD.book_id
           WHEN 'account_id' THEN OLD.account_id WHEN 'category_id' THEN OLD.category_id
           WHEN 'counterparty_id' THEN OLD.counterparty_id WHEN 'kind' THEN OLD.kind
           WHEN 'amount_minor' THEN OLD.amount_minor WHEN 'currency' THEN OLD.currency
           WHEN 'occurred_at' THEN OLD.occurred_at WHEN 'description' THEN OLD.description
           WHEN 'transfer_link_id' THEN OLD.transfer_link_id
           WHEN 'recurring_source_id' THEN OLD.recurring_source_id
           WHEN 'import_batch_id' THEN OLD.import_batch_id WHEN 'is_pending' THEN OLD.is_pending
           WHEN 'created_at' THEN OLD.created_at WHEN 'updated_at' THEN OLD.updated_at
           WHEN 'deleted_at' THEN OLD.deleted_at WHEN 'hlc' THEN OLD.hlc
           WHEN 'device_id' THEN OLD.device_id WHEN 'actor_member_id' THEN OLD.actor_member_id
           WHEN 'attributes' THEN OLD.attributes WHEN 'status' THEN OLD.status
           WHEN 'expected_at' THEN OLD.expected_at WHEN 'description_norm' THEN OLD.description_norm END)
    FROM journal_shape s, json_each(s.fields) f
    WHERE s.id = CAST(substr(sync_event.payload, 2) AS INTEGER) AND s.table_name = 'transaction' GROUP BY s.id)
  WHERE row_id = OLD.id AND substr(payload, 1, 1) = '@' AND table_name = 'transaction';
END;

-- The books written before: an operation's insert event whose payload the row gives back byte for
-- byte keeps only its list.
INSERT OR IGNORE INTO journal_shape (table_name, fields)
  SELECT DISTINCT 'transaction', (SELECT json_group_array(key) FROM json_each(e.payload))
  FROM sync_event e
  WHERE e.table_name = 'transaction' AND e.op = 'insert' AND json_valid(e.payload) AND json_type(e.payload) = 'object';
UPDATE sync_event SET payload = '@' || k.shape
FROM (
  SELECT e.id AS event_id, s.id AS shape
  FROM sync_event e
  JOIN "transaction" t ON t.id = e.row_id
  JOIN journal_shape s ON s.table_name = 'transaction'
    AND s.fields = (SELECT json_group_array(key) FROM json_each(e.payload))
  WHERE e.table_name = 'transaction' AND e.op = 'insert' AND json_valid(e.payload) AND json_type(e.payload) = 'object'
    AND e.payload = (SELECT json_group_object(f.value,
      CASE f.value WHEN 'id' THEN t.id WHEN 'book_id' THEN t.book_id WHEN 'account_id' THEN t.account_id
           WHEN 'category_id' THEN t.category_id WHEN 'counterparty_id' THEN t.counterparty_id
           WHEN 'kind' THEN t.kind WHEN 'amount_minor' THEN t.amount_minor WHEN 'currency' THEN t.currency
           WHEN 'occurred_at' THEN t.occurred_at WHEN 'description' THEN t.description
           WHEN 'transfer_link_id' THEN t.transfer_link_id
           WHEN 'recurring_source_id' THEN t.recurring_source_id
           WHEN 'import_batch_id' THEN t.import_batch_id WHEN 'is_pending' THEN t.is_pending
           WHEN 'created_at' THEN t.created_at WHEN 'updated_at' THEN t.updated_at
           WHEN 'deleted_at' THEN t.deleted_at WHEN 'hlc' THEN t.hlc WHEN 'device_id' THEN t.device_id
           WHEN 'actor_member_id' THEN t.actor_member_id WHEN 'attributes' THEN t.attributes
           WHEN 'status' THEN t.status WHEN 'expected_at' THEN t.expected_at
           WHEN 'description_norm' THEN t.description_norm END)
      FROM json_each(s.fields) f)) k
WHERE sync_event.id = k.event_id;

UPDATE app_setting SET value = '39', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
