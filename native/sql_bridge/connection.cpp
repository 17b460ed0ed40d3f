#include "sql_bridge/connection.h"

#include <glib.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "search_text/search_text.h"
#include "sql_bridge/bounded_text.h"
#include "sql_bridge/iso_time.h"
#include "sql_bridge/json_text.h"
#include "sql_bridge/migrator.h"
#include "sql_bridge/shared_map.h"

namespace quorva::sql {

namespace {

const std::string kMapFile = "PRAGMA mmap_size = " + std::to_string(kMemoryMapBytes);

constexpr size_t kStatementCacheSize = 100;

// VM steps between two looks at the clock: often enough to stop on time, rare enough to cost
// nothing measurable.
constexpr int kProgressSteps = 1000;

// Pragmas the page may run: reads of the schema and checks. Any other, or setting one, would stay
// on the pooled connection for the commands after it (foreign_keys, journal_mode, locking_mode,
// query_only, ...).
constexpr std::string_view kPagePragmas[] = {"table_info",      "table_xinfo",      "index_list",
                                             "index_info",      "foreign_key_list", "foreign_key_check",
                                             "integrity_check", "quick_check",      "optimize"};
// Pragmas the page may only read. Full-text tables read data_version themselves.
constexpr std::string_view kReadOnlyPragmas[] = {"user_version", "schema_version", "data_version"};

// Functions the page's statements may call, the schema's triggers and its full-text index among
// them: SQLite's own that only compute a value, and the host's. Any other (a new library's, an
// extension's) is refused until it is listed here or below.
// clang-format off
constexpr std::string_view kPageFunctions[] = {
    "->", "->>", "abs", "acos", "acosh", "asin", "asinh", "atan", "atan2", "atanh", "avg", "ceil", "ceiling",
    "changes", "char", "coalesce", "cos", "cosh", "count", "cume_dist", "current_date", "current_time",
    "current_timestamp", "date", "datetime", "degrees", "dense_rank", "exp", "first_value", "floor",
    "format", "glob", "group_concat", "hex", "ifnull", "iif", "instr", "json", "json_array",
    "json_array_length", "json_extract", "json_group_array", "json_group_object", "json_insert",
    "json_object", "json_patch", "json_quote", "json_remove", "json_replace", "json_set", "json_type",
    "json_valid", "julianday", "lag", "last_insert_rowid", "last_value", "lead", "length", "like",
    "likelihood", "likely", "ln", "log", "log10", "log2", "lower", "ltrim", "match", "max", "min", "mod",
    "nth_value", "ntile", "nullif", "percent_rank", "pi", "pow", "power", "printf", "quote", "radians",
    "random", "randomblob", "rank", "replace", "round", "row_number", "rtrim", "sign", "sin", "sinh",
    "soundex", "sqlite_source_id", "sqlite_version", "sqrt", "strftime", "substr", "substring", "sum", "tan",
    "tanh", "time", "total", "total_changes", "trim", "trunc", "typeof", "unicode", "unixepoch", "unlikely",
    "upper", "zeroblob", kSearchTextFunction, kIsoTimeJsonFunction};
// clang-format on
// Registered by this system's SQLite and refused: fts3_tokenizer hands out and takes native
// pointers (SQLite takes a bound pointer even with the option off), fts5 answers a pointer, the
// others belong to modules the page may not use, load extensions or write the library's log.
// clang-format off
constexpr std::string_view kRefusedFunctions[] = {
    "fts3_tokenizer", "fts5", "fts5_source_id", "bm25", "highlight", "snippet", "matchinfo", "offsets",
    "optimize", "rtreecheck", "rtreedepth", "rtreenode", "load_extension", "sqlite_log",
    "sqlite_compileoption_get", "sqlite_compileoption_used", "subtype"};
// clang-format on
// Virtual-table modules the page's connections keep: the search index's, and json_each of the
// sync's statements. Every other is dropped from the connection.
const char* const kPageModules[] = {"fts5", "json_each", nullptr};
// Registered by this system's SQLite and dropped: fts3/fts4 call a tokenizer through a pointer
// the page could set, dbstat and sqlite_stmt show the file's pages and the connection's
// statements, the rest is unused.
// clang-format off
constexpr std::string_view kRefusedModules[] = {
    "fts3", "fts4", "fts4aux", "fts3tokenize", "fts5vocab", "rtree", "rtree_i32", "geopoly", "dbstat",
    "sqlite_dbpage", "sqlite_stmt", "json_tree", "bytecode", "tables_used"};
// clang-format on
// The schema's full-text tables: only their triggers write them (a control insert of the page's,
// 'delete-all' or 'rebuild', would empty or remake the index under the operations).
constexpr std::string_view kTriggerWrittenTables[] = {"transaction_search", "transaction_fts"};
// Kept by the migrations and SQLite's own ANALYZE alone: a checksum or a version changed by the
// page would make the next start refuse the book or run a migration again; planted statistics
// would turn every later read of the book into a full scan.
constexpr std::string_view kMigrationsOnlyTables[] = {kBookkeepingTable, "sqlite_stat1", "sqlite_stat4"};

bool schema_change(int action) {
  switch (action) {
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_ALTER_TABLE:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
      return true;
    default:
      return false;
  }
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

template <size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
  return std::any_of(std::begin(list), std::end(list),
                     [&](std::string_view p) { return same_name(p, name); });
}

bool listed_module(std::string_view name) {
  for (const char* const* m = kPageModules; *m; ++m)
    if (same_name(*m, name)) return true;
  return false;
}

bool blank(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') return false;
  }
  return true;
}

// Resets and clears a statement on every way out, so cached ones start clean.
struct ResetGuard {
  sqlite3_stmt* stmt;
  ~ResetGuard() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

}  // namespace

namespace {

std::atomic<size_t> g_answers_in_flight{0};

void give_back_in_flight(size_t bytes) { g_answers_in_flight.fetch_sub(bytes); }

// The bytes one answer adds to those being written. A statement that ended well keeps them
// until its command's answer has been handed over: 32 answers of 40 MB that waited for their
// turn to be written, no longer counted, took the headless host to 1.5 GB.
class InFlight {
 public:
  ~InFlight() {
    if (counted_ == 0) return;
    if (std::uncaught_exceptions() == unwinding_ && shell::hold_until_replied(counted_, give_back_in_flight))
      return;
    give_back_in_flight(counted_);
  }
  // False once all answers together would pass their bound.
  bool grow_to(size_t bytes) {
    if (bytes <= counted_) return true;
    const size_t more = bytes - counted_;
    counted_ = bytes;
    return g_answers_in_flight.fetch_add(more) + more <= kMaxAnswersInFlightBytes;
  }

