// The host's reading of a sync snapshot: it takes only what the page would take, and leaves
// everything else (damaged, crafted, unusual) to the page, with nothing of it written.
#include "sql_bridge/sync_snapshot.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "gzip_text.h"
#include "sql_bridge/host_gzip.h"

namespace quorva::sql {
namespace {

using testing_gzip::gzip;

// Checks how a gzipped snapshot is inflated, read and written to SQLite. The first tests call
// inflate_gzip directly and look at its answer, its resident peak and the address space it
// reserves. The later ones build JSON with rows_with and document, compress it and pass it to the
// fixture's take, which starts a SnapshotReading, opens a transaction, wipes the book's rows, and
// commits or rolls back on the answer of write. A refusal must return false and leave contents
// unchanged, while a database error must come out as an exception. The last test builds a reading
// and destroys it without any write.
TEST(SyncSnapshotGzip, OnlyOneWholeGzipWithinTheLimitInflates) {
  const std::string text = R"({"format":"quorva"})";
  // The text is 19 bytes, far below the limit of 1000 used here, so the refusals in the list come
  // from the damage and not from the size.
  const std::string gz = gzip(text);
  EXPECT_EQ(inflate_gzip(gz, 1000), text);
  std::string bad_crc = gz;
  // A gzip ends with eight bytes: four of CRC-32, then four of the inflated length, both
  // little-endian. Index size - 8 is therefore the first checksum byte and size - 1 the top byte
  // of the length.
  bad_crc[bad_crc.size() - 8] ^= 1;
  std::string bad_length = gz;
  bad_length[bad_length.size() - 1] ^= 1;
  // This is 1 MiB of zeros against a limit of 1000, and a sound gzip apart from that, so the limit
  // alone refuses it.
  const std::string zeros(1 << 20, '\0');
  const std::string zip = "PK\x03\x04" + gz;
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"cut", gz.substr(0, gz.size() - 4)},
           {"cut in the stream", gz.substr(0, 12)},
           {"checksum", bad_crc},
           {"length", bad_length},
           {"trailing byte", gz + "x"},
           {"second member", gz + gz},
           {"a zip", zip},
           {"empty", ""},
       }) {
    EXPECT_EQ(inflate_gzip(bytes, 1000), std::nullopt) << name;
  }
  // A bomb stops at the limit, whatever its trailer says.
  EXPECT_EQ(inflate_gzip(gzip(zeros), 1000), std::nullopt);
  // The limit is inclusive: a text of exactly that many bytes is still returned whole.
  EXPECT_EQ(inflate_gzip(gzip(zeros), zeros.size())->size(), zeros.size());
}

// Rows of a book's text, which deflate shrinks about as much as a real backup's.
std::string rows_text(size_t bytes) {
  std::string rows;
  for (int i = 0; rows.size() < bytes; ++i)
    rows += R"({"id":")" + std::to_string(i * 7919) + R"(","amount_minor":)" + std::to_string(i % 977) + "},";
  // The loop stops at or past the wanted size, so the last row is cut here. The text need not end
  // as valid JSON, but its length must be exact because the tests compare sizes.
  rows.resize(bytes);
  return rows;
}

// A figure of /proc/self/status in bytes: VmHWM the resident peak since the last reset, VmRSS
// what is resident, VmSize the address space held.
size_t status_bytes(std::string_view key) {
  std::ifstream status("/proc/self/status");
  // Requiring the colon right after the key makes the key a whole name and not just a prefix of a
  // longer one. The figure is given in kB, so stoul skips the blanks, stops at the unit, and the
  // shift by 10 turns it into bytes. A key that is not found gives 0.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key) && line[key.size()] == ':')
      return std::stoul(line.substr(key.size() + 1)) << 10;
  return 0;
}
// Makes Linux drop the recorded resident peak to what is resident now. The temporary stream is
// closed at the end of the statement, so the write has reached the kernel before the caller takes
// its next reading.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A text of a backup's ratio grows into room its trailer's length gives, never into a larger copy
// of itself: a bomb took twice the limit before it was refused, and a short trailer twice its text.
TEST(SyncSnapshotGzip, InflatingTakesNoMoreMemoryThanTheTextOrTheLimit) {
  constexpr size_t kLimit = size_t{32} << 20;
  // Allows for what inflating needs besides the text itself, and also keeps the accepted text
  // below the limit: 32 - 4 = 28 MiB.
  constexpr size_t kSlack = size_t{4} << 20;
  std::string bomb = gzip(rows_text(2 * kLimit), 1);
  std::string text = gzip(rows_text(kLimit - kSlack), 1);
  // A trailer that tells less than the stream holds: the stream is refused at that length.
  std::string short_trailer = text;
  // Clears the third byte of the little-endian length. The text is 28 MiB, 0x01C00000, so the
  // trailer now says 0x01000000, or 16 MiB, while the stream still holds 28.
  short_trailer[short_trailer.size() - 2] = 0;
  // The last value is the expected size, with 0 standing for a refusal. Pointers keep these large
  // strings from being copied into the list.
  for (const auto& [name, gz, inflated] : {std::tuple{"a bomb", &bomb, size_t{0}},
                                           {"a text within the limit", &text, kLimit - kSlack},
                                           {"a short trailer", &short_trailer, size_t{0}}}) {
    reset_peak();
    // Read after the reset and with the inputs already in memory, so that the difference below
    // counts what inflating adds and not what the test itself holds.
    const size_t before = status_bytes("VmRSS");
    auto out = inflate_gzip(*gz, kLimit);
    EXPECT_EQ(out ? out->size() : 0, inflated) << name;
    // A refused stream may cost up to the limit, 32 + 4 = 36 MiB, while an accepted one is held to
    // its own size, 28 + 4 = 32 MiB. A buffer grown by copying into a second one would go past
    // these bounds once both were resident.
    EXPECT_LE(status_bytes("VmHWM") - before, (inflated ? inflated : kLimit) + kSlack) << name;
  }
}

