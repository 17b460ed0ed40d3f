#include "sql_bridge/bridge.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>

#include "shell/files.h"
#include "shell/log.h"
#include "shell/services/fs_scope.h"
#include "sql_bridge/connection.h"
#include "sql_bridge/migrator.h"
#include "sql_bridge/pool.h"
#include "sql_bridge/shared_map.h"
#include "sql_bridge/sync_snapshot.h"

namespace quorva::sql {

namespace {

using migrations::MigrationKind;
using migrations::MigrationStep;
using shell::Args;
using shell::Caller;
using shell::CommandError;

constexpr size_t kMaxJsonColumns = 64;

[[noreturn]] void not_loaded(const std::string& db) {
  throw SqlBridgeError(SqlBridgeError::Kind::DatabaseNotLoaded, "database " + db + " not loaded");
}

// The open databases by connection string, exactly as given to `load`. Entries are replaced,
// never removed: a closed database stays here until a new `load` replaces it.
struct DbInstances {
  std::shared_mutex mutex;
  std::map<std::string, std::shared_ptr<DatabasePool>> pools;
};

// The steps registered per connection string and not yet taken in this run.
struct PendingMigrations {
  std::mutex mutex;
  std::map<std::string, std::vector<MigrationStep>> steps;
};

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

class Bridge {
 public:
  using ScopeCheck = std::function<std::filesystem::path(const std::filesystem::path&)>;
  // Replaces the backup file of that (checked) name with the bytes.
  using BackupWrite = std::function<void(const std::string& name, std::string_view data)>;

  Bridge(std::filesystem::path database_dir, std::vector<MigrationStep> app_migrations, ScopeCheck scope,
         BackupWrite backup_write, PoolOptions pools, std::chrono::milliseconds batch_idle_timeout)
      : database_dir_(std::move(database_dir)),
        scope_(std::move(scope)),
        backup_write_(std::move(backup_write)),
        pools_(pools),
        batch_idle_timeout_(batch_idle_timeout) {
    pending_.steps.emplace(kAppDatabase, std::move(app_migrations));
  }

  std::string load(const std::string& db) {
    auto pool = connect_database(db);
    {
      // Held for the whole run, so a second load of the same string waits and finds nothing.
      std::lock_guard lock(pending_.mutex);
      auto it = pending_.steps.find(db);
      if (it != pending_.steps.end()) {
        std::vector<MigrationStep> steps;
        for (auto& step : it->second) {
          if (step.kind == MigrationKind::Up) steps.push_back(std::move(step));
        }
        // Not put back on failure: the next start retries.
        pending_.steps.erase(it);
        try {
          run_migrations(pool->file(), steps);
        } catch (const CommandError& e) {
          log::error(std::string("sql: migrating ") + db + " failed: " + e.what());
          throw;
        }
      }
    }
    std::shared_ptr<DatabasePool> replaced;
    {
      std::unique_lock lock(instances_.mutex);
      auto& slot = instances_.pools[db];
      replaced = std::move(slot);
      slot = std::move(pool);
    }
    // A replaced pool closes its connections once the commands still using them are done.
    return db;
  }

  // The page's first screen sends its reads all at once: connections opened for them one by one,
  // side by side, hold each read up for longer than the read itself. The loaded database opens
  // them beforehand, while the page is still busy with its first frame, and map the file's
  // pages in, so the figures after the first frame read no page for the first time.
  void open_idle_connections(const std::string& db) {
    try {
      auto pool = find(db);
      pool->open_idle(pools_.max_connections);
      populate_shared_mapping(pool->file());
    } catch (const std::exception&) {
      // Replaced or gone: the commands open what they need.
    }
  }

  Json execute(const std::string& db, const std::string& query, const Json& values) {
    Lease conn = find(db)->acquire();
    RunResult r = run_outside_transaction(*conn, query, values, nullptr);
    return Json::array({r.rows_affected, r.last_insert_id});
  }

