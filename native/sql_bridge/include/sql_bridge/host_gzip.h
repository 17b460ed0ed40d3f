// A gzip made on the host (plugin:sql|gzip_begin, gzip_select, gzip_write, gzip_finish,
// gzip_finish_backup, gzip_abort): selected text is compressed where it is read, so a large text
// never crosses to the page only to come back compressed; and the writer of the backup files the
// finished gzip may go to.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/host.h"
#include "shell/router.h"
#include "sql_bridge/pool.h"

namespace quorva::sql {

// At most kMaxOpenGzips at once, each at most kMaxGzipBytes of output; one left alone for the
// batches' idle time is dropped.
inline constexpr size_t kMaxOpenGzips = 4;
inline constexpr size_t kMaxGzipBytes = size_t{256} << 20;
// gzip_finish_backup writes the gzip into this folder of the local data folder, under a name
// is_backup_file_name accepts, never anywhere the page names.
inline constexpr const char* kBackupFolder = "snapshots";

// The gzip's whole content, or nullopt when it is no gzip, is damaged or cut, holds more than
// one member or inflates past `max_bytes`.
std::optional<std::string> inflate_gzip(std::string_view gz, size_t max_bytes);

// A backup's file name as the page writes them: book id (36 of 0-9, a-f, "-"), "__", 13 digits of
// epoch ms, "__", a kind, ".snap.enc".
bool is_backup_file_name(std::string_view name);

// Replaces the backup file of that (checked) name with the bytes.
using BackupWrite = std::function<void(const std::string& name, std::string_view data)>;
// Writes into the host's backup folder, inside the file-access scope, with no link on the way.
BackupWrite backup_writer(shell::Host& host);

struct GzipStream;

class HostGzips {
 public:
  HostGzips(BackupWrite backup_write, std::chrono::milliseconds idle_timeout)
      : backup_write_(std::move(backup_write)), idle_timeout_(idle_timeout) {}

  int64_t begin();
  // Appends the text of `column` of the select's first row; answers that row with the column's
  // text replaced by its byte count (null when it was null or not UTF-8).
  // `pool` finds the database once the gzip is taken: a failure there drops the gzip too.
  Json select(const shell::Args& args, int64_t handle,
              const std::function<std::shared_ptr<DatabasePool>()>& pool, const std::string& query,
              const Json& values, const std::string& column);
  void write(const shell::Args& args, int64_t handle, const std::string& text);
  // The gzip's bytes as Base64.
  std::string finish(const shell::Args& args, int64_t handle);
  // As finish, the bytes written into a backup file instead of answered; answers their count.
  uint64_t finish_backup(const shell::Args& args, int64_t handle, const std::string& name);
  void abort(const shell::Args& args, int64_t handle);
  // Drops the gzips left alone for longer than the idle time.
  void drop_idle();

 private:
  std::shared_ptr<GzipStream> take(const shell::Args& args, int64_t handle);
  void give_back(const std::shared_ptr<GzipStream>& stream);
  void drop(int64_t handle);

  const BackupWrite backup_write_;
  const std::chrono::milliseconds idle_timeout_;
  std::mutex mutex_;
  std::map<int64_t, std::shared_ptr<GzipStream>> open_;
  int64_t next_ = 1;
};

}  // namespace quorva::sql
