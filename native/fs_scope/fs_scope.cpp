/*
 * Decides which absolute paths file commands may touch, and opens them without following links.
 * The constructor turns the configured patterns into canonical root folders; check resolves a
 * requested path against these roots and the user's grants, and its result is what the other
 * methods take as `checked`. may_change adds limits for databases, the roots themselves and
 * Downloads, while open, try_open and entry go through open_raw, which descends from a root by
 * descriptors. Files made in Downloads are kept in made_ under mutex_ and saved to disk, so made,
 * moved and removed have to follow the change they report.
 */
#include "fs_scope/fs_scope.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

#include "config/permissions.h"
#include "shell/files.h"
#include "shell/log.h"

namespace quorva::shell {

namespace fs = std::filesystem;

namespace {

// Compares whole path elements, so /a/bc is not within /a/b, as a text prefix would have it. A
// path counts as within itself. The test is purely lexical and needs both sides canonical.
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

// A text with its NULs written as \0, so that an error text is not cut short at the first one.
std::string shown_nul(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\0')
      out += "\\0";
    else
      out += c;
  }
  return out;
}

fs::path without_trailing_separator(const fs::path& p) {
  std::string text = p.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

// Resolves again until a round changes nothing, since a path that still changes cannot be compared
// with the roots. The round limit turns one that does not settle into an error instead of an
// endless loop.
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

// The exchange leaves the source holding -1, so that a descriptor has one owner and is closed
// once. Without the self test, a self-move would close the descriptor and keep its stale number.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

std::atomic<bool> g_openat2{true};

// Does by hand what openat2 does in one call: for a/b/c it opens a, then b beneath a, then c
// beneath b with the caller's flags, refusing links and closing each folder once the next is open.
// `dir` stays the caller's and is not closed here. errno is saved around close, which may
// overwrite it.
int walk_beneath(int dir, const fs::path& rel, int flags, mode_t mode) {
  std::vector<std::string> parts;
  for (const auto& part : rel) {
    if (part.empty()) continue;
    if (part == "..") {
      errno = EINVAL;
      return -1;
    }
    parts.push_back(part.string());
  }
  if (parts.empty()) parts.push_back(".");
  int current = dir;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = ::openat(current, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    if (current != dir) ::close(current);
    if (next < 0) {
      errno = err;
      return -1;
    }
    current = next;
  }
  int fd = ::openat(current, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  int err = errno;
  if (current != dir) ::close(current);
  if (fd >= 0 && (flags & O_PATH)) {
    // O_PATH with O_NOFOLLOW opens a link itself instead of refusing it.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISLNK(st.st_mode)) {
      ::close(fd);
      errno = ELOOP;
      return -1;
    }
  }
  errno = err;
  return fd;
}

}  // namespace

void use_openat2(bool on) { g_openat2 = on; }

// Answers -1 with errno set on failure. `..` is refused up front because RESOLVE_BENEATH alone
// would let a/../b through while walk_beneath would not.
int open_beneath(int dir, const fs::path& rel, int flags, mode_t mode) {
  for (const auto& part : rel) {
    if (part == "..") {
      errno = EINVAL;
      return -1;
    }
  }
  if (g_openat2.load()) {
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2, unlike openat, answers EINVAL to mode bits given without a creating flag.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const std::string text = rel.empty() ? "." : rel.string();
    long fd = ::syscall(SYS_openat2, dir, text.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // An older kernel, or a sandbox that forbids the call: walk instead from now on.
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return -1;
    g_openat2 = false;
  }
  return walk_beneath(dir, rel, flags, mode);
}

FsScope::FsScope(AppPaths paths) : paths_(std::move(paths)) {
  // On a first start the local data folder may not exist yet: made now (the user's alone), or
  // neither it nor the host's own folder in it could be named, and open_path refused every file.
  if (!paths_.local_data.empty() && paths_.local_data.is_absolute())
    g_mkdir_with_parents(paths_.local_data.c_str(), 0700);
  for (std::string_view pattern : config::fs_scope_patterns()) {
    const bool below = pattern.ends_with("/**");
    const std::string_view name = below ? pattern.substr(0, pattern.size() - 3) : pattern;
    const fs::path* folder = placeholder_folder(paths_, name);
    if (!folder || folder->empty() || !folder->is_absolute()) continue;
    try {
      roots_.push_back(Root{without_trailing_separator(canonical_path(*folder)), below,
                            name == "$DOWNLOAD" ? Place::Download : Place::Own});
    } catch (const CommandError&) {
      // A folder that cannot be examined admits nothing.
    }
  }
  if (!paths_.local_data.empty() && paths_.local_data.is_absolute()) {
    try {
      const fs::path local = without_trailing_separator(canonical_path(paths_.local_data));
      private_ = local / ".host";
      backups_ = local / "snapshots";
    } catch (const CommandError&) {
    }
  }
  if (!paths_.database_dir.empty() && paths_.database_dir.is_absolute()) {
    try {
      database_ = without_trailing_separator(canonical_path(paths_.database_dir));
    } catch (const CommandError&) {
    }
  }
  load_record();
}

// A root with `below` admits what it holds but not itself; one without it admits the folder alone
// and nothing inside.
bool FsScope::in_folders(const fs::path& canonical) const {
  for (const auto& root : roots_) {
    if (root.below ? is_strictly_within(canonical, root.path) : canonical == root.path) return true;
  }
  return false;
}

// Roots may nest, so the longest containing path wins: with /d and /d/x both listed, /d/x/f
// belongs to /d/x. `below` plays no part here. Null means the path lies in no root.
const FsScope::Root* FsScope::innermost(const fs::path& checked) const {
  const Root* best = nullptr;
  for (const auto& root : roots_) {
    if (is_within(checked, root.path) && (!best || root.path.string().size() > best->path.string().size()))
      best = &root;
  }
  return best;
}

bool FsScope::is_root(const fs::path& checked) const {
  for (const auto& root : roots_) {
    if (checked == root.path) return true;
  }
  return false;
}

Place FsScope::place(const fs::path& checked) const {
  const Root* root = innermost(checked);
  return root ? root->place : Place::Picked;
}

void FsScope::ensure_download_folder(const fs::path& checked) const {
  const Root* root = innermost(checked);
  if (!root || root->place != Place::Download || ::access(root->path.c_str(), F_OK) == 0) return;
  if (g_mkdir_with_parents(root->path.c_str(), 0755) == 0)
    log::info("created the download folder " + root->path.string());
}

mode_t FsScope::file_mode(const fs::path& checked) const {
  return place(checked) == Place::Own ? 0600 : 0666;
}

mode_t FsScope::folder_mode(const fs::path& checked) const {
  return place(checked) == Place::Own ? 0700 : 0777;
}

void FsScope::set_open_database_check(std::function<bool(const fs::path&, bool)> check) {
  std::lock_guard lock(mutex_);
  open_database_ = std::move(check);
}

// The database folder takes no change except the removal of a single entry in it, and a path the
// callback reports as open takes none at all. That one removal therefore still has to pass the
// callback.
void FsScope::may_change_database(const fs::path& checked, Change change) const {
  if (!database_.empty() && is_within(checked, database_) &&
      (checked == database_ || change != Change::Remove)) {
    throw CommandError("path not allowed: " + checked.string() +
                       " is in the database folder, which only the SQL bridge writes");
  }
  // Copied under the lock but called without it, so that the callback may call back into this
  // object without a deadlock.
  std::function<bool(const fs::path&, bool)> open;
  {
    std::lock_guard lock(mutex_);
    open = open_database_;
  }
  if (open && open(checked, change == Change::RemoveTree || change == Change::Move)) {
    throw CommandError("path not allowed: " + checked.string() +
                       " belongs to an open database; close the database first");
  }
}

// `exists` tells whether something already stands at the path. In Downloads a new name may be
// taken freely, while an existing file needs a write grant or a record in made_ that matches by
// path and identity.
void FsScope::may_change(const fs::path& checked, Change change, bool exists) const {
  may_change_database(checked, change);
  if (is_root(checked) || (!backups_.empty() && checked == backups_ && change != Change::Replace)) {
    throw CommandError("path not allowed: " + checked.string() +
                       " is one of the application's folders, which are never removed, moved or written as a "
                       "file");
  }
  const Place where = place(checked);
  if (change == Change::RemoveTree && where != Place::Own) {
    throw CommandError("path not allowed: " + checked.string() +
                       " is a folder outside the application's own folders, which is never removed with what "
                       "it holds");
  }
  if (where != Place::Download || !exists) return;
  // The file as it is now, which must be the very one the page made.
  const std::optional<Made> now = identity(checked);
  std::lock_guard lock(mutex_);
  if (write_grants_.count(checked)) return;
  if (now && std::any_of(made_.begin(), made_.end(),
                         [&](const Made& m) { return m.path == checked && m.same_file(*now); }))
    return;
  throw CommandError("path not allowed: " + checked.string() +
                     " is not a file the application wrote or the user picked");
}

// Looks at the entry itself, not at a link's target, and gives nothing for links, folders and
// missing entries. Times are folded into nanoseconds: 5 s and 7 ns become 5000000007. It takes no
// lock, so callers may hold mutex_.
std::optional<FsScope::Made> FsScope::identity(const fs::path& checked) const {
  const std::string name = checked.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  int dir = open_raw(checked.parent_path(), O_PATH | O_DIRECTORY, 0);
  if (dir < 0) return std::nullopt;
  struct stat st {};
  const bool there = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  ::close(dir);
  if (!there || !S_ISREG(st.st_mode)) return std::nullopt;
  return Made{checked,
              st.st_dev,
              st.st_ino,
              st.st_size,
              static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
              static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// Turns a requested path into the canonical one the other methods expect, or throws. The scope's
// folders are tried first, then write grants, which serve reading too, then read grants for
// reading alone.
fs::path FsScope::check(const std::string& path, Access access, bool follow_last) const {
  // The system would act on the path up to its first NUL, a file other than the one checked.
  if (path.find('\0') != std::string::npos) {
    throw CommandError("path not allowed: `" + shown_nul(path) + "` holds a NUL character");
  }
  fs::path input(path);
  if (path.empty() || !input.is_absolute()) {
    throw CommandError("path not allowed: `" + path + "` is not an absolute path");
  }
  fs::path resolved;
  const fs::path name = input.filename();
  // With follow_last off only the parent is resolved, so that an operation can act on a link
  // itself: /d/l stays /d/l wherever l points. A name such as `..` is no entry of its own and is
  // resolved in full.
  if (!follow_last && !name.empty() && name != "." && name != "..") {
    resolved = canonical_path(input.parent_path()) / name;
  } else {
    resolved = canonical_path(input);
  }
  resolved = without_trailing_separator(resolved);
  // The host's own folder is no part of the page's.
  const bool host_own = !private_.empty() && is_within(resolved, private_);
  if (!host_own && in_folders(resolved)) return resolved;
  // Grants are not consulted for the host's folder, so even a granted path in it is refused.
  if (!host_own) {
    std::lock_guard lock(mutex_);
    if (write_grants_.count(resolved)) return resolved;
    if (access == Access::Read && read_grants_.count(resolved)) return resolved;
  }
  throw CommandError("path not allowed: " + path + " is outside the application's folders");
}

// For /data/x/y with root /data it opens data beneath /, then x/y beneath that folder; the root
// itself becomes ".". On failure it returns -1 with the cause in errno, which open and entry turn
// into a message. The caller owns the returned descriptor.
int FsScope::open_raw(const fs::path& checked, int flags, mode_t mode) const {
  // From the innermost scope folder holding the path; a granted file from its own folder.
  const Root* base = innermost(checked);
  const fs::path from = base ? base->path : checked.parent_path();
  Fd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!top) return -1;
  Fd folder(open_beneath(top.get(), from.relative_path(), O_PATH | O_DIRECTORY));
  if (!folder) return -1;
  const fs::path rel = checked.lexically_relative(from);
  int fd = open_beneath(folder.get(), rel, flags, mode);
  if (fd < 0) return -1;
  // The descriptor must lead where the check looked: a folder on the way renamed meanwhile
  // makes it lead elsewhere.
  char link[PATH_MAX];
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(proc.c_str(), link, sizeof link);
  if (n >= 0 && std::string_view(link, static_cast<size_t>(n)) != checked.string()) {
    ::close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

std::optional<Fd> FsScope::try_open(const fs::path& checked, int flags, mode_t mode) const {
  int fd = open_raw(checked, flags, mode);
  if (fd < 0) return std::nullopt;
  return Fd(fd);
}

namespace {

[[noreturn]] void open_failed(std::string_view what, const fs::path& path, int err) {
  const std::string cause = err == ESTALE  ? "the path changed while it was opened"
                            : err == ELOOP ? "it leads through a symbolic link"
                                           : std::strerror(err);
  throw CommandError("failed to " + std::string(what) + " " + path.string() + ": " + cause);
}

}  // namespace

Fd FsScope::open(const fs::path& checked, int flags, std::string_view what, mode_t mode) const {
  int fd = open_raw(checked, flags, mode);
  if (fd < 0) open_failed(what, checked, errno);
  return Fd(fd);
}

// Gives the parent folder's descriptor with the bare name, so that the caller can act on the entry
// through the *at calls even if the folder's path changes meanwhile.
Entry FsScope::entry(const fs::path& checked, std::string_view what) const {
  const std::string name = checked.filename().string();
  if (name.empty() || name == "." || name == ".." || checked.parent_path() == checked) {
    throw CommandError("failed to " + std::string(what) + " " + checked.string() + ": " +
                       std::strerror(EINVAL));
  }
  int fd = open_raw(checked.parent_path(), O_PATH | O_DIRECTORY, 0);
  if (fd < 0) open_failed(what, checked, errno);
  return Entry{Fd(fd), name};
}

namespace {

constexpr const char* kRecordName = "downloads.json";

// ".{name}.tmp-XXXXXX", as create_temp_at names its files.
bool is_temp_name(std::string_view name) {
  // The shortest match has 13 characters: in .a.tmp-Ab12Cd the last 6 are the random part, the 5
  // before them the mark, and a dot plus at least one character of the name stand in front.
  constexpr std::string_view mark = ".tmp-";
  if (name.size() < 1 + 1 + mark.size() + 6 || name[0] != '.') return false;
  if (name.substr(name.size() - 6 - mark.size(), mark.size()) != mark) return false;
  return std::all_of(name.end() - 6, name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// chmod of an entry opened without following it (a link is left alone).
void set_mode(int fd, mode_t mode) {
  // fchmod refuses an O_PATH descriptor, while the link in /proc leads to the very file it holds.
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  ::chmod(proc.c_str(), mode);
}

struct PrepareWalk {
  std::vector<fs::path> skipped;  // left entirely to others (the database's folder)
  std::vector<fs::path> kept;     // modes only, no temporary files swept (the web view's data)

  // `sweep` can only be turned off on the way down: below a kept folder, temporary files stay. A
  // folder with 0755 becomes 0700 and a file with 0644 becomes 0600; entries without group or
  // other bits keep their modes. The depth limit bounds the recursion and the descriptors held
  // open along it.
  void folder(int dir, const fs::path& path, int depth, bool sweep) {
    if (depth > 64) return;
    for (const auto& s : skipped) {
      if (path == s) return;
    }
    for (const auto& k : kept) sweep = sweep && path != k;
    struct stat st {};
    if (::fstat(dir, &st) == 0 && (st.st_mode & 077)) set_mode(dir, (st.st_mode & 07777 & ~077) | 0700);
    // `dir` may be an O_PATH descriptor, which cannot be read; opening "." beneath it gives a
    // readable one. fdopendir takes that over, so closedir closes it.
    int list = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list < 0) return;
    DIR* d = ::fdopendir(list);
    if (!d) {
      ::close(list);
      return;
    }
    // Names are gathered and the listing closed first, so that unlinking does not disturb readdir
    // and recursion holds no listing open.
    std::vector<std::string> names;
    while (struct dirent* ent = ::readdir(d)) {
      std::string_view name = ent->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    for (const auto& name : names) {
      Fd entry(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (!entry || ::fstat(entry.get(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        folder(entry.get(), path / name, depth + 1, sweep);
      } else if (S_ISREG(st.st_mode)) {
        if (sweep && is_temp_name(name)) {
          ::unlinkat(dir, name.c_str(), 0);
        } else if (st.st_mode & 077) {
          set_mode(entry.get(), st.st_mode & 07777 & 0600);
        }
      }
    }
  }
};

}  // namespace

// Runs in the constructor, hence without the lock. A missing or malformed file leaves the record
// empty rather than raising an error, and a faulty item is skipped on its own; may_change then
// refuses the existing downloads it no longer knows.
void FsScope::load_record() {
  if (private_.empty()) return;
  std::ifstream in(private_ / kRecordName);
  if (!in) return;
  const Json record = Json::parse(in, nullptr, false);
  if (!record.is_object()) return;
  auto list = [&record](const char* key) -> const Json* {
    auto it = record.find(key);
    return it != record.end() && it->is_array() ? &*it : nullptr;
  };
  // An older record named files only: without their identity none of them is known.
  if (const Json* made = list("made")) {
    for (const auto& item : *made) {
      if (!item.is_object()) continue;
      const Json path = item.value("path", Json()), dev = item.value("dev", Json()),
                 ino = item.value("ino", Json()), size = item.value("size", Json()),
                 mtime = item.value("mtime", Json()), ctime = item.value("ctime", Json());
      if (!path.is_string() || !fs::path(path.get<std::string>()).is_absolute() ||
          !dev.is_number_unsigned() || !ino.is_number_unsigned() || !size.is_number_integer() ||
          !mtime.is_number_integer() || !ctime.is_number_integer())
        continue;
      made_.push_back(Made{path.get<std::string>(), dev.get<dev_t>(), ino.get<ino_t>(), size.get<off_t>(),
                           mtime.get<int64_t>(), ctime.get<int64_t>()});
    }
  }
  if (made_.size() > kMaxRecordedDownloads) made_.erase(made_.begin(), made_.end() - kMaxRecordedDownloads);
  if (const Json* pending = list("pending")) {
    for (const auto& item : *pending) {
      if (item.is_string() && fs::path(item.get<std::string>()).is_absolute())
        pending_.insert(fs::path(item.get<std::string>()));
    }
  }
}

// The caller holds mutex_. dev and ino are written unsigned because load_record accepts no other
// kind, and the replace handler keeps a file name that is not UTF-8 from making dump throw.
void FsScope::save_record() const {
  if (private_.empty()) return;
  ::mkdir(private_.c_str(), 0700);
  Json made = Json::array(), pending = Json::array();
  for (const auto& m : made_) {
    made.push_back(Json{{"path", m.path.string()},
                        {"dev", static_cast<uint64_t>(m.dev)},
                        {"ino", static_cast<uint64_t>(m.ino)},
                        {"size", static_cast<int64_t>(m.size)},
                        {"mtime", m.mtime_ns},
                        {"ctime", m.ctime_ns}});
  }
  for (const auto& p : pending_) pending.push_back(p.string());
  const std::string text =
      Json{{"made", made}, {"pending", pending}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  // A lost record only keeps the page from changing what it wrote earlier: never a failure of the write.
  replace_file(private_ / kRecordName, text, 0600);
}

// Records the file as it is after a write. A rewritten file is recorded only if it had a record
// before, so writing to one the user picked does not make it the application's. With `fresh` false
// and an old record present, the erase shrinks the list, the sizes differ and the new identity
// goes in.
void FsScope::made(const fs::path& checked, bool fresh) {
  if (place(checked) != Place::Download) return;
  std::optional<Made> now = identity(checked);
  std::lock_guard lock(mutex_);
  const size_t before = made_.size();
  std::erase_if(made_, [&](const Made& m) { return m.path == checked; });
  // A folder, or a file the user picked (changing it records nothing).
  if (!now || (!fresh && made_.size() == before)) {
    if (made_.size() != before) save_record();
    return;
  }
  made_.push_back(std::move(*now));
  if (made_.size() > kMaxRecordedDownloads) made_.erase(made_.begin(), made_.end() - kMaxRecordedDownloads);
  save_record();
}

// Must follow the rename, since identity looks at the new path. A move out of Downloads drops the
// record; within Downloads the record takes the new name, and its change time is refreshed only
// when device and inode still match.
void FsScope::moved(const fs::path& from, const fs::path& to) {
  const bool into_downloads = place(to) == Place::Download;
  std::lock_guard lock(mutex_);
  const size_t before = made_.size();
  if (!into_downloads) std::erase_if(made_, [&](const Made& m) { return m.path == from; });
  bool changed = made_.size() != before;
  for (auto& m : made_) {
    // A renamed file keeps its identity (the rename changed its change time only); a folder is
    // never moved through the record.
    if (m.path == from) {
      const std::optional<Made> now = identity(to);
      m.path = to;
      if (now && now->dev == m.dev && now->ino == m.ino) m.ctime_ns = now->ctime_ns;
      changed = true;
    }
  }
  if (changed) save_record();
}

// Drops the records of files beneath the path as well, so one call covers a removed folder.
void FsScope::removed(const fs::path& checked) {
  std::lock_guard lock(mutex_);
  const size_t before = made_.size();
  std::erase_if(made_, [&](const Made& m) { return is_within(m.path, checked); });
  if (made_.size() != before) save_record();
}

// Notes a temporary file so that the next start can delete it if this run does not. insert and
// erase report whether the set changed, and the record is written only then.
void FsScope::pending(const fs::path& temp, bool on) {
  if (place(temp) == Place::Own) return;  // the start's sweep finds those
  std::lock_guard lock(mutex_);
  if (on ? pending_.insert(temp).second : pending_.erase(temp) > 0) save_record();
}

// Has to run before this run makes temporary files of its own: the sweep goes by name and cannot
// tell new ones from old.
void FsScope::prepare_at_start() {
  if (private_.empty() || ::access(paths_.local_data.c_str(), F_OK) != 0) return;
  if (::mkdir(private_.c_str(), 0700) != 0 && errno != EEXIST) return;
  const fs::path lock_file = private_ / "lock";
  Fd lock(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  // Another host works on these folders: its temporary files are not left over.
  if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return;
  // Kept in the object because closing the descriptor would release the lock.
  lock_ = std::move(lock);
  {
    std::lock_guard guard(mutex_);
    for (const auto& temp : pending_) {
      // A recorded path alone is not enough to delete a file: its name must also have the form of
      // a temporary one.
      if (!is_temp_name(temp.filename().string())) continue;
      if (auto fd = try_open(temp.parent_path(), O_PATH | O_DIRECTORY))
        ::unlinkat(fd->get(), temp.filename().c_str(), 0);
    }
    // What is gone, or is no longer the file the page made.
    std::erase_if(made_, [this](const Made& m) {
      const std::optional<Made> now = identity(m.path);
      return !now || !now->same_file(m);
    });
    pending_.clear();
    save_record();
  }
  // Copies handed to the desktop by an earlier run (a program still showing one holds it open).
  std::error_code ec;
  fs::remove_all(private_ / "opened", ec);
  PrepareWalk walk;
  for (auto [folder, list] :
       {std::pair{&paths_.database_dir, &walk.skipped}, std::pair{&paths_.webview_data, &walk.kept}}) {
    if (folder->empty()) continue;
    try {
      list->push_back(without_trailing_separator(canonical_path(*folder)));
    } catch (const CommandError&) {
    }
  }
  for (const auto& root : roots_) {
    if (root.place != Place::Own || !root.below) continue;
    // A folder inside another one of the list is walked with it.
    bool nested = std::any_of(roots_.begin(), roots_.end(), [&](const Root& other) {
      return other.place == Place::Own && other.below && other.path != root.path &&
             is_within(root.path, other.path);
    });
    // Looks only at the roots before this one, so of two equal roots the first is walked and the
    // second skipped. `nested` leaves equal paths out, or both would be skipped.
    bool seen = std::any_of(static_cast<const Root*>(roots_.data()), &root, [&](const Root& other) {
      return other.place == Place::Own && other.below && other.path == root.path;
    });
    if (nested || seen) continue;
    Fd dir(::open(root.path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir) walk.folder(dir.get(), root.path, 0, true);
  }
}

// Relative paths are silently ignored. The canonical form is stored because check looks grants up
// by its resolved path. Grants are not saved to disk and end with this object.
void FsScope::grant(const std::string& path, Access access) {
  fs::path input(path);
  if (!input.is_absolute()) return;
  fs::path resolved = without_trailing_separator(canonical_path(input));
  std::lock_guard lock(mutex_);
  (access == Access::Write ? write_grants_ : read_grants_).insert(resolved);
}

FsScope& fs_scope(Host& host) {
  return *host.state<FsScope>([&host] { return std::make_shared<FsScope>(host.paths); });
}

// The new scope reads the saved record again but starts without the former one's grants and open
// database check.
void reset_fs_scope(Host& host) { host.set_state(std::make_shared<FsScope>(host.paths)); }

}  // namespace quorva::shell
