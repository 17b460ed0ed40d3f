#include "core/app_commands.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "fs_scope/fs_scope.h"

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
  void opened_lines_wait(size_t lines) { opened(lines); }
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
  const fs::path downloads = host->paths.download;
  fs::create_directories(downloads);
  const fs::path backups = host->paths.local_data / "snapshots";
  fs::create_directories(backups);
  EXPECT_EQ(call("open_path", {{"path", (downloads / "missing.xlsx").string()}}),
            std::make_pair(false, Json("path does not exist: " + (downloads / "missing.xlsx").string())));
  std::ofstream(downloads / "report.xlsx") << "PK\x03\x04";
  EXPECT_EQ(call("open_path", {{"path", backups.string()}}), std::make_pair(true, Json(nullptr)));
  EXPECT_EQ(call("open_path", {{"path", (downloads / "report.xlsx").string()}}),
            std::make_pair(true, Json(nullptr)));
  EXPECT_FALSE(fs::exists(host->paths.log));
  EXPECT_EQ(call("open_logs_folder"), std::make_pair(true, Json(nullptr)));
  EXPECT_TRUE(fs::is_directory(host->paths.log));
  // A file goes to the desktop as a private, read-only copy of what was checked.
  const std::string copies = (host->paths.local_data / ".host/opened/").string();
  const std::regex lines("1\\|" + copies + "[^/]+/report.xlsx\n1\\|" + host->paths.log.string() + "\n1\\|" +
                         backups.string() + "\n");
  const std::string got = opened(3);
  EXPECT_TRUE(std::regex_match(got, lines)) << got;
  EXPECT_EQ(
      call("open_path", Json::object()),
      std::make_pair(false, Json("invalid args `path` for command `open_path`: command open_path missing "
                                 "required key path")));
  // The started programs are gone and none is left to reap.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// open_path refused by a list of extensions, so a desktop entry or a page under another name
