// What the page's SQL may not do, tried as an attacker would with the page's commands only: call
// native code through a function or module, change the schema, reach another file by name, hold
// the host past a statement's deadline or its memory past an answer's cap.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "migrations/migrations.h"
#include "services/services.h"
#include "shell/host.h"
#include "shell/log.h"
#include "sql_bridge/bounded_text.h"
#include "sql_bridge/bridge.h"
#include "sql_bridge/connection.h"

using namespace quorva;
using shell::Json;
namespace fs = std::filesystem;

namespace {

const std::string kDb = "sqlite:quorva.sqlite";

struct Policy : ::testing::Test {
  fs::path root;
  std::shared_ptr<shell::TaskPool> pool = std::make_shared<shell::TaskPool>(32);
  std::unique_ptr<shell::CommandRouter> router;
  std::unique_ptr<shell::Host> host;
  shell::Caller caller{"main", "quorva-app://localhost", true};

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "sql_policy_test.XXXXXX").string();
    root = mkdtemp(tmpl.data());
  }
  void TearDown() override {
    if (host) host->run_exit_hooks();
    pool->shutdown();
    fs::remove_all(root);
  }
  fs::path database_dir() const { return root / "Quorva" / "database"; }
  fs::path downloads() const { return root / "Downloads"; }

  void start(std::vector<migrations::MigrationStep> steps, sql::PoolOptions pools = {}) {
    if (host) host->run_exit_hooks();
    router = std::make_unique<shell::CommandRouter>(pool);
    shell::AppPaths paths;
    paths.home = root;
    paths.local_data = root / "Quorva";
    paths.data = root / "Quorva";
    paths.config = root / "config";
    paths.cache = root / "cache";
    paths.log = root / "Quorva" / "logs";
    paths.download = downloads();
    paths.database_dir = database_dir();
    host = std::make_unique<shell::Host>(*router, paths, true);
    shell::register_fs_service(*host);
    sql::register_sql_bridge(*host, std::move(steps), pools);
  }
  void start_migrated(sql::PoolOptions pools = {}) {
    start(migrations::migration_list(), pools);
    ok("plugin:sql|load", {{"db", kDb}});
  }

  std::pair<bool, Json> call(const std::string& cmd, const Json& args) {
    return router->invoke_sync(caller, cmd, args);
  }
  Json ok(const std::string& cmd, const Json& args) {
    auto [ok, value] = call(cmd, args);
    EXPECT_TRUE(ok) << cmd << " " << args.dump() << " -> " << value.dump();
    return value;
  }
  std::string fails(const std::string& cmd, const Json& args) {
    auto [ok, value] = call(cmd, args);
    EXPECT_FALSE(ok) << cmd << " " << args.dump() << " -> " << value.dump();
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
  Json select(const std::string& query, Json values = Json::array(), const std::string& db = kDb) {
    return ok("plugin:sql|select", {{"db", db}, {"query", query}, {"values", values}});
  }
  Json exec(const std::string& query, Json values = Json::array(), const std::string& db = kDb) {
    return ok("plugin:sql|execute", {{"db", db}, {"query", query}, {"values", values}});
  }
  // The page's attempt through each command that runs its SQL; answers each one's failure text
  // ("" when it was taken).
  std::vector<std::string> try_everywhere(const std::string& query, const Json& values) {
    std::vector<std::string> out;
    for (const char* cmd : {"plugin:sql|execute", "plugin:sql|select"}) {
      auto [ok, value] = call(cmd, {{"db", kDb}, {"query", query}, {"values", values}});
      out.push_back(ok ? "" : value.get<std::string>());
    }
    auto [ok, value] =
        call("plugin:sql|execute_batch",
             {{"db", kDb}, {"statements", Json::array({{{"query", query}, {"values", values}}})}});
    out.push_back(ok ? "" : value.get<std::string>());
    return out;
  }
  // The schema as the file holds it, read past the bridge.
  std::string schema_of(const fs::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT type, name, sql FROM sqlite_master ORDER BY type, name", -1, &stmt,
                       nullptr);
    std::string out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < 3; ++i) {
        auto* t = sqlite3_column_text(stmt, i);
        out += t ? reinterpret_cast<const char*>(t) : "NULL";
        out += '|';
      }
      out += '\n';
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }
  // A test's own statement on the file, past the bridge (as an older version or another program
  // would leave the file).
  void raw(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string text = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
  }
  // One operation of a fresh book, found by search afterwards.
  void insert_operation(const std::string& id, const std::string& description, int amount) {
    exec(R"(INSERT INTO "transaction" (id, book_id, account_id, kind, amount_minor, currency, occurred_at,
            description, created_at, updated_at, hlc, device_id)
            VALUES (?, 'b', 'a', 'expense', ?, 'RUB', 1, ?, 1, 1, 'h', 'd'))",
         Json::array({id, amount, description}));
  }
  void seed_book() {
    exec(R"(INSERT INTO currency (code, name, symbol, created_at, updated_at, hlc, device_id)
            VALUES ('RUB', 'Рубль', '₽', 1, 1, 'h', 'd'))");
    exec(R"(INSERT INTO book (id, name, kind, default_currency, created_at, updated_at, hlc, device_id)
            VALUES ('b', 'Книга', 'personal', 'RUB', 1, 1, 'h', 'd'))");
    exec(R"(INSERT INTO account (id, book_id, name, kind, currency, created_at, updated_at, hlc, device_id)
            VALUES ('a', 'b', 'Карта', 'card', 'RUB', 1, 1, 'h', 'd'))");
  }
  // The operations whose description holds the trigram.
  Json found(const std::string& needle) {
    return select(R"(SELECT t.id FROM "transaction" t WHERE t.rowid IN
                     (SELECT rowid FROM transaction_search WHERE transaction_search MATCH ?) ORDER BY t.id)",
                  Json::array({"\"" + needle + "\""}));
  }
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every function and module this SQLite registers is on the page's list or on the refused one:
// a library that brings a new one fails here until it is placed.
TEST(SqlPolicyLists, EveryRegisteredFunctionAndModuleIsPlaced) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  auto names = [&](const char* pragma) {
    std::set<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, pragma, -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW)
      out.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return out;
  };
  auto functions = names("PRAGMA function_list");
  auto modules = names("PRAGMA module_list");
  sqlite3_close(db);
  ASSERT_GT(functions.size(), 50u);
  auto allowed = sql::page_functions(), refused = sql::refused_functions();
  for (const auto& f : functions) {
    bool on_page = std::find(allowed.begin(), allowed.end(), f) != allowed.end();
    bool off = std::find(refused.begin(), refused.end(), f) != refused.end();
    EXPECT_TRUE(on_page != off) << "function " << f << " must be on exactly one of the two lists";
  }
  auto kept = sql::page_modules(), dropped = sql::refused_modules();
  for (const auto& m : modules) {
    bool on_page = std::find(kept.begin(), kept.end(), m) != kept.end();
    bool off = std::find(dropped.begin(), dropped.end(), m) != dropped.end();
    EXPECT_TRUE(on_page != off) << "module " << m << " must be on exactly one of the two lists";
  }
  // What the schema and the page's statements call.
  for (std::string_view f : {"normalize_search_text", "iso_time_json", "json_each", "instr", "match"})
    EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), f) != allowed.end() ||
                std::find(kept.begin(), kept.end(), f) != kept.end())
        << f;
  EXPECT_TRUE(std::find(refused.begin(), refused.end(), "fts3_tokenizer") != refused.end());
}