// Address space the process may take beyond what it holds now, for the scope's life: a reservation
// past it throws where it would otherwise pass unseen, since room never written takes no memory.
class AddressSpaceRoom {
 public:
  explicit AddressSpaceRoom(size_t bytes) {
    // Kept so that the destructor can put back exactly what the process had before.
    getrlimit(RLIMIT_AS, &old_);
    rlimit room = old_;
    // Lowers just the soft limit and leaves the hard one alone, since an unprivileged process may
    // raise its soft limit again only as far as the hard one. The limit is absolute, so what is
    // already mapped has to be added to the room.
    room.rlim_cur = status_bytes("VmSize") + bytes;
    setrlimit(RLIMIT_AS, &room);
  }
  // The limit holds for the whole process, so leaving it lowered would make allocations fail in
  // the tests that run afterwards.
  ~AddressSpaceRoom() { setrlimit(RLIMIT_AS, &old_); }

 private:
  rlimit old_{};
};

// A trailer may claim up to 4 GiB: a file of a few bytes claiming that reserves no more than it can
// inflate to, under the snapshot's limit or a larger one, while real texts are still read whole,
// the most compressed deflate makes among them.
TEST(SyncSnapshotGzip, ALyingTrailerReservesNoMoreThanTheFileCanHold) {
  const std::string rows = rows_text(size_t{24} << 20);
  const std::string zeros(size_t{64} << 20, '\0');
  const std::string rows_gz = gzip(rows);
  const std::string zeros_gz = gzip(zeros, 9);
  std::string liar = gzip("{}");
  // Overwrites the four length bytes and leaves the stream and its checksum as they were, so the
  // claimed length is the one thing wrong with this file.
  for (size_t i = liar.size() - 4; i < liar.size(); ++i) liar[i] = '\xc0';  // 3.2 GiB
  // Declared after the texts and their gzips, so that their memory is already counted as held. The
  // room of 256 MiB fits the largest real text, 64 MiB, but not a reservation as large as the liar
  // claims.
  AddressSpaceRoom room(size_t{256} << 20);
  // The second limit is the largest number a four-byte length can hold, so there the claim is not
  // above the limit and cannot be refused for that reason.
  for (size_t max : {kMaxSnapshotInflatedBytes, (size_t{1} << 32) - 1}) {
    EXPECT_EQ(inflate_gzip(liar, max), std::nullopt) << max;
    // The fallback to an empty string turns a refusal into a failed size comparison instead of an
    // exception, so the remaining checks still run.
    EXPECT_EQ(inflate_gzip(rows_gz, max).value_or("").size(), rows.size()) << max;
    EXPECT_EQ(inflate_gzip(zeros_gz, max).value_or("").size(), zeros.size()) << max;
  }
}

// Describes the tables that SetUp creates, and has to stay in step with them. The two marked true
// are those with a book_id column; a split has none and belongs to a book through the operation
// named in transaction_id. The pairs at the end name a column and the table whose row it must
// point to: an operation with account_id a9 is refused when the snapshot has no account a9.
SnapshotRules rules() {
  SnapshotRules r;
  r.tables = {
      {"book", {"id", "name", "main_account_id"}, false, "", {}},
      {"account", {"id", "book_id", "name"}, true, "", {}},
      {"transaction", {"id", "book_id", "account_id", "amount_minor"}, true, "", {{"account_id", "account"}}},
      {"transaction_split",
       {"id", "transaction_id"},
       false,
       "transaction_id",
       {{"transaction_id", "transaction"}}},
      {"cross_book_transfer_link", {"id", "source_book_id", "target_book_id"}, false, "", {}},
  };
  // Clock entries for a table outside this list make the snapshot unacceptable, as the case with
  // the device table shows.
  r.clock_tables = {"book", "account", "transaction", "transaction_split", "cross_book_transfer_link"};
  return r;
}

// Column names are given once per table and each row is a list in that order, so a row of another
// length cannot be matched to its columns.
const std::string kBook =
    R"("book":{"columns":["id","name","main_account_id"],"rows":[["b1","Книга","a1"]]})";
