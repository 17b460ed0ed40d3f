/*
 * Prepares one SQLite statement, binds values by 1-based position and executes it; the destructor
 * finalizes it. step() hands out rows one at a time, while run() executes and resets, ready for
 * new values. Execution errors throw SqlBridgeError, worded by the callback given at construction.
 */
#include "sql_bridge/statement.h"

namespace quorva::sql {

// Reads the connection's latest error only when called, so db must outlive the callback.
FailureText database_failure(sqlite3* db) {
  return [db] { return database_error_text(sqlite3_extended_errcode(db), sqlite3_errmsg(db)); };
}

Statement::Statement(sqlite3* db, std::string_view sql, FailureText failure_text, Use use)
    : failure_text_(std::move(failure_text)) {
  const unsigned flags = use == Use::Long ? SQLITE_PREPARE_PERSISTENT : 0;
  // The length is passed, so sql needs no terminating null.
  check(sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt_, nullptr));
}

Statement::Statement(Connection& conn, std::string_view sql, Use use)
    : Statement(
          conn.handle(), sql, [&conn] { return conn.failure_text(); }, use) {}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::fail() const { throw SqlBridgeError(SqlBridgeError::Kind::Sql, failure_text_()); }

Statement& Statement::bind_null(int at) {
  check(sqlite3_bind_null(stmt_, at));
  return *this;
}

Statement& Statement::bind_real(int at, double value) {
  check(sqlite3_bind_double(stmt_, at, value));
  return *this;
}

Statement& Statement::bind_int(int at, int64_t value) {
  check(sqlite3_bind_int64(stmt_, at, value));
  return *this;
}

Statement& Statement::bind_text(int at, std::string_view text) {
  // SQLite keeps only the pointer: the bytes must stay unchanged until the statement has run or
  // the parameter is rebound.
  check(sqlite3_bind_text64(stmt_, at, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_copy(int at, std::string_view text) {
  check(sqlite3_bind_text64(stmt_, at, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_blob(int at, const std::vector<uint8_t>& bytes) {
  check(sqlite3_bind_blob64(stmt_, at, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) fail();
  return false;
}

void Statement::run() {
  int rc = sqlite3_step(stmt_);
  // Resetting keeps the bindings; rc still holds the step's own result.
  sqlite3_reset(stmt_);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) fail();
}

}  // namespace quorva::sql
