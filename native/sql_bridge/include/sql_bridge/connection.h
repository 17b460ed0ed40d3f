// One SQLite connection with the bridge's pragmas, its prepared-statement cache, and the
// mapping between JSON values and SQLite values.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/router.h"
#include "sql_bridge/json_text.h"

namespace quorva::sql {

// The bridge's failures; the page receives their text.
class SqlBridgeError : public shell::CommandError {
 public:
  enum class Kind { Sql, Migration, InvalidDbUrl, DatabaseNotLoaded };
  SqlBridgeError(Kind kind, const std::string& text) : CommandError(text), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Failures of the database layer, worded as they reach the page.
std::string database_error_text(int extended_code, std::string_view message);
inline constexpr const char* kPoolTimedOut = "pool timed out while waiting for an open connection";
inline constexpr const char* kPoolClosed = "attempted to acquire a connection on a closed pool";

// The oldest library the schema and the bridge are known to work with.
inline constexpr int kMinSqliteVersion = 3040000;
// The refusal text when `version_number` (as sqlite3_libversion_number) is too old.
std::optional<std::string> sqlite_version_refusal(int version_number, std::string_view version_text);

// Refusals of the page's connections, answered as the command's error.
inline constexpr const char* kOtherFileRefused =
    "statement refused: ATTACH, DETACH and VACUUM reach other database files and are not allowed";
inline constexpr const char* kTransactionControlRefused =
    "statement refused: transaction control is not allowed; plugin:sql|execute_batch runs its statements "
    "as one transaction";
inline constexpr const char* kLeftInTransaction =
    "statement refused: it left a transaction open, which was rolled back";
// The largest answer of a command, counted as it is written: the page reads more in pages.
inline constexpr size_t kMaxAnswerBytes = size_t{64} << 20;
inline constexpr const char* kAnswerTooLarge =
    "answer refused: it would be larger than 64 MiB; read the rows in pages";
// The longest text or BLOB a statement of the page may make or bind (SQLITE_LIMIT_LENGTH): no
// larger one could be answered, and the largest the application reads (a table's rows of a
// sync snapshot as one JSON text) is well below it.
inline constexpr int kMaxValueBytes = 64 << 20;

// The longest text of SQL the page may send in one statement's `query`: the application's
// largest (an import's multi-row insert of 8,000 values) is about 40 KiB. SQLite's parser and a
// prepared statement take tens of times a text's size, and its planner, which no deadline
// reaches, takes time growing faster than a VALUES list's rows.
inline constexpr size_t kMaxStatementBytes = size_t{256} << 10;
inline constexpr const char* kStatementTooLong =
    "statement refused: its text is longer than 256 KiB; send fewer rows in each statement";
// SQLite reads a text only up to a NUL and would run the statement before it, a DELETE without
// its WHERE.
inline constexpr const char* kStatementHoldsNul =
    "statement refused: its text holds a NUL character, and SQL before it would run alone";
// The prepared statements a connection keeps for reuse, by the memory SQLite reports for them;
// one larger than a quarter of it is never kept.
inline constexpr size_t kStatementCacheBytes = size_t{8} << 20;
// The answers being written at once, all commands together: a row past it is refused.
inline constexpr size_t kMaxAnswersInFlightBytes = size_t{256} << 20;
inline constexpr const char* kAnswersInFlightRefused =
    "answer refused: the answers being written hold 256 MiB already; read the rows in pages";
// A statement of the page that reads a full-text table itself: its text and each text bound to
// it at most this long, so a MATCH expression holds at most a few thousand terms (the
// application's search sends at most 32 trigrams). Its parser takes time growing with the
// square of the terms, where no deadline reaches it.
inline constexpr size_t kMaxFullTextQueryBytes = 16384;
inline constexpr const char* kFullTextQueryTooLong =
    "statement refused: a statement that reads the search index may hold and bind texts of at most 16 KiB";
// The longest text or BLOB such a statement may make as it runs (SQLITE_LIMIT_LENGTH while it
// steps): a MATCH expression built by the statement itself (a recursive group_concat, a
// replace) is parsed as one sent would be, past the deadline's reach. 256 KiB holds some 50,000
// terms, parsed in under a second; an operation's row of the application's search is far below.
inline constexpr int kMaxFullTextValueBytes = 256 << 10;
// What SQLite may allocate while one statement of the page steps (a row's values, its sorter
// and accumulators): the largest answer twice over and room for the page cache.
inline constexpr size_t kStatementMemoryBytes = size_t{256} << 20;
// What the page's statements running at once may allocate together: ten at their own budget
// took 2.5 GB.
inline constexpr size_t kStatementsMemoryBytes = size_t{1} << 30;
// Bytes of the answers being written now, all connections together.
size_t answers_in_flight();

// A connection of a loaded database found another file under the database's name.
inline constexpr const char* kAnotherFileRefused =
    "database refused: its file is no longer the one that was loaded; load the database again";
inline constexpr const char* kSchemaChangeRefused =
    "statement refused: the page may not change the schema; CREATE, DROP and ALTER are not allowed";
std::string function_refusal_text(std::string_view name);
std::string module_refusal_text(std::string_view name);
// A write of the page's own to a table only the schema's triggers write.
std::string trigger_written_refusal_text(std::string_view table);
// A write of the page's own to the migrations' record or the planner's statistics.
std::string migrations_only_refusal_text(std::string_view table);
// The functions and virtual-table modules the page's statements may use, and those this
// system's SQLite registers that they may not: every one it registers is on one list or the other.
std::vector<std::string_view> page_functions();
std::vector<std::string_view> refused_functions();
std::vector<std::string_view> page_modules();
std::vector<std::string_view> refused_modules();
// A pragma outside the page's few, or setting one it may only read.
std::string pragma_refusal_text(std::string_view name, bool assignment);
// A statement of the page stopped at its deadline: "query interrupted after 30 s".
std::string interrupted_text(std::chrono::milliseconds deadline);

struct ConnectionSettings {
  bool foreign_keys = true;
  std::chrono::milliseconds busy_timeout{5000};
  // The page's connections reach no other file, leave transactions to the bridge, run only the
  // pragmas that read, and stop a statement at its deadline. The migration runner's connection
  // is not guarded: its scripts are ours.
  bool guarded = true;
  // How long one statement of the page may run before it is interrupted (0: never).
  std::chrono::milliseconds statement_deadline{30'000};
};

// Result of running a text of one or more statements.
struct RunResult {
  uint64_t rows_affected = 0;
  int64_t last_insert_id = 0;
};

class Watchdog;

class Connection {
 public:
  // Opens (creating the file when missing) and applies the pragmas; throws SqlBridgeError.
  Connection(const std::filesystem::path& file, const ConnectionSettings& settings);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const { return db_; }
  std::chrono::steady_clock::time_point opened_at() const { return opened_at_; }

