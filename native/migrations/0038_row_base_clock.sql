-- A row's fields mostly keep the clock their insert gave them, and each such clock repeated the
-- row's id, clock and device once a field. One base clock per row now covers the fields its
-- insert stamped (a bit per column, numbered in clock_column); field_clock_stored holds only
-- the clocks that differ from it. field_clock reads both as before: a stored clock where there is
-- one, else the base clock of a column its mask covers.
CREATE TABLE clock_column (
  table_name TEXT NOT NULL,
  field_name TEXT NOT NULL,
  bit INTEGER NOT NULL,
  PRIMARY KEY (table_name, field_name)
) WITHOUT ROWID;
-- Columns added later have no bit: their clocks are always stored.
INSERT INTO clock_column (table_name, field_name, bit)
  SELECT t.value, c.name, c.cid
  FROM json_each('["book","book_membership","category","tag","counterparty","account_group","account",
    "transfer_link","recurring_transaction","import_batch","transaction","transaction_split",
    "transaction_tag","attachment","import_record","budget","budget_category","budget_tag",
    "budget_counterparty","cashback_rule","planned_transaction_link","cross_book_transfer_link"]') t,
    pragma_table_info(t.value) c
  WHERE c.cid < 62 AND c.name != 'id';

CREATE TABLE row_base_clock (
  table_name TEXT NOT NULL,
  row_id TEXT NOT NULL,
  hlc TEXT NOT NULL,
  device_id TEXT NOT NULL,
  columns_mask INTEGER NOT NULL,
  PRIMARY KEY (table_name, row_id)
) WITHOUT ROWID;

-- Each row's most common clock becomes its base (the insert's, unless most fields were edited
-- since), where at least two columns share it. The clocks it covers are left behind by copying
-- the others into a new table: cheaper than deleting nearly all of them in place.
INSERT INTO row_base_clock (table_name, row_id, hlc, device_id, columns_mask)
  SELECT table_name, row_id, hlc, device_id, mask FROM (
    SELECT s.table_name, s.row_id, s.hlc, s.device_id, sum(1 << c.bit) AS mask,
           row_number() OVER (PARTITION BY s.table_name, s.row_id ORDER BY count(*) DESC, s.hlc, s.device_id) AS n,
           count(*) AS fields
    FROM field_clock s JOIN clock_column c ON c.table_name = s.table_name AND c.field_name = s.field_name
    GROUP BY s.table_name, s.row_id, s.hlc, s.device_id)
  WHERE n = 1 AND fields > 1;
CREATE TABLE field_clock_stored (
  table_name TEXT NOT NULL,
  row_id TEXT NOT NULL,
  field_name TEXT NOT NULL,
  hlc TEXT NOT NULL,
  device_id TEXT NOT NULL,
  PRIMARY KEY (table_name, row_id, field_name)
) WITHOUT ROWID;
INSERT INTO field_clock_stored (table_name, row_id, field_name, hlc, device_id)
  SELECT s.table_name, s.row_id, s.field_name, s.hlc, s.device_id FROM field_clock s
  WHERE NOT EXISTS (
    SELECT 1 FROM row_base_clock b JOIN clock_column c ON c.table_name = b.table_name AND c.field_name = s.field_name
    WHERE b.table_name = s.table_name AND b.row_id = s.row_id AND b.hlc = s.hlc AND b.device_id = s.device_id
      AND (b.columns_mask >> c.bit) & 1);
DROP TABLE field_clock;

CREATE VIEW field_clock (table_name, row_id, field_name, hlc, device_id) AS
  SELECT table_name, row_id, field_name, hlc, device_id FROM field_clock_stored
  UNION ALL
  SELECT b.table_name, b.row_id, c.field_name, b.hlc, b.device_id
  FROM row_base_clock b JOIN clock_column c ON c.table_name = b.table_name AND (b.columns_mask >> c.bit) & 1
  WHERE NOT EXISTS (SELECT 1 FROM field_clock_stored s
                    WHERE s.table_name = b.table_name AND s.row_id = b.row_id AND s.field_name = c.field_name);

-- Written through the view, a clock is set as given; deleted, it goes from both tables.
CREATE TRIGGER field_clock_insert INSTEAD OF INSERT ON field_clock BEGIN
  INSERT INTO field_clock_stored (table_name, row_id, field_name, hlc, device_id)
    VALUES (NEW.table_name, NEW.row_id, NEW.field_name, NEW.hlc, NEW.device_id)
    ON CONFLICT (table_name, row_id, field_name) DO UPDATE SET hlc = excluded.hlc, device_id = excluded.device_id;
END;
CREATE TRIGGER field_clock_delete INSTEAD OF DELETE ON field_clock BEGIN
  DELETE FROM field_clock_stored
    WHERE table_name = OLD.table_name AND row_id = OLD.row_id AND field_name = OLD.field_name;
  UPDATE row_base_clock SET columns_mask = columns_mask & ~(1 << (
      SELECT c.bit FROM clock_column c WHERE c.table_name = OLD.table_name AND c.field_name = OLD.field_name))
    WHERE table_name = OLD.table_name AND row_id = OLD.row_id
      AND EXISTS (SELECT 1 FROM clock_column c WHERE c.table_name = OLD.table_name AND c.field_name = OLD.field_name);
  DELETE FROM row_base_clock WHERE table_name = OLD.table_name AND row_id = OLD.row_id AND columns_mask = 0;
END;
CREATE TRIGGER field_clock_update INSTEAD OF UPDATE ON field_clock BEGIN
  DELETE FROM field_clock WHERE table_name = OLD.table_name AND row_id = OLD.row_id AND field_name = OLD.field_name;
  INSERT INTO field_clock (table_name, row_id, field_name, hlc, device_id)
    VALUES (NEW.table_name, NEW.row_id, NEW.field_name, NEW.hlc, NEW.device_id);
END;

UPDATE app_setting SET value = '38', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
