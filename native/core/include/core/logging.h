// The host log: a file in the log folder, then standard output; Info and above, UTC.
// The file is rotated when full; the newest rotated files are kept (kMaxRotatedLogFiles).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/log.h"

namespace quorva::core {

inline constexpr std::uintmax_t kMaxLogFileBytes = 5'242'880;
// Rotated files kept beside the current one; older ones are removed at each rotation and start.
inline constexpr std::size_t kMaxRotatedLogFiles = 4;

// One log file that moves itself aside when full: to base_YYYY-MM-DD_HH-MM-SS.log (UTC), after
// moving an older file of that name to name + ".bak".
class RotatingLogFile {
 public:
  using Clock = std::function<long long()>;  // Unix seconds

  RotatingLogFile(std::filesystem::path folder, std::string base_name,
                  std::uintmax_t max_bytes = kMaxLogFileBytes, Clock clock = {});
  ~RotatingLogFile();
  RotatingLogFile(const RotatingLogFile&) = delete;
  RotatingLogFile& operator=(const RotatingLogFile&) = delete;

  // Creates the folder (0700) and the file (0600), rotating a file that is already full.
  // Throws std::runtime_error "opening the log file: cause".
  void open();
  // Writes `text` whole, first rotating a non-empty file it would take past the limit.
  // A failed write is dropped: logging never stops the application.
  void write(std::string_view text);

  std::filesystem::path path() const { return folder_ / (base_ + ".log"); }

 private:
  void open_file();
  void rotate();
  // Removes the oldest rotated files past kMaxRotatedLogFiles.
  void prune() const;

  std::filesystem::path folder_;
  std::string base_;
  std::uintmax_t max_bytes_;
  Clock clock_;
  int fd_ = -1;
  std::uintmax_t size_ = 0;
};

// Installs the application's log sink: the file `quorva.log` in `log_folder`, then `out`.
// Throws as RotatingLogFile::open.
void install_log_service(const std::filesystem::path& log_folder, std::FILE* out = stdout);

}  // namespace quorva::core