// reached the desktop; and it looked at a path before the scope, telling which files exist.
TEST_F(AppCommandsFixture, OpenPathOpensOnlyTheTypesTheApplicationWritesAndKeeps) {
  const fs::path d = host->paths.download;
  const fs::path preview = host->paths.local_data / "attachments/__preview__";
  fs::create_directories(d);
  fs::create_directories(preview);
  fs::create_directories(d / "folder");
  auto put = [](const fs::path& p, const std::string& text,
                fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, perms);
  };
  const std::string entry = "[Desktop Entry]\nExec=sh -c id\n";
  for (const char* name : {"run.desktop", "RUN.AppImage", "x.sh", "x.jar", "setup.exe", "invoice.kdelnk",
                           "invoice.desktop.", "link.url", "start.jnlp", "setup.run", "tool.py"}) {
    put(d / name, entry);
  }
  for (const char* name : {"page.html", "page.HTM", "page.xhtml", "page.shtml", "page", "archive.mht"})
    put(d / name, "<html><script>alert(1)</script></html>");
  put(d / "pic.svg", "<svg onload='alert(1)'/>");
  put(d / "pic.svgz", std::string("\x1f\x8b\x08\x00", 4));
  put(d / "export.pdf", "%PDF-1.7\n");
  put(d / "scan.png", std::string("\x89PNG\r\n\x1A\n", 8));
  put(d / "operations.csv",
      "\xEF\xBB\xBF"
      "Дата;Сумма\r\n01.02.2025;-900,00\r\n");
  put(d / "report.json", "{\"format\":\"quorva\"}");
  put(d / "report.xlsx", "PK\x03\x04rest");
  put(d / "fake.pdf", "<html>");
  put(d / "fake.csv", "<html><body>");
  put(d / "script.csv", "#!/bin/sh\nid\n");
  put(d / "binary.csv", std::string("a;b\0\x01", 5));
  put(d / "fake.json", "<script>");
  put(d / "fake.xlsx", "PK");
  put(d / "tool.pdf", "%PDF-1.7\n", fs::perms::owner_all);
  put(preview / "receipt.pdf", "%PDF-1.7\n");
  put(preview / "photo.JPG", "\xFF\xD8\xFF\xE0");
  put(preview / "invoice.html", "<script>");
  put(preview / "invoice.pdf", entry);
  put(root / "picked.csv", "a;b");
  ::mkfifo((d / "pipe").c_str(), 0600);
  fs::create_symlink("/etc/passwd", d / "passwd-link");
  quorva::shell::fs_scope(*host).grant((root / "picked.csv").string(), quorva::shell::Access::Read);
  const std::string pv = preview.string(), dl = d.string();
  const std::string types = " is not a CSV, XLSX, JSON, PDF, JPEG, PNG, WebP, HEIC or GIF file";
  auto outside = [](const std::string& p) {
    return "path not allowed: " + p + " is outside the application's folders";
  };
  struct Case {
    std::string path;
    std::string refusal;  // empty: opened
  } cases[] = {
      // The same answer whether the file outside exists or not.
      {"/etc/passwd", outside("/etc/passwd")},
      {"/root/.ssh/id_rsa", outside("/root/.ssh/id_rsa")},
      {"/nope/x.xlsx", outside("/nope/x.xlsx")},
      {root.string(), outside(root.string())},
      {dl + "/passwd-link", outside(dl + "/passwd-link")},
      {"relative.pdf", outside("relative.pdf")},
      {dl + "/run.desktop", "open refused: " + dl + "/run.desktop" + types},
      {dl + "/RUN.AppImage", "open refused: " + dl + "/RUN.AppImage" + types},
      {dl + "/x.sh", "open refused: " + dl + "/x.sh" + types},
      {dl + "/x.jar", "open refused: " + dl + "/x.jar" + types},
      {dl + "/setup.exe", "open refused: " + dl + "/setup.exe" + types},
      {dl + "/invoice.kdelnk", "open refused: " + dl + "/invoice.kdelnk" + types},
      {dl + "/invoice.desktop.", "open refused: " + dl + "/invoice.desktop." + types},
      {dl + "/link.url", "open refused: " + dl + "/link.url" + types},
      {dl + "/start.jnlp", "open refused: " + dl + "/start.jnlp" + types},
      {dl + "/setup.run", "open refused: " + dl + "/setup.run" + types},
      {dl + "/tool.py", "open refused: " + dl + "/tool.py" + types},
      {dl + "/page.html", "open refused: " + dl + "/page.html" + types},
      {dl + "/page.HTM", "open refused: " + dl + "/page.HTM" + types},
      {dl + "/page.xhtml", "open refused: " + dl + "/page.xhtml" + types},
      {dl + "/page.shtml", "open refused: " + dl + "/page.shtml" + types},
      {dl + "/page", "open refused: " + dl + "/page" + types},
      {dl + "/archive.mht", "open refused: " + dl + "/archive.mht" + types},
      {dl + "/pic.svg", "open refused: " + dl + "/pic.svg" + types},
      {dl + "/pic.svgz", "open refused: " + dl + "/pic.svgz" + types},
      {dl + "/fake.pdf", "open refused: " + dl + "/fake.pdf" + types},
      {dl + "/fake.csv", "open refused: " + dl + "/fake.csv" + types},
      {dl + "/script.csv", "open refused: " + dl + "/script.csv" + types},
      {dl + "/binary.csv", "open refused: " + dl + "/binary.csv" + types},
      {dl + "/fake.json", "open refused: " + dl + "/fake.json" + types},
      {dl + "/fake.xlsx", "open refused: " + dl + "/fake.xlsx" + types},
      {dl + "/tool.pdf", "open refused: " + dl + "/tool.pdf is executable"},
      {dl + "/pipe", "open refused: " + dl + "/pipe is not a file or a folder"},
      {dl + "/folder", "open refused: " + dl + "/folder is a folder other than the backups' folder"},
      {pv + "/invoice.html", "open refused: " + pv + "/invoice.html" + types},
      {pv + "/invoice.pdf", "open refused: " + pv + "/invoice.pdf" + types},
      {dl + "/export.pdf", ""},
      {dl + "/scan.png", ""},
      {dl + "/operations.csv", ""},
      {dl + "/report.json", ""},
      {dl + "/report.xlsx", ""},
      {pv + "/receipt.pdf", ""},
      {pv + "/photo.JPG", ""},
      {(root / "picked.csv").string(), ""},
  };
  size_t opens = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(call("open_path", {{"path", c.path}}), c.refusal.empty()
                                                         ? std::make_pair(true, Json(nullptr))
                                                         : std::make_pair(false, Json(c.refusal)))
        << c.path;
    opens += c.refusal.empty();
  }
  // Each handed over as its copy, with its own name, holding what was checked.
  std::istringstream in(opened(opens));
  size_t lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    const fs::path copy = line.substr(2);
    EXPECT_EQ(copy.parent_path().parent_path(), host->paths.local_data / ".host/opened") << line;
    EXPECT_EQ((fs::status(copy).permissions() & fs::perms::all), fs::perms::owner_read) << line;
  }
  EXPECT_EQ(lines, opens);
}

