// The SQL bridge: plugin:sql|load, execute, select, execute_batch, close.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "migrations/migrations.h"
#include "shell/host.h"

namespace quorva::sql {

// The connection string the application registers its migrations for.
inline constexpr const char* kAppDatabase = "sqlite:quorva.sqlite";

// Registers the five commands; `migrations` run when "sqlite:quorva.sqlite" is loaded.
// Adds the exit hook that closes every open database. Throws when the SQLite library is too old.
void register_sql_bridge(shell::Host& host, std::vector<migrations::MigrationStep> migrations);

// The file a connection string names: "sqlite:" then a path relative to `database_dir`
// (an absolute path stands for itself). Throws "invalid connection url: {}".
std::filesystem::path database_file(const std::string& db, const std::filesystem::path& database_dir);

}  // namespace quorva::sql
