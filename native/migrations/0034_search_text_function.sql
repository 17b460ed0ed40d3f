-- Search forms from the host's normalize_search_text: one statement per written row instead of
-- six, and a trigram index over the operations' form for substring search. The index holds
-- normalize_search_text(description) of every row, so its triggers delete exactly what they
-- once inserted.
DROP TRIGGER IF EXISTS trg_transaction_description_norm_ins;
DROP TRIGGER IF EXISTS trg_transaction_description_norm_upd;
DROP TRIGGER IF EXISTS trg_category_name_norm_ins;
DROP TRIGGER IF EXISTS trg_category_name_norm_upd;
DROP TRIGGER IF EXISTS trg_counterparty_name_norm_ins;
DROP TRIGGER IF EXISTS trg_counterparty_name_norm_upd;

UPDATE "transaction" SET description_norm = normalize_search_text(description)
  WHERE description_norm IS NOT normalize_search_text(description);
UPDATE category SET name_norm = normalize_search_text(name) WHERE name_norm IS NOT normalize_search_text(name);
UPDATE counterparty SET name_norm = normalize_search_text(name) WHERE name_norm IS NOT normalize_search_text(name);

-- Case-sensitive: the forms are folded already, and folding more would find what the plain
-- substring test does not. Without positions or sizes: a search asks only for the rows holding
-- each trigram of its needle and tests those rows' forms itself, and each written row costs a
-- third less.
CREATE VIRTUAL TABLE transaction_search USING fts5(description_norm, content='transaction', detail=none, columnsize=0, tokenize='trigram case_sensitive 1');
INSERT INTO transaction_search (transaction_search) VALUES ('rebuild');

CREATE TRIGGER trg_transaction_description_norm_ins AFTER INSERT ON "transaction"
BEGIN
  UPDATE "transaction" SET description_norm = normalize_search_text(NEW.description)
    WHERE rowid = NEW.rowid AND NEW.description_norm IS NOT normalize_search_text(NEW.description);
  INSERT INTO transaction_search (rowid, description_norm) VALUES (NEW.rowid, normalize_search_text(NEW.description));
END;

CREATE TRIGGER trg_transaction_description_norm_upd AFTER UPDATE OF description ON "transaction"
  WHEN OLD.description IS NOT NEW.description
BEGIN
  INSERT INTO transaction_search (transaction_search, rowid, description_norm)
    VALUES ('delete', OLD.rowid, normalize_search_text(OLD.description));
  UPDATE "transaction" SET description_norm = normalize_search_text(NEW.description) WHERE rowid = NEW.rowid;
  INSERT INTO transaction_search (rowid, description_norm) VALUES (NEW.rowid, normalize_search_text(NEW.description));
END;

CREATE TRIGGER trg_transaction_search_del AFTER DELETE ON "transaction"
BEGIN
  INSERT INTO transaction_search (transaction_search, rowid, description_norm)
    VALUES ('delete', OLD.rowid, normalize_search_text(OLD.description));
END;

CREATE TRIGGER trg_category_name_norm_ins AFTER INSERT ON category
BEGIN
  UPDATE category SET name_norm = normalize_search_text(NEW.name)
    WHERE rowid = NEW.rowid AND NEW.name_norm IS NOT normalize_search_text(NEW.name);
END;

CREATE TRIGGER trg_category_name_norm_upd AFTER UPDATE OF name ON category
BEGIN
  UPDATE category SET name_norm = normalize_search_text(NEW.name) WHERE rowid = NEW.rowid;
END;

CREATE TRIGGER trg_counterparty_name_norm_ins AFTER INSERT ON counterparty
BEGIN
  UPDATE counterparty SET name_norm = normalize_search_text(NEW.name)
    WHERE rowid = NEW.rowid AND NEW.name_norm IS NOT normalize_search_text(NEW.name);
END;

CREATE TRIGGER trg_counterparty_name_norm_upd AFTER UPDATE OF name ON counterparty
BEGIN
  UPDATE counterparty SET name_norm = normalize_search_text(NEW.name) WHERE rowid = NEW.rowid;
END;

UPDATE app_setting SET value = '34', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