const std::string kAccount = R"("account":{"columns":["id","book_id","name"],"rows":[["a1","b1","Карта"]]})";
// The amount 1.5 is deliberate: SQLite keeps a fraction as a real even in an INTEGER column, so it
// must come back unrounded.
const std::string kOps =
    R"("transaction":{"columns":["id","book_id","account_id","amount_minor"],"rows":[["t1","b1","a1",-5],["t2","b1","a1",1.5]]})";
const std::string kSplits = R"("transaction_split":{"columns":["id","transaction_id"],"rows":[["s1","t1"]]})";
// The link runs from b2 to b1. One end in the book being taken is enough, while a link between b2
// and b3 is refused for b1.
const std::string kLinks =
    R"("cross_book_transfer_link":{"columns":["id","source_book_id","target_book_id"],"rows":[["l1","b2","b1"]]})";
// An entry is a row id, a clock and an index into sets, counted from 0. Here t1 and t2 use set 0,
// amount_minor and account_id, and a1 uses set 1, name, which makes 2 * 2 + 1 = 5 rows in
// field_clock.
const std::string kClocks =
    R"({"version":1,"sets":[["amount_minor","account_id"],["name"]],"tables":{"transaction":[["t1","0000000000000001:0000:devicea0",0],["t2","0000000000000002:0000:devicea0",0]],"account":[["a1","0000000000000003:0000:devicea0",1]]}})";

// Takes the members of tables joined by commas and without outer braces, so callers can add or
// leave out a table by concatenation.
std::string rows_with(const std::string& tables) { return R"({"version":1,"tables":{)" + tables + "}}"; }
// Must stay below the strings it joins: globals of one source file are initialised in the order
// they are written, and one defined later would still be empty here.
const std::string kRows = rows_with(kBook + "," + kAccount + "," + kOps + "," + kSplits + "," + kLinks);

// The transactions member lies outside the two sync members and gives the tests something to
// damage there. Several cases search for its pieces, such as "[1,2", "null}]" and "attributes"; if
// one of them were changed, find would fail and replace would throw.
std::string document(const std::string& rows = kRows, const std::string& clocks = kClocks,
                     const std::string& head = R"("format":"quorva","format_version":"1.0")") {
  return "{" + head +
         R"(,"transactions":[{"id":"t1","attributes":{"a":[1,2,{"b":null}]}}],"sync_field_clocks":)" +
         clocks + R"(,"sync_rows":)" + rows + "}";
}

// `levels` arrays, one inside the other.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

namespace fs = std::filesystem;

// The page's clock statement and its clear of the links' clocks.
constexpr const char* kClockQuery =
    R"(INSERT INTO "field_clock" ("table_name", "row_id", "field_name", "hlc", "device_id")
          SELECT ?, json_extract(r.value, '$[0]'), f.value, json_extract(r.value, '$[1]'), ?
          FROM json_each(?) r, json_each(json_extract(?, '$[' || json_extract(r.value, '$[2]') || ']')) f WHERE true
          ON CONFLICT ("table_name", "row_id", "field_name") DO UPDATE SET "hlc" = excluded."hlc", "device_id" = excluded."device_id")";
// Binds the book twice, once for each end of a link, and then a JSON list of link ids. A link's
// clocks go only if the link touches the book and its id is in the list.
constexpr const char* kLinkClear =
    R"(DELETE FROM "field_clock" WHERE "table_name" = 'cross_book_transfer_link' AND "row_id" IN (SELECT "id" FROM "cross_book_transfer_link" WHERE ("source_book_id" = ? OR "target_book_id" = ?) AND "id" IN (SELECT "value" FROM json_each(?))))";

