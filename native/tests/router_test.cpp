#include "shell/router.h"

#include <gtest/gtest.h>

using namespace quorva::shell;

namespace {

struct RouterFixture : ::testing::Test {
  std::shared_ptr<TaskPool> pool = std::make_shared<TaskPool>(2);
  CommandRouter router{pool};
  Caller own{"main", "quorva-app://localhost", true};
};

TEST_F(RouterFixture, AnswersInlineAndPoolCommands) {
  router.add("inline", RunOn::Inline, [](const Caller&, const Args& a) { return Json(a.str("x") + "!"); });
  router.add("pooled", RunOn::Pool, [](const Caller&, const Args& a) { return Json(a.integer("n") * 2); });
  EXPECT_EQ(router.invoke_sync(own, "inline", {{"x", "hi"}}), std::make_pair(true, Json("hi!")));
  EXPECT_EQ(router.invoke_sync(own, "pooled", {{"n", 21}, {"extra", true}}), std::make_pair(true, Json(42)));
}

TEST_F(RouterFixture, RefusesUnknownCommandsAndBadArguments) {
  router.add("cmd", RunOn::Inline, [](const Caller&, const Args& a) { return Json(a.str("url")); });
  struct Case {
    std::string name;
    Json args;
    std::string error;
  } cases[] = {
      {"nope", Json::object(), "command nope not found"},
      {"cmd", Json::object(), "invalid args `url` for command `cmd`: command cmd missing required key url"},
      {"cmd", {{"url", 5}}, "invalid args `url` for command `cmd`: invalid type: number, expected a string"},
      {"cmd", Json::array(), "invalid args for command `cmd`: expected an object of named arguments"},
  };
  for (const auto& c : cases) {
    auto [ok, value] = router.invoke_sync(own, c.name, c.args);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(value, Json(c.error)) << c.name;
  }
}

TEST_F(RouterFixture, HandlerFailuresBecomeTextsAndPermissionRefusalsDoNotRun) {
  int runs = 0;
  router.add("fails", RunOn::Pool, [&](const Caller&, const Args&) -> Json {
    ++runs;
    throw CommandError("thing failed: because");
  });
  EXPECT_EQ(router.invoke_sync(own, "fails", {}), std::make_pair(false, Json("thing failed: because")));
  router.set_permission_check([](const Caller& c, const std::string&) -> std::optional<std::string> {
    if (!c.own_content) return "refused";
    return std::nullopt;
  });
  Caller foreign{"main", "https://example.org", false};
  EXPECT_EQ(router.invoke_sync(foreign, "fails", {}), std::make_pair(false, Json("refused")));
  EXPECT_EQ(runs, 1);
}

}  // namespace

namespace {

TEST(ParseRequest, BoundsDepthAndSizeBeforeParsing) {
  auto nested = [](size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: parsed
  } cases[] = {
      {"at the limit", "{\"args\":" + nested(kMaxRequestDepth - 1) + "}", ""},
      {"one deeper", "{\"args\":" + nested(kMaxRequestDepth) + "}",
       "invalid request: nested deeper than 128 levels"},
      {"50,000 deep", nested(50'000), "invalid request: nested deeper than 128 levels"},
      {"brackets inside strings do not count", "{\"q\":\"" + std::string(1000, '[') + "\\\"\"}", ""},
      {"unclosed deep", std::string(50'000, '{'), "invalid request: nested deeper than 128 levels"},
      {"not JSON", "{\"cmd\":", "invalid request: not JSON"},
  };
  for (const auto& c : cases) {
    std::string error;
    Json v = parse_request(c.text, error);
    EXPECT_EQ(v.is_discarded(), !c.error.empty()) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  std::string error;
  std::string big(kMaxRequestBytes + 1, ' ');
  EXPECT_TRUE(parse_request(big, error).is_discarded());
  EXPECT_EQ(error, "invalid request: larger than 384 MiB");
}

}  // namespace
