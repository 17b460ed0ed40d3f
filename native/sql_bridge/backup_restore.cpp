/*
 * Restores one book from a gzip-compressed JSON backup into the SQLite database.
 * write_backup_document inflates the container and checks the text on a second thread, while a
 * Restore object reads the same text and writes the rows. Restore first sorts the rows by book and
 * collects their ids, then writes the tables in order, checking references against those ids. Rows
 * stay views into the inflated text, so that text must outlive the Restore. A document it will not
 * take ends in not_taken and an empty result, possibly after some statements have run, so the
 * caller has to undo those.
 */
#include "sql_bridge/backup_restore.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <unordered_set>

#include "backup_inserts.h"
#include "backup_rows.h"
#include "search_text/search_text.h"
#include "sql_bridge/host_gzip.h"
#include "sql_bridge/iso_time.h"
#include "sql_bridge/json_text.h"
#include "sql_bridge/sync_snapshot.h"

namespace quorva::sql {

namespace {

using namespace backup;
using json_text::member;
using json_text::members_of;

// The order must match stamps_: with_sync appends these names and append_stamps the values, and
// the two are paired only by position.
const char* const kSyncColumns[] = {"deleted_at", "hlc", "device_id", "actor_member_id"};
// These book columns are written or left alone as a group, together with main_account_id;
// write_book decides which.
const char* const kPassport[] = {"legal_name", "inn",         "ogrn",     "kpp",
                                 "tax_regime", "vat_enabled", "bank_bik", "bank_account"};

// The arrays whose rows name their book, in the page's order.
const char* const kOwnedArrays[] = {
    "book_memberships", "account_groups",         "accounts",       "categories",     "tags",
    "counterparties",   "recurring_transactions", "import_batches", "transfer_links", "transactions",
    "budgets",          "cashback_rules"};
// The other arrays the restore writes, each read once.
const char* const kOtherArrays[] = {"currencies",
                                    "members",
                                    "transaction_splits",
                                    "transaction_tags",
                                    "attachments",
                                    "budget_categories",
                                    "budget_tags",
                                    "budget_counterparties",
                                    "import_records",
                                    "planned_transaction_links",
                                    "cross_book_transfer_links"};
// Reports a restore makes as it goes, at most this many.
constexpr int64_t kProgressSteps = 100;

// ---- the restore

using Row = std::vector<Value>;

// Row ids, looked up by the text a row holds without a copy of it.
struct IdHash {
  using is_transparent = void;
  // Stored strings and looked-up views both hash through this one overload, so equal text gives
  // equal hashes. The transparent std::equal_to<> in IdSet is the other half that a lookup by view
  // needs.
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using IdSet = std::unordered_set<std::string, IdHash, std::equal_to<>>;

// Holds the state of one restore and is meant for a single run: the row lists, id sets and
// progress counters are filled once and never reset. A row that breaks a rule leaves through
// not_taken, which abandons the whole document and not just that row.
class Restore {
 public:
  // The connection, book id, layouts and progress callback are kept as references, and the stamps
  // and members refer to text owned by the caller, so all the arguments must outlive the object.
  Restore(Connection& conn, std::string_view doc, const std::string& book, const BackupLayouts& layouts,
          const BackupStamps& stamps, const RestoreProgress& progress)
      : conn_(conn), book_(book), layouts_(layouts), progress_(progress) {
    auto members = members_of(doc);
    if (!members) not_taken();
    members_ = std::move(*members);
    // The first stamp is null and lands in deleted_at, so every row written is a live one,
    // whatever the document says about it.
    stamps_ = {Value{}, Value::string(stamps.hlc), Value::string(stamps.device_id),
               stamps.actor_member_id ? Value::string(*stamps.actor_member_id) : Value{}};
  }

