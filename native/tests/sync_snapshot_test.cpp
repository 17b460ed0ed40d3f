// The host's reading of a sync snapshot: it takes only what the page would take, and leaves
// everything else (damaged, crafted, unusual) to the page.
#include "sql_bridge/sync_snapshot.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace quorva::sql {
namespace {

std::string gzip(const std::string& text) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(SyncSnapshotGzip, OnlyOneWholeGzipWithinTheLimitInflates) {
  const std::string text = R"({"format":"quorva"})";
  const std::string gz = gzip(text);
  EXPECT_EQ(inflate_gzip(gz, 1000), text);
  std::string bad_crc = gz;
  bad_crc[bad_crc.size() - 8] ^= 1;
  std::string bad_length = gz;
  bad_length[bad_length.size() - 1] ^= 1;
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
  EXPECT_EQ(inflate_gzip(gzip(zeros), zeros.size())->size(), zeros.size());
}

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
  r.clock_tables = {"book", "account", "transaction", "transaction_split"};
  return r;
}

const std::string kBook =
    R"("book":{"columns":["id","name","main_account_id"],"rows":[["b1","Книга","a1"]]})";
const std::string kAccount = R"("account":{"columns":["id","book_id","name"],"rows":[["a1","b1","Карта"]]})";
const std::string kOps =
    R"("transaction":{"columns":["id","book_id","account_id","amount_minor"],"rows":[["t1","b1","a1",-5],["t2","b1","a1",1.5]]})";
const std::string kSplits = R"("transaction_split":{"columns":["id","transaction_id"],"rows":[["s1","t1"]]})";
const std::string kLinks =
    R"("cross_book_transfer_link":{"columns":["id","source_book_id","target_book_id"],"rows":[["l1","b2","b1"]]})";
const std::string kClocks =
    R"({"version":1,"sets":[["amount_minor","account_id"],["name"]],"tables":{"transaction":[["t1","h1",0],["t2","h2",0]],"account":[["a1","h3",1]]}})";

std::string rows_with(const std::string& tables) { return R"({"version":1,"tables":{)" + tables + "}}"; }
const std::string kRows = rows_with(kBook + "," + kAccount + "," + kOps + "," + kSplits + "," + kLinks);

std::string document(const std::string& rows = kRows, const std::string& clocks = kClocks,
                     const std::string& head = R"("format":"quorva","format_version":"1.0")") {
  return "{" + head +
         R"(,"transactions":[{"id":"t1","attributes":{"a":[1,2,{"b":null}]}}],"sync_field_clocks":)" +
         clocks + R"(,"sync_rows":)" + rows + "}";
}

// `levels` arrays, one inside the other.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(SyncSnapshotRead, TakesAWholeSnapshotOfTheBook) {
  auto s = read_sync_snapshot(document(), "b1", rules());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->link_ids, std::vector<std::string>{"l1"});
  EXPECT_EQ(s->rows["tables"]["transaction"]["rows"].dump(), R"([["t1","b1","a1",-5],["t2","b1","a1",1.5]])");
  EXPECT_EQ(s->clocks["tables"]["account"].dump(), R"([["a1","h3",1]])");
  // As the page reads them: a byte-order mark, blanks, another 1.x version, no version at all,
  // and a name given twice keeps its last value.
  EXPECT_TRUE(read_sync_snapshot("\xEF\xBB\xBF" + document(), "b1", rules()));
  EXPECT_TRUE(read_sync_snapshot(" \n" + document() + "\t\r\n", "b1", rules()));
  EXPECT_TRUE(read_sync_snapshot(document(kRows, kClocks, R"("format":"quorva","format_version":"1.2.3")"),
                                 "b1", rules()));
  EXPECT_TRUE(read_sync_snapshot(document(kRows, kClocks, R"("format":"quorva")"), "b1", rules()));
  std::string last_wins = document();
  last_wins.insert(1, R"("sync_rows":{"version":2},)");
  EXPECT_TRUE(read_sync_snapshot(last_wins, "b1", rules()));
  std::string last_bad = document();
  last_bad.insert(last_bad.size() - 1, R"(,"sync_rows":{"version":2})");
  EXPECT_FALSE(read_sync_snapshot(last_bad, "b1", rules()));
  // Inside the rows too, and an array of arrays and objects comes back as written.
  auto inner = read_sync_snapshot(
      document(R"({"version":2,"extra":[[],[1,[{"a":[2]}]],{}],"version":1,"tables":{}})"), "b1", rules());
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->rows.dump(), R"({"version":1,"extra":[[],[1,[{"a":[2]}]],{}],"tables":{}})");
  EXPECT_FALSE(read_sync_snapshot(document(R"({"version":1,"tables":{},"version":2})"), "b1", rules()));
  // 128 levels in all, counting the document's own object, in either half.
  EXPECT_TRUE(read_sync_snapshot(document(R"({"version":1,"tables":{},"extra":)" + nested(126) + "}"), "b1",
                                 rules()));
  std::string deepest = document();
  deepest.insert(1, R"("deep":)" + nested(127) + ",");
  EXPECT_TRUE(read_sync_snapshot(deepest, "b1", rules()));
  // The same snapshot for another book.
  EXPECT_FALSE(read_sync_snapshot(document(), "b2", rules()));
}

TEST(SyncSnapshotRead, LeavesEveryOtherTextToThePage) {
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
      {"a bad escape in the clocks",
       document(kRows, R"({"version":1,"sets":[["name"]],"tables":{"account":[["a\x","h",0]]}})")},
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
         d.replace(d.find("Карта"), 10, "Ка\x01рта");
         return d;
       }()},
      {"not UTF-8 in the rows",
       [] {
         std::string d = document();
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
       document(kRows, R"({"version":1,"sets":[["name"]],"tables":{"account":[["a1","h",1]]}})")},
      {"a negative set",
       document(kRows, R"({"version":1,"sets":[["name"]],"tables":{"account":[["a1","h",-1]]}})")},
      {"a set as a real",
       document(kRows, R"({"version":1,"sets":[["name"]],"tables":{"account":[["a1","h",0.0]]}})")},
      {"a short entry",
       document(kRows, R"({"version":1,"sets":[["name"]],"tables":{"account":[["a1","h"]]}})")},
      {"a number clock",
       document(kRows, R"({"version":1,"sets":[["name"]],"tables":{"account":[["a1",5,0]]}})")},
  };
  for (const auto& c : cases) EXPECT_FALSE(read_sync_snapshot(c.text, "b1", rules())) << c.name;
}

}  // namespace
}  // namespace quorva::sql
