#include "sql_bridge/connection.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "sql_bridge/search_text.h"

namespace quorva::sql {

namespace {

constexpr const char* kMapFile = "PRAGMA mmap_size = 268435456";

constexpr size_t kStatementCacheSize = 100;

bool valid_utf8(const unsigned char* s, size_t n) {
  return g_utf8_validate(reinterpret_cast<const char*>(s), static_cast<gssize>(n), nullptr);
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

void append_json_string(std::string& out, const char* p, size_t n) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(p + start, i - start);
    start = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(p + start, n - start);
  out += '"';
}

bool digit(char c) { return c >= '0' && c <= '9'; }

bool hex_digit(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One pass over the text without building anything: a table's rows as one value can be tens of
// megabytes.
struct JsonScanner {
  const char* p;
  const char* end;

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
    if (!string()) return false;
    blanks();
    if (p >= end || *p != ':') return false;
    ++p;
    return true;
  }
};

}  // namespace

bool valid_json(const char* text, size_t n, size_t max_depth) {
  JsonScanner s{text, text + n};
  std::string open;  // the containers around the next value, innermost last
  for (;;) {
    s.blanks();
    if (s.p >= s.end) return false;
    char c = *s.p;
    if (c == '[' || c == '{') {
      if (open.size() >= max_depth) return false;
      open += c;
      ++s.p;
      s.blanks();
      if (s.p < s.end && *s.p == (c == '[' ? ']' : '}')) {
        ++s.p;
        open.pop_back();
      } else {
        if (c == '{' && !s.key()) return false;
        continue;
      }
    } else if (c == '"') {
      if (!s.string()) return false;
    } else if (c == '-' || digit(c)) {
      if (!s.number()) return false;
    } else if (!s.word("true") && !s.word("false") && !s.word("null")) {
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
        open.pop_back();
        continue;
      }
      if (*s.p != ',') return false;
      ++s.p;
      if (open.back() == '{' && !s.key()) return false;
      break;
    }
  }
}

std::string not_json_text(std::string_view column) {
  return "column " + std::string(column) + " was to hold JSON text but does not";
}

namespace {

// The value as column_value gives it, written as JSON text.
void append_column(std::string& out, sqlite3_stmt* stmt, int i) {
  char buf[32];
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: {
      auto [end, ec] =
          std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
      out.append(buf, end);
      return;
    }
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, i);
      if (!std::isfinite(d)) break;
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
      std::string_view text(buf, static_cast<size_t>(end - buf));
      out += text;
      // A REAL stays a non-integer number on the wire, as the value mapping gives it.
      if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
      return;
    }
    case SQLITE_TEXT: {
      auto* p = sqlite3_column_text(stmt, i);
      size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
      if (!valid_utf8(p, n)) break;
      append_json_string(out, reinterpret_cast<const char*>(p), n);
      return;
    }
    case SQLITE_BLOB: {
      auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
      out += '[';
      for (size_t k = 0; k < n; ++k) {
        if (k) out += ',';
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(p[k]));
        out.append(buf, end);
      }
      out += ']';
      return;
    }
    default:
      break;
  }
  out += "null";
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
  int rc = sqlite3_open_v2(file.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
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
  }
  try {
    if (!register_search_text(db_)) fail();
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

int Connection::authorize(void* data, int action, const char*, const char*, const char*, const char*) {
  auto* self = static_cast<Connection*>(data);
  switch (action) {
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
  if (refusal_ && (sqlite3_errcode(db_) == SQLITE_AUTH || sqlite3_errcode(db_) == SQLITE_ERROR))
    throw SqlBridgeError(SqlBridgeError::Kind::Sql, refusal_);
  throw SqlBridgeError(SqlBridgeError::Kind::Sql,
                       database_error_text(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)));
}

void Connection::exec(std::string_view sql) { run(sql, Json::array()); }

void Connection::control(const char* sql) {
  refusal_ = nullptr;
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
      std::string& out = *sink.text;
      out += out.back() == '[' ? "{" : ",{";
      for (size_t k = 0; k < keys.size(); ++k) {
        if (k) out += ',';
        out += key_text[k];
        int i = last_of[k];
        if (spliced[k] && sqlite3_column_type(stmt, i) == SQLITE_TEXT) {
          auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
          size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
          // The text goes into the answer as it is: anything but one JSON value would break it.
          if (!valid_utf8(reinterpret_cast<const unsigned char*>(p), n) ||
              !valid_json(p, n, kMaxColumnJsonDepth))
            throw SqlBridgeError(SqlBridgeError::Kind::Sql, not_json_text(keys[k]));
          out.append(p, n);
          continue;
        }
        append_column(out, stmt, i);
      }
      out += '}';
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

RunResult Connection::run_to_text(std::string_view sql, const Json& values, std::string& text) {
  text = "[";
  RunResult result = run_with(sql, values, Sink{nullptr, &text});
  text += ']';
  return result;
}

RunResult Connection::run_to_text(std::string_view sql, const Json& values, std::string& text,
                                  const std::vector<std::string>& json_columns) {
  text = "[";
  RunResult result = run_with(sql, values, Sink{nullptr, &text, &json_columns});
  text += ']';
  return result;
}

RunResult Connection::run_with(std::string_view sql, const Json& values, Sink rows) {
  refusal_ = nullptr;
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
