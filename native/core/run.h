#pragma once

namespace quorva::core {

// Assembles the host and runs the window event loop until the application exits.
void run();

}  // namespace quorva::core