  // Returns the rows handed to the inserts, with the book itself counted as one; currencies and
  // members are left out of the count. Up to the reading of the current main account nothing is
  // written, so a refusal there leaves the database as it was. The row checks after that can
  // refuse in the middle of the writing.
  int64_t run(const std::vector<BatchStatement>& wipe) {
    check_head();
    std::string_view book_row = find_book();
    // All id sets are complete before the first row is written, so a reference check does not
    // depend on the order in which the tables are filled.
    for (const char* name : kOwnedArrays) sort_owned(name);
    for (const char* name : kOwnedArrays) total_ += static_cast<int64_t>(owned_.at(name).size());
    for (const char* name : kOtherArrays) {
      auto& rows = other_[name] = elements(name);
      total_ += static_cast<int64_t>(rows.size());
    }
    // Rounded up so that the reports stay within kProgressSteps. With 250 rows the step is (250 +
    // 99) / 100 = 3, which gives 83 reports up to row 249 and a last one at 250. With no rows the
    // step is still 1.
    step_ = std::max<int64_t>(1, (total_ + kProgressSteps - 1) / kProgressSteps);
    next_report_ = step_;
    std::optional<std::string> current = current_main_account();

    // Custom currencies and members, kept when they exist.
    write_all("currencies", "currency", "INSERT OR IGNORE", other_.at("currencies"),
              [&](Row& v) { return v[index_of("currencies", "is_custom")].real == 1; });
    // OR IGNORE leaves a member the database already holds as it is, so a restore does not
    // overwrite data that other books may share.
    write_all("members", "member", "INSERT OR IGNORE", other_.at("members"), {});

    // The caller's statements run after the document's head, book and owned rows have been sorted
    // and the current main account has been read, and before the first row of the book goes in.
    for (const auto& w : wipe) conn_.run(w.query, *w.values);
    write_book(book_row, current);
    int64_t inserted = 1;

    auto own = [&](const char* array) -> const std::vector<std::string_view>& { return owned_.at(array); };
    // Builds a check for a required reference. The closure copies its three pointers and this,
    // since it is used after the lambda that made it has returned.
    auto needs = [&](const char* array, const char* field, const char* parent) {
      return [=, this](Row& v) {
        need(v, array, field, parent);
        return true;
      };
    };
    inserted += write_all("book_memberships", "book_membership", "INSERT", own("book_memberships"), {});
    inserted += write_all("account_groups", "account_group", "INSERT", own("account_groups"), {});
    inserted += write_all("accounts", "account", "INSERT", own("accounts"), [&](Row& v) {
      // An account whose group is not in the document is kept without a group, while a missing
      // parent row elsewhere may refuse the restore.
      soft(v, "accounts", "group_id", "account_groups");
      return true;
    });
    // The book was written without its main account because the accounts did not exist yet. It is
    // set only when the account is among the rows just restored; otherwise the column keeps what
    // write_book left there.
    if (main_account_ && has("accounts", *main_account_)) {
      Statement s(conn_, R"(UPDATE "book" SET "main_account_id" = ? WHERE "id" = ?)", Statement::Use::Long);
      run_with(s, {*main_account_, Value::string(book_)});
    }
    inserted += write_tree("categories", "category");
    inserted += write_all("tags", "tag", "INSERT", own("tags"), {});
    inserted += write_tree("counterparties", "counterparty");
    inserted += write_recurring();
    inserted += write_all("import_batches", "import_batch", "INSERT", own("import_batches"), {});
    inserted += write_all("transfer_links", "transfer_link", "INSERT", own("transfer_links"), {});
    inserted += write_operations();
    inserted += write_children("transaction_splits", "transaction_split", "transaction_id", "transactions",
                               true, [&](Row& v) {
                                 soft(v, "transaction_splits", "category_id", "categories");
                                 soft(v, "transaction_splits", "tag_id", "tags");
                                 return true;
                               });
    inserted += write_children("transaction_tags", "transaction_tag", "transaction_id", "transactions", false,
                               needs("transaction_tags", "tag_id", "tags"));
    // The digest names a file, so it must be a digest and nothing else.
    inserted +=
        write_children("attachments", "attachment", "transaction_id", "transactions", false, [&](Row& v) {
          const Value& sha = v[index_of("attachments", "sha256")];
          const Value& uri = v[index_of("attachments", "storage_uri")];
          auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
          // Exactly 64 characters of 0-9 and a-f; an upper-case digit refuses the document. The
          // storage address must then be "local:" followed by that same digest, so a row cannot
          // point to any other file name.
          if (sha.type != Value::Text || sha.text.size() != 64 ||
              !std::all_of(sha.text.begin(), sha.text.end(), hex))
            not_taken();
          if (uri.type != Value::Text || uri.text != "local:" + std::string(sha.text)) not_taken();
          return true;
        });
    inserted += write_all("budgets", "budget", "INSERT", own("budgets"), {});
    inserted += write_children("budget_categories", "budget_category", "budget_id", "budgets", true,
                               needs("budget_categories", "category_id", "categories"));
    inserted += write_children("budget_tags", "budget_tag", "budget_id", "budgets", false,
                               needs("budget_tags", "tag_id", "tags"));
    // A counterparty's rule keeps no category.
    inserted += write_all("cashback_rules", "cashback_rule", "INSERT", own("cashback_rules"), [&](Row& v) {
      // The account is required for every rule. The counterparty is checked only when one is
      // named, because need refuses a null.
      need(v, "cashback_rules", "account_id", "accounts");
      if (v[index_of("cashback_rules", "counterparty_id")].type != Value::Null) {
        need(v, "cashback_rules", "counterparty_id", "counterparties");
        v[index_of("cashback_rules", "category")] = Value{};
      }
      return true;
    });
    inserted += write_children("budget_counterparties", "budget_counterparty", "budget_id", "budgets", false,
                               needs("budget_counterparties", "counterparty_id", "counterparties"));
    inserted += write_children("import_records", "import_record", "import_batch_id", "import_batches", false,
                               [&](Row& v) {
                                 soft(v, "import_records", "transaction_id", "transactions");
                                 return true;
                               });
    inserted += write_children("planned_transaction_links", "planned_transaction_link",
                               "planned_transaction_id", "transactions", false,
                               needs("planned_transaction_links", "actual_transaction_id", "transactions"));
    inserted += write_cross_book_links();
    // Reports the last rows when the total is no multiple of the step. A restore without any rows
    // makes no report, as both counters are still 0.
    if (progress_ && reported_ != done_) progress_(done_, total_);
    return inserted;
  }

