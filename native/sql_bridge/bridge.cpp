#include "sql_bridge/bridge.h"

namespace quorva::sql {

void register_sql_bridge(shell::Host&, std::vector<migrations::MigrationStep>) {}

}  // namespace quorva::sql
