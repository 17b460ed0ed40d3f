/*
 * Checks how the application's folders are derived from environment variables, which mode its
 * cache folders get, and when an executable counts as running from an AppImage. The environment
 * belongs to the whole process, so a test that changes a variable first holds an EnvGuard for it,
 * which puts the old state back on leaving the scope. The tests that need real files build them
 * under a new g_mkdtemp folder and remove it as their last step.
 */
#include "shell/paths.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

using quorva::shell::AppPaths;
using quorva::shell::running_appimage;

namespace {

// Must be constructed before the first setenv or unsetenv of its variable, since the constructor
// records the state to go back to. The value is copied into a string because a later setenv may
// invalidate the pointer getenv returned.
struct EnvGuard {
  explicit EnvGuard(const char* name) : name(name) {
    if (const char* v = std::getenv(name)) old = v, had = true;
  }
  ~EnvGuard() { had ? setenv(name, old.c_str(), 1) : unsetenv(name); }
  const char* name;
  std::string old;
  // Tells a variable that was unset from one set to an empty text: the first is unset again, the
  // second is set to empty.
  bool had = false;
};

TEST(AppPaths, FoldersFollowTheXdgBaseFoldersAndIgnoreRelativeOnes) {
  EnvGuard h("HOME"), d("XDG_DATA_HOME"), c("XDG_CONFIG_HOME"), k("XDG_CACHE_HOME"), dl("XDG_DOWNLOAD_DIR");
  setenv("HOME", "/home/u", 1);
  setenv("XDG_DATA_HOME", "/x/data", 1);
  // A relative value counts as unset, so config falls back to .config under HOME, just as cache
  // does with its variable removed.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  unsetenv("XDG_CACHE_HOME");
  setenv("XDG_DOWNLOAD_DIR", "/x/dl", 1);
  AppPaths p = AppPaths::from_environment();
  EXPECT_EQ(p.local_data, "/x/data/Quorva");
  EXPECT_EQ(p.log, "/x/data/Quorva/logs");
  EXPECT_EQ(p.database_dir, "/x/data/Quorva/database");
  EXPECT_EQ(p.config, "/home/u/.config/Quorva");
  EXPECT_EQ(p.cache, "/home/u/.cache/Quorva");
  EXPECT_EQ(p.download, "/x/dl");
}

TEST(AppPaths, ADownloadFolderThatIsTheHomeFolderIsNotTaken) {
  EnvGuard h("HOME"), dl("XDG_DOWNLOAD_DIR");
  setenv("HOME", "/home/u", 1);
  // The trailing slash makes this a different text for the same folder, so comparing plain strings
  // would miss the match.
  setenv("XDG_DOWNLOAD_DIR", "/home/u/", 1);
  EXPECT_EQ(AppPaths::from_environment().download, "/home/u/Downloads");
}

// The web view made ~/.cache/Quorva 0755 on the very first run.
TEST(AppPaths, TheCacheFoldersAreMadeTheUsersOnly) {
  char tmpl[] = "/tmp/paths-test-XXXXXX";
  const std::filesystem::path root = g_mkdtemp(tmpl);
  // Under this umask a folder requested with 0777 ends up 0755, so the 0700 expected below can't
  // come from the umask by itself.
  const mode_t old = ::umask(022);
  quorva::shell::make_private_folders(root / ".cache/Quorva/webview");
  ::umask(old);
  for (const auto& p : {root / ".cache", root / ".cache/Quorva", root / ".cache/Quorva/webview"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  std::filesystem::remove_all(root);
}

TEST(RunningAppImage, OnlyTheImageThisExecutableRunsFrom) {
  char tmpl[] = "/tmp/appimage-XXXXXX";
  const std::filesystem::path t = std::filesystem::canonical(g_mkdtemp(tmpl));
  namespace fs = std::filesystem;
  const fs::path mount = t / ".mount_QuorvaX1", bare = t / ".mount_Bare", image = t / "Quorva.AppImage";
  fs::create_directories(mount / "usr/bin");
  fs::create_directories(bare / "usr/bin");
  fs::create_directories(t / "Folder.AppImage");
  std::ofstream(mount / "AppRun") << "#!/bin/sh\n";
  std::ofstream(image) << "image";
  std::ofstream(mount / "inner.AppImage") << "image";
  const fs::path exe = mount / "usr/bin/quorva";
  // The cases keep bare pointers into these strings, so the strings need names that outlive the
  // table. The sibling path ends in .mount_Quorva, a textual prefix of .mount_QuorvaX1, so a match
  // has to respect whole path components.
  const std::string m = mount.string(), i = image.string(), slash = m + "/",
                    sibling = (t / ".mount_Quorva").string(), bare_dir = bare.string(),
                    gone = (t / "gone.AppImage").string(), folder = (t / "Folder.AppImage").string(),
                    inner = (mount / "inner.AppImage").string();
  struct Case {
    std::string name;
    const char* appimage;
    const char* appdir;
    fs::path exe;
    std::optional<fs::path> answer;
  } cases[] = {
      {"ours", i.c_str(), m.c_str(), exe, image},
      {"mount with a trailing slash", i.c_str(), slash.c_str(), exe, image},
      {"started from another AppImage", i.c_str(), "/tmp/.mount_OtherY2", exe, std::nullopt},
      {"a sibling mount sharing a prefix", i.c_str(), sibling.c_str(), exe, std::nullopt},
      {"installed, variables inherited", i.c_str(), m.c_str(), "/usr/bin/quorva", std::nullopt},
      {"no APPDIR", i.c_str(), nullptr, exe, std::nullopt},
      {"empty APPIMAGE", "", m.c_str(), exe, std::nullopt},
      {"relative APPIMAGE", "Quorva.AppImage", m.c_str(), exe, std::nullopt},
      {"relative APPDIR", i.c_str(), "tmp/.mount_QuorvaX1", exe, std::nullopt},
      {"the mount itself", i.c_str(), m.c_str(), mount, std::nullopt},
      {"walks out with ..", i.c_str(), m.c_str(), mount / "../elsewhere/quorva", std::nullopt},
      // Every executable lies under the root: an update would replace whatever APPIMAGE names.
      {"APPDIR is the root", "/usr/bin/sh", "/", "/usr/bin/quorva", std::nullopt},
      {"APPDIR is the root, written long", i.c_str(), "/tmp/..", exe, std::nullopt},
      {"a folder without AppRun", i.c_str(), bare_dir.c_str(), bare / "usr/bin/quorva", std::nullopt},
      {"APPIMAGE missing", gone.c_str(), m.c_str(), exe, std::nullopt},
      {"APPIMAGE a folder", folder.c_str(), m.c_str(), exe, std::nullopt},
      {"APPIMAGE inside the mount", inner.c_str(), m.c_str(), exe, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(running_appimage(c.appimage, c.appdir, c.exe), c.answer) << c.name;
  fs::remove_all(t);
}

}  // namespace