 private:
  // ---- the document's parts

  void check_head() {
    // member gives the raw JSON text, so the comparison includes the quotes. A missing format
    // refuses the document, while a missing format_version is accepted.
    auto format = member(members_, "format");
    if (!format || *format != "\"quorva\"") not_taken();
    if (auto version = member(members_, "format_version")) {
      std::string_view v = *version;
      // The shortest version is one character between two quotes, which also makes the read of
      // v[0] below valid.
      if (v.size() < 3 || v.front() != '"' || v.back() != '"') not_taken();
      v = v.substr(1, v.size() - 2);
      // 1, 1.0, 1.2.3: "1" then groups of "." and digits.
      if (v[0] != '1') not_taken();
      // A dot must be followed by a digit, and the character right after the leading 1 must be a
      // dot. So "1.2" passes, "1." fails for want of a digit, and "12" fails because a digit
      // stands at index 1.
      for (size_t i = 1; i < v.size(); ++i) {
        if (v[i] == '.') {
          if (i + 1 >= v.size() || v[i + 1] < '0' || v[i + 1] > '9') not_taken();
        } else if (v[i] < '0' || v[i] > '9' || i == 1) {
          not_taken();
        }
      }
    }
  }

  // The elements of a top-level array (none when it is absent or null).
  std::vector<std::string_view> elements(const std::string& name) {
    // The elements are views into the document and are not copied, which keeps a large backup from
    // being held twice.
    std::vector<std::string_view> out;
    auto text = member(members_, name);
    if (!text || *text == "null") return out;
    if (!for_each_element(*text, [&](std::string_view e) { out.push_back(e); })) not_taken();
    return out;
  }