// A database with the rules' tables, written as the bridge does: one transaction of the wipe,
// the rows and the clocks, committed only when the snapshot was taken.
class SyncSnapshotWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "sync_snapshot_test.XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs the writable buffer of
    // tmpl. Every test gets a directory of its own and starts with an empty database.
    root = mkdtemp(tmpl.data());
    // The tables are made past the page's policy, which changes no schema.
    Connection setup(root / "book.sqlite", ConnectionSettings{.guarded = false});
    setup.exec(R"(
      CREATE TABLE book (id TEXT PRIMARY KEY, name TEXT, main_account_id TEXT REFERENCES account(id));
      CREATE TABLE account (id TEXT PRIMARY KEY, book_id TEXT NOT NULL REFERENCES book(id), name TEXT);
      CREATE TABLE "transaction" (id TEXT PRIMARY KEY, book_id TEXT NOT NULL REFERENCES book(id),
        account_id TEXT REFERENCES account(id), amount_minor INTEGER);
      CREATE TABLE transaction_split (id TEXT PRIMARY KEY, transaction_id TEXT NOT NULL REFERENCES "transaction"(id));
      CREATE TABLE cross_book_transfer_link (id TEXT PRIMARY KEY, source_book_id TEXT, target_book_id TEXT);
      CREATE TABLE field_clock (table_name TEXT NOT NULL, row_id TEXT NOT NULL, field_name TEXT NOT NULL,
        hlc TEXT NOT NULL, device_id TEXT NOT NULL, PRIMARY KEY (table_name, row_id, field_name)) WITHOUT ROWID;)");
    conn = std::make_unique<Connection>(root / "book.sqlite", ConnectionSettings{});
  }
  void TearDown() override {
    // The connection is closed before the directory is removed, so SQLite no longer has files open
    // there.
    conn.reset();
    fs::remove_all(root);
  }

  // The snapshot of `book` taken into the database: the answer of the write, after a wipe of the
  // book's rows; an error of the database is rethrown after the rollback.
  bool take(const std::string& gz, const std::string& book = "b1") {
    // Built before the transaction is opened and destroyed after it has ended. It is given
    // references to gz and book, and both outlive it as the caller's arguments.
    SnapshotReading reading(gz, book, rules());
    // IMMEDIATE takes the write lock now and not at the first change. The statement stands outside
    // the try block because there is nothing to roll back if it fails.
    conn->control("BEGIN IMMEDIATE");
    try {
      // The order follows the references. Splits go first, because their subquery finds them
      // through the operations; the book then lets go of its main account so that the accounts can
      // be deleted. The book's own row and the links stay, so write must cope with ids that
      // already exist when a snapshot is taken twice.
      for (
          const char* wipe :
          {R"(DELETE FROM transaction_split WHERE transaction_id IN (SELECT id FROM "transaction" WHERE book_id = ?))",
           R"(DELETE FROM "transaction" WHERE book_id = ?)",
           R"(UPDATE book SET main_account_id = NULL WHERE id = ?)",
           R"(DELETE FROM account WHERE book_id = ?)"})
        conn->run(wipe, Json::array({book}));
      // These fill the three places of kLinkClear. Left as an empty list, the third would clear
      // nothing; the test of the links' clocks passes only if write puts the ids of the snapshot's
      // links there.
      Json values = Json::array({book, book, "[]"});
      // False means the snapshot was refused, perhaps after many rows had been written, so the
      // caller has to roll back. A failure of the database is thrown and ends in the catch block.
      bool taken = reading.write(*conn, "d1", kClockQuery, {kLinkClear, &values});
      conn->control(taken ? "COMMIT" : "ROLLBACK");
      return taken;
    } catch (...) {
      conn->roll_back_open_transaction();
      throw;
    }
  }
  bool take_text(const std::string& text, const std::string& book = "b1") { return take(gzip(text), book); }

  // Everything the database holds, as text: what a refused snapshot must leave as it was.
  std::string contents() {
    // Every query has an ORDER BY that covers the table's key, so two equal states give equal text
    // however the rows were inserted.
    Json rows = Json::array();
    for (const char* q :
         {"SELECT * FROM book ORDER BY id", "SELECT * FROM account ORDER BY id",
          R"(SELECT * FROM "transaction" ORDER BY id)", "SELECT * FROM transaction_split ORDER BY id",
          "SELECT * FROM cross_book_transfer_link ORDER BY id",
          "SELECT * FROM field_clock ORDER BY table_name, row_id, field_name"})
      conn->run(q, Json::array(), &rows);
    return rows.dump();
  }
  Json select(const std::string& q) {
    Json rows = Json::array();
    conn->run(q, Json::array(), &rows);
    return rows;
  }

  // The test's own directory, which holds the database file; it is removed with everything in it
  // after conn has been closed.
  fs::path root;
  std::unique_ptr<Connection> conn;
};

