#include "core/app_commands.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using namespace quorva::shell;
namespace fs = std::filesystem;

namespace {

// A stub xdg-open on PATH that records its arguments, one call a line.
struct AppCommandsFixture : ::testing::Test {
  fs::path root;
  std::string old_path;
  std::shared_ptr<TaskPool> pool = std::make_shared<TaskPool>(2);
  CommandRouter router{pool};
  std::unique_ptr<Host> host;
  Caller own{"main", "quorva-app://localhost", true};

  void SetUp() override {
    char tmpl[] = "/tmp/app-commands-XXXXXX";
    root = fs::canonical(g_mkdtemp(tmpl));
    fs::create_directories(root / "bin");
    std::ofstream(root / "bin/xdg-open")
        << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + (root / "opened.txt").string() + "'\n";
    fs::permissions(root / "bin/xdg-open", fs::perms::owner_all);
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (root / "bin").c_str(), 1);
    AppPaths p;
    p.home = root;
    p.data_home = root / "share";
    p.local_data = p.data = root / "share/Quorva";
    p.log = p.local_data / "logs";
    host = std::make_unique<Host>(router, p, true);
    quorva::core::register_app_commands(*host);
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(root);
  }

  std::pair<bool, Json> call(const std::string& cmd, Json args = Json::object()) {
    return router.invoke_sync(own, cmd, args);
  }
  // The children are not waited for: give them a moment to write. They run side by side, so
  // their lines come in any order; answer them sorted.
  std::string opened(size_t lines) {
    std::string text;
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(root / "opened.txt");
      text.assign((std::istreambuf_iterator<char>(in)), {});
      if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> sorted;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) sorted.push_back(line);
    std::sort(sorted.begin(), sorted.end());
    std::string out;
    for (const auto& line : sorted) out += line + "\n";
    return out;
  }
};

TEST_F(AppCommandsFixture, OpenExternalUrlChecksAndNormalises) {
  struct Case {
    std::string url;
    Json answer;
    bool ok;
  } cases[] = {
      {"HTTPS://EXAMPLE.COM", nullptr, true},
      {"mailto:someone@example.com", "scheme `mailto` is not allowed", false},
      {"javascript:alert(1)", "scheme `javascript` is not allowed", false},
      {"file:///etc/passwd", "scheme `file` is not allowed", false},
      {"example.com", "invalid url: relative URL without a base", false},
      {"https://exa mple.com", "invalid url: invalid domain character", false},
      {"http://Example.com/a/../b?x=1", nullptr, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call("open_external_url", {{"url", c.url}}), std::make_pair(c.ok, c.answer));
  EXPECT_EQ(opened(2), "1|http://example.com/b?x=1\n1|https://example.com/\n");
}

TEST_F(AppCommandsFixture, OpenPathAndLogsFolder) {
  EXPECT_EQ(call("open_path", {{"path", ""}}), std::make_pair(false, Json("path does not exist: ")));
  EXPECT_EQ(call("open_path", {{"path", "/nope/x.xlsx"}}),
            std::make_pair(false, Json("path does not exist: /nope/x.xlsx")));
  EXPECT_EQ(call("open_path", {{"path", root.string()}}), std::make_pair(true, Json(nullptr)));
  EXPECT_FALSE(fs::exists(host->paths.log));
  EXPECT_EQ(call("open_logs_folder"), std::make_pair(true, Json(nullptr)));
  EXPECT_TRUE(fs::is_directory(host->paths.log));
  EXPECT_EQ(opened(2), "1|" + root.string() + "\n1|" + host->paths.log.string() + "\n");
  EXPECT_EQ(
      call("open_path", Json::object()),
      std::make_pair(false, Json("invalid args `path` for command `open_path`: command open_path missing "
                                 "required key path")));
  // The started programs are gone and none is left to reap.
  opened(2);
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(AppCommandsFixture, MissingXdgOpenFailsEachCommand) {
  fs::remove(root / "bin/xdg-open");
  const Json failure = "xdg-open spawn failed: No such file or directory";
  EXPECT_EQ(call("open_external_url", {{"url", "https://example.com"}}), std::make_pair(false, failure));
  EXPECT_EQ(call("open_path", {{"path", root.string()}}), std::make_pair(false, failure));
  EXPECT_EQ(call("open_logs_folder"), std::make_pair(false, failure));
}

}  // namespace
