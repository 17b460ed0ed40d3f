/*
 * Sends SQL commands through a router as a page would and checks the answers, the refusals and the
 * database file they leave behind. A Bridge case works in a temporary folder of its own: start()
 * puts a new router and host over it, load() opens a database before other commands may use it,
 * and schema() makes tables on the file past the bridge. Batches, restores and gzips are carried
 * by integer handles that stop working after a commit, an abort or a failure. BookRestore adds the
 * application's migrations and two books and compares their state before and after. Other cases
 * use the pool, a connection or the text helpers directly.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include "fs_scope/fs_scope.h"
#include "gzip_text.h"
#include "migrations/migrations.h"
#include "shell/files.h"
#include "shell/host.h"
#include "shell/log.h"
#include "sql_bridge/backup_restore.h"
#include "sql_bridge/book_restore.h"
#include "sql_bridge/bridge.h"
#include "sql_bridge/connection.h"
#include "sql_bridge/iso_time.h"
#include "sql_bridge/json_stringify.h"
#include "sql_bridge/migrator.h"
#include "sql_bridge/pool.h"
#include "sql_bridge/shared_map.h"

using namespace quorva;
using migrations::MigrationStep;
using shell::Json;

namespace fs = std::filesystem;

namespace {

// The connection string is both the name the page uses for the database and the way to its file:
// what follows the prefix is resolved under database_dir().
const std::string kDb = "sqlite:quorva.sqlite";

// A statement of the test's own on the file, past the bridge: the page's connections change no
// schema, so the tables a case needs are made here, as the migrations make the application's.
void raw_exec(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // A pooled connection may be writing to the same file at this moment; the wait of up to 5 s
  // keeps that from failing the statement with a busy error.
  sqlite3_busy_timeout(db, 5000);
  char* error = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  // The message is copied and the connection closed before the check, because a failed ASSERT
  // returns from this helper at once and would leave both behind. It ends the helper alone; the
  // case that called it runs on.
  std::string text = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
}

// The folder and the task pool last for the whole case, while router and host are replaced at each
// start(). That is how a case plays several runs of the application over the same files.
struct Bridge : ::testing::Test {
  fs::path root;
  // Made once and handed to each router that start() builds, so it is shut down in TearDown and
  // not in stop().
  std::shared_ptr<shell::TaskPool> pool = std::make_shared<shell::TaskPool>(16);
  std::unique_ptr<shell::CommandRouter> router;
  std::unique_ptr<shell::Host> host;
  shell::Caller caller{"main", "quorva-app://localhost", true};

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "sql_bridge_test.XXXXXX").string();
    root = mkdtemp(tmpl.data());
    start({});
  }
  // The folder goes last: the exit hooks and the pool's shutdown come first so that work still
  // under way does not meet files that have been removed.
  void TearDown() override {
    stop();
    pool->shutdown();
    fs::remove_all(root);
  }
  // The local data folder under root; a case that needs a clean one takes another name.
  std::string local = "Quorva";
  // Worked out at each call, so a case may change local and have the next start() use the new
  // folder.
  fs::path database_dir() const { return root / local / "database"; }

  // A new process run: fresh registry and pending migrations over the same folders.
  void start(std::vector<MigrationStep> steps, sql::PoolOptions pools = {},
             std::chrono::milliseconds batch_idle = sql::kBatchIdleTimeout) {
    // The previous host's exit hooks run first, so that its databases are let go before the new
    // run opens the same files. On the call from SetUp there is no host yet and stop() does
    // nothing.
    stop();
    router = std::make_unique<shell::CommandRouter>(pool);
    shell::AppPaths paths;
    paths.local_data = root / local;
    paths.database_dir = database_dir();
    host = std::make_unique<shell::Host>(*router, paths, true);
    // Registering opens no database: the folder and the file appear at the first load, which is
    // also when the given steps are applied.
    sql::register_sql_bridge(*host, std::move(steps), pools, batch_idle);
  }
  void stop() {
    if (host) host->run_exit_hooks();
  }

  // The flag tells how to read the value: the command's result when true, its error when false.
  std::pair<bool, Json> call(const std::string& cmd, const Json& args) {
    return router->invoke_sync(caller, cmd, args);
  }
  // A failed command marks the test as failed but the value still comes back, so the caller goes
  // on with an error where it expected a result.
  Json ok(const std::string& cmd, const Json& args) {
    auto [ok, value] = call(cmd, args);
    EXPECT_TRUE(ok) << cmd << " " << args.dump() << " -> " << value.dump();
    return value;
  }
  // An error that is a plain string comes back bare, ready to compare with a message; anything
  // else comes back as JSON text so that the comparison shows what it was.
  std::string fails(const std::string& cmd, const Json& args) {
    auto [ok, value] = call(cmd, args);
    EXPECT_FALSE(ok) << cmd << " " << args.dump() << " -> " << value.dump();
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
  // The answer as the headless host writes it: one line.
  std::string wire(const std::string& cmd, const Json& args) {
    std::promise<std::string> done;
    // The callback may run on another thread and writes to a promise on this stack frame; waiting
    // on the future below keeps that frame alive until the answer is there.
    router->invoke(caller, cmd, args, [&](bool ok, Json value) {
      done.set_value(
          std::string(shell::Envelope(ok ? "ok" : "error", std::move(value), R"({"id":1,)", "\n").text()));
    });
    return done.get_future().get();
  }
  // The result is a pair of numbers, the rows affected and the last inserted rowid, as
  // ExecuteAnswersRowsAffectedAndLastRowId checks.
  Json exec(const std::string& query, Json values = Json::array(), const std::string& db = kDb) {
    return ok("plugin:sql|execute", {{"db", db}, {"query", query}, {"values", values}});
  }
  Json select(const std::string& query, Json values = Json::array(), const std::string& db = kDb) {
    return ok("plugin:sql|select", {{"db", db}, {"query", query}, {"values", values}});
  }
  // The tables of a case, made on the loaded database's file.
  void schema(const std::string& sql, const std::string& db = kDb) {
    // Call it after load(): SQLite creates a file but no folder, and it is the load that makes
    // database_dir().
    raw_exec(sql::database_file(db, database_dir()), sql);
  }
  void load(const std::string& db = kDb) { EXPECT_EQ(ok("plugin:sql|load", {{"db", db}}), Json(db)); }
  // Takes a quoted SQL list such as 'a','b' and returns JSON text. With both tables there that is
  // "a,b" including the quotes; with none of them group_concat gives NULL and the result is null
  // without quotes.
  std::string tables(const std::string& names) {
    return select(
               "SELECT group_concat(name) AS t FROM (SELECT name FROM sqlite_master WHERE type = 'table' AND "
               "name IN (" +
               names + ") ORDER BY name)")[0]["t"]
        .dump();
  }
};

// Numbers travel as doubles, and the column's affinity then decides what is stored. A 5 is turned
// back into an integer by an INTEGER column, becomes the text 5.0 in a TEXT column and stays a
// real where no type is declared. Booleans, arrays and objects are bound as their JSON text.
TEST_F(Bridge, BindsValuesByTheirJsonType) {
  load();
  schema("CREATE TABLE v (i INTEGER, t TEXT, r REAL, n)");
  // The last case shows the price of the double: 9007199254740993 is 2^53 + 1, which a double
  // cannot hold, so 9007199254740992 is stored and read back.
  struct Case {
    std::string column;
    Json value;
    std::string storage;
    Json read;
  } cases[] = {
      {"i", nullptr, "null", nullptr},
      {"i", "abc", "text", "abc"},
      {"i", 5, "integer", 5},
      {"i", 5.5, "real", 5.5},
      {"t", 5, "text", "5.0"},
      {"t", "5", "text", "5"},
      {"r", 5, "real", 5.0},
      {"n", 5, "real", 5.0},
      {"t", true, "text", "true"},
      {"i", false, "text", "false"},
      {"t", Json::array({1, 2}), "text", "[1,2]"},
      {"t", Json::parse(R"({"b":1,"a":[true,null]})"), "text", R"({"b":1,"a":[true,null]})"},
      {"i", 9007199254740993LL, "integer", 9007199254740992LL},
  };
  for (const auto& c : cases) {
    // The table is emptied first so that row 0 of the select below is this case's row.
    exec("DELETE FROM v");
    exec("INSERT INTO v (" + c.column + ") VALUES (?)", Json::array({c.value}));
    Json row = select("SELECT typeof(" + c.column + ") AS s, " + c.column + " AS x FROM v")[0];
    EXPECT_EQ(row["s"], Json(c.storage)) << c.value.dump() << " into " << c.column;
    EXPECT_EQ(row["x"], c.read) << c.value.dump() << " into " << c.column;
    // Comparing the values is not enough, since 5 and 5.0 are equal as JSON numbers. A real must
    // arrive as a floating number and an integer must not.
    EXPECT_EQ(row["x"].is_number_float(), c.storage == "real") << c.value.dump();
  }
}

// The storage class picks the JSON form. Infinities (9e999 overflows to one) and text that is not
// valid UTF-8 have no JSON form and become null, while a blob becomes the list of its byte values,
// so x'0102ff' reads as [1,2,255].
TEST_F(Bridge, DecodesResultsByStorageClass) {
  load();
  struct Case {
    std::string expr;
    std::string json;  // the value as it goes on the wire
  } cases[] = {
      {"NULL", "null"},
      {"42", "42"},
      {"9223372036854775807", "9223372036854775807"},
      {"-1.5", "-1.5"},
      {"5.0", "5.0"},
      {"9e999", "null"},
      {"-9e999", "null"},
      {"'é'", "\"é\""},
      {"CAST(x'ff41' AS TEXT)", "null"},
      {"x'0102ff'", "[1,2,255]"},
      {"x''", "[]"},
      {"CAST('ab' AS BLOB)", "[97,98]"},
      {"'a' || char(0) || 'b'", R"("a\u0000b")"},
      {"char(0)", R"("\u0000")"},
  };
  for (const auto& c : cases) {
    // The dumped text is compared, not the value, because 5.0 and 5 would pass for each other as
    // numbers.
    EXPECT_EQ(select("SELECT " + c.expr + " AS v")[0]["v"].dump(), c.json) << c.expr;
  }
}

// A row is an object in column order. A repeated name keeps the place of its first column and
// takes the value of its last, so 1 AS a, 2 AS b, 3 AS a gives a = 3 followed by b = 2.
TEST_F(Bridge, RowsKeepColumnOrderAndTheLastOfEqualNames) {
  load();
  schema("CREATE TABLE r (zeta INTEGER, alpha TEXT, mid REAL)");
  exec("INSERT INTO r VALUES (1, 'x', 0.5), (2, 'y', 1.5)");
  struct Case {
    std::string query;
    std::string rows;
  } cases[] = {
      {"SELECT * FROM r", R"([{"zeta":1,"alpha":"x","mid":0.5},{"zeta":2,"alpha":"y","mid":1.5}])"},
      {"SELECT 3 AS z, 1 AS a, 2 AS m", R"([{"z":3,"a":1,"m":2}])"},
      {"SELECT 1 AS a, 2 AS a", R"([{"a":2}])"},
      {"SELECT 1 AS a, 2 AS b, 3 AS a", R"([{"a":3,"b":2}])"},
      {"SELECT zeta, alpha AS zeta FROM r WHERE zeta = 1", R"([{"zeta":"x"}])"},
      {"SELECT * FROM r WHERE 0", "[]"},
  };
  // dump() keeps the order in which the keys were inserted, so this comparison covers the column
  // order as well as the values.
  for (const auto& c : cases) EXPECT_EQ(select(c.query).dump(), c.rows) << c.query;
}

// A column listed in json_columns is taken as JSON: its text becomes the value itself and not a
// string. Text that is not exactly one JSON value fails the whole select, so the page never gets
// half an answer.
TEST_F(Bridge, ColumnsNamedAsJsonArriveAsTheirValueAndAnythingElseIsRefused) {
  load();
  schema("CREATE TABLE j (t)");
  // This returns the raw pair, since the cases below expect success from some selects and a
  // refusal from others.
  auto sel = [&](const std::string& query, Json names) {
    return call("plugin:sql|select",
                {{"db", kDb}, {"query", query}, {"values", Json::array()}, {"json_columns", names}});
  };
  struct Case {
    std::string stored;  // an SQL expression
    std::string value;   // the column's value on the wire
  } spliced[] = {
      {"json_array(1, 'a\"b', NULL)", R"([1,"a\"b",null])"},
      {"'  {\"k\" : [ {}, [] , -0.5e+3, true, false ] }\n'", R"({"k":[{},[],-500.0,true,false]})"},
      {"'\"\\u00e9\\n\"'", R"("é\n")"},
      {"'7'", "7"},
      {"NULL", "null"},
      {"42", "42"},
  };
  for (const auto& c : spliced) {
    auto [ok, rows] = sel("SELECT " + c.stored + " AS v, 'x' AS w", Json::array({"v"}));
    ASSERT_TRUE(ok) << c.stored << " -> " << rows.dump();
    // Text holding 7 arrives as the number 7, NULL and integers pass as they are, and -0.5e+3
    // shows as -500.0 once it has been read as a number.
    EXPECT_EQ(rows[0]["v"].dump(), c.value) << c.stored;
    // The column beside it was not named, so its text stays a string even in the same row.
    EXPECT_EQ(rows[0]["w"], Json("x"));
  }
  // Unnamed columns keep their text as a string.
  EXPECT_EQ(ok("plugin:sql|select",
               {{"db", kDb}, {"query", "SELECT '[1]' AS v"}, {"values", Json::array()}})[0]["v"],
            Json("[1]"));

  // 129 nested arrays are one level more than the limit allows; the same text less its outer pair
  // is accepted near the end of this case.
  std::string deep = std::string(129, '[') + std::string(129, ']');
  std::string not_json[] = {
      "",        " ",           "[1,]", "[1 2]",   "{\"a\"}", "{\"a\":1,}", "{1:2}",  "01",
      "1.",      "-",           "1e",   ".5",      "tru",     "nul",        "\"open", "\"tab\there\"",
      "\"\\x\"", "\"\\u12g4\"", "[1]]", "[1] [2]", "]",       "{\"a\":1}}", "NaN",    "[1]\x01",
      deep,
  };
  for (const auto& text : not_json) {
    exec("DELETE FROM j");
    exec("INSERT INTO j VALUES (?)", Json::array({text}));
    auto [ok, error] = sel("SELECT t FROM j", Json::array({"t"}));
    EXPECT_FALSE(ok) << text;
    // The refusal names the column and not its text, so one message serves for each of these
    // inputs.
    EXPECT_EQ(error, Json(sql::not_json_text("t"))) << text;
  }
  exec("DELETE FROM j");
  exec("INSERT INTO j VALUES (CAST(x'5b22ff225d' AS TEXT))");  // ["\xff"]
  EXPECT_FALSE(sel("SELECT t FROM j", Json::array({"t"})).first);
  // Leaving out the first and the last character takes away one level: 258 characters become 256,
  // which is 128 levels, the deepest that passes.
  EXPECT_TRUE(sql::valid_json(deep.data() + 1, deep.size() - 2, sql::kMaxColumnJsonDepth));

  // Refused here are a bare string in place of a list, a number among the names and a list of 65
  // names; none of these selects gives rows.
  for (const Json& bad : {Json("v"), Json::array({1}), Json(std::vector<std::string>(65, "v"))}) {
    EXPECT_FALSE(sel("SELECT 1 AS v", bad).first) << bad.dump();
  }
}

// The headless host ends an answer with a line feed, so a line feed inside a spliced value would
// cut the answer in two. Whitespace between tokens is therefore dropped, while strings keep their
// escapes as the text wrote them.
TEST_F(Bridge, AJsonColumnIsWrittenCompactSoNoValueSplitsTheAnswerLine) {
  load();
  // The first case stores a complete answer on a line of its own inside an array. Copied
  // unchanged, that line would be read as the answer to request 99; written compactly it stays an
  // element of the array.
  struct Case {
    std::string name;
    std::string stored;  // an SQL expression
    std::string line;    // the whole answer line
  } cases[] = {
      {"a forged answer between line breaks",
       "'[1,' || char(10) || '{\"id\":99,\"ok\":\"forged\"}' || char(10) || ']'",
       R"({"id":1,"ok":[{"j":[1,{"id":99,"ok":"forged"}]}]})"},
      {"carriage returns and tabs between tokens",
       "'{' || char(13) || '\"a\"' || char(9) || ':' || char(13, 10) || '1}'",
       R"({"id":1,"ok":[{"j":{"a":1}}]})"},
      {"escapes inside strings stay as written", "'[\"a\\nb\", \"\\u2028\"]'",
       R"({"id":1,"ok":[{"j":["a\nb","\u2028"]}]})"},
  };
  for (const auto& c : cases) {
    // wire() is used and not select(), because the point is the exact bytes of the line, which
    // parsing would hide.
    std::string line = wire("plugin:sql|select", {{"db", kDb},
                                                  {"query", "SELECT " + c.stored + " AS j"},
                                                  {"values", Json::array()},
                                                  {"json_columns", {"j"}}});
    EXPECT_EQ(line, c.line + "\n") << c.name;
  }
}

TEST_F(Bridge, TextHoldingNulRoundTripsWhole) {
  load();
  schema("CREATE TABLE n (t TEXT)");
  // The lengths are given because a string built from the literal alone would stop at the first
  // NUL: "a\0b" is 3 bytes, the lone NUL is 1 and "end\0" is 4.
  const std::string texts[] = {std::string("a\0b", 3), std::string("\0", 1), std::string("end\0", 4)};
  const char* hex[] = {"610062", "00", "656E6400"};
  for (size_t i = 0; i < std::size(texts); ++i) {
    exec("DELETE FROM n");
    exec("INSERT INTO n VALUES (?)", Json::array({texts[i]}));
    // hex() shows what was stored, apart from how the value is sent back: 610062 is a, NUL, b. A
    // value cut at the NUL when bound would show as 61.
    Json row = select("SELECT t, hex(t) AS h, typeof(t) AS s FROM n")[0];
    EXPECT_EQ(row["t"], Json(texts[i])) << hex[i];
    EXPECT_EQ(row["h"], Json(hex[i]));
    EXPECT_EQ(row["s"], Json("text"));
  }
  // The last text of the loop is still in the table. On the line its NUL is written as an escape,
  // so the answer holds no raw NUL byte.
  EXPECT_EQ(wire("plugin:sql|select", {{"db", kDb}, {"query", "SELECT t FROM n"}, {"values", Json::array()}}),
            "{\"id\":1,\"ok\":[{\"t\":\"end\\u0000\"}]}\n");
}

// An execute answers the number of rows changed by the statements of its text together and the
// last inserted rowid of the connection.
TEST_F(Bridge, ExecuteAnswersRowsAffectedAndLastRowId) {
  load();
  schema("CREATE TABLE t (id INTEGER PRIMARY KEY, x TEXT NOT NULL, y TEXT)");
  EXPECT_EQ(exec("INSERT INTO t (x) VALUES (?)", {"a"}), Json::parse("[1,1]"));
  // Values continue across the statements of one text.
  EXPECT_EQ(exec("INSERT INTO t (x) VALUES (?); INSERT INTO t (x, y) VALUES (?, ?)", {"b", "c", "d"}),
            Json::parse("[2,3]"));
  // The first statement took one value and the second the next two, so b has no y while c got d.
  EXPECT_EQ(select("SELECT x, y FROM t WHERE id > 1").dump(), R"([{"x":"b","y":null},{"x":"c","y":"d"}])");
  // One connection is enough to see what an UPDATE matching nothing answers.
  EXPECT_EQ(exec("UPDATE t SET y = 'z' WHERE id = 99; UPDATE t SET y = 'z' WHERE id = 99"),
            Json::parse("[0,3]"));
  // The three rows change, yet the second number stays 3: an UPDATE does not move the last
  // inserted rowid.
  EXPECT_EQ(exec("UPDATE t SET y = 'z'"), Json::parse("[3,3]"));
  // A statement that writes nothing does not count the one before it again.
  EXPECT_EQ(exec("DELETE FROM t WHERE id = 3; SELECT 1"), Json::parse("[1,3]"));
  // Missing values bind NULL, extra ones are ignored.
  EXPECT_EQ(exec("INSERT INTO t (x, y) VALUES (?, ?)", {"e"})[0], Json(1));
  EXPECT_EQ(exec("INSERT INTO t (x) VALUES (?)", {"f", "g", "h"})[0], Json(1));
  // Both rows have a NULL y for different reasons: the value for it was not given with e, and the
  // surplus g after f was not moved into another column.
  EXPECT_EQ(select("SELECT y FROM t WHERE x IN ('e', 'f')").dump(), R"([{"y":null},{"y":null}])");
  // The code in the text is SQLite's extended one, 1299 for NOT NULL, so the page can tell one
  // kind of constraint from another.
  EXPECT_EQ(fails("plugin:sql|execute",
                  {{"db", kDb}, {"query", "INSERT INTO t (y) VALUES (?)"}, {"values", {"q"}}}),
            "error returned from database: (code: 1299) NOT NULL constraint failed: t.x");
  EXPECT_EQ(fails("plugin:sql|select", {{"db", kDb}, {"query", "SELEC 1"}, {"values", Json::array()}}),
            "error returned from database: (code: 1) near \"SELEC\": syntax error");
  // values must be given even for a statement that takes none; the arguments are refused before
  // any SQL runs.
  EXPECT_EQ(
      fails("plugin:sql|execute", {{"db", kDb}, {"query", "SELECT 1"}}),
      "invalid args `values` for command `plugin:sql|execute`: command plugin:sql|execute missing required "
      "key values");
}

TEST_F(Bridge, BatchRunsAsOneTransaction) {
  load();
  schema("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE)");
  exec("INSERT INTO t (name) VALUES ('a')");
  // Returns the raw pair, as some of these batches are meant to fail.
  auto batch = [&](Json statements) {
    return call("plugin:sql|execute_batch", {{"db", kDb}, {"statements", statements}});
  };
  // The inner select fixes the order by id, so the joined names can be compared as one string.
  auto names = [&] {
    return select("SELECT group_concat(name) AS n FROM (SELECT name FROM t ORDER BY id)")[0]["n"];
  };

  // b is inserted before the second statement breaks the UNIQUE rule on a. The names afterwards
  // must still be a alone: b is rolled back and c is never reached.
  auto [ok1, failed] = batch(Json::parse(R"j([
    {"query": "INSERT INTO t (name) VALUES (?)", "values": ["b"]},
    {"query": "INSERT INTO t (name) VALUES (?)", "values": ["a"]},
    {"query": "INSERT INTO t (name) VALUES (?)", "values": ["c"]}])j"));
  EXPECT_FALSE(ok1);
  EXPECT_EQ(failed, Json("error returned from database: (code: 2067) UNIQUE constraint failed: t.name"));
  EXPECT_EQ(names(), Json("a"));

  // Refused before anything runs when one element is malformed.
  auto [ok2, refused] =
      batch(Json::parse(R"j([["INSERT INTO t (name) VALUES (?)", ["b"]], {"query": "SELECT 1"}])j"));
  EXPECT_FALSE(ok2);
  EXPECT_EQ(names(), Json("a"));

  // An empty list is a valid batch; like any batch that succeeds, it answers null.
  EXPECT_EQ(batch(Json::array()), std::make_pair(true, Json()));
  // A statement may be a [query, values] pair or an object with those two keys, the two may be
  // mixed in one batch, and a further key such as extra is ignored.
  EXPECT_EQ(batch(Json::parse(R"j([["INSERT INTO t (name) VALUES (?)", ["b"]],
                                  {"query": "INSERT INTO t (name) VALUES (?)", "values": ["c"], "extra": 1}])j")),
            std::make_pair(true, Json()));
  EXPECT_EQ(names(), Json("a,b,c"));
  // No connection was left inside a transaction: every pooled one can still begin its own.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(batch(Json::array()).first, true);
}

TEST_F(Bridge, ABatchInPartsCommitsWholeOrLeavesNothing) {
  load();
  schema("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE)");
  exec("INSERT INTO t (name) VALUES ('a')");
  // Reads through a pooled connection other than the one the open batch holds, so it shows what
  // the rest of the application would see.
  auto names = [&] {
    return select("SELECT group_concat(name) AS n FROM (SELECT name FROM t ORDER BY id)")[0]["n"];
  };
  // The handle stands for a connection with an open transaction; it is passed to each later part
  // and to the commit or the abort.
  auto begin = [&] { return ok("plugin:sql|batch_begin", {{"db", kDb}}).get<int64_t>(); };
  // Builds a part of a single statement in the [query, values] form.
  auto insert = [](const std::string& name) {
    return Json::array({Json::array({"INSERT INTO t (name) VALUES (?)", Json::array({name})})});
  };
  auto run = [&](int64_t h, const Json& statements) {
    return call("plugin:sql|batch_run", {{"handle", h}, {"statements", statements}});
  };
  // The expected error for a handle that is used up or was never given out. The command's name is
  // part of the text, so it has to be that of the failing call.
  auto gone = [](const std::string& cmd, int64_t h) {
    return "invalid args `handle` for command `" + cmd + "`: no batch in progress with handle " +
           std::to_string(h);
  };

  // Parts commit together; until then other connections see none of them.
  int64_t h = begin();
  EXPECT_TRUE(run(h, insert("b")).first);
  EXPECT_TRUE(run(h, insert("c")).first);
  // Both parts have run, but the transaction is still open and its rows are invisible to other
  // connections until the commit below.
  EXPECT_EQ(names(), Json("a"));
  ok("plugin:sql|batch_commit", {{"handle", h}});
  EXPECT_EQ(names(), Json("a,b,c"));
  // A commit uses the handle up, so a second one finds no batch.
  EXPECT_EQ(fails("plugin:sql|batch_commit", {{"handle", h}}), gone("plugin:sql|batch_commit", h));

  // A failing part rolls back the parts before it and ends the batch.
  struct Case {
    const char* what;
    Json statements;
    std::string error;
  };
  const Case cases[] = {
      {"a constraint", insert("a"),
       "error returned from database: (code: 2067) UNIQUE constraint failed: t.name"},
      {"its own commit", Json::parse(R"j([["COMMIT", []]])j"), sql::kTransactionControlRefused},
      {"a malformed statement", Json::parse(R"j([{"query": "SELECT 1"}])j"),
       "invalid args `statements` for command `plugin:sql|batch_run`: statement 0 must be {\"query\": "
       "string, "
       "\"values\": array} or [query, values]"},
  };
  for (const auto& c : cases) {
    // Each case has a batch of its own that has already written d, so a failure that kept the
    // earlier part would show d among the names.
    h = begin();
    EXPECT_TRUE(run(h, insert("d")).first) << c.what;
    auto [good, error] = run(h, c.statements);
    EXPECT_FALSE(good) << c.what;
    EXPECT_EQ(error, Json(c.error)) << c.what;
    // The checks below hold only for a batch that has ended; if the part passed unexpectedly, the
    // failure is already noted and the loop moves on.
    if (good) continue;
    // Sending e to the ended batch must not start a new transaction or run outside one.
    EXPECT_EQ(fails("plugin:sql|batch_run", {{"handle", h}, {"statements", insert("e")}}),
              gone("plugin:sql|batch_run", h))
        << c.what;
    EXPECT_EQ(names(), Json("a,b,c")) << c.what;
  }

  // An abort leaves nothing, and the connection goes back outside any transaction.
  h = begin();
  EXPECT_TRUE(run(h, insert("e")).first);
  ok("plugin:sql|batch_abort", {{"handle", h}});
  EXPECT_EQ(names(), Json("a,b,c"));
  // 999 was never given out; it gets the same answer as a handle that has ended.
  EXPECT_EQ(fails("plugin:sql|batch_abort", {{"handle", 999}}), gone("plugin:sql|batch_abort", 999));
  auto started = std::chrono::steady_clock::now();
  // Writes over and over on pooled connections. One that came back still inside a transaction
  // would hold the write lock and make a writer wait out its 5 s busy timeout, well past the two
  // seconds allowed.
  for (int i = 0; i < 12; ++i) exec("INSERT INTO t (name) VALUES (?)", {"w" + std::to_string(i)});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// Three bounds on an open batch are checked in turn: how many may be open at once, that closing
// its database ends it, and that it ends after standing idle.
TEST_F(Bridge, OpenBatchesAreBoundedAndNeverOutliveTheirPageOrTheirPool) {
  // Four open at once (each on its own file: one file takes one writer at a time).
  load();
  // Five databases for a limit of four: the fifth has no batch of its own, so its refusal comes
  // from the count and not from a write lock.
  std::vector<std::string> files;
  for (int i = 0; i < 5; ++i) {
    files.push_back("sqlite:b" + std::to_string(i) + ".sqlite");
    load(files.back());
  }
  std::vector<int64_t> handles;
  for (int i = 0; i < 4; ++i)
    handles.push_back(ok("plugin:sql|batch_begin", {{"db", files[i]}}).get<int64_t>());
  EXPECT_EQ(fails("plugin:sql|batch_begin", {{"db", files[4]}}),
            "failed to begin a batch on " + files[4] + ": 4 batches are open already");
  // The four places are given back, since the rest of the case opens batches again.
  for (auto h : handles) ok("plugin:sql|batch_abort", {{"handle", h}});
  EXPECT_EQ(fails("plugin:sql|batch_begin", {{"db", "sqlite:never.sqlite"}}),
            "database sqlite:never.sqlite not loaded");

  // Closing the database rolls its open batch back instead of waiting for it.
  schema("CREATE TABLE t (name TEXT)");
  int64_t h = ok("plugin:sql|batch_begin", {{"db", kDb}}).get<int64_t>();
  ok("plugin:sql|batch_run",
     {{"handle", h}, {"statements", Json::parse(R"j([["INSERT INTO t VALUES ('x')", []]])j")}});
  // The answer has to come although the batch is never committed or aborted; a close that waited
  // for the connection would hang here.
  EXPECT_EQ(ok("plugin:sql|close", {{"db", kDb}}), Json(true));
  load();
  // x was written by the batch but never committed, so the reopened file has no rows.
  EXPECT_EQ(select("SELECT count(*) AS n FROM t")[0]["n"], Json(0));

  // A batch the page left alone is rolled back at the next command after its idle time.
  start({}, {}, std::chrono::milliseconds(50));
  load();
  h = ok("plugin:sql|batch_begin", {{"db", kDb}}).get<int64_t>();
  ok("plugin:sql|batch_run",
     {{"handle", h}, {"statements", Json::parse(R"j([["INSERT INTO t VALUES ('y')", []]])j")}});
  // 120 ms is past the 50 ms idle time given to start() above, and nothing has been sent in
  // between.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  // This is the command that finds the idle batch and rolls it back. With the batch still holding
  // the write lock, the insert would wait and then fail as busy.
  exec("INSERT INTO t VALUES ('z')");
  EXPECT_EQ(select("SELECT group_concat(name) AS n FROM t")[0]["n"], Json("z"));
  // The handle went with the rollback: a late commit is told so and does not pass for a success.
  EXPECT_EQ(fails("plugin:sql|batch_commit", {{"handle", h}}),
            "invalid args `handle` for command `plugin:sql|batch_commit`: no batch in progress with handle " +
                std::to_string(h));
}

// A gzip is built in parts under a handle: gzip_write adds the page's text, gzip_select adds one
// column's text straight from the database, and gzip_finish answers the whole as base64.
// gzip_select sends back its row with that text replaced by its length in bytes, so the text
// itself does not travel to the page.
TEST_F(Bridge, AGzipMadeOnTheHostHoldsTheSelectedTextAndThePagesPieces) {
  load();
  schema("CREATE TABLE t (name TEXT)");
  exec("INSERT INTO t VALUES ('ё\"1'), ('b')");
  auto begin = [&] { return ok("plugin:sql|gzip_begin", Json::object()).get<int64_t>(); };
  int64_t h = begin();
  ok("plugin:sql|gzip_write", {{"handle", h}, {"text", "{\"rows\":["}});
  // json_quote turns each name into a JSON string and group_concat joins them with commas, so the
  // result fits between the brackets the page writes around it.
  const char* query = "SELECT group_concat(json_quote(name), ',') AS text, count(*) AS n FROM t";
  // The text's UTF-8 bytes: "ё\"1" is 7 with its quotes and escape (ё takes two), the comma 1, "b" 3.
  EXPECT_EQ(ok("plugin:sql|gzip_select",
               {{"handle", h}, {"db", kDb}, {"query", query}, {"values", Json::array()}, {"column", "text"}}),
            Json::parse(R"({"text": 11, "n": 2})"));
  ok("plugin:sql|gzip_write", {{"handle", h}, {"text", "]}"}});
  auto blob = shell::decode_base64(ok("plugin:sql|gzip_finish", {{"handle", h}}).get<std::string>());
  ASSERT_TRUE(blob);
  z_stream z{};
  // 15 is the largest window and the added 16 makes zlib expect a gzip header and trailer, so a
  // bare zlib stream would fail here.
  ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string text(256, '\0');
  z.next_in = reinterpret_cast<Bytef*>(blob->data());
  z.avail_in = static_cast<uInt>(blob->size());
  z.next_out = reinterpret_cast<Bytef*>(text.data());
  z.avail_out = static_cast<uInt>(text.size());
  // With Z_FINISH the whole output must fit in one call; the text is far shorter than the 256
  // bytes given, so the stream has to end here.
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  text.resize(z.total_out);
  inflateEnd(&z);
  // The pieces come out in the order of the calls: the opening, the selected names, the closing
  // brackets.
  EXPECT_EQ(text, "{\"rows\":[\"ё\\\"1\",\"b\"]}");
  const std::string gone =
      "invalid args `handle` for command `plugin:sql|gzip_write`: no gzip in progress with handle ";
  EXPECT_EQ(fails("plugin:sql|gzip_write", {{"handle", h}, {"text", "x"}}), gone + std::to_string(h));

  // A failing select ends the gzip; so does an abort.
  h = begin();
  // The select fails when it is prepared; after that the stream can no longer be trusted to be
  // whole, so its handle ends with it.
  EXPECT_EQ(
      fails(
          "plugin:sql|gzip_select",
          {{"handle", h}, {"db", kDb}, {"query", "SELECT nope"}, {"values", Json::array()}, {"column", "t"}}),
      "error returned from database: (code: 1) no such column: nope");
  EXPECT_EQ(fails("plugin:sql|gzip_write", {{"handle", h}, {"text", "x"}}), gone + std::to_string(h));
  // Four handles use up the limit and a fifth begin is refused.
  std::vector<int64_t> open;
  for (int i = 0; i < 4; ++i) open.push_back(begin());
  EXPECT_EQ(fails("plugin:sql|gzip_begin", Json::object()), "failed to begin a gzip: 4 are open already");
  for (auto o : open) ok("plugin:sql|gzip_abort", {{"handle", o}});
  // ok() inside begin() makes this a check that the aborts gave their places back. The handle is
  // left open on purpose for the teardown to end.
  begin();
}

TEST_F(Bridge, AGzipGoesIntoABackupFileOfTheLocalDataFolderOnly) {
  load();
  // A backup's name is an id in lower-case hex, a time of 13 digits and a kind, joined by double
  // underscores and followed by the two suffixes. The refused names further down each break one
  // part of this.
  const std::string name = "0a1b2c3d-0000-4000-8000-00000000abcd__1710410400123__manual.snap.enc";
  // Begins a gzip and writes one text to it, leaving the finishing to the case.
  auto begin_with = [&](const std::string& text) {
    int64_t h = ok("plugin:sql|gzip_begin", Json::object()).get<int64_t>();
    ok("plugin:sql|gzip_write", {{"handle", h}, {"text", text}});
    return h;
  };
  // Gives the file's size on disk and its text after unpacking; the size is checked against what
  // the command answered.
  auto inflated = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    std::string text(256, '\0');
    z.next_in = reinterpret_cast<Bytef*>(blob.data());
    z.avail_in = static_cast<uInt>(blob.size());
    z.next_out = reinterpret_cast<Bytef*>(text.data());
    z.avail_out = static_cast<uInt>(text.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    text.resize(z.total_out);
    inflateEnd(&z);
    return std::make_pair(blob.size(), text);
  };
  const fs::path folder = root / "Quorva" / "snapshots";
  int64_t h = begin_with("{\"rows\":[]}");
  Json written = ok("plugin:sql|gzip_finish_backup", {{"handle", h}, {"name", name}});
  // The answer is the compressed size of the file written, and snapshots is made on the way, as
  // nothing here created it.
  auto [size, text] = inflated(folder / name);
  EXPECT_EQ(written, Json(size));
  EXPECT_EQ(text, "{\"rows\":[]}");
  EXPECT_EQ(fails("plugin:sql|gzip_write", {{"handle", h}, {"text", "x"}}),
            "invalid args `handle` for command `plugin:sql|gzip_write`: no gzip in progress with handle " +
                std::to_string(h));

  // The seven kinds that may stand in a name. Another word in that place, such as daily, is
  // refused below.
  for (const char* kind :
       {"manual", "import", "pre-migration", "pre-rollback", "pre-sync", "sync", "every-n-ops"}) {
    const std::string each =
        "0a1b2c3d-0000-4000-8000-00000000abcd__1710410400124__" + std::string(kind) + ".snap.enc";
    ok("plugin:sql|gzip_finish_backup", {{"handle", begin_with("{}")}, {"name", each}});
    EXPECT_EQ(inflated(folder / each).second, "{}") << kind;
  }

  // Only a backup's own name, in that folder; a refused name ends the gzip too.
  const std::string refused =
      "invalid args `name` for command `plugin:sql|gzip_finish_backup`: not a backup file name";
  // These are paths around the folder, upper-case hex, a time of 12 digits, an unknown kind, a
  // suffix too many, a trailing NUL and an empty name. The NUL is added as a separate string
  // because a literal would lose it.
  for (const std::string& bad : std::vector<std::string>{
           std::string("../") + name,
           "/tmp/" + name,
           "sub/" + name,
           "0A1B2C3D-0000-4000-8000-00000000abcd__1710410400123__manual.snap.enc",
           "0a1b2c3d-0000-4000-8000-00000000abcd__171041040012__manual.snap.enc",
           "0a1b2c3d-0000-4000-8000-00000000abcd__1710410400123__daily.snap.enc",
           "0a1b2c3d-0000-4000-8000-00000000abcd__1710410400123__manual.snap.enc.tmp",
           name + std::string(1, '\0'),
           "",
       }) {
    h = begin_with("x");
    EXPECT_EQ(fails("plugin:sql|gzip_finish_backup", {{"handle", h}, {"name", bad}}), refused) << bad;
    // The abort finds nothing, which shows that the refused name has already ended the gzip and
    // its place is free for the next turn.
    EXPECT_EQ(fails("plugin:sql|gzip_abort", {{"handle", h}}),
              "invalid args `handle` for command `plugin:sql|gzip_abort`: no gzip in progress with handle " +
                  std::to_string(h));
  }

  // A link put where the folder was leads nowhere outside the scope.
  fs::remove_all(folder);
  fs::create_directories(root / "outside");
  fs::create_directory_symlink(root / "outside", folder);
  h = begin_with("x");
  // The name itself is valid this time, so the refusal comes from where the path leads after the
  // link is followed.
  EXPECT_NE(fails("plugin:sql|gzip_finish_backup", {{"handle", h}, {"name", name}}).find("not allowed"),
            std::string::npos);
  // The refusal must come before the file is created, not after it has been written through the
  // link.
  EXPECT_TRUE(fs::is_empty(root / "outside"));
}

// Names of tables and columns cannot be bound as values and so become part of the SQL text, which
// is why they are checked before the snapshot is read.
TEST_F(Bridge, ASnapshotsTablesAndColumnsMustBePlainNames) {
  load();
  // A request whose other fields are acceptable, so that the refusal can come from the table or
  // the clock tables alone. The data need not be a real gzip, because the names are checked first.
  auto request = [](const Json& table, const Json& clock_tables) {
    return Json{{"db", kDb},
                {"data", "AA=="},
                {"book_id", "b"},
                {"device_id", "d"},
                {"tables", Json::array({table})},
                {"clock_tables", clock_tables},
                {"clock_query", "SELECT 1"},
                {"clear", Json::array()},
                {"link_clear", Json::array({Json{{"query", "SELECT 1"}, {"values", Json::array()}}})},
                {"wipe", Json::array()}};
  };
  // One table with a name, a column, a parent and a link to fill in; each case below spoils
  // exactly one of them.
  auto table = [](const std::string& name, const std::string& column, const std::string& parent,
                  const std::string& link) {
    return Json{{"name", name},
                {"columns", Json::array({"id", column})},
                {"book_column", false},
                {"parent", parent},
                {"links", Json::array({Json::array({column, link})})}};
  };
  const std::string refused =
      "invalid args `tables` for command `plugin:sql|restore_sync_snapshot`: not a table or column name";
  // Besides quotes, spaces and brackets, a capital letter and an empty name are refused. An empty
  // parent is allowed: most of these tables have one, and so does the accepted request at the end.
  for (const auto& t : {table("account\" (id) VALUES ('x'); --", "name", "", "book"),
                        table("account", "name\"", "", "book"), table("account", "name", "book id", "book"),
                        table("account", "name", "", "book]"), table("Account", "name", "", "book"),
                        table("", "name", "", "book"), table("account", "", "", "book")})
    EXPECT_EQ(fails("plugin:sql|restore_sync_snapshot", request(t, Json::array({"account"}))), refused)
        << t.dump();
  // clock_tables goes through the same check but is reported under its own argument name.
  EXPECT_EQ(fails("plugin:sql|restore_sync_snapshot",
                  request(table("account", "name", "", "book"), Json::array({"account; DROP TABLE book"}))),
            "invalid args `clock_tables` for command `plugin:sql|restore_sync_snapshot`: not a table or "
            "column name");
  // Plain names pass the check; this gzip is none, so the page is told to read it itself.
  EXPECT_EQ(ok("plugin:sql|restore_sync_snapshot",
               request(table("account", "name", "", "book"), Json::array({"account"}))),
            Json(false));
}

// iso_time_json is an SQL function the bridge gives its connections. It takes milliseconds since
// 1970 and returns the time with JSON quotes around it, which is why the expected texts hold
// quotes inside the string.
TEST_F(Bridge, EveryConnectionWritesTimesAsTheDocumentDoes) {
  load();
  // The calendar's edges are here: 2000 has a 29 February, 2100 has none, so one millisecond after
  // 2100-02-28T23:59:59.999Z comes 1 March. 5.0 is accepted because it is a whole number, 1.5 is
  // not.
  const std::pair<const char*, Json> cases[] = {
      {"0", "\"1970-01-01T00:00:00.000Z\""},
      {"5.0", "\"1970-01-01T00:00:00.005Z\""},
      {"951782400000", "\"2000-02-29T00:00:00.000Z\""},
      {"951868799999", "\"2000-02-29T23:59:59.999Z\""},
      {"4107542399999", "\"2100-02-28T23:59:59.999Z\""},
      {"4107542400000", "\"2100-03-01T00:00:00.000Z\""},
      {"1710410400123", "\"2024-03-14T10:00:00.123Z\""},
      {"253402300799999", "\"9999-12-31T23:59:59.999Z\""},
      // Nothing it cannot write exactly: before 1970, past the four-digit years, a fraction,
      // a text, a blob, NULL.
      {"-1", nullptr},
      {"253402300800000", nullptr},
      {"1.5", nullptr},
      {"1e300", nullptr},
      {"'5'", nullptr},
      {"x'05'", nullptr},
      {"NULL", nullptr},
  };
  for (const auto& [value, expected] : cases) {
    // The value is put into the SQL as a literal and not bound, so that it keeps its own storage
    // class; a bound number would arrive as a double.
    EXPECT_EQ(select(std::string("SELECT iso_time_json(") + value + ") AS t")[0]["t"], expected) << value;
  }
}

// A restore the host writes reads the times a backup's writer gave: every text the writer gives
// reads back as its milliseconds, and no other text is read as a time.
TEST(IsoTime, ReadsBackEveryTimeItWritesAndNothingElse) {
  // 37 days, 5 hours, 1 minute and 1.001 seconds: a step that divides into no day, hour or minute,
  // so the samples pass through changing dates and times.
  const int64_t step = 86'400'000LL * 37 + 3'600'000LL * 5 + 61'001;  // days, hours and ms move
  for (int64_t ms = 0; ms <= sql::kLastFourDigitMs; ms += step) {
    const std::string quoted = sql::iso_time_json(ms).value();
    // The written form is quoted, so the 24 characters from position 1 are the time itself. The
    // view points into quoted, which has to outlive it.
    EXPECT_EQ(sql::written_iso_time(std::string_view(quoted).substr(1, 24)), static_cast<double>(ms))
        << quoted;
  }
  for (int64_t ms : {int64_t{0}, int64_t{951782400000}, int64_t{4107542400000}, sql::kLastFourDigitMs})
    EXPECT_EQ(sql::written_iso_time(sql::iso_time_json(ms).value().substr(1, 24)), static_cast<double>(ms));
  // Among these are days and months that do not exist, hour 24 and minute 60, an offset in place
  // of Z, a space in place of T, no milliseconds, a letter among the digits and a signed year. No
  // text here is rounded or corrected to a nearby time.
  for (const char* text : {"2023-02-29T00:00:00.000Z", "2100-02-29T00:00:00.000Z", "2024-13-01T00:00:00.000Z",
                           "2024-04-31T00:00:00.000Z", "2024-03-15T24:00:00.000Z", "2024-03-15T10:60:00.000Z",
                           "2024-03-15T10:00:00.000+03", "2024-03-15 10:00:00.000Z", "2024-03-15T10:00:00Z",
                           "2024-03-15T10:00:00.0a0Z", "+02024-03-15T10:00:00.000Z", ""})
    EXPECT_EQ(sql::written_iso_time(text), std::nullopt) << text;
}

// A database can be in three states with three outcomes: never loaded, open, and closed. After a
// close its entry stays, so commands say that the pool is closed and not that the database was
// never loaded.
TEST_F(Bridge, CloseKeepsTheEntryAndLoadReopensIt) {
  const std::string other = "sqlite:other.sqlite";
  auto sel_args = [](const std::string& db) {
    return Json{{"db", db}, {"query", "SELECT count(*) AS n FROM t"}, {"values", Json::array()}};
  };
  // Without db, close means each database there is, and with none loaded that still answers true.
  EXPECT_EQ(ok("plugin:sql|close", Json::object()), Json(true));
  EXPECT_EQ(fails("plugin:sql|close", {{"db", "sqlite:never.sqlite"}}),
            "database sqlite:never.sqlite not loaded");
  EXPECT_EQ(fails("plugin:sql|select", sel_args("sqlite:never.sqlite")),
            "database sqlite:never.sqlite not loaded");
  EXPECT_EQ(fails("plugin:sql|execute_batch", {{"db", "sqlite:never.sqlite"}, {"statements", Json::array()}}),
            "database sqlite:never.sqlite not loaded");

  load();
  load(other);
  schema("CREATE TABLE t (x)");
  exec("INSERT INTO t VALUES (1)");
  schema("CREATE TABLE t (x)", other);
  EXPECT_EQ(ok("plugin:sql|close", {{"db", kDb}}), Json(true));
  const std::string closed = "attempted to acquire a connection on a closed pool";
  // select, execute and even an empty batch are refused alike, since each needs a connection
  // before it looks at its statements.
  EXPECT_EQ(fails("plugin:sql|select", sel_args(kDb)), closed);
  EXPECT_EQ(fails("plugin:sql|execute", sel_args(kDb)), closed);
  EXPECT_EQ(fails("plugin:sql|execute_batch", {{"db", kDb}, {"statements", Json::array()}}), closed);
  // Closing one database by name leaves the other one's pool open.
  EXPECT_EQ(select("SELECT count(*) AS n FROM t", Json::array(), other)[0]["n"], Json(0));

  load();
  // The row from before the close is there: loading again opens the same file and does not start a
  // new one.
  EXPECT_EQ(select("SELECT count(*) AS n FROM t")[0]["n"], Json(1));
  EXPECT_EQ(ok("plugin:sql|close", Json::object()), Json(true));
  // The close without a name has shut both pools, the reopened one included.
  EXPECT_EQ(fails("plugin:sql|select", sel_args(kDb)), closed);
  EXPECT_EQ(fails("plugin:sql|select", sel_args(other)), closed);
}

// A relative name is resolved under the database folder and an absolute one is taken as it is;
// either way the result must lie within the application's folders. Only what passes that check
// reaches SQLite, whose own errors (14, 26) then come through.
TEST_F(Bridge, ConnectionStringsNameFilesUnderTheDatabaseFolder) {
  fs::path outside = root / "elsewhere" / "abs.sqlite";
  fs::create_directories(outside.parent_path());
  fs::create_directories(root / "Quorva");
  // A text file with a database's suffix: the path is allowed, so the refusal has to come from
  // SQLite reading its contents.
  std::ofstream(root / "Quorva" / "bad.sqlite") << "this is not a database file, not at all";
  struct Case {
    std::string db;
    std::string error;  // empty: it opens
    fs::path file;
  } cases[] = {
      {"quorva.sqlite", "invalid connection url: quorva.sqlite", {}},
      {"postgres:quorva.sqlite", "invalid connection url: postgres:quorva.sqlite", {}},
      {"SQLITE:quorva.sqlite", "invalid connection url: SQLITE:quorva.sqlite", {}},
      {"sqlite:books.sqlite", "", database_dir() / "books.sqlite"},
      {"sqlite:" + (root / "Quorva" / "abs.sqlite").string(), "", root / "Quorva" / "abs.sqlite"},
      {"sqlite:" + outside.string(),
       "path not allowed: " + outside.string() + " is outside the application's folders",
       {}},
      {"sqlite:../../elsewhere/up.sqlite",
       "path not allowed: " + (database_dir() / "../../elsewhere/up.sqlite").string() +
           " is outside the application's folders",
       {}},
      {"sqlite:no/such/folder.sqlite",
       "error returned from database: (code: 14) unable to open database file",
       {}},
      {"sqlite:" + (root / "Quorva" / "bad.sqlite").string(),
       "error returned from database: (code: 26) file is not a database",
       {}},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) {
      load(c.db);
      // An accepted name must also have made its file at the expected place, not merely have
      // answered.
      EXPECT_TRUE(fs::is_regular_file(c.file)) << c.db;
    } else {
      EXPECT_EQ(fails("plugin:sql|load", {{"db", c.db}}), c.error);
    }
  }
  // The absolute path must not have been taken as a relative one and made again under the database
  // folder.
  EXPECT_FALSE(fs::exists(database_dir() / fs::path(outside).relative_path()));
  // A refused load must not have created the file before it was turned down.
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(root / "elsewhere" / "up.sqlite"));
}

// ATTACH, DETACH and VACUUM are refused on the page's connections, because through them one
// statement could read or write a file that the path check at load never saw.
TEST_F(Bridge, StatementsReachNoOtherDatabaseFile) {
  start({{1, "0001", "CREATE TABLE a(x)"}, {2, "0002", "CREATE TABLE b(y)"}});
  load();
  fs::path outside = root / "elsewhere";
  fs::create_directories(outside);
  {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((outside / "other.sqlite").c_str(), &other), SQLITE_OK);
    // A real database with a row in it, so that an ATTACH that went through would have something
    // to read.
    sqlite3_exec(other, "CREATE TABLE secret (x); INSERT INTO secret VALUES ('pin')", nullptr, nullptr,
                 nullptr);
    sqlite3_close(other);
  }
  const std::string refused = sql::kOtherFileRefused;
  // must_not_exist names the file the statement would create; it is left empty where the statement
  // would create none.
  struct Case {
    std::string query;
    fs::path must_not_exist;
  } cases[] = {
      {"ATTACH '" + (outside / "other.sqlite").string() + "' AS o", {}},
      {"ATTACH '" + (outside / "new.sqlite").string() +
           "' AS n; CREATE TABLE n.t (x); INSERT INTO n.t VALUES (1)",
       outside / "new.sqlite"},
      {"ATTACH ':memory:' AS m", {}},
      {"DETACH main", {}},
      {"VACUUM INTO '" + (outside / "copy.sqlite").string() + "'", outside / "copy.sqlite"},
      {"VACUUM", {}},
      {"SELECT 1; ATTACH '" + (outside / "late.sqlite").string() + "' AS l", outside / "late.sqlite"},
  };
  for (const auto& c : cases) {
    for (const char* cmd : {"plugin:sql|execute", "plugin:sql|select"}) {
      // The same refusal is expected from both commands: a select goes through the same guard and
      // is not taken as harmless for its name.
      EXPECT_EQ(fails(cmd, {{"db", kDb}, {"query", c.query}, {"values", Json::array()}}), refused)
          << cmd << " " << c.query;
    }
    auto [ok, error] = call("plugin:sql|execute_batch",
                            {{"db", kDb}, {"statements", {{{"query", c.query}, {"values", Json::array()}}}}});
    // Inside the batch's transaction VACUUM is refused by SQLite itself first.
    EXPECT_FALSE(ok) << c.query;
    // SQLite refuses a VACUUM inside a transaction with its own words, so for that statement only
    // the failure is checked and not the text.
    if (!c.query.starts_with("VACUUM")) {
      EXPECT_EQ(error, Json(refused)) << c.query;
    }
    // For the text with SELECT 1 in front of the ATTACH, the first statement may run, but no file
    // may come from the second.
    if (!c.must_not_exist.empty()) {
      EXPECT_FALSE(fs::exists(c.must_not_exist)) << c.query;
    }
  }
  // The schema name o is unknown, which shows that none of the refused ATTACH statements left a
  // database behind on the pooled connection.
  EXPECT_NE(fails("plugin:sql|select",
                  {{"db", kDb}, {"query", "SELECT x FROM o.secret"}, {"values", Json::array()}})
                .find("no such table: o.secret"),
            std::string::npos);
  // The migrations still run on their own connection, and the page's work goes on.
  EXPECT_EQ(tables("'a','b'"), R"("a,b")");
  exec("INSERT INTO a VALUES (1)");
  EXPECT_EQ(select("SELECT count(*) AS n FROM a")[0]["n"], Json(1));
}

// A page's statement may run on any pooled connection, so a transaction opened by one command
// would stay on a connection that the next command may not get. The page gets transactions through
// the batch commands, and BEGIN, COMMIT, ROLLBACK, SAVEPOINT and their kind are refused.
TEST_F(Bridge, TransactionControlBelongsToTheBatch) {
  load();
  schema("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
  const std::string refused = sql::kTransactionControlRefused;
  // Where the control statement comes first, nothing after it runs. In the fourth text the INSERT
  // comes first and is committed by itself before the COMMIT is refused.
  const char* texts[] = {
      "BEGIN; INSERT INTO t (name) VALUES ('half'); INSERT INTO nope VALUES (1)",
      "BEGIN IMMEDIATE",
      "BEGIN EXCLUSIVE; INSERT INTO t (name) VALUES ('half')",
      "INSERT INTO t (name) VALUES ('half'); COMMIT",
      "SAVEPOINT s; INSERT INTO t (name) VALUES ('half')",
      "RELEASE s",
      "ROLLBACK",
      "END",
  };
  for (const char* text : texts) {
    for (const char* cmd : {"plugin:sql|execute", "plugin:sql|select"}) {
      EXPECT_EQ(fails(cmd, {{"db", kDb}, {"query", text}, {"values", Json::array()}}), refused)
          << cmd << text;
    }
  }
  // A batch holding its own COMMIT is refused whole: nothing before it is committed.
  auto [ok, error] = call("plugin:sql|execute_batch", {{"db", kDb}, {"statements", Json::parse(R"j([
    ["INSERT INTO t (name) VALUES ('early')", []],
    ["COMMIT", []],
    ["INSERT INTO t (name) VALUES ('late')", []]])j")}});
  EXPECT_FALSE(ok);
  // The refused COMMIT fails the batch, and early is rolled back with it; the count of rows below
  // would show it otherwise.
  EXPECT_EQ(error, Json(refused));
  // Only the statement that wrote before the refused COMMIT landed, by itself, once per
  // command; a writer on any pooled connection gets in at once.
  EXPECT_EQ(select("SELECT group_concat(name) AS n FROM t")[0]["n"], Json("half,half"));
  auto started = std::chrono::steady_clock::now();
  // A transaction left open on one of the connections would hold the write lock, and a writer
  // would wait 5 s for it.
  for (int i = 0; i < 12; ++i) exec("INSERT INTO t (name) VALUES (?)", {"w" + std::to_string(i)});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(SqlitePool, AConnectionComesBackOutsideAnyTransaction) {
  std::string tmpl = (fs::temp_directory_path() / "sql_pool_test.XXXXXX").string();
  fs::path dir = mkdtemp(tmpl.data());
  sql::PoolOptions options;
  // With two connections in the pool, taking both below is sure to include the one that was left
  // inside a transaction.
  options.max_connections = 2;
  // A short wait, so that a write lock left behind fails the inserts quickly and does not slow the
  // test.
  options.connection.busy_timeout = std::chrono::milliseconds(100);
  auto pool = sql::DatabasePool::open(dir / "p.sqlite", options);
  {
    sql::Lease conn = pool->acquire();
    raw_exec(pool->file(), "CREATE TABLE t (x)");
    // Past the guard, as a fault of the bridge itself would.
    sqlite3_exec(conn->handle(), "BEGIN IMMEDIATE; INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr);
  }
  // The lease of the block above has ended, and giving it back is where the open transaction has
  // to be rolled back.
  sql::Lease a = pool->acquire();
  sql::Lease b = pool->acquire();
  // Autocommit is on exactly when a connection is outside a transaction.
  EXPECT_TRUE(sqlite3_get_autocommit(a->handle()));
  EXPECT_TRUE(sqlite3_get_autocommit(b->handle()));
  a->exec("INSERT INTO t VALUES (2)");
  b->exec("INSERT INTO t VALUES (3)");
  Json rows = Json::array();
  a->run("SELECT group_concat(x) AS x FROM t", Json::array(), &rows);
  // The 1 written in the open transaction is gone, and both later inserts landed.
  EXPECT_EQ(rows.dump(), R"([{"x":"2,3"}])");
  fs::remove_all(dir);
}

// A transaction that reads first and writes later cannot take the write lock once another has
// written since its read; SQLite then fails it at once, without the busy wait. Each batch here has
// that shape, and 24 of them run together, so they pass only if the batches are kept one after
// another from the start.
TEST_F(Bridge, BatchesThatReadBeforeTheyWriteDoNotTripOverEachOther) {
  load();
  schema("CREATE TABLE seq (n INTEGER PRIMARY KEY)");
  constexpr int kBatches = 24;
  std::vector<std::future<std::pair<bool, Json>>> answers;
  for (int i = 0; i < kBatches; ++i) {
    // The lambda refers to the fixture and kDb only, and each future is waited for below before
    // the case ends.
    answers.push_back(std::async(std::launch::async, [&] {
      return call("plugin:sql|execute_batch", {{"db", kDb}, {"statements", Json::parse(R"j([
        ["SELECT count(*) FROM seq", []],
        ["INSERT INTO seq (n) SELECT count(*) FROM seq", []]])j")}});
    }));
  }
  for (auto& a : answers) {
    auto [ok, value] = a.get();
    EXPECT_TRUE(ok) << value.dump();
  }
  // Each batch inserts the number of rows it sees. In strict order these are 0 to 23, so 24 rows
  // with a largest value of 23; a stale count would have met the primary key.
  EXPECT_EQ(select("SELECT count(*) AS c, max(n) AS m FROM seq").dump(),
            "[{\"c\":" + std::to_string(kBatches) + ",\"m\":" + std::to_string(kBatches - 1) + "}]");
}

// A pragma's value on a connection, read past its guard (the page may not read these).
std::string pragma(sql::Connection& conn, const std::string& name) {
  // The guard is taken off for good, not just for this read, so use this on a connection the case
  // owns and not on a pooled one.
  sqlite3_set_authorizer(conn.handle(), nullptr, nullptr);
  std::string value;
  sqlite3_exec(
      conn.handle(), ("PRAGMA " + name).c_str(),
      [](void* out, int, char** v, char**) {
        *static_cast<std::string*>(out) = v[0] ? v[0] : "NULL";
        return 0;
      },
      &value, nullptr);
  return value;
}

TEST_F(Bridge, FirstLoadCreatesTheFolderAndSetsThePragmas) {
  // SetUp has already started the host, so this also shows that starting alone touches no file.
  ASSERT_FALSE(fs::exists(database_dir()));
  load();
  EXPECT_TRUE(fs::is_regular_file(database_dir() / "quorva.sqlite"));
  // Foreign keys hold on the page's connections.
  schema("CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE c (p INTEGER REFERENCES p (id))");
  // The row 7 has no parent in p. SQLite leaves foreign keys unchecked unless a connection asks
  // for it, so the refusal shows the setting reached the pooled connection.
  EXPECT_NE(fails("plugin:sql|execute",
                  {{"db", kDb}, {"query", "INSERT INTO c VALUES (7)"}, {"values", Json::array()}})
                .find("FOREIGN KEY constraint failed"),
            std::string::npos);
  sql::Connection conn(database_dir() / "quorva.sqlite", {});
  EXPECT_EQ(pragma(conn, "foreign_keys"), "1");
  EXPECT_EQ(pragma(conn, "journal_mode"), "wal");
  EXPECT_EQ(pragma(conn, "synchronous"), "1");
  EXPECT_EQ(pragma(conn, "busy_timeout"), "5000");
  // 268435456 bytes is 256 MiB, the part of the file that may be read through a memory map.
  EXPECT_EQ(pragma(conn, "mmap_size"), "268435456");
}

// The release of memory after a large answer changes the connection's own settings for a moment,
// so the case repeats it and writes and reads in between.
TEST_F(Bridge, ALargeAnswerHandsBackItsMemoryAndTheConnectionKeepsWorking) {
  load();
  schema("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
      "INSERT INTO t SELECT i, printf('%.1200c', 'x') FROM n");
  for (int round = 0; round < 3; ++round) {
    // Over the large-answer size, which unmaps the file and empties the cache afterwards.
    Json rows = select("SELECT id, v FROM t ORDER BY id");
    // 5000 rows of 1200 characters make 6,000,000 characters in one answer.
    ASSERT_EQ(rows.size(), 5000u) << round;
    EXPECT_EQ(rows[4999]["id"], 5000) << round;
    EXPECT_EQ(rows[0]["v"].get<std::string>().size(), 1200u) << round;
    // This write follows the large answer directly. Round 0 writes 'a', round 1 'b' and round 2
    // 'c', so the read after it cannot pass on the value of an earlier round.
    exec("UPDATE t SET v = printf('%.1200c', ?) WHERE id = 1",
         {std::string(1, static_cast<char>('a' + round))});
    EXPECT_EQ(select("SELECT substr(v, 1, 1) AS c FROM t WHERE id = 1")[0]["c"],
              std::string(1, static_cast<char>('a' + round)));
  }
  // What the large answer's release leaves: the file mapped again and the connection at work.
  sql::Connection conn(database_dir() / "quorva.sqlite", {});
  shell::JsonText text;
  conn.run_to_text("SELECT id, v FROM t ORDER BY id", Json::array(), text);
  // Makes sure the answer is in fact of the size the release is meant for; with a smaller one the
  // checks below would prove nothing.
  EXPECT_GE(text.size(), shell::kLargeAnswerBytes);
  conn.release_memory();
  // The mapping limit has to be back at 256 MiB, not left at what the release set it to.
  EXPECT_EQ(pragma(conn, "mmap_size"), "268435456");
  conn.exec("UPDATE t SET v = 'z' WHERE id = 2");
}

// More writers than SQLite can serve at once, as a file takes one at a time; the others have to
// wait and not fail.
TEST_F(Bridge, ParallelWritersAllLand) {
  load();
  schema("CREATE TABLE t (n INTEGER)");
  constexpr int kWriters = 40;
  std::vector<std::future<std::pair<bool, Json>>> answers;
  for (int i = 0; i < kWriters; ++i) {
    // i is captured by value because the loop changes it while the tasks run; the rest is captured
    // by reference and outlives them.
    answers.push_back(std::async(std::launch::async, [&, i] {
      return call("plugin:sql|execute",
                  {{"db", kDb}, {"query", "INSERT INTO t VALUES (?)"}, {"values", {i}}});
    }));
  }
  for (auto& a : answers) EXPECT_TRUE(a.get().first);
  // Counting distinct values shows a lost write and a repeated one alike: either would leave fewer
  // than 40.
  EXPECT_EQ(select("SELECT count(DISTINCT n) AS c FROM t")[0]["c"], Json(kWriters));
}

std::vector<MigrationStep> two_steps() {
  // The second step holds two statements and leaves a row in b, which lets a case see whether it
  // was run again. The text of the first step is covered by a checksum written out below, so
  // changing it means changing that too.
  return {{1, "0001_a — first", "CREATE TABLE a(x)"},
          {2, "0002_b — second", "CREATE TABLE b(y);\nINSERT INTO b VALUES (1);"}};
}

TEST_F(Bridge, MigrationsAreAppliedOnceAndRecorded) {
  // The log names what was applied to the file, once: the schema worked out in memory to compare
  // the file with wrote every step again at every start.
  std::mutex logged_mutex;
  std::vector<std::string> logged;
  // The sink is called from whichever thread logs, hence the lock, and it keeps the migration
  // lines alone.
  quorva::log::set_sink([&](quorva::log::Level, std::string_view, std::string_view m) {
    std::lock_guard lock(logged_mutex);
    if (m.find("applied migration") != std::string_view::npos) logged.emplace_back(m);
  });
  start(two_steps());
  load();
  {
    std::lock_guard lock(logged_mutex);
    EXPECT_EQ(logged, (std::vector<std::string>{"[quorva] sql: applied migration 0001_a — first",
                                                "[quorva] sql: applied migration 0002_b — second"}));
    // Emptied here so that the check at the end covers just the second load and the second start.
    logged.clear();
  }
  EXPECT_EQ(tables("'a','b'"), R"("a,b")");
  // The date is matched by its shape and the time taken by being above zero, since neither has a
  // value known beforehand.
  Json rows = select(
      "SELECT version, description, success, hex(checksum) AS sum, execution_time > 0 AS timed, "
      "installed_on GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]' AS "
      "stamped "
      "FROM _quorva_migrations ORDER BY version");
  ASSERT_EQ(rows.size(), 2u);
  // The stored checksum is compared with a fixed value: if the way it is computed changed, the
  // databases that exist would be refused as modified.
  EXPECT_EQ(rows[0]["sum"],
            Json("A0C658D8085D80FBF9255A81497258910AC9EF4A8A4DD0B695D95A977AFCA47861D0FE020223E981FD2"
                 "16CA89F89CC26"));
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(rows[i]["version"], Json(i + 1));
    EXPECT_EQ(rows[i]["description"], Json(two_steps()[i].description));
    EXPECT_EQ(rows[i]["success"], Json(1));
    EXPECT_EQ(rows[i]["timed"], Json(1));
    EXPECT_EQ(rows[i]["stamped"], Json(1));
  }
  // The whole record, times included, so that a step recorded again would show even with the same
  // version and text.
  Json recorded = select("SELECT * FROM _quorva_migrations");
  // A second load in the same run and a second start both apply nothing.
  exec("DELETE FROM b");
  load();
  start(two_steps());
  load();
  EXPECT_EQ(select("SELECT * FROM _quorva_migrations"), recorded);
  // The second step inserts a row into b. The table was emptied before, so a row here would mean
  // the step ran again.
  EXPECT_EQ(select("SELECT count(*) AS n FROM b")[0]["n"], Json(0));
  // The sink refers to locals of this case, so it is taken off before they go; the last look at
  // logged then needs no lock.
  quorva::log::set_sink(nullptr);
  EXPECT_EQ(logged, std::vector<std::string>{});
}

// One command does the load and then a list of selects. Each select answers either rows or error
// in its own place, so one that fails does not take the others with it.
TEST_F(Bridge, LoadAndSelectAnswersAsTheLoadAndEachSelectWould) {
  start(two_steps());
  auto sel = [](const std::string& query, Json values = Json::array()) {
    return Json{{"query", query}, {"values", values}};
  };
  // The smallest 64-bit integer has no positive counterpart, so abs fails on it. It stands in the
  // second row, after the first has already been produced.
  const std::string overflow = "SELECT 1 AS a UNION ALL SELECT abs(-9223372036854775807 - 1)";
  Json answer = ok("plugin:sql|load_and_select",
                   {{"db", kDb},
                    {"selects",
                     {sel("SELECT count(*) AS n FROM _quorva_migrations"), sel("SELECT x FROM nope"),
                      sel("SELECT ? AS v, 'b' AS k, NULL AS z", {7}), sel(overflow)}}});
  // The migrations ran before the selects, once.
  ASSERT_EQ(answer["db"], Json(kDb));
  ASSERT_EQ(answer["results"].size(), 4u);
  // Two recorded migrations are seen by the first select, so the load was complete before the
  // selects began.
  EXPECT_EQ(answer["results"][0], Json::parse(R"({"rows":[{"n":2}]})"));
  EXPECT_EQ(answer["results"][1],
            Json({{"error", "error returned from database: (code: 1) no such table: nope"}}));
  // The 7 comes back as 7.0 because a bound number is a double and this column has no type to turn
  // it back.
  EXPECT_EQ(answer["results"][2], Json::parse(R"({"rows":[{"v":7.0,"k":"b","z":null}]})"));
  // A select that fails after its first row answers its failure alone.
  EXPECT_EQ(answer["results"][3],
            Json({{"error", "error returned from database: (code: 1) integer overflow"}}));
  // The same words as from a plain select, so the page can treat both errors alike.
  EXPECT_EQ(answer["results"][1]["error"],
            Json(fails("plugin:sql|select",
                       {{"db", kDb}, {"query", "SELECT x FROM nope"}, {"values", Json::array()}})));
  EXPECT_EQ(tables("'a','b'"), R"("a,b")");

  // Emptying b does not bring step 2 back: the record decides what is pending, not the tables.
  exec("DELETE FROM b");
  // An empty list is allowed and gives the load by itself with an empty list of results.
  EXPECT_EQ(ok("plugin:sql|load_and_select", {{"db", kDb}, {"selects", Json::array()}}),
            Json::parse(R"({"db":"sqlite:quorva.sqlite","results":[]})"));
  EXPECT_EQ(select("SELECT count(*) AS n FROM _quorva_migrations")[0]["n"], Json(2));
  // A load that fails answers the load's own failure.
  EXPECT_EQ(fails("plugin:sql|load_and_select", {{"db", "mysql:quorva"}, {"selects", Json::array()}}),
            "invalid connection url: mysql:quorva");
}

TEST_F(Bridge, LoadAndSelectTakesAFewPlainSelectsOfThePage) {
  fs::path outside = root / "elsewhere";
  fs::create_directories(outside);
  auto sel = [](const std::string& query) { return Json{{"query", query}, {"values", Json::array()}}; };
  auto args = [](Json selects) { return Json{{"db", kDb}, {"selects", std::move(selects)}}; };
  const std::string invalid = "invalid args `selects` for command `plugin:sql|load_and_select`: ";
  // Nine statements are one more than the command takes.
  Json nine = Json::array();
  for (int i = 0; i < 9; ++i) nine.push_back(sel("SELECT 1 AS one"));
  // The whole list is checked before the load, so a malformed element, a wrong type and a list
  // that is too long refuse the command and not just one select.
  struct Case {
    Json args;
    std::string error;
  } refused[] = {
      {args(nine), invalid + "at most 8 statements"},
      {args("SELECT 1"), invalid + "invalid type: string, expected an array"},
      {args({{{"query", "SELECT 1"}}}),
       invalid + R"(statement 0 must be {"query": string, "values": array} or [query, values])"},
      {args({{{"query", 5}, {"values", Json::array()}}}),
       invalid + R"(statement 0 must be {"query": string, "values": array} or [query, values])"},
      {Json{{"selects", Json::array()}},
       "invalid args `db` for command `plugin:sql|load_and_select`: command plugin:sql|load_and_select "
       "missing "
       "required key db"},
  };
  for (const auto& c : refused) EXPECT_EQ(fails("plugin:sql|load_and_select", c.args), c.error) << c.args;
  // Nothing was loaded by a refused call.
  EXPECT_EQ(fails("plugin:sql|select", {{"db", kDb}, {"query", "SELECT 1"}, {"values", Json::array()}}),
            "database sqlite:quorva.sqlite not loaded");

  // Its selects run on the page's guarded connections: no other file, no transaction control.
  Json answer =
      ok("plugin:sql|load_and_select", args({sel("ATTACH '" + (outside / "new.sqlite").string() + "' AS n"),
                                             sel("BEGIN"), sel("SELECT 1 AS one")}));
  // These failures are answers of the single selects; the command itself succeeds and the third
  // select still gives its row.
  EXPECT_EQ(answer["results"][0], Json({{"error", sql::kOtherFileRefused}}));
  EXPECT_EQ(answer["results"][1], Json({{"error", sql::kTransactionControlRefused}}));
  EXPECT_EQ(answer["results"][2], Json::parse(R"({"rows":[{"one":1}]})"));
  // The ATTACH was refused before SQLite could create the file it names.
  EXPECT_FALSE(fs::exists(outside / "new.sqlite"));
  // The refused BEGIN left no transaction open, and the pooled connection goes on working.
  EXPECT_EQ(select("SELECT 2 AS two"), Json::parse(R"([{"two":2}])"));
}

// A migration may have to pass through states in which a reference does not hold, so the steps run
// with the check off while the page's connections have it on.
TEST_F(Bridge, MigrationsRunWithForeignKeysOff) {
  start({{1, "0001", "CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE c (p INTEGER REFERENCES p(id))"},
         {2, "0002", "INSERT INTO c VALUES (7)"}});
  load();
  // The row 7 has no parent, and neither the migration nor the load afterwards objects to it.
  EXPECT_EQ(select("SELECT p FROM c").dump(), R"([{"p":7}])");
  // The same kind of row from the page is refused, so the setting of the migrating connection did
  // not reach the page's.
  EXPECT_EQ(fails("plugin:sql|execute",
                  {{"db", kDb}, {"query", "INSERT INTO c VALUES (8)"}, {"values", Json::array()}}),
            "error returned from database: (code: 787) FOREIGN KEY constraint failed");
}

// A book file replaced with one migration undone and an endless trigger planted held every later
// start: the migrations ran on a connection without a deadline. The planted trigger is disarmed
// before the pending step runs; a step that does not end by itself is still ended by the deadline.
TEST_F(Bridge, MigrationsEndByTheirDeadlineWhateverTheFileHolds) {
  std::vector<MigrationStep> steps = {{1, "one", "CREATE TABLE t (a)"}};
  start(steps);
  load();
  // The view counts up without end, and the trigger reads it after each insert into t. Step 2
  // inserts into t, so with this trigger in force it would never finish.
  schema(
      "CREATE VIEW forever AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
      "SELECT max(x) AS m FROM c;"
      "CREATE TRIGGER endless AFTER INSERT ON t BEGIN SELECT m FROM forever; END;");
  steps.push_back({2, "two", "INSERT INTO t VALUES (1)"});
  const fs::path file = sql::database_file(kDb, database_dir());
  // The step ends within 300 ms and the names of the two planted objects come back, which shows
  // they were found as not belonging to the steps' own schema.
  EXPECT_EQ(sql::run_migrations(file, steps, std::chrono::milliseconds(300)),
            (std::vector<std::string>{"unexpected trigger endless", "unexpected view forever"}));
  // Here the step's own SQL has no end, so there is nothing to disarm and the deadline alone can
  // stop it.
  steps.push_back(
      {3, "three",
       "INSERT INTO t SELECT max(x) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
       "SELECT x FROM c)"});
  // The error names the step that was running and the deadline in seconds, 300 ms being written as
  // 0.3 s.
  try {
    sql::run_migrations(file, steps, std::chrono::milliseconds(300));
    ADD_FAILURE() << "the migration ran to its end";
  } catch (const shell::CommandError& e) {
    EXPECT_EQ(std::string(e.what()), "while executing migration 3: the migrations did not end within 0.3 s");
  }
  // The text with the application's own deadline, checked without waiting for it.
  EXPECT_EQ(sql::migration_deadline_text(2, sql::kMigrationDeadline),
            "while executing migration 2: the migrations did not end within 120 s");
  // Nothing of the stopped step stays, and the book still loads.
  steps.pop_back();
  start(steps);
  load();
  // The one row is from step 2; the endless step 3 was rolled back and left neither rows nor a
  // record that would stop this load.
  EXPECT_EQ(select("SELECT count(*) AS n FROM t").dump(), R"([{"n":1}])");
}

// Every start logged the application's migrations twice, applied or not: once for the schema
// worked out in memory, once more for the file.
TEST_F(Bridge, TheLogTellsEachAppliedMigrationOnce) {
  std::mutex mutex;
  std::vector<std::string> lines;
  // The sink may be called from another thread than the one that reads lines, so both go through
  // the same lock.
  log::set_sink([&](log::Level, std::string_view, std::string_view message) {
    std::lock_guard lock(mutex);
    if (message.find("applied migration") != std::string_view::npos) lines.emplace_back(message);
  });
  // Takes the lines and empties the list in one step, so each check sees what was logged since the
  // one before.
  auto applied = [&] {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  };
  std::vector<MigrationStep> steps = {{1, "0001_one", "CREATE TABLE t (a)"},
                                      {2, "0002_two", "CREATE TABLE u (a)"}};
  start(steps);
  load();
  EXPECT_EQ(applied(), (std::vector<std::string>{"[quorva] sql: applied migration 0001_one",
                                                 "[quorva] sql: applied migration 0002_two"}));
  start(steps);
  load();
  EXPECT_EQ(applied(), std::vector<std::string>{});
  // With two steps already recorded, the new one alone is pending and it alone may be logged.
  steps.push_back({3, "0003_three", "CREATE TABLE v (a)"});
  start(steps);
  load();
  EXPECT_EQ(applied(), std::vector<std::string>{"[quorva] sql: applied migration 0003_three"});
  // Taken off before lines and mutex go out of scope, because the sink holds references to them.
  log::set_sink(nullptr);
}

TEST_F(Bridge, RunnerRefusesARecordItCannotTrust) {
  // Takes the steps by value, so the caller's list stays as it was. The added third step is there
  // to show that a refusal applies nothing that was pending.
  auto with_third = [](std::vector<MigrationStep> steps) {
    steps.push_back({3, "0003_c", "CREATE TABLE c(z)"});
    return steps;
  };
  auto changed = with_third(two_steps());
  // A single space at the end changes nothing in what the SQL does, yet it changes the checksum,
  // and the step no longer matches its record.
  changed[1].sql += " ";
  // tamper alters the record after a good run, next is the list for the run that follows and error
  // is what its load must answer. An empty tamper means the list was changed and not the record.
  struct Case {
    std::string name;
    std::string tamper;
    std::vector<MigrationStep> next;
    std::string error;
  } cases[] = {
      {"unknown version",
       "INSERT INTO _quorva_migrations (version, description, success, checksum, execution_time) "
       "VALUES (33, 'later', TRUE, x'00', 1)",
       with_third(two_steps()),
       "migration 33 was previously applied but is missing in the resolved migrations"},
      {"changed script", "", changed, "migration 2 was previously applied but has been modified"},
      {"half applied", "UPDATE _quorva_migrations SET success = FALSE WHERE version = 2",
       with_third(two_steps()),
       "migration 2 is partially applied; repair it and remove its row from the _quorva_migrations table"},
  };
  int fresh = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder of its own: the last case's pool may still open or close connections in the
    // background, and removing its folder raced with SQLite removing the WAL file (1 run in 50).
    local = "Quorva-" + std::to_string(++fresh);
    // A clean run comes first so that there is a full record for the case to alter.
    start(two_steps());
    load();
    // Past the bridge, as another program would: the page may not write the record.
    if (!c.tamper.empty()) raw_exec(sql::database_file(kDb, database_dir()), c.tamper);
    start(c.next);
    // The record is checked before any step is applied, so this load fails as a whole.
    EXPECT_EQ(fails("plugin:sql|load", {{"db", kDb}}), c.error);
    // The refused pool was not registered, and nothing of step 3 was applied.
    EXPECT_EQ(fails("plugin:sql|select", {{"db", kDb}, {"query", "SELECT 1"}, {"values", Json::array()}}),
              "database sqlite:quorva.sqlite not loaded");
    // The migrations are tried once per run; a further load in the same run opens the file as it
    // stands, which lets the case look inside.
    load();
    // null means that no table c exists.
    EXPECT_EQ(tables("'c'"), "null");
  }
}

// Each migration is a transaction of its own: those before the failing one stay, the failing one
// leaves nothing and those after it are not tried.
TEST_F(Bridge, AFailingStatementLeavesNoTraceOfItsMigration) {
  // Step 2 fails at its third statement, after it has created p and inserted into a; both have to
  // be undone.
  std::vector<MigrationStep> steps = {
      {1, "0001", "CREATE TABLE a(x)"},
      {2, "0002", "CREATE TABLE p(x);\nINSERT INTO a VALUES (1);\nINSERT INTO nope VALUES (1);"},
      {3, "0003", "CREATE TABLE q(x)"},
  };
  start(steps);
  EXPECT_EQ(fails("plugin:sql|load", {{"db", kDb}}),
            "while executing migration 2: error returned from database: (code: 1) no such table: nope");
  // Not retried in the same run: the next load opens the database as it was left.
  load();
  // Table a from step 1 stays; p was rolled back and q, from step 3, was never reached.
  EXPECT_EQ(tables("'a','p','q'"), R"("a")");
  EXPECT_EQ(select("SELECT count(*) AS n FROM a")[0]["n"], Json(0));
  EXPECT_EQ(select("SELECT version FROM _quorva_migrations").dump(), R"([{"version":1}])");

  // Step 2 has no record, so its text may change without being refused as modified, and the new
  // run goes on from there.
  steps[1].sql = "CREATE TABLE p(x);";
  start(steps);
  load();
  EXPECT_EQ(tables("'a','p','q'"), R"("a,p,q")");
}

// Adding a migration to the application changes the 39 expected here in the list's size, the
// stored schema version and the record alike.
TEST_F(Bridge, TheApplicationListMigratesAFreshDatabaseTo39) {
  auto list = migrations::migration_list();
  ASSERT_EQ(list.size(), 39u);
  start(list);
  load();
  // The migrations keep a version of their own in app_setting, which has to agree with the number
  // of the last step.
  EXPECT_EQ(select("SELECT value FROM app_setting WHERE key = 'schema_version'").dump(),
            R"([{"value":"39"}])");
  EXPECT_EQ(
      select("SELECT count(*) AS n, min(version) AS lo, max(version) AS hi FROM _quorva_migrations").dump(),
      R"([{"n":39,"lo":1,"hi":39}])");
  // The steps ran with foreign keys off, so after the structure the references are checked here as
  // well.
  EXPECT_EQ(select("PRAGMA integrity_check").dump(), R"([{"integrity_check":"ok"}])");
  EXPECT_EQ(select("PRAGMA foreign_key_check").dump(), "[]");
  Json recorded = select("SELECT * FROM _quorva_migrations");
  start(migrations::migration_list());
  load();
  // A second start with the same list must leave the record untouched, down to its times.
  EXPECT_EQ(select("SELECT * FROM _quorva_migrations"), recorded);
}

// ---------------------------------------------------------------------------------------------------------
// A book's restore held by the host (restore_begin): triggers and key checks suspended, the index
// brought back once.

struct BookRestore : Bridge {
  // The four columns that the tables here share. The statements name them last, which lets them
  // end in the same values: 1, 1, 'h', 'd'.
  static constexpr const char* kSync = "created_at, updated_at, hlc, device_id";
  void SetUp() override {
    // The base SetUp starts a host without migrations and loads nothing, so the start that follows
    // still finds no database file.
    Bridge::SetUp();
    start(migrations::migration_list());
    load();
    // Two books with one account each: b1 is the one a restore rewrites, b2 the one that must come
    // through unchanged.
    exec_batch(
        {"INSERT OR IGNORE INTO currency (code, name, symbol, created_at, updated_at, hlc, device_id) "
         "VALUES ('RUB', 'R', 'r', 1, 1, 'h', 'd')",
         "INSERT INTO book (id, name, kind, default_currency, created_at, updated_at, hlc, device_id) "
         "VALUES ('b1', 'A', 'personal', 'RUB', 1, 1, 'h', 'd'), ('b2', 'B', 'personal', 'RUB', 1, 1, 'h', "
         "'d')",
         "INSERT INTO account (id, book_id, name, kind, currency, created_at, updated_at, hlc, device_id) "
         "VALUES ('a1', 'b1', 'Cash', 'cash', 'RUB', 1, 1, 'h', 'd'), "
         "('a2', 'b2', 'Cash', 'cash', 'RUB', 1, 1, 'h', 'd')"});
    // Two operations for each book. t1 and t3 share the word for café, so a search for it has to
    // find rows of both books.
    for (auto [id, book, account, text] : {std::tuple{"t1", "b1", "a1", "Кафе Пушкин"},
                                           {"t2", "b1", "a1", "Такси домой"},
                                           {"t3", "b2", "a2", "Кафе у дома"},
                                           {"t4", "b2", "a2", "Аптека"}})
      exec_batch({op(id, book, account, text)});
  }
  // The text is put together without escaping, so the arguments must not hold a single quote.
  // transaction is an SQL keyword and needs its quotes. norm adds the description_norm column;
  // left empty, the column is not named at all.
  static std::string op(const std::string& id, const std::string& book, const std::string& account,
                        const std::string& text, const std::string& norm = "") {
    return "INSERT INTO \"transaction\" (id, book_id, account_id, kind, amount_minor, currency, occurred_at, "
           "description, " +
           std::string(norm.empty() ? "" : "description_norm, ") + kSync + ") VALUES ('" + id + "', '" +
           book + "', '" + account + "', 'expense', -1, 'RUB', 1, '" + text + "', " +
           (norm.empty() ? "" : "'" + norm + "', ") + "1, 1, 'h', 'd')";
  }
  // Turns plain texts into the statement objects that the batch commands take, without values.
  Json statements(const std::vector<std::string>& texts) {
    Json out = Json::array();
    for (const auto& t : texts) out.push_back({{"query", t}, {"values", Json::array()}});
    return out;
  }
  void exec_batch(const std::vector<std::string>& texts) {
    ok("plugin:sql|execute_batch", {{"db", kDb}, {"statements", statements(texts)}});
  }
  // Opens a restore of one book; its handle is used with batch_run, batch_commit and batch_abort
  // like that of any other batch.
  int64_t begin(const std::string& book = "b1") {
    return ok("plugin:sql|restore_begin", {{"db", kDb}, {"book_id", book}}).get<int64_t>();
  }
  // Returns the raw pair, because many of the parts sent to a restore are meant to be refused.
  std::pair<bool, Json> run(int64_t handle, const std::vector<std::string>& texts) {
    return call("plugin:sql|batch_run", {{"handle", handle}, {"statements", statements(texts)}});
  }
  // Everything a restore could touch: the rows, their forms, the index's answers and the schema.
  Json state() {
    // Two states are equal only if the operations, the schema's own SQL and the search results
    // are, so a trigger that was not put back shows here too.
    Json out;
    out["rows"] =
        select("SELECT id, book_id, description, description_norm FROM \"transaction\" ORDER BY id");
    out["schema"] = select("SELECT type, name, sql FROM sqlite_master ORDER BY name");
    out["found"] = found();
    return out;
  }
  // Each needle's rows as the search finds them (the index's candidates, then the substring test)
  // and as a scan of the forms finds them.
  Json found() {
    // The index holds pieces of three letters, so a longer needle is asked for as its overlapping
    // pieces: a word of five letters becomes three pieces joined with AND. Pieces may match
    // without the word being there, which is why instr checks the candidates again.
    Json out = Json::array();
    const std::pair<const char*, const char*> needles[] = {{"кафе", R"("каф" AND "афе")"},
                                                           {"дом", R"("дом")"},
                                                           {"такси", R"("так" AND "акс" AND "кси")"},
                                                           {"апт", R"("апт")"},
                                                           {"ушк", R"("ушк")"},
                                                           {"zzz", R"("zzz")"}};
    // Each entry is the needle, the ids found through the index and the ids found by a plain scan.
    // A needle found nowhere gives null in both places.
    for (auto [needle, query] : needles) {
      out.push_back({needle,
                     select("SELECT group_concat(id) AS ids FROM (SELECT t.id FROM transaction_search s JOIN "
                            "\"transaction\" t ON t.rowid = s.rowid WHERE transaction_search MATCH ? AND "
                            "instr(t.description_norm, ?) > 0 ORDER BY t.id)",
                            Json::array({query, needle}))[0]["ids"],
                     select("SELECT group_concat(id) AS ids FROM (SELECT id FROM \"transaction\" WHERE "
                            "instr(description_norm, ?) > 0 ORDER BY id)",
                            Json::array({needle}))[0]["ids"]});
    }
    return out;
  }
  void expect_index_whole() {
    // The index and the scan must agree on each needle; the check run after it then has the index
    // compare itself with the table it is built on.
    for (const auto& f : found()) EXPECT_EQ(f[1], f[2]) << f.dump();
    // Past the page's policy, as the migrations run it: the page may not write the index at all.
    raw_exec(sql::database_file(kDb, database_dir()),
             "INSERT INTO transaction_search (transaction_search, rank) VALUES ('integrity-check', 1)");
  }
};

TEST_F(BookRestore, WritesTheBookWithTheIndexMadeAgainAndLeavesTheOtherBookAsItWas) {
  Json before = state();
  // While this batch is open, the triggers that keep the index and the guard of the keys are
  // suspended, so the commit has to bring the index back in one go.
  int64_t h = begin();
  // A form the page made up is not the one the host keeps.
  auto [ran, why] = run(h, {"DELETE FROM \"transaction\" WHERE book_id = 'b1'",
                            op("t5", "b1", "a1", "Кафе Дом"), op("t6", "b1", "a1", "Книги", "нечто иное")});
  ASSERT_TRUE(ran) << why.dump();
  // The commit is where the index is made again, the references are checked and the suspended
  // triggers return.
  ok("plugin:sql|batch_commit", {{"handle", h}});
  Json after = state();
  // Since the schema holds the triggers' SQL, equality means that what was suspended is back word
  // for word.
  EXPECT_EQ(after["schema"], before["schema"]);
  // t6 was sent with a form of its own choosing, but the stored one is its description in lower
  // case. The rows of b2 are as before.
  EXPECT_EQ(after["rows"], Json::parse(R"([
    {"id":"t3","book_id":"b2","description":"Кафе у дома","description_norm":"кафе у дома"},
    {"id":"t4","book_id":"b2","description":"Аптека","description_norm":"аптека"},
    {"id":"t5","book_id":"b1","description":"Кафе Дом","description_norm":"кафе дом"},
    {"id":"t6","book_id":"b1","description":"Книги","description_norm":"книги"}])"));
  expect_index_whole();
  // Entry 0 is the word for café: t3 of the other book is still found, t5 is new and the deleted
  // t1 is gone.
  EXPECT_EQ(after["found"][0][1], Json("t3,t5"));
  // The triggers are back and the keys checked again: the next writes index and refuse as before.
  exec_batch({op("t7", "b2", "a2", "Такси в аэропорт")});
  // Entry 2 is the word for taxi. t2 held it but was deleted by the restore, so t7 alone is left,
  // found through a trigger that works again.
  EXPECT_EQ(found()[2][1], Json("t7"));
  EXPECT_NE(fails("plugin:sql|execute_batch",
                  {{"db", kDb}, {"statements", statements({op("t8", "b2", "nope", "x")})}})
                .find("FOREIGN KEY constraint failed"),
            std::string::npos);
}

TEST_F(BookRestore, RefusesWhatIsNotTheBooksRestoreAndLeavesEverythingAsItWas) {
  // Each refusal below is measured against this one state, since none of them may change anything.
  Json before = state();
  // Ids outside the form the host takes never begin a batch.
  for (const std::string& bad : {std::string(""), std::string("b1'; DROP TABLE book; --"),
                                 std::string(129, 'a'), std::string("b 1"), std::string("b1\"")}) {
    // An empty id, quotes, a space and a length of 129 are refused at the begin, before there is a
    // handle.
    EXPECT_NE(fails("plugin:sql|restore_begin", {{"db", kDb}, {"book_id", bad}}).find("not a book id"),
              std::string::npos)
        << bad;
  }
  EXPECT_NE(fails("plugin:sql|restore_begin", {{"db", kDb}, {"book_id", 7}}).find("book_id"),
            std::string::npos);
  // part is sent after a first part that succeeded, and refusal is looked for inside the error,
  // whose other words are left open.
  struct Case {
    const char* what;
    std::vector<std::string> part;
    const char* refusal;
  };
  const Case cases[] = {
      {"an operation of another book",
       {op("t9", "b2", "a2", "Чужое")},
       "restore refused: a row of another book"},
      {"another book's operation changed",
       {"UPDATE \"transaction\" SET description = 'x' WHERE id = 't3'"},
       "restore refused: a row of another book"},
      {"another book's operation deleted",
       {"DELETE FROM \"transaction\""},
       "restore refused: a row of another book"},
      {"a row moved to another book",
       {"UPDATE account SET book_id = 'b2' WHERE id = 'a1'"},
       "restore refused: a row of another book"},
      {"a control insert to the index",
       {"INSERT INTO transaction_search (transaction_search) VALUES ('delete-all')"},
       "transaction_search is kept by the schema's triggers"},
      {"a schema change", {"DROP TRIGGER trg_category_name_norm_ins"}, "may not change the schema"},
      {"transaction control", {"COMMIT"}, "transaction control is not allowed"},
  };
  for (const auto& c : cases) {
    int64_t h = begin();
    // Deleting the book's own operations is allowed. It goes first so that the refused part has
    // something to take back with it.
    auto [ran, why] = run(h, {"DELETE FROM \"transaction\" WHERE book_id = 'b1'"});
    ASSERT_TRUE(ran) << why.dump();
    // The guard acts at the statement and not at the commit, so the part itself comes back as
    // refused.
    auto [ran2, refusal] = run(h, c.part);
    EXPECT_FALSE(ran2) << c.what;
    EXPECT_NE(refusal.dump().find(c.refusal), std::string::npos) << c.what << ": " << refusal.dump();
    // The failed part ended the batch: its commit finds nothing to commit.
    EXPECT_FALSE(call("plugin:sql|batch_commit", {{"handle", h}}).first) << c.what;
    // The whole state is compared, so the operations that the first part deleted must be back too.
    EXPECT_EQ(state(), before) << c.what;
  }
  // A row naming a row that is not there is found at the commit.
  {
    int64_t h = begin();
    ASSERT_TRUE(
        run(h, {"DELETE FROM \"transaction\" WHERE book_id = 'b1'", op("t9", "b1", "gone", "Кафе")}).first);
    // The account named gone does not exist. With the key checks suspended the insert passes, and
    // the commit is the step that refuses it and rolls everything back.
    EXPECT_EQ(fails("plugin:sql|batch_commit", {{"handle", h}}), sql::kRestoreForeignRows);
    EXPECT_EQ(state(), before);
  }
  // A replace displacing another book's row meets its delete guard (the delete triggers run for
  // the row a replace displaces), and the batch ends with nothing of it.
  {
    // t3 belongs to b2, and the replace would remove that row to put one of b1 in its place.
    int64_t h = begin();
    auto [ok, answer] =
        run(h, {"INSERT OR REPLACE INTO \"transaction\" (id, book_id, account_id, kind, amount_minor, "
                "currency, occurred_at, description, created_at, updated_at, hlc, device_id) VALUES ('t3', "
                "'b1', 'a1', 'expense', -1, 'RUB', 1, 'x', 1, 1, 'h', 'd')"});
    EXPECT_FALSE(ok);
    EXPECT_NE(answer.dump().find("restore refused: a row of another book"), std::string::npos) << answer;
    EXPECT_FALSE(call("plugin:sql|batch_commit", {{"handle", h}}).first);
    EXPECT_EQ(state(), before);
  }
  // Stopped midway, by the page or by the database's close: nothing of it stays, and the
  // connections it held are back as they were (keys checked, the index kept by its triggers).
  for (const char* end : {"abort", "close"}) {
    // Each way of stopping begins a batch of its own, with operations deleted and one written but
    // not committed.
    int64_t h = begin();
    ASSERT_TRUE(
        run(h, {"DELETE FROM \"transaction\" WHERE book_id = 'b1'", op("t9", "b1", "a1", "Кафе")}).first);
    if (std::string(end) == "abort") {
      ok("plugin:sql|batch_abort", {{"handle", h}});
    } else {
      // Closing ends the open restore without a commit. The load after it opens the pool again so
      // that the state can be read.
      ok("plugin:sql|close", {{"db", kDb}});
      load();
    }
    EXPECT_EQ(state(), before) << end;
    // The account nope does not exist, so the refusal shows that the connections check their keys
    // again after the stop.
    EXPECT_FALSE(call("plugin:sql|execute_batch",
                      {{"db", kDb}, {"statements", statements({op("t8", "b2", "nope", "x")})}})
                     .first)
        << end;
  }
  expect_index_whole();
}

// Rows with no book column of their own belong to the book of the row they hang from: another
// book's tags of operations, attachments, the other book's own row and links between two other
// books are its rows as much as its operations are, and a restore that lost them must not commit.
TEST_F(BookRestore, RefusesLosingAnotherBooksRowsThatHangFromItsOperations) {
  // Rows are added that reach their book through another row: tags and attachments through the
  // operation, a link through the two books it names. b3 has no operations, and the link x1 joins
  // b2 and b3, neither of them the book being restored.
  exec_batch(
      {"INSERT INTO tag (id, book_id, name, " + std::string(kSync) +
           ") VALUES ('g1', 'b1', 'T', 1, 1, 'h', 'd'), ('g2', 'b2', 'T', 1, 1, 'h', 'd')",
       "INSERT INTO transaction_tag (id, transaction_id, tag_id, " + std::string(kSync) +
           ") VALUES ('tt1', 't1', 'g1', 1, 1, 'h', 'd'), ('tt3', 't3', 'g2', 1, 1, 'h', 'd')",
       "INSERT INTO attachment (id, transaction_id, kind, mime_type, byte_size, sha256, storage_uri, " +
           std::string(kSync) + ") VALUES ('f3', 't3', 'image', 'image/png', 1, 's', 'u', 1, 1, 'h', 'd')",
       "INSERT INTO book (id, name, kind, default_currency, " + std::string(kSync) +
           ") VALUES ('b3', 'C', 'personal', 'RUB', 1, 1, 'h', 'd')",
       "INSERT INTO cross_book_transfer_link (id, source_book_id, source_transaction_id, "
       "target_book_id, target_transaction_id, " +
           std::string(kSync) + ") VALUES ('x1', 'b2', 't3', 'b3', 'none', 1, 1, 'h', 'd')"});
  // Reads what belongs to books other than b1, together with the names of the books, as one row
  // that can be compared whole.
  auto other_rows = [&] {
    return select(
        "SELECT (SELECT group_concat(id) FROM transaction_tag WHERE transaction_id = 't3') AS tags, "
        "(SELECT group_concat(id) FROM attachment) AS files, (SELECT group_concat(name) FROM book) AS books, "
        "(SELECT group_concat(id) FROM cross_book_transfer_link) AS links");
  };
  const Json before = other_rows();
  // Each part would lose or change at least one row outside b1. A DELETE without a condition also
  // hits rows of b1, and the batch is still refused as a whole.
  const std::pair<const char*, const char*> cases[] = {
      {"every operation's tags", "DELETE FROM transaction_tag"},
      {"another book's operation's tag moved",
       "UPDATE transaction_tag SET transaction_id = 't1' WHERE id = 'tt3'"},
      {"every attachment", "DELETE FROM attachment"},
      {"another book's attachment replaced",
       "INSERT OR REPLACE INTO attachment (id, transaction_id, kind, mime_type, byte_size, sha256, "
       "storage_uri, "
       "created_at, updated_at, hlc, device_id) VALUES ('f3', 't1', 'pdf', 'a', 1, 's', 'u', 1, 1, 'h', "
       "'d')"},
      {"another book's name", "UPDATE book SET name = 'X' WHERE id = 'b2'"},
      {"a book with no rows", "DELETE FROM book WHERE id = 'b3'"},
      {"a link between two other books", "DELETE FROM cross_book_transfer_link"},
  };
  for (auto [what, part] : cases) {
    int64_t h = begin();
    auto [ran, why] = run(h, {part});
    // Refused at the part or at the commit; either way nothing of it stays.
    if (ran) {
      // A part may pass and be caught later by what the commit compares, so the commit is tried
      // only when the part was accepted.
      EXPECT_FALSE(call("plugin:sql|batch_commit", {{"handle", h}}).first) << what;
    }
    EXPECT_EQ(other_rows(), before) << what;
  }
  // The book's own rows of these tables are the restore's to write.
  int64_t h = begin();
  // The counterpart of the refusals: a tag, an attachment and the name of b1 itself may be
  // changed, as they belong to the book being restored.
  auto [ran, why] =
      run(h, {"DELETE FROM transaction_tag WHERE id = 'tt1'",
              "INSERT INTO attachment (id, transaction_id, kind, mime_type, byte_size, sha256, "
              "storage_uri, created_at, updated_at, hlc, device_id) VALUES ('f1', 't1', 'pdf', 'a', 1, "
              "'s', 'u', 1, 1, 'h', 'd')",
              "UPDATE book SET name = 'A2' WHERE id = 'b1'"});
  ASSERT_TRUE(ran) << why.dump();
  ok("plugin:sql|batch_commit", {{"handle", h}});
  // tt1 was deleted while tt3 of the other book stayed, and f1 stands beside f3.
  EXPECT_EQ(select("SELECT (SELECT group_concat(id) FROM transaction_tag) AS tags, (SELECT group_concat(id) "
                   "FROM (SELECT id FROM attachment ORDER BY id)) AS files")[0],
            Json::parse(R"({"tags":"tt3","files":"f1,f3"})"));
}

// The index is keyed by the operation's rowid: a write that moves an operation to another rowid
// past the triggers leaves its entries under the old one, and the search then misses it.
TEST_F(BookRestore, KeepsTheIndexWhenThePageMovesAnOperationsRowid) {
  // SQLite knows the row number under three names, rowid, _rowid_ and oid, so a guard on one of
  // them would leave the other two open.
  for (const char* move : {"UPDATE \"transaction\" SET rowid = rowid + 100 WHERE id = 't3'",
                           "UPDATE \"transaction\" SET _rowid_ = 500 WHERE id = 't4'",
                           "UPDATE \"transaction\" SET oid = 600 WHERE id = 't1'"}) {
    EXPECT_NE(fails("plugin:sql|execute_batch", {{"db", kDb}, {"statements", statements({move})}})
                  .find("statement refused"),
              std::string::npos)
        << move;
  }
  // After the refused moves the index still has to match the operations.
  expect_index_whole();
}

// A replace deleted the row it displaces without its delete trigger (recursive triggers were
// off), so the displaced operation's entries stayed in the index under a rowid no row holds; the
// index's own check then found it malformed.
TEST_F(BookRestore, KeepsTheIndexWhenThePageReplacesAnOperation) {
  // t3 is replaced within its own book, which the page may do. Its old text has to leave the index
  // and the new one enter it.
  exec_batch(
      {"INSERT OR REPLACE INTO \"transaction\" (id, book_id, account_id, kind, amount_minor, currency, "
       "occurred_at, description, created_at, updated_at, hlc, device_id) VALUES ('t3', 'b2', 'a2', "
       "'expense', -1, 'RUB', 1, 'Вокзал', 1, 1, 'h', 'd')"});
  // The old text of t3 held the word for café, one of the needles compared here; an entry left
  // behind would also fail the index's own check.
  expect_index_whole();
}

// The host reads a backup itself only from its backups' folder or a file the user picked, with no
// link on the way and within its size; what it may read but does not take (here no gzip at all)
// it leaves to the page with nothing written.
TEST_F(BookRestore, ReadsOnlyABackupOrAPickedFileForItsRestore) {
  // None of the calls below may write to the database, whether they are refused or left to the
  // page.
  Json before = state();
  const fs::path backups = root / "Quorva" / "snapshots";
  fs::create_directories(backups);
  const fs::path outside = root / "elsewhere";
  fs::create_directories(outside);
  // The content is no backup at all, so a file that may be read ends as a null answer and not as a
  // restore.
  auto write = [](const fs::path& file) { std::ofstream(file) << "not a container"; };
  write(backups / "b1.snap.enc");
  write(outside / "picked.snap.enc");
  write(outside / "unpicked.snap.enc");
  write(root / "Quorva" / "beside.snap.enc");
  // The link lies in the backups' folder under a suitable name but leads to a file the user did
  // not pick.
  fs::create_symlink(outside / "unpicked.snap.enc", backups / "link.snap.enc");
  fs::create_directories(backups / "folder.snap.enc");
  { std::ofstream big(backups / "big.snap.enc"); }
  // Gives the file a length one byte over the limit without writing that much data.
  fs::resize_file(backups / "big.snap.enc", sql::kMaxBackupFileBytes + 1);
  // Stands for the user picking the file; it is the one file outside the folder that gets this
  // grant.
  shell::fs_scope(*host).grant((outside / "picked.snap.enc").string(), shell::Access::Read);
  // An empty list of fields for each array the command knows, so that the layouts pass their check
  // and the file is what decides.
  Json layouts = Json::object();
  for (const auto& array : sql::backup_arrays()) layouts[array] = Json::array();
  auto restore = [&](const fs::path& file) {
    return call("plugin:sql|restore_backup", {{"db", kDb},
                                              {"book_id", "b1"},
                                              {"path", file.string()},
                                              {"layouts", layouts},
                                              {"hlc", "h"},
                                              {"device_id", "d"},
                                              {"wipe", Json::array()}});
  };
  for (const fs::path& file :
       {backups / "b1.snap.enc", outside / "picked.snap.enc", backups / "big.snap.enc"}) {
    auto [ran, answer] = restore(file);
    EXPECT_TRUE(ran) << file << " " << answer.dump();
    // null means that the host did nothing and the page should read the file itself. The file over
    // the size limit ends the same way.
    EXPECT_TRUE(answer.is_null()) << file << " " << answer.dump();
  }
  // The refusals differ: outside the application's folders, inside them but neither a backup nor
  // picked, and a backup's name on something that is not a file. The path with two dots is judged
  // by where it leads, which is beside the folder.
  const std::pair<fs::path, std::string> refused[] = {
      {outside / "unpicked.snap.enc", "is outside the application's folders"},
      {backups / "link.snap.enc", "is outside the application's folders"},
      {root / "Quorva" / "beside.snap.enc", "is neither a backup nor a file the user picked"},
      {backups / ".." / "beside.snap.enc", "is neither a backup nor a file the user picked"},
      {backups / "folder.snap.enc", "not a regular file"},
      {"/etc/passwd", "is outside the application's folders"},
  };
  for (const auto& [file, why] : refused) {
    auto [ran, answer] = restore(file);
    EXPECT_FALSE(ran) << file;
    EXPECT_NE(answer.dump().find(why), std::string::npos) << file << " " << answer.dump();
  }
  // Field names go into the statements as column names.
  layouts["books"] = Json::array({{{"f", "id\"; --"}, {"k", "text"}}});
  EXPECT_NE(restore(backups / "b1.snap.enc").second.dump().find("invalid args `layouts`"), std::string::npos);
  EXPECT_EQ(state(), before);
}

// An object's names are told apart as they are read: a file of many names, each compared with
// every one before it, held the database's writes for hours. Two million names would not be read
// within the test's time that way; a name given twice still keeps its first place and last value.
TEST_F(BookRestore, ReadsADocumentOfMillionsOfNamesAndKeepsTheLastValueOfEach) {
  // Comparing each name with those before it would take about 2 × 10^12 comparisons for two
  // million names.
  constexpr int kNames = 2'000'000;
  std::string names;
  for (int i = 0; i < kNames; ++i) names += "\"n" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // n0 stands at the front and once more at the end with another value, after two million names.
  const std::string object = "{" + names + R"("n0":"last"})";
  auto members = sql::json_text::members_of(object);
  ASSERT_TRUE(members);
  // The second n0 adds no member, so the count stays at kNames.
  ASSERT_EQ(members->size(), size_t{kNames});
  // The member keeps the place of the first n0 and has the value of the last. The value is raw
  // JSON text, so its quotes are still there.
  EXPECT_EQ(members->front(), std::pair(std::string_view("n0"), std::string_view(R"("last")")));
  EXPECT_EQ(sql::json_text::member(*members, "n1999999"), "1999999");
  // An operation's attributes are written again as the page's JSON.stringify gives them.
  const std::string plain = "{" + names.substr(0, names.size() - 1) + "}";
  // names ends with a comma, which has to go before the brace closes the object. The names are in
  // the order they were written and must come out in it.
  EXPECT_EQ(sql::stringified_json(plain), plain);

  // As a backup's document: no book in it, so the page's restore words the refusal.
  Json before = state();
  const fs::path backups = root / "Quorva" / "snapshots";
  fs::create_directories(backups);
  std::ofstream(backups / "names.snap.enc", std::ios::binary)
      << testing_gzip::gzip(R"({"format":"quorva",)" + names + R"("books":[]})", 1);
  Json layouts = Json::object();
  for (const auto& array : sql::backup_arrays()) layouts[array] = Json::array();
  // The document can be read but holds no book, so the host answers null and leaves the refusal to
  // the page.
  EXPECT_EQ(ok("plugin:sql|restore_backup", {{"db", kDb},
                                             {"book_id", "b1"},
                                             {"path", (backups / "names.snap.enc").string()},
                                             {"layouts", layouts},
                                             {"hlc", "h"},
                                             {"device_id", "d"},
                                             {"wipe", Json::array()}}),
            Json());
  EXPECT_EQ(state(), before);
}

TEST(SqlitePool, OpensIdleConnectionsUpToItsLimitAndNoneOnceClosed) {
  std::string tmpl = (fs::temp_directory_path() / "sql_pool_test.XXXXXX").string();
  fs::path dir = mkdtemp(tmpl.data());
  sql::PoolOptions options;
  options.max_connections = 3;
  options.acquire_timeout = std::chrono::milliseconds(50);
  auto pool = sql::DatabasePool::open(dir / "p.sqlite", options);
  // Opening the pool opens one connection, so a file that cannot be opened fails there and not at
  // the first command.
  EXPECT_EQ(pool->open_connections(), 1u);
  // The number is a total to reach and not a number to add: from one connection, open_idle(2)
  // opens one more.
  pool->open_idle(2);
  EXPECT_EQ(pool->open_connections(), 2u);
  // Asking for 10 stops at the pool's limit of 3.
  pool->open_idle(10);
  EXPECT_EQ(pool->open_connections(), 3u);
  {
    // The ones opened beforehand are handed out; none beyond the limit.
    sql::Lease a = pool->acquire();
    sql::Lease b = pool->acquire();
    sql::Lease c = pool->acquire();
    // All three are leased, and leased connections count towards the limit, so nothing is opened.
    pool->open_idle(3);
    EXPECT_EQ(pool->open_connections(), 3u);
    // The pool is full and nobody gives a connection back, so this ends after the 50 ms of
    // acquire_timeout.
    EXPECT_THROW(pool->acquire(), shell::CommandError);
    EXPECT_EQ(b->run("SELECT 1", Json::array()).rows_affected, 0u);
  }
  pool->close();
  // Work in the background may come to this point after the close, and it must not open the file
  // again.
  pool->open_idle(3);
  EXPECT_EQ(pool->open_connections(), 0u);
  fs::remove_all(dir);
}

// The connection that has worked already holds the schema and pages in its cache, so it is the
// better one to hand out before one that was just opened.
TEST(SqlitePool, TheConnectionLastUsedIsHandedOutBeforeOnesOpenedAhead) {
  std::string tmpl = (fs::temp_directory_path() / "sql_pool_test.XXXXXX").string();
  fs::path dir = mkdtemp(tmpl.data());
  sql::PoolOptions options;
  options.max_connections = 3;
  auto pool = sql::DatabasePool::open(dir / "p.sqlite", options);
  // Kept to compare addresses only; it is not used to reach the connection once the lease has
  // ended.
  const sql::Connection* used = nullptr;
  {
    sql::Lease a = pool->acquire();
    used = a.operator->();
  }
  // As after a load: the others open in the background while the page's commands run.
  pool->open_idle(3);
  // All three are idle now, so the next acquire has a real choice.
  EXPECT_EQ(pool->open_connections(), 3u);
  {
    sql::Lease again = pool->acquire();
    EXPECT_EQ(again.operator->(), used);
  }
  pool->close();
  fs::remove_all(dir);
}

TEST(SqlitePool, WaitsForAFreeConnectionThenTimesOutAndRefusesWhenClosed) {
  std::string tmpl = (fs::temp_directory_path() / "sql_pool_test.XXXXXX").string();
  fs::path dir = mkdtemp(tmpl.data());
  sql::PoolOptions options;
  options.max_connections = 2;
  options.acquire_timeout = std::chrono::milliseconds(50);
  auto pool = sql::DatabasePool::open(dir / "p.sqlite", options);
  // Declared outside the block because it is joined after the leases in it have ended; close waits
  // for them, so a join inside the block would never return.
  std::thread closer;
  {
    // Held through a pointer so that another thread can give the connection back with reset()
    // while this one waits.
    auto a = std::make_unique<sql::Lease>(pool->acquire());
    sql::Lease b = pool->acquire();
    // Both connections are out, so the third request waits its 50 ms and then fails with the
    // time-out text.
    try {
      pool->acquire();
      ADD_FAILURE() << "a third connection was handed out";
    } catch (const shell::CommandError& e) {
      EXPECT_STREQ(e.what(), sql::kPoolTimedOut);
    }
    // A connection given back within the wait is handed on.
    std::thread giver([&] {
      // 10 ms is well within the 50 ms wait, so the acquire below is already waiting when the
      // connection comes back.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      a.reset();
    });
    sql::Lease c = pool->acquire();
    giver.join();
    // close waits for the leases still out.
    closer = std::thread([&] { pool->close(); });
    // Gives the closing thread time to mark the pool as closed while b and c are still out.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The pool counts as closed from the start of the close and not from its end, so new requests
    // are turned away while old leases finish.
    EXPECT_TRUE(pool->closed());
  }
  // b and c have gone back at the end of the block, which is what lets close finish.
  closer.join();
  try {
    pool->acquire();
    ADD_FAILURE() << "a closed pool handed out a connection";
  } catch (const shell::CommandError& e) {
    EXPECT_STREQ(e.what(), sql::kPoolClosed);
  }
  fs::remove_all(dir);
}

TEST(SqliteVersion, RefusesLibrariesOlderThan340) {
  // SQLite's number is major × 1,000,000 + minor × 1,000 + patch, so 3.39.4 is 3039004 and the
  // first version accepted is 3040000.
  EXPECT_TRUE(sql::sqlite_version_refusal(3039004, "3.39.4").has_value());
  EXPECT_EQ(*sql::sqlite_version_refusal(3039004, "3.39.4"),
            "SQL bridge start failed: SQLite 3.40.0 or newer is required, this system has 3.39.4");
  EXPECT_FALSE(sql::sqlite_version_refusal(3040000, "3.40.0").has_value());
  // The library this test runs with has to pass as well, or the other cases would not mean much.
  EXPECT_FALSE(sql::sqlite_version_refusal(sqlite3_libversion_number(), sqlite3_libversion()).has_value());
}

}  // namespace

namespace {

// A result can be built as JSON values or written straight to text. The two are separate ways
// through the rows, so they are compared on the values that are easiest to write differently.
TEST(SqliteConnection, RowsWrittenAsTextMatchTheRowsAsValues) {
  std::string tmpl = (fs::temp_directory_path() / "sql_text_test.XXXXXX").string();
  fs::path dir = mkdtemp(tmpl.data());
  raw_exec(dir / "t.sqlite", "CREATE TABLE t (a, b)");
  sql::Connection conn(dir / "t.sqlite", {});
  // Quotes, a backslash and control characters need escapes; a large, a tiny and a negative zero
  // real and the largest integer test how numbers are written.
  conn.exec("INSERT INTO t VALUES ('q\"\\\n\t\x01 é', x'00ff'), (1e15, -0.0), (0.1, 9223372036854775807)");
  // Repeated and quoted column names, infinity, text that is not UTF-8, no rows at all and several
  // statements in one text each take a path of their own.
  const char* queries[] = {
      "SELECT * FROM t",
      "SELECT a AS x, b AS x, 3 AS \"we\"\"ird\" FROM t",
      "SELECT 1.5 AS r, 1e300 AS big, 9e999 AS inf, CAST(x'ff41' AS TEXT) AS bad, x'' AS empty, NULL AS n",
      "SELECT 1 AS one WHERE 0",
      "SELECT 1 AS a; SELECT 2 AS b",
      "DELETE FROM t WHERE 0; SELECT count(*) AS c FROM t",
  };
  for (const char* q : queries) {
    Json rows = Json::array();
    conn.run(q, Json::array(), &rows);
    shell::JsonText text;
    conn.run_to_text(q, Json::array(), text);
    // Parsed without exceptions, so text that is not JSON is reported with its query and does not
    // end the test with a throw.
    Json parsed = Json::parse(text.view(), nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << q << ": " << text.view();
    // The parsed text is dumped again, so both sides are written by the same code and differ only
    // if their values or their order do.
    EXPECT_EQ(parsed.dump(), rows.dump()) << q;
  }
  fs::remove_all(dir);
}

}  // namespace

namespace {

TEST_F(Bridge, ThePageRunsOnlyThePragmasThatRead) {
  load();
  schema(
      "CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE c (id INTEGER PRIMARY KEY, p INTEGER REFERENCES "
      "p "
      "(id), n INTEGER CHECK (n > 0)); CREATE INDEX c_p ON c (p)");
  exec("INSERT INTO p VALUES (1)");
  // The tail of the refusal, shared by the cases below; the page is told what it may run.
  const std::string list =
      " is not allowed; the page may run only table_info, table_xinfo, index_list, index_info, "
      "foreign_key_list, foreign_key_check, integrity_check, quick_check and optimize, and read "
      "user_version, schema_version and data_version";
  struct Case {
    std::string query;
    std::string error;
  } refused[] = {
      {"PRAGMA foreign_keys = OFF", "statement refused: PRAGMA foreign_keys" + list},
      {"PrAgMa Foreign_Keys=0", "statement refused: PRAGMA Foreign_Keys" + list},
      {"PRAGMA main.foreign_keys = OFF", "statement refused: PRAGMA foreign_keys" + list},
      {"PRAGMA foreign_keys", "statement refused: PRAGMA foreign_keys" + list},
      {"PRAGMA ignore_check_constraints = 1", "statement refused: PRAGMA ignore_check_constraints" + list},
      {"PRAGMA query_only = 1", "statement refused: PRAGMA query_only" + list},
      {"PRAGMA locking_mode = EXCLUSIVE", "statement refused: PRAGMA locking_mode" + list},
      {"PRAGMA synchronous = OFF", "statement refused: PRAGMA synchronous" + list},
      {"PRAGMA journal_mode = MEMORY", "statement refused: PRAGMA journal_mode" + list},
      {"PRAGMA journal_mode", "statement refused: PRAGMA journal_mode" + list},
      {"PRAGMA writable_schema = 1", "statement refused: PRAGMA writable_schema" + list},
      {"PRAGMA cache_size = 1", "statement refused: PRAGMA cache_size" + list},
      {"PRAGMA mmap_size = 0", "statement refused: PRAGMA mmap_size" + list},
      {"PRAGMA busy_timeout = 0", "statement refused: PRAGMA busy_timeout" + list},
      {"PRAGMA recursive_triggers = 1", "statement refused: PRAGMA recursive_triggers" + list},
      {"PRAGMA database_list", "statement refused: PRAGMA database_list" + list},
      {"PRAGMA user_version = 99", "statement refused: PRAGMA user_version may only be read, not set"},
      {"PRAGMA schema_version = 1", "statement refused: PRAGMA schema_version may only be read, not set"},
      {"PRAGMA data_version = 1", "statement refused: PRAGMA data_version may only be read, not set"},
      {"PRAGMA user_version(99)", "statement refused: PRAGMA user_version may only be read, not set"},
      {"SELECT * FROM pragma_database_list", "statement refused: PRAGMA database_list" + list},
      {"SELECT 1; PRAGMA foreign_keys = OFF", "statement refused: PRAGMA foreign_keys" + list},
  };
  for (const auto& c : refused) {
    for (const char* cmd : {"plugin:sql|execute", "plugin:sql|select"}) {
      EXPECT_EQ(fails(cmd, {{"db", kDb}, {"query", c.query}, {"values", Json::array()}}), c.error)
          << cmd << " " << c.query;
    }
    EXPECT_EQ(call("plugin:sql|execute_batch",
                   {{"db", kDb}, {"statements", {{{"query", c.query}, {"values", Json::array()}}}}}),
              std::make_pair(false, Json(c.error)))
        << c.query;
  }
  // Nothing of them stayed on a pooled connection.
  auto failure = [&](const std::string& query) {
    // Returns the error of a statement that is expected to fail.
    return fails("plugin:sql|execute", {{"db", kDb}, {"query", query}, {"values", Json::array()}});
  };
  // There is no p with id 2 yet, so this fails only while foreign keys are still checked.
  EXPECT_NE(failure("INSERT INTO c (p, n) VALUES (2, 1)").find("FOREIGN KEY constraint failed"),
            std::string::npos);
  // The parent 1 exists, so what refuses this row is the CHECK on n, which
  // ignore_check_constraints would have lifted.
  EXPECT_NE(failure("INSERT INTO c (p, n) VALUES (1, -1)").find("CHECK constraint failed"),
            std::string::npos);
  // A row that keeps both rules is accepted, so query_only did not stay on either.
  exec("INSERT INTO c (p, n) VALUES (1, 1)");
  {
    // Another connection still writes: no exclusive lock, the file still in WAL.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((database_dir() / "quorva.sqlite").c_str(), &other), SQLITE_OK);
    // A connection outside the pool has to be able to write; an exclusive lock left by
    // locking_mode would keep it out.
    EXPECT_EQ(sqlite3_exec(other, "INSERT INTO p VALUES (2)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* mode = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(other, "PRAGMA journal_mode", -1, &mode, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(mode), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "wal");
    sqlite3_finalize(mode);
    sqlite3_close(other);
  }
  // Row 1 came through the bridge and row 2 from the other connection, and the page sees both.
  EXPECT_EQ(select("SELECT count(*) AS n FROM p")[0]["n"], Json(2));

  // What the application reads stays open to it.
  struct Allowed {
    std::string query;
    std::string first;  // the first row, or empty when none is expected
  } allowed[] = {
      {"PRAGMA table_info(c)",
       R"({"cid":0,"name":"id","type":"INTEGER","notnull":0,"dflt_value":null,"pk":1})"},
      {"PRAGMA main.table_xinfo(c)",
       R"({"cid":0,"name":"id","type":"INTEGER","notnull":0,"dflt_value":null,"pk":1,"hidden":0})"},
      {"PRAGMA index_list(c)", R"({"seq":0,"name":"c_p","unique":0,"origin":"c","partial":0})"},
      {"PRAGMA index_info(c_p)", R"({"seqno":0,"cid":1,"name":"p"})"},
      {"PRAGMA foreign_key_list(c)",
       R"({"id":0,"seq":0,"table":"p","from":"p","to":"id","on_update":"NO ACTION","on_delete":"NO ACTION","match":"NONE"})"},
      {"PRAGMA user_version", R"({"user_version":0})"},
      {"PRAGMA schema_version", ""},
      {"PRAGMA integrity_check", R"({"integrity_check":"ok"})"},
      {"PRAGMA quick_check(5)", R"({"quick_check":"ok"})"},
      {"PRAGMA foreign_key_check", ""},
      {"PRAGMA optimize", ""},
      {"SELECT name FROM pragma_table_info('c') ORDER BY cid", R"({"name":"id"})"},
      {"SELECT \"table\" FROM pragma_foreign_key_list(?)", R"({"table":"p"})"},
  };
  // A full-text table reads data_version on its own.
  schema("CREATE VIRTUAL TABLE f USING fts5(t)");
  exec("INSERT INTO f VALUES ('кофе и чай')");
  EXPECT_EQ(select("SELECT count(*) AS n FROM f WHERE f MATCH ?", {"чай"})[0]["n"], Json(1));
  EXPECT_EQ(select("SELECT count(*) AS n FROM pragma_table_info('f')")[0]["n"], Json(1));
  for (const auto& a : allowed) {
    // The value c is there for the one query with a parameter; the others take none and ignore it.
    Json rows = ok("plugin:sql|select", {{"db", kDb}, {"query", a.query}, {"values", {"c"}}});
    // An empty first means that the statement has only to succeed, because its rows depend on the
    // file or there are none.
    if (!a.first.empty()) {
      ASSERT_FALSE(rows.empty()) << a.query;
      EXPECT_EQ(rows[0].dump(), a.first) << a.query;
    }
  }
}

// A statement that runs past its deadline is interrupted with an error that gives the time, and
// its connection has to be fit for the next command.
TEST_F(Bridge, AStatementPastItsDeadlineIsInterruptedAndTheConnectionWorksOn) {
  sql::PoolOptions pools;
  // 300 ms keeps the case short; the application's own value is checked at the end by its text
  // alone.
  pools.connection.statement_deadline = std::chrono::milliseconds(300);
  start({}, pools);
  load();
  schema("CREATE TABLE t (n INTEGER)");
  // Runs for far longer than its deadline (hundreds of millions of rows).
  const std::string slow =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000000000) SELECT count(*) "
      "AS n "
      "FROM c";
  const std::string interrupted = "query interrupted after 0.3 s";
  EXPECT_EQ(fails("plugin:sql|select", {{"db", kDb}, {"query", slow}, {"values", Json::array()}}),
            interrupted);
  // Here the endless count feeds an INSERT, so the interruption has to stop a statement that
  // writes as well.
  EXPECT_EQ(fails("plugin:sql|execute",
                  {{"db", kDb}, {"query", "INSERT INTO t " + slow}, {"values", Json::array()}}),
            interrupted);
  // In a batch: each statement has its own deadline, and the interrupted one takes the batch back.
  EXPECT_EQ(
      call("plugin:sql|execute_batch", {{"db", kDb},
                                        {"statements",
                                         {{{"query", "INSERT INTO t VALUES (1)"}, {"values", Json::array()}},
                                          {{"query", "INSERT INTO t " + slow}, {"values", Json::array()}}}}}),
      std::make_pair(false, Json(interrupted)));
  // The first statement of the batch had inserted a row before the second was interrupted; none of
  // it is left.
  EXPECT_EQ(select("SELECT count(*) AS n FROM t")[0]["n"], Json(0));
  // Shows that the interruption is not still in force on the connection for the next statement.
  exec("INSERT INTO t VALUES (2)");
  EXPECT_EQ(select("SELECT n FROM t").dump(), R"([{"n":2}])");
  // The application's own deadline, in the text the page shows.
  EXPECT_EQ(sql::interrupted_text(sql::PoolOptions{}.connection.statement_deadline),
            "query interrupted after 30 s");
}

TEST_F(Bridge, ACommandWaitsForAConnectionOnlySoLong) {
  sql::PoolOptions pools;
  pools.max_connections = 2;
  pools.acquire_timeout = std::chrono::milliseconds(200);
  // Much longer than the 200 ms wait for a connection, so the two slow selects still hold theirs
  // when the third command gives up.
  pools.connection.statement_deadline = std::chrono::milliseconds(5000);
  start({}, pools);
  load();
  const Json slow = {{"db", kDb},
                     {"query",
                      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000000000) "
                      "SELECT count(*) AS n FROM c"},
                     {"values", Json::array()}};
  std::atomic<int> answered{0};
  std::promise<void> both;
  // Two slow selects for a pool of two. invoke does not wait, so both are under way while the loop
  // below runs.
  for (int i = 0; i < 2; ++i) {
    router->invoke(caller, "plugin:sql|select", slow, [&](bool, Json) {
      // The count decides which of the two callbacks sets the promise, as it may be set only once.
      if (++answered == 2) both.set_value();
    });
  }
  // Once both connections are taken (the pool opens its second on demand), a further command
  // gets the time-out while the slow ones still run.
  std::string error;
  // Until both slow selects have their connection, the quick one may still get through; it is then
  // repeated after 10 ms, at most 100 times.
  for (int attempt = 0; attempt < 100 && error.empty(); ++attempt) {
    auto [ok, value] =
        call("plugin:sql|select", {{"db", kDb}, {"query", "SELECT 1"}, {"values", Json::array()}});
    if (!ok) error = value.get<std::string>();
    if (ok) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(error, sql::kPoolTimedOut);
  // No slow select has answered yet, so the error came from the wait for a connection and not from
  // the end of a statement.
  EXPECT_EQ(answered.load(), 0);
  // The callbacks refer to answered and both, which live in this frame, so the case may not end
  // before the second one has run.
  both.get_future().wait();
}

}  // namespace

// Mappings of `file` in this process.
int mappings_of(const fs::path& file) {
  std::ifstream maps("/proc/self/maps");
  int count = 0;
  // The path stands at the end of a mapping's line, so mappings of the log or the shared-memory
  // file, whose names go on after it, are not counted.
  for (std::string line; std::getline(maps, line);)
    if (line.size() >= file.string().size() && line.ends_with(file.string())) ++count;
  return count;
}

// Kilobytes of `file` the process has mapped in now, over its mappings.
long resident_kb_of(const fs::path& file) {
  std::ifstream smaps("/proc/self/smaps");
  long kb = 0;
  bool in_file = false;
  // An address has at most 16 hex digits, so a header has its dash within the first 17 characters.
  // A field such as AnonHugePages also starts with a hex letter but has no dash there. Of the
  // fields, only Rss of the wanted file is added, and its number follows the four characters of
  // the name.
  for (std::string line; std::getline(smaps, line);) {
    // A mapping's header starts with its address range; its fields are "Name:   value".
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17)
      in_file = line.ends_with(file.string());
    else if (in_file && line.starts_with("Rss:"))
      kb += std::stol(line.substr(4));
  }
  return kb;
}

// A file of `rows` rows of 1,000 bytes, in the file itself rather than its log, so reads go
// through the map.
void fill(sql::Lease& conn, int rows) {
  // The path is asked of the connection itself, so the table is made in the very file that the
  // pool has open.
  raw_exec(sqlite3_db_filename(conn->handle(), "main"), "CREATE TABLE IF NOT EXISTS t (v TEXT)");
  // The count starts at 1 and goes on while i is below the bound value, so it gives exactly rows
  // rows. Called again, it adds to what is there.
  conn->run(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "INSERT INTO t SELECT printf('%.1000c', 'x') FROM n",
      Json::array({rows}));
  // Moves the log's contents into the database file and empties the log; until then the new pages
  // would be read from the log and not through the map.
  conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

std::string count_of(sql::Lease& conn) {
  Json rows = Json::array();
  // Summing the lengths makes the query go through the rows' pages. 2000 rows from fill() give n =
  // 2000 and s = 2000000.
  conn->run("SELECT count(*) AS n, sum(length(v)) AS s FROM t", Json::array(), &rows);
  return rows.dump();
}

// Removes its folder at the end of the scope. Declare it before the pool, so that the pool is
// destroyed first and the folder after it.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "sql_pool_test.XXXXXX").string();
    // The path is made canonical because /proc lists mapped files by their real path; with a link
    // on the way, the helpers above would find nothing.
    path = fs::canonical(mkdtemp(tmpl.data()));
  }
  ~TempDir() { fs::remove_all(path); }
};

// The pool's connections read the file through one shared mapping. A release while the application
// is quiet gives its resident pages back to the system but leaves the mapping in place, so a
// connection in use goes on reading.
TEST(SqlitePool, TheConnectionsOfAFileShareOneMappingAndAQuietReleaseDropsItsPages) {
  TempDir dir;
  fs::path file = dir.path / "p.sqlite";
  sql::PoolOptions options;
  options.max_connections = 2;
  auto pool = sql::DatabasePool::open(file, options);
  {
    sql::Lease conn = pool->acquire();
    fill(conn, 2000);
  }
  const std::string expected = R"([{"n":2000,"s":2000000}])";
  {
    sql::Lease a = pool->acquire();
    sql::Lease b = pool->acquire();
    // Both connections read the whole table before the mappings are counted, so a second mapping
    // would exist by now.
    EXPECT_EQ(count_of(a), expected);
    EXPECT_EQ(count_of(b), expected);
    // One mapping read by both: a page the one has read is mapped for the other.
    ASSERT_EQ(mappings_of(file), 1);
    // With pages of 4096 bytes, four rows of 1000 bytes fit on one, so 2000 rows take 500 pages or
    // 2000 kB.
    EXPECT_GE(resident_kb_of(file), 2000);
    // b stays leased through the release, as a command still running would, and reads on.
    { sql::Lease back = std::move(a); }
    sql::release_idle_memory_of_open_pools();
    // The pages are out of this process's memory while the connection b is still leased.
    EXPECT_EQ(resident_kb_of(file), 0);
    // The pages that were dropped are read in again from the file on access, with the same result.
    EXPECT_EQ(count_of(b), expected);
  }
  {
    sql::Lease again = pool->acquire();
    EXPECT_EQ(count_of(again), expected);
  }
  pool->close();
  // The mapping lasts as long as the pool has the file open; after the close nothing of it is
  // left.
  EXPECT_EQ(mappings_of(file), 0);
}

// What one connection writes, grows or shrinks, another that read the file before reads as it is
// now: the pages it gets through the shared mapping are the file's, never those of its last look.
TEST(SqlitePool, AConnectionReadsTheFileAsAnotherLeftItThroughTheSharedMapping) {
  TempDir dir;
  fs::path file = dir.path / "p.sqlite";
  sql::PoolOptions options;
  options.max_connections = 2;
  // The page's connections may not vacuum; the host's own may.
  options.connection.guarded = false;
  auto pool = sql::DatabasePool::open(file, options);
  // Both leases are held to the end, so reader stays the same connection with whatever it
  // remembers from its last look.
  sql::Lease writer = pool->acquire();
  sql::Lease reader = pool->acquire();
  fill(writer, 500);
  // The first look of the reader, against which the later changes are made: 500 rows of 1000
  // characters.
  EXPECT_EQ(count_of(reader), R"([{"n":500,"s":500000}])");
  // A change made through the writer and the count that both connections have to see after it.
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* expected;
  };
  // The sums follow the steps: 500 × 900 = 450,000; then 3000 more rows of 1000 make 3,450,000;
  // then rows 1 to 100 are left with 900 each, 90,000. Each step ends with a checkpoint, so the
  // change is in the file itself.
  const Step steps[] = {
      {"rows rewritten in place",
       [&] {
         writer->exec("UPDATE t SET v = printf('%.900c', 'y')");
         writer->exec("PRAGMA wal_checkpoint(TRUNCATE)");
       },
       R"([{"n":500,"s":450000}])"},
      {"the file grown past what the reader saw", [&] { fill(writer, 3000); }, R"([{"n":3500,"s":3450000}])"},
      {"the file shrunk by a vacuum",
       [&] {
         writer->exec("DELETE FROM t WHERE rowid > 100");
         writer->exec("VACUUM");
         writer->exec("PRAGMA wal_checkpoint(TRUNCATE)");
       },
       R"([{"n":100,"s":90000}])"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // The reader goes first, so what it sees cannot be owed to a read by the writer after the
    // change.
    EXPECT_EQ(count_of(reader), step.expected);
    EXPECT_EQ(count_of(writer), step.expected);
  }
  // The file held more than 3 MB before; below 200 KiB it has in fact been cut, so the reader has
  // passed through a shrinking of the file under its mapping.
  EXPECT_LT(fs::file_size(file), 200u * 1024);
  // Growing and shrinking have not left a second mapping of the file behind.
  EXPECT_EQ(mappings_of(file), 1);
}

TEST(SqlitePool, PopulatesTheMappingOfAnOpenFileOnly) {
  TempDir dir;
  fs::path file = dir.path / "p.sqlite";
  // No pool has this file open, so there is no mapping to fill and the answer is false.
  EXPECT_FALSE(sql::populate_shared_mapping(file));
  auto pool = sql::DatabasePool::open(file, {});
  {
    sql::Lease conn = pool->acquire();
    fill(conn, 2000);
  }
  // Writing has brought pages in, so they are dropped first; otherwise the check after the filling
  // would prove nothing.
  sql::release_idle_memory_of_open_pools();
  ASSERT_EQ(resident_kb_of(file), 0);
  // Brings the file's pages in ahead of the first read. The check that follows lets the resident
  // size fall short of the file's by one page of 4096 bytes.
  EXPECT_TRUE(sql::populate_shared_mapping(file));
  // The whole file, though nothing has read it since.
  EXPECT_GE(resident_kb_of(file) * 1024, static_cast<long>(fs::file_size(file)) - 4096);
  pool->close();
  // After the close there is no mapping again, although the file itself is still there.
  EXPECT_FALSE(sql::populate_shared_mapping(file));
}