TEST_F(SyncSnapshotWrite, TakesAWholeSnapshotOfTheBook) {
  ASSERT_TRUE(take_text(document()));
  EXPECT_EQ(select("SELECT id, name, main_account_id FROM book").dump(),
            R"([{"id":"b1","name":"Книга","main_account_id":"a1"}])");
  EXPECT_EQ(select(R"(SELECT id, amount_minor FROM "transaction" ORDER BY id)").dump(),
            R"([{"id":"t1","amount_minor":-5},{"id":"t2","amount_minor":1.5}])");
  EXPECT_EQ(select("SELECT id, transaction_id FROM transaction_split").dump(),
            R"([{"id":"s1","transaction_id":"t1"}])");
  EXPECT_EQ(select("SELECT id FROM cross_book_transfer_link").dump(), R"([{"id":"l1"}])");
  // Two fields of two operations and the account's name, each with its entry's clock.
  EXPECT_EQ(
      select("SELECT table_name || ':' || row_id || ':' || field_name || '=' || hlc AS c FROM field_clock "
             "ORDER BY 1")
          .dump(),
      R"([{"c":"account:a1:name=0000000000000003:0000:devicea0"},{"c":"transaction:t1:account_id=0000000000000001:0000:devicea0"},{"c":"transaction:t1:amount_minor=0000000000000001:0000:devicea0"},)"
      R"({"c":"transaction:t2:account_id=0000000000000002:0000:devicea0"},{"c":"transaction:t2:amount_minor=0000000000000002:0000:devicea0"}])");
  // As the page reads them: a byte-order mark, blanks, another 1.x version, no version at all,
  // and a name given twice keeps its last value.
  EXPECT_TRUE(take_text("\xEF\xBB\xBF" + document()));
  EXPECT_TRUE(take_text(" \n" + document() + "\t\r\n"));
  // Further parts after the 1 are accepted, whereas "1.", "10" and null are among the refused
  // cases below.
  EXPECT_TRUE(take_text(document(kRows, kClocks, R"("format":"quorva","format_version":"1.2.3")")));
  EXPECT_TRUE(take_text(document(kRows, kClocks, R"("format":"quorva")")));
  std::string last_wins = document();
  // Goes in right after the opening brace, so the unusable sync_rows comes first and the good one
  // later wins. Refusing at the first bad value would be wrong here.
  last_wins.insert(1, R"("sync_rows":{"version":2},)");
  EXPECT_TRUE(take_text(last_wins));
  std::string last_bad = document();
  // The same member placed before the closing brace comes last, so now the bad value wins over
  // rows that were sound.
  last_bad.insert(last_bad.size() - 1, R"(,"sync_rows":{"version":2})");
  EXPECT_FALSE(take_text(last_bad));
  // Inside the rows too, with members the page does not read.
  EXPECT_TRUE(
      take_text(document(R"({"version":2,"extra":[[],[1,[{"a":[2]}]],{}],"version":1,"tables":{}})")));
  EXPECT_FALSE(take_text(document(R"({"version":1,"tables":{},"version":2})")));
  // Escapes in the values, and spellings of numbers, read as the page reads them.
  ASSERT_TRUE(take_text(document(rows_with(
      kBook +
      R"(,"account":{"columns":["id","book_id","name"],"rows":[["a\u0031","b1","\"К\u0430р\ud83d\ude00\\\/"]]})"
      R"(,"transaction":{"columns":["id","book_id","account_id","amount_minor"],)"
      R"("rows":[["t1","b1","a1",-0],["t2","b1","a1",1E2],["t3","b1",null,-2.50e-1]]})"))));
  EXPECT_EQ(select("SELECT name FROM account").dump(), R"([{"name":"\"Кар😀\\/"}])");
  EXPECT_EQ(select(R"(SELECT amount_minor AS a FROM "transaction" ORDER BY id)").dump(),
            R"([{"a":0},{"a":100},{"a":-0.25}])");
  // 128 levels in all, counting the document's own object, in either half.
  EXPECT_TRUE(take_text(document(R"({"version":1,"tables":{},"extra":)" + nested(126) + "}")));
  std::string deepest = document();
  // The document's object is one level and the arrays are 127, which makes 128. In the rows the
  // sync_rows object is a level too, so 126 arrays reach the same depth there.
  deepest.insert(1, R"("deep":)" + nested(127) + ",");
  EXPECT_TRUE(take_text(deepest));
  // The same snapshot for another book.
  EXPECT_FALSE(take_text(document(), "b2"));
}

