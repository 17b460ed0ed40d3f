#include "sql_bridge/sync_snapshot.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>

namespace quorva::sql {

namespace {

bool blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

size_t skip_blanks(std::string_view t, size_t i) {
  while (i < t.size() && blank(t[i])) ++i;
  return i;
}

// Past the string that opens at `i`; the text is known to be valid JSON.
size_t skip_string(std::string_view t, size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\')
      ++i;
    else if (t[i] == '"')
      return i + 1;
  }
  return t.size();
}

size_t skip_value(std::string_view t, size_t i) {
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

struct Span {
  size_t begin = 0, end = 0;
};

// The top-level members of a valid JSON object text; a name given twice keeps its last value, as
// the page's parser does. Nullopt for a name written with an escape: it is compared as written.
std::optional<std::map<std::string, Span, std::less<>>> top_level_members(std::string_view t) {
  std::map<std::string, Span, std::less<>> out;
  size_t i = skip_blanks(t, 0);
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  i = skip_blanks(t, i + 1);
  while (i < t.size() && t[i] == '"') {
    size_t key_end = skip_string(t, i);
    std::string_view key = t.substr(i + 1, key_end - i - 2);
    if (key.find('\\') != std::string_view::npos) return std::nullopt;
    i = skip_blanks(t, key_end) + 1;  // past the colon
    size_t start = skip_blanks(t, i);
    size_t end = skip_value(t, start);
    out[std::string(key)] = {start, end};
    i = skip_blanks(t, end);
    if (i < t.size() && t[i] == ',') i = skip_blanks(t, i + 1);
  }
  return out;
}

bool is_one(const Json& v) { return v.is_number() && v.get<double>() == 1.0; }

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_field_name(const std::string& s) {
  if (s.empty() || !(s[0] == '_' || (s[0] >= 'a' && s[0] <= 'z'))) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

const SnapshotTable* rule_of(const SnapshotRules& rules, std::string_view name) {
  for (const auto& t : rules.tables)
    if (t.name == name) return &t;
  return nullptr;
}

long index_of(const Json& columns, std::string_view name) {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].get_ref<const std::string&>() == name) return static_cast<long>(i);
  return -1;
}

bool is_book(const Json& v, const std::string& book_id) {
  return v.is_string() && v.get_ref<const std::string&>() == book_id;
}

// As the page's check of a snapshot's rows: known tables and columns, plain values, every row
// in this book, every link naming a row of the snapshot. Ids must be texts here.
bool check_rows(const Json& v, const std::string& book_id, const SnapshotRules& rules,
                std::vector<std::string>& link_ids) {
  if (!v.is_object()) return false;
  const Json* version = member(v, "version");
  const Json* tables = member(v, "tables");
  if (!version || !is_one(*version) || !tables || !tables->is_object()) return false;
  std::map<std::string, std::unordered_set<std::string>, std::less<>> ids;
  for (const auto& [name, t] : tables->items()) {
    const SnapshotTable* rule = rule_of(rules, name);
    if (!rule || !t.is_object()) return false;
    const Json* columns = member(t, "columns");
    const Json* rows = member(t, "rows");
    if (!columns || !rows || !columns->is_array() || !rows->is_array()) return false;
    std::unordered_set<std::string> seen;
    for (const Json& c : *columns) {
      if (!c.is_string()) return false;
      const std::string& name_of = c.get_ref<const std::string&>();
      if (std::find(rule->columns.begin(), rule->columns.end(), name_of) == rule->columns.end()) return false;
      if (!seen.insert(name_of).second) return false;
    }
    long id_at = index_of(*columns, "id");
    if (id_at < 0) return false;
    auto& table_ids = ids[name];
    for (const Json& r : *rows) {
      if (!r.is_array() || r.size() != columns->size()) return false;
      for (const Json& x : r) {
        if (x.is_null() || x.is_string()) continue;
        if (!x.is_number() || (x.is_number_float() && !std::isfinite(x.get<double>()))) return false;
      }
      const Json& id = r[static_cast<size_t>(id_at)];
      if (!id.is_string()) return false;
      table_ids.insert(id.get<std::string>());
    }
  }
  if (const Json* book = member(*tables, "book")) {
    const Json& rows = (*book)["rows"];
    long id_at = index_of((*book)["columns"], "id");
    if (rows.size() != 1 || !is_book(rows[0][static_cast<size_t>(id_at)], book_id)) return false;
  }
  for (const auto& [name, t] : tables->items()) {
    const Json& columns = t["columns"];
    const Json& rows = t["rows"];
    const SnapshotTable& rule = *rule_of(rules, name);
    long book_at = index_of(columns, "book_id");
    if (book_at >= 0) {
      for (const Json& r : rows)
        if (!is_book(r[static_cast<size_t>(book_at)], book_id)) return false;
    }
    if (name == "cross_book_transfer_link") {
      long s = index_of(columns, "source_book_id");
      long d = index_of(columns, "target_book_id");
      long id_at = index_of(columns, "id");
      for (const Json& r : rows) {
        bool ours = (s >= 0 && is_book(r[static_cast<size_t>(s)], book_id)) ||
                    (d >= 0 && is_book(r[static_cast<size_t>(d)], book_id));
        if (!ours) return false;
        link_ids.push_back(r[static_cast<size_t>(id_at)].get<std::string>());
      }
    }
    if (!rule.parent.empty() && index_of(columns, rule.parent) < 0) return false;
    if (rule.book_column && book_at < 0) return false;
    static const std::unordered_set<std::string> kNone;
    for (const auto& [column, target] : rule.links) {
      long at = index_of(columns, column);
      if (at < 0) continue;
      auto known = ids.find(target);
      const auto& targets = known == ids.end() ? kNone : known->second;
      for (const Json& r : rows) {
        const Json& x = r[static_cast<size_t>(at)];
        if (x.is_null()) {
          if (column == rule.parent) return false;
        } else if (!x.is_string() || !targets.count(x.get_ref<const std::string&>())) {
          return false;
        }
      }
    }
  }
  return true;
}

// As the page's check of the clocks: field names, known tables, entries of row, clock and the
// index of a set.
bool check_clocks(const Json& v, const SnapshotRules& rules) {
  if (!v.is_object()) return false;
  const Json* version = member(v, "version");
  const Json* sets = member(v, "sets");
  const Json* tables = member(v, "tables");
  if (!version || !is_one(*version) || !sets || !sets->is_array() || !tables || !tables->is_object())
    return false;
  for (const Json& set : *sets) {
    if (!set.is_array()) return false;
    for (const Json& f : set)
      if (!f.is_string() || !is_field_name(f.get_ref<const std::string&>())) return false;
  }
  for (const auto& [name, entries] : tables->items()) {
    if (std::find(rules.clock_tables.begin(), rules.clock_tables.end(), name) == rules.clock_tables.end())
      return false;
    if (!entries.is_array()) return false;
    for (const Json& e : entries) {
      if (!e.is_array() || e.size() < 3 || !e[0].is_string() || !e[1].is_string()) return false;
      // An integer as written: the clock statement takes it into a path.
      if (!e[2].is_number_integer()) return false;
      if (e[2].is_number_unsigned() ? e[2].get<uint64_t>() >= sets->size()
                                    : e[2].get<int64_t>() < 0 || e[2].get<uint64_t>() >= sets->size())
        return false;
    }
  }
  return true;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

constexpr size_t kRowsPerStatement = 200;

}  // namespace

std::optional<std::string> inflate_gzip(std::string_view gz, size_t max_bytes) {
  if (gz.size() < 18 || static_cast<unsigned char>(gz[0]) != 0x1f ||
      static_cast<unsigned char>(gz[1]) != 0x8b)
    return std::nullopt;
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  std::string out;
  // The trailer's length as a hint only: a lying one must not reserve much.
  size_t n = gz.size();
  size_t declared = static_cast<unsigned char>(gz[n - 4]) | static_cast<unsigned char>(gz[n - 3]) << 8 |
                    static_cast<unsigned char>(gz[n - 2]) << 16 |
                    size_t{static_cast<unsigned char>(gz[n - 1])} << 24;
  out.reserve(std::min({declared, max_bytes, 64 * n}));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  char buffer[1 << 16];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buffer, sizeof buffer - z.avail_out);
    if (out.size() > max_bytes) rc = Z_MEM_ERROR;
  }
  // zlib checks the trailer's checksum and length; bytes after the member are not read here.
  bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

