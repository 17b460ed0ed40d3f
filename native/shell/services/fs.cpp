// plugin:fs|*: file access inside the scope. Bytes travel as Base64 text.
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "shell/files.h"
#include "shell/services/fs_scope.h"
#include "shell/services/services.h"

namespace quorva::shell {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Usable from helpers and handlers alike, because being noreturn it lets callers carry on without
// an else branch. Callers pass errno_text(errno) directly, so nothing may run between the failing
// call and this one.
[[noreturn]] void fail(const std::string& what, const fs::path& path, const std::string& cause) {
  throw CommandError("failed to " + what + " " + path.string() + ": " + cause);
}

// Shifting right by 20 divides by 1048576, so a limit of 10485760 bytes would read as 10 MiB; a
// limit that is no whole number of MiB would be rounded down.
std::string too_large_text() {
  return "the file is larger than " + std::to_string(kMaxReadBytes >> 20) + " MiB";
}

// Reads until end of file rather than trusting st_size, which serves only for the early refusal
// and the reserve. Each failure path closes fd before fail throws, since nothing else owns the
// descriptor.
std::string read_all(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("read", path, errno_text(errno));
  struct stat st {};
  // On Linux a folder opens for reading without error and only read would fail, so it is turned
  // away here with the same EISDIR text.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    fail("read", path, errno_text(EISDIR));
  }
  if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) > kMaxReadBytes) {
    ::close(fd);
    fail("read", path, too_large_text());
  }
  std::string data;
  if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(fd);
      fail("read", path, errno_text(err));
    }
    if (n == 0) break;
    // The size may have grown since fstat, and a pipe or device has none.
    if (data.size() + static_cast<size_t>(n) > kMaxReadBytes) {
      ::close(fd);
      fail("read", path, too_large_text());
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

// write may take fewer bytes than offered: of 10 bytes it may accept 4, after which the view holds
// the remaining 6 and the loop goes on. On false, errno is still that of the failed write, and the
// caller reads it at once. The descriptor stays the caller's to close.
bool write_fd(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Replaced whole, so a reader never sees half a file and a failed write leaves the old one.
void write_atomic(const fs::path& target, std::string_view data) {
  // replace_file hands back a value only on failure, and its error field is an errno number.
  if (auto failure = replace_file(target, data)) fail("write", target, errno_text(failure->error));
}

void append_to(const fs::path& target, std::string_view data) {
  // O_APPEND makes the kernel place every write at the current end of the file, even when another
  // process extends it meanwhile.
  int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fail("write", target, errno_text(errno));
  int err = write_fd(fd, data) ? 0 : errno;
  // close can report a write error that was delayed until then. An earlier error from write_fd is
  // kept, being the first cause.
  if (::close(fd) != 0 && !err) err = errno;
  if (err) fail("write", target, errno_text(err));
}

void write_bytes(const fs::path& target, std::string_view data, bool append, bool create) {
  std::error_code ec;
  // With create off, a missing target is refused before either branch, since both would otherwise
  // make the file. A target whose existence cannot be determined also counts as missing here,
  // because ec is not looked at.
  if (!create && !fs::exists(target, ec)) fail("write", target, errno_text(ENOENT));
  if (append) {
    append_to(target, data);
  } else {
    write_atomic(target, data);
  }
}

// Adds the argument's name to the refusal. args.fail does not return, so bytes holds a value below
// it; the shell:: prefix is needed to reach the decoder instead of this function.
std::string decode_base64(const Args& args, const std::string& key) {
  auto bytes = shell::decode_base64(args.str(key));
  if (!bytes) args.fail(key, "not Base64 text");
  return std::move(*bytes);
}

// Anything below a millisecond is cut off: 5 s and 250999999 ns give 5250.
long long millis(const struct timespec& ts) {
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// With follow set, the target of a link is described and isSymlink is therefore false; without it
// the link itself is. readonly means that no write bit is set for anyone, not that this process
// lacks access: 0444 gives true, 0644 leaves 0200 and gives false. mode travels as a plain number,
// so 0644 arrives as 420.
Json stat_json(const fs::path& path, bool follow) {
  struct stat st {};
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) fail("stat", path, errno_text(errno));
  return Json{{"isFile", S_ISREG(st.st_mode)},        {"isDirectory", S_ISDIR(st.st_mode)},
              {"isSymlink", S_ISLNK(st.st_mode)},     {"size", static_cast<uint64_t>(st.st_size)},
              {"mtime", millis(st.st_mtim)},          {"atime", millis(st.st_atim)},
              {"readonly", (st.st_mode & 0222) == 0}, {"mode", st.st_mode & 07777}};
}

// Sums file lengths, not disk blocks. Links inside the tree are neither followed nor counted, so a
// link cycle cannot trap the walk, and a file with two hard links in the tree counts twice.
uint64_t tree_size(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) fail("measure", path, errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return static_cast<uint64_t>(st.st_size);
  uint64_t total = 0;
  std::error_code ec;
  // The error_code form of increment ends the walk on failure instead of throwing. The check after
  // the loop then discards the partial total.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat entry {};
    // An entry that vanishes between listing and lstat is left out rather than failing the whole
    // measurement.
    if (::lstat(it->path().c_str(), &entry) == 0 && S_ISREG(entry.st_mode)) total += entry.st_size;
  }
  if (ec) fail("measure", path, ec.message());
  return total;
}

}  // namespace

