// A restore of one book in a held batch (plugin:sql|restore_begin): the book's rows wiped and
// written with the search index's triggers suspended, and the index made again once at the end.
// Each trigger would otherwise index or unindex one row at a time, and the keys' checks run per
// row too; both together made a restore of a large book several times the cost of its rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sql_bridge/connection.h"

namespace quorva::sql {

// A book id the restore takes: the ids the application makes and those of older books, and no
// character that could reach the statements the restore writes with it.
inline constexpr size_t kMaxRestoreBookIdBytes = 128;
bool restorable_book_id(std::string_view id);

// The triggers suspended, and the tables whose rows of another book the restore refuses.
inline constexpr const char* kSuspendedSearchTriggers[] = {"trg_transaction_description_norm_ins",
                                                           "trg_transaction_description_norm_upd",
                                                           "trg_transaction_search_del"};
inline constexpr const char* kRestoredBookTables[] = {
    "account",       "account_group", "book_membership",   "budget",       "budget_category",
    "cashback_rule", "category",      "counterparty",      "import_batch", "recurring_transaction",
    "tag",           "transaction",   "transaction_split", "transfer_link"};

// Tables whose rows name their book only through another row: a row is another book's when none
// of the rows it names is the book's (or, for the book and the cross-book links, none of its ids).
struct RowOwners {
  const char* table;
  // Per owner, the column holding a book id, or the column naming a row of `parent`.
  std::vector<std::pair<const char*, const char*>> owners;  // {column, parent or nullptr}
};
const std::vector<RowOwners>& restored_hanging_tables();

inline constexpr const char* kRestoreForeignRows =
    "restore refused: rows of another book, or rows naming rows that are not there";

class BookRestore {
 public:
  // On a connection outside a transaction: foreign keys off (checked once at the end instead),
  // BEGIN IMMEDIATE, the search triggers dropped inside the transaction, and guards that stop
  // any write of another book's rows to the tables above. Throws, with nothing left, on failure.
  BookRestore(Connection& conn, std::string book_id);
  // Rolls back what was not committed and turns the foreign keys on again, so the connection
  // goes back to its pool as it came.
  ~BookRestore();
  BookRestore(const BookRestore&) = delete;
  BookRestore& operator=(const BookRestore&) = delete;

  // The book's search forms made again, the index rebuilt from its table, the guards dropped,
  // the triggers made again, every reference checked, then COMMIT. A failure rolls it all back.
  void commit();

 private:
  void end();

  Connection& conn_;
  const std::string book_;
  std::vector<std::string> triggers_;  // their text, to be made again
  std::vector<int64_t> other_rows_;    // per guarded table, at the begin
  bool ended_ = false;
};

}  // namespace quorva::sql
