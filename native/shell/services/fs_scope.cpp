/*
 * Decides which paths the file commands may touch, and opens admitted paths without following
 * links. The constructor turns the configured patterns into canonical root folders; check resolves
 * a requested path and admits it if it lies in those roots or was granted singly. The opening
 * methods expect the path that check returned, not the caller's text, and all go through open_raw,
 * which descends from the root directory and then confirms where the descriptor leads. Roots are
 * set only during construction, while grants may change at any time and are guarded by the mutex.
 */
#include "shell/services/fs_scope.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <system_error>

#include "config/permissions.h"

namespace quorva::shell {

namespace fs = std::filesystem;

namespace {

// Compares whole components, not characters: /data/app holds /data/app/x but not
// /data/application. A path equal to the root counts as within.
bool is_within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Leaves out the root itself: for /data, /data/x passes and /data does not.
bool is_strictly_within(const fs::path& path, const fs::path& root) {
  return is_within(path, root) && path.lexically_normal() != root.lexically_normal();
}

// The pointer leads into paths, so it is valid only as long as that object. An unknown name gives
// null, which the caller must test.
const fs::path* placeholder_folder(const AppPaths& paths, std::string_view name) {
  if (name == "$APPCONFIG") return &paths.config;
  if (name == "$APPDATA") return &paths.data;
  if (name == "$APPLOCALDATA") return &paths.local_data;
  if (name == "$APPCACHE") return &paths.cache;
  if (name == "$APPLOG") return &paths.log;
  if (name == "$DOWNLOAD") return &paths.download;
  return nullptr;
}

// fs::path treats /data/ and /data as different, which would defeat equality tests and grant
// lookups. The size test keeps "/" from becoming empty.
fs::path without_trailing_separator(const fs::path& p) {
  std::string text = p.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

// Repeats until a round changes nothing. For /a/missing/../link, round one yields /a/link, round
// two the link's target, and round three confirms it. The cap of 40 rounds ends paths that never
// settle; these and unresolvable ones throw CommandError.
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

Fd& Fd::operator=(Fd&& other) noexcept {
  // Self-assignment would otherwise close the descriptor and then keep its dead number. The
  // exchange leaves -1 in the source, so just one object closes it.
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

// Shared by the whole process and atomic because files may be opened from several threads at once.
std::atomic<bool> g_openat2{true};

// O_NOFOLLOW guards only the last component of an openat call, so each component gets a call of
// its own. For a/b/c, a is opened from dir, b from a, and c from b with the caller's flags.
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
  // An empty path means the folder dir itself.
  if (parts.empty()) parts.push_back(".");
  int current = dir;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // A link in the middle fails here, as O_DIRECTORY accepts nothing but a real folder.
    int next = ::openat(current, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    // Intermediate descriptors are closed as soon as the next is open, but dir belongs to the
    // caller. errno was saved because close may change it.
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

int open_beneath(int dir, const fs::path& rel, int flags, mode_t mode) {
  // Refused up front so that both ways of opening agree: RESOLVE_BENEATH alone would accept a `..`
  // that stays below dir.
  for (const auto& part : rel) {
    if (part == "..") {
      errno = EINVAL;
      return -1;
    }
  }
  if (g_openat2.load()) {
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 answers EINVAL to a mode given without a creating flag, where openat ignores it.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    // Any link along the path, not just the last component, fails with ELOOP, and nothing may lead
    // above dir.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const std::string text = rel.empty() ? "." : rel.string();
    long fd = ::syscall(SYS_openat2, dir, text.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // An older kernel, or a sandbox that forbids the call: walk instead from now on.
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return -1;
    // Ordinary failures such as ENOENT or ELOOP have returned above, so they do not switch the
    // faster way off.
    g_openat2 = false;
  }
  return walk_beneath(dir, rel, flags, mode);
}

FsScope::FsScope(AppPaths paths) : paths_(std::move(paths)) {
  for (std::string_view pattern : config::fs_scope_patterns()) {
    const bool below = pattern.ends_with("/**");
    const fs::path* folder =
        placeholder_folder(paths_, below ? pattern.substr(0, pattern.size() - 3) : pattern);
    // A pattern with an unknown name, or whose folder is unset or relative, adds no root and thus
    // admits nothing.
    if (!folder || folder->empty() || !folder->is_absolute()) continue;
    try {
      // Stored in canonical form because check compares canonical paths. A link changed later does
      // not move the root.
      roots_.emplace_back(without_trailing_separator(canonical_path(*folder)), below);
    } catch (const CommandError&) {
      // A folder that cannot be examined admits nothing.
    }
  }
}

bool FsScope::in_folders(const fs::path& canonical) const {
  for (const auto& [root, below] : roots_) {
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
  // Only the parent is resolved, so a link keeps its own path: for /data/link leading to /etc/x,
  // this gives /data/link and the other branch /etc/x. An empty name, `.` or `..` names no entry
  // of the parent and must be resolved in full.
  if (!follow_last && !name.empty() && name != "." && name != "..") {
    resolved = canonical_path(input.parent_path()) / name;
  } else {
    resolved = canonical_path(input);
  }
  resolved = without_trailing_separator(resolved);
  // A scope folder admits reading and writing alike; access matters only for grants.
  if (in_folders(resolved)) return resolved;
  {
    std::lock_guard lock(mutex_);
    // A write grant also allows reading. Grants match exactly, so granting a folder admits nothing
    // inside it.
    if (write_grants_.count(resolved)) return resolved;
    if (access == Access::Read && read_grants_.count(resolved)) return resolved;
  }
  throw CommandError("path not allowed: " + path + " is outside the application's folders");
}

int FsScope::open_raw(const fs::path& checked, int flags, mode_t mode) const {
  // From the innermost scope folder holding the path; a granted file from its own folder.
  const fs::path* base = nullptr;
  for (const auto& [root, below] : roots_) {
    // All candidates contain the path, so the longest is the deepest: of /data and /data/app,
    // /data/app/x starts from the latter.
    if (is_within(checked, root) && (!base || root.string().size() > base->string().size())) base = &root;
  }
  const fs::path from = base ? *base : checked.parent_path();
  Fd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!top) return -1;
  // The base is also opened without following links. This works because roots are canonical, and
  // it fails if a component has become a link since.
  Fd folder(open_beneath(top.get(), from.relative_path(), O_PATH | O_DIRECTORY));
  if (!folder) return -1;
  const fs::path rel = checked.lexically_relative(from);
  int fd = open_beneath(folder.get(), rel, flags, mode);
  if (fd < 0) return -1;
  // The descriptor must lead where the check looked: a folder on the way renamed meanwhile
  // makes it lead elsewhere.
  char link[PATH_MAX];
  // The kernel keeps this link pointing at the file's current path. readlink adds no terminator,
  // hence the comparison by length.
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(proc.c_str(), link, sizeof link);
  if (n >= 0 && std::string_view(link, static_cast<size_t>(n)) != checked.string()) {
    ::close(fd);
    // Set after close, which could overwrite it. open_failed gives this value its own text.
    errno = ESTALE;
    return -1;
  }
  return fd;
}

// Turns any failure into an empty result, where open throws with the cause.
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

// Returns the open parent folder with the entry's name, so that the entry can be addressed
// relative to the descriptor. Paths naming no entry, "/" among them, are refused with EINVAL's
// text.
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

// A relative path is ignored without error, while one that cannot be resolved throws. A link is
// followed to its end, so the grant is for its target, matching what check looks up by default.
// Resolving comes before the lock, keeping disk access out of it.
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

// The new scope works out its roots afresh from host.paths and starts without grants. A reference
// taken from fs_scope earlier does not lead to it.
void reset_fs_scope(Host& host) { host.set_state(std::make_shared<FsScope>(host.paths)); }

}  // namespace quorva::shell
