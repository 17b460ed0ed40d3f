/*
 * Assembles the policy text one directive after another. Script hashes go into script-src, while
 * the configured bases are first cut down to origins and then join connect-src. The build's own
 * variant feeds its constants through the same function.
 */
#include "config/csp.h"

#include <vector>

#include "quorva_config/build_settings.h"
#include "url/url.h"

namespace quorva::config {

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
    std::string o = shell::origin_of(base);
    // A base that yields no origin adds nothing to the list.
    if (o.empty()) continue;
    bool seen = false;
    for (auto& c : connect) seen = seen || c == o;
    // Bases on the same host and scheme share one entry, and the first keeps its place.
    if (!seen) connect.push_back(std::move(o));
  }
  for (auto& o : connect) policy += " " + o;
  // The trailing space separates this source from the origin appended next.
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
