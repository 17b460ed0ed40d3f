// The SQL bridge: plugin:sql|load, execute, select, execute_batch, close.
#pragma once

#include <vector>

#include "migrations/migrations.h"
#include "shell/host.h"

namespace quorva::sql {

// Registers the five commands; `migrations` run when "sqlite:quorva.sqlite" is loaded.
// Adds the exit hook that closes every open database.
void register_sql_bridge(shell::Host& host, std::vector<migrations::MigrationStep> migrations);

}  // namespace quorva::sql