// An answer's bytes are given back just after its reply returns, which is after the caller has
// the answer: wait a bounded while for the count to come back to zero.
bool answers_given_back() {
  for (int i = 0; i < 1000 && sql::answers_in_flight() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return sql::answers_in_flight() == 0;
}

TEST_F(Policy, NoNativeCodeIsReachedFromSql) {
  start_migrated();
  struct Case {
    std::string query;
    Json values;
    std::string refusal;  // a part of each command's failure
  } cases[] = {
      // The review's: an address inside the library, a pointer set by the page, a call through it.
      {"select hex(fts3_tokenizer('simple'))", Json::array(), "fts3_tokenizer is not allowed"},
      {"select fts3_tokenizer('evil', x'4141414141414141')", Json::array(), "fts3_tokenizer is not allowed"},
      {"select fts3_tokenizer('evil', ?)", Json::array({"AAAAAAAA"}), "fts3_tokenizer is not allowed"},
      {"SELECT FTS3_TOKENIZER('simple')", Json::array(), "is not allowed"},
      {"create virtual table boom using fts3(a, tokenize=evil)", Json::array(), "module fts3 is not allowed"},
      {"create virtual table boom using fts4(a)", Json::array(), "module fts4 is not allowed"},
      {"create virtual table v using fts5vocab(transaction_search, row)", Json::array(), "is not allowed"},
      {"create virtual table r using rtree(id, x0, x1)", Json::array(), "is not allowed"},
      // Dropped from the connection: the eponymous tables are gone too.
      {"select * from dbstat", Json::array(), "dbstat"},
      {"select sql from sqlite_stmt", Json::array(), "sqlite_stmt"},
      {"select * from json_tree('[1]')", Json::array(), "json_tree"},
      {"select fts5(?)", Json::array({nullptr}), "fts5 is not allowed"},
      {"select load_extension('/tmp/x.so')", Json::array(), "load_extension is not allowed"},
      {"select rtreenode(2, x'00')", Json::array(), "rtreenode is not allowed"},
      {"select sqlite_compileoption_get(0)", Json::array(), "is not allowed"},
      {"select matchinfo(transaction_search) from transaction_search where transaction_search match 'abc'",
       Json::array(), "is not allowed"},
      {"select sqlite_log(1, 'x')", Json::array(), "is not allowed"},
  };
  for (const auto& c : cases) {
    for (const auto& failure : try_everywhere(c.query, c.values))
      EXPECT_TRUE(contains(failure, c.refusal)) << c.query << " -> " << failure;
  }
  // The functions and the module the application uses work on.
  Json row = select(
      "SELECT normalize_search_text('ÁБВ Abc') AS n, iso_time_json(0) AS t, (SELECT count(*) FROM "
      "json_each('[1,2,3]')) AS c, instr('abc', 'c') AS i");
  EXPECT_EQ(row[0]["n"], Json("Áбв abc"));
  EXPECT_EQ(row[0]["t"], Json("\"1970-01-01T00:00:00.000Z\""));
  EXPECT_EQ(row[0]["c"], Json(3));
  EXPECT_EQ(row[0]["i"], Json(3));
}

TEST_F(Policy, ThePageChangesNoSchemaAndTheTriggersKeepTheirIndex) {
  start_migrated();
  seed_book();
  const fs::path file = database_dir() / "quorva.sqlite";
  const std::string before = schema_of(file);
  const char* ddl[] = {
      // The review's: a trigger that multiplied every amount, one dropped, the search emptied.
      R"(create trigger zz after insert on "transaction" begin update "transaction" set amount_minor = amount_minor*10 where rowid=new.rowid; end)",
      "drop trigger trg_transaction_description_norm_ins",
      "create view v as select 1",
      "create table t (a)",
      "create table if not exists app_setting (a)",
      "create temp table t (a)",
      "create temporary view tv as select 1",
      R"(create temp trigger tt after insert on "transaction" begin select 1; end)",
      "create index i on book (name)",
      "create unique index if not exists i2 on book (id)",
      "alter table book add column x",
      "alter table book rename to book_before",
      "alter table book rename column name to title",
      "alter table book drop column color",
      "drop table sync_dead_letter",
      "drop index idx_sync_dead_letter_book",
      "drop table transaction_search",
      "create virtual table s using fts5(a)",
      "explain create table e (a)",
      "reindex",
  };
  for (const char* q : ddl) {
    for (const auto& failure : try_everywhere(q, Json::array())) {
      bool refused = contains(failure, sql::kSchemaChangeRefused) || contains(failure, "is not allowed");
      // REINDEX changes nothing the page could plant; it is only not DDL.
      if (std::string(q) == "reindex") refused = failure.empty();
      EXPECT_TRUE(refused) << q << " -> " << failure;
    }
  }
  const char* index_writes[] = {
      "insert into transaction_search(transaction_search) values('delete-all')",
      "insert into transaction_search(transaction_search) values('rebuild')",
      "insert into transaction_search(transaction_search) values('optimize')",
      "insert into transaction_search(transaction_search, rank) values('merge', 16)",
      "insert into transaction_search(transaction_search, rank) values('automerge', 0)",
      "insert into transaction_search(transaction_search, rowid, description_norm) values('delete', 1, 'x')",
      "insert into transaction_search(rowid, description_norm) values (424242, 'planted')",
      "delete from transaction_search",
      "update transaction_search set description_norm = 'x'",
      "insert into transaction_fts(transaction_fts) values('delete-all')",
      "insert into transaction_search_data values (424242, x'00')",
      "delete from transaction_search_idx",
      "update transaction_search_config set v = 5",
      // The form a delete names the row's index entries by.
      "update \"transaction\" set description_norm = 'planted'",
      "insert into \"transaction\" (id, book_id, account_id, kind, amount_minor, currency, occurred_at, "
      "created_at, updated_at, hlc, device_id) values ('t1', 'b', 'a', 'expense', -1, 'RUB', 1, 1, 1, 'h', "
      "'d') "
      "on conflict (id) do update set description_norm = 'planted'",
  };
  insert_operation("t1", "Кофе у дома", -900);
  for (const char* q : index_writes) {
    for (const auto& failure : try_everywhere(q, Json::array())) EXPECT_FALSE(failure.empty()) << q;
  }
  EXPECT_EQ(schema_of(file), before);
  // The triggers' own inserts, deletes of the index included, run inside the page's statements.
  insert_operation("t2", "Кофе в поезде", -900);
  EXPECT_EQ(found("коф"), Json::parse(R"([{"id":"t1"},{"id":"t2"}])"));
  exec(R"(UPDATE "transaction" SET description = 'Чай в поезде' WHERE id = 't2')");
  exec(R"(DELETE FROM "transaction" WHERE id = 't1')");
  EXPECT_EQ(found("коф"), Json::array());
  EXPECT_EQ(found("чай"), Json::parse(R"([{"id":"t2"}])"));
  EXPECT_EQ(select(R"(SELECT amount_minor AS a FROM "transaction" WHERE id = 't2')")[0]["a"], Json(-900));
  raw(file, "INSERT INTO transaction_search(transaction_search) VALUES ('integrity-check')");
  // The migrations keep their own connection: a later one still changes the schema.
  auto steps = migrations::migration_list();
  steps.push_back({steps.back().version + 1, "later", "CREATE TABLE later_table (a)"});
  start(steps);
  ok("plugin:sql|load", {{"db", kDb}});
  EXPECT_EQ(select("SELECT count(*) AS n FROM sqlite_master WHERE name = 'later_table'")[0]["n"], Json(1));
}

// The migrations' record and the planner's statistics are not the page's: a checksum or a version
// it changed made the next start refuse the book for good, planted statistics made the
// operations' reads full scans from then on.
TEST_F(Policy, TheMigrationsRecordAndThePlannersStatisticsStayAsTheyWereMade) {
  start_migrated();
  const std::string record = "SELECT version, hex(checksum) AS c FROM _quorva_migrations ORDER BY version";
  const std::string statistics = "SELECT tbl, idx, stat FROM sqlite_stat1 ORDER BY tbl, idx";
  const Json before = select(record), stats = select(statistics);
  const char* writes[] = {
      "update _quorva_migrations set checksum = x'00' where version = 1",
      "insert into _quorva_migrations (version, description, success, checksum, execution_time) "
      "values (99, 'x', 1, x'00', 0)",
      "delete from _quorva_migrations where version = (select max(version) from _quorva_migrations)",
      R"(replace into main."_QUORVA_MIGRATIONS" select version, description, installed_on, success, x'00', 0
         from _quorva_migrations)",
      "insert into sqlite_stat1 values ('transaction', NULL, '1')",
      "update sqlite_stat1 set stat = '100000000 100000000'",
      "/* x */ DELETE FROM main.SQLITE_STAT1",
      "with s as (select 1) insert into sqlite_stat1 select 'transaction', null, '1' from s",
  };
  for (const char* q : writes)
    for (const auto& failure : try_everywhere(q, Json::array()))
      EXPECT_TRUE(contains(failure, "the page may not write it")) << q << " -> " << failure;
  EXPECT_EQ(select(record), before);
  EXPECT_EQ(select(statistics), stats);
  // SQLite's own ANALYZE still writes them, as the page's optimize asks.
  exec("PRAGMA optimize");
  // The next start opens the book, and the operations' read keeps its index.
  start(migrations::migration_list());
  ok("plugin:sql|load", {{"db", kDb}});
  Json plan =
      select(R"(EXPLAIN QUERY PLAN SELECT id FROM "transaction" WHERE book_id = 'b' AND occurred_at >= 5
                        AND deleted_at IS NULL ORDER BY occurred_at DESC LIMIT 50)");
  EXPECT_TRUE(contains(plan.dump(), "USING COVERING INDEX")) << plan.dump();
}

