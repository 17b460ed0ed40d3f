// One input through everything that reads a request: the line protocol's reader, the WebKit
// message's, the fetch transport's address, and the real router with the application's services
// over a scratch folder (its command, and a few real commands with its arguments), beside two
// commands that read arguments of every kind. Shared by the fuzzer and by the test that replays the cases it
// found.
#pragma once

#include <string>
#include <string_view>

namespace quorva::shell::fuzz {

// Empty when every reader answered and every answer reads back as one JSON value; else what broke.
std::string run_request(std::string_view input);

}  // namespace quorva::shell::fuzz
