/*
 * Rewrites a JSON text in one compact form: no blanks between tokens, strings escaped anew,
 * numbers as JavaScript prints them. A recursive descent moves one cursor through the text and
 * appends to one string as it reads, so a refusal deep inside leaves partial output, which the
 * entry point drops. Objects whose members JavaScript might reorder or merge are refused, not
 * rearranged.
 */
#include "sql_bridge/json_stringify.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "sql_bridge/json_text.h"
#include "sql_bridge/sync_snapshot.h"

namespace quorva::sql {

namespace {

using json_text::Cursor;
using json_text::number_of;
using json_text::unescape;

// Number::toString of ECMAScript for a finite double: the shortest digits that read back as it.
void append_js_number(std::string& out, double v) {
  // Minus zero compares equal to zero, so it prints as 0 too.
  if (v == 0) {
    out += '0';
    return;
  }
  if (v < 0) {
    out += '-';
    v = -v;
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  // from_chars takes no plus sign, so one is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  const int k = static_cast<int>(digits.size());
  // Where the decimal point falls, counted from the first digit: 123.45 has digits 12345 and
  // exponent 2, so n is 3. 1e21 gives n 22 and 1e-7 gives n -6, both just past the plain forms, so
  // they are written with an exponent.
  const int n = exponent + 1;
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<size_t>(n));
    out += '.';
    out.append(digits, static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += n - 1 < 0 ? '-' : '+';
    out += std::to_string(std::abs(n - 1));
  }
}

struct StringOut {
  std::string& s;
  void push_back(char c) { s.push_back(c); }
  void append(const char* p, size_t n) { s.append(p, n); }
};

// Wider than JavaScript's array indexes: 007 matches as well, which only refuses more texts.
bool is_index_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool stringify(Cursor& c, std::string& out, size_t depth) {
  // The outermost value has depth 0; the limit bounds the recursion and so the stack it takes.
  if (depth > kMaxSnapshotDepth) return false;
  char next = c.next();
  StringOut sink{out};
  if (next == '"') {
    std::string_view body;
    bool escaped = false;
    if (!c.string(body, escaped)) return false;
    // Declared outside the branch because body may come to point into it until the append.
    std::string plain;
    if (escaped) {
      auto p = unescape(body);
      if (!p) return false;
      plain = std::move(*p);
      body = plain;
    }
    append_json_string(sink, body.data(), body.size());
    return true;
  }
  if (next == '{') {
    c.eat('{');
    out += '{';
    std::unordered_set<std::string> names;
    if (c.eat('}')) {
      out += '}';
      return true;
    }
    do {
      std::string name;
      if (!c.text(name)) return false;
      // The page's objects put index names first and keep a repeated name's first place.
      if (is_index_name(name)) return false;
      // The set is still empty at the first member, so the comma is decided before the insert,
      // which also moves the name away.
      if (!names.empty()) out += ',';
      append_json_string(sink, name.data(), name.size());
      if (!names.insert(std::move(name)).second) return false;
      if (!c.eat(':')) return false;
      out += ':';
      if (!stringify(c, out, depth + 1)) return false;
    } while (c.eat(','));
    if (!c.eat('}')) return false;
    out += '}';
    return true;
  }
  if (next == '[') {
    c.eat('[');
    out += '[';
    if (c.eat(']')) {
      out += ']';
      return true;
    }
    bool first = true;
    do {
      if (!first) out += ',';
      first = false;
      if (!stringify(c, out, depth + 1)) return false;
    } while (c.eat(','));
    if (!c.eat(']')) return false;
    out += ']';
    return true;
  }
  if (c.null()) {
    out += "null";
    return true;
  }
  for (std::string_view word : {std::string_view("true"), std::string_view("false")}) {
    // What follows the word is not checked here: truex fails when the caller finds no comma,
    // closing bracket or end after it.
    if (c.t.substr(c.i, word.size()) == word) {
      c.i += word.size();
      out += word;
      return true;
    }
  }
  std::string_view number;
  if (!c.number(number)) return false;
  auto v = number_of(number);
  if (!v || !std::isfinite(*v)) return false;
  append_js_number(out, *v);
  return true;
}

}  // namespace

std::optional<std::string> stringified_json(std::string_view text) {
  Cursor c{text};
  std::string out;
  out.reserve(text.size());
  // Text left over after the value refuses the whole, as a failure inside it does.
  if (!stringify(c, out, 0) || !c.at_end()) return std::nullopt;
  return out;
}

}  // namespace quorva::sql
