// The application's own commands: open_path, open_external_url, open_logs_folder and the two
// update commands.
#pragma once

#include "shell/host.h"

namespace quorva::core {

void register_app_commands(shell::Host& host);

}  // namespace quorva::core
