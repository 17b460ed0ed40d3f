#include "sql_bridge/bridge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>

#include "fs_scope/fs_scope.h"
#include "shell/files.h"
#include "shell/log.h"
#include "sql_bridge/backup_restore.h"
#include "sql_bridge/book_restore.h"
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
// The schema's check at a load, and disarming what it finds, in all.
constexpr std::chrono::milliseconds kSchemaCheckDeadline{10'000};

std::string cannot_open_text() {
  return database_error_text(SQLITE_CANTOPEN, "unable to open database file");
}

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

class Bridge {
 public:
  // The folder holding a database file, opened inside the file-access scope with no link on the
  // way, and the file's name in it.
  using ScopeCheck = std::function<shell::Entry(const std::filesystem::path&)>;

  Bridge(std::filesystem::path database_dir, std::vector<MigrationStep> app_migrations, ScopeCheck scope,
         BackupWrite backup_write, PoolOptions pools, std::chrono::milliseconds batch_idle_timeout)
      : batches(batch_idle_timeout),
        gzips(std::move(backup_write), batch_idle_timeout),
        database_dir_(std::move(database_dir)),
        scope_(std::move(scope)),
        pools_(pools) {
    // What the migrations make, worked out beside the start: the load compares the file with it.
    if (!app_migrations.empty()) {
      expected_.emplace(kAppDatabase, std::async(std::launch::async, [steps = app_migrations] {
                                        return migrated_schema(steps);
                                      }).share());
    }
    pending_.steps.emplace(kAppDatabase, std::move(app_migrations));
  }

  HeldBatches batches;
  HostGzips gzips;

  struct Loaded {
    std::string db;
    // How the file's schema differs from the one its migrations make; empty when it is the same.
    std::vector<std::string> schema_mismatch;
  };

  Loaded load(const std::string& db) {
    auto pool = connect_database(db);
    std::vector<std::string> before_migrating;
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
          before_migrating = run_migrations(pool->file(), steps, kMigrationDeadline, db);
        } catch (const CommandError& e) {
          log::error(std::string("sql: migrating ") + db + " failed: " + e.what());
          throw;
        }
      }
    }
    Loaded loaded{db, check_schema(db, *pool)};
    // What was disarmed before the pending migrations ran is told as well: the check after them
    // no longer finds it.
    for (auto& d : before_migrating)
      if (std::find(loaded.schema_mismatch.begin(), loaded.schema_mismatch.end(), d) ==
          loaded.schema_mismatch.end())
        loaded.schema_mismatch.push_back(std::move(d));
    std::shared_ptr<DatabasePool> replaced;
    {
      std::unique_lock lock(instances_.mutex);
      auto& slot = instances_.pools[db];
      replaced = std::move(slot);
      slot = std::move(pool);
    }
    // A replaced pool closes its connections once the commands still using them are done.
    return loaded;
  }

  // Objects the migrations did not make (a trigger, a view planted by an older page or another
  // program), or made otherwise, are told in the log and to the page; the load goes on, with
  // those that run by themselves disarmed.
  std::vector<std::string> check_schema(const std::string& db, DatabasePool& pool) {
    auto it = expected_.find(db);
    if (it == expected_.end()) return {};
    try {
      const auto& expected = it->second.get();
      Lease conn = pool.acquire();
      conn->set_work_deadline(std::chrono::steady_clock::now() + kSchemaCheckDeadline);
      struct Clear {
        Connection& c;
        ~Clear() { c.clear_work_deadline(); }
      } clear{*conn};
      const auto found = schema_objects(conn->handle());
      auto differences = schema_differences(expected, found);
      if (!differences.empty()) {
        std::string text;
        for (const auto& d : differences) text += (text.empty() ? "" : ", ") + d;
        log::error("sql: the schema of " + db + " is not the one its migrations made: " + text);
        disarm_schema(*conn, db, expected, found);
      }
      return differences;
    } catch (const std::exception& e) {
      log::warn(std::string("sql: the schema of ") + db + " could not be checked: " + e.what());
      return {};
    }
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

  // `load`, then the selects on the loaded database, each answered on its own: the page's start
  // needs both, and each command waits for the page's next free moment to be answered.
  Json load_and_select(const std::string& db, const std::vector<BatchStatement>& selects) {
    Loaded loaded = load(db);
    shell::JsonText text;
    text.put(R"({"db":)");
    text.put(Json(db).dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!loaded.schema_mismatch.empty()) {
      text.put(R"(,"schema_mismatch":)");
      text.put(Json(loaded.schema_mismatch).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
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
        text.put(
            Json(shell::answer_error_text(e.text())).dump(-1, ' ', false, Json::error_handler_t::replace));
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

  // A book's restore from the bytes of one of its backups, read and written by the host inside
  // the book's restore batch (its guards, counts and checks at the commit). The rows written, or
  // nullopt, with nothing written, when the host leaves this backup to the page.
  std::optional<int64_t> restore_backup(const std::string& db, std::string_view container,
                                        const std::string& book, const BackupLayouts& layouts,
                                        const BackupStamps& stamps, const std::vector<BatchStatement>& wipe,
                                        const RestoreProgress& progress) {
    Lease conn = find(db)->acquire();
    BookRestore restore(*conn, book);
    auto written = write_backup_document(*conn, container, book, layouts, stamps, wipe, progress);
    // Not taken: the restore's end rolls back whatever was written.
    if (!written) return std::nullopt;
    restore.commit();
    return written;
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
    batches.close_on(pools);
    for (auto& pool : pools) pool->close();
  }

  // Rolls back the batches left without a command for too long, and drops such gzips; every SQL
  // command looks.
  void end_idle_batches() {
    batches.end_idle();
    gzips.drop_idle();
  }

  // Commands keep the pool alive through their run even if a `load` replaces it meanwhile.
  std::shared_ptr<DatabasePool> find(const std::string& db) {
    std::shared_lock lock(instances_.mutex);
    auto it = instances_.pools.find(db);
    if (it == instances_.pools.end()) not_loaded(db);
    return it->second;
  }

  // Whether `checked` (canonical) is the file of an open database, or its journal, WAL or shared
  // memory.
  bool holds_file(const std::filesystem::path& checked, bool whole) {
    std::shared_lock lock(instances_.mutex);
    for (const auto& [db, pool] : instances_.pools) {
      if (!pool || pool->closed()) continue;
      std::error_code ec;
      const std::filesystem::path file = std::filesystem::weakly_canonical(pool->file(), ec);
      if (ec) continue;
      // A folder above the file: its journal and WAL would go with it.
      if (whole && checked.has_filename()) {
        const std::filesystem::path up = file.parent_path().lexically_relative(checked);
        if (!up.empty() && *up.begin() != "..") return true;
      }
      if (checked.parent_path() != file.parent_path()) continue;
      const std::string name = file.filename().string(), other = checked.filename().string();
      for (const char* tail : {"", "-wal", "-shm", "-journal"})
        if (other == name + tail) return true;
    }
    return false;
  }

 private:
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
    refuse_past_open_limit(db);
    std::error_code ec;
    std::filesystem::create_directories(database_dir_, ec);
    if (ec) {
      throw SqlBridgeError(SqlBridgeError::Kind::Sql, "creating the database folder failed: " + ec.message());
    }
    // The books are the user's alone; an older version left the folder open to everyone.
    if (int folder = ::open(database_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        folder >= 0) {
      if (::fchmod(folder, 0700) != 0)
        log::warn("sql: the database folder's mode could not be set: " + std::string(std::strerror(errno)));
      ::close(folder);
    }
    // A database file is a file like any other: it must be inside the file-access scope, and
    // every connection opens the file found now, wherever its path leads later.
    shell::Entry entry = scope_(file);
    // Looked at, not opened: closing any descriptor of the file (or of its WAL or shared
    // memory) would drop the locks this process's open connections hold on it.
    struct stat st {};
    if (::fstatat(entry.dir.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        throw SqlBridgeError(SqlBridgeError::Kind::Sql,
                             "failed to open the database " + file.string() + ": " + std::strerror(errno));
      }
      // A new file, which no connection holds yet.
      int fd = ::openat(entry.dir.get(), entry.name.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0 && errno == ENOENT) throw SqlBridgeError(SqlBridgeError::Kind::Sql, cannot_open_text());
      if (fd < 0 || ::fstat(fd, &st) != 0) {
        int error = errno;
        if (fd >= 0) ::close(fd);
        throw SqlBridgeError(SqlBridgeError::Kind::Sql,
                             "failed to open the database " + file.string() + ": " + std::strerror(error));
      }
      ::close(fd);
    }
    if (!S_ISREG(st.st_mode)) {
      throw SqlBridgeError(SqlBridgeError::Kind::Sql,
                           "failed to open the database " + file.string() + ": not a regular file");
    }
    if (in_database_folder(entry)) tighten_modes(entry);
    return DatabasePool::open(CheckedFile{std::move(entry.dir), entry.name, st.st_dev, st.st_ino}, pools_);
  }

  // A file in the application's own database folder (not one the page named elsewhere).
  bool in_database_folder(const shell::Entry& entry) const {
    struct stat folder {
    }, ours{};
    return ::fstat(entry.dir.get(), &folder) == 0 && ::stat(database_dir_.c_str(), &ours) == 0 &&
           folder.st_dev == ours.st_dev && folder.st_ino == ours.st_ino;
  }

  // The database, its journal, WAL and shared memory readable by the user only: SQLite makes
  // its companions with the database's mode, and an older version left them 0644.
  static void tighten_modes(const shell::Entry& entry) {
    for (const char* tail : {"", "-wal", "-shm", "-journal"}) {
      std::string name = entry.name + tail;
      struct stat st {};
      if (::fstatat(entry.dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
          (st.st_mode & 077) != 0)
        ::fchmodat(entry.dir.get(), name.c_str(), 0600, 0);
    }
  }

  // Each open database holds its connections' descriptors: the page may hold only so many.
  void refuse_past_open_limit(const std::string& db) {
    std::shared_lock lock(instances_.mutex);
    size_t open = 0;
    for (const auto& [name, pool] : instances_.pools)
      if (name != db && !pool->closed()) ++open;
    if (open >= kMaxOpenDatabases) {
      throw SqlBridgeError(SqlBridgeError::Kind::Sql, "failed to load " + db + ": " +
                                                          std::to_string(kMaxOpenDatabases) +
                                                          " databases are open already; close one first");
    }
  }

  const std::filesystem::path database_dir_;
  const ScopeCheck scope_;
  const PoolOptions pools_;
  DbInstances instances_;
  PendingMigrations pending_;
  std::map<std::string, std::shared_future<std::vector<SchemaObject>>> expected_;
};

// The bridge of a host, for the test lane.
struct BridgeSlot {
  std::shared_ptr<Bridge> bridge;
  std::weak_ptr<shell::TaskPool> workers;
};

std::vector<BatchStatement> batch_statements(const Args& args, const char* key = "statements") {
  const Json& list = args.array(key);
  std::vector<BatchStatement> out;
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

// The page's layouts of the book data format, by array: [{f, k, opt?, ext?, d?}] as they stand.
BackupLayouts backup_layouts(const Args& args) {
  static const std::pair<const char*, BackupField::Kind> kKinds[] = {
      {"text", BackupField::Kind::Text}, {"int", BackupField::Kind::Int},
      {"num", BackupField::Kind::Num},   {"bool", BackupField::Kind::Bool},
      {"iso", BackupField::Kind::Iso},   {"isoNull", BackupField::Kind::IsoNull},
      {"slot", BackupField::Kind::Slot}};
  // Field names go into the statements the host writes as column names.
  auto is_name = [](const std::string& s) {
    if (s.empty() || s.size() > 64 || !(s[0] == '_' || (s[0] >= 'a' && s[0] <= 'z'))) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
  };
  const Json& given = args.object("layouts");
  BackupLayouts out;
  for (const auto& array : backup_arrays()) {
    auto it = given.find(array);
    if (it == given.end() || !it->is_array()) args.fail("layouts", "no layout for " + array);
    auto& fields = out[array];
    for (const Json& f : *it) {
      if (!f.is_object() || !f.contains("f") || !f["f"].is_string() || !f.contains("k") ||
          !f["k"].is_string())
        args.fail("layouts", "each field must be {f, k, opt?, ext?, d?}");
      BackupField field;
      field.name = f["f"].get<std::string>();
      if (!is_name(field.name)) args.fail("layouts", "not a column name");
      auto kind = std::find_if(std::begin(kKinds), std::end(kKinds), [&](const auto& k) {
        return f["k"].get_ref<const std::string&>() == k.first;
      });
      if (kind == std::end(kKinds)) args.fail("layouts", "not a field kind");
      field.kind = kind->second;
      field.opt = f.value("opt", false);
      field.ext = f.value("ext", false);
      if (auto d = f.find("d"); d != f.end()) {
        if (d->is_string())
          field.text_default = d->get<std::string>();
        else if (d->is_number())
          field.number_default = d->get<double>();
        else
          args.fail("layouts", "a default must be a text or a number");
      }
      fields.push_back(std::move(field));
    }
  }
  return out;
}

BackupStamps backup_stamps(const Args& args) {
  BackupStamps stamps{args.str("hlc"), args.str("device_id"), args.opt_str("actor_member_id")};
  return stamps;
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

// The bytes of a backup file the page names for the host to restore: one in the backups folder or
// a file the user picked, opened inside the file-access scope with no link on the way. Nullopt for
// a file larger than the host reads, which the page's own read refuses in its words.
std::optional<std::string> read_backup_file(shell::Host& host, const std::string& path) {
  auto& scope = shell::fs_scope(host);
  std::filesystem::path checked = scope.check(path, shell::Access::Read);
  const std::filesystem::path folder = shell::canonical_path(host.paths.local_data / kBackupFolder);
  if (checked.parent_path() != folder && scope.place(checked) != shell::Place::Picked)
    throw CommandError("path not allowed: " + path + " is neither a backup nor a file the user picked");
  shell::Fd fd = scope.open(checked, O_RDONLY | O_NONBLOCK, "read");
  auto failed = [&](const std::string& cause) -> CommandError {
    return CommandError("failed to read " + checked.string() + ": " + cause);
  };
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw failed(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw failed("not a regular file");
  if (static_cast<uint64_t>(st.st_size) > kMaxBackupFileBytes) return std::nullopt;
  // One byte more than its size tells a file that grew since fstat.
  std::string data(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::pread(fd.get(), data.data() + got, data.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw failed(std::strerror(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxBackupFileBytes) return std::nullopt;
  data.resize(got);
  return data;
}

}  // namespace

std::filesystem::path database_file(const std::string& db, const std::filesystem::path& database_dir) {
  auto colon = db.find(':');
  if (colon == std::string::npos || db.compare(0, colon, "sqlite") != 0) {
    throw SqlBridgeError(SqlBridgeError::Kind::InvalidDbUrl, "invalid connection url: " + db);
  }
  // SQLite would open the file named up to the first NUL under a name of its own in the registry.
  if (db.find('\0') != std::string::npos) {
    std::string shown;
    for (char c : db) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    throw SqlBridgeError(SqlBridgeError::Kind::InvalidDbUrl, "invalid connection url: " + shown);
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
        auto& scope = shell::fs_scope(host);
        auto checked = scope.check(file.string(), shell::Access::Write);
        // A folder that is not there is the database layer's failure, as SQLite words it.
        std::error_code ec;
        if (!std::filesystem::exists(checked.parent_path(), ec))
          throw SqlBridgeError(SqlBridgeError::Kind::Sql, cannot_open_text());
        return scope.entry(checked, "open the database");
      },
      backup_writer(host), pools, batch_idle_timeout);
  shell::fs_scope(host).set_open_database_check(
      [weak = std::weak_ptr(bridge)](const std::filesystem::path& checked, bool whole) {
        auto b = weak.lock();
        return b && b->holds_file(checked, whole);
      });
  auto& router = host.router;
  auto workers = router.pool().add_lane(kSqlWorkers);
  host.set_state(std::make_shared<BridgeSlot>(BridgeSlot{bridge, workers}));

  auto open_idle = [bridge, lane = std::weak_ptr(workers)](const std::string& db) {
    if (auto workers = lane.lock()) workers->post([bridge, db] { bridge->open_idle_connections(db); });
  };
  router.add("plugin:sql|load", workers, [bridge, open_idle](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    std::string db = args.str("db");
    Json answer(bridge->load(db).db);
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
               std::vector<BatchStatement> clear = batch_statements(args, "clear");
               std::vector<BatchStatement> link_clear = batch_statements(args, "link_clear");
               if (link_clear.size() != 1) args.fail("link_clear", "must hold one statement");
               std::vector<BatchStatement> wipe = batch_statements(args, "wipe");
               std::string db = args.str("db");
               bool taken =
                   bridge->restore_sync_snapshot(db, *gz, args.str("book_id"), args.str("device_id"), rules,
                                                 args.str("clock_query"), clear, link_clear[0], wipe);
               if (auto workers = lane.lock(); taken && workers)
                 workers->post([bridge, db] { bridge->checkpoint(db); });
               return Json(taken);
             });
  router.add("plugin:sql|restore_backup", workers, [bridge, &host](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    std::string db = args.str("db");
    std::string book = args.str("book_id");
    if (!restorable_book_id(book)) args.fail("book_id", "not a book id");
    BackupLayouts layouts = backup_layouts(args);
    BackupStamps stamps = backup_stamps(args);
    std::vector<BatchStatement> wipe = batch_statements(args, "wipe");
    RestoreProgress progress;
    if (args.has("progress")) {
      int64_t token = args.integer("progress");
      progress = [&host, token](int64_t done, int64_t total) {
        host.router.emit(kRestoreProgressEvent, Json{{"progress", token}, {"done", done}, {"total", total}});
      };
    }
    auto bytes = read_backup_file(host, args.str("path"));
    if (!bytes) return Json();
    auto written = bridge->restore_backup(db, *bytes, book, layouts, stamps, wipe, progress);
    return written ? Json(*written) : Json();
  });
  router.add("plugin:sql|batch_begin", workers, [bridge](const Caller&, const Args& args) {
    std::string db = args.str("db");
    return Json(bridge->batches.begin(bridge->find(db), db));
  });
  router.add("plugin:sql|restore_begin", workers, [bridge](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    std::string db = args.str("db");
    std::string book = args.str("book_id");
    if (!restorable_book_id(book)) args.fail("book_id", "not a book id");
    return Json(bridge->batches.begin(bridge->find(db), db, book));
  });
  router.add("plugin:sql|batch_run", workers, [bridge](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    int64_t handle = args.integer("handle");
    std::vector<BatchStatement> statements;
    try {
      statements = batch_statements(args);
    } catch (...) {
      // A part refused is a part missing: the rest must not commit without it.
      bridge->batches.drop(handle);
      throw;
    }
    bridge->batches.run(args, handle, statements);
    return Json();
  });
  router.add("plugin:sql|batch_commit", workers, [bridge](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    bridge->batches.commit(args, args.integer("handle"));
    return Json();
  });
  router.add("plugin:sql|batch_abort", workers, [bridge](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    bridge->batches.abort(args, args.integer("handle"));
    return Json();
  });
  router.add("plugin:sql|gzip_begin", workers, [bridge](const Caller&, const Args&) {
    bridge->end_idle_batches();
    return Json(bridge->gzips.begin());
  });
  router.add("plugin:sql|gzip_select", workers, [bridge](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    int64_t handle = args.integer("handle");
    std::string db = args.str("db");
    std::string query = args.str("query");
    return bridge->gzips.select(
        args, handle, [&] { return bridge->find(db); }, query, args.array("values"), args.str("column"));
  });
  router.add("plugin:sql|gzip_write", workers, [bridge](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    bridge->gzips.write(args, args.integer("handle"), args.str("text"));
    return Json();
  });
  router.add("plugin:sql|gzip_finish", workers, [bridge](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    return Json(bridge->gzips.finish(args, args.integer("handle")));
  });
  router.add("plugin:sql|gzip_finish_backup", workers, [bridge](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    return Json(bridge->gzips.finish_backup(args, args.integer("handle"), args.str("name")));
  });
  router.add("plugin:sql|gzip_abort", workers, [bridge](const Caller&, const Args& args) {
    bridge->end_idle_batches();
    bridge->gzips.abort(args, args.integer("handle"));
    return Json();
  });
  router.add("plugin:sql|close", workers, [bridge](const Caller&, const Args& args) {
    bridge->close(args.opt_str("db"));
    return Json(true);
  });

  host.add_exit_hook([bridge] { bridge->close(std::nullopt); });
}

void register_sql_test_lane(shell::Host& host) {
  auto slot = host.state<BridgeSlot>([]() -> std::shared_ptr<BridgeSlot> {
    throw std::logic_error("the test lane needs the SQL bridge registered first");
  });
  auto workers = slot->workers.lock();
  if (!workers) throw std::logic_error("the SQL bridge's workers are gone");
  host.router.add(kTestScriptCommand, workers, [bridge = slot->bridge](const Caller&, const Args& args) {
    auto pool = bridge->find(args.str("db"));
    ConnectionSettings settings;
    settings.guarded = false;
    Connection(pool->file(), settings).exec(args.str("sql"));
    return Json();
  });
}

}  // namespace quorva::sql