  Json select(const std::string& db, const std::string& query, const Json& values,
              const std::vector<std::string>& json_columns) {
    Lease conn = find(db)->acquire();
    shell::JsonText text;
    run_outside_transaction(*conn, query, values, &text, json_columns);
    if (text.size() >= shell::kLargeAnswerBytes) conn->release_memory();
    return text.take();
  }

  struct BatchStatement {
    std::string_view query;
    const Json* values;
  };

  // `load`, then the selects on the loaded database, each answered on its own: the page's start
  // needs both, and each command waits for the page's next free moment to be answered.
  Json load_and_select(const std::string& db, const std::vector<BatchStatement>& selects) {
    load(db);
    shell::JsonText text;
    text.put(R"({"db":)");
    text.put(Json(db).dump(-1, ' ', false, Json::error_handler_t::replace));
    text.put(R"(,"results":[)");
    for (size_t i = 0; i < selects.size(); ++i) {
      if (i > 0) text.put(',');
      size_t start = text.size();
      try {
        text.put(R"({"rows":)");
        Lease conn = find(db)->acquire();
        run_outside_transaction(*conn, std::string(selects[i].query), *selects[i].values, &text);
        text.put('}');
      } catch (const CommandError& e) {
        text.truncate(start);
        text.put(R"({"error":)");
        text.put(Json(std::string(e.what())).dump(-1, ' ', false, Json::error_handler_t::replace));
        text.put('}');
      }
    }
    text.put("]}");
    return text.take();
  }

  void execute_batch(const std::string& db, const std::vector<BatchStatement>& statements) {
    Lease conn = find(db)->acquire();
    // Immediate: a batch that reads before it writes would otherwise fail at its first write
    // when another writer committed since its read, without waiting.
    conn->control("BEGIN IMMEDIATE");
    try {
      for (const auto& s : statements) conn->run(s.query, *s.values);
      conn->control("COMMIT");
    } catch (...) {
      // Also after a failed COMMIT, so the connection never goes back inside a transaction.
      conn->roll_back_open_transaction();
      throw;
    }
  }

  // A sync snapshot written by the host in one transaction: `clear`, `wipe`, then the rows (the
  // links' clear, whose last value becomes the ids of the links the snapshot brings, just before
  // the links) and clocks, written while the snapshot is still being read.
  // False, with nothing written, when the host does not read this snapshot itself.
  bool restore_sync_snapshot(const std::string& db, std::string_view gz, const std::string& book_id,
                             const std::string& device_id, const SnapshotRules& rules,
                             std::string_view clock_query, const std::vector<BatchStatement>& clear,
                             BatchStatement link_clear, const std::vector<BatchStatement>& wipe) {
    SnapshotReading reading(gz, book_id, rules);
    Lease conn = find(db)->acquire();
    conn->control("BEGIN IMMEDIATE");
    // The checkpoint this commit would run copies the whole replica into the file; the caller
    // runs it after the answer instead (checkpoint), so the device starts on its book meanwhile.
    struct Autocheckpoint {
      Connection& c;
      ~Autocheckpoint() {
        try {
          c.control("PRAGMA wal_autocheckpoint = 1000");
        } catch (...) {
          // The connection keeps working without it; the next checkpoint will come from another.
        }
      }
    } autocheckpoint{*conn};
    try {
      for (const auto& s : clear) conn->run(s.query, *s.values);
      for (const auto& s : wipe) conn->run(s.query, *s.values);
      if (!reading.write(*conn, device_id, clock_query, {link_clear.query, link_clear.values})) {
        conn->roll_back_open_transaction();
        return false;
      }
      conn->control("PRAGMA wal_autocheckpoint = 0");
      conn->control("COMMIT");
    } catch (...) {
      conn->roll_back_open_transaction();
      throw;
    }
    return true;
  }

