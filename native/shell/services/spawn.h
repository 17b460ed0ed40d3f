// Starting desktop programs from host commands.
#pragma once

#include <string>
#include <vector>

namespace quorva::shell {

// Starts `xdg-open target` (found through PATH) with the standard streams inherited and returns
// once it has started; the child is never waited for, and never left behind as a zombie.
// keep_stdout false sends the child's standard output to standard error (the headless host's
// standard output carries its protocol). Throws CommandError "xdg-open spawn failed: {cause}".
void spawn_xdg_open(const std::string& target, bool keep_stdout = true);

// Runs a program (found through PATH) and waits for it; its exit status is not looked at.
// Throws std::runtime_error "failed to run {program}: {cause}" when it cannot be started.
void run_and_wait(const std::vector<std::string>& argv);

}  // namespace quorva::shell
