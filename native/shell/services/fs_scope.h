// The file-access scope: the application's six folders, plus the files the user picked in a
// dialog during this run. Every path is made absolute and canonical before it is matched.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "shell/host.h"

namespace quorva::shell {

enum class Access { Read, Write };

// `..` resolved and symbolic links followed as the kernel would; a missing tail is kept as
// written (normalised). Throws CommandError when a component cannot be examined.
std::filesystem::path canonical_path(const std::filesystem::path& absolute);

class FsScope {
 public:
  explicit FsScope(AppPaths paths) : paths_(std::move(paths)) {}

  // The canonical path to operate on, or a CommandError "path not allowed: …".
  // follow_last false resolves the parent only, for commands that act on a link itself.
  std::filesystem::path check(const std::string& path, Access access, bool follow_last = true) const;

  // A file the user picked: readable (open dialog) or writable and readable (save dialog).
  void grant(const std::string& path, Access access);

 private:
  bool in_folders(const std::filesystem::path& canonical) const;
  AppPaths paths_;
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> read_grants_;
  std::set<std::filesystem::path> write_grants_;
};

// The scope of this host; registering the file-access service starts it afresh.
FsScope& fs_scope(Host& host);
void reset_fs_scope(Host& host);

}  // namespace quorva::shell
