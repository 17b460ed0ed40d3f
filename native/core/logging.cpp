/*
 * Writes each log line to a size-limited file and then to a second stream. install_log_service
 * opens a RotatingLogFile and installs a sink that owns it along with the mutex guarding it; the
 * class does no locking of its own. Each write first checks whether the text still fits, and if
 * not, rotate moves the file aside under a time stamp, prunes old ones and opens a new one. open
 * has to come before write, which drops its text while no file is open.
 */
#include "core/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quorva::core {

namespace fs = std::filesystem;

namespace {

// Zero-padded fields from year down to second make the text order the time order: 0 gives
// 1970-01-01_00-00-00.
std::string stamp(long long unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

}  // namespace

RotatingLogFile::RotatingLogFile(fs::path folder, std::string base_name, std::uintmax_t max_bytes,
                                 Clock clock)
    : folder_(std::move(folder)),
      base_(std::move(base_name)),
      max_bytes_(max_bytes),
      clock_(std::move(clock)) {
  // An empty Clock means the system time; a supplied one decides the stamps in the rotated files'
  // names.
  if (!clock_) clock_ = [] { return static_cast<long long>(std::time(nullptr)); };
}

RotatingLogFile::~RotatingLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

void RotatingLogFile::open() {
  std::error_code ec;
  // An existing folder keeps its permissions; 0700 applies only to one made here. EEXIST is
  // accepted below because something else may create the folder after this test.
  if (!fs::exists(folder_, ec)) {
    fs::create_directories(folder_.parent_path(), ec);
    // Only the user may read the log: it holds folders, arguments and personal data.
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::runtime_error("opening the log file: " + folder_.string() + ": " + std::strerror(errno));
    }
  }
  open_file();
  // A file of exactly max_bytes_ already counts as full here, whereas write may fill one up to
  // exactly that size.
  if (size_ >= max_bytes_) rotate();
  prune();
}

void RotatingLogFile::prune() const {
  // base_YYYY-MM-DD_HH-MM-SS.log and its ".bak" chain; the name sorts by time, a ".bak" before
  // the name it was moved from.
  std::vector<std::pair<fs::file_time_type, fs::path>> rotated;
  std::error_code ec;
  const std::string prefix = base_ + "_";
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The underscore in the prefix keeps the current file, "quorva.log", out of the list. ".log"
    // may stand anywhere in the name so that the ".bak" files count too.
    if (!name.starts_with(prefix) || name.find(".log") == std::string::npos) continue;
    if (!it->is_regular_file(ec)) continue;
    rotated.emplace_back(it->last_write_time(ec), it->path());
  }
  if (rotated.size() <= kMaxRotatedLogFiles) return;
  // Orders by last write time, with the path deciding ties. Of six files, i + 4 < 6 holds for 0
  // and 1, so the two oldest go.
  std::sort(rotated.begin(), rotated.end());
  for (std::size_t i = 0; i + kMaxRotatedLogFiles < rotated.size(); ++i) fs::remove(rotated[i].second, ec);
}

void RotatingLogFile::open_file() {
  fd_ = ::open(path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0)
    throw std::runtime_error("opening the log file: " + path().string() + ": " + std::strerror(errno));
  struct stat st {};
  // Starts from what the file already holds, so the limit spans restarts.
  size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

void RotatingLogFile::rotate() {
  ::close(fd_);
  fd_ = -1;
  fs::path rotated = folder_ / (base_ + "_" + stamp(clock_()) + ".log");
  std::error_code ec;
  if (fs::exists(rotated, ec)) {
    // Move the older file aside to ".bak". Rotated files are never lost: a ".bak" already
    // there moves on to ".bak.bak" first, and so on.
    std::vector<fs::path> chain{rotated};
    // If the name and its ".bak" both exist, the chain ends at the free ".bak.bak".
    do chain.push_back(fs::path(chain.back()) += ".bak");
    while (fs::exists(chain.back(), ec));
    // Works from the free end backwards, as rename replaces an existing target: ".bak" moves to
    // ".bak.bak" before the plain name moves to ".bak".
    for (std::size_t i = chain.size() - 1; i > 0; --i) fs::rename(chain[i - 1], chain[i], ec);
  }
  fs::rename(path(), rotated, ec);
  prune();
  try {
    open_file();
  } catch (const std::exception& e) {
    // Goes straight to standard error: during a write the sink's mutex is held, and logging from
    // here would try to lock it again.
    std::fprintf(stderr, "%s\n", e.what());
  }
}

void RotatingLogFile::write(std::string_view text) {
  // With a limit of 100 and 90 bytes written, 10 more still fit and 11 cause a rotation. An empty
  // file is never rotated, so a text above the limit goes into it whole.
  if (fd_ >= 0 && size_ > 0 && size_ + text.size() > max_bytes_) rotate();
  if (fd_ < 0) return;
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    // Counted after each partial write, so size_ stays right when a later one fails.
    size_ += static_cast<std::uintmax_t>(n);
  }
}

void install_log_service(const fs::path& log_folder, std::FILE* out) {
  auto file = std::make_shared<RotatingLogFile>(log_folder, "quorva");
  // Throws before the sink is set, so a failure leaves the previous sink in place.
  file->open();
  auto mutex = std::make_shared<std::mutex>();
  log::set_sink([file, mutex, out](log::Level level, std::string_view target, std::string_view message) {
    std::string line = log::format_line(std::time(nullptr), level, target, message);
    line += '\n';
    // One lock covers both outputs, so lines appear in the same order in each. `out` is not owned
    // and must stay open as long as the sink is in use.
    std::lock_guard lock(*mutex);
    file->write(line);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
  });
}

}  // namespace quorva::core