 private:
  size_t counted_ = 0;
  int unwinding_ = std::uncaught_exceptions();
};

}  // namespace

size_t answers_in_flight() { return g_answers_in_flight.load(); }

static int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The progress handler looks every thousand VM steps; a statement whose steps are long function
// calls (a LIKE over a long text, a concatenation of long texts) could run far past its deadline
// between two looks. The watchdog looks at the clock for it and interrupts it (SQLite checks
// an interrupt at every row of every loop). While no statement of the page runs it looks rarely.
class Watchdog {
 public:
  static Watchdog& get() {
    static auto* w = new Watchdog;
    return *w;
  }
  void add(Connection* c) {
    std::lock_guard lock(mutex_);
    watched_.push_back(c);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  void remove(Connection* c) {
    std::lock_guard lock(mutex_);
    std::erase(watched_, c);
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    bool busy = false;
    for (;;) {
      lock.unlock();
      std::this_thread::sleep_for(busy ? std::chrono::milliseconds(25) : std::chrono::milliseconds(250));
      lock.lock();
      busy = false;
      int64_t now = steady_ns();
      for (Connection* c : watched_) {
        if (!c->timed_.load(std::memory_order_relaxed)) continue;
        busy = true;
        c->interrupt_if_late(now);
      }
    }
  }
  std::mutex mutex_;
  std::vector<Connection*> watched_;
  std::thread thread_;
};

std::string database_error_text(int extended_code, std::string_view message) {
  return "error returned from database: (code: " + std::to_string(extended_code) + ") " +
         std::string(message);
}

std::optional<std::string> sqlite_version_refusal(int version_number, std::string_view version_text) {
  if (version_number >= kMinSqliteVersion) return std::nullopt;
  return "SQL bridge start failed: SQLite 3.40.0 or newer is required, this system has " +
         std::string(version_text);
}

Connection::Connection(const std::filesystem::path& file, const ConnectionSettings& settings)
    : opened_at_(std::chrono::steady_clock::now()) {
  int rc = sqlite3_open_v2(
      file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, shared_map_vfs());
  if (rc != SQLITE_OK) {
    std::string text = db_ ? database_error_text(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_))
                           : database_error_text(rc, sqlite3_errstr(rc));
    if (last_open_found_another_file()) text = kAnotherFileRefused;
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw SqlBridgeError(SqlBridgeError::Kind::Sql, text);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, static_cast<int>(settings.busy_timeout.count()));
  // No writable schema, no journal switched off, no extension loading, whatever a text asks.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if (settings.guarded) {
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
    // Every statement ends by its deadline: no value longer than an answer may be, LIKE and GLOB
    // patterns as short as the application's, and the calls that compare texts bounded.
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
    sqlite3_limit(db_, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, kMaxLikePatternBytes);
    // A table of a dropped module (one in a file the page wrote) cannot be opened either.
    sqlite3_drop_modules(db_, const_cast<const char**>(kPageModules));
    sqlite3_set_authorizer(db_, &Connection::authorize, this);
    statement_deadline_ = settings.statement_deadline;
  }
  // Also on the migrations' connection: a trigger planted in the file runs inside their scripts.
  sqlite3_progress_handler(db_, kProgressSteps, &Connection::progress, this);
  try {
    if (!register_search_text(db_) || !register_iso_time_json(db_)) fail();
    if (settings.guarded && !register_bounded_text(db_, &interrupted_)) fail();
    exec(settings.foreign_keys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
    // A REPLACE deletes the row it displaces through the delete triggers only with this on: an
    // operation replaced so left its search entries under a rowid no row holds. None of the
    // schema's triggers fires itself (each updates only a column its own OF does not name).
    if (settings.guarded) exec("PRAGMA recursive_triggers = ON");
    // A sort, DISTINCT or materialised subquery past memory went to temporary files no budget saw
    // (1.7 GB of them in one statement's 30 s); in memory they count against the statement's.
    if (settings.guarded) exec("PRAGMA temp_store = MEMORY");
    exec("PRAGMA journal_mode = WAL");
    exec("PRAGMA synchronous = NORMAL");
    // A finance book's working set: the default 2 MiB cache made a year's totals over 100,000
    // operations read the same pages from the file again and again. Mapped pages are shared
    // with the system's file cache and not copied per connection.
    exec("PRAGMA cache_size = -16384");
    exec(kMapFile);
  } catch (...) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
  if (settings.guarded && statement_deadline_.count() > 0) {
    Watchdog::get().add(this);
    watched_ = true;
  }
}

void Connection::release_memory() {
  sqlite3_db_release_memory(db_);
  try {
    exec("PRAGMA mmap_size = 0");
    exec(kMapFile);
  } catch (const std::exception&) {
    // The mapping stays as it was: only memory is at stake.
  }
}

Connection::~Connection() {
  if (watched_) Watchdog::get().remove(this);
  for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
  sqlite3_close_v2(db_);
}

std::string interrupted_text(std::chrono::milliseconds deadline) {
  char figure[32];
  std::snprintf(figure, sizeof figure, "%g", static_cast<double>(deadline.count()) / 1000.0);
  return std::string("query interrupted after ") + figure + " s";
}

std::string pragma_refusal_text(std::string_view name, bool assignment) {
  std::string text = "statement refused: PRAGMA " + std::string(name);
  if (assignment) return text + " may only be read, not set";
  return text +
         " is not allowed; the page may run only table_info, table_xinfo, index_list, index_info, "
         "foreign_key_list, foreign_key_check, integrity_check, quick_check and optimize, and read "
         "user_version, schema_version and data_version";
}

std::string function_refusal_text(std::string_view name) {
  return "statement refused: the function " + std::string(name) + " is not allowed";
}

std::string module_refusal_text(std::string_view name) {
  return "statement refused: the virtual table module " + std::string(name) + " is not allowed";
}

std::string trigger_written_refusal_text(std::string_view table) {
  return "statement refused: " + std::string(table) +
         " is kept by the schema's triggers; the page may not write it";
}

std::string migrations_only_refusal_text(std::string_view table) {
  return "statement refused: " + std::string(table) +
         " is kept by the migrations and SQLite itself; the page may not write it";
}

std::vector<std::string_view> page_functions() {
  return {std::begin(kPageFunctions), std::end(kPageFunctions)};
}
std::vector<std::string_view> refused_functions() {
  return {std::begin(kRefusedFunctions), std::end(kRefusedFunctions)};
}
std::vector<std::string_view> page_modules() {
  return {std::begin(kPageModules), std::prev(std::end(kPageModules))};
}
std::vector<std::string_view> refused_modules() {
  return {std::begin(kRefusedModules), std::end(kRefusedModules)};
}

bool Connection::past_deadline() {
  if (!timed_.load(std::memory_order_relaxed)) return false;
  int64_t now = steady_ns();
  int64_t deadline = deadline_.load(std::memory_order_relaxed);
  if (deadline == 0) {
    // Armed at the first look, a thousand steps in: a short statement never reads the clock.
    int64_t armed = now + std::chrono::duration_cast<std::chrono::nanoseconds>(statement_deadline_).count();
    deadline_.compare_exchange_strong(deadline, armed);
    return false;
  }
  if (now < deadline) return false;
  interrupted_ = true;
  return true;
}

void Connection::interrupt_if_late(int64_t now) {
  uint64_t statement = statement_.load();
  int64_t deadline = deadline_.load();
  if (deadline == 0) {
    // A statement the progress handler has not looked at yet: its time runs from this look.
    int64_t armed = now + std::chrono::duration_cast<std::chrono::nanoseconds>(statement_deadline_).count();
    deadline_.compare_exchange_strong(deadline, armed);
    return;
  }
  if (now < deadline) return;
  std::lock_guard lock(ending_);
  // Still the same statement: an interrupt must never reach the next one.
  if (!timed_ || statement_ != statement) return;
  interrupted_ = true;
  sqlite3_interrupt(db_);
}

int Connection::progress(void* data) {
  auto* self = static_cast<Connection*>(data);
  const int64_t work = self->work_deadline_.load(std::memory_order_relaxed);
  if (work != 0 && steady_ns() >= work) {
    self->work_passed_ = true;
    return 1;
  }
  return self->past_deadline() ? 1 : 0;
}

void Connection::set_work_deadline(std::chrono::steady_clock::time_point deadline) {
  work_passed_ = false;
  work_deadline_ =
      deadline == std::chrono::steady_clock::time_point{}
          ? 0
          : std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
}

int Connection::authorize(void* data, int action, const char* arg1, const char* arg2, const char*,
                          const char* trigger) {
  auto* self = static_cast<Connection*>(data);
  // The bridge's own text: its transaction control, pragmas, and the restore's schema steps.
  if (self->in_control_) return SQLITE_OK;
  switch (action) {
    case SQLITE_PRAGMA: {
      std::string_view name = arg1 ? arg1 : "";
      bool read_only = listed(kReadOnlyPragmas, name);
      if (listed(kPagePragmas, name) || (read_only && !arg2)) return SQLITE_OK;
      self->refusal_ = pragma_refusal_text(name, read_only);
      return SQLITE_DENY;
    }
    case SQLITE_READ: {
      // The table-valued form of a pragma (pragma_table_info(...)) reads its eponymous table;
      // these only read, but stay within the same list.
      std::string_view table = arg1 ? arg1 : "";
      if (!trigger && listed(kTriggerWrittenTables, table)) self->reads_full_text_ = true;
      // The eponymous tables of refused modules (dbstat, sqlite_stmt), should one be there.
      if (listed(kRefusedModules, table)) {
        self->refusal_ = module_refusal_text(table);
        return SQLITE_DENY;
      }
      constexpr std::string_view kPrefix = "pragma_";
      if (table.size() <= kPrefix.size() || !same_name(table.substr(0, kPrefix.size()), kPrefix))
        return SQLITE_OK;
      std::string_view name = table.substr(kPrefix.size());
      if (listed(kPagePragmas, name) || listed(kReadOnlyPragmas, name)) return SQLITE_OK;
      self->refusal_ = pragma_refusal_text(name, false);
      return SQLITE_DENY;
    }
    case SQLITE_FUNCTION: {
      std::string_view name = arg2 ? arg2 : "";
      if (listed(kPageFunctions, name)) return SQLITE_OK;
      self->refusal_ = function_refusal_text(name);
      return SQLITE_DENY;
    }
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE: {
      // A trigger's own write names the trigger; the page's names none.
      std::string_view table = arg1 ? arg1 : "";
      if (listed(kMigrationsOnlyTables, table)) {
        self->refusal_ = migrations_only_refusal_text(table);
        return SQLITE_DENY;
      }
      if (trigger) return SQLITE_OK;
      if (listed(kTriggerWrittenTables, table)) {
        self->refusal_ = trigger_written_refusal_text(table);
        return SQLITE_DENY;
      }
      // The operations' search form is what their index holds, and what a delete removes from it:
      // a form written by hand would leave entries no delete could name.
      if (action == SQLITE_UPDATE && arg2 && same_name(table, "transaction") &&
          same_name(arg2, "description_norm")) {
        self->refusal_ = trigger_written_refusal_text("transaction.description_norm");
        return SQLITE_DENY;
      }
      // The index names each operation by its rowid (SQLite names every alias of it ROWID here):
      // a moved one would keep its entries under the old, out of the search's reach.
      if (action == SQLITE_UPDATE && arg2 && same_name(table, "transaction") && same_name(arg2, "ROWID")) {
        self->refusal_ =
            "statement refused: the rowid of \"transaction\" is its search index's key; the page may "
            "not change it";
        return SQLITE_DENY;
      }
      return SQLITE_OK;
    }
    // VACUUM attaches its target file too, so this covers VACUUM INTO.
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      self->refusal_ = kOtherFileRefused;
      return SQLITE_DENY;
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      self->refusal_ = kTransactionControlRefused;
      return SQLITE_DENY;
    default:
      if (!schema_change(action)) return SQLITE_OK;
      // CREATE VIRTUAL TABLE names its module second.
      if (action == SQLITE_CREATE_VTABLE && arg2 && !listed_module(arg2))
        self->refusal_ = module_refusal_text(arg2);
      else
        self->refusal_ = kSchemaChangeRefused;
      return SQLITE_DENY;
  }
}

void Connection::fail() const { throw SqlBridgeError(SqlBridgeError::Kind::Sql, failure_text()); }

std::string Connection::failure_text() const {
  if (!refusal_.empty() && (sqlite3_errcode(db_) == SQLITE_AUTH || sqlite3_errcode(db_) == SQLITE_ERROR))
    return refusal_;
  if (interrupted_ && sqlite3_errcode(db_) == SQLITE_INTERRUPT) return interrupted_text(statement_deadline_);
  return database_error_text(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

void Connection::exec(std::string_view sql) { control(std::string(sql).c_str()); }

void Connection::control(const char* sql) {
  refusal_.clear();
  in_control_ = true;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  in_control_ = false;
  if (rc != SQLITE_OK) fail();
}

bool Connection::roll_back_open_transaction() {
  if (sqlite3_get_autocommit(db_)) return false;
  in_control_ = true;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  in_control_ = false;
  return true;
}

Connection::Cached* Connection::cached(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second.lru);
  return &it->second;
}

bool Connection::remember(std::string_view sql, sqlite3_stmt* stmt) {
  const size_t memory =
      static_cast<size_t>(sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_MEMUSED, 0)) + 2 * sql.size();
  if (memory > kStatementCacheBytes / 4) return false;
  while (!lru_.empty() &&
         (cache_.size() >= kStatementCacheSize || cache_memory_ + memory > kStatementCacheBytes)) {
    auto oldest = cache_.find(lru_.back());
    sqlite3_finalize(oldest->second.stmt);
    cache_memory_ -= oldest->second.memory;
    cache_.erase(oldest);
    lru_.pop_back();
  }
  lru_.emplace_front(sql);
  cache_.emplace(lru_.front(), Cached{stmt, lru_.begin(), 0, memory, reads_full_text_});
  cache_memory_ += memory;
  return true;
}

void Connection::refuse_long_full_text(std::string_view sql, const Json& values) const {
  bool too_long = sql.size() > kMaxFullTextQueryBytes;
  for (size_t i = 0; !too_long && values.is_array() && i < values.size(); ++i)
    too_long =
        values[i].is_string() && values[i].get_ref<const std::string&>().size() > kMaxFullTextQueryBytes;
  if (too_long) throw SqlBridgeError(SqlBridgeError::Kind::Sql, kFullTextQueryTooLong);
}

namespace {

// SQLite builds a whole row before it hands it over: 24 columns of 60 MB each took 1.4 GB
// before the answer's cap could refuse the row. While a statement of the page steps, what
// SQLite allocates on its thread counts against a budget; past it, an allocation fails
// ("out of memory") and the statement ends. Frees of memory other statements took only lower it.
sqlite3_mem_methods g_system_malloc{};
thread_local bool t_budgeted = false;
thread_local int64_t t_used = 0;
thread_local int64_t t_peak = 0;
// The sum of the running statements' t_used: each takes its share back when it ends, so memory
// it took and freed only later (at the statement's reset) is not counted for ever.
std::atomic<int64_t> g_all_used{0};

// Counts `delta` more bytes for this thread's statement, unless that passes a budget.
bool take(int64_t delta) {
  if (delta <= 0) {
    t_used += delta;
    g_all_used.fetch_add(delta, std::memory_order_relaxed);
    return true;
  }
  if (t_used + delta > static_cast<int64_t>(kStatementMemoryBytes)) return false;
  if (g_all_used.fetch_add(delta, std::memory_order_relaxed) + delta >
      static_cast<int64_t>(kStatementsMemoryBytes)) {
    g_all_used.fetch_sub(delta, std::memory_order_relaxed);
    return false;
  }
  t_used += delta;
  t_peak = std::max(t_peak, t_used);
  return true;
}

void* budget_malloc(int n) {
  if (!t_budgeted) return g_system_malloc.xMalloc(n);
  const int64_t room = g_system_malloc.xRoundup(n);
  if (!take(room)) return nullptr;
  void* p = g_system_malloc.xMalloc(n);
  take(p ? g_system_malloc.xSize(p) - room : -room);
  return p;
}
void budget_free(void* p) {
  if (t_budgeted && p) take(-static_cast<int64_t>(g_system_malloc.xSize(p)));
  g_system_malloc.xFree(p);
}
void* budget_realloc(void* p, int n) {
  if (!t_budgeted) return g_system_malloc.xRealloc(p, n);
  const int64_t old = p ? g_system_malloc.xSize(p) : 0;
  const int64_t room = g_system_malloc.xRoundup(n);
  if (room > old && !take(room - old)) return nullptr;
  void* q = g_system_malloc.xRealloc(p, n);
  // Counted now: q's size, or p's as it was when the call failed.
  take((q ? g_system_malloc.xSize(q) : old) - std::max(room, old));
  return q;
}
int budget_size(void* p) { return g_system_malloc.xSize(p); }
int budget_roundup(int n) { return g_system_malloc.xRoundup(n); }
int budget_init(void* data) { return g_system_malloc.xInit(data); }
void budget_shutdown(void* data) { g_system_malloc.xShutdown(data); }

// Before any use of SQLite, which takes its allocator once.
const bool kBudgetInstalled = [] {
  if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_system_malloc) != SQLITE_OK || !g_system_malloc.xMalloc)
    return false;
  static sqlite3_mem_methods budgeted{budget_malloc,  budget_free, budget_realloc,  budget_size,
                                      budget_roundup, budget_init, budget_shutdown, nullptr};
  budgeted.pAppData = g_system_malloc.pAppData;
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &budgeted) == SQLITE_OK;
}();

