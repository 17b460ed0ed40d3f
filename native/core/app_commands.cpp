/*
 * Hands web addresses, files and two folders to the desktop through xdg-open, and passes two
 * update commands on to the updater. Each handler checks its argument first and reports a refusal
 * by throwing CommandError; on success the opening commands answer null. A regular file takes the
 * longest path: the scope check, an open descriptor, checks on that descriptor, then a private
 * copy whose path is what xdg-open receives. The copies are tracked in one OpenedCopies object
 * kept in the host's state, and its mutex is held for the whole of private_copy because the
 * handlers are registered to run on the pool.
 */
#include "core/app_commands.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "fs_scope/fs_scope.h"
#include "services/services.h"
#include "services/spawn.h"
#include "shell/files.h"
#include "updater/updater.h"
#include "url/url.h"

namespace quorva::core {

namespace {

using shell::CommandError;
using shell::Json;

Json open_external_url(const shell::Host& host, const std::string& text) {
  shell::Url url;
  try {
    url = shell::parse_url(text);
  } catch (const shell::UrlError& e) {
    throw CommandError(std::string("invalid url: ") + e.what());
  }
  if (url.scheme != "http" && url.scheme != "https") {
    throw CommandError("scheme `" + url.scheme + "` is not allowed");
  }
  // The parsed form is opened, not the text as it came, so the scheme that was checked belongs to
  // the very address handed over.
  shell::spawn_xdg_open(url.href, !host.headless);
  return nullptr;
}

// The copies made in this run, oldest first.
struct OpenedCopies {
  // The first four fields identify the source file as it was when copied: device, inode, size and
  // modification time. An edit that changes the size or the time therefore leads to a new copy.
  struct Copy {
    dev_t dev;
    ino_t ino;
    off_t size;
    int64_t mtime_ns;
    std::filesystem::path file;  // in a folder of its own
    std::chrono::steady_clock::time_point made;
  };
  std::mutex mutex;
  std::vector<Copy> copies;
  // Sum of `size` over `copies`. It grows where private_copy records a copy and shrinks in drop,
  // both by the source's st_size, so the two have to keep using the same figure.
  uint64_t bytes = 0;

