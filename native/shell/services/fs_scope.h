// The file-access scope: the application's six folders, plus the files the user picked in a
// dialog during this run. Every path is made absolute and canonical before it is matched, and
// then opened with no symbolic link on the way, so a link swapped in after the check leads
// nowhere.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/host.h"

namespace quorva::shell {

enum class Access { Read, Write };

// `..` resolved and symbolic links followed as the kernel would; a missing tail is kept as
// written (normalised). Throws CommandError when a component cannot be examined.
std::filesystem::path canonical_path(const std::filesystem::path& absolute);

// A descriptor closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens `rel` (relative, no `..`) below the folder `dir` without following any symbolic link:
// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else a walk with
// openat and O_NOFOLLOW on every component. Answers -1 with errno set on failure (ELOOP for a
// link on the way).
int open_beneath(int dir, const std::filesystem::path& rel, int flags, mode_t mode = 0);
// Whether open_beneath may use openat2 (tests run the walk too).
void use_openat2(bool on);

// An entry of a folder: the folder opened, and the entry's name in it.
struct Entry {
  Fd dir;
  std::string name;
};

class FsScope {
 public:
  // The folders are resolved once, here: a link later put where one of them was (a folder
  // inside another) moves nothing.
  explicit FsScope(AppPaths paths);

  // The canonical path to operate on, or a CommandError "path not allowed: …".
  // follow_last false resolves the parent only, for commands that act on a link itself.
  std::filesystem::path check(const std::string& path, Access access, bool follow_last = true) const;

  // Opens a path check() answered, from the scope folder it lies in, with no link on the way,
  // and makes sure the descriptor leads to that path. Throws CommandError
  // "failed to {what} {path}: {cause}".
  Fd open(const std::filesystem::path& checked, int flags, std::string_view what, mode_t mode = 0) const;
  // As open, answering nothing (errno set) instead of throwing.
  std::optional<Fd> try_open(const std::filesystem::path& checked, int flags, mode_t mode = 0) const;
  // The folder holding a checked path, opened as above, and the entry's name in it.
  Entry entry(const std::filesystem::path& checked, std::string_view what) const;

  // A file the user picked: readable (open dialog) or writable and readable (save dialog).
  void grant(const std::string& path, Access access);

 private:
  bool in_folders(const std::filesystem::path& canonical) const;
  int open_raw(const std::filesystem::path& checked, int flags, mode_t mode) const;
  AppPaths paths_;
  // Each folder with whether only what lies below it counts ("/**").
  std::vector<std::pair<std::filesystem::path, bool>> roots_;
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> read_grants_;
  std::set<std::filesystem::path> write_grants_;
};

// The scope of this host; registering the file-access service starts it afresh.
FsScope& fs_scope(Host& host);
void reset_fs_scope(Host& host);

}  // namespace quorva::shell