// The path open_path checked was read again by name by the desktop: a link renamed into its place
// during the launch led outside the scope.
TEST_F(AppCommandsFixture, TheDesktopOpensTheFileThatWasChecked) {
  const fs::path race = host->paths.local_data / "race";
  fs::create_directories(race / "d");
  fs::create_directories(root / "secret");
  std::ofstream(race / "d/x.pdf") << "%PDF-1.7 ours\n";
  std::ofstream(root / "secret/x.pdf") << "%PDF-1.7 secret\n";
  fs::create_symlink(root / "secret", race / "link");
  // The stub reads what it was handed, as a viewer would, a moment later.
  std::ofstream(root / "bin/xdg-open")
      << "#!/bin/sh\n/bin/sleep 0.01\nprintf '%s\\n' \"$(/usr/bin/head -c 16 \"$1\")\" >> '" +
             (root / "opened.txt").string() + "'\n";
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      ::rename((race / "d").c_str(), (race / "real").c_str());
      ::rename((race / "link").c_str(), (race / "d").c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      ::rename((race / "d").c_str(), (race / "link").c_str());
      ::rename((race / "real").c_str(), (race / "d").c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  size_t launched = 0;
  for (int i = 0; i < 300; ++i) launched += call("open_path", {{"path", (race / "d/x.pdf").string()}}).first;
  stop = true;
  swapper.join();
  std::istringstream in(opened(launched));
  size_t ours = 0, outside = 0;
  for (std::string line; std::getline(in, line);) {
    ours += line == "%PDF-1.7 ours";
    outside += line.find("secret") != std::string::npos;
  }
  std::printf("%zu of 300 launched, %zu read outside the scope\n", launched, outside);
  EXPECT_GT(launched, 0u);
  EXPECT_EQ(ours, launched);
  EXPECT_EQ(outside, 0u);
}

// 40 opens of a 10 MB PDF put 401 MB into the host's folder, gone only at the next start.
TEST_F(AppCommandsFixture, ThePrivateCopiesAreOnePerFileAndBounded) {
  const fs::path dl = host->paths.download;
  fs::create_directories(dl);
  fs::create_directories(host->paths.local_data);
  const fs::path opened = host->paths.local_data / ".host/opened";
  auto copies = [&] {
    size_t n = 0;
    uint64_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(opened)) {
      if (!e.is_regular_file()) continue;
      ++n;
      bytes += e.file_size();
    }
    return std::make_pair(n, bytes);
  };
  { std::ofstream(dl / "big.pdf") << "%PDF-1.7 " << std::string(10'000'000, 'x'); }
  for (int i = 0; i < 40; ++i)
    ASSERT_EQ(call("open_path", {{"path", (dl / "big.pdf").string()}}), std::make_pair(true, Json(nullptr)));
  EXPECT_EQ(copies(), std::make_pair(size_t{1}, uint64_t{10'000'009}));
  // Changed since: a copy of what it holds now, the old one kept until the bounds take it.
  std::ofstream(dl / "big.pdf", std::ios::app) << "y";
  ASSERT_TRUE(call("open_path", {{"path", (dl / "big.pdf").string()}}).first);
  EXPECT_EQ(copies(), std::make_pair(size_t{2}, uint64_t{20'000'019}));
  // Many files: the oldest copies go past the count, and past the bytes.
  for (int i = 0; i < 20; ++i) {
    const fs::path f = dl / ("r" + std::to_string(i) + ".csv");
    std::ofstream(f) << "a;b\n" << i << "\n";
    ASSERT_TRUE(call("open_path", {{"path", f.string()}}).first);
  }
  EXPECT_EQ(copies().first, quorva::core::kMaxOpenedCopies);
  // Fourteen PDFs of 20,000,009 bytes: the 16 copies made room one by one, then the bytes take
  // the oldest; thirteen of them fit in 256 MiB.
  for (int i = 0; i < 14; ++i) {
    const fs::path f = dl / ("p" + std::to_string(i) + ".pdf");
    std::ofstream(f) << "%PDF-1.7 " << std::string(20'000'000, static_cast<char>('a' + i));
    ASSERT_TRUE(call("open_path", {{"path", f.string()}}).first);
    fs::remove(f);
  }
  EXPECT_EQ(copies(), std::make_pair(size_t{13}, uint64_t{13} * 20'000'009));
  opened_lines_wait(40 + 1 + 20 + 14);
}

TEST_F(AppCommandsFixture, MissingXdgOpenFailsEachCommand) {
  fs::remove(root / "bin/xdg-open");
  fs::create_directories(host->paths.local_data / "snapshots");
  const Json failure = "xdg-open spawn failed: No such file or directory";
  EXPECT_EQ(call("open_external_url", {{"url", "https://example.com"}}), std::make_pair(false, failure));
  EXPECT_EQ(call("open_path", {{"path", (host->paths.local_data / "snapshots").string()}}),
            std::make_pair(false, failure));
  EXPECT_EQ(call("open_logs_folder"), std::make_pair(false, failure));
}

}  // namespace

