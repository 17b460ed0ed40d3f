#include "migrations/migrations.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "search_text/search_text.h"

using quorva::migrations::migration_list;
using quorva::migrations::MigrationKind;

namespace {

constexpr int kLatest = 39;

// ---------------------------------------------------------------------------------------------------------
// A database on the C API, with the migrations applied the way the bridge's migration pool applies them:
// foreign keys off, each script in its own transaction, the host's SQL functions registered.

using Row = std::vector<std::optional<std::string>>;

class Db {
 public:
  explicit Db(const std::string& path = ":memory:") {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open failed: " + path);
    if (!quorva::sql::register_search_text(db_)) throw std::runtime_error("functions refused: " + path);
    exec("PRAGMA foreign_keys = OFF");
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Empty on success, else SQLite's message.
  std::string try_exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return {};
    std::string message = err ? err : "unknown error";
    sqlite3_free(err);
    return message;
  }

  void exec(const std::string& sql) {
    const std::string err = try_exec(sql);
    if (!err.empty()) throw std::runtime_error(err + "\nin: " + sql.substr(0, 300));
  }

  std::vector<Row> rows(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + "\nin: " + sql);
    std::vector<Row> out;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      Row row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = sqlite3_column_text(stmt, i);
        if (text)
          row.emplace_back(reinterpret_cast<const char*>(text));
        else
          row.emplace_back(std::nullopt);
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + "\nin: " + sql);
    return out;
  }

  // Rows as lines of "|"-joined values, NULL as "NULL".
  std::string text(const std::string& sql) {
    std::string out;
    for (const Row& row : rows(sql)) {
      if (!out.empty()) out += "\n";
      for (std::size_t i = 0; i < row.size(); ++i) out += (i ? "|" : "") + row[i].value_or("NULL");
    }
    return out;
  }

  void migrate(int from, int to) {
    static const auto steps = migration_list();
    for (int v = from; v <= to; ++v) {
      exec("BEGIN");
      const std::string err = try_exec(steps.at(v - 1).sql);
      if (!err.empty()) {
        exec("ROLLBACK");
        throw std::runtime_error("migration " + std::to_string(v) + ": " + err);
      }
      exec("COMMIT");
    }
  }

 private:
  sqlite3* db_ = nullptr;
};

// Fixture shorthand: $S and $V stand for the required sync columns and their values.
std::string expand(std::string sql) {
  const std::pair<std::string, std::string> subs[] = {{"$S", "created_at, updated_at, hlc, device_id"},
                                                      {"$V", "1, 1, 'h', 'd'"}};
  for (const auto& [from, to] : subs)
    for (std::size_t at; (at = sql.find(from)) != std::string::npos;) sql.replace(at, from.size(), to);
  return sql;
}

// ---------------------------------------------------------------------------------------------------------
// Reading the stored schema text.

struct Token {
  std::string text;
  std::size_t begin, end;
};

std::vector<Token> tokenize(const std::string& sql) {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < sql.size()) {
    const unsigned char c = sql[i];
    if (std::isspace(c)) {
      ++i;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      while (i < sql.size() && sql[i] != '\n') ++i;
    } else if (c == '\'' || c == '"' || c == '`') {
      std::size_t j = i + 1;
      while (j < sql.size()) {
        if (sql[j] == static_cast<char>(c)) {
          if (j + 1 < sql.size() && sql[j + 1] == static_cast<char>(c)) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      out.push_back({sql.substr(i, j + 1 - i), i, j + 1});
      i = j + 1;
    } else if (std::isalnum(c) || c == '_' || c >= 0x80) {
      std::size_t j = i;
      while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_' ||
                                static_cast<unsigned char>(sql[j]) >= 0x80))
        ++j;
      out.push_back({sql.substr(i, j - i), i, j});
      i = j;
    } else {
      out.push_back({std::string(1, sql[i]), i, i + 1});
      ++i;
    }
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Whitespace outside literals collapsed to one space, none at the ends or just inside parentheses.
std::string normalize(const std::string& text) {
  std::string out;
  char quote = 0;
  bool space = false;
  for (const char c : text) {
    if (quote) {
      out += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    if (space && !out.empty() && out.back() != '(' && c != ')') out += ' ';
    space = false;
    if (c == '\'' || c == '"' || c == '`') quote = c;
    out += c;
  }
  return out;
}

// Index of the token that closes the parenthesis opened at tokens[open].
std::size_t closing(const std::vector<Token>& tokens, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < tokens.size(); ++i) {
    if (tokens[i].text == "(") ++depth;
    if (tokens[i].text == ")" && --depth == 0) return i;
  }
  throw std::runtime_error("unbalanced parentheses");
}

std::string between(const std::string& sql, const std::vector<Token>& tokens, std::size_t first,
                    std::size_t last) {
  return normalize(sql.substr(tokens[first].begin, tokens[last].end - tokens[first].begin));
}

std::vector<std::string> checks_of(const std::string& create_sql) {
  const auto tokens = tokenize(create_sql);
  std::vector<std::string> out;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (upper(tokens[i].text) != "CHECK" || tokens[i + 1].text != "(") continue;
    const std::size_t close = closing(tokens, i + 1);
    std::string line = "check ";
    if (i >= 2 && upper(tokens[i - 2].text) == "CONSTRAINT") line += tokens[i - 1].text + ": ";
    out.push_back(line + between(create_sql, tokens, i + 2, close - 1));
  }
  return out;
}

struct IndexText {
  std::vector<std::string> columns;
  std::string where;
};

