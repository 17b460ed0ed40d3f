-- Search forms: ASCII and Russian capitals in lower case, everything else as it is. Each folding
-- expression nests at most seven replace() calls, which every SQLite build parses.
ALTER TABLE "transaction" ADD COLUMN description_norm TEXT;
ALTER TABLE category ADD COLUMN name_norm TEXT;
ALTER TABLE counterparty ADD COLUMN name_norm TEXT;

UPDATE "transaction" SET description_norm = lower(description) WHERE description IS NOT NULL;
UPDATE "transaction" SET description_norm = replace(replace(replace(replace(replace(replace(replace(description_norm, 'А', 'а'), 'Б', 'б'), 'В', 'в'), 'Г', 'г'), 'Д', 'д'), 'Е', 'е'), 'Ж', 'ж') WHERE description IS NOT NULL;
UPDATE "transaction" SET description_norm = replace(replace(replace(replace(replace(replace(replace(description_norm, 'З', 'з'), 'И', 'и'), 'Й', 'й'), 'К', 'к'), 'Л', 'л'), 'М', 'м'), 'Н', 'н') WHERE description IS NOT NULL;
UPDATE "transaction" SET description_norm = replace(replace(replace(replace(replace(replace(replace(description_norm, 'О', 'о'), 'П', 'п'), 'Р', 'р'), 'С', 'с'), 'Т', 'т'), 'У', 'у'), 'Ф', 'ф') WHERE description IS NOT NULL;
UPDATE "transaction" SET description_norm = replace(replace(replace(replace(replace(replace(description_norm, 'Х', 'х'), 'Ц', 'ц'), 'Ч', 'ч'), 'Ш', 'ш'), 'Щ', 'щ'), 'Ъ', 'ъ') WHERE description IS NOT NULL;
UPDATE "transaction" SET description_norm = replace(replace(replace(replace(replace(replace(description_norm, 'Ы', 'ы'), 'Ь', 'ь'), 'Э', 'э'), 'Ю', 'ю'), 'Я', 'я'), 'Ё', 'ё') WHERE description IS NOT NULL;

UPDATE category SET name_norm = lower(name);
UPDATE category SET name_norm = replace(replace(replace(replace(replace(replace(replace(name_norm, 'А', 'а'), 'Б', 'б'), 'В', 'в'), 'Г', 'г'), 'Д', 'д'), 'Е', 'е'), 'Ж', 'ж');
UPDATE category SET name_norm = replace(replace(replace(replace(replace(replace(replace(name_norm, 'З', 'з'), 'И', 'и'), 'Й', 'й'), 'К', 'к'), 'Л', 'л'), 'М', 'м'), 'Н', 'н');
UPDATE category SET name_norm = replace(replace(replace(replace(replace(replace(replace(name_norm, 'О', 'о'), 'П', 'п'), 'Р', 'р'), 'С', 'с'), 'Т', 'т'), 'У', 'у'), 'Ф', 'ф');
UPDATE category SET name_norm = replace(replace(replace(replace(replace(replace(name_norm, 'Х', 'х'), 'Ц', 'ц'), 'Ч', 'ч'), 'Ш', 'ш'), 'Щ', 'щ'), 'Ъ', 'ъ');
UPDATE category SET name_norm = replace(replace(replace(replace(replace(replace(name_norm, 'Ы', 'ы'), 'Ь', 'ь'), 'Э', 'э'), 'Ю', 'ю'), 'Я', 'я'), 'Ё', 'ё');