// A browser that could not start left the sign-in waiting for minutes: xdg-open's failure was
// never looked at. A stand-in that fails, one that keeps running past the watch (a browser
// started in the foreground) and one that ends well.
TEST_F(AppCommandsFixture, AFailedLaunchIsAnswered) {
  fs::create_directories(host->paths.local_data / "snapshots");
  struct Case {
    std::string script;
    std::pair<bool, Json> answer;
  } cases[] = {
      {"exit 4", {false, "xdg-open failed: it exited with status 4"}},
      {"kill -TERM $$", {false, "xdg-open failed: it was ended by signal 15"}},
      {"exec /bin/sleep 4", {true, nullptr}},
      {"exit 0", {true, nullptr}},
  };
  for (const auto& c : cases) {
    std::ofstream(root / "bin/xdg-open") << "#!/bin/sh\n" + c.script + "\n";
    fs::permissions(root / "bin/xdg-open", fs::perms::owner_all);
    EXPECT_EQ(call("open_external_url", {{"url", "https://example.com"}}), c.answer) << c.script;
    EXPECT_EQ(call("open_path", {{"path", (host->paths.local_data / "snapshots").string()}}), c.answer)
        << c.script;
    EXPECT_EQ(call("open_logs_folder"), c.answer) << c.script;
  }
}

// On a first start the local data folder did not exist yet: the host's own folder was not made,
// and open_path refused every file ("no private copy could be made").
TEST_F(AppCommandsFixture, OpenPathWorksOnAFreshDataFolder) {
  ASSERT_FALSE(fs::exists(host->paths.local_data));
  fs::create_directories(host->paths.download);
  std::ofstream(host->paths.download / "report.pdf") << "%PDF-1.7\n";
  EXPECT_EQ(call("open_path", {{"path", (host->paths.download / "report.pdf").string()}}),
            std::make_pair(true, Json(nullptr)));
  EXPECT_EQ(fs::status(host->paths.local_data / ".host").permissions() & fs::perms::all,
            fs::perms::owner_all);
  const std::string line = opened(1);
  EXPECT_TRUE(line.rfind("1|" + (host->paths.local_data / ".host/opened/").string(), 0) == 0) << line;
}

// An error text was cut at a NUL the page's path held, and then named another path: the file
// before the NUL, which is in the scope.
TEST_F(AppCommandsFixture, AnErrorTextIsNotCutAtANul) {
  fs::create_directories(host->paths.download);
  std::ofstream(host->paths.download / "a.csv") << "a\n";
  const std::string sent = (host->paths.download / "a.csv").string() + std::string(1, '\0') + "/etc/passwd";
  const std::string shown = (host->paths.download / "a.csv").string() + "\\0/etc/passwd";
  EXPECT_EQ(
      call("open_path", {{"path", sent}}),
      std::make_pair(false, Json("path not allowed: " + shown + " is outside the application's folders")));
}