std::optional<SyncSnapshot> read_sync_snapshot(std::string_view text, const std::string& book_id,
                                               const SnapshotRules& rules) {
  // The page's decoder drops a leading byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!valid_json(text.data(), text.size(), kMaxSnapshotDepth)) return std::nullopt;
  auto members = top_level_members(text);
  if (!members) return std::nullopt;
  auto span_of = [&](std::string_view key) -> std::optional<std::string_view> {
    auto it = members->find(key);
    if (it == members->end()) return std::nullopt;
    return text.substr(it->second.begin, it->second.end - it->second.begin);
  };
  auto format = span_of("format");
  if (!format || *format != "\"quorva\"") return std::nullopt;
  if (auto version = span_of("format_version")) {
    std::string_view v = *version;
    if (v.size() < 3 || v.front() != '"' || v.back() != '"') return std::nullopt;
    v = v.substr(1, v.size() - 2);
    // 1, 1.0, 1.2.3: "1" then groups of "." and digits.
    if (v.empty() || v[0] != '1') return std::nullopt;
    for (size_t i = 1; i < v.size(); ++i) {
      if (v[i] == '.') {
        if (i + 1 >= v.size() || v[i + 1] < '0' || v[i + 1] > '9') return std::nullopt;
      } else if (v[i] < '0' || v[i] > '9' || i == 1) {
        return std::nullopt;
      }
    }
  }
  auto rows_text = span_of("sync_rows");
  auto clocks_text = span_of("sync_field_clocks");
  if (!rows_text || !clocks_text) return std::nullopt;
  SyncSnapshot out;
  out.rows = Json::parse(rows_text->begin(), rows_text->end(), nullptr, false);
  out.clocks = Json::parse(clocks_text->begin(), clocks_text->end(), nullptr, false);
  if (out.rows.is_discarded() || out.clocks.is_discarded()) return std::nullopt;
  if (!check_rows(out.rows, book_id, rules, out.link_ids) || !check_clocks(out.clocks, rules))
    return std::nullopt;
  return out;
}

