// The setup step: registers the quorva URL scheme with the desktop.
#pragma once

#include "shell/host.h"

namespace quorva::core {

// Runs once on the main thread when the application is set up; never fatal.
void app_setup(shell::Host& host);

}  // namespace quorva::core