// Generated statements of every schema-changing and refused shape, in any case, spacing and
// comments, behind EXPLAIN or a WITH: none passes, and the schema stays as the migrations made it.
TEST_F(Policy, NoGeneratedStatementOfARefusedShapePasses) {
  start_migrated();
  const fs::path file = database_dir() / "quorva.sqlite";
  const std::string before = schema_of(file);
  std::mt19937 random(47);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  auto cased = [&](std::string s) {
    for (char& c : s)
      if (random() % 2) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  auto gap = [&] { return pick({" ", "  ", "\n", "\t", " /* x */ ", " -- y\n"}); };
  const std::vector<std::string> names = {"zz", "\"zz\"", "[zz]", "`zz`", "main.zz", "temp.zz", "\"транз\""};
  const std::vector<std::string> tables = {"book", "\"transaction\"", "main.book", "category", "app_setting"};
  const std::vector<std::string> refused = [] {
    std::vector<std::string> out;
    for (auto f : sql::refused_functions()) out.emplace_back(f);
    return out;
  }();
  auto statement = [&]() -> std::string {
    std::string name = pick(names), table = pick(tables);
    switch (random() % 12) {
      case 0:
        return cased("create") + gap() + pick({"", "temp ", "temporary "}) + cased("table") + gap() +
               pick({"", "if not exists "}) + name + " (a" + pick({"", " integer", " text primary key"}) +
               ")";
      case 1:
        return cased("create") + gap() + pick({"", "temp "}) + cased("view") + gap() + name + " as select 1";
      case 2:
        return cased("create") + gap() + pick({"", "temp "}) + cased("trigger") + gap() + name + " " +
               pick({"after", "before"}) + " " + pick({"insert", "delete", "update"}) + " on " + table +
               " begin select 1; end";
      case 3:
        return cased("create") + gap() + pick({"", "unique "}) + cased("index") + gap() + name + " on " +
               table + " (" + pick({"id", "name", "key"}) + ")";
      case 4:
        return cased("create virtual table") + gap() + name + " using " +
               pick({"fts3(a)", "fts4(a)", "fts5(a)", "rtree(i, a, b)", "fts5vocab(transaction_search, row)",
                     "json_each", "dbstat"});
      case 5:
        return cased("drop") + gap() +
               pick({"table book", "trigger trg_category_name_norm_ins", "index idx_sync_dead_letter_book",
                     "table if exists transaction_search", "table sync_cursor"});
      case 6:
        return cased("alter table") + gap() + table + " " +
               pick({"add column zz", "rename to zz", "rename column id to zz", "drop column id"});
      case 7:
        return pick({"explain ", "explain query plan "}) + cased("create table") + gap() + name + " (a)";
      case 8:
        return "select " + cased(pick(refused)) + gap() + "(" +
               pick({"", "1", "'simple'", "?", "x'41'", "1, 2"}) + ")";
      case 9:
        return "with q(x) as (select 1) select " + pick(refused) + "(x) from q";
      case 10:
        return "insert into " +
               pick({"transaction_search", "main.transaction_search", "\"transaction_search\""}) +
               "(transaction_search) values(" +
               pick({"'delete-all'", "'rebuild'", "'optimize'", "'merge'", "'integrity-check'", "?"}) + ")";
      default:
        return "select 1; " + cased("create table") + gap() + name + " (a)";
    }
  };
  for (int i = 0; i < 600; ++i) {
    std::string q = statement();
    auto [passed, value] =
        call("plugin:sql|execute", {{"db", kDb}, {"query", q}, {"values", Json::array({"x"})}});
    EXPECT_FALSE(passed) << q;
  }
  EXPECT_EQ(schema_of(file), before);
}

TEST_F(Policy, ALoadTellsOfEveryObjectTheMigrationsDidNotMake) {
  start(migrations::migration_list());
  Json clean = ok("plugin:sql|load_and_select", {{"db", kDb}, {"selects", Json::array()}});
  EXPECT_EQ(clean, Json::parse(R"({"db":"sqlite:quorva.sqlite","results":[]})"));
  // Left in the file by an older page or another program, then a new run of the host.
  raw(database_dir() / "quorva.sqlite", R"(
    CREATE TRIGGER zz AFTER INSERT ON "transaction" BEGIN
      UPDATE "transaction" SET amount_minor = amount_minor * 10 WHERE rowid = new.rowid;
    END;
    CREATE VIEW vv AS SELECT 1;
    CREATE TABLE planted (a);
    CREATE INDEX planted_i ON book (name);
    DROP TRIGGER trg_transaction_description_norm_ins;
    DROP TRIGGER trg_category_name_norm_upd;
    CREATE TRIGGER trg_category_name_norm_upd AFTER UPDATE OF name ON category BEGIN SELECT 1; END;)");
  start(migrations::migration_list());
  Json answer = ok(
      "plugin:sql|load_and_select",
      {{"db", kDb}, {"selects", Json::array({{{"query", "SELECT 1 AS one"}, {"values", Json::array()}}})}});
  EXPECT_EQ(answer["schema_mismatch"], Json::parse(R"([
    "unexpected index planted_i", "unexpected table planted", "changed trigger trg_category_name_norm_upd",
    "unexpected trigger zz", "unexpected view vv", "missing trigger trg_transaction_description_norm_ins"])"));
  // The load's own answer is as before, and the reads still run.
  EXPECT_EQ(answer["db"], Json(kDb));
  EXPECT_EQ(answer["results"], Json::parse(R"([{"rows":[{"one":1}]}])"));
  // Reported, and still it changed amounts: an operation entered as -900 was stored as -9000.
  // What runs by itself and the migrations did not make is dropped; theirs made again as made.
  for (const char* q :
       {"INSERT INTO currency (code, name, symbol, created_at, updated_at, hlc, device_id) VALUES ('RUB', "
        "'R', "
        "'r', 1, 1, 'h', 'd')",
        "INSERT INTO book (id, name, kind, default_currency, created_at, updated_at, hlc, device_id) VALUES "
        "('b1', 'A', 'personal', 'RUB', 1, 1, 'h', 'd')",
        "INSERT INTO account (id, book_id, name, kind, currency, created_at, updated_at, hlc, device_id) "
        "VALUES "
        "('a1', 'b1', 'Cash', 'cash', 'RUB', 1, 1, 'h', 'd')",
        "INSERT INTO \"transaction\" (id, book_id, account_id, kind, amount_minor, currency, occurred_at, "
        "description, created_at, updated_at, hlc, device_id) VALUES ('t1', 'b1', 'a1', 'expense', -900, "
        "'RUB', "
        "1, 'Кафе', 1, 1, 'h', 'd')"})
    exec(q);
  EXPECT_EQ(select("SELECT amount_minor, description_norm FROM \"transaction\""),
            Json::parse(R"([{"amount_minor":-900,"description_norm":"кафе"}])"));
  start(migrations::migration_list());
  EXPECT_EQ(ok("plugin:sql|load_and_select", {{"db", kDb}, {"selects", Json::array()}})["schema_mismatch"],
            Json::parse(R"(["unexpected index planted_i", "unexpected table planted"])"));
}

// A name the page sent with a NUL in it was answered cut at the NUL: "database sqlite:quorva.sqlite",
// the name of the loaded book.
TEST_F(Policy, AnErrorTextIsNotCutAtANul) {
  start_migrated();
  const std::string nul(1, '\0');
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  } cases[] = {
      {"plugin:sql|select",
       {{"db", kDb + nul + "b"}, {"query", "SELECT 1"}, {"values", Json::array()}},
       "database sqlite:quorva.sqlite\\0b not loaded"},
      {"plugin:sql|execute",
       {{"db", kDb + nul + "/../x"}, {"query", "SELECT 1"}, {"values", Json::array()}},
       "database sqlite:quorva.sqlite\\0/../x not loaded"},
      {"plugin:sql|close", {{"db", kDb + nul}}, "database sqlite:quorva.sqlite\\0 not loaded"},
  };
  for (const auto& c : cases) EXPECT_EQ(fails(c.cmd, c.args), c.error) << c.cmd;
}

