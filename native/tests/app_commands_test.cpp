#include "core/app_commands.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "shell/services/fs_scope.h"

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
    p.download = root / "Downloads";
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
  const fs::path downloads = host->paths.download;
  fs::create_directories(downloads);
  std::ofstream(downloads / "report.xlsx") << "PK";
  EXPECT_EQ(call("open_path", {{"path", downloads.string()}}), std::make_pair(true, Json(nullptr)));
  EXPECT_EQ(call("open_path", {{"path", (downloads / "report.xlsx").string()}}),
            std::make_pair(true, Json(nullptr)));
  EXPECT_FALSE(fs::exists(host->paths.log));
  EXPECT_EQ(call("open_logs_folder"), std::make_pair(true, Json(nullptr)));
  EXPECT_TRUE(fs::is_directory(host->paths.log));
  EXPECT_EQ(opened(3), "1|" + downloads.string() + "\n1|" + (downloads / "report.xlsx").string() + "\n1|" +
                           host->paths.log.string() + "\n");
  EXPECT_EQ(
      call("open_path", Json::object()),
      std::make_pair(false, Json("invalid args `path` for command `open_path`: command open_path missing "
                                 "required key path")));
  // The started programs are gone and none is left to reap.
  opened(3);
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(AppCommandsFixture, OpenPathRefusesWhatLiesOutsideTheScopeOrWouldRun) {
  const fs::path d = host->paths.download;
  const fs::path preview = host->paths.local_data / "attachments/__preview__";
  fs::create_directories(d);
  fs::create_directories(preview);
  auto put = [](const fs::path& p, const std::string& text,
                fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(p) << text;
    fs::permissions(p, perms);
  };
  for (const char* name :
       {"run.desktop", "RUN.AppImage", "x.sh", "x.jar", "setup.exe", "page.html", "page.HTM", "pic.svg"}) {
    put(d / name, "[Desktop Entry]\nExec=sh -c id\n");
  }
  put(d / "tool", "#!/bin/sh\n", fs::perms::owner_all);
  put(preview / "receipt.pdf", "%PDF-1.7\n");
  put(preview / "photo.JPG", "\xFF\xD8\xFF\xE0");
  put(preview / "invoice.html", "<script>");
  put(preview / "invoice.pdf", "[Desktop Entry]\nExec=sh -c id\n");
  put(root / "picked.csv", "a;b");
  ::mkfifo((d / "pipe").c_str(), 0600);
  fs::create_symlink("/etc/passwd", d / "passwd-link");
  quorva::shell::fs_scope(*host).grant((root / "picked.csv").string(), quorva::shell::Access::Read);
  const std::string pv = preview.string(), dl = d.string();
  struct Case {
    std::string path;
    std::string refusal;  // empty: opened
  } cases[] = {
      {"/etc/passwd", "path not allowed: /etc/passwd is outside the application's folders"},
      {"/usr/bin/sh", "path not allowed: /usr/bin/sh is outside the application's folders"},
      {root.string(), "path not allowed: " + root.string() + " is outside the application's folders"},
      {dl + "/passwd-link", "path not allowed: " + dl + "/passwd-link is outside the application's folders"},
      {dl + "/run.desktop", "open refused: " + dl + "/run.desktop is a .desktop file"},
      {dl + "/RUN.AppImage", "open refused: " + dl + "/RUN.AppImage is a .appimage file"},
      {dl + "/x.sh", "open refused: " + dl + "/x.sh is a .sh file"},
      {dl + "/x.jar", "open refused: " + dl + "/x.jar is a .jar file"},
      {dl + "/setup.exe", "open refused: " + dl + "/setup.exe is a .exe file"},
      {dl + "/page.html", "open refused: " + dl + "/page.html is a .html file"},
      {dl + "/page.HTM", "open refused: " + dl + "/page.HTM is a .htm file"},
      {dl + "/pic.svg", "open refused: " + dl + "/pic.svg is a .svg file"},
      {dl + "/tool", "open refused: " + dl + "/tool is executable"},
      {dl + "/pipe", "open refused: " + dl + "/pipe is not a file or a folder"},
      {pv + "/invoice.html",
       "open refused: " + pv + "/invoice.html is not a PDF, JPEG, PNG, WebP, HEIC or GIF file"},
      {pv + "/invoice.pdf",
       "open refused: " + pv + "/invoice.pdf is not a PDF, JPEG, PNG, WebP, HEIC or GIF file"},
      {pv + "/receipt.pdf", ""},
      {pv + "/photo.JPG", ""},
      {(root / "picked.csv").string(), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("open_path", {{"path", c.path}}), c.refusal.empty()
                                                         ? std::make_pair(true, Json(nullptr))
                                                         : std::make_pair(false, Json(c.refusal)))
        << c.path;
  }
  EXPECT_EQ(opened(3),
            "1|" + (root / "picked.csv").string() + "\n1|" + pv + "/photo.JPG\n1|" + pv + "/receipt.pdf\n");
}

TEST_F(AppCommandsFixture, MissingXdgOpenFailsEachCommand) {
  fs::remove(root / "bin/xdg-open");
  fs::create_directories(host->paths.local_data);
  const Json failure = "xdg-open spawn failed: No such file or directory";
  EXPECT_EQ(call("open_external_url", {{"url", "https://example.com"}}), std::make_pair(false, failure));
  EXPECT_EQ(call("open_path", {{"path", host->paths.local_data.string()}}), std::make_pair(false, failure));
  EXPECT_EQ(call("open_logs_folder"), std::make_pair(false, failure));
}

}  // namespace
