#pragma once

namespace quorva::core {

// Assembles the host and runs the window event loop until the application exits; returns the
// process's exit status. The arguments go to the application as they came.
int run(int argc, char** argv);

}  // namespace quorva::core
