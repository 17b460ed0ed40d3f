#include "core/logging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>

using namespace quorva::core;
namespace fs = std::filesystem;

namespace {

// 2025-01-15 09:05:00 UTC
constexpr long long kNow = 1736931900;

struct LogFolder : ::testing::Test {
  fs::path root =
      fs::temp_directory_path() / ("quorva-log-test-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path folder = root / "logs";
  long long now = kNow;

  void SetUp() override { fs::remove_all(root); }
  void TearDown() override { fs::remove_all(root); }

  RotatingLogFile make() {
    return RotatingLogFile(folder, "quorva", kMaxLogFileBytes, [this] { return now; });
  }
  void prefill(std::uintmax_t bytes) {
    fs::create_directories(folder);
    { std::ofstream(folder / "quorva.log") << 'x'; }
    fs::resize_file(folder / "quorva.log", bytes);
  }
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
  }
  std::uintmax_t size(const std::string& name) const { return fs::file_size(folder / name); }
};

TEST_F(LogFolder, AFullFileIsRotatedAtStartAndOneByteLessIsNot) {
  prefill(kMaxLogFileBytes - 1);
  { make().open(); }
  EXPECT_EQ(files(), std::set<std::string>{"quorva.log"});
  EXPECT_EQ(size("quorva.log"), kMaxLogFileBytes - 1);

  prefill(kMaxLogFileBytes);
  { make().open(); }
  EXPECT_EQ(files(), (std::set<std::string>{"quorva.log", "quorva_2025-01-15_09-05-00.log"}));
  EXPECT_EQ(size("quorva.log"), 0u);
  EXPECT_EQ(size("quorva_2025-01-15_09-05-00.log"), kMaxLogFileBytes);
}

TEST_F(LogFolder, AWriteEndingAtTheLimitStaysAndTheNextOneRotates) {
  prefill(100);
  auto log = make();
  log.open();
  log.write(std::string(kMaxLogFileBytes - 100, 'a'));
  EXPECT_EQ(files(), std::set<std::string>{"quorva.log"});
  EXPECT_EQ(size("quorva.log"), kMaxLogFileBytes);
  log.write("b\n");
  EXPECT_EQ(size("quorva_2025-01-15_09-05-00.log"), kMaxLogFileBytes);
  EXPECT_EQ(size("quorva.log"), 2u);
}

TEST_F(LogFolder, AnOverlongFirstWriteIntoAnEmptyFileIsNeverSplit) {
  auto log = make();
  log.open();
  log.write(std::string(kMaxLogFileBytes + 10, 'z'));
  EXPECT_EQ(files(), std::set<std::string>{"quorva.log"});
  EXPECT_EQ(size("quorva.log"), kMaxLogFileBytes + 10);
}

TEST_F(LogFolder, RotationsInOneSecondMoveTheOlderFileAside) {
  auto log = make();
  log.open();
  std::string line(kMaxLogFileBytes, 'a');
  log.write(line);
  log.write("first\n");                           // rotates the full file
  log.write(std::string(kMaxLogFileBytes, 'b'));  // rotates again within the same second
  log.write("third\n");                           // and once more
  EXPECT_EQ(files(), (std::set<std::string>{"quorva.log", "quorva_2025-01-15_09-05-00.log",
                                            "quorva_2025-01-15_09-05-00.log.bak",
                                            "quorva_2025-01-15_09-05-00.log.bak.bak"}));
  // Newest under the time-stamped name, each older one a ".bak" further.
  std::ifstream bak(folder / "quorva_2025-01-15_09-05-00.log.bak");
  std::string text((std::istreambuf_iterator<char>(bak)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "first\n");
  EXPECT_EQ(size("quorva_2025-01-15_09-05-00.log"), kMaxLogFileBytes);
  EXPECT_EQ(size("quorva_2025-01-15_09-05-00.log.bak.bak"), kMaxLogFileBytes);
  EXPECT_EQ(size("quorva.log"), 6u);

  now += 1;
  log.write(std::string(kMaxLogFileBytes, 'c'));
  EXPECT_TRUE(files().count("quorva_2025-01-15_09-05-01.log"));
}

TEST_F(LogFolder, AFreshFolderAndFileAreTheUsersOnly) {
  make().open();
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / "quorva.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFolder, TheServiceWritesInfoAndAboveToFileThenOutput) {
  std::FILE* out = std::tmpfile();
  install_log_service(folder, out);
  quorva::log::info("single-instance callback: 2 argv, cwd=/home/user");
  quorva::log::write(quorva::log::Level::Debug, "quorva_desktop_lib", "dropped");
  quorva::log::write(quorva::log::Level::Trace, "quorva_desktop_lib", "dropped");
  quorva::log::write(quorva::log::Level::Warn, "webview", "kept");
  quorva::log::set_sink(nullptr);

  std::ifstream in(folder / "quorva.log");
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::rewind(out);
  std::string console;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, out)) console.append(buf, n);
  std::fclose(out);

