-- A deleted operation's index entries named by the search form the row holds: the insert and
-- update triggers index exactly the form they store, so folding the description again for every
-- row of a wiped book was work without a use. The form is the triggers' alone (the bridge refuses
-- the page's updates of it), and the forms are set once more here so every row holds what the
-- index holds.
UPDATE "transaction" SET description_norm = normalize_search_text(description)
  WHERE description_norm IS NOT normalize_search_text(description);

DROP TRIGGER IF EXISTS trg_transaction_search_del;
CREATE TRIGGER trg_transaction_search_del AFTER DELETE ON "transaction"
BEGIN
  INSERT INTO transaction_search (transaction_search, rowid, description_norm)
    VALUES ('delete', OLD.rowid, OLD.description_norm);
END;

UPDATE app_setting SET value = '37', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
