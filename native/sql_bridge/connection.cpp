#include "sql_bridge/connection.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sql_bridge/iso_time.h"
#include "sql_bridge/search_text.h"
#include "sql_bridge/shared_map.h"

namespace quorva::sql {

namespace {

const std::string kMapFile = "PRAGMA mmap_size = " + std::to_string(kMemoryMapBytes);

constexpr size_t kStatementCacheSize = 100;

// NUL is a character like any other here: a text holding one is answered whole, as "\u0000".
bool valid_utf8(const unsigned char* s, size_t n) {
  // GLib's check refuses a NUL, so the text is checked between its NULs.
  const char* p = reinterpret_cast<const char*>(s);
  const char* end = p + n;
  for (;;) {
    const char* nul = static_cast<const char*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
    const char* stop = nul ? nul : end;
    if (stop > p && !g_utf8_validate(p, stop - p, nullptr)) return false;
    if (!nul) return true;
    p = nul + 1;
  }
}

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

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

template <size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
  return std::any_of(std::begin(list), std::end(list),
                     [&](std::string_view p) { return same_name(p, name); });
}

bool blank(const char* p, const char* end) {
  for (; p < end; ++p) {
    if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') return false;
  }
  return true;
}

Json column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return Json(static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, i);
      return std::isfinite(d) ? Json(d) : Json();
    }
    case SQLITE_TEXT: {
      auto* p = sqlite3_column_text(stmt, i);
      size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
      if (!valid_utf8(p, n)) return Json();
      return Json(std::string(reinterpret_cast<const char*>(p), n));
    }
    case SQLITE_BLOB: {
      auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
      Json bytes = Json::array();
      auto& arr = bytes.get_ref<Json::array_t&>();
      arr.reserve(n);
      for (size_t k = 0; k < n; ++k) arr.emplace_back(static_cast<uint64_t>(p[k]));
      return bytes;
    }
    default:
      return Json();
  }
}

template <class Out>
void append_json_string(Out& out, const char* p, size_t n) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(p + start, i - start);
    start = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"", 2);
        break;
      case '\\':
        out.append("\\\\", 2);
        break;
      case '\n':
        out.append("\\n", 2);
        break;
      case '\r':
        out.append("\\r", 2);
        break;
      case '\t':
        out.append("\\t", 2);
        break;
      case '\b':
        out.append("\\b", 2);
        break;
      case '\f':
        out.append("\\f", 2);
        break;
      default: {
        const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        out.append(escape, 6);
      }
    }
  }
  out.append(p + start, n - start);
  out.push_back('"');
}

// JsonText under the names the string helpers use.
struct TextOut {
  shell::JsonText& text;
  void push_back(char c) { text.put(c); }
  void append(const char* p, size_t n) { text.put(p, n); }
};

bool digit(char c) { return c >= '0' && c <= '9'; }

bool hex_digit(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One pass over the text without building anything: a table's rows as one value can be tens of
// megabytes. With `out`, each token is copied there as it is read, and the blanks between tokens
// are left out.
struct JsonScanner {
  const char* p;
  const char* end;
  shell::JsonText* out = nullptr;

  void emit(const char* from) {
    if (out) out->put(from, static_cast<size_t>(p - from));
  }

  void blanks() {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r')) ++p;
  }
  bool string() {
    if (p >= end || *p != '"') return false;
    for (++p; p < end;) {
      auto c = static_cast<unsigned char>(*p);
      if (c == '"') {
        ++p;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++p;
        continue;
      }
      if (++p >= end) return false;
      switch (*p) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          ++p;
          break;
        case 'u':
          if (end - p < 5) return false;
          for (int k = 1; k <= 4; ++k)
            if (!hex_digit(p[k])) return false;
          p += 5;
          break;
        default:
          return false;
      }
    }
    return false;
  }
  bool digits() {
    if (p >= end || !digit(*p)) return false;
    while (p < end && digit(*p)) ++p;
    return true;
  }
  bool number() {
    if (p < end && *p == '-') ++p;
    if (p < end && *p == '0') {
      ++p;
    } else if (!digits()) {
      return false;
    }
    if (p < end && *p == '.') {
      ++p;
      if (!digits()) return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (!digits()) return false;
    }
    return true;
  }
  bool word(std::string_view w) {
    if (static_cast<size_t>(end - p) < w.size() || std::string_view(p, w.size()) != w) return false;
    p += w.size();
    return true;
  }
  // After an object's '{' or ',': the key and its colon.
  bool key() {
    blanks();
    const char* from = p;
    if (!string()) return false;
    emit(from);
    blanks();
    if (p >= end || *p != ':') return false;
    ++p;
    emit(p - 1);
    return true;
  }
};

}  // namespace

