#include "search_text/search_text.h"

#include <cstring>

namespace quorva::sql {

namespace {

// Lower-cases in place. Only A-Z (one byte) and U+0401,
// U+0410-U+042F (two bytes after 0xD0) change; neither byte of those can sit inside another
// character's sequence, so the bytes of any other text pass through untouched.
void fold(unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = p[i];
    if (c >= 'A' && c <= 'Z') {
      p[i] = static_cast<unsigned char>(c + 32);
    } else if (c == 0xD0 && i + 1 < n) {
      unsigned char d = p[i + 1];
      if (d >= 0x90 && d <= 0x9F) {  // А-П -> а-п: U+0430-U+043F, still after 0xD0
        p[i + 1] = static_cast<unsigned char>(d + 0x20);
      } else if (d >= 0xA0 && d <= 0xAF) {  // Р-Я -> р-я: U+0440-U+044F, after 0xD1
        p[i] = 0xD1;
        p[i + 1] = static_cast<unsigned char>(d - 0x20);
      } else if (d == 0x81) {  // Ё -> ё: U+0451
        p[i] = 0xD1;
        p[i + 1] = 0x91;
      } else {
        continue;
      }
      ++i;
    }
  }
}

bool needs_fold(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = p[i];
    if (c >= 'A' && c <= 'Z') return true;
    if (c == 0xD0 && i + 1 < n && ((p[i + 1] >= 0x90 && p[i + 1] <= 0xAF) || p[i + 1] == 0x81)) return true;
  }
  return false;
}

void search_text_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return;  // NULL stays NULL
  const auto* text = sqlite3_value_text(argv[0]);
  if (!text) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  auto n = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
  if (!needs_fold(text, n)) {
    sqlite3_result_text64(ctx, reinterpret_cast<const char*>(text), n, SQLITE_TRANSIENT, SQLITE_UTF8);
    return;
  }
  auto* out = static_cast<unsigned char*>(sqlite3_malloc64(n + 1));
  if (!out) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  std::memcpy(out, text, n);
  out[n] = 0;
  fold(out, n);
  sqlite3_result_text64(ctx, reinterpret_cast<const char*>(out), n, sqlite3_free, SQLITE_UTF8);
}

}  // namespace

std::string normalize_search_text(std::string_view text) {
  std::string out(text);
  fold(reinterpret_cast<unsigned char*>(out.data()), out.size());
  return out;
}

bool register_search_text(sqlite3* db) {
  // Deterministic and innocuous: the triggers of the schema call it on every write.
  return sqlite3_create_function_v2(db, kSearchTextFunction, 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    &search_text_function, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace quorva::sql
