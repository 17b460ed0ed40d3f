/*
 * Turns one JSON object of a backup into values a statement can bind. RowReader::read splits a row
 * into views of its values, one per layout field; field then checks and converts a view by the
 * field's kind, and columns does so for the whole row. The views point into the row's text, so
 * that text must stay alive until the values are used. Input that doesn't fit throws NotTaken
 * through not_taken, so no half-converted row is returned.
 */
#include "backup_rows.h"

#include <algorithm>
#include <cmath>

#include "sql_bridge/iso_time.h"
#include "sql_bridge/json_stringify.h"

namespace quorva::sql::backup {

using json_text::number_of;
using json_text::skip_blanks;
using json_text::skip_value;
using json_text::unescape;

void bind_value(Statement& s, int at, const Value& v) {
  if (v.type == Value::Text)
    s.bind_text(at, v.text);
  else if (v.type == Value::Real)
    s.bind_real(at, v.real);
  else
    s.bind_null(at);
}

void run_with(Statement& s, const std::vector<Value>& values) {
  // Statement places count from 1, so values[0] goes to place 1.
  for (size_t i = 0; i < values.size(); ++i) bind_value(s, static_cast<int>(i + 1), values[i]);
  s.run();
}

constexpr double kMaxSafeInteger = 9007199254740991.0;

Token token_of(std::string_view v) {
  if (v.empty()) return Token::Absent;
  switch (v[0]) {
    case '"':
      return Token::String;
    case 'n':
      return Token::Null;
    case 't':
      return Token::True;
    case 'f':
      return Token::False;
    case '{':
    case '[':
      return Token::Composite;
    default:
      return Token::Number;
  }
}

// Without a backslash the result views the token itself; otherwise it views `scratch` and lasts
// only until that string changes.
std::string_view string_text(std::string_view token, std::string& scratch) {
  if (token.size() < 2 || token.back() != '"') not_taken();
  std::string_view body = token.substr(1, token.size() - 2);
  if (body.find('\\') == std::string_view::npos) return body;
  auto plain = unescape(body);
  if (!plain) not_taken();
  scratch = std::move(*plain);
  return scratch;
}

double number_text(std::string_view token) {
  auto v = number_of(token);
  // The finite check also stops a number too large for a double, such as 1e999, if it was read as
  // infinity.
  if (!v || !std::isfinite(*v)) not_taken();
  return *v;
}

bool RowReader::read(std::string_view row) {
  // The reader is reused between rows, so a member missing here must not keep the previous row's
  // span.
  std::fill(spans_.begin(), spans_.end(), std::string_view());
  vat_present_ = false;
  size_t i = skip_blanks(row, 0);
  if (i >= row.size() || row[i] != '{') return false;
  i = skip_blanks(row, i + 1);
  if (i < row.size() && row[i] == '}') return true;
  for (;;) {
    if (i >= row.size() || row[i] != '"') not_taken();
    size_t end = json_text::skip_string(row, i);
    // `end` lies just past the closing quote: in {"id":7} i is 1 and end is 5, so the name is the
    // 2 characters from 2.
    if (end < i + 2) not_taken();
    std::string_view name = row.substr(i + 1, end - i - 2);
    // JSON.parse would read an escaped name as the name it spells: left to the page.
    if (name.find('\\') != std::string_view::npos) not_taken();
    i = skip_blanks(row, end);
    if (i >= row.size() || row[i] != ':') not_taken();
    size_t start = skip_blanks(row, i + 1);
    size_t stop = skip_value(row, start);
    if (start >= row.size() || stop <= start) not_taken();
    for (size_t k = 0; k < fields_.size(); ++k) {
      if (fields_[k].name == name) {
        spans_[k] = row.substr(start, stop - start);
        break;
      }
    }
    // Set by the name alone, so it is true even for a null value or a layout without that field.
    if (name == "vat_enabled") vat_present_ = true;
    i = skip_blanks(row, stop);
    if (i < row.size() && row[i] == ',') {
      i = skip_blanks(row, i + 1);
      continue;
    }
    if (i < row.size() && row[i] == '}') return true;
    not_taken();
  }
}

Value RowReader::field(size_t k, const BackupField* as) {
  const BackupField& f = as ? *as : fields_[k];
  std::string_view v = spans_[k];
  Token t = token_of(v);
  // The order matters: a default wins over the Bool fallback of 0, and only then may the column be
  // null. A written null for an Iso field is refused even if it has a default.
  if (t == Token::Absent || t == Token::Null) {
    if (f.kind == Kind::Iso && t == Token::Null) not_taken();
    if (f.text_default) return Value::string(*f.text_default);
    if (f.number_default) return Value::number(*f.number_default);
    if (f.kind == Kind::Bool) return Value::number(0);
    if (f.opt || f.ext || f.kind == Kind::IsoNull) return {};
    not_taken();
  }
  switch (f.kind) {
    case Kind::Text:
      if (t != Token::String) not_taken();
      {
        std::string_view text = string_text(v, scratch_[k]);
        // Decoded text sits in scratch_[k], which a later row overwrites, so it is marked not
        // stable.
        return Value::string(text, text.data() != scratch_[k].data());
      }
    case Kind::Int: {
      if (t != Token::Number) not_taken();
      double d = number_text(v);
      // 3.0 passes and 3.5 does not; past 2^53 - 1 a double can no longer tell neighbouring
      // integers apart.
      if (std::trunc(d) != d || std::fabs(d) > kMaxSafeInteger) not_taken();
      return Value::number(d);
    }
    case Kind::Num:
      if (t != Token::Number) not_taken();
      return Value::number(number_text(v));
    case Kind::Bool: {
      if (t == Token::True) return Value::number(1);
      if (t == Token::False) return Value::number(0);
      if (t != Token::Number) not_taken();
      double d = number_text(v);
      if (d == 1 || d == 0) return Value::number(d);
      not_taken();
    }
    case Kind::Iso:
    case Kind::IsoNull: {
      if (t != Token::String) not_taken();
      auto ms = written_iso_time(string_text(v, scratch_[k]));
      if (!ms) not_taken();
      return Value::number(*ms);
    }
    case Kind::Slot:
      break;
  }
  not_taken();
}

void RowReader::columns(std::vector<Value>& out,
                        const std::vector<std::pair<size_t, BackupField>>& overrides) {
  out.clear();
  for (size_t k = 0; k < fields_.size(); ++k) {
    // Skipped slots shift later positions: with fields Text, Slot, Int, out[1] holds field 2.
    // Overrides go by the layout index, not the position in `out`.
    if (fields_[k].kind == Kind::Slot) continue;
    const BackupField* as = nullptr;
    for (const auto& [at, f] : overrides)
      if (at == k) as = &f;
    out.push_back(field(k, as));
  }
}

std::optional<std::string> RowReader::object_text(size_t k, std::optional<std::string> fallback) {
  std::string_view v = spans_[k];
  Token t = token_of(v);
  if (t == Token::Absent || t == Token::Null) return fallback;
  // Arrays are Composite tokens too, so the first character decides.
  if (v[0] != '{') not_taken();
  auto text = stringified_json(v);
  if (!text) not_taken();
  return text;
}

}  // namespace quorva::sql::backup