namespace {

bool scan_json(JsonScanner& s, size_t max_depth) {
  std::string open;  // the containers around the next value, innermost last
  for (;;) {
    s.blanks();
    if (s.p >= s.end) return false;
    const char* from = s.p;
    char c = *s.p;
    if (c == '[' || c == '{') {
      if (open.size() >= max_depth) return false;
      open += c;
      ++s.p;
      s.emit(from);
      s.blanks();
      if (s.p < s.end && *s.p == (c == '[' ? ']' : '}')) {
        ++s.p;
        s.emit(s.p - 1);
        open.pop_back();
      } else {
        if (c == '{' && !s.key()) return false;
        continue;
      }
    } else if (c == '"') {
      if (!s.string()) return false;
      s.emit(from);
    } else if (c == '-' || digit(c)) {
      if (!s.number()) return false;
      s.emit(from);
    } else if (s.word("true") || s.word("false") || s.word("null")) {
      s.emit(from);
    } else {
      return false;
    }
    // A value ended: close what it ends, or go on to the next one.
    for (;;) {
      s.blanks();
      if (open.empty()) return s.p == s.end;
      if (s.p >= s.end) return false;
      char close = open.back() == '[' ? ']' : '}';
      if (*s.p == close) {
        ++s.p;
        s.emit(s.p - 1);
        open.pop_back();
        continue;
      }
      if (*s.p != ',') return false;
      ++s.p;
      s.emit(s.p - 1);
      if (open.back() == '{' && !s.key()) return false;
      break;
    }
  }
}

}  // namespace

bool valid_json(const char* text, size_t n, size_t max_depth) {
  JsonScanner s{text, text + n};
  return scan_json(s, max_depth);
}

bool append_compact_json(const char* text, size_t n, size_t max_depth, shell::JsonText& out) {
  size_t before = out.size();
  JsonScanner s{text, text + n, &out};
  if (scan_json(s, max_depth)) return true;
  out.truncate(before);
  return false;
}

std::string not_json_text(std::string_view column) {
  return "column " + std::string(column) + " was to hold JSON text but does not";
}

namespace {

// The value as column_value gives it, written as JSON text.
void append_column(shell::JsonText& out, sqlite3_stmt* stmt, int i) {
  char buf[32];
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: {
      auto [end, ec] =
          std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
      out.put(buf, static_cast<size_t>(end - buf));
      return;
    }
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, i);
      if (!std::isfinite(d)) break;
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
      std::string_view text(buf, static_cast<size_t>(end - buf));
      out.put(text);
      // A REAL stays a non-integer number on the wire, as the value mapping gives it.
      if (text.find_first_of(".e") == std::string_view::npos) out.put(".0", 2);
      return;
    }
    case SQLITE_TEXT: {
      auto* p = sqlite3_column_text(stmt, i);
      size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
      if (!valid_utf8(p, n)) break;
      TextOut sink{out};
      append_json_string(sink, reinterpret_cast<const char*>(p), n);
      return;
    }
    case SQLITE_BLOB: {
      auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
      out.put('[');
      for (size_t k = 0; k < n; ++k) {
        if (k) out.put(',');
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(p[k]));
        out.put(buf, static_cast<size_t>(end - buf));
      }
      out.put(']');
      return;
    }
    default:
      break;
  }
  out.put("null", 4);
}

