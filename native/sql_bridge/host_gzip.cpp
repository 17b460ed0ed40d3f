#include "sql_bridge/host_gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "fs_scope/fs_scope.h"
#include "shell/files.h"

namespace quorva::sql {

std::optional<std::string> inflate_gzip(std::string_view gz, size_t max_bytes) {
  if (gz.size() < 18 || static_cast<unsigned char>(gz[0]) != 0x1f ||
      static_cast<unsigned char>(gz[1]) != 0x8b)
    return std::nullopt;
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  // A whole stream's text is as long as its trailer says (modulo 2^32), and deflate makes at most
  // 1032 bytes of a byte: a text past either is refused there. Room for a plausible ratio is
  // reserved at once and the rest only when the text fills it, so a small file lying in its trailer
  // reserves little and a backup's text is written into its room without a copy.
  const size_t n = gz.size();
  const size_t declared = static_cast<unsigned char>(gz[n - 4]) | static_cast<unsigned char>(gz[n - 3]) << 8 |
                          static_cast<unsigned char>(gz[n - 2]) << 16 |
                          size_t{static_cast<unsigned char>(gz[n - 1])} << 24;
  size_t limit = std::min(max_bytes, 1032 * n);
  if (limit >> 32 == 0) limit = std::min(limit, declared);
  std::string out;
  out.reserve(std::min(limit, 64 * n));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  char buffer[1 << 16];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const size_t got = sizeof buffer - z.avail_out;
    if (got > limit - out.size()) {
      rc = Z_MEM_ERROR;
      break;
    }
    if (got > out.capacity() - out.size()) out.reserve(limit);
    out.append(buffer, got);
  }
  // zlib checks the trailer's checksum and length; bytes after the member are not read here.
  bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

// A gzip made on the host from selected text and the page's own pieces, so a large text never
// crosses to the page only to come back compressed.
struct GzipStream {
  z_stream z{};
  std::string out;
  uint64_t in_bytes = 0;
  std::chrono::steady_clock::time_point last_used;
  bool busy = false;
  bool open = false;

  GzipStream() {
    // Level 6, gzip framing; zlib writes no time into the header, so equal input gives equal bytes.
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw SqlBridgeError(SqlBridgeError::Kind::Sql, "failed to begin a gzip: the compressor did not start");
    open = true;
  }
  ~GzipStream() {
    if (open) deflateEnd(&z);
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  void push(std::string_view text, bool finish) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    in_bytes += text.size();
    char buffer[1 << 16];
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      int rc = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR)
        throw SqlBridgeError(SqlBridgeError::Kind::Sql, "gzip failed: the compressor broke");
      out.append(buffer, sizeof buffer - z.avail_out);
      if (out.size() > kMaxGzipBytes) {
        throw SqlBridgeError(SqlBridgeError::Kind::Sql,
                             "gzip failed: larger than " + std::to_string(kMaxGzipBytes >> 20) + " MiB");
      }
      if (finish ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) return;
    }
  }
  // zlib takes at most 4 GiB at a time.
  void append(std::string_view text) {
    constexpr size_t kStep = size_t{1} << 30;
    for (size_t at = 0; at < text.size(); at += kStep) push(text.substr(at, kStep), false);
  }
};

namespace {

void run_outside_transaction_rows(Connection& conn, const std::string& query, const Json& values,
                                  Json& rows) {
  try {
    conn.run(query, values, &rows);
  } catch (...) {
    conn.roll_back_open_transaction();
    throw;
  }
  if (conn.roll_back_open_transaction()) throw SqlBridgeError(SqlBridgeError::Kind::Sql, kLeftInTransaction);
}

}  // namespace

int64_t HostGzips::begin() {
  auto stream = std::make_shared<GzipStream>();
  stream->last_used = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  if (open_.size() >= kMaxOpenGzips) {
    throw SqlBridgeError(SqlBridgeError::Kind::Sql,
                         "failed to begin a gzip: " + std::to_string(kMaxOpenGzips) + " are open already");
  }
  int64_t handle = next_++;
  open_.emplace(handle, std::move(stream));
  return handle;
}

