#include "shell/services/fs_scope.h"

#include <memory>
#include <system_error>

#include "config/permissions.h"

namespace quorva::shell {

namespace fs = std::filesystem;

namespace {

bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

bool is_strictly_within(const fs::path& path, const fs::path& root) {
  return is_within(path, root) && path.lexically_normal() != root.lexically_normal();
}

const fs::path* placeholder_folder(const AppPaths& paths, std::string_view name) {
  if (name == "$APPCONFIG") return &paths.config;
  if (name == "$APPDATA") return &paths.data;
  if (name == "$APPLOCALDATA") return &paths.local_data;
  if (name == "$APPCACHE") return &paths.cache;
  if (name == "$APPLOG") return &paths.log;
  if (name == "$DOWNLOAD") return &paths.download;
  return nullptr;
}

}  // namespace

fs::path canonical_path(const fs::path& absolute) {
  fs::path current = absolute;
  // weakly_canonical leaves a missing tail as written; when that tail's `..` lands on an
  // existing link the next round resolves it.
  for (int round = 0; round < 40; ++round) {
    std::error_code ec;
    fs::path next = fs::weakly_canonical(current, ec);
    if (ec) throw CommandError("path not allowed: cannot resolve " + absolute.string() + ": " + ec.message());
    if (next == current) return next;
    current = next;
  }
  throw CommandError("path not allowed: cannot resolve " + absolute.string() + ": too many levels of links");
}

bool FsScope::in_folders(const fs::path& canonical) const {
  for (std::string_view pattern : config::fs_scope_patterns()) {
    const bool below = pattern.ends_with("/**");
    const fs::path* folder =
        placeholder_folder(paths_, below ? pattern.substr(0, pattern.size() - 3) : pattern);
    if (!folder || folder->empty() || !folder->is_absolute()) continue;
    const fs::path root = canonical_path(*folder);
    if (below ? is_strictly_within(canonical, root) : canonical == root) return true;
  }
  return false;
}

fs::path FsScope::check(const std::string& path, Access access, bool follow_last) const {
  fs::path input(path);
  if (path.empty() || !input.is_absolute()) {
    throw CommandError("path not allowed: `" + path + "` is not an absolute path");
  }
  fs::path resolved;
  const fs::path name = input.filename();
  if (!follow_last && !name.empty() && name != "." && name != "..") {
    resolved = canonical_path(input.parent_path()) / name;
  } else {
    resolved = canonical_path(input);
  }
  if (in_folders(resolved)) return resolved;
  {
    std::lock_guard lock(mutex_);
    if (write_grants_.count(resolved)) return resolved;
    if (access == Access::Read && read_grants_.count(resolved)) return resolved;
  }
  throw CommandError("path not allowed: " + path + " is outside the application's folders");
}

void FsScope::grant(const std::string& path, Access access) {
  fs::path input(path);
  if (!input.is_absolute()) return;
  fs::path resolved = canonical_path(input);
  std::lock_guard lock(mutex_);
  (access == Access::Write ? write_grants_ : read_grants_).insert(resolved);
}

FsScope& fs_scope(Host& host) {
  return *host.state<FsScope>([&host] { return std::make_shared<FsScope>(host.paths); });
}

void reset_fs_scope(Host& host) { host.set_state(std::make_shared<FsScope>(host.paths)); }

}  // namespace quorva::shell