  const std::vector<BackupField>& fields(const std::string& array) const {
    auto it = layouts_.find(array);
    // A layout is needed for every array that is written, even when the document has no rows for
    // it; without one the document is refused.
    if (it == layouts_.end()) not_taken();
    return it->second;
  }
  // Gives the position among the values that RowReader::columns fills, where Slot fields have no
  // place. With fields a, b (a Slot) and c, index_of finds c at 1 while slot_of finds it at 2.
  // Mixing the two would address the wrong value.
  size_t index_of(const std::string& array, std::string_view field) const {
    const auto& fs = fields(array);
    size_t column = 0;
    for (const auto& f : fs) {
      if (f.kind == Kind::Slot) continue;
      if (f.name == field) return column;
      ++column;
    }
    not_taken();
  }
  // Counts every field, Slot ones included, as the reader's object_text and the overrides expect.
  size_t slot_of(const std::string& array, std::string_view field) const {
    const auto& fs = fields(array);
    for (size_t k = 0; k < fs.size(); ++k)
      if (fs[k].name == field) return k;
    not_taken();
  }
  std::vector<std::string> column_names(const std::string& array) const {
    std::vector<std::string> out;
    for (const auto& f : fields(array))
      if (f.kind != Kind::Slot) out.push_back(f.name);
    return out;
  }
  static std::vector<std::string> with_sync(std::vector<std::string> columns) {
    for (const char* c : kSyncColumns) columns.emplace_back(c);
    return columns;
  }
  void append_stamps(std::vector<Value>& values) const {
    values.insert(values.end(), stamps_.begin(), stamps_.end());
  }

  // The id member of a row, decoded, when it is a string.
  std::optional<std::string_view> string_member(std::string_view row, std::string_view name,
                                                std::string& scratch) {
    // The result may point into scratch, so the caller keeps that string alive for as long as it
    // uses the id.
    auto members = members_of(row);
    if (!members) not_taken();
    auto v = member(*members, name);
    if (!v || token_of(*v) != Token::String) return std::nullopt;
    return string_text(*v, scratch);
  }

  std::string_view find_book() {
    for (auto row : elements("books")) {
      // Composite covers arrays as well as objects, hence the look at the first character. An odd
      // element here is passed over, whereas sort_owned refuses the document for one.
      if (token_of(row) != Token::Composite || row[0] != '{') continue;
      std::string scratch;
      auto id = string_member(row, "id", scratch);
      if (id && *id == book_) return row;
    }
    not_taken();
  }

  // Each row of a book's array: an object with a text id; the book's own rows kept for writing,
  // the ids of other books' rows remembered (their children are left out, not refused).
  void sort_owned(const std::string& name) {
    // These lookups create the entries even for an absent array, and the later at() calls rely on
    // that. A parent name given to has or elsewhere must therefore be one of kOwnedArrays.
    auto& own = owned_[name];
    auto& mine = mine_[name];
    auto& others = others_[name];
    for (auto row : elements(name)) {
      if (token_of(row) != Token::Composite || row[0] != '{') not_taken();
      auto members = members_of(row);
      if (!members) not_taken();
      auto id = member(*members, "id");
      if (!id || token_of(*id) != Token::String) not_taken();
      std::string scratch;
      // Copied into a string of its own because the decoded text may live in scratch, which ends
      // with this round of the loop.
      std::string id_text(string_text(*id, scratch));
      auto book = member(*members, "book_id");
      std::string book_scratch;
      // A row with a missing or non-text book_id counts as another book's: it is not written, and
      // its children are left out with it.
      bool ours = book && token_of(*book) == Token::String && string_text(*book, book_scratch) == book_;
      if (ours) {
        own.push_back(row);
        mine.insert(std::move(id_text));
      } else {
        others.insert(std::move(id_text));
      }
    }
  }

  // Empty when the book does not exist yet or has no main account. It is read before the wipe, so
  // those statements cannot change the answer that write_book falls back on.
  std::optional<std::string> current_main_account() {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(conn_.handle(), R"(SELECT "main_account_id" FROM "book" WHERE "id" = ?)", -1, &raw,
                           nullptr) != SQLITE_OK)
      conn_.fail();
    std::optional<std::string> out;
    // SQLITE_STATIC makes SQLite use the text in place, which holds because book_ outlives the
    // statement. The result is copied out before the finalize, which ends the life of SQLite's own
    // buffer.
    sqlite3_bind_text(raw, 1, book_.data(), static_cast<int>(book_.size()), SQLITE_STATIC);
    if (sqlite3_step(raw) == SQLITE_ROW && sqlite3_column_type(raw, 0) != SQLITE_NULL)
      out.emplace(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)),
                  static_cast<size_t>(sqlite3_column_bytes(raw, 0)));
    sqlite3_finalize(raw);
    return out;
  }

