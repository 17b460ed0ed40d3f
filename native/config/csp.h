// The web view's content security policy.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quorva::config {

// The command bridge's loopback http origin, reachable besides the two configured ones.
inline constexpr std::string_view kIpcHttpOrigin = "http://ipc.localhost";

// Scheme and authority of a URL ("https://api.example.app/v1" -> "https://api.example.app");
// empty when the text has no "scheme://host".
std::string origin_of(std::string_view url);

// The policy text for the given cloud API and update server base URLs, with `script_hashes`
// (CSP sources such as "'sha256-...'") appended to script-src in the given order.
std::string content_security_policy(std::string_view api_base, std::string_view update_base,
                                    std::span<const std::string_view> script_hashes = {});

// The build's own policy (its API and update bases) with the given script hashes.
std::string builtin_content_security_policy(std::span<const std::string_view> script_hashes = {});

}  // namespace quorva::config
