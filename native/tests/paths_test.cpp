#include "shell/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

using quorva::shell::AppPaths;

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

}  // namespace
