// The web view's content security policy.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quorva::config {

// The command bridge's loopback http origin, reachable besides the configured ones.
inline constexpr std::string_view kIpcHttpOrigin = "http://ipc.localhost";
// Any port on the loopback address: the test runs' stand-ins of the cloud listen on one of their
// own choosing. Never in the policy of an ordinary start.
inline constexpr std::string_view kLoopbackAnyPort = "http://127.0.0.1:*";

// The origins the page may reach besides its own: the cloud API, telemetry and update server
// bases, each once, in that order.
struct ConnectBases {
  std::string_view api;
  std::string_view telemetry;
  std::string_view update;
};

// The policy text for the given bases, with `script_hashes` (CSP sources such as
// "'sha256-...'") appended to script-src in the given order. `loopback` adds kLoopbackAnyPort.
std::string content_security_policy(const ConnectBases& bases, bool loopback,
                                    std::span<const std::string_view> script_hashes = {});

// The build's own policy (its API, telemetry and update bases) with the given script hashes;
// `test_run` (a start for automation) also lets the page reach loopback servers.
std::string builtin_content_security_policy(bool test_run,
                                            std::span<const std::string_view> script_hashes = {});

}  // namespace quorva::config