  // Runs every statement of `sql`, binding `values` in order across them. Rows of statements
  // that return some are appended to `rows` when it is given, else dropped.
  RunResult run(std::string_view sql, const Json& values, Json* rows = nullptr);
  // As run, with the rows written straight into `text` as a JSON array: the same keys, order
  // and values as the rows run collects, without building them first.
  // The text of the columns named in `json_columns` is written as the JSON value it holds instead
  // of as a string; a text that is not one JSON value fails the call.
  RunResult run_to_text(std::string_view sql, const Json& values, shell::JsonText& text,
                        const std::vector<std::string>& json_columns = {});

  // Hands back what a large answer left behind: the unused pages of the cache, and the mapped
  // pages of the file (mapped again, lazily, by the next read).
  void release_memory();

  // Runs the bridge's own text without parameters (its pragmas, scripts) past the guard, never
  // cached; throws on failure.
  void exec(std::string_view sql);

  // The bridge's own transaction control (BEGIN IMMEDIATE, COMMIT), past the guard. Never cached,
  // so the page cannot reuse a statement prepared here.
  void control(const char* sql);
  // Rolls back a transaction left open; true when there was one.
  bool roll_back_open_transaction();

  [[noreturn]] void fail() const;
  // The text fail() throws: the refusal or the deadline that stopped the statement, else the
  // database's own words.
  std::string failure_text() const;

  // A deadline for the bridge's own work on this connection (migrations, the schema check),
  // guarded or not: every statement it runs is interrupted once it has passed. Zero clears it.
  void set_work_deadline(std::chrono::steady_clock::time_point deadline);
  void clear_work_deadline() { set_work_deadline({}); }
  // Whether the last interrupted statement was stopped by that deadline.
  bool work_deadline_passed() const { return work_passed_.load(); }

 private:
  struct Cached {
    sqlite3_stmt* stmt;
    std::list<std::string>::iterator lru;
    size_t answer_bytes = 0;  // of its last answer as text
    size_t memory = 0;        // SQLite's figure for the prepared statement, and its text
    bool full_text = false;   // reads a full-text table itself
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  Cached* cached(std::string_view sql);
  // False when the statement is too large to keep: the caller finalizes it after its run.
  bool remember(std::string_view sql, sqlite3_stmt* stmt);
  void refuse_long_full_text(std::string_view sql, const Json& values) const;
  // Steps one prepared statement to its end; binds from values[offset..].
  struct Sink {
    Json* rows = nullptr;
    shell::JsonText* text = nullptr;
    const std::vector<std::string>* json_columns = nullptr;
  };
  RunResult run_with(std::string_view sql, const Json& values, Sink sink);
  void step_all(sqlite3_stmt* stmt, const Json& values, size_t& offset, Sink sink, RunResult& result);
  static int authorize(void* self, int action, const char*, const char*, const char*, const char*);
  static int progress(void* self);

 public:
  // Interrupts the running statement when it is past its deadline (the watchdog's look).
  void interrupt_if_late(int64_t now);

 private:
  sqlite3* db_ = nullptr;
  bool in_control_ = false;
  std::string refusal_;  // why the authorizer denied the last statement
  friend class Watchdog;
  // Arms the running statement's deadline on the first look; true once it has passed.
  bool past_deadline();

  std::chrono::milliseconds statement_deadline_{0};
  // The running statement of the page, as the progress handler and the watchdog see it: whether
  // one runs, its number, and its deadline in steady-clock nanoseconds (0 until armed).
  std::atomic<bool> timed_{false};
  std::atomic<uint64_t> statement_{0};
  std::atomic<int64_t> deadline_{0};
  std::atomic<bool> interrupted_{false};   // the last statement was stopped at its deadline
  std::atomic<int64_t> work_deadline_{0};  // steady-clock nanoseconds; 0: none
  std::atomic<bool> work_passed_{false};
  std::mutex ending_;  // a statement's end against the watchdog's interrupt
  bool watched_ = false;
  std::chrono::steady_clock::time_point opened_at_;
  std::unordered_map<std::string, Cached, TextHash, std::equal_to<>> cache_;
  std::list<std::string> lru_;  // most recent first
  size_t cache_memory_ = 0;
  bool reads_full_text_ = false;  // the statement last prepared reads a full-text table itself
};

}  // namespace quorva::sql