TEST_F(SyncSnapshotWrite, LeavesEveryOtherTextToThePage) {
  // One bracket and 200 more are closed by 201, so the text is balanced and its depth is the only
  // thing wrong with it.
  std::string deep = "[";
  for (int i = 0; i < 200; ++i) deep += "[";
  for (int i = 0; i < 201; ++i) deep += "]";
  struct Case {
    std::string name, text;
  };
  const std::vector<Case> cases = {
      {"no object", "[" + document() + "]"},
      {"another format", document(kRows, kClocks, R"("format":"other")")},
      {"an escaped format", document(kRows, kClocks, R"("format":"\u0071uorva")")},
      {"a format that is no text", document(kRows, kClocks, R"("format":1)")},
      {"version 2", document(kRows, kClocks, R"("format":"quorva","format_version":"2.0")")},
      {"version 1.", document(kRows, kClocks, R"("format":"quorva","format_version":"1.")")},
      {"version 10", document(kRows, kClocks, R"("format":"quorva","format_version":"10")")},
      {"version null", document(kRows, kClocks, R"("format":"quorva","format_version":null)")},
      {"an escaped name",
       [] {
         std::string d = document();
         // The count 11 covers the nine letters and both quotes. The new spelling decodes to the
         // same name, yet the host does not take it.
         d.replace(d.find("\"sync_rows\""), 11, R"("sync\u005frows")");
         return d;
       }()},
      {"no rows", R"({"format":"quorva","sync_field_clocks":)" + kClocks + "}"},
      {"no clocks", R"({"format":"quorva","sync_rows":)" + kRows + "}"},
      {"broken elsewhere",
       [] {
         std::string d = document();
         d.replace(d.find("[1,2"), 4, "[1,,2");
         return d;
       }()},
      {"too deep in the rows", document(R"({"version":1,"tables":{},"extra":)" + nested(127) + "}")},
      {"too deep by one elsewhere",
       [] {
         std::string d = document();
         // One level more than the deepest accepted text: 1 + 128 = 129.
         d.insert(1, R"("deep":)" + nested(128) + ",");
         return d;
       }()},
      {"a trailing comma in the rows", document(R"({"version":1,"tables":{},})")},
      {"a trailing comma elsewhere",
       [] {
         std::string d = document();
         d.replace(d.find("null}]"), 6, "null},]");
         return d;
       }()},
      {"a clock that is no clock",
       document(
           kRows,
           R"({"version":1,"sets":[["name"]],"tables":{"account":[["a1","ffffffffffff0000:0000:deadbeef ",0]]}})")},
      {"an escaped clock",
       document(
           kRows,
           R"({"version":1,"sets":[["name"]],"tables":{"account":[["a1","0000000000000009:0000:devicea\u0030",0]]}})")},
      {"a bad escape in the clocks",
       document(
           kRows,
           R"({"version":1,"sets":[["name"]],"tables":{"account":[["a\x","0000000000000009:0000:devicea0",0]]}})")},
      {"a bad escape elsewhere",
       [] {
         std::string d = document();
         d.replace(d.find("\"attributes\""), 12, R"("attr\ibutes")");
         return d;
       }()},
      {"a lone surrogate in the rows",
       document(rows_with(
           kBook + R"(,"account":{"columns":["id","book_id","name"],"rows":[["a1","b1","\ud800"]]})"))},
      {"unclosed", document().substr(0, document().size() - 1)},
      {"trailing text", document() + "x"},
      {"two documents", document() + document()},
      {"too deep elsewhere",
       [&] {
         std::string d = document();
         d.insert(1, R"("deep":)" + deep + ",");
         return d;
       }()},
      {"a control character in a text",
       [] {
         std::string d = document();
         // The word is five Cyrillic letters of two bytes each, hence 10. JSON allows no raw
         // character below 0x20 inside a string.
         d.replace(d.find("Карта"), 10, "Ка\x01рта");
         return d;
       }()},
      {"not UTF-8 in the rows",
       [] {
         std::string d = document();
         // The bytes 0xFF and 0xFE occur nowhere in UTF-8.
         d.replace(d.find("Карта"), 10, "\xff\xfe");
         return d;
       }()},
      // Rows the page refuses.
      {"rows version 2", document(R"({"version":2,"tables":{}})")},
      {"tables as a list", document(R"({"version":1,"tables":[]})")},
      {"an unknown table", document(rows_with(R"("device":{"columns":["id"],"rows":[]})"))},
      {"an unknown column",
       document(rows_with(kBook +
                          R"(,"account":{"columns":["id","book_id","secret"],"rows":[["a1","b1","x"]]})"))},
      {"a column twice",
       document(
           rows_with(kBook + R"(,"account":{"columns":["id","book_id","id"],"rows":[["a1","b1","a2"]]})"))},
      {"no id column",
       document(rows_with(kBook + R"(,"account":{"columns":["book_id","name"],"rows":[["b1","x"]]})"))},
      {"a short row",
       document(rows_with(kBook + R"(,"account":{"columns":["id","book_id","name"],"rows":[["a1","b1"]]})"))},
      {"a true value",
       document(
           rows_with(kBook + R"(,"account":{"columns":["id","book_id","name"],"rows":[["a1","b1",true]]})"))},
      {"a list value",
       document(
           rows_with(kBook + R"(,"account":{"columns":["id","book_id","name"],"rows":[["a1","b1",[1]]]})"))},
      {"a number id",
       document(
           rows_with(kBook + R"(,"account":{"columns":["id","book_id","name"],"rows":[[7,"b1","x"]]})"))},
      {"another book's row",
       document(
           rows_with(kBook + R"(,"account":{"columns":["id","book_id","name"],"rows":[["a1","b2","x"]]})"))},
      {"a row without its book",
       document(
           rows_with(kBook + R"(,"account":{"columns":["id","book_id","name"],"rows":[["a1",null,"x"]]})"))},
      {"another book row", document(rows_with(R"("book":{"columns":["id"],"rows":[["b2"]]})"))},
      {"two book rows", document(rows_with(R"("book":{"columns":["id"],"rows":[["b1"],["b1"]]})"))},
      {"a link to no row of the snapshot",
       document(rows_with(
           kBook + R"(,"transaction":{"columns":["id","book_id","account_id"],"rows":[["t1","b1","a9"]]})"))},
      {"a split without its operation",
       document(
           rows_with(kBook + "," + kAccount + "," + kOps +
                     R"(,"transaction_split":{"columns":["id","transaction_id"],"rows":[["s1",null]]})"))},
      {"splits without the parent column",
       document(rows_with(kBook + R"(,"transaction_split":{"columns":["id"],"rows":[["s1"]]})"))},
      {"accounts without the book column",
       document(rows_with(kBook + R"(,"account":{"columns":["id"],"rows":[["a1"]]})"))},
      {"a link between two other books",
       document(rows_with(
           R"("cross_book_transfer_link":{"columns":["id","source_book_id","target_book_id"],"rows":[["l1","b2","b3"]]})"))},
      // Clocks the page refuses.
      {"clocks version 2", document(kRows, R"({"version":2,"sets":[],"tables":{}})")},
      {"a field name in capitals", document(kRows, R"({"version":1,"sets":[["Name"]],"tables":{}})")},
      {"a field name that is SQL", document(kRows, R"({"version":1,"sets":[["name\"; DROP"]],"tables":{}})")},
      {"clocks of an unknown table",
       document(kRows, R"({"version":1,"sets":[["name"]],"tables":{"device":[]}})")},
      {"a set past the last",
       document(
           kRows,
           R"({"version":1,"sets":[["name"]],"tables":{"account":[["a1","0000000000000009:0000:devicea0",1]]}})")},
      {"a negative set",
       document(
           kRows,
           R"({"version":1,"sets":[["name"]],"tables":{"account":[["a1","0000000000000009:0000:devicea0",-1]]}})")},
      {"a set as a real",
       document(
           kRows,
           R"({"version":1,"sets":[["name"]],"tables":{"account":[["a1","0000000000000009:0000:devicea0",0.0]]}})")},
      {"a short entry",
       document(
           kRows,
           R"({"version":1,"sets":[["name"]],"tables":{"account":[["a1","0000000000000009:0000:devicea0"]]}})")},
      {"a number clock",
       document(kRows, R"({"version":1,"sets":[["name"]],"tables":{"account":[["a1",5,0]]}})")},
  };
  ASSERT_TRUE(take_text(document()));
  // Taken from a filled database, since an empty one could not show that the wipe, which runs
  // before the answer is known, was undone as well.
  const std::string before = contents();
  for (const auto& c : cases) {
    EXPECT_FALSE(take_text(c.text)) << c.name;
    EXPECT_EQ(contents(), before) << c.name;
  }
}

