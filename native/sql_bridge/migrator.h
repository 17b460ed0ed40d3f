// Applies the registered schema migrations and keeps their record inside the database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "migrations/migrations.h"

namespace quorva::sql {

// The bookkeeping table's stored name. Databases in users' hands carry it: never rename it.
inline constexpr const char* kBookkeepingTable = "_quorva_migrations";

// SHA-384 over the script's bytes, 48 bytes.
std::vector<uint8_t> script_checksum(std::string_view sql);

// Runs `steps` (ascending versions) on their own connection with foreign keys off; throws
// SqlBridgeError with the runner's text. Steps applied before a failing one stay applied.
void run_migrations(const std::filesystem::path& file, const std::vector<migrations::MigrationStep>& steps);

}  // namespace quorva::sql