UPDATE counterparty SET name_norm = lower(name);
UPDATE counterparty SET name_norm = replace(replace(replace(replace(replace(replace(replace(name_norm, 'А', 'а'), 'Б', 'б'), 'В', 'в'), 'Г', 'г'), 'Д', 'д'), 'Е', 'е'), 'Ж', 'ж');
UPDATE counterparty SET name_norm = replace(replace(replace(replace(replace(replace(replace(name_norm, 'З', 'з'), 'И', 'и'), 'Й', 'й'), 'К', 'к'), 'Л', 'л'), 'М', 'м'), 'Н', 'н');
UPDATE counterparty SET name_norm = replace(replace(replace(replace(replace(replace(replace(name_norm, 'О', 'о'), 'П', 'п'), 'Р', 'р'), 'С', 'с'), 'Т', 'т'), 'У', 'у'), 'Ф', 'ф');
UPDATE counterparty SET name_norm = replace(replace(replace(replace(replace(replace(name_norm, 'Х', 'х'), 'Ц', 'ц'), 'Ч', 'ч'), 'Ш', 'ш'), 'Щ', 'щ'), 'Ъ', 'ъ');
UPDATE counterparty SET name_norm = replace(replace(replace(replace(replace(replace(name_norm, 'Ы', 'ы'), 'Ь', 'ь'), 'Э', 'э'), 'Ю', 'ю'), 'Я', 'я'), 'Ё', 'ё');

CREATE TRIGGER trg_transaction_description_norm_ins AFTER INSERT ON "transaction"
BEGIN
  UPDATE "transaction" SET description_norm = lower(NEW.description) WHERE id = NEW.id;
  UPDATE "transaction" SET description_norm = replace(replace(replace(replace(replace(replace(replace(description_norm, 'А', 'а'), 'Б', 'б'), 'В', 'в'), 'Г', 'г'), 'Д', 'д'), 'Е', 'е'), 'Ж', 'ж') WHERE id = NEW.id;
  UPDATE "transaction" SET description_norm = replace(replace(replace(replace(replace(replace(replace(description_norm, 'З', 'з'), 'И', 'и'), 'Й', 'й'), 'К', 'к'), 'Л', 'л'), 'М', 'м'), 'Н', 'н') WHERE id = NEW.id;
  UPDATE "transaction" SET description_norm = replace(replace(replace(replace(replace(replace(replace(description_norm, 'О', 'о'), 'П', 'п'), 'Р', 'р'), 'С', 'с'), 'Т', 'т'), 'У', 'у'), 'Ф', 'ф') WHERE id = NEW.id;
  UPDATE "transaction" SET description_norm = replace(replace(replace(replace(replace(replace(description_norm, 'Х', 'х'), 'Ц', 'ц'), 'Ч', 'ч'), 'Ш', 'ш'), 'Щ', 'щ'), 'Ъ', 'ъ') WHERE id = NEW.id;
  UPDATE "transaction" SET description_norm = replace(replace(replace(replace(replace(replace(description_norm, 'Ы', 'ы'), 'Ь', 'ь'), 'Э', 'э'), 'Ю', 'ю'), 'Я', 'я'), 'Ё', 'ё') WHERE id = NEW.id;
END;

CREATE TRIGGER trg_transaction_description_norm_upd AFTER UPDATE OF description ON "transaction"
BEGIN
  UPDATE "transaction" SET description_norm = lower(NEW.description) WHERE id = NEW.id;
  UPDATE "transaction" SET description_norm = replace(replace(replace(replace(replace(replace(replace(description_norm, 'А', 'а'), 'Б', 'б'), 'В', 'в'), 'Г', 'г'), 'Д', 'д'), 'Е', 'е'), 'Ж', 'ж') WHERE id = NEW.id;
  UPDATE "transaction" SET description_norm = replace(replace(replace(replace(replace(replace(replace(description_norm, 'З', 'з'), 'И', 'и'), 'Й', 'й'), 'К', 'к'), 'Л', 'л'), 'М', 'м'), 'Н', 'н') WHERE id = NEW.id;
  UPDATE "transaction" SET description_norm = replace(replace(replace(replace(replace(replace(replace(description_norm, 'О', 'о'), 'П', 'п'), 'Р', 'р'), 'С', 'с'), 'Т', 'т'), 'У', 'у'), 'Ф', 'ф') WHERE id = NEW.id;
  UPDATE "transaction" SET description_norm = replace(replace(replace(replace(replace(replace(description_norm, 'Х', 'х'), 'Ц', 'ц'), 'Ч', 'ч'), 'Ш', 'ш'), 'Щ', 'щ'), 'Ъ', 'ъ') WHERE id = NEW.id;
  UPDATE "transaction" SET description_norm = replace(replace(replace(replace(replace(replace(description_norm, 'Ы', 'ы'), 'Ь', 'ь'), 'Э', 'э'), 'Ю', 'ю'), 'Я', 'я'), 'Ё', 'ё') WHERE id = NEW.id;
