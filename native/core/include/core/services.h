// Registers every host service in the application's fixed order; shared by both executables.
#pragma once

#include "shell/host.h"

namespace quorva::core {

void register_services(shell::Host& host);

}  // namespace quorva::core
