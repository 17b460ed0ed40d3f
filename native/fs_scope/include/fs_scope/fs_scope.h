// The file-access scope: the application's six folders, plus the files the user picked in a
// dialog during this run. Every path is made absolute and canonical before it is matched, and
// then opened with no symbolic link on the way, so a link swapped in after the check leads
// nowhere.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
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

// Where a checked path lies: the application's own folders (local data, config, cache, log), the
// user's Downloads, or a file the user picked.
enum class Place { Own, Download, Picked };

// A change of an entry, as the page asks for it.
enum class Change {
  Replace,     // write, append, copy onto, begin a chunked write
  Remove,      // a file, a link or an empty folder
  RemoveTree,  // a folder with what it holds
  Move,        // the entry renamed away, or another renamed onto it
};

class FsScope {
 public:
  // The folders are resolved once, here: a link later put where one of them was (a folder
  // inside another) moves nothing.
  explicit FsScope(AppPaths paths);

  // The host's own folder below the local data folder (the record of what was written into
  // Downloads, private copies handed to the desktop), which no file command reaches.
  const std::filesystem::path& private_folder() const { return private_; }
  Place place(const std::filesystem::path& checked) const;
  // Throws CommandError "path not allowed: …" when the page may not make this change of a checked
  // path: a scope folder itself is never removed, moved or written as a file; a folder goes with
  // what it holds only inside the application's own folders; in Downloads an existing entry is
  // changed only when the application made it (this run or an earlier one) or the user picked it.
  void may_change(const std::filesystem::path& checked, Change change, bool exists) const;
  // The database folder is the SQL bridge's: no file command writes, moves or makes anything in
  // it, and removes a file there only when no database open in the bridge holds it (a reset
  // removes the closed book's files). Throws CommandError "path not allowed: …".
  void may_change_database(const std::filesystem::path& checked, Change change) const;
  // The SQL bridge tells which files its open databases hold (their journals and WALs too):
  // no file command changes one of those, wherever it lies.
  // check(path, whole): whether an open database holds the file at path or, when whole, any
  // file below it (a folder removed with what it holds, or moved).
  void set_open_database_check(std::function<bool(const std::filesystem::path&, bool)> check);
  // What the page made in Downloads, kept across runs in the private folder by the file's
  // identity (device, inode, size, modification time): a file the user put under the name
  // later is not the one made. Folders are never recorded. `fresh`: a new file; else the
  // record of one already in it is brought up to date after the page changed it.
  void made(const std::filesystem::path& checked, bool fresh = true);
  void moved(const std::filesystem::path& from, const std::filesystem::path& to);
  void removed(const std::filesystem::path& checked);
  // A temporary file beside a target outside the application's own folders while it is written,
  // so that one an interrupted run left is removed at the next start.
  void pending(const std::filesystem::path& temp, bool on);
  // The user's download folder, made (0755 less the umask, as a file manager would) when a write
  // into it finds it missing.
  void ensure_download_folder(const std::filesystem::path& checked) const;
  // New files and folders at a checked path: the user's only inside the application's own folders
  // (0600, 0700), else as the user's umask makes them.
  mode_t file_mode(const std::filesystem::path& checked) const;
  mode_t folder_mode(const std::filesystem::path& checked) const;
  // At start, once per set of folders (a second host on them leaves it): removes the temporary
  // files interrupted writes left and takes group and other access away from the application's
  // own folders and files, which older versions made readable by every user.
  void prepare_at_start();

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
  struct Root {
    std::filesystem::path path;
    bool below;  // only what lies below it counts ("/**")
    Place place;
  };
  bool in_folders(const std::filesystem::path& canonical) const;
  const Root* innermost(const std::filesystem::path& checked) const;
  bool is_root(const std::filesystem::path& checked) const;
  int open_raw(const std::filesystem::path& checked, int flags, mode_t mode) const;
  void load_record();
  void save_record() const;  // under mutex_
  AppPaths paths_;
  std::vector<Root> roots_;
  std::filesystem::path private_;
  std::filesystem::path database_;  // canonical; empty when unknown
  std::filesystem::path backups_;   // the backups' folder, never removed or moved as a whole
  std::function<bool(const std::filesystem::path&, bool)> open_database_;  // under mutex_
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> read_grants_;
  std::set<std::filesystem::path> write_grants_;
  struct Made {
    std::filesystem::path path;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
    // The change time, which no program can set: a file of the user's in the same inode, of the
    // same size and with the page's time put back, is not the page's.
    int64_t ctime_ns = 0;
    bool same_file(const Made& other) const {
      return dev == other.dev && ino == other.ino && size == other.size && mtime_ns == other.mtime_ns &&
             ctime_ns == other.ctime_ns;
    }
  };
  // The identity of the regular file now at a checked path, if one is there.
  std::optional<Made> identity(const std::filesystem::path& checked) const;
  std::vector<Made> made_;  // oldest first
  std::set<std::filesystem::path> pending_;
  Fd lock_;  // held while this host prepares and uses the folders
};

// The most entries the record of what was made in Downloads keeps (the oldest go first).
inline constexpr size_t kMaxRecordedDownloads = 4096;

// The scope of this host; registering the file-access service starts it afresh.
FsScope& fs_scope(Host& host);
void reset_fs_scope(Host& host);

}  // namespace quorva::shell