  // A checkpoint that waits for no one: what readers or writers hold stays in the log for the
  // next one.
  void checkpoint(const std::string& db) {
    try {
      Lease conn = find(db)->acquire();
      conn->control("PRAGMA wal_checkpoint(PASSIVE)");
    } catch (const std::exception& e) {
      log::warn(std::string("sql: checkpoint after a sync snapshot failed: ") + e.what());
    }
  }

  // ---- a batch in parts: one transaction held on one connection across commands

  int64_t batch_begin(const std::string& db) {
    auto pool = find(db);
    std::vector<std::shared_ptr<OpenBatch>> ended;
    int64_t handle = 0;
    {
      std::lock_guard lock(batches_.mutex);
      take_idle_batches(ended);
      if (batches_.open.size() >= kMaxOpenBatches) {
        throw SqlBridgeError(SqlBridgeError::Kind::Sql, "failed to begin a batch on " + db + ": " +
                                                            std::to_string(kMaxOpenBatches) +
                                                            " batches are open already");
      }
      // Counted before the connection is taken, so racing begins cannot pass the limit.
      handle = batches_.next++;
      batches_.open.emplace(handle, nullptr);
    }
    auto batch = std::make_shared<OpenBatch>();
    batch->pool = pool;
    try {
      batch->lease.emplace(pool->acquire());
      (*batch->lease)->control("BEGIN IMMEDIATE");
    } catch (...) {
      batch.reset();
      std::lock_guard lock(batches_.mutex);
      batches_.open.erase(handle);
      throw;
    }
    batch->last_used = std::chrono::steady_clock::now();
    std::lock_guard lock(batches_.mutex);
    if (std::find(batches_.closing.begin(), batches_.closing.end(), pool) != batches_.closing.end()) {
      // Closed while this one began: the pool waits for its connection, so it goes back now.
      batches_.open.erase(handle);
      ended.push_back(std::move(batch));
      throw SqlBridgeError(SqlBridgeError::Kind::Sql, kPoolClosed);
    }
    batches_.open[handle] = std::move(batch);
    return handle;
  }

  // Runs the statements inside the batch; a failure rolls the whole batch back and ends it.
  void batch_run(const Args& args, int64_t handle, const std::vector<BatchStatement>& statements) {
    auto batch = take_batch(args, handle);
    try {
      for (const auto& s : statements) (*batch->lease)->run(s.query, *s.values);
    } catch (...) {
      end_batch(handle);
      throw;
    }
    give_back(batch);
  }

  void batch_commit(const Args& args, int64_t handle) {
    auto batch = take_batch(args, handle);
    end_batch(handle);
    try {
      (*batch->lease)->control("COMMIT");
    } catch (...) {
      (*batch->lease)->roll_back_open_transaction();
      throw;
    }
  }

  void batch_drop(int64_t handle) {
    std::shared_ptr<OpenBatch> ended;
    std::lock_guard lock(batches_.mutex);
    auto it = batches_.open.find(handle);
    if (it == batches_.open.end() || !it->second) return;
    ended = std::move(it->second);
    batches_.open.erase(it);
  }

  void batch_abort(const Args& args, int64_t handle) {
    auto batch = take_batch(args, handle);
    end_batch(handle);
    (*batch->lease)->roll_back_open_transaction();
  }

  void close(const std::optional<std::string>& db) {
    std::vector<std::shared_ptr<DatabasePool>> pools;
    {
      std::shared_lock lock(instances_.mutex);
      if (db) {
        auto it = instances_.pools.find(*db);
        if (it == instances_.pools.end()) not_loaded(*db);
        pools.push_back(it->second);
      } else {
        for (auto& [name, pool] : instances_.pools) pools.push_back(pool);
      }
    }
    // An open batch holds its connection: roll it back first, or the pool would wait for it.
    std::vector<std::shared_ptr<OpenBatch>> ended;
    {
      std::lock_guard lock(batches_.mutex);
      for (auto& pool : pools) batches_.closing.push_back(pool);
      for (auto it = batches_.open.begin(); it != batches_.open.end();) {
        // A busy one goes back when its command ends.
        if (it->second && std::find(pools.begin(), pools.end(), it->second->pool) != pools.end()) {
          ended.push_back(std::move(it->second));
          it = batches_.open.erase(it);
        } else {
          ++it;
        }
      }
    }
    ended.clear();
    for (auto& pool : pools) pool->close();
  }