  // Removes the copy together with the folder made for it. Errors in removing are ignored and the
  // record goes either way. The caller holds the mutex and passes a valid index; the later entries
  // move down by one.
  void drop(size_t i) {
    std::error_code ec;
    std::filesystem::remove_all(copies[i].file.parent_path(), ec);
    bytes -= static_cast<uint64_t>(copies[i].size);
    copies.erase(copies.begin() + static_cast<ptrdiff_t>(i));
  }
};

// A private copy of the checked file for the desktop to open: the path handed over is read again
// by name after we answer, so it must lead nowhere the page can move things. The copy is made from
// the descriptor that was checked, in the host's own folder, and read-only (an editor saves it
// elsewhere). The same file opened again is handed the same copy.
std::filesystem::path private_copy(shell::Host& host, const shell::FsScope& scope,
                                   const std::filesystem::path& real, int fd, const struct stat& st,
                                   const std::string& path) {
  namespace fs = std::filesystem;
  auto state = host.state<OpenedCopies>([] { return std::make_shared<OpenedCopies>(); });
  std::lock_guard lock(state->mutex);
  const auto now = std::chrono::steady_clock::now();
  // Whole nanoseconds, so two edits within one second still differ: 2 s and 5 ns give 2000000005.
  const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  // Runs from the back because drop erases in place: the entries that shift down are ones already
  // visited.
  for (size_t i = state->copies.size(); i-- > 0;) {
    if (now - state->copies[i].made > kOpenedCopyLifetime) state->drop(i);
  }
  for (const auto& c : state->copies) {
    struct stat there {};
    // Beyond the source's identity, the file name must match, since one inode can have several
    // names, and the copy itself must still be a regular file of the full size. A copy that was
    // deleted or came out shorter is not handed out again.
    if (c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size && c.mtime_ns == mtime &&
        c.file.filename() == real.filename() && ::lstat(c.file.c_str(), &there) == 0 &&
        S_ISREG(there.st_mode) && there.st_size == st.st_size)
      return c.file;
  }
  // Makes room before copying, oldest first. With copies of 200 and 40 MiB held and a 30 MiB file
  // to come, 270 exceeds 256, so the first goes and 70 remain. An empty list ends the loop, which
  // lets a file above the limit through alone.
  while (!state->copies.empty() && (state->copies.size() >= kMaxOpenedCopies ||
                                    state->bytes + static_cast<uint64_t>(st.st_size) > kMaxOpenedCopyBytes))
    state->drop(0);
  const fs::path opened = scope.private_folder() / "opened";
  auto failed = [&path](int err) -> CommandError {
    return CommandError("open refused: " + path + ": no private copy could be made: " + std::strerror(err));
  };
  // With an empty folder `opened` would be a relative path, and the copies would land in the
  // working directory.
  if (scope.private_folder().empty()) throw failed(ENOENT);
  ::mkdir(scope.private_folder().c_str(), 0700);
  // The folder normally remains from an earlier call, so EEXIST is no failure. The result of the
  // mkdir before it is not checked because a missing parent shows up here.
  if (::mkdir(opened.c_str(), 0700) != 0 && errno != EEXIST) throw failed(errno);
  // g_mkdtemp_full replaces the X's in place, so it needs a writable string. The new folder's
  // unique name lets copies of equally named files stand side by side.
  gchar* dir = g_strdup((opened / "XXXXXX").c_str());
  if (!g_mkdtemp_full(dir, 0700)) {
    // Saved first, because g_free may change errno.
    int err = errno;
    g_free(dir);
    throw failed(err);
  }
  const fs::path copy = fs::path(dir) / real.filename();
  g_free(dir);
  // O_EXCL and O_NOFOLLOW insist on a new file, never an existing one or a link. The mode is 0600
  // only while writing; the later fchmod to 0400 does not affect this open descriptor.
  shell::Fd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) throw failed(errno);
  off_t offset = 0;
  for (;;) {
    // Passing `offset` leaves the position of `fd` alone and advances `offset` by what was copied,
    // so the pread fallback goes on exactly where this call stopped. One call asks for at most 1
    // GiB; 0 means the end of the file.
    ssize_t n = ::copy_file_range(fd, &offset, out.get(), nullptr, size_t{1} << 30, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Where the file systems cannot copy between them, by hand.
      char buf[1 << 16];
      ssize_t got = ::pread(fd, buf, sizeof buf, offset);
      if (got == 0) break;
      if (got < 0 || !shell::write_all(out.get(), std::string_view(buf, static_cast<size_t>(got)))) {
        int err = errno;
        ::unlink(copy.c_str());
        throw failed(err);
      }
      offset += got;
    }
  }
  ::fchmod(out.get(), 0400);
  // Recorded only once the copy is complete: a failure above throws and leaves the list and the
  // byte count as they were.
  state->copies.push_back({st.st_dev, st.st_ino, st.st_size, mtime, copy, now});
  state->bytes += static_cast<uint64_t>(st.st_size);
  return copy;
}

Json open_path(shell::Host& host, const std::string& path) {
  if (path.empty()) throw CommandError("path does not exist: ");
  const shell::FsScope& scope = shell::fs_scope(host);
  // The scope first, and nothing of what lies outside it looked at: its answer is the same for a
  // file there and for none.
  std::filesystem::path real;
  try {
    real = scope.check(path, shell::Access::Read);
  } catch (const CommandError&) {
    throw CommandError("path not allowed: " + path + " is outside the application's folders");
  }
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the S_ISREG check
  // below then refuses it.
  auto fd = scope.try_open(real, O_RDONLY | O_NONBLOCK);
  struct stat st {};
  if (!fd || ::fstat(fd->get(), &st) != 0) throw CommandError("path does not exist: " + path);
  if (S_ISDIR(st.st_mode)) {
    // The one folder the application shows: its backups'.
    std::filesystem::path backups = shell::canonical_path(host.paths.local_data) / "snapshots";
    if (real != backups)
      throw CommandError("open refused: " + path + " is a folder other than the backups' folder");
    shell::spawn_xdg_open(real.string(), !host.headless);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) throw CommandError("open refused: " + path + " is not a file or a folder");
  // The cut relies on the refusal text starting with `real`: for "/home/u/a.sh" the first 12
  // characters go and the path as given takes their place.
  if (auto refusal = shell::open_path_refusal(real, fd->get())) {
    // Named by the path as the page gave it.
    throw CommandError("open refused: " + path + refusal->substr(real.string().size()));
  }
  shell::spawn_xdg_open(private_copy(host, scope, real, fd->get(), st, path).string(), !host.headless);
  return nullptr;
}

Json open_logs_folder(const shell::Host& host) {
  const std::filesystem::path& dir = host.paths.log;
  // A relative folder would be created under whatever the working directory is, so it is refused
  // like an empty one.
  if (dir.empty() || !dir.is_absolute()) {
    throw CommandError("failed to resolve log dir: no home folder to put the local data folder in");
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw CommandError("failed to create log dir: " + ec.message());
  shell::spawn_xdg_open(dir.string(), !host.headless);
  return nullptr;
}

}  // namespace

void register_app_commands(shell::Host& host) {
  using shell::Args;
  using shell::Caller;
  using shell::RunOn;
  // The handlers keep a reference to `host`, so it has to outlive them.
  host.router.add("open_external_url", RunOn::Pool, [&host](const Caller&, const Args& args) {
    return open_external_url(host, args.str("url"));
  });
  host.router.add("open_path", RunOn::Pool,
                  [&host](const Caller&, const Args& args) { return open_path(host, args.str("path")); });
  host.router.add("open_logs_folder", RunOn::Pool,
                  [&host](const Caller&, const Args&) { return open_logs_folder(host); });
  host.router.add("check_update_for_channel", RunOn::Pool, [&host](const Caller&, const Args& args) {
    return updater::check_update_for_channel(host, args.object("options"));
  });
  host.router.add("install_update_for_channel", RunOn::Pool, [&host](const Caller&, const Args& args) {
    return updater::install_update_for_channel(host, args.str("channel"));
  });
}

}  // namespace quorva::core
