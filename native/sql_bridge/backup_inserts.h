// The rows a restore writes: one table's inserts, gathered into statements of many rows.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup_rows.h"

namespace quorva::sql::backup {

// "<verb> INTO <table> (<columns>) VALUES (?, …)"
std::string insert_sql(std::string_view verb, std::string_view table,
                       const std::vector<std::string>& columns);

// Rows a statement: a statement of a transaction keeps a journal of the pages it changes (the
// guards' triggers make every insert keep one), which a statement per row would write per row.
constexpr size_t kRowsPerStatement = 200;

// One table's inserts, gathered into statements of many rows.
class Inserts {
 public:
  Inserts(Connection& conn, std::string_view verb, std::string_view table,
          const std::vector<std::string>& columns);
  void add(const std::vector<Value>& row);
  void flush();

 private:
  std::string sql(size_t rows) const;
  Connection& conn_;
  const size_t width_;
  std::string head_, tuple_;
  std::vector<Value> pending_;
  std::deque<std::string> kept_;
  std::optional<Statement> full_;
};

}  // namespace quorva::sql::backup