END;

CREATE TRIGGER trg_category_name_norm_ins AFTER INSERT ON category
BEGIN
  UPDATE category SET name_norm = lower(NEW.name) WHERE book_id = NEW.book_id AND id = NEW.id;
  UPDATE category SET name_norm = replace(replace(replace(replace(replace(replace(replace(name_norm, 'А', 'а'), 'Б', 'б'), 'В', 'в'), 'Г', 'г'), 'Д', 'д'), 'Е', 'е'), 'Ж', 'ж') WHERE book_id = NEW.book_id AND id = NEW.id;
  UPDATE category SET name_norm = replace(replace(replace(replace(replace(replace(replace(name_norm, 'З', 'з'), 'И', 'и'), 'Й', 'й'), 'К', 'к'), 'Л', 'л'), 'М', 'м'), 'Н', 'н') WHERE book_id = NEW.book_id AND id = NEW.id;
  UPDATE category SET name_norm = replace(replace(replace(replace(replace(replace(replace(name_norm, 'О', 'о'), 'П', 'п'), 'Р', 'р'), 'С', 'с'), 'Т', 'т'), 'У', 'у'), 'Ф', 'ф') WHERE book_id = NEW.book_id AND id = NEW.id;
  UPDATE category SET name_norm = replace(replace(replace(replace(replace(replace(name_norm, 'Х', 'х'), 'Ц', 'ц'), 'Ч', 'ч'), 'Ш', 'ш'), 'Щ', 'щ'), 'Ъ', 'ъ') WHERE book_id = NEW.book_id AND id = NEW.id;
  UPDATE category SET name_norm = replace(replace(replace(replace(replace(replace(name_norm, 'Ы', 'ы'), 'Ь', 'ь'), 'Э', 'э'), 'Ю', 'ю'), 'Я', 'я'), 'Ё', 'ё') WHERE book_id = NEW.book_id AND id = NEW.id;
END;

CREATE TRIGGER trg_category_name_norm_upd AFTER UPDATE OF name ON category
BEGIN
  UPDATE category SET name_norm = lower(NEW.name) WHERE book_id = NEW.book_id AND id = NEW.id;
  UPDATE category SET name_norm = replace(replace(replace(replace(replace(replace(replace(name_norm, 'А', 'а'), 'Б', 'б'), 'В', 'в'), 'Г', 'г'), 'Д', 'д'), 'Е', 'е'), 'Ж', 'ж') WHERE book_id = NEW.book_id AND id = NEW.id;
  UPDATE category SET name_norm = replace(replace(replace(replace(replace(replace(replace(name_norm, 'З', 'з'), 'И', 'и'), 'Й', 'й'), 'К', 'к'), 'Л', 'л'), 'М', 'м'), 'Н', 'н') WHERE book_id = NEW.book_id AND id = NEW.id;
  UPDATE category SET name_norm = replace(replace(replace(replace(replace(replace(replace(name_norm, 'О', 'о'), 'П', 'п'), 'Р', 'р'), 'С', 'с'), 'Т', 'т'), 'У', 'у'), 'Ф', 'ф') WHERE book_id = NEW.book_id AND id = NEW.id;
  UPDATE category SET name_norm = replace(replace(replace(replace(replace(replace(name_norm, 'Х', 'х'), 'Ц', 'ц'), 'Ч', 'ч'), 'Ш', 'ш'), 'Щ', 'щ'), 'Ъ', 'ъ') WHERE book_id = NEW.book_id AND id = NEW.id;
  UPDATE category SET name_norm = replace(replace(replace(replace(replace(replace(name_norm, 'Ы', 'ы'), 'Ь', 'ь'), 'Э', 'э'), 'Ю', 'ю'), 'Я', 'я'), 'Ё', 'ё') WHERE book_id = NEW.book_id AND id = NEW.id;
