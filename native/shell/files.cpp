/*
 * Replaces files whole through a temporary sibling and a rename, and converts Base64 both ways.
 * replace_file opens the target's folder and hands its descriptor to replace_file_at, which
 * creates the temporary file, sets its mode, writes the data and commits it, in that order. Until
 * the commit, replace_file_at must close and remove the temporary file on failure; from then on
 * commit_temp_at does both.
 */
#include "shell/files.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

namespace quorva::shell {

namespace fs = std::filesystem;

// write may take only part of the data: if it takes 4 of 10 bytes, the loop goes on with the other
// 6. Empty data succeeds without a write.
bool write_all(int fd, std::string_view data) {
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

int create_temp_at(int dir, const std::string& name, std::string& temp_name, mode_t mode) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix(6, 'X');
    // sizeof counts the closing NUL, 63 in all, and the range excludes its upper end, so the index
    // runs from 0 to 61 and never picks the NUL.
    for (char& c : suffix) c = kChars[g_random_int_range(0, sizeof kChars - 1)];
    temp_name = "." + name + ".tmp-" + suffix;
    int fd = ::openat(dir, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int commit_temp_at(int dir, int fd, const std::string& temp_name, const std::string& name, bool* at_rename,
                   bool no_replace) {
  // Flushed before the rename, so that the name never points at data still to reach the disk. The
  // first error is the one kept.
  int err = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err &&
      ::renameat2(dir, temp_name.c_str(), dir, name.c_str(), no_replace ? RENAME_NOREPLACE : 0) != 0) {
    err = errno;
    if (at_rename) *at_rename = true;
  }
  if (err) {
    ::unlinkat(dir, temp_name.c_str(), 0);
    return err;
  }
  // The rename itself is durable only once the folder is.
  int sync = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The rename has already happened, so a folder that cannot be opened or flushed does not turn
  // the answer into a failure.
  if (sync >= 0) {
    ::fsync(sync);
    ::close(sync);
  }
  return 0;
}

std::optional<ReplaceFailure> replace_file_at(int dir, const std::string& name, std::string_view data,
                                              std::optional<mode_t> mode) {
  using Step = ReplaceFailure::Step;
  std::string tmp;
  int fd = create_temp_at(dir, name, tmp);
  if (fd < 0) return ReplaceFailure{Step::Create, errno};
  // Takes errno as an argument, read before close and unlinkat can change it. Not for use after
  // commit_temp_at, which has closed fd.
  auto fail = [&](Step step, int err) {
    ::close(fd);
    ::unlinkat(dir, tmp.c_str(), 0);
    return ReplaceFailure{step, err};
  };
  if (!mode) {
    struct stat st {};
    // A link is not a regular file, so its own mode is not taken and the new file keeps 0600.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      mode = st.st_mode & 07777;
    }
  }
  // Unlike the mode given to openat, fchmod's is not cut by the umask.
  if (mode && ::fchmod(fd, *mode) != 0) return fail(Step::Mode, errno);
  if (!write_all(fd, data)) return fail(Step::Write, errno);
  bool at_rename = false;
  if (int err = commit_temp_at(dir, fd, tmp, name, &at_rename)) {
    return ReplaceFailure{at_rename ? Step::Replace : Step::Write, err};
  }
  return std::nullopt;
}

std::optional<ReplaceFailure> replace_file(const fs::path& target, std::string_view data,
                                           std::optional<mode_t> mode) {
  if (!mode) {
    // The file a link names keeps its permissions, as before.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  }
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  // O_PATH is enough for the *at calls but not for fsync, which is why commit_temp_at opens the
  // folder again.
  int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return ReplaceFailure{ReplaceFailure::Step::Create, errno};
  auto failure = replace_file_at(dir, target.filename().string(), data, mode);
  ::close(dir);
  return failure;
}

std::optional<std::string> decode_base64(std::string_view text) {
  // Each character's value, 64 for anything outside the alphabet: a file's megabytes are
  // looked up one character at a time.
  static constexpr auto kValue = [] {
    std::array<unsigned char, 256> t{};
    t.fill(64);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i)
      t[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    return t;
  }();
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned bits = 0;
  int count = 0;    // characters of the current group of four
  int padding = 0;  // "=" seen; only more "=" and blanks may follow
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding may follow only 2 or 3 characters of a group. In "TQ==" the count is 2 and both
      // "=" pass; a third finds 2 + 2 = 4 and is refused.
      if (count < 2 || count + padding >= 4) return std::nullopt;
      ++padding;
      continue;
    }
    if (padding) return std::nullopt;
    unsigned value = kValue[static_cast<unsigned char>(c)];
    if (value == 64) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(value);
    if (++count == 4) {
      out += static_cast<char>((bits >> 16) & 0xFF);
      out += static_cast<char>((bits >> 8) & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // The last group is padded to four characters.
  if (count != 0 && count + padding != 4) return std::nullopt;
  // Two characters hold 12 bits, of which the upper 8 are the byte: "TQ==" gives 19 * 64 + 16 =
  // 1232, and 1232 >> 4 is 77, "M". Three hold 18 bits, two bytes and 2 spare bits.
  if (count == 2) {
    out += static_cast<char>((bits >> 4) & 0xFF);
  } else if (count == 3) {
    out += static_cast<char>((bits >> 10) & 0xFF);
    out += static_cast<char>((bits >> 2) & 0xFF);
  }
  return out;
}

std::string encode_base64(std::string_view data) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
  std::string out(text);
  g_free(text);
  return out;
}

}  // namespace quorva::shell
