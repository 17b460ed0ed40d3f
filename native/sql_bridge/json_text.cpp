#include "sql_bridge/json_text.h"

#include <glib.h>

#include <algorithm>
#include <unordered_map>

namespace quorva::sql {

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

namespace {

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

size_t json_string_size(const unsigned char* p, size_t n) {
  size_t size = 2;
  for (size_t k = 0; k < n; ++k) {
    unsigned char c = p[k];
    if (c >= 0x20 && c != '"' && c != '\\')
      size += 1;
    else if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f')
      size += 2;
    else
      size += 6;
  }
  return size;
}

size_t json_byte_array_size(const unsigned char* p, size_t n) {
  size_t size = n == 0 ? 2 : 1 + n;  // brackets and commas
  for (size_t k = 0; k < n; ++k) size += p[k] >= 100 ? 3 : p[k] >= 10 ? 2 : 1;
  return size;
}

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

namespace json_text {

// Past the value that starts at `i`. The text may be any: what is not JSON is refused by the
// check of the whole document, so here it only must not read past the end.
size_t skip_value(std::string_view t, size_t i) {
  if (i >= t.size()) return t.size();
  if (t[i] == '"') return skip_string(t, i);
  if (t[i] != '{' && t[i] != '[') {
    while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && !blank(t[i])) ++i;
    return i;
  }
  size_t depth = 0;
  for (; i < t.size(); ++i) {
    char c = t[i];
    if (c == '"') {
      i = skip_string(t, i) - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return t.size();
}

// The members of the object that is the whole of `t`, each value as its text; a name given twice
// keeps its last value, as the page's parser does. Nullopt when it is no object or a name has an
// escape (it is compared as written).
std::optional<Members> members_of(std::string_view t) {
  Members out;
  // A name is looked for among those before it: by a scan while they are few, then by an index,
  // so an object of millions of names takes no longer than their count.
  constexpr size_t kScanned = 16;
  std::unordered_map<std::string_view, size_t> index;
  auto place = [&](std::string_view key) {
    if (index.empty() && out.size() < kScanned) {
      for (size_t k = 0; k < out.size(); ++k)
        if (out[k].first == key) return k;
      return out.size();
    }
    if (index.empty())
      for (size_t k = 0; k < out.size(); ++k) index.emplace(out[k].first, k);
    return index.emplace(key, out.size()).first->second;
  };
  size_t i = skip_blanks(t, 0);
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  i = skip_blanks(t, i + 1);
  if (i < t.size() && t[i] == '}') return out;
  for (;;) {
    if (i >= t.size() || t[i] != '"') return std::nullopt;
    size_t key_end = skip_string(t, i);
    if (key_end < i + 2) return std::nullopt;
    std::string_view key = t.substr(i + 1, key_end - i - 2);
    if (key.find('\\') != std::string_view::npos) return std::nullopt;
    i = skip_blanks(t, key_end);
    if (i >= t.size() || t[i] != ':') return std::nullopt;
    size_t start = skip_blanks(t, i + 1);
    if (start >= t.size()) return std::nullopt;
    size_t end = skip_value(t, start);
    std::string_view value = t.substr(start, end - start);
    if (size_t at = place(key); at < out.size())
      out[at].second = value;
    else
      out.emplace_back(key, value);
    i = skip_blanks(t, end);
    if (i < t.size() && t[i] == ',') {
      i = skip_blanks(t, i + 1);
      continue;
    }
    if (i < t.size() && t[i] == '}') return out;
    return std::nullopt;
  }
}

std::optional<std::string_view> member(const Members& m, std::string_view key) {
  for (const auto& [k, v] : m)
    if (k == key) return v;
  return std::nullopt;
}

// A number's text as a double, as the page's parser reads it; nullopt for any other text.
std::optional<double> number_of(std::string_view t) {
  if (t.empty() || !(t[0] == '-' || (t[0] >= '0' && t[0] <= '9'))) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Out of range (infinite, or below the smallest double) is left to the page.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  // A whole number is read as an integer first: its minus zero is zero.
  if (v == 0 && t.find_first_of(".eE") == std::string_view::npos) v = 0;
  return v;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<unsigned> hex4(std::string_view t, size_t i) {
  if (i + 4 > t.size()) return std::nullopt;
  unsigned v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int h = hex_value(t[i + k]);
    if (h < 0) return std::nullopt;
    v = v << 4 | static_cast<unsigned>(h);
  }
  return v;
}

void put_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// The text a string's body (between its quotes) stands for; nullopt for a bad escape or a lone
// surrogate, which the page's parser refuses too.
std::optional<std::string> unescape(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= body.size()) return std::nullopt;
    switch (body[i]) {
      case '"':
      case '\\':
      case '/':
        out += body[i];
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto cp = hex4(body, i + 1);
        if (!cp) return std::nullopt;
        i += 4;
        if (*cp >= 0xDC00 && *cp <= 0xDFFF) return std::nullopt;
        if (*cp >= 0xD800 && *cp <= 0xDBFF) {
          if (i + 2 >= body.size() || body[i + 1] != '\\' || body[i + 2] != 'u') return std::nullopt;
          auto low = hex4(body, i + 3);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
          i += 6;
          *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        put_utf8(out, *cp);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace json_text

}  // namespace quorva::sql