void write_sync_snapshot(Connection& conn, const SyncSnapshot& snapshot, const std::string& book_id,
                         const std::string& device_id, const SnapshotRules& rules,
                         std::string_view clock_query) {
  const Json& tables = snapshot.rows["tables"];
  Json main_account;
  for (const SnapshotTable& rule : rules.tables) {
    auto it = tables.find(rule.name);
    if (it == tables.end()) continue;
    const Json& columns = (*it)["columns"];
    const Json& rows = (*it)["rows"];
    if (rows.empty()) continue;
    std::string names, marks, updates;
    for (size_t i = 0; i < columns.size(); ++i) {
      const std::string& c = columns[i].get_ref<const std::string&>();
      names += (i ? ", " : "") + quoted(c);
      marks += i ? ", ?" : "?";
      if (c != "id") updates += (updates.empty() ? "" : ", ") + quoted(c) + " = excluded." + quoted(c);
    }
    const bool book = rule.name == "book";
    const bool link = rule.name == "cross_book_transfer_link";
    // The book's own rows are gone after the wipe: an id still taken belongs to another book, and
    // the insert fails rather than take that row over.
    std::string tail;
    if (book && !updates.empty()) tail = " ON CONFLICT DO UPDATE SET " + updates;
    if (link && !updates.empty())
      tail =
          " ON CONFLICT DO UPDATE SET " + updates + R"( WHERE "source_book_id" = ? OR "target_book_id" = ?)";
    const std::string head = "INSERT INTO " + quoted(rule.name) + " (" + names + ") VALUES ";
    const std::string tuple = "(" + marks + ")";
    long main_at = book ? index_of(columns, "main_account_id") : -1;
    // Many rows a statement: each statement of a transaction keeps its own journal of the pages
    // it changes, which a statement per row would write for every row.
    for (size_t at = 0; at < rows.size(); at += kRowsPerStatement) {
      size_t n = std::min(kRowsPerStatement, rows.size() - at);
      std::string sql = head;
      Json values = Json::array();
      for (size_t i = 0; i < n; ++i) {
        sql += i ? ", " + tuple : tuple;
        const Json& r = rows[at + i];
        for (size_t c = 0; c < r.size(); ++c) {
          if (static_cast<long>(c) == main_at) {
            main_account = r[c];
            values.push_back(nullptr);
          } else {
            values.push_back(r[c]);
          }
        }
      }
      sql += tail;
      if (link && !updates.empty()) {
        values.push_back(book_id);
        values.push_back(book_id);
      }
      conn.run(sql, values);
    }
    if (rule.name == "account" && !main_account.is_null()) {
      conn.run(R"(UPDATE "book" SET "main_account_id" = ? WHERE "id" = ?)",
               Json::array({main_account, book_id}));
    }
  }
  const std::string sets = snapshot.clocks["sets"].dump();
  constexpr size_t kEntries = 20'000;
  for (const auto& [table, entries] : snapshot.clocks["tables"].items()) {
    for (size_t i = 0; i < entries.size(); i += kEntries) {
      Json part = Json::array();
      for (size_t j = i; j < std::min(entries.size(), i + kEntries); ++j) part.push_back(entries[j]);
      conn.run(clock_query, Json::array({table, device_id, part.dump(), sets}));
    }
  }
}

}  // namespace quorva::sql
