#include "shell/paths.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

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

void make_private_folders(const std::filesystem::path& folder) {
  if (folder.empty() || !folder.is_absolute()) return;
  g_mkdir_with_parents(folder.c_str(), 0700);
}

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

std::optional<std::filesystem::path> running_appimage(const char* appimage, const char* appdir,
                                                      const std::filesystem::path& exe) {
  namespace fs = std::filesystem;
  if (!appimage || !*appimage || !appdir || !*appdir || exe.empty()) return std::nullopt;
  const fs::path image(appimage), dir(appdir);
  if (!image.is_absolute() || !dir.is_absolute() || !exe.is_absolute()) return std::nullopt;
  std::error_code ec;
  const fs::path mount = fs::weakly_canonical(dir, ec);
  if (ec) return std::nullopt;
  // Only a mount the AppImage runtime made: never the root (every program would lie under
  // it), a folder holding AppRun, and the image a file outside it.
  if (mount == mount.root_path() || !fs::exists(fs::symlink_status(mount / "AppRun", ec)))
    return std::nullopt;
  const fs::path real_image = fs::weakly_canonical(image, ec);
  if (ec || !fs::is_regular_file(real_image, ec)) return std::nullopt;
  {
    auto [m, i] = std::mismatch(mount.begin(), mount.end(), real_image.begin(), real_image.end());
    if (m == mount.end() || (std::next(m) == mount.end() && m->empty())) return std::nullopt;
  }
  const fs::path real_exe = exe.lexically_normal();
  auto [m, e] = std::mismatch(mount.begin(), mount.end(), real_exe.begin(), real_exe.end());
  // A trailing separator of the mount leaves an empty last element.
  if (m != mount.end() && !(std::next(m) == mount.end() && m->empty())) return std::nullopt;
  if (e == real_exe.end()) return std::nullopt;
  return image;
}

std::optional<std::filesystem::path> running_appimage() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return running_appimage(std::getenv("APPIMAGE"), std::getenv("APPDIR"), exe);
}

}  // namespace quorva::shell
