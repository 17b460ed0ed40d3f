// How the host reads a backup's document: the values as the page binds them, the JSON tokens of
// a row, and the rows of one array read by a layout's field names. A document the page would read
// otherwise is not taken (NotTaken): the page restores that one itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sql_bridge/backup_restore.h"
#include "sql_bridge/json_text.h"
#include "sql_bridge/statement.h"

namespace quorva::sql::backup {

using Kind = BackupField::Kind;

// Thrown while reading: the page reads this document itself.
struct NotTaken {};

[[noreturn]] inline void not_taken() { throw NotTaken{}; }

inline std::string ident(std::string_view name) { return "\"" + std::string(name) + "\""; }

struct Value {
  enum Type : uint8_t { Null, Real, Text };
  Type type = Null;
  // A text that outlives the rows of a statement (in the document, the stamps, the layouts);
  // any other is copied before the row waits for its statement.
  bool stable = true;
  double real = 0;
  std::string_view text;
  static Value number(double d) { return {Real, true, d == 0 ? 0.0 : d, {}}; }
  static Value string(std::string_view s, bool stable = true) { return {Text, stable, 0, s}; }
  bool is(std::string_view s) const { return type == Text && text == s; }
};

// Bound as the page's values bind: text, numbers as REAL, null.
void bind_value(Statement& s, int at, const Value& v);
// Binds the values from the first place, runs the statement and resets it.
void run_with(Statement& s, const std::vector<Value>& values);

// A JSON value as written: what kind it is, and its text.
enum class Token { Absent, Null, String, Number, True, False, Composite };

Token token_of(std::string_view v);
// The body of a string token, decoded into `scratch` when it holds an escape.
std::string_view string_text(std::string_view token, std::string& scratch);
double number_text(std::string_view token);

// A row's members found by the layout's field names; a name given twice keeps its last value.
class RowReader {
 public:
  explicit RowReader(const std::vector<BackupField>& fields) : fields_(fields), spans_(fields.size()) {
    for (const auto& f : fields) columns_ += f.kind == Kind::Slot ? 0 : 1;
    scratch_.resize(fields.size());
  }

  // Reads the object `row`; false when it is no object.
  bool read(std::string_view row);

  // The value of field `k` as the page's row reader gives it (its checks; a failing one is the
  // page's to word).
  Value field(size_t k, const BackupField* as = nullptr);

  // Every column of the row (slots left out), in layout order.
  void columns(std::vector<Value>& out, const std::vector<std::pair<size_t, BackupField>>& overrides = {});

  // A slot holding a JSON object, as the text JSON.stringify gives of it, or `fallback` when
  // absent or null.
  std::optional<std::string> object_text(size_t k, std::optional<std::string> fallback);

  std::string_view span(size_t k) const { return spans_[k]; }
  bool vat_present() const { return vat_present_; }
  size_t width() const { return columns_; }

 private:
  const std::vector<BackupField>& fields_;
  std::vector<std::string_view> spans_;
  std::vector<std::string> scratch_;
  size_t columns_ = 0;
  bool vat_present_ = false;
};

// The elements of the array `text`, each as its text; false when it is no array.
template <typename Each>
bool for_each_element(std::string_view text, Each each) {
  size_t i = json_text::skip_blanks(text, 0);
  if (i >= text.size() || text[i] != '[') return false;
  i = json_text::skip_blanks(text, i + 1);
  if (i < text.size() && text[i] == ']') return true;
  for (;;) {
    size_t end = json_text::skip_value(text, i);
    if (i >= text.size() || end <= i) not_taken();
    each(text.substr(i, end - i));
    i = json_text::skip_blanks(text, end);
    if (i < text.size() && text[i] == ',') {
      i = json_text::skip_blanks(text, i + 1);
      continue;
    }
    if (i < text.size() && text[i] == ']') return true;
    not_taken();
  }
}

}  // namespace quorva::sql::backup