  // ---- the references

  bool has(const std::string& array, const Value& id) const {
    // A null is never a known id, so need refuses it. An optional reference has to be tested for
    // null first or go through soft.
    if (id.type != Value::Text) return false;
    return mine_.at(array).contains(id.text);
  }
  bool elsewhere(const std::string& array, const Value& id) const {
    if (id.type != Value::Text) return false;
    return others_.at(array).contains(id.text);
  }
  // A reference that must name a row of the book.
  void need(const std::vector<Value>& row, const std::string& array, std::string_view field,
            const std::string& parent) const {
    if (!has(parent, row[index_of(array, field)])) not_taken();
  }
  // An optional reference: a row the document no longer holds reads as none.
  void soft(std::vector<Value>& row, const std::string& array, std::string_view field,
            const std::string& parent) const {
    Value& v = row[index_of(array, field)];
    if (v.type != Value::Null && !has(parent, v)) v = Value{};
  }

  // ---- writing

  // One row of the whole read; every step's worth reported.
  void advance() {
    // Called once for each row before any check can skip it, so done_ reaches total_ even when
    // rows are left out.
    if (++done_ < next_report_) return;
    next_report_ = done_ + step_;
    reported_ = done_;
    if (progress_) progress_(done_, total_);
  }

  // Checks a row read (refusing by not_taken) and answers whether it is written.
  using Check = std::function<bool(Row&)>;

  // Reads, checks and writes rows in document order; an empty check lets every row through. The
  // result counts rows handed to the insert, including those an OR IGNORE leaves unwritten.
  int64_t write_all(const std::string& array, std::string_view table, std::string_view verb,
                    const std::vector<std::string_view>& rows, const Check& check) {
    RowReader r(fields(array));
    Inserts s(conn_, verb, table, with_sync(column_names(array)));
    std::vector<Value> values;
    int64_t written = 0;
    for (auto row : rows) {
      advance();
      if (!r.read(row)) not_taken();
      r.columns(values);
      if (check && !check(values)) continue;
      append_stamps(values);
      s.add(values);
      ++written;
    }
    // Inserts writes on its own only when a batch is full, so without this call the last rows
    // would be lost. The other writers end the same way.
    s.flush();
    return written;
  }

  // Categories and counterparties: written as roots, their parents set once all are in.
  int64_t write_tree(const std::string& array, std::string_view table) {
    RowReader r(fields(array));
    Inserts s(conn_, "INSERT", table, with_sync(column_names(array)));
    const size_t parent = index_of(array, "parent_id");
    const size_t id = index_of(array, "id");
    // The pairs own their text, because values is overwritten by the next row.
    std::vector<std::pair<std::string, std::string>> parents;
    std::vector<Value> values;
    const auto& rows = owned_.at(array);
    for (auto row : rows) {
      advance();
      if (!r.read(row)) not_taken();
      r.columns(values);
      // A parent the document does not hold for this book becomes null here, and the row then
      // stays a root.
      soft(values, array, "parent_id", array);
      if (values[parent].type != Value::Null)
        parents.emplace_back(std::string(values[id].text), std::string(values[parent].text));
      // A child may stand before its parent in the document, so no row is inserted with a parent
      // set.
      values[parent] = Value{};
      append_stamps(values);
      s.add(values);
    }
    // The flush has to come before the relinking: an UPDATE would find no row for a child still
    // waiting in the batch.
    s.flush();
    if (!parents.empty()) {
      Statement relink(conn_,
                       "UPDATE " + ident(table) + R"( SET "parent_id" = ? WHERE "id" = ? AND "book_id" = ?)",
                       Statement::Use::Long);
      for (const auto& [child, of] : parents)
        run_with(relink, {Value::string(of), Value::string(child), Value::string(book_)});
    }
    return static_cast<int64_t>(rows.size());
  }

