// The baseline of the backup bench: one book's rows through SQLite alone (the system library the
// host uses, with the host's own search-text function for the triggers), as JSON + gzip into a
// file and back by a wipe and inserts, with no bridge and no page.
//
//   raw_sqlite_backup DATABASE BOOK_ID RUNS
//
// Works on a copy of DATABASE with the host's pragmas (WAL, synchronous NORMAL; foreign keys
// left off, so the wipe and the inserts check no references: a baseline no slower than the
// host's work) and prints one JSON line of medians in ms. The restore parses the document once
// and inserts each table's rows through one prepared statement, binding each value.
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "search_text/search_text.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Both directions are driven by this one list: backup() builds its SELECTs from the columns and
// the restores build their INSERTs from them, in the order the schema gives. It is read once in
// main, so it must be taken after the copy is complete.
struct Table {
  std::string name;
  std::vector<std::string> columns;
};

// sqlite3_errmsg describes the connection's latest failure, so this has to run before any other
// call on db. A null handle is allowed, since a failed open may leave none. The exception ends the
// bench in main's handler.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "?"));
}

// The quotes are required because one of the tables is called transaction, which is an SQL keyword
// and would not parse bare.
std::string quoted(const std::string& name) { return "\"" + name + "\""; }

void exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, sql);
}

// The caller owns the statement and must finalize it; the connection cannot close while one is
// still open.
sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) fail(db, sql);
  return s;
}

// An outer statement walks the schema while an inner one lists each table's columns. A table is
// kept only if one of its columns is book_id, because every later SELECT and DELETE filters on it.
std::vector<Table> book_tables(sqlite3* db) {
  std::vector<Table> out;
  // The filter leaves out virtual tables, SQLite's own tables, the tables behind the full-text
  // index and the two sync tables. None of them is dumped, and none is wiped by a restore; the
  // search index follows its source rows instead.
  sqlite3_stmt* names = prepare(db,
                                "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE "
                                "'CREATE VIRTUAL%' AND name NOT LIKE 'sqlite%' AND name NOT LIKE '%fts%' "
                                "AND name NOT LIKE 'transaction_search%' "
                                "AND name NOT IN ('sync_event', 'sync_dead_letter')");
  while (sqlite3_step(names) == SQLITE_ROW) {
    Table t{reinterpret_cast<const char*>(sqlite3_column_text(names, 0)), {}};
    sqlite3_stmt* info = prepare(db, "SELECT name FROM pragma_table_info(?)");
    sqlite3_bind_text(info, 1, t.name.c_str(), -1, SQLITE_TRANSIENT);
    bool has_book = false;
    while (sqlite3_step(info) == SQLITE_ROW) {
      std::string c = reinterpret_cast<const char*>(sqlite3_column_text(info, 0));
      // Once true the flag stays true, so book_id may stand anywhere in the column order.
      has_book = has_book || c == "book_id";
      t.columns.push_back(c);
    }
    sqlite3_finalize(info);
    if (has_book) out.push_back(std::move(t));
  }
  sqlite3_finalize(names);
  return out;
}

std::string gzip(const std::string& text) {
  // Zeroed allocator fields tell zlib to use its default malloc and free.
  z_stream z{};
  // Window bits of 15 plus 16 ask for a gzip header and trailer instead of the zlib ones; gunzip()
  // passes the same sum.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound has to follow deflateInit2, as it depends on the chosen settings. It gives the
  // worst-case size, so one deflate call with Z_FINISH has room to end the stream and any other
  // result is an error.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  // The buffer was sized for the worst case, so it is cut to the bytes really written.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string gunzip(const std::string& blob) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2");
  std::string out;
  char buffer[1 << 16];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(blob.data()));
  z.avail_in = static_cast<uInt>(blob.size());
  int rc = Z_OK;
  // Output is drained through the 64 KiB buffer, so 150,000 bytes arrive as 65,536, 65,536 and
  // 18,928. Empty or truncated input cannot loop for ever: when inflate can make no progress it
  // returns Z_BUF_ERROR, which throws.
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) throw std::runtime_error("inflate");
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

