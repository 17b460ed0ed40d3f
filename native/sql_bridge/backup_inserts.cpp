/*
 * Turns rows into INSERT statements with ? marks, up to kRowsPerStatement rows each. Inserts::add
 * gathers values and calls flush when a batch is full. The caller must call flush after its last
 * row, because destroying the object writes nothing.
 */
#include "backup_inserts.h"

namespace quorva::sql::backup {

std::string insert_sql(std::string_view verb, std::string_view table,
                       const std::vector<std::string>& columns) {
  std::string names, marks;
  for (size_t i = 0; i < columns.size(); ++i) {
    names += (i ? ", " : "") + ident(columns[i]);
    marks += i ? ", ?" : "?";
  }
  return std::string(verb) + " INTO " + ident(table) + " (" + names + ") VALUES (" + marks + ")";
}

Inserts::Inserts(Connection& conn, std::string_view verb, std::string_view table,
                 const std::vector<std::string>& columns)
    : conn_(conn), width_(columns.size()) {
  std::string names;
  for (size_t i = 0; i < columns.size(); ++i) names += (i ? ", " : "") + ident(columns[i]);
  head_ = std::string(verb) + " INTO " + ident(table) + " (" + names + ") VALUES ";
  for (size_t i = 0; i < width_; ++i) tuple_ += i ? ", ?" : "(?";
  tuple_ += ")";
}

void Inserts::add(const std::vector<Value>& row) {
  if (row.size() != width_) not_taken();
  for (Value v : row) {
    // Text not marked stable may change before the flush, so it is copied. A deque keeps its
    // strings in place while it grows, so earlier views stay valid.
    if (v.type == Value::Text && !v.stable) v.text = kept_.emplace_back(v.text);
    pending_.push_back(v);
  }
  if (pending_.size() == kRowsPerStatement * width_) flush();
}

void Inserts::flush() {
  size_t rows = pending_.size() / width_;
  if (rows == 0) return;
  std::optional<Statement> part;
  // The full-size statement is prepared once and reused: 450 rows run full_ twice, then part once
  // with 50.
  if (rows == kRowsPerStatement && !full_) full_.emplace(conn_, sql(rows), Statement::Use::Long);
  if (rows != kRowsPerStatement) part.emplace(conn_, sql(rows), Statement::Use::Long);
  run_with(rows == kRowsPerStatement ? *full_ : *part, pending_);
  pending_.clear();
  kept_.clear();
}

std::string Inserts::sql(size_t rows) const {
  std::string out = head_;
  for (size_t i = 0; i < rows; ++i) (out += i ? ", " : "") += tuple_;
  return out;
}

}  // namespace quorva::sql::backup