void bind_value(sqlite3_stmt* stmt, int index, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      sqlite3_bind_null(stmt, index);
      break;
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      // The value outlives the statement's run: the run resets and clears before returning.
      sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
      break;
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      sqlite3_bind_double(stmt, index, v.get<double>());
      break;
    default: {
      std::string text = v.dump(-1, ' ', false, Json::error_handler_t::replace);
      sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
  }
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
    sqlite3_set_authorizer(db_, &Connection::authorize, this);
    statement_deadline_ = settings.statement_deadline;
    sqlite3_progress_handler(db_, kProgressSteps, &Connection::progress, this);
  }
  try {
    if (!register_search_text(db_) || !register_iso_time_json(db_)) fail();
    exec(settings.foreign_keys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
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

int Connection::progress(void* data) {
  auto* self = static_cast<Connection*>(data);
  if (!self->timed_) return 0;
  auto now = std::chrono::steady_clock::now();
  // Armed at the first look, a thousand steps in: a short statement never reads the clock.
  if (self->deadline_ == std::chrono::steady_clock::time_point::min()) {
    self->deadline_ = now + self->statement_deadline_;
    return 0;
  }
  if (now < self->deadline_) return 0;
  self->interrupted_ = true;
  return 1;
}

int Connection::authorize(void* data, int action, const char* arg1, const char* arg2, const char*,
                          const char*) {
  auto* self = static_cast<Connection*>(data);
  switch (action) {
    case SQLITE_PRAGMA: {
      if (self->in_control_) return SQLITE_OK;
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
      constexpr std::string_view kPrefix = "pragma_";
      if (table.size() <= kPrefix.size() || !same_name(table.substr(0, kPrefix.size()), kPrefix))
        return SQLITE_OK;
      std::string_view name = table.substr(kPrefix.size());
      if (listed(kPagePragmas, name) || listed(kReadOnlyPragmas, name)) return SQLITE_OK;
      self->refusal_ = pragma_refusal_text(name, false);
      return SQLITE_DENY;
    }
    // VACUUM attaches its target file too, so this covers VACUUM INTO.
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      self->refusal_ = kOtherFileRefused;
      return SQLITE_DENY;
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      if (self->in_control_) return SQLITE_OK;
      self->refusal_ = kTransactionControlRefused;
      return SQLITE_DENY;
    default:
      return SQLITE_OK;
  }
}

void Connection::fail() const {
  if (!refusal_.empty() && (sqlite3_errcode(db_) == SQLITE_AUTH || sqlite3_errcode(db_) == SQLITE_ERROR))
    throw SqlBridgeError(SqlBridgeError::Kind::Sql, refusal_);
  if (interrupted_ && sqlite3_errcode(db_) == SQLITE_INTERRUPT)
    throw SqlBridgeError(SqlBridgeError::Kind::Sql, interrupted_text(statement_deadline_));
  throw SqlBridgeError(SqlBridgeError::Kind::Sql,
                       database_error_text(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)));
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

sqlite3_stmt* Connection::cached(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second.lru);
  return it->second.stmt;
}

void Connection::remember(std::string_view sql, sqlite3_stmt* stmt) {
  if (cache_.size() >= kStatementCacheSize) {
    auto oldest = cache_.find(lru_.back());
    sqlite3_finalize(oldest->second.stmt);
    cache_.erase(oldest);
    lru_.pop_back();
  }
  lru_.emplace_front(sql);
  cache_.emplace(lru_.front(), Cached{stmt, lru_.begin()});
}

void Connection::step_all(sqlite3_stmt* stmt, const Json& values, size_t& offset, Sink sink,
                          RunResult& result) {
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
      c.timed_ = c.statement_deadline_.count() > 0;
      c.deadline_ = std::chrono::steady_clock::time_point::min();
      c.interrupted_ = false;
    }
    ~Deadline() { c.timed_ = false; }
  } deadline(*this);
  // Column names become keys once per statement: the first of equal names keeps its place,
  // the last one's value wins.
  std::vector<std::string> keys;
  std::vector<size_t> slot;
  std::vector<int> last_of;           // per key, the column whose value it holds
  std::vector<std::string> key_text;  // per key, its JSON text and the colon
  std::vector<bool> spliced;          // per key, whether its text goes in as the JSON it holds
  bool planned = false;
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
        append_column(out, stmt, i);
      }
      out.put('}');
      continue;
    }
    Json* rows = sink.rows;
    Json row = Json::object();
    auto& fields = row.get_ref<Json::object_t&>();
    fields.reserve(keys.size());
    for (const auto& key : keys) fields.emplace_back(key, Json());
    for (int i = 0; i < columns; ++i)
      (fields.begin() + static_cast<ptrdiff_t>(slot[i]))->second = column_value(stmt, i);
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
  RunResult result;
  size_t offset = 0;
  if (sqlite3_stmt* stmt = cached(sql)) {
    step_all(stmt, values, offset, rows, result);
    result.last_insert_id = sqlite3_last_insert_rowid(db_);
    return result;
  }
  const char* p = sql.data();
  const char* end = p + sql.size();
  bool first = true;
  while (p < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // Each statement is prepared only when the ones before it have run: a script may use
    // a table that its first statement creates.
    if (sqlite3_prepare_v3(db_, p, static_cast<int>(end - p), first ? SQLITE_PREPARE_PERSISTENT : 0, &stmt,
                           &tail) != SQLITE_OK)
      fail();
    if (!stmt) break;  // only blanks or comments were left
    if (first && blank(tail, end)) {
      remember(sql, stmt);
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
