#include "updater/updater.h"

namespace quorva::updater {

void register_updater(shell::Host&) {}

shell::Json check_update_for_channel(shell::Host&, const shell::Json&) {
  throw shell::CommandError("update check failed: updates are not available in this build");
}

shell::Json install_update_for_channel(shell::Host&, const std::string&) {
  throw shell::CommandError("update install failed: updates are not available in this build");
}

}  // namespace quorva::updater