struct StatementBudget {
  bool on;
  explicit StatementBudget(bool on) : on(on) {
    if (on) {
      t_budgeted = true;
      t_used = 0;
      t_peak = 0;
    }
  }
  ~StatementBudget() {
    if (!on) return;
    t_budgeted = false;
    g_all_used.fetch_sub(t_used, std::memory_order_relaxed);
    t_used = 0;
  }
  StatementBudget(const StatementBudget&) = delete;
  StatementBudget& operator=(const StatementBudget&) = delete;
};

// Once a statement that took much memory has been reset: the threads' heaps kept what its sorter
// and values had freed (1.1 GB after ten statements had failed with short answers).
// The last of the statements running together hands it back, when all have freed theirs.
std::atomic<bool> g_trim_owed{false};
struct HandBackMemory {
  ~HandBackMemory() {
    constexpr int64_t kLarge = int64_t{16} << 20;
    if (t_peak >= kLarge) g_trim_owed = true;
    t_peak = 0;
    if (g_all_used.load(std::memory_order_relaxed) < kLarge && g_trim_owed.exchange(false)) malloc_trim(0);
  }
};

// A statement that reads a full-text table makes no long text while it runs.
struct FullTextLength {
  sqlite3* db;
  int before = -1;
  FullTextLength(sqlite3* db, bool on) : db(db) {
    if (on) before = sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxFullTextValueBytes);
  }
  ~FullTextLength() {
    if (before >= 0) sqlite3_limit(db, SQLITE_LIMIT_LENGTH, before);
  }
  FullTextLength(const FullTextLength&) = delete;
  FullTextLength& operator=(const FullTextLength&) = delete;
};

}  // namespace

