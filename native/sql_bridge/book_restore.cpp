#include "sql_bridge/book_restore.h"

#include <algorithm>

#include "shell/log.h"
#include "sql_bridge/statement.h"

namespace quorva::sql {

namespace {

std::string ident(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Every table the restore guards, with what makes its row `row` (NEW, OLD or the table's name)
// another book's.
struct Guarded {
  std::string table;
  std::vector<std::pair<std::string, std::string>> owners;  // {column, parent table or ""}
  std::string other(const std::string& row, const std::string& book) const {
    std::string out = "(";
    for (size_t i = 0; i < owners.size(); ++i) {
      const auto& [column, parent] = owners[i];
      if (i) out += " AND ";
      if (parent.empty())
        out += row + "." + ident(column);
      else
        out += "(SELECT book_id FROM " + ident(parent) + " WHERE id = " + row + "." + ident(column) + ")";
      out += " IS NOT " + book;
    }
    return out + ")";
  }
};

const std::vector<Guarded>& guarded_tables() {
  static const std::vector<Guarded> all = [] {
    std::vector<Guarded> out;
    for (const char* table : kRestoredBookTables) out.push_back({table, {{"book_id", ""}}});
    for (const auto& t : restored_hanging_tables()) {
      Guarded g{t.table, {}};
      for (auto [column, parent] : t.owners) g.owners.emplace_back(column, parent ? parent : "");
      out.push_back(std::move(g));
    }
    return out;
  }();
  return all;
}

int64_t count_other_rows(Connection& conn, const Guarded& g, const std::string& book) {
  Statement count(conn,
                  "SELECT count(*) FROM main." + ident(g.table) + " WHERE " + g.other(ident(g.table), book));
  if (sqlite3_step(count.get()) != SQLITE_ROW) conn.fail();
  return sqlite3_column_int64(count.get(), 0);
}

std::string guard_name(std::string_view table, std::string_view verb) {
  return "restore_guard_" + std::string(table) + "_" + std::string(verb);
}

}  // namespace

const std::vector<RowOwners>& restored_hanging_tables() {
  static const std::vector<RowOwners> all = {
      {"book", {{"id", nullptr}}},
      {"cross_book_transfer_link", {{"source_book_id", nullptr}, {"target_book_id", nullptr}}},
      {"transaction_tag", {{"transaction_id", "transaction"}}},
      {"attachment", {{"transaction_id", "transaction"}}},
      {"planned_transaction_link",
       {{"planned_transaction_id", "transaction"}, {"actual_transaction_id", "transaction"}}},
      {"import_record", {{"import_batch_id", "import_batch"}}},
      {"budget_tag", {{"budget_id", "budget"}}},
      {"budget_counterparty", {{"budget_id", "budget"}}},
  };
  return all;
}

bool restorable_book_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxRestoreBookIdBytes) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

BookRestore::BookRestore(Connection& conn, std::string book_id) : conn_(conn), book_(std::move(book_id)) {
  // The guards and statements below hold the id as a literal: only the checked form may reach them.
  if (!restorable_book_id(book_))
    throw SqlBridgeError(SqlBridgeError::Kind::Sql, "restore refused: not a book id");
  // Only outside a transaction does SQLite take this.
  conn_.control("PRAGMA foreign_keys = OFF");
  try {
    conn_.control("BEGIN IMMEDIATE");
    {
      Statement list(
          conn_, "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'transaction'");
      while (sqlite3_step(list.get()) == SQLITE_ROW) {
        std::string name = reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0));
        if (std::find_if(std::begin(kSuspendedSearchTriggers), std::end(kSuspendedSearchTriggers),
                         [&](const char* n) { return name == n; }) == std::end(kSuspendedSearchTriggers))
          continue;
        triggers_.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 1)));
        conn_.control(("DROP TRIGGER " + ident(name)).c_str());
      }
    }
    const std::string book = "'" + book_ + "'";
    for (const auto& g : guarded_tables()) {
      const std::string on = " ON main." + ident(g.table);
      const std::string raise = " BEGIN SELECT RAISE(ABORT, 'restore refused: a row of another book'); END";
      other_rows_.push_back(count_other_rows(conn_, g, book));
      conn_.control(("CREATE TEMP TRIGGER " + guard_name(g.table, "ins") + " BEFORE INSERT" + on + " WHEN " +
                     g.other("NEW", book) + raise)
                        .c_str());
      conn_.control(("CREATE TEMP TRIGGER " + guard_name(g.table, "upd") + " BEFORE UPDATE" + on + " WHEN " +
                     g.other("OLD", book) + " OR " + g.other("NEW", book) + raise)
                        .c_str());
      conn_.control(("CREATE TEMP TRIGGER " + guard_name(g.table, "del") + " BEFORE DELETE" + on + " WHEN " +
                     g.other("OLD", book) + raise)
                        .c_str());
    }
  } catch (...) {
    end();
    throw;
  }
}

BookRestore::~BookRestore() { end(); }

void BookRestore::end() {
  if (ended_) return;
  ended_ = true;
  // The temp guards and dropped triggers were made inside the transaction: the rollback takes
  // them back with everything else.
  conn_.roll_back_open_transaction();
  try {
    conn_.control("PRAGMA foreign_keys = ON");
  } catch (const std::exception& e) {
    log::error(std::string("sql: foreign keys not turned on again after a restore: ") + e.what());
  }
}

void BookRestore::commit() {
  try {
    const std::string book = "'" + book_ + "'";
    // Forms written by the page are taken only when they are the host's.
    conn_.control(("UPDATE \"transaction\" SET description_norm = normalize_search_text(description) "
                   "WHERE book_id = " +
                   book + " AND description_norm IS NOT normalize_search_text(description)")
                      .c_str());
    // Made from the table whole, so it holds every book's rows exactly as they are, whatever
    // was written while its triggers were away.
    conn_.control("INSERT INTO transaction_search (transaction_search) VALUES ('rebuild')");
    // An INSERT OR REPLACE deletes the row it displaces without its delete triggers, past the
    // guards: with inserts and updates of other books refused, equal counts show none was lost.
    const auto& guarded = guarded_tables();
    for (size_t i = 0; i < guarded.size(); ++i)
      if (count_other_rows(conn_, guarded[i], book) != other_rows_[i])
        throw SqlBridgeError(SqlBridgeError::Kind::Sql, "restore refused: a row of another book");
    for (const auto& g : guarded)
      for (const char* verb : {"ins", "upd", "del"})
        conn_.control(("DROP TRIGGER temp." + guard_name(g.table, verb)).c_str());
    for (const auto& sql : triggers_) conn_.control(sql.c_str());
    {
      Statement check(conn_, "PRAGMA foreign_key_check");
      int rc = sqlite3_step(check.get());
      if (rc == SQLITE_ROW) throw SqlBridgeError(SqlBridgeError::Kind::Sql, kRestoreForeignRows);
      if (rc != SQLITE_DONE) conn_.fail();
    }
    conn_.control("COMMIT");
  } catch (...) {
    end();
    throw;
  }
  ended_ = true;
  conn_.control("PRAGMA foreign_keys = ON");
}

}  // namespace quorva::sql