END;

CREATE TRIGGER trg_counterparty_name_norm_ins AFTER INSERT ON counterparty
BEGIN
  UPDATE counterparty SET name_norm = lower(NEW.name) WHERE id = NEW.id;
  UPDATE counterparty SET name_norm = replace(replace(replace(replace(replace(replace(replace(name_norm, 'А', 'а'), 'Б', 'б'), 'В', 'в'), 'Г', 'г'), 'Д', 'д'), 'Е', 'е'), 'Ж', 'ж') WHERE id = NEW.id;
  UPDATE counterparty SET name_norm = replace(replace(replace(replace(replace(replace(replace(name_norm, 'З', 'з'), 'И', 'и'), 'Й', 'й'), 'К', 'к'), 'Л', 'л'), 'М', 'м'), 'Н', 'н') WHERE id = NEW.id;
  UPDATE counterparty SET name_norm = replace(replace(replace(replace(replace(replace(replace(name_norm, 'О', 'о'), 'П', 'п'), 'Р', 'р'), 'С', 'с'), 'Т', 'т'), 'У', 'у'), 'Ф', 'ф') WHERE id = NEW.id;
  UPDATE counterparty SET name_norm = replace(replace(replace(replace(replace(replace(name_norm, 'Х', 'х'), 'Ц', 'ц'), 'Ч', 'ч'), 'Ш', 'ш'), 'Щ', 'щ'), 'Ъ', 'ъ') WHERE id = NEW.id;
  UPDATE counterparty SET name_norm = replace(replace(replace(replace(replace(replace(name_norm, 'Ы', 'ы'), 'Ь', 'ь'), 'Э', 'э'), 'Ю', 'ю'), 'Я', 'я'), 'Ё', 'ё') WHERE id = NEW.id;
END;

CREATE TRIGGER trg_counterparty_name_norm_upd AFTER UPDATE OF name ON counterparty
BEGIN
  UPDATE counterparty SET name_norm = lower(NEW.name) WHERE id = NEW.id;
  UPDATE counterparty SET name_norm = replace(replace(replace(replace(replace(replace(replace(name_norm, 'А', 'а'), 'Б', 'б'), 'В', 'в'), 'Г', 'г'), 'Д', 'д'), 'Е', 'е'), 'Ж', 'ж') WHERE id = NEW.id;
  UPDATE counterparty SET name_norm = replace(replace(replace(replace(replace(replace(replace(name_norm, 'З', 'з'), 'И', 'и'), 'Й', 'й'), 'К', 'к'), 'Л', 'л'), 'М', 'м'), 'Н', 'н') WHERE id = NEW.id;
  UPDATE counterparty SET name_norm = replace(replace(replace(replace(replace(replace(replace(name_norm, 'О', 'о'), 'П', 'п'), 'Р', 'р'), 'С', 'с'), 'Т', 'т'), 'У', 'у'), 'Ф', 'ф') WHERE id = NEW.id;
  UPDATE counterparty SET name_norm = replace(replace(replace(replace(replace(replace(name_norm, 'Х', 'х'), 'Ц', 'ц'), 'Ч', 'ч'), 'Ш', 'ш'), 'Щ', 'щ'), 'Ъ', 'ъ') WHERE id = NEW.id;
  UPDATE counterparty SET name_norm = replace(replace(replace(replace(replace(replace(name_norm, 'Ы', 'ы'), 'Ь', 'ь'), 'Э', 'э'), 'Ю', 'ю'), 'Я', 'я'), 'Ё', 'ё') WHERE id = NEW.id;
END;

UPDATE app_setting SET value = '30', updated_at = strftime('%s','now')*1000 WHERE key = 'schema_version';