void Connection::step_all(sqlite3_stmt* stmt, const Json& values, size_t& offset, Sink sink,
                          RunResult& result) {
  HandBackMemory hand_back;
  ResetGuard guard{stmt};
  int params = sqlite3_bind_parameter_count(stmt);
  for (int p = 1; p <= params; ++p) {
    size_t at = offset + static_cast<size_t>(p - 1);
    // A parameter without a value stays NULL (bindings were cleared).
    if (at < values.size()) bind_value(stmt, p, values[at]);
  }
  offset += static_cast<size_t>(params);

  int64_t total_before = sqlite3_total_changes64(db_);
  // Each statement of the page has its own time; the bridge's own ones (BEGIN, COMMIT) none.
  struct Deadline {
    Connection& c;
    explicit Deadline(Connection& c) : c(c) {
      c.interrupted_ = false;
      c.deadline_.store(0, std::memory_order_relaxed);
      c.statement_.fetch_add(1, std::memory_order_relaxed);
      c.timed_.store(c.statement_deadline_.count() > 0);
    }
    ~Deadline() {
      std::lock_guard lock(c.ending_);
      c.timed_ = false;
    }
  } deadline(*this);
  StatementBudget budget(statement_deadline_.count() > 0);
  // Column names become keys once per statement: the first of equal names keeps its place,
  // the last one's value wins.
  std::vector<std::string> keys;
  std::vector<size_t> slot;
  std::vector<int> last_of;           // per key, the column whose value it holds
  std::vector<std::string> key_text;  // per key, its JSON text and the colon
  std::vector<bool> spliced;          // per key, whether its text goes in as the JSON it holds
  bool planned = false;
  size_t built = 0;  // of the rows as values, about as much as their text would be
  InFlight in_flight;
  const size_t text_before = sink.text ? sink.text->size() : 0;
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail();
    if (!sink.rows && !sink.text) continue;
    int columns = sqlite3_column_count(stmt);
    if (!planned) {
      planned = true;
      std::unordered_map<std::string, size_t> seen;
      for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        std::string key = name ? name : "";
        auto [it, fresh] = seen.emplace(key, keys.size());
        if (fresh) keys.push_back(key);
        slot.push_back(it->second);
      }
      last_of.assign(keys.size(), 0);
      for (int i = 0; i < columns; ++i) last_of[slot[i]] = i;
      for (const auto& key : keys) {
        std::string t;
        append_json_string(t, key.data(), key.size());
        t += ':';
        key_text.push_back(std::move(t));
        const auto* named = sink.json_columns;
        spliced.push_back(named && std::find(named->begin(), named->end(), key) != named->end());
      }
    }
    if (sink.text) {
      shell::JsonText& out = *sink.text;
      // The row's texts and BLOBs are reserved before they are copied into the answer: the
      // answers of all commands together stay bounded.
      size_t row = 0;
      for (int i = 0; i < columns; ++i) {
        const int type = sqlite3_column_type(stmt, i);
        if (type == SQLITE_TEXT || type == SQLITE_BLOB)
          row += static_cast<size_t>(sqlite3_column_bytes(stmt, i));
      }
      if (out.size() + row > kMaxAnswerBytes)
        throw SqlBridgeError(SqlBridgeError::Kind::Sql, kAnswerTooLarge);
      if (!in_flight.grow_to(out.size() - text_before + row))
        throw SqlBridgeError(SqlBridgeError::Kind::Sql, kAnswersInFlightRefused);
      if (out.last() == '[') {
        out.put('{');
      } else {
        out.put(",{", 2);
      }
      for (size_t k = 0; k < keys.size(); ++k) {
        if (k) out.put(',');
        out.put(key_text[k]);
        int i = last_of[k];
        if (spliced[k] && sqlite3_column_type(stmt, i) == SQLITE_TEXT) {
          auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
          size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
          // Written again compact, never copied as it is: a raw line break between its tokens
          // would split the headless host's answer line.
          if (!valid_utf8(reinterpret_cast<const unsigned char*>(p), n) ||
              !append_compact_json(p, n, kMaxColumnJsonDepth, out))
            throw SqlBridgeError(SqlBridgeError::Kind::Sql, not_json_text(keys[k]));
          continue;
        }
        if (!append_column(out, stmt, i, kMaxAnswerBytes - std::min(out.size(), kMaxAnswerBytes)))
          throw SqlBridgeError(SqlBridgeError::Kind::Sql, kAnswerTooLarge);
      }
      out.put('}');
      if (out.size() > kMaxAnswerBytes) throw SqlBridgeError(SqlBridgeError::Kind::Sql, kAnswerTooLarge);
      continue;
    }
    Json* rows = sink.rows;
    Json row = Json::object();
    auto& fields = row.get_ref<Json::object_t&>();
    fields.reserve(keys.size());
    for (const auto& key : keys) fields.emplace_back(key, Json());
    for (int i = 0; i < columns; ++i) {
      // Counted as the text would be: a BLOB's byte as up to four characters.
      int type = sqlite3_column_type(stmt, i);
      size_t n =
          type == SQLITE_TEXT || type == SQLITE_BLOB ? static_cast<size_t>(sqlite3_column_bytes(stmt, i)) : 0;
      built += keys[slot[i]].size() + 8 + (type == SQLITE_BLOB ? 4 * n : n);
      if (built > kMaxAnswerBytes) throw SqlBridgeError(SqlBridgeError::Kind::Sql, kAnswerTooLarge);
      (fields.begin() + static_cast<ptrdiff_t>(slot[i]))->second = column_value(stmt, i);
    }
    rows->get_ref<Json::array_t&>().push_back(std::move(row));
  }
  // sqlite3_changes keeps the count of the last writing statement, so only count it when
  // this statement changed something.
  if (sqlite3_total_changes64(db_) != total_before)
    result.rows_affected += static_cast<uint64_t>(sqlite3_changes64(db_));
}

