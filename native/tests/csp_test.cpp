/*
 * Compares whole Content-Security-Policy strings, since a browser acts on the exact text. The
 * connect sources come from the origins of three base URLs, the script sources from a list of
 * hashes, and the rest is fixed. The built-in policy is searched for the configured origins, and
 * origin_of, on which that search relies, has a table of its own.
 */
#include "config/csp.h"

#include <gtest/gtest.h>

#include <vector>

#include "quorva_config/build_settings.h"
#include "url/url.h"

using namespace quorva::config;
using quorva::shell::origin_of;

namespace {

// Ends with "; " while kTail begins with ";", so a case gives its connect-src directive bare. It
// holds a script-src without hashes and so fits only calls that pass none.
constexpr const char* kHead =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; ";
constexpr const char* kTail =
    "; font-src 'self' data:; frame-src 'none'; frame-ancestors 'none'; base-uri 'self'; form-action 'self'; "
    "object-src 'none'";

TEST(ContentSecurityPolicy, ConnectSourcesFromTheBases) {
  struct Case {
    ConnectBases bases;
    bool loopback;
    std::string connect;
  } cases[] = {
      {{"https://api.example.app/v1/", "https://t.example.app/collect", "https://updates.example.app"},
       false,
       "connect-src 'self' https://api.example.app https://t.example.app https://updates.example.app ipc: "
       "http://ipc.localhost"},
      // Telemetry on the API's own origin is named once.
      {{"https://api.example.app", "https://API.example.app/t", "https://updates.example.app"},
       false,
       "connect-src 'self' https://api.example.app https://updates.example.app ipc: http://ipc.localhost"},
      {{"http://127.0.0.1:8787", "http://127.0.0.1:8787", "http://127.0.0.1:8787/updates"},
       false,
       "connect-src 'self' http://127.0.0.1:8787 ipc: http://ipc.localhost"},
      // A base that is no URL adds nothing.
      {{"https://api.example.app", "", "updates"},
       false,
       "connect-src 'self' https://api.example.app ipc: http://ipc.localhost"},
      {{"https://api.example.app", "https://t.example.app", "https://updates.example.app"},
       true,
       "connect-src 'self' https://api.example.app https://t.example.app https://updates.example.app ipc: "
       "http://ipc.localhost http://127.0.0.1:*"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_security_policy(c.bases, c.loopback), std::string(kHead) + c.connect + kTail)
        << c.connect;
  }
}

// The hashes follow 'self' in the order of the list. The empty second base adds nothing, and the
// third shares the first one's origin, so a single address is left in connect-src.
TEST(ContentSecurityPolicy, ScriptHashesGoIntoScriptSrcInOrder) {
  std::vector<std::string_view> hashes{"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(
      content_security_policy({"http://127.0.0.1:8787", "", "http://127.0.0.1:8787/updates"}, false, hashes),
      "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob:; connect-src 'self' http://127.0.0.1:8787 ipc: http://ipc.localhost" +
          std::string(kTail));
}

TEST(ContentSecurityPolicy, BuiltInPolicyReachesLoopbackOnlyInTestRuns) {
  const std::string ordinary = builtin_content_security_policy(false);
  const std::string test_run = builtin_content_security_policy(true);
  EXPECT_EQ(ordinary.find("127.0.0.1:*"), std::string::npos) << ordinary;
  EXPECT_NE(test_run.find(" ipc: http://ipc.localhost http://127.0.0.1:*;"), std::string::npos) << test_run;
  for (const char* base : {kApiBase, kTelemetryBase, kUpdateBase}) {
    // The spaces on both sides make it match a whole source, not the beginning of a longer one
    // such as the same host with a port.
    EXPECT_NE(ordinary.find(" " + origin_of(base) + " "), std::string::npos) << base;
  }
}

TEST(ContentSecurityPolicy, OriginOfAUrl) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://api.quorva.app", "https://api.quorva.app"},
      {"https://API.Quorva.app/v1?x#y", "https://api.quorva.app"},
      {"http://127.0.0.1:8787/base", "http://127.0.0.1:8787"},
      {"https://h?q", "https://h"},
      {"https://user:secret@h:443/x", "https://h"},
      {"quorva-app://localhost/index.html?x", "quorva-app://localhost"},
      {"api.quorva.app", ""},
      {"https://", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
}

}  // namespace