  int64_t write_recurring() {
    const std::string array = "recurring_transactions";
    RowReader r(fields(array));
    auto columns = column_names(array);
    // The two objects are Slot fields without a column of their own in the layout, so their names
    // go in here and their values are pushed in the same order below.
    columns.emplace_back("template");
    columns.emplace_back("schedule");
    Inserts s(conn_, "INSERT", "recurring_transaction", with_sync(columns));
    BackupField notify{"notify", Kind::Bool, false, false, std::nullopt, 1.0};
    // The override is keyed by the field's slot number, not by its column number.
    const std::vector<std::pair<size_t, BackupField>> overrides = {{slot_of(array, "notify"), notify}};
    const size_t tmpl = slot_of(array, "template");
    const size_t schedule = slot_of(array, "schedule");
    std::vector<Value> values;
    const auto& rows = owned_.at(array);
    for (auto row : rows) {
      advance();
      if (!r.read(row)) not_taken();
      r.columns(values, overrides);
      // The default given makes the result usable without a test. Both strings live for one round
      // only, so their values are marked unstable and Inserts::add copies them.
      std::string t = *r.object_text(tmpl, "{}");
      std::string sc = *r.object_text(schedule, R"({"kind":"daily"})");
      values.push_back(Value::string(t, false));
      values.push_back(Value::string(sc, false));
      append_stamps(values);
      s.add(values);
    }
    s.flush();
    return static_cast<int64_t>(rows.size());
  }

  int64_t write_operations() {
    const std::string array = "transactions";
    RowReader r(fields(array));
    auto columns = column_names(array);
    columns.emplace_back("attributes");
    columns = with_sync(std::move(columns));
    // The search column is added after the sync columns, so its value must be pushed after the
    // stamps; swapping the two would shift values into the wrong columns.
    columns.emplace_back("description_norm");
    Inserts s(conn_, "INSERT", "transaction", columns);
    const size_t attributes = slot_of(array, "attributes");
    const size_t description = index_of(array, "description");
    const size_t link = index_of(array, "transfer_link_id");
    std::vector<Value> values;
    std::string norm;
    const auto& rows = owned_.at(array);
    for (auto row : rows) {
      advance();
      if (!r.read(row)) not_taken();
      r.columns(values);
      // An operation must name an account of this book, and a transfer link when it has one. The
      // four softer references are set to null if their row is gone, so the operation itself
      // survives.
      need(values, array, "account_id", "accounts");
      if (values[link].type != Value::Null) need(values, array, "transfer_link_id", "transfer_links");
      soft(values, array, "category_id", "categories");
      soft(values, array, "counterparty_id", "counterparties");
      soft(values, array, "recurring_source_id", "recurring_transactions");
      soft(values, array, "import_batch_id", "import_batches");
      // Without a default an absent object stays empty and is stored as null, unlike the template
      // and schedule of a recurring row.
      auto attrs = r.object_text(attributes, std::nullopt);
      values.push_back(attrs ? Value::string(*attrs, false) : Value{});
      append_stamps(values);
      if (values[description].type == Value::Text) {
        // norm is reused for every row while up to 200 rows wait in the batch, so its value is
        // marked unstable to be copied.
        norm = normalize_search_text(values[description].text);
        values.push_back(Value::string(norm, false));
      } else {
        values.emplace_back();
      }
      s.add(values);
    }
    s.flush();
    return static_cast<int64_t>(rows.size());
  }

  // Rows of an array whose parent (`field` naming a row of `parent`) is a row of the book; those of
  // another book of the document are left out, those of a row found nowhere refuse the restore.
  int64_t write_children(const std::string& array, std::string_view table, std::string_view field,
                         const std::string& parent, bool with_book, const Check& check) {
    RowReader r(fields(array));
    auto columns = column_names(array);
    // The rows of these arrays carry no book_id in their layout. For tables that have the column,
    // the book's id is pushed right after the row's own values and before the stamps.
    if (with_book) columns.emplace_back("book_id");
    Inserts s(conn_, "INSERT", table, with_sync(columns));
    const size_t at = index_of(array, field);
    std::vector<Value> values;
    int64_t written = 0;
    for (auto row : other_.at(array)) {
      advance();
      if (!r.read(row)) not_taken();
      r.columns(values);
      // The parent is tested before the caller's check, so a child of another book is left out
      // without having its other references judged.
      if (!has(parent, values[at])) {
        if (!elsewhere(parent, values[at])) not_taken();
        continue;
      }
      if (check && !check(values)) continue;
      if (with_book) values.push_back(Value::string(book_));
      append_stamps(values);
      s.add(values);
      ++written;
    }
    s.flush();
    return written;
  }

