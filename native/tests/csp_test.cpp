#include "config/csp.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quorva::config;

namespace {

TEST(ContentSecurityPolicy, ExactText) {
  EXPECT_EQ(
      content_security_policy("https://api.example.app/v1/", "https://updates.example.app"),
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
      "connect-src 'self' https://api.example.app https://updates.example.app ipc: http://ipc.localhost; "
      "font-src 'self' data:; frame-src 'none'; frame-ancestors 'none'; base-uri 'self'; form-action 'self'; "
      "object-src "
      "'none'");
}

TEST(ContentSecurityPolicy, ScriptHashesGoIntoScriptSrcInOrder) {
  std::vector<std::string_view> hashes{"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(
      content_security_policy("http://127.0.0.1:8787", "http://127.0.0.1:8787/updates", hashes),
      "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob:; connect-src 'self' http://127.0.0.1:8787 ipc: http://ipc.localhost; "
      "font-src 'self' data:; frame-src 'none'; frame-ancestors 'none'; base-uri 'self'; form-action 'self'; "
      "object-src "
      "'none'");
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
      {"api.quorva.app", ""},
      {"https://", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
}

}  // namespace