// A book of `n` operations, each with a split and the clocks of both: enough rows that most
// are written before the end of the document is read.
struct Big {
  // The rows are bare table members that still need rows_with around them, while the clocks are a
  // complete value ready for document.
  std::string rows, clocks;
};
Big big_book(int n) {
  std::string ops, splits, op_clocks, split_clocks;
  for (int i = 0; i < n; ++i) {
    std::string t = "\"t" + std::to_string(i) + "\"";
    std::string s = "\"s" + std::to_string(i) + "\"";
    // The comma goes before every row but the first, because JSON allows none at the end. Amounts
    // run 0, -1, -2 and so on, which gives the last operation an amount the tests can search for.
    ops += (i ? ",[" : "[") + t + R"(,"b1","a1",)" + std::to_string(-i) + "]";
    splits += (i ? ",[" : "[") + s + "," + t + "]";
    op_clocks += (i ? ",[" : "[") + t + R"(,"0000000000000009:0000:devicea0",0])";
    // Splits use set 1, which holds transaction_id, and operations use set 0 with two fields, so
    // one pair makes three clock rows.
    split_clocks += (i ? ",[" : "[") + s + R"(,"0000000000000009:0000:devicea0",1])";
  }
  return {
      kBook + "," + kAccount +
          R"(,"transaction":{"columns":["id","book_id","account_id","amount_minor"],"rows":[)" + ops +
          R"(]},"transaction_split":{"columns":["id","transaction_id"],"rows":[)" + splits + "]}",
      R"({"version":1,"sets":[["amount_minor","account_id"],["transaction_id"]],"tables":{"transaction":[)" +
          op_clocks + R"(],"transaction_split":[)" + split_clocks + "]}}"};
}