  // Rolls back the batches left without a command for too long, and drops such gzips; every SQL
  // command looks.
  void end_idle_batches() {
    std::vector<std::shared_ptr<OpenBatch>> ended;
    std::vector<std::shared_ptr<GzipStream>> dropped;
    std::lock_guard lock(batches_.mutex);
    take_idle_batches(ended);
    auto now = std::chrono::steady_clock::now();
    for (auto it = gzips_.begin(); it != gzips_.end();) {
      if (!it->second->busy && now - it->second->last_used > batch_idle_timeout_) {
        dropped.push_back(std::move(it->second));
        it = gzips_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // ---- a gzip made on the host

  int64_t gzip_begin() {
    auto stream = std::make_shared<GzipStream>();
    stream->last_used = std::chrono::steady_clock::now();
    std::lock_guard lock(batches_.mutex);
    if (gzips_.size() >= kMaxOpenGzips) {
      throw SqlBridgeError(SqlBridgeError::Kind::Sql,
                           "failed to begin a gzip: " + std::to_string(kMaxOpenGzips) + " are open already");
    }
    int64_t handle = next_gzip_++;
    gzips_.emplace(handle, std::move(stream));
    return handle;
  }

  // Appends the text of `column` of the select's first row; answers that row with the column's
  // text replaced by its byte count (null when it was null or not UTF-8).
  Json gzip_select(const Args& args, int64_t handle, const std::string& db, const std::string& query,
                   const Json& values, const std::string& column) {
    auto stream = take_gzip(args, handle);
    try {
      Lease conn = find(db)->acquire();
      Json rows = Json::array();
      run_outside_transaction_rows(*conn, query, values, rows);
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
      give_back_gzip(stream);
      return row;
    } catch (...) {
      drop_gzip(handle);
      throw;
    }
  }

  void gzip_write(const Args& args, int64_t handle, const std::string& text) {
    auto stream = take_gzip(args, handle);
    try {
      stream->append(text);
    } catch (...) {
      drop_gzip(handle);
      throw;
    }
    give_back_gzip(stream);
  }

  std::string gzip_finish(const Args& args, int64_t handle) {
    auto stream = take_gzip(args, handle);
    drop_gzip(handle);
    stream->push({}, true);
    return shell::encode_base64(stream->out);
  }

  // As gzip_finish, the bytes written into a backup file instead of answered; answers their count.
  uint64_t gzip_finish_backup(const Args& args, int64_t handle, const std::string& name) {
    if (!is_backup_file_name(name)) {
      drop_gzip(handle);
      args.fail("name", "not a backup file name");
    }
    auto stream = take_gzip(args, handle);
    drop_gzip(handle);
    stream->push({}, true);
    backup_write_(name, stream->out);
    return stream->out.size();
  }

  void gzip_abort(const Args& args, int64_t handle) {
    take_gzip(args, handle);
    drop_gzip(handle);
  }

 private:
  std::shared_ptr<GzipStream> take_gzip(const Args& args, int64_t handle) {
    std::shared_ptr<GzipStream> ended;
    {
      std::lock_guard lock(batches_.mutex);
      auto it = gzips_.find(handle);
      if (it != gzips_.end() && !it->second->busy) {
        it->second->busy = true;
        return it->second;
      }
      if (it != gzips_.end()) {
        ended = std::move(it->second);
        gzips_.erase(it);
      }
    }
    if (ended) {
      throw SqlBridgeError(
          SqlBridgeError::Kind::Sql,
          "gzip " + std::to_string(handle) + " dropped: a command came while another one on it was running");
    }
    args.fail("handle", "no gzip in progress with handle " + std::to_string(handle));
  }
  void give_back_gzip(const std::shared_ptr<GzipStream>& stream) {
    std::lock_guard lock(batches_.mutex);
    stream->busy = false;
    stream->last_used = std::chrono::steady_clock::now();
  }
  void drop_gzip(int64_t handle) {
    std::shared_ptr<GzipStream> dropped;
    std::lock_guard lock(batches_.mutex);
    auto it = gzips_.find(handle);
    if (it == gzips_.end()) return;
    dropped = std::move(it->second);
    gzips_.erase(it);
  }

  static void run_outside_transaction_rows(Connection& conn, const std::string& query, const Json& values,
                                           Json& rows) {
    try {
      conn.run(query, values, &rows);
    } catch (...) {
      conn.roll_back_open_transaction();
      throw;
    }
    if (conn.roll_back_open_transaction())
      throw SqlBridgeError(SqlBridgeError::Kind::Sql, kLeftInTransaction);
  }

  struct OpenBatch {
    std::shared_ptr<DatabasePool> pool;
    std::optional<Lease> lease;  // its destruction rolls back what was not committed
    std::chrono::steady_clock::time_point last_used;
    bool busy = false;  // a command on it is running
  };
  struct OpenBatches {
    std::mutex mutex;
    std::map<int64_t, std::shared_ptr<OpenBatch>> open;  // null while one is being begun
    int64_t next = 1;
    // Pools being closed or closed: no batch may begin on them any more.
    std::vector<std::shared_ptr<DatabasePool>> closing;
  };

  // Under batches_.mutex; the batches are destroyed (rolled back) by the caller, after the lock.
  void take_idle_batches(std::vector<std::shared_ptr<OpenBatch>>& out) {
    auto now = std::chrono::steady_clock::now();
    for (auto it = batches_.open.begin(); it != batches_.open.end();) {
      if (it->second && !it->second->busy && now - it->second->last_used > batch_idle_timeout_) {
        log::warn("sql: batch " + std::to_string(it->first) + " rolled back after " +
                  std::to_string(batch_idle_timeout_.count()) + " ms without a command");
        out.push_back(std::move(it->second));
        it = batches_.open.erase(it);
      } else {
        ++it;
      }
    }
  }

  // The batch of `handle`, marked busy; a second command on it while one runs ends it, since the
  // order of its statements would then be anyone's guess.
  std::shared_ptr<OpenBatch> take_batch(const Args& args, int64_t handle) {
    std::shared_ptr<OpenBatch> ended;
    {
      std::lock_guard lock(batches_.mutex);
      auto it = batches_.open.find(handle);
      if (it != batches_.open.end() && it->second && !it->second->busy) {
        it->second->busy = true;
        return it->second;
      }
      if (it != batches_.open.end() && it->second) {
        ended = std::move(it->second);
        batches_.open.erase(it);
      }
    }
    if (ended) {
      throw SqlBridgeError(SqlBridgeError::Kind::Sql,
                           "batch " + std::to_string(handle) +
                               " rolled back: a command came while another one on it was running");
    }
    args.fail("handle", "no batch in progress with handle " + std::to_string(handle));
  }

  void give_back(const std::shared_ptr<OpenBatch>& batch) {
    std::lock_guard lock(batches_.mutex);
    batch->busy = false;
    batch->last_used = std::chrono::steady_clock::now();
  }

  void end_batch(int64_t handle) {
    std::lock_guard lock(batches_.mutex);
    batches_.open.erase(handle);
  }

  // Statements that commit by themselves; a connection found inside a transaction afterwards
  // is rolled back and the command fails, so nothing half done is committed later.
  static RunResult run_outside_transaction(Connection& conn, const std::string& query, const Json& values,
                                           shell::JsonText* rows,
                                           const std::vector<std::string>& json_columns = {}) {
    RunResult r;
    try {
      r = rows ? conn.run_to_text(query, values, *rows, json_columns) : conn.run(query, values);
    } catch (...) {
      conn.roll_back_open_transaction();
      throw;
    }
    if (conn.roll_back_open_transaction())
      throw SqlBridgeError(SqlBridgeError::Kind::Sql, kLeftInTransaction);
    return r;
  }

  std::shared_ptr<DatabasePool> connect_database(const std::string& db) {
    std::filesystem::path file = database_file(db, database_dir_);
    std::error_code ec;
    std::filesystem::create_directories(database_dir_, ec);
    if (ec) {
      throw SqlBridgeError(SqlBridgeError::Kind::Sql, "creating the database folder failed: " + ec.message());
    }
    // A database file is a file like any other: it must be inside the file-access scope.
    if (scope_) file = scope_(file);
    return DatabasePool::open(file, pools_);
  }

  // Commands keep the pool alive through their run even if a `load` replaces it meanwhile.
  std::shared_ptr<DatabasePool> find(const std::string& db) {
    std::shared_lock lock(instances_.mutex);
    auto it = instances_.pools.find(db);
    if (it == instances_.pools.end()) not_loaded(db);
    return it->second;
  }

  const std::filesystem::path database_dir_;
  const ScopeCheck scope_;
  const BackupWrite backup_write_;
  const PoolOptions pools_;
  const std::chrono::milliseconds batch_idle_timeout_;
  OpenBatches batches_;
  std::map<int64_t, std::shared_ptr<GzipStream>> gzips_;  // under batches_.mutex
  int64_t next_gzip_ = 1;
  DbInstances instances_;
  PendingMigrations pending_;
};

std::vector<Bridge::BatchStatement> batch_statements(const Args& args, const char* key = "statements") {
  const Json& list = args.array(key);
  std::vector<Bridge::BatchStatement> out;
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const Json& s = list[i];
    const Json* query = nullptr;
    const Json* values = nullptr;
    if (s.is_object()) {
      auto q = s.find("query");
      auto v = s.find("values");
      if (q != s.end()) query = &*q;
      if (v != s.end()) values = &*v;
    } else if (s.is_array() && s.size() == 2) {
      query = &s[0];
      values = &s[1];
    }
    if (!query || !query->is_string() || !values || !values->is_array()) {
      args.fail(key, "statement " + std::to_string(i) +
                         " must be {\"query\": string, \"values\": array} or [query, values]");
    }
    out.push_back({query->get_ref<const std::string&>(), values});
  }
  return out;
}

// What the page knows of the tables a sync snapshot fills.
SnapshotRules snapshot_rules(const Args& args) {
  SnapshotRules rules;
  // The names go into the statements the host writes, so each must be a plain lower-case name.
  auto is_name = [](const std::string& s) {
    if (s.empty() || s.size() > 64 || !(s[0] == '_' || (s[0] >= 'a' && s[0] <= 'z'))) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
  };
  auto name = [&](const Json& v, const char* key, bool may_be_empty = false) {
    if (!v.is_string()) args.fail(key, "must be a list of names");
    const std::string& s = v.get_ref<const std::string&>();
    if (!is_name(s) && !(may_be_empty && s.empty())) args.fail(key, "not a table or column name");
    return s;
  };
  auto strings = [&](const Json& list, const char* key) {
    std::vector<std::string> out;
    if (!list.is_array()) args.fail(key, "must be a list of names");
    for (const auto& s : list) out.push_back(name(s, key));
    return out;
  };
  for (const Json& t : args.array("tables")) {
    if (!t.is_object() || !t.contains("name") || !t["name"].is_string() || !t.contains("columns") ||
        !t.contains("links") || !t["links"].is_array() || !t.contains("parent") || !t["parent"].is_string() ||
        !t.contains("book_column") || !t["book_column"].is_boolean())
      args.fail("tables", "each table must be {name, columns, book_column, parent, links}");
    SnapshotTable table{name(t["name"], "tables"),
                        strings(t["columns"], "tables"),
                        t["book_column"].get<bool>(),
                        name(t["parent"], "tables", true),
                        {}};
    for (const Json& l : t["links"]) {
      auto pair = strings(l, "tables");
      if (pair.size() != 2) args.fail("tables", "a link must be [column, table]");
      table.links.emplace_back(pair[0], pair[1]);
    }
    rules.tables.push_back(std::move(table));
  }
  rules.clock_tables = strings(args.array("clock_tables"), "clock_tables");
  return rules;
}

// The result columns whose text the page takes as JSON: optional, a short list of names.
std::vector<std::string> json_columns(const Args& args) {
  std::vector<std::string> out;
  if (!args.has("json_columns")) return out;
  const Json& list = args.array("json_columns");
  if (list.size() > kMaxJsonColumns) {
    args.fail("json_columns", "at most " + std::to_string(kMaxJsonColumns) + " column names");
  }
  for (const auto& name : list) {
    if (!name.is_string()) args.fail("json_columns", "column names must be strings");
    out.push_back(name.get<std::string>());
  }
  return out;
}

}  // namespace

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

std::filesystem::path database_file(const std::string& db, const std::filesystem::path& database_dir) {
  auto colon = db.find(':');
  if (colon == std::string::npos || db.compare(0, colon, "sqlite") != 0) {
    throw SqlBridgeError(SqlBridgeError::Kind::InvalidDbUrl, "invalid connection url: " + db);
  }
  // operator/ keeps an absolute right-hand side as it is.
  return database_dir / std::filesystem::path(db.substr(colon + 1));
}

void register_sql_bridge(shell::Host& host, std::vector<MigrationStep> migrations, PoolOptions pools,
                         std::chrono::milliseconds batch_idle_timeout) {
  if (auto refusal = sqlite_version_refusal(sqlite3_libversion_number(), sqlite3_libversion())) {
    log::error(*refusal);
    throw std::runtime_error(*refusal);
  }
  auto bridge = std::make_shared<Bridge>(
      host.paths.database_dir, std::move(migrations),
      [&host](const std::filesystem::path& file) {
        return shell::fs_scope(host).check(file.string(), shell::Access::Write);
      },
      [&host](const std::string& name, std::string_view data) {
        std::filesystem::path folder = host.paths.local_data / kBackupFolder;
        auto failed = [&](const std::string& cause) {
          throw SqlBridgeError(SqlBridgeError::Kind::Sql, "writing the backup " + name + " failed: " + cause);
        };
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) failed(ec.message());
        // Inside the file-access scope, and opened with no link on the way, as the page's writes.
        auto& scope = shell::fs_scope(host);
        shell::Entry entry =
            scope.entry(scope.check((folder / name).string(), shell::Access::Write), "write");
        if (auto failure = shell::replace_file_at(entry.dir.get(), entry.name, data))
          failed(std::strerror(failure->error));
      },
      pools, batch_idle_timeout);
  auto& router = host.router;
  auto workers = router.pool().add_lane(kSqlWorkers);