  EXPECT_EQ(file, console);
  std::regex line(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[quorva_desktop_lib\]\[INFO\] \[quorva\] single-instance callback: 2 argv, cwd=/home/user
\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[webview\]\[WARN\] kept
)");
  EXPECT_TRUE(std::regex_match(file, line)) << file;
}

}  // namespace

namespace {

TEST(LogRedaction, EveryLineLosesTokensAndCredentials) {
  struct Case {
    std::string message;
    std::string kept;
  } cases[] = {
      {"deep link quorva://oauth/return#access_token=secret", "deep link quorva://oauth/return#…"},
      {"QUORVA://oauth/return?code=1#t=2 opened", "QUORVA://oauth/return?…#… opened"},
      {"quorva://oauth/return", "quorva://oauth/return"},
      {"bad link 'quorva://a b/?code=9' refused", "bad link 'quorva://a b/?…' refused"},
      {"GET https://user:pa55@api.example.org/v1?x=1 failed", "GET https://…@api.example.org/v1?x=1 failed"},
      {"proxy http://token@10.0.0.1:8080/", "proxy http://…@10.0.0.1:8080/"},
      {"https://example.org/a@b stays", "https://example.org/a@b stays"},
      {"Authorization: Bearer eyJhbGciOi.J9-x_y+z/w== sent", "Authorization: Bearer … sent"},
      {"bearer abc", "bearer …"},
      {"unbearer abc", "unbearer abc"},
      {"emitting deep-link://new-url for quorva://x?y", "emitting deep-link://new-url for quorva://x?…"},
      {"no urls here: a:b c://", "no urls here: a:b c://"},
      {"return quorva:oauth/return#access_token=SECRET", "return quorva:oauth/return#…"},
      {"Quorva:/oauth/return?code=SECRET&x=1", "Quorva:/oauth/return?…"},
      {"notquorva:x?y", "notquorva:x?y"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(quorva::log::redact(c.message), c.kept) << c.message;
}

TEST_F(LogFolder, ThePagesLinesAreRedactedToo) {
  std::FILE* out = std::tmpfile();
  install_log_service(folder, out);
  quorva::log::write(quorva::log::Level::Error, "webview", "sign-in failed for https://me:hunter2@x.org");
  quorva::log::set_sink(nullptr);
  std::fclose(out);
  std::ifstream in(folder / "quorva.log");
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file.find("hunter2"), std::string::npos) << file;
  EXPECT_NE(file.find("https://…@x.org"), std::string::npos) << file;
}

}  // namespace

namespace {

// A line break, an escape sequence or a bell in any logged text (the page's message and
// location, a second start's arguments and folder) wrote a line of its own into the log or
// reached a terminal raw.
TEST_F(LogFolder, ControlCharactersInAnyLoggedTextStayInTheirLine) {
  std::FILE* out = std::tmpfile();
  install_log_service(folder, out);
  struct Case {
    std::string target;
    std::string message;
    std::string line;  // what follows the time stamp
  } cases[] = {
      {"webview", "ok\n[2025-01-01][00:00:00][quorva_desktop_lib][INFO] [quorva] forged",
       "[webview][INFO] ok\\n[2025-01-01][00:00:00][quorva_desktop_lib][INFO] [quorva] forged"},
      {"webview", "a\rb\r\nc", "[webview][INFO] a\\rb\\r\\nc"},
      {"webview", "\x1b[2J\x1b]0;title\x07 bell", "[webview][INFO] \\x1b[2J\\x1b]0;title\\x07 bell"},
      {"webview", std::string("nul\0tab\tdel\x7f", 12), "[webview][INFO] nul\\x00tab\\tdel\\x7f"},
      // C1 controls (CSI among them) and bytes that are not UTF-8; other text stays as it is.
      {"webview",
       "c1 \xc2\x9b"
       "31m \xc2\x85 raw \x9b\xff ок",
       "[webview][INFO] c1 \\u009b31m \\u0085 raw \\x9b\\xff ок"},
      {"webview:app.ts\n[forged]", "location", "[webview:app.ts\\n[forged]][INFO] location"},
      {"quorva_desktop_lib", "[quorva] single-instance callback: 1 argv, cwd=/home/u/\nforged\x1b",
       "[quorva_desktop_lib][INFO] [quorva] single-instance callback: 1 argv, cwd=/home/u/\\nforged\\x1b"},
      {"quorva_desktop_lib", "[quorva] single-instance argv[0]=" + quorva::log::argument("--x\n[forged]"),
       "[quorva_desktop_lib][INFO] [quorva] single-instance argv[0]=--x\\n[forged]"},
  };
  for (const auto& c : cases) quorva::log::write(quorva::log::Level::Info, c.target, c.message);
  quorva::log::set_sink(nullptr);
  std::fclose(out);
  std::ifstream in(folder / "quorva.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    // "[YYYY-MM-DD][HH:MM:SS]" comes first.
    EXPECT_EQ(lines[i].substr(22), cases[i].line) << i;
  }
}

// The log had no size limit: the page's messages were not cut and rotated files never removed
// (1.44 GB in 255 files in a minute, kept across restarts).
TEST_F(LogFolder, TheLogFolderStaysBoundedWhateverThePageWrites) {
  fs::create_directories(folder);
  // An earlier run's leftovers: the start keeps the newest.
  for (int i = 0; i < 20; ++i) {
    const fs::path old = folder / ("quorva_2025-01-0" + std::to_string(1 + i % 9) + "_00-00-0" +
                                   std::to_string(i / 9) + ".log");
    std::ofstream(old) << i;
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(100 - i));
  }
  std::ofstream(folder / "notes.txt") << "the user's";
  std::FILE* out = std::tmpfile();
  install_log_service(folder, out);
  const std::string huge(kMaxLogFileBytes, 'p'), target = "webview:" + huge;
  // About 34 MB of lines as cut: seven rotations.
  for (int i = 0; i < 2000; ++i) quorva::log::write(quorva::log::Level::Error, target, huge);
  quorva::log::write(quorva::log::Level::Error, "webview", std::string(16383, 'x') + "ок");
  quorva::log::set_sink(nullptr);
  std::fclose(out);
  std::uintmax_t total = 0;
  size_t rotated = 0;
  for (const auto& name : files()) {
    if (!name.starts_with("quorva")) continue;
    total += size(name);
    rotated += name.starts_with("quorva_");
  }
  EXPECT_TRUE(files().count("notes.txt"));
  EXPECT_EQ(rotated, kMaxRotatedLogFiles);
  // Each line: its stamp, a target of 256 bytes, a message of 16 KiB, and the notes of their sizes.
  EXPECT_LE(total, (kMaxRotatedLogFiles + 1) * kMaxLogFileBytes);
  std::ifstream in(folder / "quorva.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().substr(22), "[webview:" + std::string(248, 'p') + "… (5242888 bytes)][ERROR] " +
                                          std::string(16384, 'p') + "… (5242880 bytes)");
  // Never cut inside a character: the "о" across the 16,384th byte goes whole.
  EXPECT_EQ(lines.back().substr(22), "[webview][ERROR] " + std::string(16383, 'x') + "… (16387 bytes)");
}

// Our own links keep no query or fragment, however the `?` or `#` is written.
TEST(LogRedaction, PercentEncodedQueryAndFragmentOfOurLinksAreRedacted) {
  struct Case {
    std::string message;
    std::string kept;
  } cases[] = {
      {"quorva://oauth/return%3Fcode%3DSECRET", "quorva://oauth/return?…"},
      {"quorva://oauth/return%3fcode=SECRET", "quorva://oauth/return?…"},
      {"link quorva://oauth/return%23access_token=SECRET done", "link quorva://oauth/return#… done"},
      {"quorva:oauth/return%23access_token=SECRET", "quorva:oauth/return#…"},
      {"quorva://oauth/return%3Fcode=1%23t=2", "quorva://oauth/return?…#…"},
      {"https://example.org/a%3Fb stays", "https://example.org/a%3Fb stays"},
      // Written percent-encoded whole, as a link inside another link's query is.
      {"next=quorva%3A%2F%2Foauth%2Freturn%3Fcode%3DSECRET", "next=quorva%3A%2F%2Foauth%2Freturn?…"},
      {"QUORVA%3a%2F%2Fx%23access_token%3DSECRET end", "QUORVA%3a%2F%2Fx#… end"},
      // A token after a tab.
      {"Authorization: Bearer\tSECRET", "Authorization: Bearer\t…"},
      {"Bearer \t SECRET sent", "Bearer \t … sent"},
  };
  for (const auto& c : cases) EXPECT_EQ(quorva::log::redact(c.message), c.kept) << c.message;
  EXPECT_EQ(quorva::log::argument("quorva://oauth/return%3Fcode%3DSECRET"), "quorva://oauth/return?…");
  EXPECT_EQ(quorva::log::argument("quorva://oauth/return%23access_token=SECRET"), "quorva://oauth/return#…");
  EXPECT_EQ(quorva::log::argument("quorva://oauth/return%3Fcode=1%23t=2"), "quorva://oauth/return?…#…");
}

}  // namespace
