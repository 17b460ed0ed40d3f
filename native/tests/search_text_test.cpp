// The host's search form against the cases the page's test reads too.
#include "search_text/search_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sql_bridge/connection.h"

using quorva::sql::Connection;
using quorva::sql::ConnectionSettings;
using quorva::sql::Json;

namespace {

Json cases() {
  std::ifstream in(QUORVA_SEARCH_TEXT_CASES);
  if (!in) throw std::runtime_error("cannot read " + std::string(QUORVA_SEARCH_TEXT_CASES));
  return Json::parse(in).at("cases");
}

TEST(SearchText, FoldsAsTheCasesSay) {
  const Json all = cases();
  ASSERT_FALSE(all.empty());
  for (const auto& c : all) {
    if (c["text"].is_null()) continue;
    const auto text = c["text"].get<std::string>();
    EXPECT_EQ(quorva::sql::normalize_search_text(text), c["folded"].get<std::string>()) << text;
  }
}

// Through a connection as the bridge opens it: the function is there on every one, NULL stays NULL,
// and the planner may treat it as deterministic (an index expression accepts only such functions).
TEST(SearchText, EveryConnectionHasTheFunction) {
  const auto file = std::filesystem::temp_directory_path() / "search_text_test.sqlite";
  std::filesystem::remove(file);
  for (int round = 0; round < 2; ++round) {
    Connection db(file, ConnectionSettings{});
    for (const auto& c : cases()) {
      Json rows = Json::array();
      // Compared in SQL: the answer's text mapping is not what is under test.
      db.run("SELECT normalize_search_text(?) IS ? AS same, normalize_search_text(?) IS NULL AS none",
             Json::array({c["text"], c["folded"], c["text"]}), &rows);
      EXPECT_EQ(rows.at(0).at("same"), 1) << c.dump();
      EXPECT_EQ(rows.at(0).at("none"), c["text"].is_null() ? 1 : 0) << c.dump();
    }
  }
  // The schema is the migrations' (past the page's policy), the writes the page's.
  Connection(file, ConnectionSettings{.guarded = false})
      .exec("CREATE TABLE t (x TEXT); CREATE INDEX t_x ON t (normalize_search_text(x))");
  Connection db(file, ConnectionSettings{});
  db.exec("INSERT INTO t VALUES ('ЁЖ'), (NULL), (42)");
  Json rows = Json::array();
  db.run("SELECT normalize_search_text(x) AS f FROM t ORDER BY rowid", Json::array(), &rows);
  EXPECT_EQ(rows.dump(), R"([{"f":"ёж"},{"f":null},{"f":"42"}])");
  for (const char* tail : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + tail);
}

}  // namespace