  auto open_idle = [bridge, lane = std::weak_ptr(workers)](const std::string& db) {
    if (auto workers = lane.lock()) workers->post([bridge, db] { bridge->open_idle_connections(db); });
  };
  router.add("plugin:sql|load", workers, [bridge, open_idle](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    std::string db = args.str("db");
    Json answer(bridge->load(db));
    open_idle(db);
    return answer;
  });
  router.add("plugin:sql|load_and_select", workers, [bridge, open_idle](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    std::string db = args.str("db");
    if (args.array("selects").size() > kMaxLoadSelects) {
      args.fail("selects", "at most " + std::to_string(kMaxLoadSelects) + " statements");
    }
    auto selects = batch_statements(args, "selects");
    Json answer = bridge->load_and_select(db, selects);
    open_idle(db);
    return answer;
  });
  router.add("plugin:sql|execute", workers, [bridge](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    std::string db = args.str("db");
    std::string query = args.str("query");
    return bridge->execute(db, query, args.array("values"));
  });
  router.add("plugin:sql|select", workers, [bridge](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    std::string db = args.str("db");
    std::string query = args.str("query");
    return bridge->select(db, query, args.array("values"), json_columns(args));
  });
  router.add("plugin:sql|execute_batch", workers, [bridge](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    std::string db = args.str("db");
    auto statements = batch_statements(args);
    bridge->execute_batch(db, statements);
    return Json();
  });
  router.add("plugin:sql|restore_sync_snapshot", workers,
             [bridge, lane = std::weak_ptr(workers)](const Caller&, const Args& args) {
               bridge->end_idle_batches();
               auto gz = shell::decode_base64(args.str("data"));
               if (!gz) args.fail("data", "not Base64");
               SnapshotRules rules = snapshot_rules(args);
               std::vector<Bridge::BatchStatement> clear = batch_statements(args, "clear");
               std::vector<Bridge::BatchStatement> link_clear = batch_statements(args, "link_clear");
               if (link_clear.size() != 1) args.fail("link_clear", "must hold one statement");
               std::vector<Bridge::BatchStatement> wipe = batch_statements(args, "wipe");
               std::string db = args.str("db");
               bool taken =
                   bridge->restore_sync_snapshot(db, *gz, args.str("book_id"), args.str("device_id"), rules,
                                                 args.str("clock_query"), clear, link_clear[0], wipe);
               if (auto workers = lane.lock(); taken && workers)
                 workers->post([bridge, db] { bridge->checkpoint(db); });
               return Json(taken);
             });
  router.add("plugin:sql|batch_begin", workers,
             [bridge](const Caller&, const Args& args) { return Json(bridge->batch_begin(args.str("db"))); });
  router.add("plugin:sql|batch_run", workers, [bridge](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    int64_t handle = args.integer("handle");
    std::vector<Bridge::BatchStatement> statements;
    try {
      statements = batch_statements(args);
    } catch (...) {
      // A part refused is a part missing: the rest must not commit without it.
      bridge->batch_drop(handle);
      throw;
    }
    bridge->batch_run(args, handle, statements);
    return Json();
  });
  router.add("plugin:sql|batch_commit", workers, [bridge](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    bridge->batch_commit(args, args.integer("handle"));
    return Json();
  });
  router.add("plugin:sql|batch_abort", workers, [bridge](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    bridge->batch_abort(args, args.integer("handle"));
    return Json();
  });
  router.add("plugin:sql|gzip_begin", workers, [bridge](const Caller&, const Args&) {
    bridge->end_idle_batches();
    return Json(bridge->gzip_begin());
  });
  router.add("plugin:sql|gzip_select", workers, [bridge](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    int64_t handle = args.integer("handle");
    std::string db = args.str("db");
    std::string query = args.str("query");
    return bridge->gzip_select(args, handle, db, query, args.array("values"), args.str("column"));
  });
  router.add("plugin:sql|gzip_write", workers, [bridge](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    bridge->gzip_write(args, args.integer("handle"), args.str("text"));
    return Json();
  });
  router.add("plugin:sql|gzip_finish", workers, [bridge](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    return Json(bridge->gzip_finish(args, args.integer("handle")));
  });
  router.add("plugin:sql|gzip_finish_backup", workers, [bridge](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    return Json(bridge->gzip_finish_backup(args, args.integer("handle"), args.str("name")));
  });
  router.add("plugin:sql|gzip_abort", workers, [bridge](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    bridge->gzip_abort(args, args.integer("handle"));
    return Json();
  });
  router.add("plugin:sql|close", workers, [bridge](const Caller&, const Args& args) {
    bridge->close(args.opt_str("db"));
    return Json(true);
  });

  host.add_exit_hook([bridge] { bridge->close(std::nullopt); });
}

}  // namespace quorva::sql