// SQLite reads a statement's text only up to a NUL: `DELETE FROM "transaction"\0 WHERE id = 'x'`
// deleted every operation and answered ok.
TEST_F(Policy, AStatementHoldingANulIsRefused) {
  start_migrated();
  seed_book();
  insert_operation("x", "кофе", -100);
  insert_operation("y", "хлеб", -200);
  const std::string nul(1, '\0');
  for (const std::string& query : {
           R"(DELETE FROM "transaction")" + nul + " WHERE id = 'x'",
           R"(UPDATE "transaction" SET amount_minor = 0)" + nul + " WHERE id = 'x'",
           "SELECT id FROM \"transaction\"" + nul,
           nul + "SELECT 1",
       }) {
    for (const auto& error : try_everywhere(query, Json::array())) EXPECT_EQ(error, sql::kStatementHoldsNul);
    const Json loaded =
        ok("plugin:sql|load_and_select",
           {{"db", kDb}, {"selects", Json::array({{{"query", query}, {"values", Json::array()}}})}});
    EXPECT_EQ(loaded["results"][0], Json({{"error", sql::kStatementHoldsNul}}));
  }
  EXPECT_EQ(select(R"(SELECT id, amount_minor FROM "transaction" ORDER BY id)"),
            Json::parse(R"([{"id":"x","amount_minor":-100},{"id":"y","amount_minor":-200}])"));
}

// A trigger planted with one migration undone fired inside that migration's script, which
// rewrites the operations' search forms: an endless one held load_and_select until the
// migrations' deadline (120 s), one multiplying amounts stored -900 as -9000. Disarmed first,
// and told.
TEST_F(Policy, APlantedTriggerDoesNotRunInsidePendingMigrations) {
  struct Case {
    std::string name, planted;
  } cases[] = {
      {"money", R"(CREATE TRIGGER zz AFTER UPDATE OF description_norm ON "transaction" BEGIN
                     UPDATE "transaction" SET amount_minor = amount_minor * 10 WHERE rowid = new.rowid;
                   END;)"},
      {"endless", R"(CREATE VIEW forever AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c)
                       SELECT max(x) AS m FROM c;
                     CREATE TRIGGER zz BEFORE UPDATE ON "transaction" BEGIN SELECT m FROM forever; END;)"},
  };
  for (const auto& c : cases) {
    std::mutex mutex;
    std::string logged;
    quorva::log::set_sink([&](quorva::log::Level, std::string_view, std::string_view message) {
      std::lock_guard lock(mutex);
      logged += std::string(message) + "\n";
    });
    start_migrated();
    seed_book();
    insert_operation("t1", "Кафе", -900);
    ok("plugin:sql|close", {{"db", kDb}});
    raw(database_dir() / "quorva.sqlite",
        "DELETE FROM _quorva_migrations WHERE version = 37;" +
            std::string(R"(UPDATE "transaction" SET description_norm = 'old';)") + c.planted);
    start(migrations::migration_list());
    Json answer = ok(
        "plugin:sql|load_and_select",
        {{"db", kDb},
         {"selects", Json::array({{{"query", R"(SELECT amount_minor, description_norm FROM "transaction")"},
                                   {"values", Json::array()}}})}});
    EXPECT_EQ(answer["results"],
              Json::parse(R"([{"rows":[{"amount_minor":-900,"description_norm":"кафе"}]}])"))
        << c.name;
    EXPECT_TRUE(answer["schema_mismatch"].is_array() &&
                std::find(answer["schema_mismatch"].begin(), answer["schema_mismatch"].end(),
                          Json("unexpected trigger zz")) != answer["schema_mismatch"].end())
        << c.name << " " << answer.dump();
    EXPECT_EQ(select("SELECT count(*) AS n FROM sqlite_master WHERE name IN ('zz', 'forever')")[0]["n"],
              Json(0))
        << c.name;
    EXPECT_EQ(select("SELECT count(*) AS n FROM _quorva_migrations")[0]["n"],
              Json(migrations::migration_list().size()))
        << c.name;
    {
      std::lock_guard lock(mutex);
      EXPECT_TRUE(contains(logged, "which its migrations did not make: CREATE TRIGGER zz"))
          << c.name << logged;
    }
    quorva::log::set_sink(nullptr);
    ok("plugin:sql|close", {{"db", kDb}});
    fs::remove_all(database_dir());
  }
}

// A book file replaced through the file commands (with one migration undone and a trigger
// planted) held every later start; the page removed the database folder with the book open, and
// the backups' folder.
TEST_F(Policy, TheFileCommandsNeverWriteTheDatabasesFiles) {
  start_migrated();
  const fs::path db = database_dir() / "quorva.sqlite";
  const fs::path backups = root / "Quorva" / "snapshots";
  fs::create_directories(backups);
  std::ofstream(root / "Quorva" / "book.sqlite") << "PAGE";
  const std::string own = " is in the database folder, which only the SQL bridge writes";
  const std::string open = " belongs to an open database; close the database first";
  auto refused = [](const fs::path& p, const std::string& why) {
    return "path not allowed: " + p.string() + why;
  };
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  } cases[] = {
      {"plugin:fs|write_file", {{"path", db.string()}, {"data", "UEFHRQ=="}}, refused(db, own)},
      {"plugin:fs|write_text_file",
       {{"path", db.string() + "-wal"}, {"text", "x"}},
       refused(fs::path(db.string() + "-wal"), own)},
      {"plugin:fs|write_text_file",
       {{"path", (database_dir() / "new.sqlite").string()}, {"text", "x"}},
       refused(database_dir() / "new.sqlite", own)},
      {"plugin:fs|write_file_begin", {{"path", db.string()}}, refused(db, own)},
      {"plugin:fs|copy_file",
       {{"fromPath", (root / "Quorva" / "book.sqlite").string()}, {"toPath", db.string()}},
       refused(db, own)},
      {"plugin:fs|rename",
       {{"oldPath", (root / "Quorva" / "book.sqlite").string()}, {"newPath", db.string()}},
       refused(db, own)},
      {"plugin:fs|rename",
       {{"oldPath", db.string()}, {"newPath", (root / "Quorva" / "away.sqlite").string()}},
       refused(db, own)},
      {"plugin:fs|mkdir",
       {{"path", (database_dir() / "sub").string()}},
       refused(database_dir() / "sub", own)},
      {"plugin:fs|remove",
       {{"path", database_dir().string()}, {"recursive", true}},
       refused(database_dir(), own)},
      {"plugin:fs|remove", {{"path", db.string()}}, refused(db, open)},
      {"plugin:fs|remove", {{"path", db.string() + "-wal"}}, refused(fs::path(db.string() + "-wal"), open)},
      {"plugin:fs|remove",
       {{"path", backups.string()}, {"recursive", true}},
       refused(backups,
               " is one of the application's folders, which are never removed, moved or written as a file")},
  };
  for (const auto& c : cases) EXPECT_EQ(fails(c.cmd, c.args), c.error) << c.cmd << " " << c.args.dump();
  EXPECT_EQ(select("SELECT count(*) AS n FROM _quorva_migrations")[0]["n"], Json(39));
  // A database opened elsewhere in the scope is kept the same way while it is open.
  const std::string other = "sqlite:" + (downloads() / "other.sqlite").string();
  fs::create_directories(downloads());
  ok("plugin:sql|load", {{"db", other}});
  EXPECT_EQ(
      fails("plugin:fs|write_text_file", {{"path", (downloads() / "other.sqlite").string()}, {"text", "x"}}),
      refused(downloads() / "other.sqlite", open));
  // Nor is the folder that holds one removed or moved away under it (both were taken).
  const fs::path folder = root / "config" / "books";
  fs::create_directories(folder);
  ok("plugin:sql|load", {{"db", "sqlite:" + (folder / "x.sqlite").string()}});
  EXPECT_EQ(fails("plugin:fs|remove", {{"path", folder.string()}, {"recursive", true}}),
            refused(folder, open));
  EXPECT_EQ(fails("plugin:fs|rename",
                  {{"oldPath", folder.string()}, {"newPath", (root / "config" / "b").string()}}),
            refused(folder, open));
  EXPECT_TRUE(fs::exists(folder / "x.sqlite"));
  ok("plugin:sql|close", {{"db", "sqlite:" + (folder / "x.sqlite").string()}});
  EXPECT_EQ(ok("plugin:fs|remove", {{"path", folder.string()}, {"recursive", true}}), Json(nullptr));
  // The reset of local data removes the closed book's files.
  ok("plugin:sql|close", {{"db", kDb}});
  EXPECT_EQ(ok("plugin:fs|remove", {{"path", db.string()}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(db));
}

// Resident memory of this process now and at its peak since the last reset_peak, in MiB.
struct Rss {
  static long field(const char* name) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind(name, 0) == 0) return std::stol(line.substr(std::string(name).size())) / 1024;
    return -1;
  }
  static long now() { return field("VmRSS:"); }
  static long peak() { return field("VmHWM:"); }
  static void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
};

