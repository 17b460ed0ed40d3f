#include "shell/files.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace quorva::shell {

namespace fs = std::filesystem;

std::optional<ReplaceFailure> replace_file(const fs::path& target, std::string_view data,
                                           std::optional<mode_t> mode) {
  using Step = ReplaceFailure::Step;
  std::string tmp = (target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  int fd = g_mkstemp_full(tmp.data(), O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return ReplaceFailure{Step::Create, errno};
  auto fail = [&](Step step, int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return ReplaceFailure{step, err};
  };
  if (!mode) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  }
  if (mode && ::fchmod(fd, *mode) != 0) return fail(Step::Mode, errno);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Step::Write, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0) return fail(Step::Write, errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(Step::Write, errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(Step::Replace, errno);
  // The rename itself is durable only once the folder is.
  int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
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