IndexText index_text(const std::string& sql) {
  const auto tokens = tokenize(sql);
  std::size_t on = 0;
  while (upper(tokens.at(on).text) != "ON") ++on;
  const std::size_t open = on + 2, close = closing(tokens, open);
  IndexText out;
  std::size_t start = open + 1;
  int depth = 0;
  for (std::size_t i = open + 1; i <= close; ++i) {
    if (tokens[i].text == "(") ++depth;
    if (tokens[i].text == ")") --depth;
    if ((tokens[i].text == "," && depth == 0) || i == close) {
      out.columns.push_back(between(sql, tokens, start, i - 1));
      start = i + 1;
    }
  }
  if (close + 1 < tokens.size() && upper(tokens[close + 1].text) == "WHERE")
    out.where = between(sql, tokens, close + 2, tokens.size() - 1);
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// The schema as the lines of the hand-written description, tables in name order, and within a table
// the columns in stored order followed by everything else sorted.
std::string describe(Db& db) {
  std::vector<std::string> virtuals;
  for (const Row& r :
       db.rows("SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE 'CREATE VIRTUAL%'"))
    virtuals.push_back(*r[0]);
  std::ostringstream out;
  for (const Row& t : db.rows("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    const std::string name = *t[0], sql = *t[1];
    if (name.rfind("sqlite_", 0) == 0) continue;
    if (std::any_of(virtuals.begin(), virtuals.end(),
                    [&](const std::string& v) { return name != v && name.rfind(v + "_", 0) == 0; }))
      continue;
    const bool is_virtual = std::find(virtuals.begin(), virtuals.end(), name) != virtuals.end();
    if (is_virtual) {
      const auto tokens = tokenize(sql);
      std::size_t using_at = 0;
      while (upper(tokens.at(using_at).text) != "USING") ++using_at;
      out << "virtual " << name << " " << between(sql, tokens, using_at, tokens.size() - 1) << "\n";
    } else {
      out << "table " << name << "\n";
    }
    for (const Row& c : db.rows("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(" +
                                quoted(name) + ")")) {
      std::string line = "  column " + *c[0];
      if (!c[1]->empty()) line += " " + *c[1];
      if (*c[2] == "1") line += " notnull";
      if (c[3]) line += " default " + *c[3];
      if (*c[4] != "0") line += " pk " + *c[4];
      out << "  " << normalize(line.substr(2)) << "\n";
    }
    if (is_virtual) continue;

    std::vector<std::string> other = checks_of(sql);
    if (db.text("SELECT wr FROM pragma_table_list WHERE schema = 'main' AND name = '" + name + "'") == "1")
      other.push_back("without rowid");
    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> fk_columns;
    std::map<std::string, std::pair<std::string, std::string>> fk_target;
    for (const Row& f :
         db.rows("SELECT id, \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list(" +
                 quoted(name) + ") ORDER BY id, seq")) {
      fk_columns[*f[0]].first.push_back(*f[2]);
      fk_columns[*f[0]].second.push_back(f[3].value_or("?"));
      fk_target[*f[0]] = {*f[1], *f[4]};
    }
    for (const auto& [id, cols] : fk_columns)
      other.push_back("fk (" + join(cols.first) + ") -> " + fk_target[id].first + "(" + join(cols.second) +
                      ") on delete " + fk_target[id].second);
    for (const Row& ix :
         db.rows("SELECT i.name, i.\"unique\", i.partial, m.sql FROM pragma_index_list(" + quoted(name) +
                 ") i JOIN sqlite_master m ON m.name = i.name WHERE m.sql IS NOT NULL")) {
      const IndexText parsed = index_text(*ix[3]);
      std::vector<std::string> cols;
      for (const Row& k : db.rows("SELECT cid, name FROM pragma_index_xinfo(" + quoted(*ix[0]) +
                                  ") WHERE key = 1 ORDER BY seqno")) {
        // Expression columns (cid -2) have no name; take them from the statement.
        cols.push_back(k[1] ? *k[1] : parsed.columns.at(cols.size()));
      }
      EXPECT_EQ(*ix[2] == "1", !parsed.where.empty()) << *ix[0];
      std::string line = "index " + *ix[0] + (*ix[1] == "1" ? " unique" : "") + " (" + join(cols) + ")";
      if (!parsed.where.empty()) line += " where " + parsed.where;
      other.push_back(line);
    }
    for (const Row& tr : db.rows(
             "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = '" + name + "'")) {
      const auto tokens = tokenize(*tr[1]);
      std::size_t at_name = 0, at_begin = 0;
      while (tokens.at(at_name).text != *tr[0]) ++at_name;
      while (upper(tokens.at(at_begin).text) != "BEGIN") ++at_begin;
      other.push_back("trigger " + *tr[0] + " " + between(*tr[1], tokens, at_name + 1, at_begin - 1));
    }
    for (std::string& line : other) line = normalize(line);
    std::sort(other.begin(), other.end());
    for (const auto& line : other) out << "  " << line << "\n";
  }
  return out.str();
}

// The hand-written description brought into the same order as describe().
std::string expected_schema() {
  std::ifstream in(QUORVA_SCHEMA_FILE);
  if (!in) throw std::runtime_error("cannot read " + std::string(QUORVA_SCHEMA_FILE));
  struct Block {
    std::string header;
    std::vector<std::string> columns, other;
  };
  std::map<std::string, Block> blocks;
  Block* current = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != ' ') {
      const auto tokens = tokenize(line);
      current = &blocks[tokens.at(1).text];
      current->header = normalize(line);
      continue;
    }
    if (!current) throw std::runtime_error("line outside a table: " + line);
    const std::string body = normalize(line);
    (body.rfind("column ", 0) == 0 ? current->columns : current->other).push_back(body);
  }
  std::ostringstream out;
  for (auto& [name, block] : blocks) {
    std::sort(block.other.begin(), block.other.end());
    out << block.header << "\n";
    for (const auto& c : block.columns) out << "  " << c << "\n";
    for (const auto& o : block.other) out << "  " << o << "\n";
  }
  return out.str();
}

// ---------------------------------------------------------------------------------------------------------

TEST(MigrationList, HoldsEveryUpStepInOrder) {
  const auto steps = migration_list();
  ASSERT_EQ(steps.size(), static_cast<std::size_t>(kLatest));
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::string prefix = std::to_string(10000 + i + 1).substr(1) + "_";
    EXPECT_EQ(steps[i].version, static_cast<int64_t>(i + 1));
    EXPECT_EQ(steps[i].kind, MigrationKind::Up);
    ASSERT_EQ(steps[i].description.rfind(prefix, 0), 0u) << steps[i].description;
    // The embedded text is the script file named by the description, byte for byte.
    const std::string file = steps[i].description.substr(0, steps[i].description.find(' ')) + ".sql";
    std::ifstream in(std::string(QUORVA_MIGRATIONS_DIR) + "/" + file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(steps[i].sql, bytes.str()) << file;
    EXPECT_EQ(bytes.str().find('\r'), std::string::npos) << file;
    EXPECT_NE(bytes.str().rfind("\xEF\xBB\xBF", 0), 0u) << file;
  }
}

TEST(MigrationList, EachMigrationRecordsItsVersion) {
  Db db;
  for (int v = 1; v <= kLatest; ++v) {
    db.migrate(v, v);
    EXPECT_EQ(db.text("SELECT value FROM app_setting WHERE key = 'schema_version'"), std::to_string(v));
    EXPECT_EQ(db.text("SELECT abs(updated_at - strftime('%s','now')*1000) <= 5000, updated_at % 1000 FROM "
                      "app_setting WHERE key = 'schema_version'"),
              "1|0")
        << v;
  }
}

TEST(FinalSchema, MatchesTheDescription) {
  Db db;
  db.migrate(1, kLatest);
  EXPECT_EQ(describe(db), expected_schema());
}