Json HostGzips::select(const shell::Args& args, int64_t handle,
                       const std::function<std::shared_ptr<DatabasePool>()>& pool, const std::string& query,
                       const Json& values, const std::string& column) {
  auto stream = take(args, handle);
  Json rows = Json::array();
  try {
    Lease conn = pool()->acquire();
    run_outside_transaction_rows(*conn, query, values, rows);
  } catch (const SqlBridgeError& e) {
    // Too large to take: nothing was appended, and the gzip stays for a smaller select (the
    // page's page in halves). Any other failure ends it.
    std::string_view text = e.what();
    if (text == kAnswerTooLarge || text.ends_with("string or blob too big"))
      give_back(stream);
    else
      drop(handle);
    throw;
  } catch (...) {
    drop(handle);
    throw;
  }
  try {
    Json row = rows.empty() ? Json::object() : rows[0];
    if (row.is_object()) {
      auto it = row.find(column);
      if (it != row.end() && it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        stream->append(text);
        *it = Json(static_cast<uint64_t>(text.size()));
      } else if (it != row.end()) {
        *it = Json();
      }
    }
    give_back(stream);
    return row;
  } catch (...) {
    drop(handle);
    throw;
  }
}

void HostGzips::write(const shell::Args& args, int64_t handle, const std::string& text) {
  auto stream = take(args, handle);
  try {
    stream->append(text);
  } catch (...) {
    drop(handle);
    throw;
  }
  give_back(stream);
}

std::string HostGzips::finish(const shell::Args& args, int64_t handle) {
  auto stream = take(args, handle);
  drop(handle);
  stream->push({}, true);
  return shell::encode_base64(stream->out);
}

uint64_t HostGzips::finish_backup(const shell::Args& args, int64_t handle, const std::string& name) {
  if (!is_backup_file_name(name)) {
    drop(handle);
    args.fail("name", "not a backup file name");
  }
  auto stream = take(args, handle);
  drop(handle);
  stream->push({}, true);
  backup_write_(name, stream->out);
  return stream->out.size();
}

void HostGzips::abort(const shell::Args& args, int64_t handle) {
  take(args, handle);
  drop(handle);
}

void HostGzips::drop_idle() {
  std::vector<std::shared_ptr<GzipStream>> dropped;
  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  for (auto it = open_.begin(); it != open_.end();) {
    if (!it->second->busy && now - it->second->last_used > idle_timeout_) {
      dropped.push_back(std::move(it->second));
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
}

std::shared_ptr<GzipStream> HostGzips::take(const shell::Args& args, int64_t handle) {
  std::shared_ptr<GzipStream> ended;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(handle);
    if (it != open_.end() && !it->second->busy) {
      it->second->busy = true;
      return it->second;
    }
    if (it != open_.end()) {
      ended = std::move(it->second);
      open_.erase(it);
    }
  }
  if (ended) {
    throw SqlBridgeError(
        SqlBridgeError::Kind::Sql,
        "gzip " + std::to_string(handle) + " dropped: a command came while another one on it was running");
  }
  args.fail("handle", "no gzip in progress with handle " + std::to_string(handle));
}

void HostGzips::give_back(const std::shared_ptr<GzipStream>& stream) {
  std::lock_guard lock(mutex_);
  stream->busy = false;
  stream->last_used = std::chrono::steady_clock::now();
}

void HostGzips::drop(int64_t handle) {
  std::shared_ptr<GzipStream> dropped;
  std::lock_guard lock(mutex_);
  auto it = open_.find(handle);
  if (it == open_.end()) return;
  dropped = std::move(it->second);
  open_.erase(it);
}

bool is_backup_file_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".snap.enc";
  // Every kind the page names its backups by (web/exchange/backup/names.ts).
  constexpr std::string_view kKinds[] = {"pre-migration", "pre-sync",    "manual",      "sync",
                                         "import",        "every-n-ops", "pre-rollback"};
  constexpr size_t kHead = 36 + 2 + 13 + 2;
  if (name.size() <= kHead + kSuffix.size() || !name.ends_with(kSuffix)) return false;
  for (size_t i = 0; i < 36; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
  }
  if (name.substr(36, 2) != "__" || name.substr(51, 2) != "__") return false;
  for (size_t i = 38; i < 51; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  std::string_view kind = name.substr(kHead, name.size() - kHead - kSuffix.size());
  return std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds);
}

BackupWrite backup_writer(shell::Host& host) {
  return [&host](const std::string& name, std::string_view data) {
    std::filesystem::path folder = host.paths.local_data / kBackupFolder;
    auto failed = [&](const std::string& cause) {
      throw SqlBridgeError(SqlBridgeError::Kind::Sql, "writing the backup " + name + " failed: " + cause);
    };
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) failed(ec.message());
    // Inside the file-access scope, and opened with no link on the way, as the page's writes.
    auto& scope = shell::fs_scope(host);
    shell::Entry entry = scope.entry(scope.check((folder / name).string(), shell::Access::Write), "write");
    if (auto failure = shell::replace_file_at(entry.dir.get(), entry.name, data))
      failed(std::strerror(failure->error));
  };
}

}  // namespace quorva::sql