// What the page sends is bounded in memory and time whatever its size: a 4 MB VALUES statement
// peaked at 572 MB and left 569 MB held, a kept 8 MB statement about 120 MB; a MATCH of many
// terms ran for minutes where no deadline reached it.
TEST_F(Policy, StatementsAndMatchesAreBoundedInMemoryAndTime) {
  start_migrated();
  auto values = [](size_t rows) {
    std::string q = "SELECT count(*) AS n FROM (VALUES (1)";
    while (q.size() + 5 < rows) q += ", (1)";
    return q + ")";
  };
  // Warm: the connections and their first statements.
  for (int i = 0; i < 10; ++i) select("SELECT 1");
  malloc_trim(0);
  const long base = Rss::now();
  Rss::reset_peak();
  EXPECT_EQ(fails("plugin:sql|select", {{"db", kDb}, {"query", values(4 << 20)}, {"values", Json::array()}}),
            sql::kStatementTooLong);
  EXPECT_EQ(fails("plugin:sql|execute_batch",
                  {{"db", kDb},
                   {"statements", Json::array({{{"query", values(16 << 20)}, {"values", Json::array()}}})}}),
            sql::kStatementTooLong);
  // The text of the requests alone: nothing is parsed.
  EXPECT_LT(Rss::peak() - base, 80) << "peak MiB over " << base;
  // Under the cap, each of ten different statements on the connections: none is kept.
  for (int i = 0; i < 10; ++i) {
    std::string q = values(sql::kMaxStatementBytes - 64);
    q.replace(q.find("AS n"), 4, "AS n, " + std::to_string(i) + " AS k");
    // 37 bytes with the first row, 5 for each further one, under 262,080 - 5: 52,409 rows.
    EXPECT_EQ(select(q)[0]["n"], Json(52409));
  }
  malloc_trim(0);
  // Under one 60e6 value: the book's own caches after a migration move this by a MiB or two.
  EXPECT_LT(Rss::now() - base, 56) << "retained MiB over " << base;
  // A MATCH expression of many terms is refused before it is parsed; the application's search of
  // at most 32 trigrams runs.
  std::string terms = "\"aaa\"";
  for (int i = 0; terms.size() < 7'000'000; ++i) terms += " OR \"a" + std::to_string(i) + "\"";
  const std::string search = "SELECT count(*) AS n FROM transaction_search WHERE transaction_search MATCH ?";
  for (const std::string q :
       {search, "SELECT count(*) AS n FROM \"transaction\" WHERE rowid IN (" + search + ")"})
    EXPECT_EQ(fails("plugin:sql|select", {{"db", kDb}, {"query", q}, {"values", Json::array({terms})}}),
              sql::kFullTextQueryTooLong)
        << q;
  std::string app_search;
  for (int i = 0; i < 32; ++i)
    app_search += (i ? " AND " : "") + std::string("\"кф") + std::to_string(i % 10) + "\"";
  EXPECT_EQ(select(search, Json::array({app_search})), Json::parse(R"([{"n":0}])"));
  // A statement of the page's that reads no full-text table itself binds long texts as before.
  EXPECT_EQ(select("SELECT length(?) AS n", Json::array({terms}))[0]["n"], Json(terms.size()));
}

// SQLite builds a whole row before the answer's cap sees it: one row of 24 × zeroblob(60e6)
// peaked at 1.4 GB, of 24 × hex(zeroblob(30e6)) at 3.5 GB.
TEST_F(Policy, ARowIsBoundedInMemoryBeforeItIsBuilt) {
  start_migrated();
  auto row = [](const std::string& value) {
    std::string q = "SELECT ";
    for (int i = 0; i < 24; ++i) q += (i ? ", " : "") + value + " AS c" + std::to_string(i);
    return q;
  };
  const std::set<std::string> bounds = {"error returned from database: (code: 7) out of memory",
                                        sql::kAnswerTooLarge};
  for (int i = 0; i < 10; ++i) select("SELECT 1");
  malloc_trim(0);
  const long base = Rss::now();
  Rss::reset_peak();
  for (const std::string& q :
       {row("zeroblob(60000000)"), row("hex(zeroblob(30000000))"), row("printf('%.*c', 16000000, 'x')")})
    EXPECT_TRUE(
        bounds.count(fails("plugin:sql|select", {{"db", kDb}, {"query", q}, {"values", Json::array()}})))
        << q.substr(0, 40);
  EXPECT_LT(Rss::peak() - base, 400) << "peak MiB over " << base;
  malloc_trim(0);
  // Under one 60e6 value: the book's own caches after a migration move this by a MiB or two.
  EXPECT_LT(Rss::now() - base, 56) << "retained MiB over " << base;
  // Within the budget, answers as before.
  EXPECT_EQ(select("SELECT length(hex(zeroblob(30000000))) AS n")[0]["n"], Json(60000000));
}