// SQLite itself builds the JSON text of each table and this function only joins the pieces into
// one object keyed by table name. The whole document is held in memory, then compressed in one
// call and written.
void backup(sqlite3* db, const std::vector<Table>& tables, const std::string& book, const fs::path& file) {
  std::string doc = "{";
  for (const auto& t : tables) {
    std::string pairs;
    // For the columns id and book_id this yields 'id', "id", 'book_id', "book_id": the
    // single-quoted text is the JSON key and the double-quoted name reads the column.
    for (const auto& c : t.columns) pairs += (pairs.empty() ? "'" : ", '") + c + "', " + quoted(c);
    sqlite3_stmt* s = prepare(db, "SELECT json_group_array(json_object(" + pairs + ")) FROM " +
                                      quoted(t.name) + " WHERE book_id = ?");
    sqlite3_bind_text(s, 1, book.c_str(), -1, SQLITE_TRANSIENT);
    // An aggregate without GROUP BY gives exactly one row, so a table with no rows for the book
    // yields an empty array and not a missing key. A BLOB value makes the step fail, because
    // SQLite's JSON functions do not take BLOBs.
    if (sqlite3_step(s) != SQLITE_ROW) fail(db, "select " + t.name);
    // A length of 1 means that only the opening brace is there, so the first table gets no comma.
    if (doc.size() > 1) doc += ',';
    doc += "\"" + t.name + "\":";
    // The text belongs to the statement and must be copied out before the finalize below.
    doc.append(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
               static_cast<size_t>(sqlite3_column_bytes(s, 0)));
    sqlite3_finalize(s);
  }
  doc += '}';
  std::string data = gzip(doc);
  FILE* f = std::fopen(file.c_str(), "wb");
  // The order matters: fflush hands the stdio buffer to the kernel and only then can fsync put
  // those bytes on disk. The measured backup time therefore includes the wait for the disk.
  if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fflush(f) != 0 ||
      fsync(fileno(f)) != 0)
    throw std::runtime_error("write " + file.string());
  std::fclose(f);
}

// Stands for a key that a row lacks. It lives as long as the program, so a reference to it can be
// handed on like a value inside the document.
const nlohmann::json kNull;

