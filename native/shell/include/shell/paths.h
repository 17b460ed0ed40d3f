// The application's folders, resolved from the XDG base folders for the identifier.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorva::shell {

struct AppPaths {
  std::filesystem::path home;
  std::filesystem::path data_home;     // XDG_DATA_HOME or ~/.local/share
  std::filesystem::path local_data;    // data_home / Quorva ($APPLOCALDATA)
  std::filesystem::path data;          // data_home / Quorva ($APPDATA)
  std::filesystem::path config;        // XDG_CONFIG_HOME / Quorva ($APPCONFIG)
  std::filesystem::path cache;         // XDG_CACHE_HOME / Quorva ($APPCACHE)
  std::filesystem::path log;           // local_data / logs ($APPLOG)
  std::filesystem::path download;      // the user's download folder ($DOWNLOAD)
  std::filesystem::path database_dir;  // local_data / database
  std::filesystem::path webview_data;  // local_data / webview: the web view's website data

  // Reads the environment now; nothing is created.
  static AppPaths from_environment();
};

// Makes `folder` and any missing parent of it, each new one the user's only (0700), before a
// library (the web view's caches) makes it as the umask would; an existing one is left as it is.
void make_private_folders(const std::filesystem::path& folder);

// The AppImage this process runs from, or nothing. APPIMAGE counts only when APPDIR is set, is
// not the root, holds AppRun, and this executable lies under it, where the AppImage runtime
// mounted it, and APPIMAGE is a regular file outside it: a program started from
// inside another AppImage application inherits that one's variables, and must never take its
// file for its own (to update, restart or register it).
std::optional<std::filesystem::path> running_appimage();
// The same decision on given values; `exe` is what /proc/self/exe names.
std::optional<std::filesystem::path> running_appimage(const char* appimage, const char* appdir,
                                                      const std::filesystem::path& exe);

}  // namespace quorva::shell
