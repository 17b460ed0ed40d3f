// JSON as the bridge reads and writes it: UTF-8 checks, strings and SQLite values written as JSON
// text, a one-pass check (and compact copy) of JSON text, the mapping between JSON values and
// SQLite values, and the scanner the sync snapshot's reader walks its document with.
#pragma once

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/router.h"

namespace quorva::sql {

using Json = shell::Json;

// Whether the bytes are UTF-8. NUL is a character like any other here: a text holding one is
// answered whole, as "\u0000".
bool valid_utf8(const unsigned char* s, size_t n);

// Appends `p` as a JSON string (quotes and escapes) to any sink with push_back and append.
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

// A column's value as a JSON value: by its storage class, NULL for text that is not UTF-8 or a
// real that is not finite, a BLOB as an array of byte values.
Json column_value(sqlite3_stmt* stmt, int i);

// The value as column_value gives it, written as JSON text.
// The length of the JSON text append_json_string writes for the bytes, and of a BLOB written
// as an array of byte values.
size_t json_string_size(const unsigned char* p, size_t n);
size_t json_byte_array_size(const unsigned char* p, size_t n);

// Appends the column's value; false, with nothing written, for a text or BLOB of a MiB or more
// whose text would take more than `room` bytes (a BLOB's byte as up to four characters).
inline bool append_column(shell::JsonText& out, sqlite3_stmt* stmt, int i, size_t room = SIZE_MAX) {
  constexpr size_t kMeasured = size_t{1} << 20;
  char buf[32];
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: {
      auto [end, ec] =
          std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
      out.put(buf, static_cast<size_t>(end - buf));
      return true;
    }
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, i);
      if (!std::isfinite(d)) break;
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
      std::string_view text(buf, static_cast<size_t>(end - buf));
      out.put(text);
      // A REAL stays a non-integer number on the wire, as the value mapping gives it.
      if (text.find_first_of(".e") == std::string_view::npos) out.put(".0", 2);
      return true;
    }
    case SQLITE_TEXT: {
      auto* p = sqlite3_column_text(stmt, i);
      size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
      if (!valid_utf8(p, n)) break;
      if (n >= kMeasured && json_string_size(p, n) > room) return false;
      TextOut sink{out};
      append_json_string(sink, reinterpret_cast<const char*>(p), n);
      return true;
    }
    case SQLITE_BLOB: {
      auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      size_t n = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
      if (n >= kMeasured && json_byte_array_size(p, n) > room) return false;
      out.put('[');
      for (size_t k = 0; k < n; ++k) {
        if (k) out.put(',');
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(p[k]));
        out.put(buf, static_cast<size_t>(end - buf));
      }
      out.put(']');
      return true;
    }
    default:
      break;
  }
  out.put("null", 4);
  return true;
}

// Binds a JSON value: null as NULL, a string as TEXT, any number as REAL, anything else as its
// JSON text.
void bind_value(sqlite3_stmt* stmt, int index, const Json& v);

// Whether the bytes are one JSON value (RFC 8259, blanks around it allowed), nested at most
// `max_depth` arrays and objects deep.
bool valid_json(const char* p, size_t n, size_t max_depth);
// As valid_json, appending the value compact to `out` (the same tokens, no blanks between them);
// on false `out` is left as it was.
bool append_compact_json(const char* p, size_t n, size_t max_depth, shell::JsonText& out);
// How deep a column's JSON may nest: as deep as a request may.
inline constexpr size_t kMaxColumnJsonDepth = 128;
// A column named as JSON whose text is not one JSON value.
std::string not_json_text(std::string_view column);

// Walking a document known (or to be checked elsewhere) to be JSON, without building it.
namespace json_text {

inline bool blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

inline size_t skip_blanks(std::string_view t, size_t i) {
  while (i < t.size() && blank(t[i])) ++i;
  return i;
}

// Past the string that opens at `i`, or nullopt when it does not close. Most of a snapshot's
// bytes are inside strings: the quotes are found a block at a time.
inline std::optional<size_t> string_end(std::string_view t, size_t i) {
  for (++i; i < t.size();) {
    const void* found = std::memchr(t.data() + i, '"', t.size() - i);
    if (!found) break;
    size_t quote = static_cast<size_t>(static_cast<const char*>(found) - t.data());
    // Escaped when an odd run of backslashes stands before it.
    size_t run = quote;
    while (run > i && t[run - 1] == '\\') --run;
    if ((quote - run) % 2 == 0) return quote + 1;
    i = quote + 1;
  }
  return std::nullopt;
}

// Past the string that opens at `i` (or the end of the text when it does not close).
inline size_t skip_string(std::string_view t, size_t i) { return string_end(t, i).value_or(t.size()); }

// Past the value that starts at `i`. The text may be any: what is not JSON is refused by the
// check of the whole document, so here it only must not read past the end.
size_t skip_value(std::string_view t, size_t i);

using Members = std::vector<std::pair<std::string_view, std::string_view>>;

// The members of the object that is the whole of `t`, each value as its text; a name given twice
// keeps its last value, as the page's parser does. Nullopt when it is no object or a name has an
// escape (it is compared as written).
std::optional<Members> members_of(std::string_view t);
std::optional<std::string_view> member(const Members& m, std::string_view key);

// A number's text as a double, as the page's parser reads it; nullopt for any other text.
std::optional<double> number_of(std::string_view t);

// The text a string's body (between its quotes) stands for; nullopt for a bad escape or a lone
// surrogate, which the page's parser refuses too.
std::optional<std::string> unescape(std::string_view body);

// Walks the arrays of the rows and clocks, where only strings, numbers and null are expected.
struct Cursor {
  std::string_view t;
  size_t i = 0;

  bool eat(char c) {
    i = skip_blanks(t, i);
    if (i < t.size() && t[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  char next() {
    i = skip_blanks(t, i);
    return i < t.size() ? t[i] : '\0';
  }
  // A string at the cursor: its body as written and whether it holds an escape.
  bool string(std::string_view& body, bool& escaped) {
    if (next() != '"') return false;
    size_t start = i;
    auto end = string_end(t, i);
    if (!end) return false;
    body = t.substr(start + 1, *end - start - 2);
    // Control characters are refused by the check of the whole document.
    escaped = body.find('\\') != std::string_view::npos;
    i = *end;
    return true;
  }
  // A string at the cursor with its escapes decoded; false for a bad one.
  bool text(std::string& out) {
    std::string_view body;
    bool escaped = false;
    if (!string(body, escaped)) return false;
    if (!escaped) {
      out.assign(body);
      return true;
    }
    auto plain = unescape(body);
    if (!plain) return false;
    out = std::move(*plain);
    return true;
  }
  // A number's text at the cursor.
  bool number(std::string_view& text) {
    char c = next();
    if (!(c == '-' || (c >= '0' && c <= '9'))) return false;
    size_t start = i;
    while (i < t.size() && (t[i] == '-' || t[i] == '+' || t[i] == '.' || t[i] == 'e' || t[i] == 'E' ||
                            (t[i] >= '0' && t[i] <= '9')))
      ++i;
    text = t.substr(start, i - start);
    return true;
  }
  bool null() {
    if (next() != 'n' || t.substr(i, 4) != "null") return false;
    i += 4;
    return true;
  }
  bool at_end() { return skip_blanks(t, i) == t.size(); }
};

}  // namespace json_text

}  // namespace quorva::sql
