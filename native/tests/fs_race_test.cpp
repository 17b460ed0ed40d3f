// A symbolic link swapped in between the scope check and the open must never let a page command
// reach past the scope. A folder inside the download folder and a link beside it that leads
// outside trade names all the time (the page can do the same with plugin:fs|rename), while
// the file commands work on a file inside the folder.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "fs_scope/fs_scope.h"
#include "services/services.h"

using namespace quorva::shell;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so a name missing in the middle of a swap
// does not compare equal to OUTSIDE.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct RaceFixture : ::testing::TestWithParam<bool> {
  fs::path root;
  AppPaths paths;
  std::shared_ptr<TaskPool> pool = std::make_shared<TaskPool>(4);
  CommandRouter router{pool};
  std::unique_ptr<Host> host;
  Caller own{"main", "quorva-app://localhost", true};
  fs::path outside, inside, link, spare;
  int inside_fd = -1;  // the real inside folder, wherever its name is at the moment
  std::atomic<bool> stop{false};
  std::thread racer;

  void SetUp() override {
    // The switch is set before the host and the threads start, and TearDown sets it back to true
    // because it is not part of the host.
    use_openat2(GetParam());
    char tmpl[] = "/tmp/fs-race-XXXXXX";
    root = fs::canonical(g_mkdtemp(tmpl));
    paths.home = root / "home";
    paths.local_data = paths.data = paths.home / ".local/share/Quorva";
    paths.config = paths.home / ".config/Quorva";
    paths.cache = paths.home / ".cache/Quorva";
    paths.log = paths.local_data / "logs";
    paths.download = paths.home / "Downloads";
    for (const auto& p : {paths.local_data, paths.download}) fs::create_directories(p);
    outside = root / "outside";
    fs::create_directories(outside);
    // Seven bytes here against six in the inside file: in the read test the size alone tells which
    // of the two stat looked at.
    std::ofstream(outside / "x") << "OUTSIDE";
    inside = paths.download / "d";
    fs::create_directories(inside);
    std::ofstream(inside / "x") << "inside";
    link = paths.download / "link";
    spare = paths.download / "spare";
    fs::create_symlink(outside, link);
    // Opened before the swapping starts. The descriptor stays on the folder itself through the
    // renames, which the path does not.
    inside_fd = ::open(inside.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    host = std::make_unique<Host>(router, paths, true);
    register_fs_service(*host);
    // One turn moves d to spare, link to d, d back to link and spare back to d. After the second
    // rename d is the link to outside. The third must come before the fourth, as a folder cannot
    // be renamed over a link. In between d is missing for a moment, so a command may fail without
    // that being an error.
    racer = std::thread([this] {
      while (!stop.load()) {
        ::rename(inside.c_str(), spare.c_str());
        ::rename(link.c_str(), inside.c_str());
        ::rename(inside.c_str(), link.c_str());
        ::rename(spare.c_str(), inside.c_str());
      }
    });
  }
  void TearDown() override {
    // The racer must have ended before its folder is deleted and before the paths it reads are
    // destroyed; destroying a std::thread that is still joinable ends the process.
    stop = true;
    racer.join();
    ::close(inside_fd);
    fs::remove_all(root);
    use_openat2(true);
  }

  std::pair<bool, Json> call(const std::string& cmd, Json args) { return router.invoke_sync(own, cmd, args); }

  // Runs `round` from several threads; each answers how many times it reached outside.
  int race(const std::function<int()>& round, int rounds = 1500) {
    std::atomic<int> escapes{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
      callers.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) escapes += round();
      });
    }
    for (auto& c : callers) c.join();
    return escapes.load();
  }
  void restore_inside_file() {
    // Goes through the descriptor, since the path may lead outside at this moment. O_CREAT without
    // O_EXCL allows for another caller having put the file back first.
    int fd = ::openat(inside_fd, "x", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (::write(fd, "inside", 6) != 6) ADD_FAILURE() << "cannot restore the inside file";
      ::close(fd);
    }
  }
  // Whatever a command did outside: the file changed, moved or new files appeared.
  bool outside_touched() {
    if (slurp(outside / "x") != "OUTSIDE") return true;
    // The folder starts with x alone, so a folder or a temporary file created there raises the
    // count above one.
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(outside)) ++n;
    return n != 1;
  }
};

TEST_P(RaceFixture, ReadsNeverAnswerTheOutsideFile) {
  const std::string target = (inside / "x").string();
  int escapes = race([&] {
    int n = 0;
    for (const char* cmd : {"plugin:fs|read_text_file", "plugin:fs|read_file"}) {
      auto [ok, value] = call(cmd, {{"path", target}});
      if (ok && (value == "OUTSIDE" || value == "T1VUU0lERQ==")) ++n;
    }
    auto [ok, info] = call("plugin:fs|stat", {{"path", target}});
    if (ok && info["size"] == 7) ++n;
    return n;
  });
  EXPECT_EQ(escapes, 0);
}

TEST_P(RaceFixture, WritesAndAppendsNeverReachOutside) {
  const std::string target = (inside / "x").string();
  // The answers are ignored: a refusal or a missing name is fine during a swap, and only the state
  // of the outside folder counts.
  int escapes = race([&] {
    call("plugin:fs|write_text_file", {{"path", target}, {"text", "page"}});
    call("plugin:fs|write_text_file", {{"path", target}, {"text", "+"}, {"append", true}});
    call("plugin:fs|mkdir", {{"path", (inside / "made").string()}});
    return outside_touched() ? 1 : 0;
  });
  EXPECT_EQ(escapes, 0);
  EXPECT_FALSE(outside_touched());
}

TEST_P(RaceFixture, RenamesAndRemovesNeverMoveOutsideFiles) {
  const std::string target = (inside / "x").string();
  const fs::path moved = paths.local_data / "moved";
  int escapes = race(
      [&] {
        int n = 0;
        if (call("plugin:fs|rename", {{"oldPath", target}, {"newPath", moved.string()}}).first) {
          // What was moved is put back where it came from, an outside file by its path and an
          // inside one through the descriptor. Otherwise the later rounds would find nothing left
          // to move.
          if (slurp(moved) == "OUTSIDE") {
            ++n;
            ::rename(moved.c_str(), (outside / "x").c_str());
          } else {
            ::renameat(AT_FDCWD, moved.c_str(), inside_fd, "x");
          }
        }
        call("plugin:fs|copy_file", {{"fromPath", target}, {"toPath", (paths.local_data / "copy").string()}});
        if (slurp(paths.local_data / "copy") == "OUTSIDE") ++n;
        if (call("plugin:fs|remove", {{"path", target}}).first) restore_inside_file();
        if (outside_touched()) ++n;
        return n;
      },
      1000);
  EXPECT_EQ(escapes, 0);
  EXPECT_FALSE(outside_touched());
}

INSTANTIATE_TEST_SUITE_P(FsRace, RaceFixture, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openat2" : "walk"; });

}  // namespace
