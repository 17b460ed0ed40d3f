// The SQL bridge: plugin:sql|load, load_and_select, execute, select, execute_batch, the batch in parts
// (batch_begin, batch_run, batch_commit, batch_abort), close.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "migrations/migrations.h"
#include "shell/host.h"
#include "sql_bridge/pool.h"

namespace quorva::sql {

// The connection string the application registers its migrations for.
inline constexpr const char* kAppDatabase = "sqlite:quorva.sqlite";

// The bridge's own workers, apart from the host's other commands so that a slow statement holds
// no file, dialog or opener command. More than a pool's connections: the ones beyond them wait
// for a connection, and answer its time-out, instead of waiting unseen in a queue.
inline constexpr unsigned kSqlWorkers = 64;

// plugin:sql|load_and_select runs at most this many selects after its load: the few reads a
// start needs, not a way around the batch's transaction.
inline constexpr size_t kMaxLoadSelects = 8;

// A batch sent in parts (batch_begin, batch_run, batch_commit): one transaction on one connection
// held across commands, so a write too large for one request still commits whole or not at all.
// At most kMaxOpenBatches at once; one left without a command for kBatchIdleTimeout is rolled back
// (checked whenever an SQL command arrives), so a page that went away cannot hold the writers off.
inline constexpr size_t kMaxOpenBatches = 4;
inline constexpr std::chrono::seconds kBatchIdleTimeout{30};
// A gzip made on the host (gzip_begin, gzip_select, gzip_write, gzip_finish): selected text is
// compressed where it is read. At most kMaxOpenGzips at once, each at most kMaxGzipBytes of
// output; one left alone for kBatchIdleTimeout is dropped.
inline constexpr size_t kMaxOpenGzips = 4;
inline constexpr size_t kMaxGzipBytes = size_t{256} << 20;
// gzip_finish_backup writes the gzip into this folder of the local data folder, under a name
// is_backup_file_name accepts, never anywhere the page names.
inline constexpr const char* kBackupFolder = "snapshots";

// A backup's file name as the page writes them: book id (36 of 0-9, a-f, "-"), "__", 13 digits of
// epoch ms, "__", a kind, ".snap.enc".
bool is_backup_file_name(std::string_view name);

// Registers the commands on their own workers; `migrations` run when "sqlite:quorva.sqlite"
// is loaded. Adds the exit hook that closes every open database. Throws when the SQLite library
// is too old. `pools` holds the limits of the page's connections (tests shorten them).
void register_sql_bridge(shell::Host& host, std::vector<migrations::MigrationStep> migrations,
                         PoolOptions pools = {},
                         std::chrono::milliseconds batch_idle_timeout = kBatchIdleTimeout);

// The file a connection string names: "sqlite:" then a path relative to `database_dir`
// (an absolute path stands for itself). Throws "invalid connection url: {}".
std::filesystem::path database_file(const std::string& db, const std::filesystem::path& database_dir);

}  // namespace quorva::sql
