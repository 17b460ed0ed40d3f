// The baseline of the import bench: the rows an import of N QIF records writes (the batch, its
// operations, one import record per row, one journal event per operation, holding the id of its
// fields' list where the journal reads inserts from their rows, and the operation's clocks: one
// base clock covering its written fields, or in a database without base clocks one field clock
// per written field) inserted by prepared statements bound row by row in one transaction,
// through SQLite alone with the host's pragmas and its search-text function for the schema's
// triggers.
//
//   raw_sqlite_import DATABASE BOOK_ID ACCOUNT_ID ROWS
//
// Works on a copy of DATABASE and prints one JSON line: {"ms": the insert's time}.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "search_text/search_text.h"

namespace fs = std::filesystem;

namespace {

// The message is taken from the connection's last error, so nothing else may be called on db in
// between. Throwing leads to main's handler, which removes the temporary folder.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}

void exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, sql);
}

// Ownership passes to the caller, who finalizes the statement before the connection is closed.
sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) fail(db, sql);
  return s;
}

// SQLite copies the text because callers pass temporaries, such as the result of uuid(), that are
// gone before the statement is stepped.
void text(sqlite3_stmt* s, int at, const std::string& v) {
  sqlite3_bind_text(s, at, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Meant for statements that return no rows, as a row would count as a failure. The reset makes the
// statement ready for new values; bound parameters keep their old ones until they are bound again.
void step(sqlite3* db, sqlite3_stmt* s, const char* what) {
  if (sqlite3_step(s) != SQLITE_DONE) fail(db, what);
  sqlite3_reset(s);
}

// Puts n into the last twelve hex digits: uuid(1) ends in 000000000001 and uuid(1'000'000) in
// 0000000f4240. The same n gives the same id on every run, so the database given must not already
// hold these rows.
std::string uuid(uint64_t n) {
  char out[40];
  std::snprintf(out, sizeof out, "0190a000-0000-7000-8000-%012llx", static_cast<unsigned long long>(n));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: raw_sqlite_import DATABASE BOOK_ID ACCOUNT_ID ROWS\n");
    return 2;
  }
  const std::string book = argv[2];
  const std::string account = argv[3];
  // A count that is not a number reads as 0 and is raised to 1.
  const int rows = std::max(1, std::atoi(argv[4]));
  char pattern[] = "/tmp/quorva-raw-import-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path folder = pattern;
  try {
    sqlite3* src = nullptr;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &src, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) fail(src, "open");
    if (sqlite3_open((folder / "copy.sqlite").c_str(), &db) != SQLITE_OK) fail(db, "open copy");
    sqlite3_backup* b = sqlite3_backup_init(db, "main", src, "main");
    if (!b || sqlite3_backup_step(b, -1) != SQLITE_DONE) fail(db, "copy");
    // Finishing the backup releases the source; closing it earlier would be refused.
    sqlite3_backup_finish(b);
    sqlite3_close(src);
    // The function lives in this connection only and has to be there before the first insert fires
    // a trigger that uses it.
    if (!quorva::sql::register_search_text(db)) fail(db, "register");
    exec(db, "PRAGMA journal_mode = WAL");
    exec(db, "PRAGMA synchronous = NORMAL");
    exec(db, "PRAGMA foreign_keys = ON");
    // A negative size is counted in KiB and not in pages, so this is a page cache of 16 MiB.
    exec(db, "PRAGMA cache_size = -16384");
    // Fixed values in place of the real clock make each run write the same rows.
    const int64_t now = 1'767'225'600'000;
    const std::string hlc = "0000019b7b2e0000:0000:bench000";
    const std::string device = "0190a000-0000-7000-8000-00000000bench";
    const std::string batch = uuid(1);
    // This list serves three uses below: the bits of the clock mask, the journal's list of fields
    // and the names of the single field clocks. Its order matters to the second, where the list is
    // looked up by its exact JSON text.
    const char* fields[] = {"book_id",
                            "account_id",
                            "category_id",
                            "counterparty_id",
                            "kind",
                            "amount_minor",
                            "currency",
                            "occurred_at",
                            "description",
                            "transfer_link_id",
                            "recurring_source_id",
                            "import_batch_id",
                            "is_pending",
                            "created_at",
                            "updated_at",
                            "deleted_at",
                            "hlc",
                            "device_id",
                            "actor_member_id"};
    // The timer also covers preparing the statements and the few lookups before the loop, and it
    // stops right after COMMIT.
    auto t0 = std::chrono::steady_clock::now();
    // IMMEDIATE takes the write lock at once instead of at the first insert.
    exec(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* bs =
        prepare(db,
                "INSERT INTO import_batch (id, book_id, source, file_name, record_count, imported_at, "
                "status, created_at, updated_at, hlc, device_id) VALUES (?, ?, 'coinkeeper', "
                "'bench.qif', ?, ?, 'applied', ?, ?, ?, ?)");
    text(bs, 1, batch);
    text(bs, 2, book);
    sqlite3_bind_int(bs, 3, rows);
    // Parameters 4 to 6 are imported_at, created_at and updated_at, which share one value.
    for (int i = 4; i <= 6; ++i) sqlite3_bind_int64(bs, i, now);
    text(bs, 7, hlc);
    text(bs, 8, device);
    step(db, bs, "batch");
    sqlite3_finalize(bs);
    // Literals take no parameter number, so positions differ from the column list: amount_minor is
    // the fifth column but parameter 4, because kind is written into the SQL. The 14 columns need
    // 11 bound values.
    sqlite3_stmt* op = prepare(
        db,
        "INSERT INTO \"transaction\" (id, book_id, account_id, kind, amount_minor, currency, occurred_at, "
        "description, import_batch_id, is_pending, created_at, updated_at, hlc, device_id) VALUES (?, ?, ?, "
        "'expense', ?, 'RUB', ?, ?, ?, 0, ?, ?, ?, ?)");
    sqlite3_stmt* record =
        prepare(db,
                "INSERT INTO import_record (id, import_batch_id, row_index, raw_data, "
                "transaction_id, created_at, updated_at, hlc, device_id) VALUES (?, ?, ?, ?, "
                "?, ?, ?, ?, ?)");
    // The table name and the operation are literals here, so row_id is parameter 4 and the payload
    // is parameter 5.
    sqlite3_stmt* event =
        prepare(db,
                "INSERT INTO sync_event (id, book_id, seq, table_name, row_id, op, payload, "
                "hlc, device_id, created_at) VALUES (?, ?, ?, 'transaction', ?, 'insert', ?, "
                "?, ?, ?)");
    // The schema decides which kind of clock is written: the presence of row_base_clock selects
    // the single row per operation.
    bool base_clocks = false;
    {
      sqlite3_stmt* s = prepare(db, "SELECT count(*) FROM sqlite_master WHERE name = 'row_base_clock'");
      base_clocks = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int(s, 0) == 1;
      sqlite3_finalize(s);
    }
    // One bit per written field, at the position clock_column gives for it: positions 0 and 3
    // would make 1 + 8 = 9. A field with no entry there adds nothing. The result is the same for
    // all operations, so it is worked out once before the loop.
    int64_t mask = 0;
    if (base_clocks) {
      sqlite3_stmt* s =
          prepare(db, "SELECT bit FROM clock_column WHERE table_name = 'transaction' AND field_name = ?");
      for (const char* f : fields) {
        sqlite3_bind_text(s, 1, f, -1, SQLITE_STATIC);
        // The 1 is widened before the shift, so positions above 31 also work.
        if (sqlite3_step(s) == SQLITE_ROW) mask |= int64_t{1} << sqlite3_column_int(s, 0);
        // A statement that has returned a row must be reset before it takes new bindings.
        sqlite3_reset(s);
      }
      sqlite3_finalize(s);
    }
    // The two forms share a variable but not a layout. Parameter 2 is the hlc in the first and the
    // field name in the second, so the loop below has to bind them by the same flag.
    sqlite3_stmt* clock =
        base_clocks
            ? prepare(db,
                      "INSERT INTO row_base_clock (table_name, row_id, hlc, device_id, columns_mask) "
                      "VALUES ('transaction', ?, ?, ?, ?)")
            : prepare(db,
                      "INSERT INTO field_clock (table_name, row_id, field_name, hlc, device_id) VALUES "
                      "('transaction', ?, ?, ?, ?)");
    // Where the journal reads an insert from its row, the event holds the id of its fields' list.
    std::string kept;
    {
      sqlite3_stmt* s = prepare(db, "SELECT count(*) FROM sqlite_master WHERE name = 'journal_shape'");
      const bool shapes = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int(s, 0) == 1;
      sqlite3_finalize(s);
      // With no such table kept stays empty, and that is what makes the loop write a full payload
      // for each event.
      if (shapes) {
        nlohmann::json list = nlohmann::json::array();
        for (const char* f : fields) list.push_back(f);
        // An entry already present is left alone, so the SELECT that follows finds the id whether
        // the list is new or old.
        s = prepare(db,
                    "INSERT INTO journal_shape (table_name, fields) VALUES ('transaction', ?) ON CONFLICT DO "
                    "NOTHING");
        text(s, 1, list.dump());
        sqlite3_step(s);
        sqlite3_finalize(s);
        // The marker is an @ followed by the id, so id 7 gives @7.
        s = prepare(db,
                    "SELECT '@' || id FROM journal_shape WHERE table_name = 'transaction' AND fields = ?");
        text(s, 1, list.dump());
        // Assigning to kept copies the text, which would be gone after the finalize.
        if (sqlite3_step(s) == SQLITE_ROW) kept = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
      }
    }
    int64_t seq = 0;
    {
      // New events continue the book's own numbering. With a highest seq of 41 the first one gets
      // 42; a book without events starts from 0, so its first is 1.
      sqlite3_stmt* s = prepare(db, "SELECT coalesce(max(seq), 0) FROM sync_event WHERE book_id = ?");
      text(s, 1, book);
      if (sqlite3_step(s) == SQLITE_ROW) seq = sqlite3_column_int64(s, 0);
      sqlite3_finalize(s);
    }
    // For each row the operation goes first, then the import record and the journal event that
    // carry its id, then its clocks.
    for (int i = 0; i < rows; ++i) {
      // Operations, import records and events start at 1, 3 and 5 million, so their ids stay apart
      // up to two million rows; the batch has 1.
      const std::string id = uuid(1'000'000 + static_cast<uint64_t>(i));
      const std::string description = "Магазин " + std::to_string(i % 50) + " · покупка " + std::to_string(i);
      // Always negative and varied by the row: i = 0 gives -100, and i = 123 gives -124 * 100 - 23
      // = -12,423.
      const int64_t amount = -((i % 5000) + 1) * 100 - (i % 100);
      // Spreads the operations over 1,500 instants one day apart; row 1,500 falls on the same
      // instant as row 0.
      const int64_t at = 1'577'836'800'000 + static_cast<int64_t>(i % 1500) * 86'400'000;
      text(op, 1, id);
      text(op, 2, book);
      text(op, 3, account);
      sqlite3_bind_int64(op, 4, amount);
      sqlite3_bind_int64(op, 5, at);
      text(op, 6, description);
      text(op, 7, batch);
      sqlite3_bind_int64(op, 8, now);
      sqlite3_bind_int64(op, 9, now);
      text(op, 10, hlc);
      text(op, 11, device);
      step(db, op, "operation");
      text(record, 1, uuid(3'000'000 + static_cast<uint64_t>(i)));
      text(record, 2, batch);
      sqlite3_bind_int(record, 3, i);
      text(record, 4, "D1/1'20\nT-" + std::to_string(i) + "\n^");
      text(record, 5, id);
      sqlite3_bind_int64(record, 6, now);
      sqlite3_bind_int64(record, 7, now);
      text(record, 8, hlc);
      text(record, 9, device);
      step(db, record, "record");
      // Without a stored list of fields, the JSON is built and serialized anew for each row, and
      // that work counts in the measured time. Otherwise all events share the one short marker.
      if (kept.empty()) {
        const nlohmann::json payload = {{"book_id", book},
                                        {"account_id", account},
                                        {"category_id", nullptr},
                                        {"counterparty_id", nullptr},
                                        {"kind", "expense"},
                                        {"amount_minor", amount},
                                        {"currency", "RUB"},
                                        {"occurred_at", at},
                                        {"description", description},
                                        {"import_batch_id", batch},
                                        {"created_at", now},
                                        {"updated_at", now},
                                        {"hlc", hlc},
                                        {"device_id", device}};
        text(event, 5, payload.dump());
      } else {
        text(event, 5, kept);
      }
      text(event, 1, uuid(5'000'000 + static_cast<uint64_t>(i)));
      text(event, 2, book);
      // Raised before it is bound, since seq holds the last number already used.
      sqlite3_bind_int64(event, 3, ++seq);
      text(event, 4, id);
      text(event, 6, hlc);
      text(event, 7, device);
      sqlite3_bind_int64(event, 8, now);
      step(db, event, "event");
      if (base_clocks) {
        text(clock, 1, id);
        text(clock, 2, hlc);
        text(clock, 3, device);
        sqlite3_bind_int64(clock, 4, mask);
        step(db, clock, "clock");
      } else {
        // This branch writes 19 rows per operation, one for each name in fields, where the other
        // writes one.
        for (const char* f : fields) {
          text(clock, 1, id);
          // The names are literals that live as long as the program, so SQLite may point at them
          // without a copy.
          sqlite3_bind_text(clock, 2, f, -1, SQLITE_STATIC);
          text(clock, 3, hlc);
          text(clock, 4, device);
          step(db, clock, "clock");
        }
      }
    }
    // All four must be gone before sqlite3_close, which refuses a connection with open statements.
    for (sqlite3_stmt* s : {op, record, event, clock}) sqlite3_finalize(s);
    exec(db, "COMMIT");
    // Taken before the close, so whatever SQLite does when the last connection goes away is not
    // counted.
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    sqlite3_close(db);
    fs::remove_all(folder);
    std::printf("{\"ms\": %.1f}\n", ms);
  } catch (const std::exception& e) {
    fs::remove_all(folder);
    std::fprintf(stderr, "raw_sqlite_import: %s\n", e.what());
    return 1;
  }
  return 0;
}
