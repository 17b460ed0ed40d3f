#include "sql_bridge/bounded_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorva::sql {

namespace {

bool stopped(sqlite3_context* ctx) {
  auto* flag = static_cast<const std::atomic<bool>*>(sqlite3_user_data(ctx));
  if (!flag->load(std::memory_order_relaxed)) return false;
  sqlite3_result_error_code(ctx, SQLITE_INTERRUPT);
  return true;
}

// One UTF-8 character's code point, as SQLite reads it; advances `p`.
unsigned read_utf8(const unsigned char*& p) {
  unsigned c = *p++;
  if (c < 0xc0) return c;
  int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
  c &= (0x3f >> extra);
  while (extra-- > 0 && (*p & 0xc0) == 0x80) c = (c << 6) | (*p++ & 0x3f);
  return c;
}

// like(pattern, text [, escape]) and glob(pattern, text), with SQLite's checks and answers.
void match(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool glob) {
  if (stopped(ctx)) return;
  // This system's SQLite is built to match no BLOB.
  if (sqlite3_value_type(argv[0]) == SQLITE_BLOB || sqlite3_value_type(argv[1]) == SQLITE_BLOB) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  int pattern_bytes = sqlite3_value_bytes(argv[0]);
  if (pattern_bytes > sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1)) {
    sqlite3_result_error(ctx, "LIKE or GLOB pattern too complex", -1);
    return;
  }
  unsigned escape = 0;
  if (argc == 3) {
    auto* e = sqlite3_value_text(argv[2]);
    if (!e) return;
    const unsigned char* p = e;
    escape = read_utf8(p);
    if (*e == 0 || *p != 0) {
      sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
      return;
    }
    // SQLite's own LIKE then takes the wildcard as a plain character; the public matcher cannot.
    if (escape == '%' || escape == '_') {
      sqlite3_result_error(ctx, "ESCAPE '%' or '_' is not supported", -1);
      return;
    }
  }
  auto* text = sqlite3_value_text(argv[1]);
  auto* pattern = sqlite3_value_text(argv[0]);
  if (!text || !pattern) return;
  if (static_cast<size_t>(sqlite3_value_bytes(argv[1])) > kMaxLikeTextBytes) {
    sqlite3_result_error(ctx, kLikeTextTooLong, -1);
    return;
  }
  const char* t = reinterpret_cast<const char*>(text);
  const char* p = reinterpret_cast<const char*>(pattern);
  sqlite3_result_int(ctx, (glob ? sqlite3_strglob(p, t) : sqlite3_strlike(p, t, escape)) == 0);
}

void like2(sqlite3_context* ctx, int argc, sqlite3_value** argv) { match(ctx, argc, argv, false); }
void glob2(sqlite3_context* ctx, int argc, sqlite3_value** argv) { match(ctx, argc, argv, true); }

// instr(text, needle) as SQLite answers it, by a search of linear time (glibc's memmem).
void instr(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (stopped(ctx)) return;
  int type_h = sqlite3_value_type(argv[0]), type_n = sqlite3_value_type(argv[1]);
  if (type_h == SQLITE_NULL || type_n == SQLITE_NULL) return;
  int n_h = sqlite3_value_bytes(argv[0]);
  int n_n = sqlite3_value_bytes(argv[1]);
  if (n_n <= 0) {
    sqlite3_result_int(ctx, 1);
    return;
  }
  const unsigned char* h = nullptr;
  const unsigned char* n = nullptr;
  bool text = true;
  sqlite3_value* copy_h = nullptr;
  sqlite3_value* copy_n = nullptr;
  if (type_h == SQLITE_BLOB && type_n == SQLITE_BLOB) {
    h = static_cast<const unsigned char*>(sqlite3_value_blob(argv[0]));
    n = static_cast<const unsigned char*>(sqlite3_value_blob(argv[1]));
    text = false;
  } else if (type_h != SQLITE_BLOB && type_n != SQLITE_BLOB) {
    h = sqlite3_value_text(argv[0]);
    n = sqlite3_value_text(argv[1]);
  } else {
    // One BLOB and one not: both compared as text, as SQLite does.
    copy_h = sqlite3_value_dup(argv[0]);
    copy_n = sqlite3_value_dup(argv[1]);
    h = copy_h ? sqlite3_value_text(copy_h) : nullptr;
    n_h = copy_h ? sqlite3_value_bytes(copy_h) : 0;
    n = copy_n ? sqlite3_value_text(copy_n) : nullptr;
    n_n = copy_n ? sqlite3_value_bytes(copy_n) : 0;
  }
  if (!n || (n_h && !h)) {
    sqlite3_value_free(copy_h);
    sqlite3_value_free(copy_n);
    sqlite3_result_error_nomem(ctx);
    return;
  }
  // SQLite tries the places where a character begins (every byte of a BLOB), counting them.
  long found = 0;
  size_t from = 0;
  while (n_n > 0 && static_cast<size_t>(n_n) <= static_cast<size_t>(n_h) - from) {
    const void* at = memmem(h + from, static_cast<size_t>(n_h) - from, n, static_cast<size_t>(n_n));
    if (!at) break;
    size_t k = static_cast<size_t>(static_cast<const unsigned char*>(at) - h);
    if (!text || k == 0 || (h[k] & 0xc0) != 0x80) {
      long places = 1;
      for (size_t j = 1; j <= k; ++j)
        if (!text || (h[j] & 0xc0) != 0x80) ++places;
      found = places;
      break;
    }
    from = k + 1;
  }
  sqlite3_value_free(copy_h);
  sqlite3_value_free(copy_n);
  sqlite3_result_int64(ctx, found);
}

