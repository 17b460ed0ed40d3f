#include "shell/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using quorva::shell::AppPaths;
using quorva::shell::running_appimage;

namespace {

struct EnvGuard {
  explicit EnvGuard(const char* name) : name(name) {
    if (const char* v = std::getenv(name)) old = v, had = true;
  }
  ~EnvGuard() { had ? setenv(name, old.c_str(), 1) : unsetenv(name); }
  const char* name;
  std::string old;
  bool had = false;
};

TEST(AppPaths, FoldersFollowTheXdgBaseFoldersAndIgnoreRelativeOnes) {
  EnvGuard h("HOME"), d("XDG_DATA_HOME"), c("XDG_CONFIG_HOME"), k("XDG_CACHE_HOME"), dl("XDG_DOWNLOAD_DIR");
  setenv("HOME", "/home/u", 1);
  setenv("XDG_DATA_HOME", "/x/data", 1);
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
  setenv("XDG_DOWNLOAD_DIR", "/home/u/", 1);
  EXPECT_EQ(AppPaths::from_environment().download, "/home/u/Downloads");
}

TEST(RunningAppImage, OnlyTheImageThisExecutableRunsFrom) {
  const std::filesystem::path exe = "/tmp/.mount_QuorvaX1/usr/bin/quorva";
  struct Case {
    std::string name;
    const char* appimage;
    const char* appdir;
    std::filesystem::path exe;
    std::optional<std::filesystem::path> answer;
  } cases[] = {
      {"ours", "/home/u/Quorva.AppImage", "/tmp/.mount_QuorvaX1", exe, "/home/u/Quorva.AppImage"},
      {"mount with a trailing slash", "/home/u/Quorva.AppImage", "/tmp/.mount_QuorvaX1/", exe,
       "/home/u/Quorva.AppImage"},
      {"started from another AppImage", "/home/u/Other.AppImage", "/tmp/.mount_OtherY2", exe, std::nullopt},
      {"a sibling mount sharing a prefix", "/home/u/Quorva.AppImage", "/tmp/.mount_Quorva", exe,
       std::nullopt},
      {"installed, variables inherited", "/home/u/Other.AppImage", "/tmp/.mount_OtherY2", "/usr/bin/quorva",
       std::nullopt},
      {"no APPDIR", "/home/u/Quorva.AppImage", nullptr, exe, std::nullopt},
      {"empty APPIMAGE", "", "/tmp/.mount_QuorvaX1", exe, std::nullopt},
      {"relative APPIMAGE", "Quorva.AppImage", "/tmp/.mount_QuorvaX1", exe, std::nullopt},
      {"relative APPDIR", "/home/u/Quorva.AppImage", "tmp/.mount_QuorvaX1", exe, std::nullopt},
      {"the mount itself", "/home/u/Quorva.AppImage", "/tmp/.mount_QuorvaX1", "/tmp/.mount_QuorvaX1",
       std::nullopt},
      {"walks out with ..", "/home/u/Quorva.AppImage", "/tmp/.mount_QuorvaX1",
       "/tmp/.mount_QuorvaX1/../elsewhere/quorva", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(running_appimage(c.appimage, c.appdir, c.exe), c.answer) << c.name;
}

}  // namespace