// Chooses the SQLite type from the JSON kind. Strings are bound without a copy, so v must outlive
// the next step of the statement. Objects and arrays are stored as their JSON text.
void bind(sqlite3_stmt* s, int at, const nlohmann::json& v) {
  if (v.is_null()) {
    sqlite3_bind_null(s, at);
  } else if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    sqlite3_bind_text(s, at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  } else if (v.is_boolean()) {
    sqlite3_bind_int(s, at, v.get<bool>() ? 1 : 0);
  } else if (v.is_number_integer()) {
    // Integers are tested before is_number, which is true for them as well; in the other order
    // they would be bound as doubles.
    sqlite3_bind_int64(s, at, v.get<sqlite3_int64>());
  } else if (v.is_number()) {
    sqlite3_bind_double(s, at, v.get<double>());
  } else {
    const std::string text = v.dump();
    // Here the text is a local that dies on return, so SQLite has to take its own copy, unlike the
    // string case above.
    sqlite3_bind_text(s, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
}

// The time main measures for this covers reading, unzipping and parsing the file as well as the
// wipe and the inserts. The triggers stay in place, so they run for each row written, which is the
// main difference from fair_restore().
void restore(sqlite3* db, const std::vector<Table>& tables, const std::string& book, const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto doc = nlohmann::json::parse(gunzip(blob));
  // One transaction around everything means one commit instead of one per statement.
  exec(db, "BEGIN");
  for (const auto& t : tables) {
    // The book's own row is neither deleted here nor inserted below.
    if (t.name == "book") continue;
    sqlite3_stmt* s = prepare(db, "DELETE FROM " + quoted(t.name) + " WHERE book_id = ?");
    sqlite3_bind_text(s, 1, book.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_DONE) fail(db, "delete " + t.name);
    sqlite3_finalize(s);
  }
  // Inserting starts only after every table has been wiped, so no new row can meet an old one with
  // the same key.
  for (const auto& t : tables) {
    // The document is const, and operator[] on a const object requires the key to exist, so
    // contains() has to be asked first.
    if (t.name == "book" || !doc.contains(t.name)) continue;
    std::string names, marks;
    for (const auto& c : t.columns) {
      names += (names.empty() ? "" : ", ") + quoted(c);
      // Placeholders grow in step with the names: two columns give "id", "book_id" and ?, ?.
      marks += marks.empty() ? "?" : ", ?";
    }
    sqlite3_stmt* s =
        prepare(db, "INSERT INTO " + quoted(t.name) + " (" + names + ") VALUES (" + marks + ")");
    for (const auto& row : doc[t.name]) {
      for (size_t i = 0; i < t.columns.size(); ++i) {
        // Bound without a copy: the text must live until the step below.
        const auto v = row.find(t.columns[i]);
        // Both branches are const lvalues of one type, so this binds a reference and copies
        // nothing. A copy would die before the step and leave the statement pointing at freed
        // text.
        const nlohmann::json& value = v == row.end() ? kNull : *v;
        // SQLite counts parameters from 1, the vector from 0.
        bind(s, static_cast<int>(i + 1), value);
      }
      if (sqlite3_step(s) != SQLITE_DONE) fail(db, "insert " + t.name);
      // A reset keeps the old bindings. No value leaks from the previous row because each column
      // is bound again, with null where the row has no such key.
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  }
  exec(db, "COMMIT");
}

// The fair baseline of a restore: the document already read, the same rows deleted and inserted in
// one transaction through prepared statements, with the search triggers suspended (dropped and
// made again inside the transaction), the search forms filled by one statement and the trigram
// index rebuilt once. What the application cannot do faster with the same schema.
void fair_restore(sqlite3* db, const std::vector<Table>& tables, const std::string& book,
                  const nlohmann::json& doc) {
  // SQLite's schema changes are transactional, so the dropped triggers, the new rows and the
  // triggers made again are committed together.
  exec(db, "BEGIN");
  std::vector<std::string> triggers;
  sqlite3_stmt* list =
      prepare(db, "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'transaction'");
  std::vector<std::string> names;
  while (sqlite3_step(list) == SQLITE_ROW) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    triggers.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 1)));
  }
  // The list is read to its end and finalized before the first DROP, because SQLite refuses to
  // drop an object while a statement is still reading the schema table.
  sqlite3_finalize(list);
  for (const auto& n : names) exec(db, "DROP TRIGGER " + quoted(n));
  for (const auto& t : tables) {
    if (t.name == "book") continue;
    sqlite3_stmt* s = prepare(db, "DELETE FROM " + quoted(t.name) + " WHERE book_id = ?");
    sqlite3_bind_text(s, 1, book.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_DONE) fail(db, "delete " + t.name);
    sqlite3_finalize(s);
  }
  for (const auto& t : tables) {
    if (t.name == "book" || !doc.contains(t.name)) continue;
    std::vector<std::string> columns;
    // The two search-form columns are left out and keep their defaults until the UPDATE further
    // down fills them.
    for (const auto& c : t.columns)
      if (c != "description_norm" && c != "name_norm") columns.push_back(c);
    std::string names_text, marks;
    for (const auto& c : columns) {
      names_text += (names_text.empty() ? "" : ", ") + quoted(c);
      marks += marks.empty() ? "?" : ", ?";
    }
    sqlite3_stmt* s =
        prepare(db, "INSERT INTO " + quoted(t.name) + " (" + names_text + ") VALUES (" + marks + ")");
    for (const auto& row : doc[t.name]) {
      for (size_t i = 0; i < columns.size(); ++i) {
        const auto v = row.find(columns[i]);
        bind(s, static_cast<int>(i + 1), v == row.end() ? kNull : *v);
      }
      if (sqlite3_step(s) != SQLITE_DONE) fail(db, "insert " + t.name);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  }
  for (const char* table : {"transaction", "category", "counterparty"}) {
    // For transaction the statement sets description_norm from description; for category and
    // counterparty it sets name_norm from name.
    const std::string column = std::string(table) == "transaction" ? "description" : "name";
    sqlite3_stmt* s = prepare(db, "UPDATE " + quoted(table) + " SET " + column +
                                      "_norm = normalize_search_text(" + column + ") WHERE book_id = ?");
    sqlite3_bind_text(s, 1, book.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(s) != SQLITE_DONE) fail(db, "forms");
    sqlite3_finalize(s);
  }
  // The triggers come back from their stored SQL only after the UPDATE, which would otherwise fire
  // them for each row it touches.
  for (const auto& sql : triggers) exec(db, sql);
  // Writing to the column named like the table is a command to the full-text index, not a row. The
  // rebuild covers the whole index, so its cost grows with all the books in the database and not
  // only with this one.
  exec(db, "INSERT INTO transaction_search (transaction_search) VALUES ('rebuild')");
  exec(db, "COMMIT");
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Takes a copy because it sorts. An even count gives the upper of the two middle values: 1, 2, 3,
// 4 gives index 2, which is 3. The list must not be empty; main makes at least one run.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: raw_sqlite_backup DATABASE BOOK_ID RUNS\n");
    return 2;
  }
  const std::string book = argv[2];
  // atoi gives 0 for text that is no number, and the max turns that and negative counts into one
  // run.
  const int runs = std::max(1, std::atoi(argv[3]));
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/quorva-raw-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path folder = pattern;
  try {
    sqlite3* src = nullptr;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &src, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) fail(src, "open");
    if (sqlite3_open((folder / "copy.sqlite").c_str(), &db) != SQLITE_OK) fail(db, "open copy");
    // The destination comes first in this call. A step of -1 copies all pages at once, and the
    // source is opened read-only, so the runs change nothing but the copy.
    sqlite3_backup* b = sqlite3_backup_init(db, "main", src, "main");
    if (!b || sqlite3_backup_step(b, -1) != SQLITE_DONE) fail(db, "copy");
    // The backup must be finished before the source is closed, as sqlite3_close refuses a
    // connection with a backup still open.
    sqlite3_backup_finish(b);
    sqlite3_close(src);
    // SQL functions belong to one connection and are not stored in the file. This must come before
    // the first write, since the triggers and the UPDATE in fair_restore() call the function.
    if (!quorva::sql::register_search_text(db)) fail(db, "register");
    exec(db, "PRAGMA journal_mode = WAL");
    exec(db, "PRAGMA synchronous = NORMAL");
    const auto tables = book_tables(db);
    std::vector<double> backups, restores, fair;
    // Each run wipes and writes back the same rows, so the next run starts from the same data.
    for (int run = 0; run < runs; ++run) {
      auto t0 = Clock::now();
      backup(db, tables, book, folder / "backup.json.gz");
      backups.push_back(ms_since(t0));
      t0 = Clock::now();
      restore(db, tables, book, folder / "backup.json.gz");
      restores.push_back(ms_since(t0));
      // The file is read and parsed again outside the timer, so the third figure holds database
      // work alone.
      std::ifstream in(folder / "backup.json.gz", std::ios::binary);
      const auto doc = nlohmann::json::parse(
          gunzip(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())));
      t0 = Clock::now();
      fair_restore(db, tables, book, doc);
      fair.push_back(ms_since(t0));
    }
    sqlite3_close(db);
    fs::remove_all(folder);
    std::printf("{\"backup\": %.1f, \"restore\": %.1f, \"fair_restore\": %.1f}\n", median(backups),
                median(restores), median(fair));
  } catch (const std::exception& e) {
    fs::remove_all(folder);
    std::fprintf(stderr, "raw_sqlite_backup: %s\n", e.what());
    return 1;
  }
  return 0;
}