TEST_F(SyncSnapshotWrite, AFaultFoundOnlyAtTheEndLeavesNothingWritten) {
  // Hides the string of the same name in this test. The sums and the ids t4999 and t5000 below
  // depend on this number.
  constexpr int kOps = 5000;
  const Big big = big_book(kOps);
  ASSERT_TRUE(take_text(document(rows_with(big.rows), big.clocks)));
  EXPECT_EQ(select(R"(SELECT count(*) AS n, sum(amount_minor) AS s FROM "transaction")").dump(),
            R"([{"n":5000,"s":-12497500}])");  // 0 + 1 + ... + 4999 = 4999 * 5000 / 2
  EXPECT_EQ(select("SELECT count(*) AS n FROM field_clock").dump(),
            R"([{"n":15000}])");  // 2 + 1 per operation

  // The book as it was, before each damaged snapshot of it.
  ASSERT_TRUE(take_text(document()));
  const std::string before = contents();
  // Searches from the end, so the change lands in the last row and the fault comes after thousands
  // of sound ones. The text is taken by value and a copy is returned, which leaves the shared
  // strings unchanged for the next case.
  auto with_last = [](std::string text, const std::string& last, const std::string& instead) {
    size_t at = text.rfind(last);
    return text.replace(at, last.size(), instead);
  };
  const std::string whole = document(rows_with(big.rows), big.clocks);
  std::string bad_checksum = gzip(whole);
  // Index size - 6 lies in the four checksum bytes, so the inflated text is complete and correct
  // and just the final check can fail.
  bad_checksum[bad_checksum.size() - 6] ^= 0x40;
  std::string cut = gzip(whole);
  // Leaves one of the four length bytes, after the whole stream and its checksum.
  cut.resize(cut.size() - 3);
  // Operations run from t0 to t4999 and the sets are 0 and 1, so t5000 and set 2 are each the
  // first value that does not exist.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a bad clock after every row",
       gzip(document(rows_with(big.rows), with_last(big.clocks, R"(,"0000000000000009:0000:devicea0",1])",
                                                    R"(,"0000000000000009:0000:devicea0",2])")))},
      {"a clock of no text after every row",
       gzip(document(rows_with(big.rows),
                     with_last(big.clocks, R"("0000000000000009:0000:devicea0",1])", R"(7,1])")))},
      {"the checksum at the end of the gzip", bad_checksum},
      {"the gzip cut before its end", cut},
      {"the last operation in another book",
       gzip(document(rows_with(with_last(big.rows, R"("b1","a1",-4999])", R"("b2","a1",-4999])")),
                     big.clocks))},
      {"the last split of no operation",
       gzip(document(rows_with(with_last(big.rows, R"("t4999"])", R"("t5000"])")), big.clocks))},
      {"the last value a list",
       gzip(document(rows_with(with_last(big.rows, R"("t4999"])", R"(["t4999"]])")), big.clocks))},
      {"text after the document", gzip(whole + "x")},
      {"not UTF-8 outside the rows", gzip(with_last(whole, R"("attributes")", "\"attr\xff\""))},
      {"too deep outside the rows", gzip(with_last(whole, R"({"b":null})", nested(200)))},
  };
  for (const auto& [name, gz] : cases) {
    EXPECT_FALSE(take(gz)) << name;
    EXPECT_EQ(contents(), before) << name;
  }
}

TEST_F(SyncSnapshotWrite, ADatabaseFailureIsAnErrorAndLeavesNothingWritten) {
  ASSERT_TRUE(take_text(document()));
  const std::string before = contents();
  // An operation id another book holds: the snapshot is sound, the write is not.
  conn->exec(
      R"(INSERT INTO book (id) VALUES ('b9'); INSERT INTO "transaction" (id, book_id) VALUES ('t9', 'b9');)");
  // Taken after the other book's rows were added, since this is the state a rollback must return
  // to.
  const std::string with_other = contents();
  const std::string ops =
      R"("transaction":{"columns":["id","book_id","account_id","amount_minor"],"rows":[["t1","b1","a1",-5],["t9","b1","a1",1]]})";
  // The wipe for b1 leaves t9 in place because it belongs to b9, so the insert meets a primary key
  // already in use. That must be thrown and not answered with false, which is the answer for a
  // snapshot left to the page.
  EXPECT_THROW(take_text(document(rows_with(kBook + "," + kAccount + "," + ops))), SqlBridgeError);
  EXPECT_EQ(contents(), with_other);
  // Shows that the rows of b9 really were there, so the comparison above was not made with the
  // earlier state.
  EXPECT_NE(contents(), before);
}

TEST_F(SyncSnapshotWrite, TheLinksClocksAreReplacedOnlyForTheLinksTheSnapshotBrings) {
  // Here before: the snapshot's link with a clock of a field it no longer names, and a link made
  // here and not pushed yet.
  conn->exec(R"(INSERT INTO cross_book_transfer_link VALUES ('l1', 'b2', 'b1'), ('l2', 'b1', 'b3');
    INSERT INTO field_clock VALUES ('cross_book_transfer_link', 'l1', 'old_field', 'h0', 'd0'),
      ('cross_book_transfer_link', 'l2', 'target_book_id', 'h0', 'd0');)");
  // The snapshot's rows bring l1 but not l2. So l1 loses old_field and gains source_book_id, while
  // l2 keeps its clock h0 although it touches b1 too.
  ASSERT_TRUE(take_text(document(
      kRows,
      R"({"version":1,"sets":[["source_book_id"]],"tables":{"cross_book_transfer_link":[["l1","0000000000000005:0000:devicea0",0]]}})")));
  EXPECT_EQ(
      select("SELECT row_id || ':' || field_name || '=' || hlc AS c FROM field_clock ORDER BY 1").dump(),
      R"([{"c":"l1:source_book_id=0000000000000005:0000:devicea0"},{"c":"l2:target_book_id=h0"}])");
}

TEST(SyncSnapshotReading, StopsAndJoinsWhenNothingIsWritten) {
  // The caller's own statements failed before the write: the reading ends with the object.
  const Big big = big_book(20000);
  const std::string gz = gzip(document(rows_with(big.rows), big.clocks));
  // Each object is destroyed as soon as it is built, with this many rows probably while it is
  // still reading. A destructor that waited for a write to take the rows would hang here.
  for (int i = 0; i < 3; ++i) SnapshotReading reading(gz, "b1", rules());
}

}  // namespace
}  // namespace quorva::sql