  // A link is written when at least one of its sides names this book and one of its operations. OR
  // IGNORE passes over a link the database already holds, though it still counts in the result.
  int64_t write_cross_book_links() {
    const std::string array = "cross_book_transfer_links";
    RowReader r(fields(array));
    Inserts s(conn_, "INSERT OR IGNORE", "cross_book_transfer_link", with_sync(column_names(array)));
    const size_t source_book = index_of(array, "source_book_id");
    const size_t target_book = index_of(array, "target_book_id");
    const size_t source_tx = index_of(array, "source_transaction_id");
    const size_t target_tx = index_of(array, "target_transaction_id");
    std::vector<Value> values;
    int64_t written = 0;
    for (auto row : other_.at(array)) {
      advance();
      if (!r.read(row)) not_taken();
      r.columns(values);
      bool source = values[source_book].is(book_) && has("transactions", values[source_tx]);
      bool target = values[target_book].is(book_) && has("transactions", values[target_tx]);
      if (!source && !target) {
        // A link between two other books is left out. One that names this book on either side, but
        // with no operation of the book to match, refuses the document.
        if (!values[source_book].is(book_) && !values[target_book].is(book_)) continue;
        not_taken();
      }
      append_stamps(values);
      s.add(values);
      ++written;
    }
    s.flush();
    return written;
  }

  // Inserts the book or updates the row already there. A personal book has its business columns
  // cleared, a business with them in the document takes those values, and a business without them
  // keeps what the database holds. In that last case the columns are left out of both the insert
  // and the update.
  void write_book(std::string_view row, const std::optional<std::string>& current) {
    const std::string array = "books";
    RowReader r(fields(array));
    if (!r.read(row)) not_taken();
    std::vector<Value> values;
    r.columns(values);
    auto at = [&](std::string_view f) -> Value& { return values[index_of(array, f)]; };
    const bool business = at("kind").is("business");
    // Any kind other than "business" is stored as "personal", also when the document holds none.
    at("kind") = Value::string(business ? "business" : "personal");
    const bool passport = r.vat_present();
    std::vector<std::string> book_columns = {"id",    "name",        "kind",       "default_currency", "icon",
                                             "color", "archived_at", "created_at", "updated_at"};
    // id and created_at are missing from this list, so a book that exists keeps its creation time.
    // The sync columns are included, and their null deleted_at brings back a book that was marked
    // deleted.
    std::vector<std::string> updates = {"name",  "kind",        "default_currency", "icon",
                                        "color", "archived_at", "updated_at"};
    for (const char* c : kSyncColumns) updates.emplace_back(c);
    if (!business || passport) {
      if (!business)
        for (const char* c : kPassport)
          at(c) = std::string_view(c) == "vat_enabled" ? Value::number(0) : Value{};
      for (const char* c : kPassport) {
        book_columns.emplace_back(c);
        updates.emplace_back(c);
      }
      book_columns.emplace_back("main_account_id");
      updates.emplace_back("main_account_id");
    }
    if (business) {
      // A business without these columns in the document falls back on the account read before the
      // wipe. The text is copied into a member because run needs it after this reader is gone.
      if (passport)
        main_text_ = at("main_account_id").type == Value::Text
                         ? std::optional<std::string>(at("main_account_id").text)
                         : std::nullopt;
      else
        main_text_ = current;
      if (main_text_) main_account_ = Value::string(*main_text_);
    }
    // Cleared for the insert, since the accounts are not written yet; run sets it once they are.
    at("main_account_id") = Value{};
    std::vector<Value> bound;
    // Bound in the order of book_columns, followed by the stamps, exactly as with_sync lists the
    // names for the insert.
    for (const auto& c : book_columns) bound.push_back(at(c));
    append_stamps(bound);
    std::string sql =
        insert_sql("INSERT", "book", with_sync(book_columns)) + R"( ON CONFLICT ("id") DO UPDATE SET )";
    for (size_t i = 0; i < updates.size(); ++i)
      sql += (i ? ", " : "") + ident(updates[i]) + " = excluded." + ident(updates[i]);
    Statement s(conn_, sql, Statement::Use::Long);
    run_with(s, bound);
  }

