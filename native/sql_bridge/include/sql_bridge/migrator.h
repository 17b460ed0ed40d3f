// Applies the registered schema migrations and keeps their record inside the database.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "migrations/migrations.h"

namespace quorva::sql {

// The bookkeeping table's stored name. Databases in users' hands carry it: never rename it.
inline constexpr const char* kBookkeepingTable = "_quorva_migrations";

// SHA-384 over the script's bytes, 48 bytes.
std::vector<uint8_t> script_checksum(std::string_view sql);

// How long the migrations of one load may run in all: a trigger planted in the file (which their
// scripts would fire) cannot hold the start for ever.
inline constexpr std::chrono::milliseconds kMigrationDeadline{120'000};
// The text of a migration stopped at that deadline.
std::string migration_deadline_text(int64_t version, std::chrono::milliseconds deadline);

// Runs `steps` (ascending versions) on their own connection with foreign keys off; throws
// SqlBridgeError with the runner's text. Steps applied before a failing one stay applied.
// Logs each step it applies, once. When steps are pending in a file that has others applied,
// the triggers and views those did not make are disarmed first (`disarm_schema`, logged under
// `label`, the file's path when empty); answers how the file differed from what they make.
std::vector<std::string> run_migrations(const std::filesystem::path& file,
                                        const std::vector<migrations::MigrationStep>& steps,
                                        std::chrono::milliseconds deadline = kMigrationDeadline,
                                        const std::string& label = {});

// One object of a schema as sqlite_master holds it.
struct SchemaObject {
  std::string type, name, sql;  // sql empty for SQLite's own indexes
  auto operator<=>(const SchemaObject&) const = default;
};

// The objects of the main schema of `db`, by type and name.
std::vector<SchemaObject> schema_objects(sqlite3* db);

// The schema `steps` make: run on a database in memory, so that it follows the migrations
// without a list kept by hand.
std::vector<SchemaObject> migrated_schema(const std::vector<migrations::MigrationStep>& steps);

// A trigger or a view runs inside every statement that touches its table: one the migrations did
// not make is dropped (its text kept in the log for the user), one they made otherwise or that
// is missing is made again as they made it. Tables and indexes hold the user's data and stay.
// Logged under `db`.
class Connection;
void disarm_schema(Connection& conn, const std::string& db, const std::vector<SchemaObject>& expected,
                   const std::vector<SchemaObject>& found);

// What differs between the schema the migrations made and the one found, one text each:
// "unexpected trigger zz", "missing index i", "changed table t".
std::vector<std::string> schema_differences(const std::vector<SchemaObject>& expected,
                                            const std::vector<SchemaObject>& found);

}  // namespace quorva::sql