RunResult Connection::run(std::string_view sql, const Json& values, Json* rows) {
  return run_with(sql, values, Sink{rows, nullptr});
}

RunResult Connection::run_to_text(std::string_view sql, const Json& values, shell::JsonText& text,
                                  const std::vector<std::string>& json_columns) {
  // The answer of the same statement last time tells how much room this one will need, so the
  // text is not moved while it grows.
  auto it = cache_.find(sql);
  if (it != cache_.end()) text.reserve(it->second.answer_bytes + it->second.answer_bytes / 8);
  text.put('[');
  RunResult result =
      run_with(sql, values, Sink{nullptr, &text, json_columns.empty() ? nullptr : &json_columns});
  text.put(']');
  it = cache_.find(sql);
  if (it != cache_.end()) it->second.answer_bytes = text.size();
  return result;
}

RunResult Connection::run_with(std::string_view sql, const Json& values, Sink rows) {
  refusal_.clear();
  // The page's statements only (the deadline marks its connections): the bridge's own scripts
  // run past it.
  if (statement_deadline_.count() > 0 && sql.size() > kMaxStatementBytes)
    throw SqlBridgeError(SqlBridgeError::Kind::Sql, kStatementTooLong);
  if (statement_deadline_.count() > 0 && sql.find('\0') != std::string_view::npos)
    throw SqlBridgeError(SqlBridgeError::Kind::Sql, kStatementHoldsNul);
  RunResult result;
  size_t offset = 0;
  if (Cached* hit = cached(sql)) {
    if (hit->full_text) refuse_long_full_text(sql, values);
    FullTextLength limit(db_, hit->full_text);
    step_all(hit->stmt, values, offset, rows, result);
    result.last_insert_id = sqlite3_last_insert_rowid(db_);
    return result;
  }
  const char* p = sql.data();
  const char* end = p + sql.size();
  bool first = true;
  while (p < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    reads_full_text_ = false;
    // Each statement is prepared only when the ones before it have run: a script may use
    // a table that its first statement creates.
    if (sqlite3_prepare_v3(db_, p, static_cast<int>(end - p), first ? SQLITE_PREPARE_PERSISTENT : 0, &stmt,
                           &tail) != SQLITE_OK)
      fail();
    if (!stmt) break;  // only blanks or comments were left
    if (reads_full_text_) {
      try {
        refuse_long_full_text(sql, values);
      } catch (...) {
        sqlite3_finalize(stmt);
        throw;
      }
    }
    FullTextLength limit(db_, reads_full_text_);
    if (first && blank(tail, end) && remember(sql, stmt)) {
      step_all(stmt, values, offset, rows, result);
      break;
    }
    first = false;
    try {
      step_all(stmt, values, offset, rows, result);
    } catch (...) {
      sqlite3_finalize(stmt);
      throw;
    }
    sqlite3_finalize(stmt);
    p = tail;
  }
  result.last_insert_id = sqlite3_last_insert_rowid(db_);
  return result;
}

}  // namespace quorva::sql
