// The application's folders, resolved from the XDG base folders for the identifier.
#pragma once

#include <filesystem>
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

}  // namespace quorva::shell