TEST(FinalSchema, HoldsOnlyWhatIsListed) {
  Db db;
  db.migrate(1, kLatest);
  EXPECT_EQ(db.text("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                    "ESCAPE '\\' AND name NOT LIKE 'transaction\\_fts%' ESCAPE '\\' AND name NOT LIKE "
                    "'transaction\\_search%' ESCAPE '\\'"),
            "35");
  EXPECT_EQ(db.text("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE name LIKE "
                    "'sqlite\\_%' ESCAPE '\\' AND type = 'table' ORDER BY name)"),
            "sqlite_stat1");
  EXPECT_EQ(db.text("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), "45");
  EXPECT_EQ(db.text("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "12");
  EXPECT_EQ(db.text("SELECT count(*) FROM sqlite_master WHERE type = 'view'"), "1");
  EXPECT_EQ(db.text("SELECT key, value FROM app_setting"), "schema_version|39");
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
}

// The stored schema is parsed again whenever a connection opens: deep expressions fail only then.
TEST(FinalSchema, ReopensFromItsFile) {
  const std::string path = ::testing::TempDir() + "migrations_reopen.sqlite";
  std::remove(path.c_str());
  {
    Db db(path);
    db.migrate(1, kLatest);
  }
  Db db(path);
  db.exec(expand(
      "INSERT INTO book (id, name, kind, default_currency, $S) VALUES ('b1', 'A', 'personal', 'RUB', $V);"
      "INSERT INTO counterparty (id, book_id, name, $S) VALUES ('p1', 'b1', 'ИП Ёжиков', $V)"));
  EXPECT_EQ(db.text("SELECT name_norm FROM counterparty"), "ип ёжиков");
  EXPECT_EQ(db.text("PRAGMA integrity_check"), "ok");
  std::remove(path.c_str());
}

// The sums over a book's period find every column they read in one index: the plan never visits the
// table for them.
TEST(FinalSchema, PeriodSumsReadOneIndexAlone) {
  Db db;
  db.migrate(1, kLatest);
  const std::string live =
      "FROM \"transaction\" t WHERE t.book_id = 'b1' AND t.deleted_at IS NULL AND t.status = 'completed' "
      "AND NOT EXISTS (SELECT 1 FROM planned_transaction_link l WHERE l.planned_transaction_id = t.id AND "
      "l.deleted_at IS NULL) AND t.occurred_at >= 1 AND t.occurred_at < 2";
  const std::string sums[] = {
      "SELECT sum(CASE WHEN t.kind = 'income' THEN t.amount_minor END), count(*) " + live +
          " AND t.currency = 'RUB' AND t.kind <> 'transfer'",
      "SELECT sum(t.amount_minor), max(t.account_id IN (SELECT id FROM account WHERE kind = 'virtual')) " +
          live + " AND t.id NOT IN (SELECT source_transaction_id FROM cross_book_transfer_link)",
      "SELECT t.category_id, t.counterparty_id, sum(t.amount_minor) " + live +
          " AND t.kind IN ('income', 'expense') GROUP BY t.category_id, t.counterparty_id",
      "SELECT t.counterparty_id, t.currency, sum(t.amount_minor) " + live + " GROUP BY 1, 2",
  };
  for (const std::string& query : sums) {
    std::string plan;
    for (const Row& r : db.rows("EXPLAIN QUERY PLAN " + query)) plan += r.at(3).value_or("") + "\n";
    EXPECT_NE(
        plan.find("SEARCH t USING COVERING INDEX idx_tx_book_occurred_sums (book_id=? AND occurred_at>? "
                  "AND occurred_at<?)"),
        std::string::npos)
        << query << "\n"
        << plan;
  }
}

// The full-text table is contentless and folds diacritics.
TEST(FinalSchema, FullTextTableIsContentlessWithDiacriticFolding) {
  Db db;
  db.migrate(1, kLatest);
  db.exec(
      "INSERT INTO transaction_fts (rowid, description, counterparty_name) VALUES (7, 'Café Ёлка', 'ООО')");
  EXPECT_EQ(db.text("SELECT rowid, description FROM transaction_fts WHERE transaction_fts MATCH 'cafe'"),
            "7|NULL");
  EXPECT_EQ(db.text("SELECT rowid FROM transaction_fts WHERE transaction_fts MATCH 'ёлка'"), "7");
}

// No expression of any script nests more than seven replace() calls: deeper ones overflow the parser
// stack of some SQLite builds.
TEST(FinalSchema, ReplaceCallsNestAtMostSevenDeep) {
  for (const auto& step : migration_list()) {
    const auto tokens = tokenize(step.sql);
    std::vector<bool> stack;  // one entry per open parenthesis: does it open a replace() call?
    int depth = 0, deepest = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (tokens[i].text == "(") {
        const bool call = i > 0 && upper(tokens[i - 1].text) == "REPLACE";
        stack.push_back(call);
        depth += call;
        deepest = std::max(deepest, depth);
      } else if (tokens[i].text == ")" && !stack.empty()) {
        depth -= stack.back();
        stack.pop_back();
      }
    }
    EXPECT_LE(deepest, 7) << step.description;
  }
}

// ---------------------------------------------------------------------------------------------------------
// The search forms the triggers keep.

struct FoldCase {
  std::optional<std::string> text, folded;
};

TEST(SearchForms, FoldAsciiAndRussianCapitalsOnly) {
  Db db;
  db.migrate(1, kLatest);
  db.exec("PRAGMA foreign_keys = ON");
  db.exec(expand(
      "INSERT INTO currency (code, name, symbol, $S) VALUES ('RUB', 'Рубль', '₽', $V);"
      "INSERT INTO book (id, name, kind, default_currency, $S) VALUES ('b1', 'A', 'personal', 'RUB', $V),"
      "  ('b2', 'B', 'personal', 'RUB', $V);"
      "INSERT INTO account (id, book_id, name, kind, currency, $S) VALUES ('a1', 'b1', 'Cash', 'cash', "
      "'RUB', $V);"));
  const FoldCase cases[] = {
      {"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯЁ", "абвгдежзийклмнопрстуфхцчшщъыьэюяё"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz"},
      {"ЁЛКА и ёж: Кафе «Пушкин» MOSCOW 12%", "ёлка и ёж: кафе «пушкин» moscow 12%"},
      {"абв xyz ё", "абв xyz ё"},
      {"Їжак É Ä Ω", "Їжак É Ä Ω"},  // capitals outside A-Z and the Russian alphabet stay
      {"", ""},
      {std::nullopt, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "t" + std::to_string(++n);
    const std::string text = c.text ? "'" + *c.text + "'" : "NULL";
    db.exec(expand(
        "INSERT INTO \"transaction\" (id, book_id, account_id, kind, amount_minor, currency, occurred_at, "
        "description, $S) VALUES ('" +
        id + "', 'b1', 'a1', 'expense', -1, 'RUB', 1, " + text + ", $V)"));
    db.exec(expand("INSERT INTO category (id, book_id, name, kind, $S) VALUES ('" + id + "', 'b1', " +
                   (c.text ? text : "'-'") + ", 'expense', $V)"));
    db.exec(expand("INSERT INTO counterparty (id, book_id, name, $S) VALUES ('" + id + "', 'b1', " +
                   (c.text ? text : "'-'") + ", $V)"));
    const auto row =
        db.rows(
              "SELECT t.description_norm, c.name_norm, p.name_norm FROM \"transaction\" t, category c, "
              "counterparty p WHERE t.id = '" +
              id + "' AND c.id = t.id AND p.id = t.id")
            .at(0);
    EXPECT_EQ(row[0], c.folded) << n;
    if (c.text) {
      EXPECT_EQ(row[1], c.folded) << n;
      EXPECT_EQ(row[2], c.folded) << n;
    }
  }

  // Updates of the source column refold; other updates leave the search form alone.
  db.exec("UPDATE \"transaction\" SET description = 'Новый ТЕКСТ' WHERE id = 't1'");
  db.exec("UPDATE \"transaction\" SET description_norm = 'kept' WHERE id = 't2'");
  db.exec("UPDATE \"transaction\" SET amount_minor = -5, updated_at = 9 WHERE id = 't2'");
  db.exec("UPDATE counterparty SET name = 'ИП Петров' WHERE id = 't1'");
  db.exec("UPDATE \"transaction\" SET description = NULL WHERE id = 't3'");
  EXPECT_EQ(
      db.text("SELECT id, description_norm FROM \"transaction\" WHERE id IN ('t1', 't2', 't3') ORDER BY id"),
      "t1|новый текст\nt2|kept\nt3|NULL");
  EXPECT_EQ(db.text("SELECT name_norm FROM counterparty WHERE id = 't1'"), "ип петров");

  // One category identifier in two books: each row gets its own search form.
  db.exec(expand(
      "INSERT INTO category (id, book_id, name, kind, $S) VALUES ('t1', 'b2', 'Другое ИМЯ', 'expense', $V)"));
  db.exec("UPDATE category SET name = 'ЕДА' WHERE book_id = 'b1' AND id = 't1'");
  EXPECT_EQ(db.text("SELECT book_id, name_norm FROM category WHERE id = 't1' ORDER BY book_id"),
            "b1|еда\nb2|другое имя");
}

// The trigram index holds every operation's search form through inserts, edits and deletes: FTS5's own
// integrity check compares it with the forms, and its answers are the substring test's.
TEST(SearchForms, TrigramIndexFollowsTheOperations) {
  Db db;
  db.migrate(1, kLatest);
  db.exec("PRAGMA foreign_keys = ON");
  db.exec(expand(
      "INSERT INTO currency (code, name, symbol, $S) VALUES ('RUB', 'Рубль', '₽', $V);"
      "INSERT INTO book (id, name, kind, default_currency, $S) VALUES ('b1', 'A', 'personal', 'RUB', $V);"
      "INSERT INTO account (id, book_id, name, kind, currency, $S) VALUES ('a1', 'b1', 'Cash', 'cash', "
      "'RUB', $V);"
      "INSERT INTO \"transaction\" (id, book_id, account_id, kind, amount_minor, currency, occurred_at, "
      "description, description_norm, $S) VALUES "
      "('t1', 'b1', 'a1', 'expense', -1, 'RUB', 1, 'Кофе ЁЛКА 50%', NULL, $V),"
      "('t2', 'b1', 'a1', 'expense', -1, 'RUB', 1, 'кофейня', 'written by hand', $V),"
      "('t3', 'b1', 'a1', 'expense', -1, 'RUB', 1, NULL, NULL, $V),"
      "('t4', 'b1', 'a1', 'expense', -1, 'RUB', 1, 'Ukraine Їжак 🙂🙂🙂', NULL, $V)"));
  const std::string check = "INSERT INTO transaction_search (transaction_search) VALUES ('integrity-check')";
  const auto found = [&](const std::string& needle) {
    return db.text(
        "SELECT group_concat(id, ',') FROM (SELECT t.id FROM transaction_search s JOIN \"transaction\" t "
        "ON t.rowid = s.rowid WHERE s.description_norm GLOB '*" +
        needle + "*' ORDER BY t.id)");
  };
  EXPECT_EQ(db.text("SELECT id, description_norm FROM \"transaction\" ORDER BY id"),
            "t1|кофе ёлка 50%\nt2|кофейня\nt3|NULL\nt4|ukraine Їжак 🙂🙂🙂");
  db.exec(check);
  EXPECT_EQ(found("кофе"), "t1,t2");
  EXPECT_EQ(found("КОФЕ"), "NULL");  // case-sensitive: the needle comes folded
  EXPECT_EQ(found("їжак"), "NULL");  // Ukrainian capitals are not folded, as on the page
  EXPECT_EQ(found("Їжак"), "t4");
  EXPECT_EQ(found("🙂🙂🙂"), "t4");
  EXPECT_EQ(found("50%"), "t1");

  db.exec("UPDATE \"transaction\" SET description = 'ЧАЙ' WHERE id = 't1'");
  db.exec("UPDATE \"transaction\" SET description = 'Кофе' WHERE id = 't3'");
  db.exec("UPDATE \"transaction\" SET amount_minor = -7, description = description WHERE id = 't2'");
  db.exec("DELETE FROM \"transaction\" WHERE id = 't4'");
  db.exec(check);
  EXPECT_EQ(found("кофе"), "t2,t3");
  EXPECT_EQ(found("чай"), "t1");
  EXPECT_EQ(found("🙂🙂🙂"), "NULL");

  // A book's wipe reaches the index too.
  db.exec("DELETE FROM \"transaction\" WHERE book_id = 'b1'");
  db.exec(check);
}

// ---------------------------------------------------------------------------------------------------------
// Constraints of the final schema, on the application's settings (foreign keys on).

struct ConstraintCase {
  std::string name;
  std::string setup;  // must succeed
  std::string probe;  // succeeds or fails as `accepted` says
  bool accepted;
};

TEST(FinalSchema, ConstraintsAcceptAndRefuseAsDescribed) {
  Db db;
  db.migrate(1, kLatest);
  db.exec("PRAGMA foreign_keys = ON");
  db.exec(expand(
      "INSERT INTO currency (code, name, symbol, $S) VALUES ('RUB', 'Рубль', '₽', $V);"
      "INSERT INTO book (id, name, kind, default_currency, $S) VALUES ('b1', 'A', 'personal', 'RUB', $V),"
      "  ('b2', 'B', 'business', 'RUB', $V);"
      "INSERT INTO account (id, book_id, name, kind, currency, $S) VALUES ('a1', 'b1', 'Cash', 'cash', "
      "'RUB', $V),"
      "  ('a2', 'b2', 'Bank', 'bank', 'RUB', $V);"
      "INSERT INTO category (id, book_id, name, kind, $S) VALUES ('c1', 'b1', 'Food', 'expense', $V),"
      "  ('c2', 'b2', 'Sales', 'income', $V);"
      "INSERT INTO transfer_link (id, book_id, source_transaction_id, target_transaction_id, $S)"
      "  VALUES ('l1', 'b1', 'x', 'y', $V);"
      "INSERT INTO \"transaction\" (id, book_id, account_id, kind, amount_minor, currency, occurred_at, $S)"
      "  VALUES ('t1', 'b1', 'a1', 'expense', -100, 'RUB', 1, $V);"));
  const std::string tx =
      "INSERT INTO \"transaction\" (id, book_id, account_id, category_id, kind, amount_minor, "
      "currency, occurred_at, transfer_link_id, $S) VALUES ";
  const std::string cb =
      "INSERT INTO cashback_rule (id, book_id, account_id, category, counterparty_id, pct, "
      "period_kind, period_until, $S) VALUES ";
  const std::string cp = "INSERT INTO counterparty (id, book_id, name, deleted_at, $S) VALUES ";
  const std::string bm = "INSERT INTO book_membership (id, book_id, member_id, role, joined_at, $S) VALUES ";
  const std::vector<ConstraintCase> cases = {
      {"personal book with an INN", "", "UPDATE book SET inn = '7707083893' WHERE id = 'b1'", false},
      {"personal book with VAT", "", "UPDATE book SET vat_enabled = 1 WHERE id = 'b1'", false},
      {"personal book with a main account", "", "UPDATE book SET main_account_id = 'a1' WHERE id = 'b1'",
       false},
      {"business book with a passport", "",
       "UPDATE book SET inn = '7707083893', vat_enabled = 1, main_account_id = 'a2', tax_regime = 'osn' "
       "WHERE id = "
       "'b2'",
       true},
      {"business book turned personal keeping its passport", "UPDATE book SET inn = '1' WHERE id = 'b2'",
       "UPDATE book SET kind = 'personal' WHERE id = 'b2'", false},
      {"unknown tax regime", "", "UPDATE book SET tax_regime = 'flat' WHERE id = 'b2'", false},
      {"zero amount", "", tx + "('t2', 'b1', 'a1', NULL, 'expense', 0, 'RUB', 1, NULL, $V)", false},
      {"transfer without a link", "", tx + "('t2', 'b1', 'a1', NULL, 'transfer', -1, 'RUB', 1, NULL, $V)",
       false},
      {"income with a link", "", tx + "('t2', 'b1', 'a1', NULL, 'income', 1, 'RUB', 1, 'l1', $V)", false},
      {"transfer with a link", "", tx + "('t2', 'b1', 'a1', NULL, 'transfer', -1, 'RUB', 1, 'l1', $V)", true},
      {"category of another book", "", tx + "('t2', 'b1', 'a1', 'c2', 'expense', -1, 'RUB', 1, NULL, $V)",
       false},
      {"category of its own book", "", tx + "('t2', 'b1', 'a1', 'c1', 'expense', -1, 'RUB', 1, NULL, $V)",
       true},
      {"unknown account", "", tx + "('t2', 'b1', 'zz', NULL, 'expense', -1, 'RUB', 1, NULL, $V)", false},
      {"deleting an account with operations", "", "DELETE FROM account WHERE id = 'a1'", false},
      {"one category id in two books", "",
       "INSERT INTO category (id, book_id, name, kind, $S) VALUES ('c1', 'b2', 'Food', 'expense', $V)", true},
      {"the same category twice in a book", "",
       "INSERT INTO category (id, book_id, name, kind, $S) VALUES ('c1', 'b1', 'Other', 'expense', $V)",
       false},
      {"parent category in another book", "",
       "INSERT INTO category (id, book_id, parent_id, name, kind, $S) VALUES ('c3', 'b1', 'c2', 'x', "
       "'expense', $V)",
       false},
      {"counterparty names differing in Latin case", cp + "('p1', 'b1', 'Acme', NULL, $V)",
       cp + "('p2', 'b1', 'ACME', NULL, $V)", false},
      {"counterparty names differing in Cyrillic case", cp + "('p1', 'b1', 'Рога', NULL, $V)",
       cp + "('p2', 'b1', 'РОГА', NULL, $V)", true},
      {"counterparty name of a deleted one", cp + "('p1', 'b1', 'Beta', 5, $V)",
       cp + "('p2', 'b1', 'beta', NULL, $V)", true},
      {"tag names differing in Latin case",
       "INSERT INTO tag (id, book_id, name, $S) VALUES ('g1', 'b1', 'Trip', $V)",
       "INSERT INTO tag (id, book_id, name, $S) VALUES ('g2', 'b1', 'TRIP', $V)", false},
      {"cashback with category and counterparty", cp + "('p1', 'b1', 'Shop', NULL, $V)",
       cb + "('r1', 'b1', 'a1', 'Food', 'p1', 5, 'permanent', NULL, $V)", false},
      {"cashback with neither", "", cb + "('r1', 'b1', 'a1', NULL, NULL, 5, 'permanent', NULL, $V)", false},
      {"cashback 'until' without its date", "", cb + "('r1', 'b1', 'a1', 'Food', NULL, 5, 'until', NULL, $V)",
       false},
      {"cashback 'month' with a date", "", cb + "('r1', 'b1', 'a1', 'Food', NULL, 5, 'month', 9, $V)", false},
      {"cashback of 100 percent", "", cb + "('r1', 'b1', 'a1', 'Food', NULL, 100, 'until', 9, $V)", true},
      {"cashback of 100.5 percent", "", cb + "('r1', 'b1', 'a1', 'Food', NULL, 100.5, 'permanent', NULL, $V)",
       false},
      {"cross-book link to absent books", "",
       "INSERT INTO cross_book_transfer_link (id, source_book_id, source_transaction_id, target_book_id, "
       "target_transaction_id, $S) VALUES ('x1', 'nb1', 'nt1', 'nb2', 'nt2', $V)",
       true},
      {"cross-book link within one book", "",
       "INSERT INTO cross_book_transfer_link (id, source_book_id, source_transaction_id, target_book_id, "
       "target_transaction_id, $S) VALUES ('x1', 'b1', 't1', 'b1', 't1', $V)",
       false},
      {"membership of a member unknown here", "", bm + "('m1', 'b1', 'someone', 'editor', 1, $V)", true},
      {"second live membership", bm + "('m1', 'b1', 'someone', 'editor', 1, $V)",
       bm + "('m2', 'b1', 'someone', 'viewer', 1, $V)", false},
      {"planned link of zero", "",
       "INSERT INTO planned_transaction_link (id, planned_transaction_id, actual_transaction_id, "
       "amount_minor, $S) "
       "VALUES ('k1', 't1', 't1', 0, $V)",
       false},
      {"dead letter for an absent book", "",
       "INSERT INTO sync_dead_letter VALUES ('d1', 'nb', 1, 'category', 'r', 'insert', 'boom', 1)", true},
  };
  for (const auto& [name, setup, probe, accepted] : cases) {
    db.exec("SAVEPOINT probe");
    if (!setup.empty()) db.exec(expand(setup));
    const std::string err = db.try_exec(expand(probe));
    EXPECT_EQ(err.empty(), accepted) << name << ": " << (err.empty() ? "accepted" : err);
    db.exec("ROLLBACK TO probe; RELEASE probe");
  }

  // A book row takes its rows along.
  db.exec("DELETE FROM book WHERE id = 'b1'");
  EXPECT_EQ(db.text("SELECT (SELECT count(*) FROM account), (SELECT count(*) FROM \"transaction\"), "
                    "(SELECT count(*) FROM category)"),
            "1|0|1");
}

// ---------------------------------------------------------------------------------------------------------
// Upgrades: a small fixture at the version before a migration, then that migration.

struct Check {
  std::string query, expected;
};

struct UpgradeCase {
  int version;
  std::string fixture;
  std::vector<Check> checks;
};

std::string near_now(const std::string& column) {
  return "abs(" + column + " - strftime('%s','now')*1000) <= 5000";
}
const std::string kUuid7 =
    "GLOB "
    "'[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]-[0-9a-f][0-9a-f][0-9a-f][0-9a-f]-7[0-"
    "9a-f]"
    "[0-9a-f][0-9a-f]-[89ab][0-9a-f][0-9a-f][0-9a-f]-[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]"
    "[0-9a-f]"
    "[0-9a-f][0-9a-f][0-9a-f][0-9a-f]'";

const std::string kBooks =
    "INSERT INTO currency (code, name, symbol, $S) VALUES ('RUB', 'Рубль', '₽', $V);"
    "INSERT INTO book (id, name, kind, default_currency, $S) VALUES ('b1', 'A', 'personal', 'RUB', $V),"
    "  ('b2', 'B', 'personal', 'RUB', $V), ('b3', 'C', 'personal', 'RUB', $V), ('b4', 'D', 'personal', "
    "'RUB', $V);"
    "INSERT INTO account (id, book_id, name, kind, currency, $S) VALUES ('a1', 'b1', 'A', 'cash', 'RUB', $V),"
    "  ('a2', 'b2', 'B', 'cash', 'RUB', $V), ('a3', 'b3', 'C', 'cash', 'RUB', $V), ('a4', 'b4', 'D', 'cash', "
    "'RUB', $V);";

const std::string kPullCursors =
    "INSERT INTO app_setting VALUES ('sync.pull_cursor.b1', '17', 1), ('sync.pull_cursor.b2', '{}', 1),"
    "  ('sync.pull_cursor', 'x', 1), ('sync.book.b1', '1', 1);";
const Check kPullCursorsGone{"SELECT key FROM app_setting WHERE key <> 'schema_version' ORDER BY key",
                             "sync.book.b1\nsync.pull_cursor"};

std::vector<UpgradeCase> upgrade_cases() {
  const std::string tx =
      "INSERT INTO \"transaction\" (id, book_id, account_id, category_id, kind, amount_minor, "
      "currency, occurred_at, deleted_at, $S) VALUES ";
  const std::string link =
      "INSERT INTO cross_book_transfer_link (id, source_book_id, source_transaction_id, "
      "target_book_id, target_transaction_id, deleted_at, $S) VALUES ";
  const std::string cat =
      "INSERT INTO category (id, book_id, parent_id, name, kind, icon, sort_order, deleted_at, $S) "
      "VALUES ";
  return {
      {10, kPullCursors, {kPullCursorsGone}},
      {11, kPullCursors, {kPullCursorsGone}},
      {17,
       kBooks + "UPDATE book SET icon = 'briefcase', archived_at = 5, deleted_at = 6 WHERE id = 'b2'",
       {{"SELECT id, name, kind, icon, archived_at, deleted_at, legal_name, inn, vat_enabled, bank_account "
         "FROM book "
         "WHERE id IN ('b1', 'b2') ORDER BY id",
         "b1|A|personal|NULL|NULL|NULL|NULL|NULL|0|NULL\nb2|B|personal|briefcase|5|6|NULL|NULL|0|NULL"}}},
      {18,
       kBooks + tx +
           "('t1', 'b1', 'a1', NULL, 'expense', -1, 'RUB', 1, NULL, $V), "
           "('t2', 'b1', 'a1', NULL, 'expense', -2, 'RUB', 1, NULL, $V);"
           "UPDATE \"transaction\" SET is_pending = 1 WHERE id = 't2'",
       {{"SELECT id, status, expected_at, is_pending, updated_at FROM \"transaction\" ORDER BY id",
         "t1|completed|NULL|0|1\nt2|planned|NULL|1|1"}}},
      {20,
       kBooks +
           "UPDATE book SET kind = 'business', legal_name = 'ООО Ромашка', inn = '7707083893', kpp = "
           "'770701001', "
           "tax_regime = 'usn_income', vat_enabled = 1, bank_bik = '044525225', bank_account = '40702810' "
           "WHERE id = 'b2'",
       {{"SELECT kind, legal_name, inn, kpp, tax_regime, vat_enabled, bank_bik, bank_account, "
         "main_account_id "
         "FROM book WHERE id = 'b2'",
         "business|ООО Ромашка|7707083893|770701001|usn_income|1|044525225|40702810|NULL"}}},
      {22,
       kBooks +
           "INSERT INTO cashback_rule (id, book_id, account_id, category, pct, period_kind, period_until, "
           "monthly_limit_minor, $S) VALUES ('r1', 'b1', 'a1', 'АЗС', 5.5, 'until', 99, 300000, $V)",
       {{"SELECT id, category, counterparty_id, pct, period_kind, period_until, monthly_limit_minor FROM "
         "cashback_rule",
         "r1|АЗС|NULL|5.5|until|99|300000"}}},
      {23,
       kBooks + "UPDATE book SET kind = 'family', updated_at = 42 WHERE id IN ('b1', 'b2', 'b3');"
                "UPDATE book SET deleted_at = 7 WHERE id = 'b2';"
                "INSERT INTO app_setting VALUES ('sync.book.state.b3', 'paused_manual', 5)",
       {{"SELECT id, kind, updated_at FROM book ORDER BY id",
         "b1|personal|42\nb2|personal|42\nb3|personal|42\nb4|personal|1"},
        {"SELECT key, value FROM app_setting WHERE key LIKE 'sync.%' ORDER BY key",
         "sync.book.b1|1\nsync.book.b2|1\nsync.book.b3|1\nsync.book.state.b1|active\nsync.book.state.b2|"
         "active\n"
         "sync.book.state.b3|paused_manual"},
        {"SELECT count(*) FROM sync_event", "0"}}},
      {25,
       // b1: source of a live link, live categories up to sort order 3 (a deleted one at 9); b2: target, has
       // a deleted exchange root; b3: only in a deleted link; b4: target, no categories, journal at seq 4.
       kBooks + cat +
           "('c1', 'b1', NULL, 'Еда', 'expense', NULL, 3, NULL, $V), "
           "('c2', 'b1', NULL, 'Old', 'expense', NULL, 9, 5, $V), "
           "('c3', 'b1', 'c1', 'Transfers', 'system', 'exchange', 1, NULL, $V), "
           "('c4', 'b2', NULL, 'Перевод между книгами', 'system', 'exchange', 0, 8, $V);" +
           link +
           "('l1', 'b1', 't1', 'b2', 't2', NULL, $V), ('l2', 'b3', 't3', 'b4', 't4', NULL, $V), "
           "('l3', 'b3', 't5', 'b1', 't6', 5, $V);" +
           "INSERT INTO sync_event VALUES ('e1', 'b4', 4, 'account', 'a4', 'insert', '{}', 'h', 'd', NULL, "
           "1), "
           "('e2', 'b1', 2, 'account', 'a1', 'insert', '{}', 'h', 'd', NULL, 1);",
       {{"SELECT book_id, parent_id, name, kind, icon, color, sort_order, deleted_at, hlc, device_id, "
         "actor_member_id, " +
             near_now("created_at") + ", created_at = updated_at, id " + kUuid7 +
             " FROM category WHERE hlc = 'migration-0025' ORDER BY book_id",
         "b1|NULL|Перевод между "
         "книгами|system|exchange|neutral|4|NULL|migration-0025|migration-0025|NULL|1|1|1\n"
         "b3|NULL|Перевод между "
         "книгами|system|exchange|neutral|1|NULL|migration-0025|migration-0025|NULL|1|1|1\n"
         "b4|NULL|Перевод между "
         "книгами|system|exchange|neutral|1|NULL|migration-0025|migration-0025|NULL|1|1|1"},
        {"SELECT e.book_id, e.seq, e.table_name, e.op, e.hlc, e.device_id, e.actor_member_id, e.created_at = "
         "c.created_at, e.id " +
             kUuid7 +
             ", e.id <> c.id, e.payload = json_object('book_id', c.book_id, 'parent_id', NULL, 'name', "
             "c.name, 'kind', 'system', 'icon', 'exchange', 'color', 'neutral', 'sort_order', c.sort_order, "
             "'created_at', c.created_at, 'updated_at', c.updated_at, 'deleted_at', NULL, 'hlc', "
             "'migration-0025', 'device_id', 'migration-0025', 'actor_member_id', NULL) "
             "FROM sync_event e JOIN category c ON c.id = e.row_id ORDER BY e.book_id",
         "b1|3|category|insert|migration-0025|migration-0025|NULL|1|1|1|1\n"
         "b3|1|category|insert|migration-0025|migration-0025|NULL|1|1|1|1\n"
         "b4|5|category|insert|migration-0025|migration-0025|NULL|1|1|1|1"},
        {"SELECT replace(payload, created_at, 'NOW') FROM sync_event WHERE book_id = 'b4' AND seq = 5",
         "{\"book_id\":\"b4\",\"parent_id\":null,\"name\":\"Перевод между книгами\",\"kind\":\"system\","
         "\"icon\":\"exchange\",\"color\":\"neutral\",\"sort_order\":1,\"created_at\":NOW,\"updated_at\":NOW,"
         "\"deleted_at\":null,\"hlc\":\"migration-0025\",\"device_id\":\"migration-0025\",\"actor_member_"
         "id\":null}"}}},
      {26,
       // In b2, t2a-t2c name a category of b1, t2d a deleted one of b2, t2e its own live one, t2f is deleted,
       // t2g has none, t2h is not a link target; b3 has no exchange category.
       kBooks + cat +
           "('c1', 'b1', NULL, 'Еда', 'expense', NULL, 0, NULL, $V), "
           "('x2', 'b2', NULL, 'Перевод между книгами', 'system', 'exchange', 0, NULL, $V), "
           "('g2', 'b2', NULL, 'Gone', 'expense', NULL, 0, 3, $V), "
           "('k2', 'b2', NULL, 'Кафе', 'expense', NULL, 0, NULL, $V);" +
           tx +
           "('t2a', 'b2', 'a2', 'c1', 'income', 1, 'RUB', 1, NULL, $V), "
           "('t2b', 'b2', 'a2', 'c1', 'income', 2, 'RUB', 1, NULL, $V), "
           "('t2c', 'b2', 'a2', 'c1', 'income', 3, 'RUB', 1, NULL, $V), "
           "('t2d', 'b2', 'a2', 'g2', 'income', 4, 'RUB', 1, NULL, $V), "
           "('t2e', 'b2', 'a2', 'k2', 'income', 5, 'RUB', 1, NULL, $V), "
           "('t2f', 'b2', 'a2', 'c1', 'income', 6, 'RUB', 1, 9, $V), "
           "('t2g', 'b2', 'a2', NULL, 'income', 7, 'RUB', 1, NULL, $V), "
           "('t2h', 'b2', 'a2', 'c1', 'income', 8, 'RUB', 1, NULL, $V), "
           "('t3a', 'b3', 'a3', 'c1', 'income', 9, 'RUB', 1, NULL, $V);" +
           link +
           "('la', 'b1', 's', 'b2', 't2a', NULL, $V), ('lb', 'b1', 's', 'b2', 't2b', NULL, $V), "
           "('lc', 'b1', 's', 'b2', 't2c', NULL, $V), ('ld', 'b1', 's', 'b2', 't2d', NULL, $V), "
           "('le', 'b1', 's', 'b2', 't2e', NULL, $V), ('lf', 'b1', 's', 'b2', 't2f', NULL, $V), "
           "('lg', 'b1', 's', 'b2', 't2g', NULL, $V), ('lh', 'b1', 's', 'b2', 't2h', 4, $V), "
           "('l3', 'b1', 's', 'b3', 't3a', NULL, $V);" +
           "INSERT INTO sync_event VALUES ('e1', 'b2', 10, 'account', 'a2', 'insert', '{}', 'h', 'd', NULL, "
           "1)",
       {{"SELECT id, category_id, hlc, device_id, actor_member_id, updated_at = 1 FROM \"transaction\" ORDER "
         "BY id",
         "t2a|x2|migration-0026|migration-0026|NULL|0\nt2b|x2|migration-0026|migration-0026|NULL|0\n"
         "t2c|x2|migration-0026|migration-0026|NULL|0\nt2d|x2|migration-0026|migration-0026|NULL|0\n"
         "t2e|k2|h|d|NULL|1\nt2f|c1|h|d|NULL|1\nt2g|NULL|h|d|NULL|1\nt2h|c1|h|d|NULL|1\n"
         "t3a|NULL|migration-0026|migration-0026|NULL|0"},
        {"SELECT count(*) FROM \"transaction\" WHERE hlc = 'migration-0026' AND NOT " +
             near_now("updated_at"),
         "0"},
        {"SELECT book_id, seq, table_name, row_id, op, payload, hlc, device_id, actor_member_id, id " +
             kUuid7 + " FROM sync_event WHERE id <> 'e1' ORDER BY book_id, seq",
         "b2|11|transaction|t2a|update|{\"category_id\":\"x2\"}|migration-0026|migration-0026|NULL|1\n"
         "b2|12|transaction|t2b|update|{\"category_id\":\"x2\"}|migration-0026|migration-0026|NULL|1\n"
         "b2|13|transaction|t2c|update|{\"category_id\":\"x2\"}|migration-0026|migration-0026|NULL|1\n"
         "b2|14|transaction|t2d|update|{\"category_id\":\"x2\"}|migration-0026|migration-0026|NULL|1\n"
         "b3|1|transaction|t3a|update|{\"category_id\":null}|migration-0026|migration-0026|NULL|1"}}},
      {27,
       // c1 lives in b1 and is used by b2 (to mirror); c9 exists nowhere live (dropped); d2 is a deleted
       // category of b2 (kept as it is).
       kBooks + cat +
           "('c1', 'b1', NULL, 'Еда', 'expense', 'food', 4, NULL, $V), "
           "('c5', 'b1', 'c1', 'Кафе', 'expense', NULL, 1, NULL, $V), "
           "('c9', 'b1', NULL, 'Old', 'expense', NULL, 0, 7, $V), "
           "('d2', 'b2', NULL, 'Deleted', 'expense', NULL, 0, 7, $V), "
           "('s3', 'b3', NULL, 'Split cat', 'income', NULL, 0, NULL, $V);" +
           "UPDATE category SET color = 'green' WHERE id = 'c1';" + tx +
           "('t1', 'b1', 'a1', 'c1', 'expense', -1, 'RUB', 1, NULL, $V), "
           "('t2', 'b2', 'a2', 'c1', 'income', 2, 'RUB', 1, NULL, $V), "
           "('t3', 'b2', 'a2', 'c1', 'income', 3, 'RUB', 1, 5, $V), "
           "('t4', 'b2', 'a2', 'c9', 'income', 4, 'RUB', 1, NULL, $V), "
           "('t5', 'b2', 'a2', 'd2', 'income', 5, 'RUB', 1, NULL, $V);" +
           "DELETE FROM \"transaction\" WHERE id = 't1';" + tx +
           "('t6', 'b4', 'a4', NULL, 'expense', -6, 'RUB', 1, NULL, $V);" +
           "INSERT INTO transaction_split (id, transaction_id, category_id, amount_minor, $S) VALUES "
           "('s1', 't6', 's3', -6, $V), ('s2', 't6', 'c9', -1, $V), ('s0', 'gone', 'c1', -1, $V);" +
           "INSERT INTO budget (id, book_id, name, period, limit_minor, currency, $S) VALUES "
           "('u1', 'b2', 'Food', 'month', 1000, 'RUB', $V);" +
           "INSERT INTO budget_category (id, budget_id, category_id, $S) VALUES ('bc1', 'u1', 'c1', $V), "
           "('bc0', 'gone', 'c1', $V);",
       {{"SELECT rowid, id, book_id, category_id, updated_at FROM \"transaction\" ORDER BY id",
         "2|t2|b2|c1|1\n3|t3|b2|c1|1\n4|t4|b2|NULL|1\n5|t5|b2|d2|1\n6|t6|b4|NULL|1"},
        {"SELECT book_id, id, parent_id, name, kind, icon, color, sort_order, deleted_at, hlc, device_id, "
         "actor_member_id, created_at = updated_at AND " +
             near_now("created_at") + " FROM category WHERE hlc = 'migration-0027' ORDER BY book_id, id",
         "b2|c1|NULL|Еда|expense|food|green|0|NULL|migration-0027|migration-0027|NULL|1\n"
         "b4|s3|NULL|Split cat|income|NULL|NULL|0|NULL|migration-0027|migration-0027|NULL|1"},
        {"SELECT count(*) FROM category", "7"},
        {"SELECT id, transaction_id, book_id, category_id FROM transaction_split ORDER BY id",
         "s1|t6|b4|s3\ns2|t6|b4|NULL"},
        {"SELECT id, budget_id, book_id, category_id FROM budget_category", "bc1|u1|b2|c1"},
        {"SELECT count(*) FROM sync_event", "0"},
        {"SELECT count(*) FROM pragma_foreign_key_check", "0"}}},
      {28,
       kBooks + kPullCursors +
           "INSERT INTO book_membership (id, book_id, member_id, role, joined_at, member_hint_display_name, "
           "member_hint_email, $S) VALUES ('m1', 'b1', 'nobody-here', 'owner', 3, 'Анна', "
           "'anna@example.org', $V)",
       {kPullCursorsGone,
        {"SELECT id, book_id, member_id, role, joined_at, member_hint_display_name, member_hint_email FROM "
         "book_membership",
         "m1|b1|nobody-here|owner|3|Анна|anna@example.org"},
        {"SELECT count(*) FROM pragma_foreign_key_check", "0"}}},
      {30,
       kBooks + cat + "('c1', 'b1', NULL, 'ЕДА и Кафе', 'expense', NULL, 0, 4, $V);" + tx +
           "('t1', 'b1', 'a1', NULL, 'expense', -1, 'RUB', 1, NULL, $V), "
           "('t2', 'b1', 'a1', NULL, 'expense', -1, 'RUB', 1, NULL, $V);" +
           "UPDATE \"transaction\" SET description = 'Ёлка MARKET' WHERE id = 't1';" +
           "INSERT INTO counterparty (id, book_id, name, $S) VALUES ('p1', 'b1', 'ООО «Ромашка» LLC', $V)",
       {{"SELECT id, description_norm, updated_at FROM \"transaction\" ORDER BY id",
         "t1|ёлка market|1\nt2|NULL|1"},
        {"SELECT name_norm FROM category", "еда и кафе"},
        {"SELECT name_norm FROM counterparty", "ооо «ромашка» llc"}}},
      {31,
       // Stale search forms are refilled through the new triggers; nothing else changes.
       kBooks + tx + "('t1', 'b1', 'a1', NULL, 'expense', -1, 'RUB', 1, NULL, $V);" +
           "UPDATE \"transaction\" SET description = 'ПРИВЕТ' WHERE id = 't1';" +
           "UPDATE \"transaction\" SET description_norm = 'stale' WHERE id = 't1';" +
           "INSERT INTO category (id, book_id, name, kind, $S) VALUES ('c1', 'b1', 'Дом', 'expense', $V);" +
           "UPDATE category SET name_norm = NULL",
       {{"SELECT description_norm, updated_at, hlc FROM \"transaction\"", "привет|1|h"},
        {"SELECT name_norm, updated_at FROM category", "дом|1"},
        {"SELECT count(*) FROM sync_event", "0"}}},
      {32,
       kBooks + kPullCursors + link +
           "('l1', 'b1', 't1', 'b2', 't2', NULL, $V), ('l2', 'b3', 'gone', 'zz', 'gone', 3, $V);" +
           "INSERT INTO sync_dead_letter VALUES ('d1', 'b1', 1, 'cross_book_transfer_link', 'l9', 'insert', "
           "'fk', 1), "
           "('d2', 'b1', 2, 'category', 'c9', 'insert', 'fk', 1)",
       {kPullCursorsGone,
        {"SELECT id, source_book_id, source_transaction_id, target_book_id, target_transaction_id, "
         "deleted_at FROM "
         "cross_book_transfer_link ORDER BY id",
         "l1|b1|t1|b2|t2|NULL\nl2|b3|gone|zz|gone|3"},
        {"SELECT id FROM sync_dead_letter", "d2"},
        {"SELECT count(*) FROM pragma_foreign_key_check", "0"}}},
      {33,
       "INSERT INTO field_clock VALUES ('transaction', 't1', 'amount_minor', 'h1', 'd1'), "
       "('transaction', 't1', 'deleted_at', 'h2', 'd2')",
       {{"SELECT count(*) FROM sqlite_master WHERE name = 'idx_field_clock'", "0"},
        {"SELECT group_concat(field_name || '=' || hlc, ',') FROM field_clock WHERE table_name = "
         "'transaction' AND row_id = 't1'",
         "amount_minor=h1,deleted_at=h2"}}},
      {34,
       // Forms refilled by the host's function, stale ones too, and every operation in the index.
       kBooks + tx +
           "('t1', 'b1', 'a1', NULL, 'expense', -1, 'RUB', 1, NULL, $V), "
           "('t2', 'b1', 'a1', NULL, 'expense', -1, 'RUB', 1, NULL, $V);" +
           "UPDATE \"transaction\" SET description = 'Ёлка MARKET' WHERE id = 't1';" +
           "UPDATE \"transaction\" SET description = 'Їжак КОФЕ', description_norm = 'stale' WHERE id = "
           "'t2';" +
           "INSERT INTO counterparty (id, book_id, name, $S) VALUES ('p1', 'b1', 'ООО «Ромашка»', $V)",
       {{"SELECT id, description_norm, updated_at FROM \"transaction\" ORDER BY id",
         "t1|ёлка market|1\nt2|Їжак кофе|1"},
        {"SELECT name_norm FROM counterparty", "ооо «ромашка»"},
        {"SELECT group_concat(t.id, ',') FROM transaction_search s JOIN \"transaction\" t ON t.rowid = "
         "s.rowid "
         "WHERE s.description_norm GLOB '*ка *'",
         "t1"},
        {"SELECT rowid FROM transaction_search WHERE description_norm GLOB '*кофе*'", "2"},
        {"SELECT count(*) FROM sync_event", "0"}}},
      {35,
       // A period's sums come from the index alone, which holds the live operations only.
       kBooks + tx +
           "('t1', 'b1', 'a1', NULL, 'expense', -5, 'RUB', 10, NULL, $V), "
           "('t2', 'b1', 'a1', NULL, 'income', 7, 'RUB', 20, NULL, $V), "
           "('t3', 'b1', 'a1', NULL, 'expense', -11, 'RUB', 30, 4, $V), "
           "('t4', 'b2', 'a2', NULL, 'income', 13, 'RUB', 20, NULL, $V)",
       {{"SELECT count(*) FROM sqlite_master WHERE name = 'idx_tx_book_occurred'", "0"},
        {"SELECT count(*) FROM \"transaction\" INDEXED BY idx_tx_book_occurred_sums WHERE book_id = 'b1' AND "
         "deleted_at IS NULL",
         "2"},
        {"SELECT sum(amount_minor) FROM \"transaction\" WHERE book_id = 'b1' AND deleted_at IS NULL AND "
         "occurred_at >= 0 AND occurred_at < 100 AND status = 'completed' AND kind <> 'transfer'",
         "2"},
        {"PRAGMA integrity_check", "ok"}}},
      {36,
       // Every clock kept, key and values alike, in a table without rowids whose key still refuses a
       // second clock for the same field.
       "INSERT INTO field_clock VALUES ('transaction', 't1', 'amount_minor', 'h1', 'd1'), "
       "('transaction', 't1', 'deleted_at', 'h2', 'd2'), ('account', 't1', 'name', 'h3', 'd1')",
       {{"SELECT table_name || '/' || row_id || '/' || field_name || '=' || hlc || '@' || device_id FROM "
         "field_clock ORDER BY 1",
         "account/t1/name=h3@d1\ntransaction/t1/amount_minor=h1@d1\ntransaction/t1/deleted_at=h2@d2"},
        {"SELECT wr FROM pragma_table_list WHERE name = 'field_clock'", "1"},
        {"SELECT group_concat(name) FROM sqlite_master WHERE tbl_name LIKE 'field_clock%'", "field_clock"},
        {"PRAGMA integrity_check", "ok"}}},
      {37,
       // A form set by hand is set back to what the index holds, so deleting the rows by their forms
       // leaves the index whole and empty.
       kBooks + tx +
           "('t1', 'b1', 'a1', NULL, 'expense', -1, 'RUB', 1, NULL, $V), "
           "('t2', 'b1', 'a1', NULL, 'expense', -1, 'RUB', 1, NULL, $V);" +
           "UPDATE \"transaction\" SET description = 'Кофе МОЛОКО' WHERE id = 't1';" +
           "UPDATE \"transaction\" SET description = 'Чай' WHERE id = 't2';" +
           "UPDATE \"transaction\" SET description_norm = 'stale' WHERE id = 't2'",
       {{"SELECT id, description_norm FROM \"transaction\" ORDER BY id", "t1|кофе молоко\nt2|чай"},
        {"DELETE FROM \"transaction\"", ""},
        {"INSERT INTO transaction_search (transaction_search) VALUES ('integrity-check')", ""}}},
      {38,
       // t1's insert clock covers three fields and stays only as its base; its edited field, a
       // pseudo-field and a lone clock stay stored. Read through field_clock, every clock is as before.
       "INSERT INTO field_clock VALUES ('transaction', 't1', 'amount_minor', 'h1', 'd1'), "
       "('transaction', 't1', 'description', 'h1', 'd1'), ('transaction', 't1', 'occurred_at', 'h1', 'd1'), "
       "('transaction', 't1', 'deleted_at', 'h2', 'd2'), ('transaction', 't1', '_log_moved', 'h1', 'd1'), "
       "('account', 't1', 'name', 'h3', 'd1')",
       {{"SELECT table_name || '/' || row_id || '/' || field_name || '=' || hlc || '@' || device_id FROM "
         "field_clock ORDER BY 1",
         "account/t1/name=h3@d1\ntransaction/t1/_log_moved=h1@d1\ntransaction/t1/amount_minor=h1@d1\n"
         "transaction/t1/deleted_at=h2@d2\ntransaction/t1/description=h1@d1\ntransaction/t1/"
         "occurred_at=h1@d1"},
        {"SELECT group_concat(field_name) FROM (SELECT field_name FROM field_clock_stored ORDER BY 1)",
         "_log_moved,deleted_at,name"},
        {"SELECT table_name || '/' || row_id || '=' || hlc || '@' || device_id FROM row_base_clock",
         "transaction/t1=h1@d1"},
        {"DELETE FROM field_clock WHERE row_id = 't1' AND field_name IN ('occurred_at', 'deleted_at')", ""},
        {"SELECT group_concat(field_name) FROM (SELECT field_name FROM field_clock WHERE table_name = "
         "'transaction' ORDER BY 1)",
         "_log_moved,amount_minor,description"},
        {"PRAGMA integrity_check", "ok"}}},
      {39,
       // Only the insert whose payload its row gives back byte for byte is read from the row; a
       // change of the row writes it out again as it was.
       kBooks + tx +
           "('t1', 'b1', 'a1', NULL, 'expense', -1, 'RUB', 1, NULL, $V), "
           "('t2', 'b1', 'a1', NULL, 'expense', -2, 'RUB', 2, NULL, $V);"
           "INSERT INTO sync_event VALUES "
           "('e1', 'b1', 1, 'transaction', 't1', 'insert', '{\"amount_minor\":-1,\"occurred_at\":1}', 'h', "
           "'d', "
           "NULL, 1), ('e2', 'b1', 2, 'transaction', 't2', 'insert', '{\"amount_minor\": -2}', 'h', 'd', "
           "NULL, 1), "
           "('e3', 'b1', 3, 'transaction', 't2', 'update', '{\"amount_minor\":-2}', 'h', 'd', NULL, 1)",
       {{"SELECT id || '=' || payload FROM sync_event ORDER BY id",
         "e1=@1\ne2={\"amount_minor\": -2}\ne3={\"amount_minor\":-2}"},
        {"UPDATE \"transaction\" SET amount_minor = 5", ""},
        {"SELECT payload FROM sync_event WHERE id = 'e1'", "{\"amount_minor\":-1,\"occurred_at\":1}"},
        {"PRAGMA integrity_check", "ok"}}},
  };
}

TEST(Upgrades, EachDataMigrationOnASmallFixture) {
  for (const UpgradeCase& c : upgrade_cases()) {
    SCOPED_TRACE("migration " + std::to_string(c.version));
    Db db;
    db.migrate(1, c.version - 1);
    db.exec(expand(c.fixture));
    db.migrate(c.version, c.version);
    for (const Check& check : c.checks) EXPECT_EQ(db.text(check.query), check.expected) << check.query;
    EXPECT_EQ(db.text("SELECT value FROM app_setting WHERE key = 'schema_version'"),
              std::to_string(c.version));
    // The rest of the chain runs on the upgraded data too.
    EXPECT_NO_THROW(db.migrate(c.version + 1, kLatest));
  }
}

}  // namespace
