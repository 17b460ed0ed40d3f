#include "migrations/migrations.h"

namespace quorva::migrations {

std::vector<MigrationStep> migration_list() { return {}; }

}  // namespace quorva::migrations
