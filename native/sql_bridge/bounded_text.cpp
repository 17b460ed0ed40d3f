#include "sql_bridge/bounded_text.h"

#include <cstring>
#include <string>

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

}  // namespace

bool register_bounded_text(sqlite3* db, const std::atomic<bool>* stopped) {
  void* data = const_cast<std::atomic<bool>*>(stopped);
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  return sqlite3_create_function(db, "like", 2, kFlags, data, like2, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function(db, "like", 3, kFlags, data, like2, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function(db, "glob", 2, kFlags, data, glob2, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function(db, "instr", 2, kFlags, data, instr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_create_function(db, "replace", 3, kFlags, data, replace, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace quorva::sql
