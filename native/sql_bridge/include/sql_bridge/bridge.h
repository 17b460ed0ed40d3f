// The SQL bridge: plugin:sql|load, load_and_select, execute, select, execute_batch, close, and the
// commands of the batches held across commands (batches.h) and of the host's gzip (host_gzip.h).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "migrations/migrations.h"
#include "shell/host.h"
#include "sql_bridge/batches.h"
#include "sql_bridge/host_gzip.h"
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

// Databases the page may hold open at once (each holds up to a pool of connections and their
// files); a load of another one past them is refused until one is closed.
inline constexpr size_t kMaxOpenDatabases = 8;

// Registers the commands on their own workers; `migrations` run when "sqlite:quorva.sqlite"
// is loaded. Adds the exit hook that closes every open database. Throws when the SQLite library
// is too old. `pools` holds the limits of the page's connections (tests shorten them).
void register_sql_bridge(shell::Host& host, std::vector<migrations::MigrationStep> migrations,
                         PoolOptions pools = {},
                         std::chrono::milliseconds batch_idle_timeout = kBatchIdleTimeout);

// The test lane of the headless host: "test:sql|script" {db, sql} runs the test's own script on
// a connection of its own to a loaded database, past the page's policy, as the migrations run
// theirs (the tables a test makes, an object it plants). Registered only by quorva-headless
// started with QUORVA_TEST_LANE=1; the application never registers it.
inline constexpr const char* kTestScriptCommand = "test:sql|script";
void register_sql_test_lane(shell::Host& host);

// The file a connection string names: "sqlite:" then a path relative to `database_dir`
// (an absolute path stands for itself). Throws "invalid connection url: {}".
std::filesystem::path database_file(const std::string& db, const std::filesystem::path& database_dir);

}  // namespace quorva::sql
