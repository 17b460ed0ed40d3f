#include "shell/paths.h"

#include <glib.h>

#include <cstdlib>

#include "config/identity.h"

namespace quorva::shell {

namespace {

std::filesystem::path comparable(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path c = std::filesystem::weakly_canonical(p, ec).lexically_normal();
  if (!c.has_filename() && c.has_parent_path() && c != c.root_path()) c = c.parent_path();
  return c;
}

std::filesystem::path env_dir(const char* name, const std::filesystem::path& fallback) {
  const char* v = std::getenv(name);
  // XDG says a relative value is invalid and must be ignored.
  if (v && *v && v[0] == '/') return std::filesystem::path(v);
  return fallback;
}

}  // namespace

AppPaths AppPaths::from_environment() {
  AppPaths p;
  const char* home = std::getenv("HOME");
  p.home = (home && *home) ? std::filesystem::path(home) : std::filesystem::path(g_get_home_dir());
  p.data_home = env_dir("XDG_DATA_HOME", p.home / ".local" / "share");
  p.local_data = p.data_home / config::kIdentifier;
  p.data = p.local_data;
  p.config = env_dir("XDG_CONFIG_HOME", p.home / ".config") / config::kIdentifier;
  p.cache = env_dir("XDG_CACHE_HOME", p.home / ".cache") / config::kIdentifier;
  p.log = p.local_data / "logs";
  p.database_dir = p.local_data / "database";
  p.webview_data = p.local_data / "webview";
  const char* dl = std::getenv("XDG_DOWNLOAD_DIR");
  if (dl && *dl && dl[0] == '/') {
    p.download = dl;
  } else if (const gchar* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
    p.download = special;
  }
  // A removed Downloads folder is reset to the home folder by the desktop's folder settings;
  // the download folder is in the file-access scope, which must not become the whole home.
  if (p.download.empty() || comparable(p.download) == comparable(p.home)) {
    p.download = p.home / "Downloads";
  }
  return p;
}

}  // namespace quorva::shell
