// The bridge's own statements (the migration runner's, the restores'), as opposed to the page's,
// which go through Connection::run.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sql_bridge/connection.h"

namespace quorva::sql {

// The text the page reads for a failure of the statement's database.
using FailureText = std::function<std::string()>;

// The database's own words for its last failure.
FailureText database_failure(sqlite3* db);

// Prepared once, bound by position, stepped; a failure throws SqlBridgeError (Kind::Sql) with the
// text `failure_text` gives at that moment.
class Statement {
 public:
  // Long: prepared for many executions (SQLITE_PREPARE_PERSISTENT).
  enum class Use { Once, Long };

  Statement(sqlite3* db, std::string_view sql, FailureText failure_text, Use use = Use::Once);
  // Worded as the connection words its failures (its refusals and deadlines first).
  Statement(Connection& conn, std::string_view sql, Use use = Use::Once);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind_null(int at);
  Statement& bind_real(int at, double value);
  Statement& bind_int(int at, int64_t value);
  // Not copied: the text outlives the next step.
  Statement& bind_text(int at, std::string_view text);
  Statement& bind_copy(int at, std::string_view text);
  Statement& bind_blob(int at, const std::vector<uint8_t>& bytes);

  // True while there is a row; an end other than the last row fails.
  bool step();
  // One execution to its end, then reset for the next binding.
  void run();

  sqlite3_stmt* get() const { return stmt_; }
  [[noreturn]] void fail() const;

 private:
  void check(int rc) const {
    if (rc != SQLITE_OK) fail();
  }
  sqlite3_stmt* stmt_ = nullptr;
  FailureText failure_text_;
};

}  // namespace quorva::sql
