// The schema migrations, embedded at build time from the .sql files of this folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorva::migrations {

enum class MigrationKind { Up, Down };

struct MigrationStep {
  int64_t version;
  std::string description;
  std::string sql;
  MigrationKind kind = MigrationKind::Up;
};

// In ascending version order.
std::vector<MigrationStep> migration_list();

}  // namespace quorva::migrations