  Connection& conn_;
  const std::string& book_;
  const BackupLayouts& layouts_;
  json_text::Members members_;
  std::array<Value, 4> stamps_;
  // The row lists hold views into the document, while the id sets beside them own their strings.
  std::unordered_map<std::string, std::vector<std::string_view>> owned_;
  std::unordered_map<std::string, IdSet> mine_;
  std::unordered_map<std::string, IdSet> others_;
  std::optional<std::string> main_text_;
  // Refers to the text in main_text_, so that member must not change once this one is set.
  std::optional<Value> main_account_;
  const RestoreProgress& progress_;
  std::unordered_map<std::string, std::vector<std::string_view>> other_;
  int64_t total_ = 0;
  int64_t done_ = 0;
  int64_t step_ = 1;
  int64_t next_report_ = 1;
  int64_t reported_ = 0;
};

}  // namespace

// Holds "books" and the names of kOwnedArrays and kOtherArrays. The lists are kept by hand, so an
// array added to one of those belongs here too. The static is built on the first call and the
// reference stays good until the program ends.
const std::vector<std::string>& backup_arrays() {
  static const std::vector<std::string> all = {"currencies",
                                               "books",
                                               "members",
                                               "book_memberships",
                                               "account_groups",
                                               "accounts",
                                               "categories",
                                               "tags",
                                               "counterparties",
                                               "transactions",
                                               "transaction_splits",
                                               "transaction_tags",
                                               "planned_transaction_links",
                                               "transfer_links",
                                               "cross_book_transfer_links",
                                               "attachments",
                                               "budgets",
                                               "budget_categories",
                                               "budget_tags",
                                               "cashback_rules",
                                               "recurring_transactions",
                                               "import_batches",
                                               "budget_counterparties",
                                               "import_records"};
  return all;
}

std::optional<int64_t> write_backup_document(Connection& conn, std::string_view container,
                                             const std::string& book_id, const BackupLayouts& layouts,
                                             const BackupStamps& stamps,
                                             const std::vector<BatchStatement>& wipe,
                                             const RestoreProgress& progress) {
  // A ZIP (a container with attachment files) and anything that is no gzip are the page's.
  auto text = inflate_gzip(container, kMaxSnapshotInflatedBytes);
  if (!text) return std::nullopt;
  // Everything the restore reads is a view into this text, which therefore stays in place until
  // the end of the function.
  std::string_view doc = *text;
  // The page's decoder drops a leading byte-order mark.
  if (doc.starts_with("\xEF\xBB\xBF")) doc.remove_prefix(3);
  // JSON within the depth limit and UTF-8 throughout (the page's decoder would replace other
  // bytes), checked beside the reading; until it answers, the reading only must stay in bounds.
  bool valid = false;
  // The thread only reads the document and writes valid. The flag may be read only after the join,
  // which makes the write visible here.
  std::thread validator([&] {
    valid = valid_json(doc.data(), doc.size(), kMaxSnapshotDepth) &&
            valid_utf8(reinterpret_cast<const unsigned char*>(doc.data()), doc.size());
  });
  std::optional<int64_t> written;
  try {
    Restore restore(conn, doc, book_id, layouts, stamps, progress);
    written = restore.run(wipe);
  } catch (const NotTaken&) {
    written.reset();
  } catch (const SqlBridgeError&) {
    // A statement the database refused: the page's restore of this document words the failure,
    // or refuses the document before it reaches that statement.
    written.reset();
  } catch (...) {
    // A thread must be joined before its object is destroyed, or the program would be terminated;
    // this path leaves the function without reaching the join below.
    validator.join();
    throw;
  }
  validator.join();
  // The rows may all be written by now, yet a document that fails the check still gives an empty
  // result. The caller has to treat that as nothing restored and undo the statements.
  if (!valid) return std::nullopt;
  return written;
}

}  // namespace quorva::sql
