#include <gtest/gtest.h>

#include "core/single_instance.h"
#include "services/services.h"
#include "shell/log.h"

using namespace quorva::shell;

namespace {

struct SecondStartFixture : ::testing::Test {
  std::shared_ptr<TaskPool> pool = std::make_shared<TaskPool>(1);
  CommandRouter router{pool};
  Host host{router, AppPaths{}, false};
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, Json>> events;
  int presented = 0;

  void SetUp() override {
    quorva::log::set_sink([this](quorva::log::Level l, std::string_view, std::string_view m) {
      lines.push_back(std::string(quorva::log::level_name(l)) + " " + std::string(m));
    });
    router.set_event_sink([this](const std::string& n, const Json& p) { events.emplace_back(n, p); });
    host.present_window = [this] { ++presented; };
  }
  void TearDown() override { quorva::log::set_sink(nullptr); }
};

TEST_F(SecondStartFixture, NoArgumentsPresentsTheWindowOnly) {
  quorva::core::on_second_instance(host, {"/opt/quorva/quorva"}, "/home/u");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "INFO [quorva] single-instance callback: 1 argv, cwd=/home/u",
                       "INFO [quorva] single-instance argv[0]=/opt/quorva/quorva",
                       "INFO [quorva] single-instance: no quorva:// in argv (browser confirm cancelled?)",
                   }));
  EXPECT_EQ(presented, 1);
  EXPECT_TRUE(events.empty());
}

TEST_F(SecondStartFixture, EmitsTheFirstLinkAndLogsNoTokens) {
  const std::string link = "quorva://oauth/return#access_token=SECRET&refresh_token=ALSO";
  quorva::core::on_second_instance(host, {"/q", "--flag", link, "quorva://second"}, "/");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "deep-link://new-url");
  EXPECT_EQ(events[0].second, Json::array({link}));
  EXPECT_EQ(presented, 1);
  EXPECT_EQ(lines[3], "INFO [quorva] single-instance argv[2]=quorva://oauth/return#…");
  EXPECT_EQ(lines.back(),
            "INFO [quorva] single-instance: emitting deep-link://new-url for quorva://oauth/return#…");
  for (const auto& l : lines) EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
}

TEST_F(SecondStartFixture, CapitalSchemeIsNotTakenAndBadLinksWarn) {
  quorva::core::on_second_instance(host, {"/q", "QUORVA://oauth/return?code=SECRET"}, "/");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(lines[2], "INFO [quorva] single-instance argv[1]=QUORVA://oauth/return?…");
  lines.clear();
  quorva::core::on_second_instance(host, {"/q", "quorva://a b/?t=SECRET"}, "/");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(lines.back(),
            "WARN [quorva] single-instance: failed to parse quorva:// URL 'quorva://a…': invalid domain "
            "character");
  quorva::core::on_second_instance(host, {"/q", "quorva://"}, "/");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, Json::array({"quorva://"}));
}

TEST_F(SecondStartFixture, EveryArgumentOfOurSchemeIsRedactedAndLongOnesCut) {
  struct Case {
    std::string argument;
    std::string logged;
  } cases[] = {
      {"quorva:oauth/return#access_token=SECRET", "quorva:oauth/return#…"},
      {"Quorva:/oauth/return?code=SECRET", "Quorva:/oauth/return?…"},
      {"quorva://oauth/return?code=SECRET#t=SECRET", "quorva://oauth/return?…#…"},
      {"QUORVA:///oauth/return#t=SECRET", "QUORVA:///oauth/return#…"},
      {"quorva://oauth/return?state=1 with space&x=SECRET", "quorva://oauth/return?…"},
      {"quorva://oauth/return SECRET", "quorva://oauth/return…"},
      {"quorva://user:SECRET@oauth/return", "quorva://…@oauth/return"},
      {"  quorva:oauth#SECRET", "  quorva:oauth#…"},
      {"quorva:\\\\oauth\\return?SECRET", "quorva:\\\\oauth\\return?…"},
      {"/opt/quorva/quorva", "/opt/quorva/quorva"},
      {"--quorva:x", "--quorva:x"},
      {std::string(120'000, 'x'), std::string(2048, 'x') + "… (120000 bytes)"},
      {std::string(2047, 'x') + "\u044f", std::string(2047, 'x') + "… (2049 bytes)"},
  };
  for (const auto& c : cases) {
    lines.clear();
    quorva::core::on_second_instance(host, {"/q", c.argument}, "/");
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "INFO [quorva] single-instance argv[1]=" + c.logged) << c.argument.substr(0, 80);
    for (const auto& l : lines) EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
  }
}

TEST_F(SecondStartFixture, TheLatestLinkIsTheCurrentOne) {
  register_deep_link_service(host);
  const Caller own{"main", "quorva-app://localhost", true};
  quorva::core::on_second_instance(host, {"/q", "quorva://oauth/return#t=1"}, "/");
  EXPECT_EQ(router.invoke_sync(own, "plugin:deep-link|get_current", Json::object()).second,
            Json::array({"quorva://oauth/return#t=1"}));
  EXPECT_FALSE(router.invoke_sync(own, "plugin:deep-link|register", {{"protocol", "http"}}).first);
}

}  // namespace
