#include "config/csp.h"

#include <cctype>
#include <vector>

#include "quorva_config/build_settings.h"

namespace quorva::config {

std::string origin_of(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return {};
  for (char c : url.substr(0, sep)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  auto end = url.find_first_of("/?#", sep + 3);
  std::string_view authority = url.substr(sep + 3, end == std::string_view::npos ? end : end - sep - 3);
  if (authority.empty()) return {};
  std::string origin;
  for (char c : url.substr(0, sep + 3 + authority.size())) {
    origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return origin;
}

std::string content_security_policy(const ConnectBases& bases, bool loopback,
                                    std::span<const std::string_view> script_hashes) {
  std::string policy = "default-src 'self'; script-src 'self'";
  for (auto h : script_hashes) {
    policy += ' ';
    policy += h;
  }
  policy += "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self'";
  std::vector<std::string> connect;
  for (auto base : {bases.api, bases.telemetry, bases.update}) {
    std::string o = origin_of(base);
    if (o.empty()) continue;
    bool seen = false;
    for (auto& c : connect) seen = seen || c == o;
    if (!seen) connect.push_back(std::move(o));
  }
  for (auto& o : connect) policy += " " + o;
  policy += " ipc: ";
  policy += kIpcHttpOrigin;
  if (loopback) {
    policy += ' ';
    policy += kLoopbackAnyPort;
  }
  policy +=
      "; font-src 'self' data:; frame-src 'none'; frame-ancestors 'none'; base-uri 'self'; form-action "
      "'self'; object-src "
      "'none'";
  return policy;
}

std::string builtin_content_security_policy(bool test_run, std::span<const std::string_view> script_hashes) {
  return content_security_policy({kApiBase, kTelemetryBase, kUpdateBase}, test_run, script_hashes);
}

}  // namespace quorva::config
