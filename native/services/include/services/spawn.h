// Starting desktop programs from host commands.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace quorva::shell {

// How long a launch is watched for xdg-open's failure before it counts as started.
inline constexpr std::chrono::milliseconds kLaunchWatch{2000};

// Starts `xdg-open target` (found through PATH) with the standard streams inherited and waits
// for it at most kLaunchWatch: returns when it exits 0 or is still running then (it is reaped
// whenever it ends, never left behind as a zombie). Blocks the calling thread: run it on the
// pool. keep_stdout false sends the child's standard output to standard error (the headless
// host's standard output carries its protocol). Throws CommandError "xdg-open spawn failed:
// {cause}" when it cannot start, "xdg-open failed: it exited with status {n}" (or "it was ended
// by signal {n}") when it fails within the watch.
void spawn_xdg_open(const std::string& target, bool keep_stdout = true);

// Runs a program (found through PATH) and waits for it; its exit status is not looked at.
// Throws std::runtime_error "failed to run {program}: {cause}" when it cannot be started.
void run_and_wait(const std::vector<std::string>& argv);

}  // namespace quorva::shell