// replace(text, pattern, replacement) as SQLite answers it, finding the pattern by memmem.
void replace(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (stopped(ctx)) return;
  auto* str = sqlite3_value_text(argv[0]);
  if (!str) return;
  size_t n_str = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
  auto* pattern = sqlite3_value_text(argv[1]);
  if (!pattern) return;
  if (pattern[0] == 0) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  size_t n_pattern = static_cast<size_t>(sqlite3_value_bytes(argv[1]));
  auto* rep = sqlite3_value_text(argv[2]);
  if (!rep) return;
  size_t n_rep = static_cast<size_t>(sqlite3_value_bytes(argv[2]));
  const size_t limit =
      static_cast<size_t>(sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1));
  std::string out;
  out.reserve(n_str);
  size_t i = 0;
  if (n_pattern == 1) {
    // One byte: a plain walk, as SQLite's (a search per place would cost more where most match).
    const unsigned char b = pattern[0];
    for (; i < n_str; ++i) {
      if (str[i] != b) {
        out.push_back(static_cast<char>(str[i]));
        continue;
      }
      out.append(reinterpret_cast<const char*>(rep), n_rep);
      if (out.size() + (n_str - i - 1) > limit) {
        sqlite3_result_error_toobig(ctx);
        return;
      }
    }
  }
  while (n_pattern <= n_str && i <= n_str - n_pattern) {
    const void* at = memmem(str + i, n_str - i, pattern, n_pattern);
    if (!at) break;
    size_t k = static_cast<size_t>(static_cast<const unsigned char*>(at) - str);
    out.append(reinterpret_cast<const char*>(str) + i, k - i);
    out.append(reinterpret_cast<const char*>(rep), n_rep);
    if (out.size() + (n_str - k - n_pattern) > limit) {
      sqlite3_result_error_toobig(ctx);
      return;
    }
    i = k + n_pattern;
  }
  out.append(reinterpret_cast<const char*>(str) + i, n_str - i);
  sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// trim(text [, characters]), ltrim and rtrim as SQLite answers them, each character of the set
// looked up instead of compared with every one of them in turn.
void trim(sqlite3_context* ctx, int argc, sqlite3_value** argv, int ends) {
  if (stopped(ctx)) return;
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;
  auto* in = sqlite3_value_text(argv[0]);
  if (!in) return;
  size_t n = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
  // Each character of the set (split where SQLite splits it) with its place in the set: where
  // two match at one place, SQLite takes the one listed first.
  std::unordered_map<std::string_view, size_t> set;
  size_t longest = 1;
  if (argc == 1) {
    set.emplace(" ", 0);
  } else {
    auto* chars = sqlite3_value_text(argv[1]);
    if (!chars) return;
    const unsigned char* z = chars;
    for (size_t place = 0; *z; ++place) {
      const unsigned char* start = z;
      if (*(z++) >= 0xc0)
        while ((*z & 0xc0) == 0x80) ++z;
      std::string_view ch(reinterpret_cast<const char*>(start), static_cast<size_t>(z - start));
      set.emplace(ch, place);
      longest = std::max(longest, ch.size());
    }
  }
  const char* p = reinterpret_cast<const char*>(in);
  // The length of the set's character found at [at, at+len) taken from the front or the back.
  auto front = [&](size_t at, size_t left) -> size_t {
    size_t best = 0, best_place = SIZE_MAX;
    for (size_t len = 1; len <= longest && len <= left; ++len) {
      auto it = set.find(std::string_view(p + at, len));
      if (it != set.end() && it->second < best_place) best = len, best_place = it->second;
    }
    return best;
  };
  auto back = [&](size_t end, size_t left) -> size_t {
    size_t best = 0, best_place = SIZE_MAX;
    for (size_t len = 1; len <= longest && len <= left; ++len) {
      auto it = set.find(std::string_view(p + end - len, len));
      if (it != set.end() && it->second < best_place) best = len, best_place = it->second;
    }
    return best;
  };
  size_t from = 0, to = n;
  if (!set.empty() && (ends & 1)) {
    while (from < to) {
      size_t len = front(from, to - from);
      if (!len) break;
      from += len;
    }
  }
  if (!set.empty() && (ends & 2)) {
    while (to > from) {
      size_t len = back(to, to - from);
      if (!len) break;
      to -= len;
    }
  }
  sqlite3_result_text64(ctx, p + from, to - from, SQLITE_TRANSIENT, SQLITE_UTF8);
}