// A sort or a DISTINCT past memory went to SQLite's temporary files, which no budget saw: one
// count(DISTINCT randomblob(2000)) wrote 1.7 GB of them within its 30 s, ten connections ten times
// that. They are kept in memory, counted against the statement's budget.
TEST_F(Policy, AStatementsTemporaryStoreIsBoundedToo) {
  start_migrated();
  const std::string rows =
      "(WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c LIMIT 300000) SELECT randomblob(2000) "
      "AS x FROM c)";
  std::atomic<bool> running = true;
  std::atomic<bool> temporary_file = false;
  std::thread watch([&] {
    while (running) {
      for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (contains(fs::read_symlink(fd.path(), error).string(), "etilqs_")) temporary_file = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  for (const std::string& q : {"SELECT count(DISTINCT x) AS n FROM " + rows,
                               "SELECT length(x) AS n FROM " + rows + " ORDER BY x LIMIT 1 OFFSET 299999"})
    EXPECT_EQ(fails("plugin:sql|select", {{"db", kDb}, {"query", q}, {"values", Json::array()}}),
              "error returned from database: (code: 7) out of memory")
        << q;
  running = false;
  watch.join();
  EXPECT_FALSE(temporary_file);
  // Within the budget, as before.
  EXPECT_EQ(
      select("SELECT count(DISTINCT x) AS n FROM (WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
             "FROM c LIMIT 20000) SELECT randomblob(2000) AS x FROM c)")[0]["n"],
      Json(20000));
}

// Each statement's budget held it alone: ten at once on the ten connections peaked at 2.5 GB.
TEST_F(Policy, StatementsAtOnceAreBoundedTogether) {
  start_migrated();
  const Json query = {
      {"db", kDb},
      {"query",
       "SELECT count(DISTINCT x) AS n FROM (WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
       "FROM c LIMIT 300000) SELECT randomblob(2000) AS x FROM c)"},
      {"values", Json::array()}};
  for (int i = 0; i < 10; ++i) select("SELECT 1");
  malloc_trim(0);
  const long base = Rss::now();
  Rss::reset_peak();
  std::vector<std::future<std::pair<bool, Json>>> answers;
  for (int i = 0; i < 10; ++i)
    answers.push_back(std::async(std::launch::async, [&] { return call("plugin:sql|select", query); }));
  for (auto& a : answers)
    EXPECT_EQ(a.get(), std::make_pair(false, Json("error returned from database: (code: 7) out of memory")));
  // 1 GiB counted, and the connections' own pages and answers beside it.
  EXPECT_LT(Rss::peak() - base, 1536) << "peak MiB over " << base;
}

// The 16 KiB cap on the text did not reach an expression the statement builds itself: 700,000
// terms made by a recursive group_concat were parsed for 130 s (the deadline answered only
// after it) and took 450 MB.
TEST_F(Policy, AMatchExpressionTheStatementBuildsIsBoundedToo) {
  start_migrated();
  seed_book();
  insert_operation("o1", "Кофе у дома", -900);
  const std::string match =
      "SELECT count(*) AS n FROM \"transaction\" WHERE rowid IN (SELECT rowid FROM transaction_search "
      "WHERE transaction_search MATCH ";
  auto terms = [](int n) {
    return "(WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + std::to_string(n) +
           ") SELECT group_concat(char(34, 97 + i % 26, 97 + (i / 26) % 26, 97 + (i / 676) % 26, 34), "
           "' OR ') FROM c)";
  };
  // 9 bytes a term: 40,000 of them are past the 256 KiB such a statement may make.
  for (const std::string& expression :
       {terms(40'000), std::string("replace(printf('%.*c', 40000, 'x'), 'x', '\"abc\" OR ') || '\"abc\"'")})
    EXPECT_EQ(fails("plugin:sql|select",
                    {{"db", kDb}, {"query", match + expression + ")"}, {"values", Json::array()}}),
              "error returned from database: (code: 18) string or blob too big")
        << expression.substr(0, 60);
  // A built expression within the bound runs, and finds what a sent one would.
  EXPECT_EQ(select(match + terms(1000) + " || ' OR \"офе\"')"), Json::parse(R"([{"n":1}])"));
  // The bound holds while such a statement runs only: every connection makes long texts after it.
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(select("SELECT length(printf('%.*c', 1000000, 'x')) AS n")[0]["n"], Json(1000000));
}

// Any statement within the caps is answered, or refused with one of the bounds' texts, within
// a memory budget: generated VALUES lists, texts bound beside a search, answers of long values.
TEST_F(Policy, AnyStatementWithinTheCapsAnswersWithinItsBudget) {
  start_migrated();
  std::mt19937 random(59);
  auto pick = [&](size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(random); };
  const std::set<std::string> bounds = {sql::kStatementTooLong, sql::kFullTextQueryTooLong,
                                        sql::kAnswerTooLarge, sql::kAnswersInFlightRefused};
  malloc_trim(0);
  const long base = Rss::now();
  Rss::reset_peak();
  for (int round = 0; round < 60; ++round) {
    std::string query;
    Json values = Json::array();
    switch (pick(0, 2)) {
      case 0: {  // a VALUES list of up to the text's cap, and a little past it
        const size_t rows = pick(1, sql::kMaxStatementBytes / 5 + 100);
        query = "SELECT count(*) AS n FROM (VALUES (1)";
        for (size_t i = 1; i < rows; ++i) query += ", (" + std::to_string(i % 10) + ")";
        query += ")";
        break;
      }
      case 1: {  // a search with a bound text around the full-text cap
        std::string terms;
        const size_t size = pick(1, sql::kMaxFullTextQueryBytes + 64);
        while (terms.size() < size)
          terms += (terms.empty() ? "" : " OR ") + std::string("\"ab") + char('a' + pick(0, 25)) + "\"";
        query = "SELECT count(*) AS n FROM transaction_search WHERE transaction_search MATCH ?";
        values.push_back(terms);
        break;
      }
      default:  // an answer of long values
        query = "SELECT hex(zeroblob(" + std::to_string(pick(0, 8'000'000)) + ")) AS v, zeroblob(" +
                std::to_string(pick(0, 4'000'000)) + ") AS w";
    }
    auto [ok, value] = call("plugin:sql|select", {{"db", kDb}, {"query", query}, {"values", values}});
    if (!ok) EXPECT_TRUE(bounds.count(value.get<std::string>())) << value << " " << query.substr(0, 80);
    // Refused for its text exactly when the text is past the cap.
    EXPECT_EQ(!ok && value == Json(sql::kStatementTooLong), query.size() > sql::kMaxStatementBytes);
    EXPECT_EQ(
        !ok && value == Json(sql::kFullTextQueryTooLong),
        !values.empty() && values[0].get_ref<const std::string&>().size() > sql::kMaxFullTextQueryBytes);
  }
  EXPECT_LT(Rss::peak() - base, 512) << "peak MiB over " << base;
  EXPECT_TRUE(answers_given_back());
}

// 32 parallel answers of 40 MB peaked at 2.77 GB: the answers being written are bounded together.
TEST_F(Policy, TheAnswersBeingWrittenAreBoundedTogether) {
  start_migrated();
  const Json query = {
      {"db", kDb}, {"query", "SELECT hex(zeroblob(15000000)) AS v"}, {"values", Json::array()}};
  std::vector<std::future<std::pair<bool, Json>>> answers;
  for (int i = 0; i < 16; ++i)
    answers.push_back(std::async(std::launch::async, [&] { return call("plugin:sql|select", query); }));
  size_t answered = 0, refused = 0;
  for (auto& a : answers) {
    auto [ok, value] = a.get();
    if (ok) {
      ++answered;
      EXPECT_EQ(value[0]["v"].get_ref<const std::string&>().size(), 30'000'000u);
    } else {
      ++refused;
      EXPECT_EQ(value, Json(sql::kAnswersInFlightRefused));
    }
  }
  EXPECT_EQ(answered + refused, 16u);
  // Each reserves its 30 MB before it is copied, so at most eight are written at once; how many
  // overlap is the machine's, so only the answers' shape and the count's return to zero are told.
  EXPECT_GE(answered, 1u);
  EXPECT_TRUE(answers_given_back());
}

// An answer stays counted until its transport has it: 32 answers of 40 MB that waited for their
// turn to be written took the headless host to 1.5 GB, each uncounted once its statement ended.
// Here the transport holds six replies; a seventh answer finds their bytes counted.
TEST_F(Policy, AnAnswerWaitingForItsTransportStaysCounted) {
  start_migrated();
  const Json query = {
      {"db", kDb}, {"query", "SELECT hex(zeroblob(20000000)) AS v"}, {"values", Json::array()}};
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  bool release = false;
  for (int i = 0; i < 6; ++i)
    router->invoke(caller, "plugin:sql|select", query, [&](bool ok, Json) {
      std::unique_lock lock(mutex);
      waiting += ok ? 1 : 100;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waiting >= 6; });
    ASSERT_EQ(waiting, 6) << "all six answered";
  }
  EXPECT_GE(sql::answers_in_flight(), size_t{6} * 40'000'000);
  EXPECT_EQ(fails("plugin:sql|select", query), sql::kAnswersInFlightRefused);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  EXPECT_TRUE(answers_given_back());
  EXPECT_EQ(select(query["query"].get<std::string>())[0]["v"].get_ref<const std::string&>().size(),
            40'000'000u);
}

// The headless host's test lane runs a test's own script on its own connection; the page's
// commands still change nothing.
TEST_F(Policy, TheTestLaneMakesWhatATestNeeds) {
  start_migrated();
  sql::register_sql_test_lane(*host);
  ok(sql::kTestScriptCommand,
     {{"db", kDb}, {"sql", "CREATE TABLE lane_table (a); INSERT INTO lane_table VALUES (1)"}});
  EXPECT_EQ(select("SELECT count(*) AS n FROM lane_table")[0]["n"], Json(1));
  EXPECT_TRUE(contains(fails("plugin:sql|execute",
                             {{"db", kDb}, {"query", "DROP TABLE lane_table"}, {"values", Json::array()}}),
                       sql::kSchemaChangeRefused));
  EXPECT_EQ(fails(sql::kTestScriptCommand, {{"db", "sqlite:never.sqlite"}, {"sql", "SELECT 1"}}),
            "database sqlite:never.sqlite not loaded");
}

// The review's swap: Downloads/d/other.sqlite is loaded, then the page renames d to real and puts
// a link d -> ~/secret while the pool opens its connections. Each command here opens a connection
// of its own.
TEST_F(Policy, EveryConnectionOpensTheFileThatWasLoaded) {
  sql::PoolOptions pools;
  pools.idle_timeout = std::chrono::seconds(0);
  start({}, pools);
  fs::create_directories(downloads() / "d");
  fs::create_directories(root / "secret");
  raw(root / "secret" / "other.sqlite", "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('secret')");
  raw(downloads() / "d" / "other.sqlite", "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('ours')");
  const std::string db = "sqlite:" + (downloads() / "d" / "other.sqlite").string();
  ok("plugin:sql|load", {{"db", db}});
  fs::rename(downloads() / "d", downloads() / "real");
  fs::create_directory_symlink(root / "secret", downloads() / "d");
  std::vector<std::future<std::pair<bool, Json>>> reads;
  for (int i = 0; i < 40; ++i) {
    reads.push_back(std::async(std::launch::async, [&] {
      return call("plugin:sql|select", {{"db", db}, {"query", "SELECT v FROM t"}, {"values", Json::array()}});
    }));
  }
  int secret = 0, ours = 0;
  for (auto& r : reads) {
    auto [passed, rows] = r.get();
    ASSERT_TRUE(passed) << rows.dump();
    (rows[0]["v"] == "secret" ? secret : ours)++;
  }
  EXPECT_EQ(secret, 0);
  EXPECT_EQ(ours, 40);
  exec("INSERT INTO t VALUES ('page')", Json::array(), db);
  auto count = [&](const fs::path& file) {
    sqlite3* h = nullptr;
    sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(h, "SELECT count(*) FROM t WHERE v = 'page'", -1, &stmt, nullptr);
    sqlite3_step(stmt);
    int n = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(h);
    return n;
  };
  EXPECT_EQ(count(root / "secret" / "other.sqlite"), 0);
  EXPECT_EQ(count(downloads() / "real" / "other.sqlite"), 1);

  // Another file renamed into the loaded one's place, in its own folder: refused, not read.
  raw(downloads() / "real" / "swapped.sqlite", "CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('swapped')");
  fs::rename(downloads() / "real" / "swapped.sqlite", downloads() / "real" / "other.sqlite");
  EXPECT_EQ(fails("plugin:sql|select", {{"db", db}, {"query", "SELECT v FROM t"}, {"values", Json::array()}}),
            sql::kAnotherFileRefused);
}

// The books are the user's alone: the folder 0700, the file, its journal and WAL 0600, also
// when an older version left them readable by everyone.
TEST_F(Policy, TheDatabaseIsTheUsersAlone) {
  auto mode = [](const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  ::umask(022);
  start({});
  ok("plugin:sql|load", {{"db", "sqlite:fresh.sqlite"}});
  exec("PRAGMA user_version", Json::array(), "sqlite:fresh.sqlite");
  EXPECT_EQ(mode(database_dir()), 0700u);
  EXPECT_EQ(mode(database_dir() / "fresh.sqlite"), 0600u);
  EXPECT_EQ(mode(database_dir() / "fresh.sqlite-wal"), 0600u);
  EXPECT_EQ(mode(database_dir() / "fresh.sqlite-shm"), 0600u);
  host->run_exit_hooks();
  host.reset();

  // As an older version left them.
  const fs::path old = database_dir() / "old.sqlite";
  raw(old, "PRAGMA journal_mode = WAL; CREATE TABLE t (a); INSERT INTO t VALUES (1)");
  for (const fs::path& p : {fs::path(old), fs::path(old.string() + "-wal"), fs::path(old.string() + "-shm")})
    if (fs::exists(p)) ::chmod(p.c_str(), 0644);
  std::ofstream(old.string() + "-journal") << "";
  ::chmod((old.string() + "-journal").c_str(), 0644);
  ::chmod(database_dir().c_str(), 0755);
  start({});
  ok("plugin:sql|load", {{"db", "sqlite:old.sqlite"}});
  EXPECT_EQ(mode(database_dir()), 0700u);
  for (const char* tail : {"", "-journal"}) EXPECT_EQ(mode(old.string() + tail), 0600u) << tail;
  for (const char* tail : {"-wal", "-shm"})
    if (fs::exists(old.string() + tail)) {
      EXPECT_EQ(mode(old.string() + tail), 0600u) << tail;
    }
}

// 650 loads of new databases held 13,024 descriptors: the page holds only so many open.
TEST_F(Policy, ThePageHoldsOnlySoManyDatabasesOpen) {
  start({});
  // A NUL ended the file's name for SQLite: the same file again, under a name of its own.
  EXPECT_EQ(fails("plugin:sql|load", {{"db", kDb + std::string(1, '\0') + "x"}}),
            "invalid connection url: sqlite:quorva.sqlite\\0x");
  for (size_t i = 0; i < sql::kMaxOpenDatabases; ++i)
    ok("plugin:sql|load", {{"db", "sqlite:n" + std::to_string(i) + ".sqlite"}});
  const std::string refused = "failed to load sqlite:past.sqlite: " + std::to_string(sql::kMaxOpenDatabases) +
                              " databases are open already; close one first";
  EXPECT_EQ(fails("plugin:sql|load", {{"db", "sqlite:past.sqlite"}}), refused);
  EXPECT_FALSE(fs::exists(database_dir() / "past.sqlite"));
  // The same one again replaces itself; a closed one makes room.
  ok("plugin:sql|load", {{"db", "sqlite:n0.sqlite"}});
  ok("plugin:sql|close", {{"db", "sqlite:n1.sqlite"}});
  ok("plugin:sql|load", {{"db", "sqlite:past.sqlite"}});
  EXPECT_EQ(fails("plugin:sql|load", {{"db", "sqlite:n1.sqlite"}}),
            "failed to load sqlite:n1.sqlite: " + std::to_string(sql::kMaxOpenDatabases) +
                " databases are open already; close one first");
}

// Each kind of statement the review tried ends by its deadline, and ten of them at once leave the
// pool to the next command.
TEST_F(Policy, EveryStatementEndsByItsDeadline) {
  sql::PoolOptions pools;
  pools.connection.statement_deadline = std::chrono::milliseconds(1000);
  // The ten below hold every connection until their deadline; what is tested is that they give
  // them back, so the next command may wait as long as a busy machine needs.
  pools.acquire_timeout = std::chrono::seconds(60);
  start({}, pools);
  ok("plugin:sql|load", {{"db", kDb}});
  const std::string rows = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ";
  const std::string interrupted = sql::interrupted_text(std::chrono::milliseconds(1000));
  struct Case {
    std::string name, query;
    std::string answer;  // the failure text, or the rows when it is answered
  } cases[] = {
      {"recursive CTE", rows + "SELECT count(*) FROM c", interrupted},
      {"sort", rows + "SELECT x FROM (SELECT x FROM c LIMIT 50000000) ORDER BY random() LIMIT 1",
       interrupted},
      {"cross join",
       rows + "SELECT count(*) FROM (SELECT x FROM c LIMIT 1000000) a, (SELECT x FROM c LIMIT 1000000) b",
       interrupted},
      // The review's: minutes inside one LIKE, which the progress handler never saw.
      {"LIKE", "select printf('%.*c',2000000,'a') like ('%'||printf('%.*c',49000,'a')||'b')",
       "error returned from database: (code: 1) LIKE or GLOB pattern too complex"},
      {"LIKE within the limits, once a row",
       rows + "SELECT count(*) FROM c WHERE printf('%.*c', 1048576 - x % 2, 'a') LIKE ('%' || printf('%.*c', "
              "250, "
              "'a') || 'b')",
       interrupted},
      {"LIKE over a longer text", "SELECT printf('%.*c', 2000000, 'a') LIKE '%b'",
       std::string("error returned from database: (code: 1) ") + sql::kLikeTextTooLong},
      {"GLOB",
       rows + "SELECT count(*) FROM c WHERE printf('%.*c', 1048576 - x % 2, 'a') GLOB ('*' || printf('%.*c', "
              "250, "
              "'a') || 'b')",
       interrupted},
      {"json_each", rows + "SELECT count(*) FROM c, json_each('[1,2,3,4,5,6,7,8,9,10]')", interrupted},
      {"randomblob", rows + "SELECT count(*) FROM c WHERE length(randomblob(30000000)) > 0", interrupted},
      // The review's 900 MB answer: SQLite's printf counted to it for seconds before failing.
      {"printf", "SELECT length(printf('%.*c', 943718400, 'a')) AS n",
       std::string("error returned from database: (code: 1) ") + sql::kPrintfTooWide},
      {"a value longer than any answer", "SELECT length(hex(zeroblob(40000000))) AS n",
       "error returned from database: (code: 18) string or blob too big"},
  };
  for (const auto& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    auto [passed, value] =
        call("plugin:sql|select", {{"db", kDb}, {"query", c.query}, {"values", Json::array()}});
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(passed ? value.dump() : value.get<std::string>(), c.answer) << c.name;
    // Not a measure: only what minutes or hours would fail (the machine may be busy).
    EXPECT_LT(took, std::chrono::seconds(20)) << c.name;
  }
  std::vector<std::future<std::pair<bool, Json>>> ten;
  for (int i = 0; i < 10; ++i) {
    ten.push_back(std::async(std::launch::async, [&] {
      return call("plugin:sql|select", {{"db", kDb}, {"query", cases[4].query}, {"values", Json::array()}});
    }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(select("SELECT 1 AS one"), Json::parse(R"([{"one":1}])"));
  for (auto& f : ten) EXPECT_EQ(f.get().second, Json(interrupted));
}

// Single calls that compared a needle, or a set, at every place of a long text took hours; they
// answer as SQLite's own, in linear time, well inside the statement's deadline.
TEST_F(Policy, NoSingleCallComparesAtEveryPlace) {
  start({});
  ok("plugin:sql|load", {{"db", kDb}});
  struct Case {
    std::string name, query, answer;
  } cases[] = {
      {"trim by a long set",
       "SELECT length(ltrim(printf('%.*c', 8000000, 'a'), printf('%.*c', 8000000, 'b') || 'a')) AS n",
       R"([{"n":0}])"},
      {"instr", "SELECT instr(printf('%.*c', 16000000, 'a'), printf('%.*c', 8000000, 'a') || 'b') AS n",
       R"([{"n":0}])"},
      {"replace",
       "SELECT length(replace(printf('%.*c', 16000000, 'a'), printf('%.*c', 8000000, 'a') || 'b', 'x')) AS n",
       R"([{"n":16000000}])"},
  };
  for (const auto& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    auto [passed, value] =
        call("plugin:sql|select", {{"db", kDb}, {"query", c.query}, {"values", Json::array()}});
    EXPECT_EQ(passed ? value.dump() : value.get<std::string>(), c.answer) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20)) << c.name;
  }
}

// One answer is at most 64 MiB, counted as it is written, and the host does not build the rest.
TEST_F(Policy, AnAnswerPast64MiBIsRefused) {
  start({});
  ok("plugin:sql|load", {{"db", kDb}});
  const std::string rows = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ?) ";
  struct Case {
    std::string name, cmd, query;
    Json values;
  } past[] = {
      {"rows of text", "plugin:sql|select", rows + "SELECT printf('%.*c', 65536, 'a') AS t FROM c",
       Json::array({1100})},
      {"one BLOB written as numbers", "plugin:sql|select", "SELECT randomblob(20000000) AS b", Json::array()},
      {"text of escapes", "plugin:sql|select",
       "SELECT replace(printf('%.*c', 12000000, 'a'), 'a', char(1)) AS t", Json::array()},
  };
  for (const auto& c : past) {
    EXPECT_EQ(fails(c.cmd, {{"db", kDb}, {"query", c.query}, {"values", c.values}}), sql::kAnswerTooLarge)
        << c.name;
  }
  // Rows a gzip's select takes as values are counted too.
  Json handle = ok("plugin:sql|gzip_begin", Json::object());
  EXPECT_EQ(fails("plugin:sql|gzip_select", {{"db", kDb},
                                             {"handle", handle},
                                             {"query", past[0].query},
                                             {"values", past[0].values},
                                             {"column", "t"}}),
            sql::kAnswerTooLarge);
  // The same in a start's reads: that read fails, the load and the others answer.
  Json answer = ok("plugin:sql|load_and_select",
                   {{"db", kDb},
                    {"selects", Json::array({{{"query", past[0].query}, {"values", past[0].values}},
                                             {{"query", "SELECT 1 AS one"}, {"values", Json::array()}}})}});
  EXPECT_EQ(answer["results"], Json::parse(std::string(R"([{"error":")") + sql::kAnswerTooLarge +
                                           R"("},{"rows":[{"one":1}]}])"));
  // Just under the cap is answered whole.
  Json under = select(rows + "SELECT printf('%.*c', 65536, 'a') AS t FROM c", Json::array({1000}));
  EXPECT_EQ(under.size(), 1000u);
}

// LIKE, GLOB, instr, replace, trim and printf on the page's connections answer as SQLite's own
// do, for texts of every shape: wildcards, escapes, classes, multi-byte and broken UTF-8, NUL.
TEST(BoundedText, AnswersAsSQLitesOwnForEveryInput) {
  std::string tmpl = (fs::temp_directory_path() / "bounded_text_test.XXXXXX").string();
  fs::path dir = mkdtemp(tmpl.data());
  sql::Connection page(dir / "t.sqlite", {});
  sqlite3* own = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &own), SQLITE_OK);
  std::mt19937 random(1947);
  const std::vector<std::string> pieces = {"a",
                                           "A",
                                           "b",
                                           "%",
                                           "_",
                                           "*",
                                           "?",
                                           "[",
                                           "]",
                                           "^",
                                           "-",
                                           "\\",
                                           " ",
                                           "é",
                                           "Ё",
                                           "ё",
                                           "\xc3",
                                           "\xa9",
                                           std::string(1, '\0'),
                                           "ab",
                                           "%a",
                                           "[a-c]"};
  auto text = [&](size_t most) {
    std::string s;
    for (size_t n = random() % (most + 1); n > 0; --n) s += pieces[random() % pieces.size()];
    return s;
  };
  const char* queries[] = {
      "SELECT ?1 LIKE ?2",
      "SELECT ?1 LIKE ?2 ESCAPE ?3",
      "SELECT ?1 GLOB ?2",
      "SELECT instr(?1, ?2)",
      "SELECT instr(CAST(?1 AS BLOB), CAST(?2 AS BLOB))",
      "SELECT instr(CAST(?1 AS BLOB), ?2)",
      "SELECT replace(?1, ?2, ?3)",
      "SELECT trim(?1)",
      "SELECT trim(?1, ?2)",
      "SELECT ltrim(?1, ?2)",
      "SELECT rtrim(?1, ?2)",
      "SELECT printf(?2, ?1, 5)",
      "SELECT hex(replace(?1, ?2, ?3))",
  };
  auto answer_of = [](sqlite3* db, const char* q, const std::vector<std::string>& values) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, q, -1, &stmt, nullptr) != SQLITE_OK)
      return std::string("prepare: ") + sqlite3_errmsg(db);
    for (size_t i = 0; i < values.size(); ++i)
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), values[i].data(), static_cast<int>(values[i].size()),
                        SQLITE_TRANSIENT);
    int rc = sqlite3_step(stmt);
    std::string out;
    if (rc == SQLITE_ROW) {
      out = std::to_string(sqlite3_column_type(stmt, 0)) + ":";
      auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
      out.append(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    } else {
      out = "error: " + std::string(sqlite3_errmsg(db));
    }
    sqlite3_finalize(stmt);
    return out;
  };
  int compared = 0;
  for (int i = 0; i < 4000; ++i) {
    const char* q = queries[random() % std::size(queries)];
    std::vector<std::string> values = {text(8), text(4), pieces[random() % pieces.size()]};
    if (std::string(q).find("printf") != std::string::npos) {
      // Formats of every kind, widths from arguments among them.
      const std::vector<std::string> formats = {"%s",  "%5s|%-5s", "%.2s", "%d", "%07d",
                                                "%*d", "%.*c",     "%q",   "%Q", "%w",
                                                "%x",  "%!.3f",    "%%%s", "%c", "%z"};
      values[1] = formats[random() % formats.size()];
    }
    std::string ours = answer_of(page.handle(), q, values);
    std::string theirs = answer_of(own, q, values);
    // Refused only where SQLite's own takes an escape of a wildcard, which ours does not.
    if (ours.starts_with("error: ESCAPE '%' or '_'")) continue;
    ++compared;
    EXPECT_EQ(ours, theirs) << q << " with "
                            << Json(values).dump(-1, ' ', true, Json::error_handler_t::replace);
  }
  EXPECT_GT(compared, 3500);
  sqlite3_close(own);
  fs::remove_all(dir);
}

// A load looks at the file without opening it: closing a descriptor of the file, its WAL or its
// shared memory would drop the locks of the connections already open, and the next one to close
// took itself for the last and deleted the WAL under the others, whose writes then went nowhere.
TEST_F(Policy, ALoadAgainLeavesTheOpenConnectionsTheirWal) {
  start({});
  ok("plugin:sql|load", {{"db", kDb}});
  const fs::path file = database_dir() / "quorva.sqlite";
  raw(file, "CREATE TABLE t (v INTEGER)");
  exec("INSERT INTO t VALUES (0)");
  ok("plugin:sql|load_and_select", {{"db", kDb}, {"selects", Json::array()}});
  for (int i = 1; i <= 20; ++i) exec("INSERT INTO t VALUES (?)", Json::array({i}));
  EXPECT_TRUE(fs::exists(file.string() + "-wal"));
  EXPECT_TRUE(fs::exists(file.string() + "-shm"));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(other, "SELECT count(*) FROM t", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 21);
  sqlite3_finalize(stmt);
  sqlite3_close(other);
}

}  // namespace