// The scope is reset before its address is taken, because the handlers keep that raw pointer: the
// same FsScope must stay alive for as long as they can run. They run on pool threads, possibly
// several at once.
void register_fs_service(Host& host) {
  reset_fs_scope(host);
  FsScope* scope = &fs_scope(host);
  auto& r = host.router;
  // Copied into each handler, so it outlives this function. It throws CommandError for a refused
  // path and otherwise returns the resolved one, which handlers must use instead of the argument's
  // text. follow is false for commands that act on a link itself.
  auto checked = [scope](const Args& args, const std::string& key, Access access, bool follow = true) {
    return scope->check(args.str(key), access, follow);
  };

  // A path outside the scope is a failure, not false. Inside it, false covers every reason stat
  // can fail, a dangling link included.
  r.add("plugin:fs|exists", RunOn::Pool, [checked](const Caller&, const Args& args) {
    fs::path p = checked(args, "path", Access::Read);
    struct stat st {};
    return Json(::stat(p.c_str(), &st) == 0);
  });

  r.add("plugin:fs|mkdir", RunOn::Pool, [checked](const Caller&, const Args& args) {
    fs::path p = checked(args, "path", Access::Write);
    std::error_code ec;
    // The two branches differ on an existing folder: create_directories accepts it, while mkdir
    // fails with EEXIST. mkdir reports through errno, so ec stays clear on that branch.
    if (args.opt_boolean("recursive").value_or(false)) {
      fs::create_directories(p, ec);
    } else if (::mkdir(p.c_str(), 0777) != 0) {
      fail("create folder", p, errno_text(errno));
    }
    if (ec) fail("create folder", p, ec.message());
    return Json(nullptr);
  });

  r.add("plugin:fs|read_dir", RunOn::Pool, [checked](const Caller&, const Args& args) {
    fs::path p = checked(args, "path", Access::Read);
    std::error_code ec;
    Json entries = Json::array();
    std::vector<fs::directory_entry> items;
    for (auto it = fs::directory_iterator(p, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      items.push_back(*it);
    }
    if (ec) fail("read folder", p, ec.message());
    // The system lists folders in no fixed order. Names compare by their bytes, so "B" comes
    // before "a".
    std::sort(items.begin(), items.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& e : items) {
      // A separate error code per entry keeps one unreadable item from failing the listing; its
      // flags just come out false. is_directory and is_regular_file look through links, so a link
      // to a folder reports both isDirectory and isSymlink, and a dangling link only isSymlink.
      std::error_code tec;
      entries.push_back(Json{{"name", e.path().filename().string()},
                             {"isDirectory", e.is_directory(tec)},
                             {"isFile", e.is_regular_file(tec)},
                             {"isSymlink", e.is_symlink(tec)}});
    }
    return entries;
  });

  r.add("plugin:fs|stat", RunOn::Pool, [checked](const Caller&, const Args& args) {
    return stat_json(checked(args, "path", Access::Read), true);
  });
  r.add("plugin:fs|lstat", RunOn::Pool, [checked](const Caller&, const Args& args) {
    // Both flags must agree: had the check followed the link, lstat would receive the target's
    // path and never see the link.
    return stat_json(checked(args, "path", Access::Read, false), false);
  });
  r.add("plugin:fs|size", RunOn::Pool, [checked](const Caller&, const Args& args) {
    return Json(tree_size(checked(args, "path", Access::Read)));
  });

  r.add("plugin:fs|read_file", RunOn::Pool, [checked](const Caller&, const Args& args) {
    // The size limit applies to the raw bytes; Base64 turns every 3 of them into 4 characters, so
    // the answer is about a third longer.
    return Json(encode_base64(read_all(checked(args, "path", Access::Read))));
  });
  r.add("plugin:fs|read_text_file", RunOn::Pool, [checked](const Caller&, const Args& args) {
    fs::path p = checked(args, "path", Access::Read);
    std::string text = read_all(p);
    // A Json string must hold UTF-8, as writing it out as text throws otherwise. Because the
    // length is passed explicitly, a zero byte within the text is refused too.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      fail("read text of", p, "the file is not valid UTF-8");
    }
    return Json(text);
  });

  r.add("plugin:fs|write_file", RunOn::Pool, [checked](const Caller&, const Args& args) {
    fs::path p = checked(args, "path", Access::Write);
    // The decoded temporary lives until the call ends, so the string_view parameter stays valid.
    // Bad Base64 throws before the target is touched.
    write_bytes(p, decode_base64(args, "data"), args.opt_boolean("append").value_or(false),
                args.opt_boolean("create").value_or(true));
    return Json(nullptr);
  });
  r.add("plugin:fs|write_text_file", RunOn::Pool, [checked](const Caller&, const Args& args) {
    fs::path p = checked(args, "path", Access::Write);
    write_bytes(p, args.str("text"), args.opt_boolean("append").value_or(false),
                args.opt_boolean("create").value_or(true));
    return Json(nullptr);
  });

  r.add("plugin:fs|remove", RunOn::Pool, [checked](const Caller&, const Args& args) {
    fs::path p = checked(args, "path", Access::Write, false);
    struct stat st {};
    // A missing path must be caught here, because remove_all treats one as success with nothing
    // removed.
    if (::lstat(p.c_str(), &st) != 0) fail("remove", p, errno_text(errno));
    if (S_ISDIR(st.st_mode) && args.opt_boolean("recursive").value_or(false)) {
      std::error_code ec;
      fs::remove_all(p, ec);
      if (ec) fail("remove", p, ec.message());
    } else if ((S_ISDIR(st.st_mode) ? ::rmdir(p.c_str()) : ::unlink(p.c_str())) != 0) {
      fail("remove", p, errno_text(errno));
    }
    return Json(nullptr);
  });

  r.add("plugin:fs|rename", RunOn::Pool, [checked](const Caller&, const Args& args) {
    // Neither last name is resolved, so a link is moved as a link, and one standing at newPath is
    // replaced rather than written through.
    fs::path from = checked(args, "oldPath", Access::Write, false);
    fs::path to = checked(args, "newPath", Access::Write, false);
    if (::rename(from.c_str(), to.c_str()) != 0) fail("rename", from, errno_text(errno));
    return Json(nullptr);
  });

  r.add("plugin:fs|copy_file", RunOn::Pool, [checked](const Caller&, const Args& args) {
    fs::path from = checked(args, "fromPath", Access::Read);
    fs::path to = checked(args, "toPath", Access::Write);
    // The copy is built beside its destination, for b.txt as .b.txt.tmp- plus six random
    // characters, so that the closing rename stays within one folder and swaps the finished file
    // in at once.
    std::string tmp = (to.parent_path() / ("." + to.filename().string() + ".tmp-XXXXXX")).string();
    int fd = g_mkstemp_full(tmp.data(), O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) fail("copy to", to, errno_text(errno));
    ::close(fd);
    std::error_code ec;
    // overwrite_existing is required because g_mkstemp_full has already created the empty file to
    // reserve its name.
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(tmp, to, ec);
    if (ec) {
      ::unlink(tmp.c_str());
      fail("copy", from, ec.message());
    }
    return Json(nullptr);
  });
}

}  // namespace quorva::shell
