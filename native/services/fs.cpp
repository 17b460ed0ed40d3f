// plugin:fs|*: file access inside the scope. Bytes travel as Base64 text, at most one chunk
// (kMaxChunkBytes) in a request or an answer; larger files go through the chunked commands.
#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "fs_scope/fs_scope.h"
#include "services/services.h"
#include "shell/files.h"

namespace quorva::shell {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Throws with the path in the text. Callers pass the errno text as an argument, so it is worked
// out before anything in here can change errno.
[[noreturn]] void fail(const std::string& what, const fs::path& path, const std::string& cause) {
  throw CommandError("failed to " + what + " " + path.string() + ": " + cause);
}

// Whole mebibytes, rounded down: 4194304 gives "4 MiB".
std::string mib(size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// A regular file opened for reading; a folder or a device is refused before it is read (a
// pipe would never end).
Fd open_for_reading(const FsScope& scope, const fs::path& path, struct stat& st) {
  // O_NONBLOCK keeps the open itself from waiting on a pipe that has no writer. The type is then
  // tested on the open descriptor, so the file examined is the one that is read.
  Fd fd = scope.open(path, O_RDONLY | O_NONBLOCK, "read");
  if (::fstat(fd.get(), &st) != 0) fail("read", path, errno_text(errno));
  if (S_ISDIR(st.st_mode)) fail("read", path, errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) fail("read", path, "not a regular file");
  return fd;
}

// Up to `length` bytes from `offset`; fewer only at the end of the file.
std::string read_range(int fd, const fs::path& path, uint64_t offset, size_t length) {
  std::string data(length, '\0');
  size_t got = 0;
  while (got < length) {
    // pread takes an absolute position and leaves the descriptor's own alone. After a short read
    // the loop asks for the rest: of 100 bytes with 60 delivered, the next call wants 40 from
    // offset + 60.
    ssize_t n = ::pread(fd, data.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read", path, errno_text(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  return data;
}

// A whole file in one answer, up to one chunk's size.
std::string read_all(const FsScope& scope, const fs::path& path) {
  struct stat st {};
  Fd fd = open_for_reading(scope, path, st);
  if (static_cast<uint64_t>(st.st_size) > kMaxChunkBytes) {
    fail("read", path, "the file is larger than " + mib(kMaxChunkBytes) + "; read it in chunks");
  }
  // One byte more than its size tells a file that grew since fstat.
  std::string data = read_range(fd.get(), path, 0, static_cast<size_t>(st.st_size) + 1);
  // A file of exactly kMaxChunkBytes at fstat passes the first test; if it has grown since, the
  // extra byte makes data one too long and it is refused here.
  if (data.size() > kMaxChunkBytes) {
    fail("read", path, "the file is larger than " + mib(kMaxChunkBytes) + "; read it in chunks");
  }
  return data;
}

// Looks at the entry itself, so a link counts as there even when its target is missing.
bool entry_exists(const Entry& e, struct stat* out = nullptr) {
  struct stat st {};
  const bool there = ::fstatat(e.dir.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (out) *out = st;
  return there;
}

// Replaces or creates `e` with `data` through a temporary file beside it. Outside the
// application's own folders the temporary file is recorded while it lives, and a new file never
// replaces one that appeared meanwhile.
void replace_entry(FsScope& scope, const fs::path& target, const Entry& e, std::string_view data,
                   bool existed) {
  // Decides two things below: whether a replaced file's permissions are carried over, and whether
  // the commit may replace an entry that was not there before.
  const Place where = scope.place(target);
  std::string tmp;
  int fd = create_temp_at(e.dir.get(), e.name, tmp, scope.file_mode(target));
  if (fd < 0) fail("write", target, errno_text(errno));
  const fs::path temp = target.parent_path() / tmp;
  // Recorded before the first byte is written, so that a run interrupted during the write leaves a
  // file the next start knows to remove.
  scope.pending(temp, true);
  int err = 0;
  struct stat st {};
  // Inside the application's own folders every file is the user's only; elsewhere a replaced
  // file keeps its permissions.
  if (where != Place::Own && existed && ::fstatat(e.dir.get(), e.name.c_str(), &st, 0) == 0 &&
      S_ISREG(st.st_mode))
    ::fchmod(fd, st.st_mode & 07777);
  if (!write_all(fd, data)) {
    // Kept before close and unlinkat, either of which may overwrite errno.
    err = errno;
    ::close(fd);
    ::unlinkat(e.dir.get(), tmp.c_str(), 0);
  } else {
    // The descriptor is handed over here: this function neither closes it nor unlinks the
    // temporary file afterwards.
    err = commit_temp_at(e.dir.get(), fd, tmp, e.name, nullptr, where == Place::Download && !existed);
  }
  // Taken off the record before a failure is thrown, so both outcomes clear it.
  scope.pending(temp, false);
  if (err) fail("write", target, errno_text(err));
  // Comes after the commit, because the record is made from the identity of the file now at the
  // target.
  scope.made(target, !existed);
}

// Finds the folder, asks the scope, and only then touches the file. Appending to a file that does
// not exist goes the same way as writing a new one.
void write_bytes(FsScope& scope, const fs::path& target, std::string_view data, bool append, bool create) {
  // Has to come before entry(), which opens the parent folder and would fail while the download
  // folder is missing.
  scope.ensure_download_folder(target);
  Entry e = scope.entry(target, "write");
  const bool existed = entry_exists(e);
  if (!create && !existed) fail("write", target, errno_text(ENOENT));
  scope.may_change(target, Change::Replace, existed);
  if (!append || !existed) {
    // Replaced whole, so a reader never sees half a file and a failed write leaves the old one.
    replace_entry(scope, target, e, data, existed);
    return;
  }
  // O_NOFOLLOW makes the open fail with ELOOP if a link has taken the name since the path was
  // checked.
  int fd = ::openat(e.dir.get(), e.name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail("write", target, errno_text(errno));
  int err = write_all(fd, data) ? 0 : errno;
  // Some file systems report a failed write only at close, so its result counts too; an earlier
  // error is the one kept.
  if (::close(fd) != 0 && !err) err = errno;
  if (err) fail("write", target, errno_text(err));
  // Appending changed the size and times that identify the file, so an existing record has to be
  // brought up to date.
  scope.made(target, false);
}

std::string payload_bytes(const Args& args, const std::string& key) {
  const Json& value = args.value(key);
  if (!value.is_string()) args.str(key);  // refuses it with the router's text
  // Read where it lies: a chunk's text is megabytes.
  const std::string& text = value.get_ref<const std::string&>();
  // Four characters carry three bytes; refused before any is decoded.
  if (text.size() / 4 * 3 > kMaxChunkBytes + 2) {
    args.fail(key, "larger than " + mib(kMaxChunkBytes) + "; send it in chunks");
  }
  auto bytes = shell::decode_base64(text);
  if (!bytes) args.fail(key, "not Base64 text");
  // The test on the text length is only an estimate, because padding counts as data there: 4 bytes
  // take 8 characters, which it reckons as 6. Hence its allowance of 2, and the exact limit here.
  if (bytes->size() > kMaxChunkBytes)
    args.fail(key, "larger than " + mib(kMaxChunkBytes) + "; send it in chunks");
  // Moved explicitly: returning *bytes as it is would copy the whole chunk.
  return std::move(*bytes);
}

// Drops what is below a millisecond: 1 s and 999999999 ns give 1999.
long long millis(const struct timespec& ts) {
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// readonly tells that no write bit is set for anyone, so 0444 is and 0644 is not; it does not tell
// whether this process may write. mode keeps the low twelve bits, the permissions with setuid,
// setgid and sticky.
Json stat_json(const struct stat& st) {
  return Json{{"isFile", S_ISREG(st.st_mode)},        {"isDirectory", S_ISDIR(st.st_mode)},
              {"isSymlink", S_ISLNK(st.st_mode)},     {"size", static_cast<uint64_t>(st.st_size)},
              {"mtime", millis(st.st_mtim)},          {"atime", millis(st.st_atim)},
              {"readonly", (st.st_mode & 0222) == 0}, {"mode", st.st_mode & 07777}};
}

// The names in a folder, "." and ".." left out.
std::vector<std::string> names_in(int dir, const fs::path& path, const std::string& what) {
  // Opened again through "." because callers pass O_PATH descriptors, which cannot be listed. It
  // also gives fdopendir a descriptor of its own to take over, and the caller's stays open.
  int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail(what, path, errno_text(errno));
  DIR* d = ::fdopendir(fd);
  if (!d) {
    // When fdopendir fails the descriptor is still ours to close; once it succeeds, closedir does
    // that.
    int err = errno;
    ::close(fd);
    fail(what, path, errno_text(err));
  }
  std::vector<std::string> names;
  // readdir answers null both at the end and on an error, and only errno tells them apart, so it
  // has to be zero before the loop.
  errno = 0;
  while (struct dirent* ent = ::readdir(d)) {
    std::string_view name = ent->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Read before closedir can change it.
  int err = errno;
  ::closedir(d);
  if (err) fail(what, path, errno_text(err));
  return names;
}

// Files only, links not followed; each folder opened from its parent's descriptor.
uint64_t tree_size_at(int dir, const fs::path& path, int depth) {
  // Each level keeps a descriptor open while the ones below are measured, so the limit bounds
  // those as well as the stack.
  if (depth > 256) fail("measure", path, errno_text(ELOOP));
  uint64_t total = 0;
  for (const auto& name : names_in(dir, path, "measure")) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    if (S_ISREG(st.st_mode)) {
      total += static_cast<uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
      Fd sub(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub) total += tree_size_at(sub.get(), path / name, depth + 1);
    }
  }
  return total;
}

// Empties the folder depth first and then removes it, since only an empty folder can be removed.
// Answers 0 or an errno value instead of throwing. It stops at the first failure, and what was
// removed by then stays removed.
int remove_tree_at(int dir, const std::string& name, int depth) {
  if (depth > 256) return ELOOP;
  Fd sub(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub) return errno;
  // All names are collected before the first one is deleted, so the listing is not disturbed by
  // the removals.
  std::vector<std::string> names;
  try {
    names = names_in(sub.get(), name, "remove");
  } catch (const CommandError&) {
    return errno ? errno : EIO;
  }
  for (const auto& child : names) {
    struct stat st {};
    if (::fstatat(sub.get(), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (int err = remove_tree_at(sub.get(), child, depth + 1)) return err;
    } else if (::unlinkat(sub.get(), child.c_str(), 0) != 0 && errno != ENOENT) {
      // An entry that someone else removed meanwhile (ENOENT) does not get here: it is gone, which
      // is what was wanted.
      return errno;
    }
  }
  return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

void make_folder(FsScope& scope, const fs::path& path, bool existing_is_fine) {
  // Only the database folder is asked about: making a folder never changes an entry that is
  // already there.
  scope.may_change_database(path, Change::Replace);
  Entry e = scope.entry(path, "create folder");
  if (::mkdirat(e.dir.get(), e.name.c_str(), scope.folder_mode(path)) != 0) {
    if (errno != EEXIST || !existing_is_fine) fail("create folder", path, errno_text(errno));
  }
  // mkdirat reports EEXIST for a file or a link as well, so opening with O_DIRECTORY confirms that
  // a folder is really there.
  if (existing_is_fine) scope.open(path, O_PATH | O_DIRECTORY, "create folder");
}

// Creates every missing folder of `path`, each one from its parent's descriptor.
void make_folders(FsScope& scope, const fs::path& path, int depth) {
  // Climbs until a folder opens, then creates on the way back. For a/b/c with only a present, c
  // and b fail to open, a opens, and then b and c are made in that order.
  if (auto fd = scope.try_open(path, O_PATH | O_DIRECTORY)) return;
  // Only a missing folder sends the climb further up; another error ends it, and so does the top
  // of the path, which is its own parent.
  if (errno != ENOENT || depth > 256 || path.parent_path() == path)
    fail("create folder", path, errno_text(errno));
  make_folders(scope, path.parent_path(), depth + 1);
  // Existing is fine here because another command may have made the same folder since the attempt
  // to open it.
  make_folder(scope, path, true);
}

// Writes in progress: opened with a path, chunks appended, put in place on commit.
struct ChunkedWrite {
  // Held while a chunk is written or the write is committed, as commands for the same handle may
  // run at the same time.
  std::mutex mutex;
  // Shared, so that the scope is still there for the destructor to clear the pending record.
  std::shared_ptr<FsScope> scope;
  fs::path path;
  Entry entry;
  std::string temp_name;
  // As found at the beginning; the commit relies on it to tell a new file from a replaced one.
  bool existed = false;
  // Not negative while the temporary file is this object's to close and unlink; -1 once a commit
  // or a failed chunk has dealt with it.
  int fd = -1;
  uint64_t written = 0;
  // Guarded by the mutex of ChunkedWrites, not the one above: find() sets it and expire() reads it
  // under that lock.
  std::chrono::steady_clock::time_point used;
  ~ChunkedWrite() {
    // Covers the writes that end without a commit: aborted, expired, dropped with the page, or
    // failed while being set up.
    if (fd >= 0) {
      ::close(fd);
      ::unlinkat(entry.dir.get(), temp_name.c_str(), 0);
    }
    if (scope && !temp_name.empty()) scope->pending(path.parent_path() / temp_name, false);
  }
};

struct ChunkedWrites {
  std::mutex mutex;
  std::map<int64_t, std::shared_ptr<ChunkedWrite>> open;
  // Only ever rises, also across drop_all(), so an old handle never leads to a later write.
  int64_t next = 1;
  std::chrono::milliseconds idle = kChunkedWriteIdleTimeout;

  // A write the page left without a command for the idle time ends, as the SQL batches do.
  void expire() {
    // The caller holds the mutex. Erasing gives up only the map's reference: a command still
    // working on the write keeps it alive until it is done.
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(open, [&](const auto& item) { return now - item.second->used > idle; });
  }
  std::shared_ptr<ChunkedWrite> find(const Args& args) {
    int64_t handle = args.integer("handle");
    std::lock_guard lock(mutex);
    expire();
    auto it = open.find(handle);
    if (it == open.end()) args.fail("handle", "no write in progress with handle " + std::to_string(handle));
    // Using a handle restarts its idle time. Expired writes were dropped just before, so a late
    // command cannot bring one back.
    it->second->used = std::chrono::steady_clock::now();
    return it->second;
  }
  // Looks for the object and not the handle, and does nothing when the write has already left the
  // map.
  void forget(const std::shared_ptr<ChunkedWrite>& w) {
    std::lock_guard lock(mutex);
    std::erase_if(open, [&](const auto& item) { return item.second == w; });
  }
  void drop_all() {
    // Declared before the lock, hence destroyed after it is released: the files are closed and
    // unlinked without holding up other commands.
    std::map<int64_t, std::shared_ptr<ChunkedWrite>> gone;
    std::lock_guard lock(mutex);
    gone.swap(open);
  }
};

}  // namespace

// Call it after register_fs_service, which makes a new ChunkedWrites with the default idle time.
void set_chunked_write_idle_timeout(Host& host, std::chrono::milliseconds idle) {
  auto writes = host.state<ChunkedWrites>([] { return std::make_shared<ChunkedWrites>(); });
  std::lock_guard lock(writes->mutex);
  writes->idle = idle;
}

void register_fs_service(Host& host) {
  // The old scope goes first, so that the state asked for next is built anew from the host's
  // paths, without earlier grants.
  reset_fs_scope(host);
  std::shared_ptr<FsScope> scope_ref =
      host.state<FsScope>([&host] { return std::make_shared<FsScope>(host.paths); });
  FsScope* scope = scope_ref.get();
  // Runs before any command is registered, so no command meets folders that are not prepared yet.
  scope->prepare_at_start();
  auto writes = std::make_shared<ChunkedWrites>();
  host.set_state(writes);
  // The page that began them is gone: nothing of it may be committed, and its handles count
  // against the limit no more.
  host.add_page_hook([writes] { writes->drop_all(); });
  auto& r = host.router;
  // Turns a path argument into a checked one. `follow` is false for the commands that act on a
  // link itself: lstat, remove and rename.
  auto checked = [scope](const Args& args, const std::string& key, Access access, bool follow = true) {
    return scope->check(args.str(key), access, follow);
  };

  r.add("plugin:fs|exists", RunOn::Pool, [scope, checked](const Caller&, const Args& args) {
    // A path outside the scope is an error, not false. O_PATH finds the entry without needing
    // permission to read it.
    return Json(scope->try_open(checked(args, "path", Access::Read), O_PATH).has_value());
  });

  r.add("plugin:fs|mkdir", RunOn::Pool, [scope, checked](const Caller&, const Args& args) {
    fs::path p = checked(args, "path", Access::Write);
    scope->ensure_download_folder(p);
    if (args.opt_boolean("recursive").value_or(false)) {
      make_folders(*scope, p, 0);
      return Json(nullptr);
    }
    make_folder(*scope, p, false);
    return Json(nullptr);
  });

  r.add("plugin:fs|read_dir", RunOn::Pool, [scope, checked](const Caller&, const Args& args) {
    fs::path p = checked(args, "path", Access::Read);
    Fd dir = scope->open(p, O_PATH | O_DIRECTORY, "read folder");
    std::vector<std::string> names = names_in(dir.get(), p, "read folder");
    // A folder lists its names in no particular order; sorting by bytes makes the answer
    // repeatable.
    std::sort(names.begin(), names.end());
    Json entries = Json::array();
    for (const auto& name : names) {
      struct stat own {
      }, led{};
      // Two looks at each entry: `own` is the entry itself, `led` what it leads to. A link to a
      // folder is thus both isSymlink and isDirectory, and a link to nothing is only isSymlink.
      bool link = ::fstatat(dir.get(), name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
      bool known = ::fstatat(dir.get(), name.c_str(), &led, 0) == 0;
      entries.push_back(Json{{"name", name},
                             {"isDirectory", known && S_ISDIR(led.st_mode)},
                             {"isFile", known && S_ISREG(led.st_mode)},
                             {"isSymlink", link}});
    }
    return entries;
  });

  r.add("plugin:fs|stat", RunOn::Pool, [scope, checked](const Caller&, const Args& args) {
    fs::path p = checked(args, "path", Access::Read);
    Fd fd = scope->open(p, O_PATH, "stat");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail("stat", p, errno_text(errno));
    return stat_json(st);
  });
  r.add("plugin:fs|lstat", RunOn::Pool, [scope, checked](const Caller&, const Args& args) {
    fs::path p = checked(args, "path", Access::Read, false);
    Entry e = scope->entry(p, "stat");
    struct stat st {};
    if (::fstatat(e.dir.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      fail("stat", p, errno_text(errno));
    return stat_json(st);
  });
  r.add("plugin:fs|size", RunOn::Pool, [scope, checked](const Caller&, const Args& args) {
    fs::path p = checked(args, "path", Access::Read);
    Fd fd = scope->open(p, O_PATH, "measure");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail("measure", p, errno_text(errno));
    // The st_size of a folder is that of its own listing, so its files are added up instead.
    return Json(S_ISDIR(st.st_mode) ? tree_size_at(fd.get(), p, 0) : static_cast<uint64_t>(st.st_size));
  });

  r.add("plugin:fs|read_file", RunOn::Pool, [scope, checked](const Caller&, const Args& args) {
    return Json(encode_base64(read_all(*scope, checked(args, "path", Access::Read))));
  });
  r.add("plugin:fs|read_text_file", RunOn::Pool, [scope, checked](const Caller&, const Args& args) {
    fs::path p = checked(args, "path", Access::Read);
    std::string text = read_all(*scope, p);
    // A JSON string has to be UTF-8, so other bytes are refused here, where the path can be named.
    // With a length given, a zero byte counts as invalid too.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      fail("read text of", p, "the file is not valid UTF-8");
    }
    return Json(text);
  });
  r.add("plugin:fs|read_file_chunk", RunOn::Pool, [scope, checked](const Caller&, const Args& args) {
    fs::path p = checked(args, "path", Access::Read);
    int64_t offset = args.integer("offset");
    int64_t length = args.integer("length");
    if (offset < 0) args.fail("offset", "must not be negative");
    // The sign is tested before the cast, which would turn -1 into a huge number. A length of 0 is
    // allowed and tells the size alone.
    if (length < 0 || static_cast<uint64_t>(length) > kMaxChunkBytes) {
      args.fail("length", "must be from 0 to " + std::to_string(kMaxChunkBytes));
    }
    struct stat st {};
    Fd fd = open_for_reading(*scope, p, st);
    if (static_cast<uint64_t>(st.st_size) > kMaxReadBytes) {
      fail("read", p, "the file is larger than " + mib(kMaxReadBytes));
    }
    std::string data = read_range(fd.get(), p, static_cast<uint64_t>(offset), static_cast<size_t>(length));
    Json answer = Json::object();
    // Base64 on the text transports; the page's bytes transport carries it as it is.
    answer["data"] = bytes_value(data);
    // Lets the page see how much is left. An offset at or past the end gives empty data, not an
    // error.
    answer["size"] = static_cast<uint64_t>(st.st_size);
    return answer;
  });

  r.add("plugin:fs|write_file", RunOn::Pool, [scope, checked](const Caller&, const Args& args) {
    fs::path p = checked(args, "path", Access::Write);
    // The payload is decoded before write_bytes starts, so a bad one leaves the target untouched.
    // Without options the file is replaced, or created when missing.
    write_bytes(*scope, p, payload_bytes(args, "data"), args.opt_boolean("append").value_or(false),
                args.opt_boolean("create").value_or(true));
    return Json(nullptr);
  });
  r.add("plugin:fs|write_text_file", RunOn::Pool, [scope, checked](const Caller&, const Args& args) {
    fs::path p = checked(args, "path", Access::Write);
    std::string text = args.str("text");
    // Counts bytes of UTF-8, not characters: a Cyrillic letter takes two.
    if (text.size() > kMaxChunkBytes)
      args.fail("text", "larger than " + mib(kMaxChunkBytes) + "; send it in chunks");
    write_bytes(*scope, p, text, args.opt_boolean("append").value_or(false),
                args.opt_boolean("create").value_or(true));
    return Json(nullptr);
  });

  r.add("plugin:fs|write_file_begin", RunOn::Pool,
        [scope, scope_ref, checked, writes](const Caller&, const Args& args) {
          fs::path p = checked(args, "path", Access::Write);
          {
            // An early refusal, before a temporary file is made. The lock is not kept during the
            // file work below, so the count is tested again before the write is added.
            std::lock_guard lock(writes->mutex);
            writes->expire();
            if (writes->open.size() >= kMaxChunkedWrites) {
              fail("write", p, std::to_string(kMaxChunkedWrites) + " writes are in progress already");
            }
          }
          scope->ensure_download_folder(p);
          auto w = std::make_shared<ChunkedWrite>();
          w->path = p;
          // The folder stays open until the write ends, so chunks and commit work in this same
          // folder even if its path comes to mean another.
          w->entry = scope->entry(p, "write");
          struct stat st {};
          w->existed = entry_exists(w->entry, &st);
          if (!args.opt_boolean("create").value_or(true) && !w->existed) fail("write", p, errno_text(ENOENT));
          scope->may_change(p, Change::Replace, w->existed);
          int fd = create_temp_at(w->entry.dir.get(), w->entry.name, w->temp_name, scope->file_mode(p));
          if (fd < 0) fail("write", p, errno_text(errno));
          // From here the destructor of w closes and unlinks the temporary file if anything below
          // throws.
          w->fd = fd;
          w->scope = scope_ref;
          scope->pending(p.parent_path() / w->temp_name, true);
          // Outside the application's own folders the file it replaces keeps its permissions.
          if (w->existed && S_ISREG(st.st_mode) && scope->place(p) != Place::Own)
            ::fchmod(fd, st.st_mode & 07777);
          w->used = std::chrono::steady_clock::now();
          std::lock_guard lock(writes->mutex);
          // Two beginnings may both have passed the first test with one place left. The later one
          // fails here, and its temporary file goes with w.
          if (writes->open.size() >= kMaxChunkedWrites) {
            fail("write", p, std::to_string(kMaxChunkedWrites) + " writes are in progress already");
          }
          int64_t handle = writes->next++;
          writes->open[handle] = std::move(w);
          return Json(handle);
        });
  r.add("plugin:fs|write_file_chunk", RunOn::Pool, [writes](const Caller&, const Args& args) {
    auto w = writes->find(args);
    std::string data;
    try {
      data = payload_bytes(args, "data");
    } catch (const CommandError&) {
      writes->forget(w);  // a bad chunk ends the write too: the file could never be whole
      throw;
    }
    // Another command on the same handle may have ended the write while this one waited, hence the
    // test of fd that follows.
    std::lock_guard lock(w->mutex);
    if (w->fd < 0) args.fail("handle", "the write has ended");
    if (!write_all(w->fd, data)) {
      // A failed write is dropped whole: nothing half written is ever put in place.
      int err = errno;
      writes->forget(w);
      ::close(w->fd);
      // Keeps the destructor from closing the number again, when it may already belong to another
      // file.
      w->fd = -1;
      ::unlinkat(w->entry.dir.get(), w->temp_name.c_str(), 0);
      fail("write", w->path, errno_text(err));
    }
    w->written += data.size();
    return Json(nullptr);
  });
  r.add("plugin:fs|write_file_commit", RunOn::Pool, [writes](const Caller&, const Args& args) {
    auto w = writes->find(args);
    // Forgotten first, so no further chunk can find the write; one that already has it finds fd at
    // -1 once it gets the lock. A commit that fails therefore ends the write as well, and the page
    // has to begin again.
    writes->forget(w);
    std::lock_guard lock(w->mutex);
    if (w->fd < 0) args.fail("handle", "the write has ended");
    // The commit takes the descriptor over, so the destructor must find none left to close.
    int fd = std::exchange(w->fd, -1);
    // True for a file that was not in Downloads at the beginning: one that appeared under the name
    // since then is not to be replaced.
    const bool fresh = !w->existed && w->scope->place(w->path) == Place::Download;
    if (int err = commit_temp_at(w->entry.dir.get(), fd, w->temp_name, w->entry.name, nullptr, fresh)) {
      fail("write", w->path, errno_text(err));
    }
    w->scope->made(w->path, !w->existed);
    return Json(nullptr);
  });
  r.add("plugin:fs|write_file_abort", RunOn::Pool, [writes](const Caller&, const Args& args) {
    auto w = writes->find(args);
    writes->forget(w);
    return Json(nullptr);  // the temporary file goes with the last reference
  });

  r.add("plugin:fs|remove", RunOn::Pool, [scope, checked](const Caller&, const Args& args) {
    fs::path p = checked(args, "path", Access::Write, false);
    Entry e = scope->entry(p, "remove");
    struct stat st {};
    if (::fstatat(e.dir.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      fail("remove", p, errno_text(errno));
    // `recursive` matters for a folder only. Without it a folder is removed just when empty, and
    // the scope is asked about the milder change.
    const bool tree = S_ISDIR(st.st_mode) && args.opt_boolean("recursive").value_or(false);
    scope->may_change(p, tree ? Change::RemoveTree : Change::Remove, true);
    int err = 0;
    if (tree) {
      err = remove_tree_at(e.dir.get(), e.name, 0);
    } else if (::unlinkat(e.dir.get(), e.name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
      err = errno;
    }
    if (err) fail("remove", p, errno_text(err));
    // Reached only when the whole removal succeeded.
    scope->removed(p);
    return Json(nullptr);
  });

  r.add("plugin:fs|rename", RunOn::Pool, [scope, checked](const Caller&, const Args& args) {
    fs::path from = checked(args, "oldPath", Access::Write, false);
    fs::path to = checked(args, "newPath", Access::Write, false);
    Entry a = scope->entry(from, "rename");
    Entry b = scope->entry(to, "rename");
    // Passed as existing without a look: if the source is missing, renameat reports it.
    scope->may_change(from, Change::Move, true);
    const bool replaced = entry_exists(b);
    scope->may_change(to, Change::Move, replaced);
    if (::renameat(a.dir.get(), a.name.c_str(), b.dir.get(), b.name.c_str()) != 0) {
      fail("rename", from, errno_text(errno));
    }
    // The record of what was at the new name goes before the source's is carried there; the other
    // way round, this would drop the one just moved.
    scope->removed(to);
    scope->moved(from, to);
    // Moved into Downloads from the application's own folders: the page made it there.
    if (scope->place(from) != Place::Download) scope->made(to);
    return Json(nullptr);
  });

  r.add("plugin:fs|copy_file", RunOn::Pool, [scope, checked](const Caller&, const Args& args) {
    fs::path from = checked(args, "fromPath", Access::Read);
    fs::path to = checked(args, "toPath", Access::Write);
    struct stat st {};
    // Opened before anything is made at the target, so an unreadable source leaves no trace there.
    Fd src = open_for_reading(*scope, from, st);
    scope->ensure_download_folder(to);
    Entry e = scope->entry(to, "copy to");
    const bool existed = entry_exists(e);
    scope->may_change(to, Change::Replace, existed);
    std::string tmp;
    int fd = create_temp_at(e.dir.get(), e.name, tmp, scope->file_mode(to));
    if (fd < 0) fail("copy to", to, errno_text(errno));
    const fs::path temp = to.parent_path() / tmp;
    scope->pending(temp, true);
    // Copied 65536 bytes at a time. The data never passes through the page, so the chunk limit
    // does not apply.
    char buf[1 << 16];
    while (true) {
      ssize_t n = ::read(src.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // Takes in the end of the file, a failed read and a failed write. n is tested first, so a
      // negative one is never cast to a size; the end leaves the loop, and the other two share the
      // clean-up.
      if (n <= 0 || !write_all(fd, std::string_view(buf, static_cast<size_t>(n)))) {
        if (n == 0) break;
        int err = errno;
        ::close(fd);
        ::unlinkat(e.dir.get(), tmp.c_str(), 0);
        scope->pending(temp, false);
        fail("copy", from, errno_text(err));
      }
    }
    // As in a chunked commit, a name that was free in Downloads when the copy began must still be
    // free at its end.
    const bool fresh = !existed && scope->place(to) == Place::Download;
    int err = commit_temp_at(e.dir.get(), fd, tmp, e.name, nullptr, fresh);
    scope->pending(temp, false);
    if (err) fail("copy", from, errno_text(err));
    scope->made(to, !existed);
    return Json(nullptr);
  });
}

}  // namespace quorva::shell
