/*
 * Finds out how the running application was installed and puts a new version in its place the same
 * way. detect_install_target picks the kind, and the caller then hands the downloaded bytes to
 * replace_appimage or install_debian_package. The first swaps one file with the user's own rights;
 * the second writes a temporary package and waits for dpkg, started through pkexec. Neither checks
 * a signature, so the bytes must be verified before they get here.
 */
#include "updater/install.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "shell/files.h"
#include "shell/log.h"
#include "shell/paths.h"

extern char** environ;

namespace quorva::updater {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// One write may take only part of the data, so the loop drops what was written and goes on with
// the rest; an interrupting signal just means another try.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw InstallError("cannot write the update: " + errno_text(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// Closes and removes the temporary file unless released.
struct TempFile {
  std::string path;
  // Goes back to -1 once the descriptor is closed elsewhere, so that the destructor cannot close a
  // number that may by then belong to another file.
  int fd = -1;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// A list that cannot be opened yields no lines and so answers false. Paths are compared as
// written, without asking the disk, so `exe` must be absolute with its links resolved.
bool lists_file(const fs::path& list_file, const fs::path& root, const fs::path& exe) {
  std::ifstream in(list_file);
  std::string line;
  while (std::getline(in, line)) {
    // relative_path drops the leading slash, since joining an absolute path would discard the
    // root: with root /scratch the line /usr/bin/app becomes /scratch/usr/bin/app.
    if (root.empty() ? line == exe.string()
                     : (root / fs::path(line).relative_path()).lexically_normal() == exe)
      return true;
  }
  return false;
}

}  // namespace

InstallTarget detect_install_target(const fs::path& dpkg_list_file, const fs::path& dpkg_root) {
  InstallTarget target;
  if (auto appimage = shell::running_appimage()) {
    target.kind = InstallKind::AppImage;
    target.appimage = *appimage;
    return target;
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // An unreadable link, an empty list path or a list without the executable leaves the kind at
  // None.
  if (!ec && !dpkg_list_file.empty() && lists_file(dpkg_list_file, dpkg_root, exe))
    target.kind = InstallKind::Debian;
  return target;
}

// The answer feeds target_keys: "deb" gives "linux-x86_64-deb" before "linux-x86_64", the empty
// text only the latter.
std::string package_type(InstallKind kind) {
  switch (kind) {
    case InstallKind::AppImage:
      return "appimage";
    case InstallKind::Debian:
      return "deb";
    default:
      return "";
  }
}

void replace_appimage(const fs::path& appimage, std::string_view contents) {
  if (!appimage.is_absolute())
    throw InstallError("the AppImage path " + appimage.string() + " is not absolute");
  // Replace the file itself, not a link that points at it.
  std::error_code ec;
  fs::path target = fs::canonical(appimage, ec);
  if (ec) throw InstallError("cannot find the running AppImage " + appimage.string() + ": " + ec.message());
  struct stat old_stat;
  if (::stat(target.c_str(), &old_stat) != 0)
    throw InstallError("cannot read the running AppImage " + target.string() + ": " + errno_text(errno));
  if (!S_ISREG(old_stat.st_mode))
    throw InstallError("the running AppImage " + target.string() + " is not a file");

  // Keep who may read it; everyone who may read it may run it.
  mode_t mode = (old_stat.st_mode & 0777) | S_IRWXU;
  // Mode 0644 has become 0744 with the owner's bits and ends as 0755 after these two lines; 0600
  // ends as 0700.
  if (mode & S_IRGRP) mode |= S_IXGRP;
  if (mode & S_IROTH) mode |= S_IXOTH;
  using Step = shell::ReplaceFailure::Step;
  if (auto failure = shell::replace_file(target, contents, mode)) {
    const std::string cause = errno_text(failure->error);
    switch (failure->step) {
      case Step::Create:
        throw InstallError("cannot write beside " + target.string() + ": " + cause);
      case Step::Mode:
        throw InstallError("cannot make the update executable: " + cause);
      case Step::Write:
        throw InstallError("cannot write the update: " + cause);
      case Step::Replace:
        throw InstallError("cannot replace " + target.string() + ": " + cause);
    }
  }
}

std::vector<std::string> debian_install_command(const fs::path& package_file, const fs::path& dpkg_root) {
  // Each entry is one argument and no shell reads them, so blanks in a path need no quoting.
  std::vector<std::string> command{"/usr/bin/pkexec", "/usr/bin/dpkg"};
  if (!dpkg_root.empty()) command.push_back("--root=" + dpkg_root.string());
  command.insert(command.end(), {"-i", package_file.string()});
  return command;
}

void install_debian_package(std::string_view contents, const fs::path& dpkg_root) {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp overwrites the six X in place, so the pattern must be a writable string. An unset or
  // empty TMPDIR means /tmp.
  std::string dir_pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorva-update-XXXXXX";
  if (!::mkdtemp(dir_pattern.data()))
    throw InstallError("cannot create a temporary folder for the package: " + errno_text(errno));
  fs::path dir = dir_pattern;
  // Removes the folder on return and on each throw below. It has to outlive the wait for dpkg,
  // which reads the package from there.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};

  fs::path package = dir / "update.deb";
  {
    // `path` stays empty, so TempFile guards only the descriptor: the package must survive this
    // block and goes with the folder.
    TempFile file;
    file.fd = ::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file.fd < 0) throw InstallError("cannot write the package: " + errno_text(errno));
    write_all(file.fd, contents);
    if (::fsync(file.fd) != 0 || ::close(file.fd) != 0) {
      file.fd = -1;
      throw InstallError("cannot write the package: " + errno_text(errno));
    }
    file.fd = -1;
  }

  auto command = debian_install_command(package, dpkg_root);
  std::string line;
  for (const auto& arg : command) line += (line.empty() ? "" : " ") + arg;
  log::info("updater: installing the package: " + line);
  // The pointers refer to the strings in `command`, which must stay unchanged until the spawn; the
  // null entry ends the list.
  std::vector<char*> argv;
  for (auto& arg : command) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawn returns the error number itself, so the message uses rc and not errno.
  int rc = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) throw InstallError("cannot start " + command[0] + ": " + errno_text(rc));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw InstallError("cannot wait for the package tool: " + errno_text(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  // pkexec itself exits with 126 or 127 when authorisation fails, so both are tested before the
  // general failure text.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 126)
    throw InstallError("the administrator authorisation was dismissed");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    throw InstallError("the administrator authorisation could not be obtained");
  if (WIFEXITED(status))
    throw InstallError("the package tool failed with exit status " + std::to_string(WEXITSTATUS(status)));
  // waitpid was called without WUNTRACED and reports only ended children, so one that did not exit
  // was ended by a signal.
  throw InstallError("the package tool was stopped by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace quorva::updater