void trim_both(sqlite3_context* ctx, int argc, sqlite3_value** argv) { trim(ctx, argc, argv, 3); }
void trim_left(sqlite3_context* ctx, int argc, sqlite3_value** argv) { trim(ctx, argc, argv, 1); }
void trim_right(sqlite3_context* ctx, int argc, sqlite3_value** argv) { trim(ctx, argc, argv, 2); }

// Whether each width and precision of the format (written, or taken from an argument by '*')
// is at most `limit`.
bool widths_within(const unsigned char* f, int argc, sqlite3_value** argv, int64_t limit) {
  // A width taken from an argument: whichever argument it is, none may be past the limit.
  if (std::strchr(reinterpret_cast<const char*>(f), '*')) {
    for (int i = 1; i < argc; ++i) {
      int t = sqlite3_value_type(argv[i]);
      if ((t == SQLITE_INTEGER || t == SQLITE_FLOAT) && std::abs(sqlite3_value_double(argv[i])) > limit)
        return false;
    }
  }
  int arg = 1;
  auto number = [&](const unsigned char*& q) -> int64_t {
    if (*q == '*') {
      ++q;
      int64_t v = arg < argc ? sqlite3_value_int64(argv[arg++]) : 0;
      return v < 0 ? -v : v;
    }
    int64_t v = 0;
    while (*q >= '0' && *q <= '9') {
      v = v * 10 + (*q++ - '0');
      if (v > limit) return v;
    }
    return v;
  };
  for (const unsigned char* q = f; *q; ++q) {
    if (*q != '%') continue;
    ++q;
    if (*q == '%') continue;
    while (*q && std::strchr("-+ #0!,", *q)) ++q;
    if (number(q) > limit) return false;
    if (*q == '.') {
      ++q;
      if (number(q) > limit) return false;
    }
    while (*q == 'l') ++q;
    if (!*q) break;
    // The conversion takes one argument (%n takes none, and is ignored).
    if (*q != 'n' && *q != '%') ++arg;
  }
  return true;
}

// The built-in printf on a connection in memory of this thread's own, with the page's values.
void printf_checked(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (stopped(ctx)) return;
  if (argc < 1) return;
  auto* format = sqlite3_value_text(argv[0]);
  if (!format) return;
  sqlite3* db = sqlite3_context_db_handle(ctx);
  if (!widths_within(format, argc, argv, kMaxPrintfWidth)) {
    sqlite3_result_error(ctx, kPrintfTooWide, -1);
    return;
  }
  struct Side {
    sqlite3* db = nullptr;
    std::unordered_map<int, sqlite3_stmt*> by_args;
    ~Side() {
      for (auto& [n, s] : by_args) sqlite3_finalize(s);
      sqlite3_close(db);
    }
  };
  thread_local Side side;
  if (!side.db) {
    if (sqlite3_open_v2(":memory:", &side.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) !=
        SQLITE_OK) {
      sqlite3_result_error_nomem(ctx);
      return;
    }
  }
  // The calling statement's limit, which a statement that reads the search index lowers.
  sqlite3_limit(side.db, SQLITE_LIMIT_LENGTH, sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1));
  sqlite3_stmt*& stmt = side.by_args[argc];
  if (!stmt) {
    std::string sql = "SELECT printf(?1";
    for (int i = 2; i <= argc; ++i) sql += ", ?" + std::to_string(i);
    sql += ")";
    if (sqlite3_prepare_v2(side.db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_result_error(ctx, sqlite3_errmsg(side.db), -1);
      return;
    }
  }
  for (int i = 0; i < argc; ++i) sqlite3_bind_value(stmt, i + 1, argv[i]);
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW)
    sqlite3_result_value(ctx, sqlite3_column_value(stmt, 0));
  else if (sqlite3_errcode(side.db) == SQLITE_TOOBIG)
    sqlite3_result_error_toobig(ctx);
  else
    sqlite3_result_error(ctx, sqlite3_errmsg(side.db), -1);
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
}

}  // namespace

bool register_bounded_text(sqlite3* db, const std::atomic<bool>* stopped) {
  void* data = const_cast<std::atomic<bool>*>(stopped);
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  return sqlite3_create_function(db, "like", 2, kFlags, data, like2, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function(db, "like", 3, kFlags, data, like2, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function(db, "glob", 2, kFlags, data, glob2, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function(db, "instr", 2, kFlags, data, instr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function(db, "replace", 3, kFlags, data, replace, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function(db, "trim", 1, kFlags, data, trim_both, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function(db, "trim", 2, kFlags, data, trim_both, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function(db, "ltrim", 1, kFlags, data, trim_left, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function(db, "ltrim", 2, kFlags, data, trim_left, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function(db, "rtrim", 1, kFlags, data, trim_right, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function(db, "rtrim", 2, kFlags, data, trim_right, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function(db, "printf", -1, kFlags, data, printf_checked, nullptr, nullptr) ==
             SQLITE_OK &&
         sqlite3_create_function(db, "format", -1, kFlags, data, printf_checked, nullptr, nullptr) ==
             SQLITE_OK;
}

}  // namespace quorva::sql
