// The running instance's side of a second start.
#pragma once

#include <string>
#include <vector>

#include "shell/host.h"

namespace quorva::core {

// Called in the first process with the second start's arguments (argv[0] first) and folder.
void on_second_instance(shell::Host& host, const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace quorva::core
