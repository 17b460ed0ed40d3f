#include "sql_bridge/sync_snapshot.h"

#include <glib.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "shell/log.h"
#include "sql_bridge/host_gzip.h"
#include "sql_bridge/statement.h"

namespace quorva::sql {

namespace {

using Cell = SnapshotReading::Cell;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The document is walked with the bridge's JSON scanner.
using json_text::Cursor;
using json_text::member;
using json_text::Members;
using json_text::members_of;
using json_text::number_of;
using json_text::skip_blanks;
using json_text::skip_value;
using json_text::unescape;

bool is_one(std::string_view t) {
  auto v = number_of(t);
  return v && *v == 1.0;
}

bool is_field_name(std::string_view s) {
  if (s.empty() || !(s[0] == '_' || (s[0] >= 'a' && s[0] <= 'z'))) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// A clock as the page writes one: 16 hexadecimal digits, 4 more, and an 8-character device tag,
// joined by colons. Anything else would sort where no device's clock can follow it.
bool is_clock_text(std::string_view s) {
  if (s.size() != 30 || s[16] != ':' || s[21] != ':') return false;
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  auto tag = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  for (size_t i = 0; i < 16; ++i)
    if (!hex(s[i])) return false;
  for (size_t i = 17; i < 21; ++i)
    if (!hex(s[i])) return false;
  for (size_t i = 22; i < 30; ++i)
    if (!tag(s[i])) return false;
  return true;
}

// The statements of the page's clock query, one by one: each is bound with the same values.
std::vector<std::string> statements_of(std::string_view sql) {
  std::vector<std::string> out;
  std::string statement;
  for (char c : sql) {
    statement += c;
    if (c == ';' && sqlite3_complete(statement.c_str())) out.push_back(std::exchange(statement, {}));
  }
  if (statement.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(std::move(statement));
  return out;
}

constexpr std::string_view kLinkTable = "cross_book_transfer_link";
// Rows a statement and a batch: each statement of a transaction keeps its own journal of the
// pages it changes, which a statement per row would write for every row.
constexpr size_t kBatchRows = 200;
// Clock entries one statement carries: a large book's clocks go in several parts.
constexpr size_t kClockEntries = 20'000;

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

bool is_text(const Cell& c, std::string_view s) {
  return c.kind == Cell::Text && std::string_view(c.text, c.size) == s;
}

// Bound as the page binds the cell: text, numbers as REAL, null.
void bind_cell(Statement& s, int at, const Cell& c) {
  if (c.kind == Cell::Text)
    s.bind_text(at, std::string_view(c.text, c.size));
  else if (c.kind == Cell::Real)
    s.bind_real(at, c.real);
  else
    s.bind_null(at);
}

}  // namespace

SnapshotReading::SnapshotReading(std::string_view gz, const std::string& book_id, const SnapshotRules& rules,
                                 size_t max_inflated_bytes)
    : gz_(gz), book_id_(book_id), rules_(rules), max_inflated_(max_inflated_bytes), started_(Clock::now()) {
  tables_.resize(rules_.tables.size());
  for (size_t i = 0; i < rules_.tables.size(); ++i) tables_[i].rule = &rules_.tables[i];
  reader_ = std::thread([this] { read(); });
}

SnapshotReading::~SnapshotReading() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  if (reader_.joinable()) reader_.join();
}

void SnapshotReading::read() {
  bool taken = false;
  std::exception_ptr failure;
  try {
    taken = read_document();
  } catch (...) {
    failure = std::current_exception();
  }
  // The check of the whole document runs beside the reading; its answer is part of the verdict.
  if (validator_.joinable()) validator_.join();
  std::lock_guard lock(mutex_);
  failure_ = failure;
  verdict_ = failure ? Verdict::Failed : taken && valid_ ? Verdict::Taken : Verdict::Refused;
  changed_.notify_all();
}

std::string_view SnapshotReading::keep(std::string decoded) {
  return decoded_.emplace_back(std::move(decoded));
}

bool SnapshotReading::read_document() {
  auto t0 = Clock::now();
  {
    auto text = inflate_gzip(gz_, max_inflated_);
    if (!text) return false;
    text_ = std::move(*text);
  }
  times_.inflate = ms_since(t0);
  t0 = Clock::now();
  std::string_view text = text_;
  // The page's decoder drops a leading byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // JSON within the depth limit, all of it UTF-8 (the page's parser refuses other bytes in the
  // parts read here; elsewhere they would be replaced, so such a document is left to the page).
  validator_ = std::thread([this, text] {
    valid_ = valid_json(text.data(), text.size(), kMaxSnapshotDepth) &&
             g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
  });
  auto members = members_of(text);
  if (!members) return false;
  auto format = member(*members, "format");
  if (!format || *format != "\"quorva\"") return false;
  if (auto version = member(*members, "format_version")) {
    std::string_view v = *version;
    if (v.size() < 3 || v.front() != '"' || v.back() != '"') return false;
    v = v.substr(1, v.size() - 2);
    // 1, 1.0, 1.2.3: "1" then groups of "." and digits.
    if (v.empty() || v[0] != '1') return false;
    for (size_t i = 1; i < v.size(); ++i) {
      if (v[i] == '.') {
        if (i + 1 >= v.size() || v[i + 1] < '0' || v[i + 1] > '9') return false;
      } else if (v[i] < '0' || v[i] > '9' || i == 1) {
        return false;
      }
    }
  }
  auto rows = member(*members, "sync_rows");
  auto clocks = member(*members, "sync_field_clocks");
  if (!rows || !clocks) return false;
  bool held = read_rows(*rows) && read_clocks(*clocks) && links_hold();
  times_.read = ms_since(t0);
  return held;
}

// As the page's check of a snapshot's rows: known tables and columns, plain values, every row
// in this book, every link naming a row of the snapshot (checked at the end, in links_hold).
// Ids must be texts here. Tables are read in the rules' order, so the writer can start on the
// first while the rest is read.
bool SnapshotReading::read_rows(std::string_view span) {
  auto rows = members_of(span);
  if (!rows) return false;
  auto version = member(*rows, "version");
  auto tables_text = member(*rows, "tables");
  if (!version || !is_one(*version) || !tables_text) return false;
  auto tables = members_of(*tables_text);
  if (!tables) return false;
  std::vector<std::string_view> spans(tables_.size());
  for (const auto& [member, t] : *tables) {
    // Named again: a lambda may not capture a structured binding before C++20 in every compiler.
    const std::string_view name = member;
    auto rule =
        std::find_if(tables_.begin(), tables_.end(), [&](const Table& x) { return x.rule->name == name; });
    if (rule == tables_.end()) return false;
    spans[static_cast<size_t>(rule - tables_.begin())] = t;
  }
  for (size_t i = 0; i < tables_.size(); ++i) {
    if (spans[i].empty()) {
      std::lock_guard lock(mutex_);
      tables_[i].done = true;
      changed_.notify_all();
      continue;
    }
    if (!read_table(tables_[i], spans[i])) return false;
  }
  return true;
}

bool SnapshotReading::read_table(Table& table, std::string_view span) {
  const SnapshotTable& rule = *table.rule;
  auto parts = members_of(span);
  if (!parts) return false;
  auto columns_text = member(*parts, "columns");
  auto rows_text = member(*parts, "rows");
  if (!columns_text || !rows_text) return false;
  std::vector<std::string> columns;
  {
    Cursor c{*columns_text};
    if (!c.eat('[')) return false;
    if (!c.eat(']')) {
      do {
        std::string name;
        if (!c.text(name)) return false;
        if (std::find(rule.columns.begin(), rule.columns.end(), name) == rule.columns.end()) return false;
        if (std::find(columns.begin(), columns.end(), name) != columns.end()) return false;
        columns.push_back(std::move(name));
      } while (c.eat(','));
      if (!c.eat(']')) return false;
    }
    if (!c.at_end()) return false;
  }
  auto at = [&](std::string_view name) -> long {
    auto it = std::find(columns.begin(), columns.end(), name);
    return it == columns.end() ? -1 : static_cast<long>(it - columns.begin());
  };
  const long id_at = at("id");
  const long book_at = at("book_id");
  if (id_at < 0) return false;
  if (!rule.parent.empty() && at(rule.parent) < 0) return false;
  if (rule.book_column && book_at < 0) return false;
  const bool link = rule.name == kLinkTable;
  const long source_at = link ? at("source_book_id") : -1;
  const long target_at = link ? at("target_book_id") : -1;
  const size_t width = columns.size();
  {
    std::lock_guard lock(mutex_);
    table.columns = columns;
    table.present = true;
  }
  std::vector<std::string> link_ids;
  size_t count = 0;
  std::vector<Cell> batch;
  auto hand_over = [&] {
    std::lock_guard lock(mutex_);
    if (!batch.empty()) table.batches.push_back(std::move(batch));
    batch = {};
    changed_.notify_all();
    return !stop_;
  };
  Cursor c{*rows_text};
  if (!c.eat('[')) return false;
  if (!c.eat(']')) {
    do {
      if (!c.eat('[')) return false;
      size_t first = batch.size();
      if (batch.empty()) batch.reserve(kBatchRows * width);
      for (size_t k = 0; k < width; ++k) {
        if (k && !c.eat(',')) return false;
        Cell cell;
        char next = c.next();
        std::string_view token;
        bool escaped = false;
        if (next == '"') {
          if (!c.string(token, escaped)) return false;
          if (escaped) {
            auto plain = unescape(token);
            if (!plain) return false;
            token = keep(std::move(*plain));
          }
          cell.kind = Cell::Text;
          cell.text = token.data();
          cell.size = static_cast<uint32_t>(token.size());
        } else if (c.null()) {
          cell.kind = Cell::Null;
        } else if (c.number(token)) {
          auto v = number_of(token);
          if (!v || !std::isfinite(*v)) return false;
          cell.kind = Cell::Real;
          cell.real = *v;
        } else {
          return false;
        }
        batch.push_back(cell);
      }
      if (!c.eat(']')) return false;
      const Cell* row = batch.data() + first;
      if (row[id_at].kind != Cell::Text) return false;
      if (book_at >= 0 && !is_text(row[book_at], book_id_)) return false;
      if (link) {
        bool ours = (source_at >= 0 && is_text(row[source_at], book_id_)) ||
                    (target_at >= 0 && is_text(row[target_at], book_id_));
        if (!ours) return false;
        link_ids.emplace_back(row[id_at].text, row[id_at].size);
      }
      ++count;
      if (batch.size() == kBatchRows * width && !hand_over()) return false;
    } while (c.eat(','));
    if (!c.eat(']')) return false;
  }
  if (!c.at_end()) return false;
  if (rule.name == "book") {
    // The book's own row, and no other.
    if (count != 1 || !is_text(table.batches.empty() ? batch[id_at] : table.batches.front()[id_at], book_id_))
      return false;
  }
  std::lock_guard lock(mutex_);
  if (!batch.empty()) table.batches.push_back(std::move(batch));
  table.link_ids = std::move(link_ids);
  table.done = true;
  changed_.notify_all();
  return !stop_;
}

// Every link names a row of the snapshot (it holds every row of the book), and a parent link is
// never empty.
bool SnapshotReading::links_hold() {
  std::unordered_map<std::string_view, std::unordered_set<std::string_view>> ids;
  for (const Table& t : tables_) {
    if (!t.present) continue;
    long id_at = std::find(t.columns.begin(), t.columns.end(), "id") - t.columns.begin();
    auto& set = ids[t.rule->name];
    for (const auto& batch : t.batches)
      for (size_t r = 0; r < batch.size(); r += t.columns.size())
        set.emplace(batch[r + id_at].text, batch[r + id_at].size);
  }
  static const std::unordered_set<std::string_view> kNone;
  for (const Table& t : tables_) {
    if (!t.present) continue;
    for (const auto& [column, target] : t.rule->links) {
      auto it = std::find(t.columns.begin(), t.columns.end(), column);
      if (it == t.columns.end()) continue;
      size_t at = static_cast<size_t>(it - t.columns.begin());
      auto known = ids.find(target);
      const auto& targets = known == ids.end() ? kNone : known->second;
      for (const auto& batch : t.batches) {
        for (size_t r = 0; r < batch.size(); r += t.columns.size()) {
          const Cell& x = batch[r + at];
          if (x.kind == Cell::Null) {
            if (column == t.rule->parent) return false;
          } else if (x.kind != Cell::Text || !targets.count(std::string_view(x.text, x.size))) {
            return false;
          }
        }
      }
    }
  }
  return true;
}

// As the page's check of the clocks: field names, known tables, entries of row, clock and the
// index of a set. Each table's entries go to the writer in parts, as compact JSON for the page's
// clock statement.
bool SnapshotReading::read_clocks(std::string_view span) {
  auto clocks = members_of(span);
  if (!clocks) return false;
  auto version = member(*clocks, "version");
  auto sets_text = member(*clocks, "sets");
  auto tables_text = member(*clocks, "tables");
  if (!version || !is_one(*version) || !sets_text || !tables_text) return false;
  std::string sets = "[";
  size_t set_count = 0;
  {
    Cursor c{*sets_text};
    if (!c.eat('[')) return false;
    if (!c.eat(']')) {
      do {
        if (!c.eat('[')) return false;
        sets += set_count++ ? ",[" : "[";
        if (!c.eat(']')) {
          bool first = true;
          do {
            std::string name;
            if (!c.text(name)) return false;
            if (!is_field_name(name)) return false;
            sets += first ? "\"" : ",\"";
            sets += name;
            sets += '"';
            first = false;
          } while (c.eat(','));
          if (!c.eat(']')) return false;
        }
        sets += ']';
      } while (c.eat(','));
      if (!c.eat(']')) return false;
    }
    if (!c.at_end()) return false;
    sets += ']';
  }
  auto tables = members_of(*tables_text);
  if (!tables) return false;
  for (const auto& [name, entries_text] : *tables) {
    if (std::find(rules_.clock_tables.begin(), rules_.clock_tables.end(), name) == rules_.clock_tables.end())
      return false;
  }
  {
    std::lock_guard lock(mutex_);
    sets_ = std::move(sets);
  }
  for (const auto& [member, entries_text] : *tables) {
    const std::string_view name = member;
    std::string part;
    size_t in_part = 0;
    auto hand_over = [&] {
      std::lock_guard lock(mutex_);
      if (in_part) clock_parts_.push_back({std::string(name), part + "]"});
      part.clear();
      in_part = 0;
      changed_.notify_all();
      return !stop_;
    };
    Cursor c{entries_text};
    if (!c.eat('[')) return false;
    if (!c.eat(']')) {
      do {
        if (!c.eat('[')) return false;
        std::string_view row, hlc, set;
        bool escaped = false;
        // Written as they are: the clock statement reads the escapes itself.
        if (!c.string(row, escaped) || (escaped && !unescape(row))) return false;
        if (!c.eat(',') || !c.string(hlc, escaped) || escaped || !is_clock_text(hlc)) return false;
        if (!c.eat(',') || !c.number(set)) return false;
        // An integer as written: the clock statement takes it into a path.
        if (set.find_first_of(".eE") != std::string_view::npos) return false;
        uint64_t index = 0;
        if (set == "-0") {
          set = "0";
        } else {
          auto [end, ec] = std::from_chars(set.data(), set.data() + set.size(), index);
          if (ec != std::errc() || end != set.data() + set.size() || index >= set_count) return false;
        }
        // Whatever follows in the entry is not read.
        while (c.eat(',')) {
          c.i = skip_blanks(c.t, c.i);
          if (c.i >= c.t.size()) return false;
          c.i = skip_value(c.t, c.i);
        }
        if (!c.eat(']')) return false;
        part += in_part ? ",[\"" : "[[\"";
        part += row;
        part += "\",\"";
        part += hlc;
        part += "\",";
        part += set;
        part += ']';
        if (++in_part == kClockEntries && !hand_over()) return false;
      } while (c.eat(','));
      if (!c.eat(']')) return false;
    }
    if (!c.at_end() || !hand_over()) return false;
  }
  std::lock_guard lock(mutex_);
  clocks_done_ = true;
  changed_.notify_all();
  return true;
}

template <typename Ready>
bool SnapshotReading::wait_for(std::unique_lock<std::mutex>& lock, Ready ready) {
  auto t0 = Clock::now();
  changed_.wait(lock, [&] { return ready() || verdict_ != Verdict::Reading; });
  times_.waited += ms_since(t0);
  if (verdict_ == Verdict::Failed) std::rethrow_exception(failure_);
  return verdict_ != Verdict::Refused;
}

bool SnapshotReading::write_table(Connection& conn, size_t at, std::optional<Cell>& main_account) {
  Table& table = tables_[at];
  const SnapshotTable& rule = *table.rule;
  const std::vector<std::string>& columns = table.columns;
  const size_t width = columns.size();
  std::string names, marks, updates;
  for (size_t i = 0; i < width; ++i) {
    const std::string& c = columns[i];
    names += (i ? ", " : "") + quoted(c);
    marks += i ? ", ?" : "?";
    if (c != "id") updates += (updates.empty() ? "" : ", ") + quoted(c) + " = excluded." + quoted(c);
  }
  const bool book = rule.name == "book";
  const bool link = rule.name == kLinkTable;
  // The book's own rows are gone after the wipe: an id still taken belongs to another book, and
  // the insert fails rather than take that row over.
  std::string tail;
  if (book && !updates.empty()) tail = " ON CONFLICT DO UPDATE SET " + updates;
  if (link && !updates.empty())
    tail = " ON CONFLICT DO UPDATE SET " + updates + R"( WHERE "source_book_id" = ? OR "target_book_id" = ?)";
  const bool scoped = link && !updates.empty();
  long main_at = -1;
  if (book) {
    auto it = std::find(columns.begin(), columns.end(), "main_account_id");
    if (it != columns.end()) main_at = it - columns.begin();
  }
  auto sql_for = [&](size_t n) {
    std::string sql = "INSERT INTO " + quoted(rule.name) + " (" + names + ") VALUES ";
    for (size_t i = 0; i < n; ++i) sql += (i ? ", (" : "(") + marks + ")";
    return sql + tail;
  };
  std::optional<Statement> full;
  size_t taken = 0;
  for (;;) {
    const std::vector<Cell>* batch = nullptr;
    {
      std::unique_lock lock(mutex_);
      if (!wait_for(lock, [&] { return table.batches.size() > taken || table.done; })) return false;
      if (table.batches.size() > taken) batch = &table.batches[taken++];
    }
    if (!batch) return true;
    size_t n = batch->size() / width;
    std::optional<Statement> part;
    if (n == kBatchRows && !full)
      full.emplace(conn.handle(), sql_for(n), database_failure(conn.handle()), Statement::Use::Long);
    if (n != kBatchRows)
      part.emplace(conn.handle(), sql_for(n), database_failure(conn.handle()), Statement::Use::Long);
    Statement& s = n == kBatchRows ? *full : *part;
    int p = 1;
    for (size_t i = 0; i < batch->size(); ++i, ++p) {
      if (static_cast<long>(i % width) == main_at) {
        main_account = (*batch)[i];
        bind_cell(s, p, Cell{});
      } else {
        bind_cell(s, p, (*batch)[i]);
      }
    }
    if (scoped) {
      s.bind_copy(p++, book_id_);
      s.bind_copy(p++, book_id_);
    }
    s.run();
  }
}

bool SnapshotReading::write(Connection& conn, const std::string& device_id, std::string_view clock_query,
                            SnapshotStatement link_clear) {
  try {
    auto t0 = Clock::now();
    std::optional<Cell> main_account;
    bool links_cleared = false;
    auto clear_links = [&](const std::vector<std::string>& ids) {
      Json values = *link_clear.values;
      if (!values.empty()) values.back() = Json(ids).dump();
      conn.run(link_clear.query, values);
      links_cleared = true;
    };
    for (size_t i = 0; i < tables_.size(); ++i) {
      Table& table = tables_[i];
      {
        std::unique_lock lock(mutex_);
        // The links' clocks are cleared by the ids they bring, before the links are written; no
        // earlier statement touches the links or their clocks, so this is as if done first.
        bool link = table.rule->name == kLinkTable;
        if (!wait_for(lock, [&] { return link ? table.done : table.present || table.done; })) return false;
        if (link) {
          std::vector<std::string> ids = table.link_ids;
          lock.unlock();
          clear_links(ids);
          lock.lock();
        }
        if (!table.present) continue;
      }
      if (!write_table(conn, i, main_account)) return false;
      if (table.rule->name == "account" && main_account && main_account->kind != Cell::Null) {
        bool any = false;
        {
          std::lock_guard lock(mutex_);
          any = !table.batches.empty();
        }
        if (any) {
          Statement s(conn.handle(), R"(UPDATE "book" SET "main_account_id" = ? WHERE "id" = ?)",
                      database_failure(conn.handle()), Statement::Use::Long);
          bind_cell(s, 1, *main_account);
          s.bind_copy(2, book_id_);
          s.run();
        }
      }
    }
    if (!links_cleared) clear_links({});
    times_.rows = ms_since(t0);
    t0 = Clock::now();
    std::string sets;
    const std::vector<std::string> clock_statements = statements_of(clock_query);
    for (;;) {
      ClockPart part;
      {
        std::unique_lock lock(mutex_);
        if (!wait_for(lock, [&] { return !clock_parts_.empty() || clocks_done_; })) return false;
        if (clock_parts_.empty()) break;
        part = std::move(clock_parts_.front());
        clock_parts_.pop_front();
        if (sets.empty()) sets = sets_;
      }
      const Json values = Json::array({std::move(part.table), device_id, std::move(part.entries), sets});
      for (const std::string& statement : clock_statements) conn.run(statement, values);
    }
    times_.clocks = ms_since(t0);
    std::unique_lock lock(mutex_);
    if (!wait_for(lock, [] { return false; })) return false;
    log::info("sql: sync snapshot of " + std::to_string(text_.size()) + " bytes written in " +
              std::to_string(std::lround(ms_since(started_))) + " ms (inflate " +
              std::to_string(std::lround(times_.inflate)) + ", read " +
              std::to_string(std::lround(times_.read)) + ", rows " +
              std::to_string(std::lround(times_.rows)) + ", clocks " +
              std::to_string(std::lround(times_.clocks)) + ", writer waiting " +
              std::to_string(std::lround(times_.waited)) + ")");
    return true;
  } catch (...) {
    // A snapshot the reading refuses is answered as refused, even when the database stopped
    // first (a link to a missing row, a row of another book's id).
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return verdict_ != Verdict::Reading; });
    if (verdict_ == Verdict::Refused) return false;
    throw;
  }
}

}  // namespace quorva::sql
