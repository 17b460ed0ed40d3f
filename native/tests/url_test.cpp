/*
 * Runs parse_url over tables of addresses without any network. The first table gives for each
 * input either the serialised address or the text of the UrlError, and the second checks the
 * origin and path taken from the parsed result.
 */
#include "url/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quorva::shell;

// Default ports vanish (443 for https) while 8080 stays, dot segments are resolved, and number
// forms of a host are normalised: 0x7f.1 becomes 127.0.0.1. For the quorva scheme the host keeps
// its case.
TEST(Url, SerialisesByTheUrlStandard) {
  struct Case {
    const char* input;
    const char* href;  // nullptr: the failure below
    const char* error;
  } cases[] = {
      {"HTTPS://EXAMPLE.COM", "https://example.com/", nullptr},
      {"https://Example.com:443/a/./b/../c?q=1 2#f g", "https://example.com/a/c?q=1%202#f%20g", nullptr},
      {"http://example.com:8080", "http://example.com:8080/", nullptr},
      {"  https://example.com/a b\n", "https://example.com/a%20b", nullptr},
      {"https://bücher.de/straße", "https://xn--bcher-kva.de/stra%C3%9Fe", nullptr},
      {"https:\\\\example.com\\x", "https://example.com/x", nullptr},
      {"https://0x7f.1/", "https://127.0.0.1/", nullptr},
      {"https://[0:0::1]:8443/", "https://[::1]:8443/", nullptr},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com", nullptr},
      {"quorva://oauth/return#access_token=a&refresh_token=b",
       "quorva://oauth/return#access_token=a&refresh_token=b", nullptr},
      {"quorva://OAuth/Return?x=1", "quorva://OAuth/Return?x=1", nullptr},
      {"quorva://", "quorva://", nullptr},
      {"example.com", nullptr, "relative URL without a base"},
      {"/just/a/path", nullptr, "relative URL without a base"},
      {"https://", nullptr, "empty host"},
      {"https://exa mple.com/", nullptr, "invalid domain character"},
      {"https://example.com:99999/", nullptr, "invalid port number"},
      {"https://example.com:8o/", nullptr, "invalid port number"},
      {"https://[::g]/", nullptr, "invalid IPv6 address"},
      {"https://256.1.1.1/", nullptr, "invalid IPv4 address"},
      {"quorva://a b/", nullptr, "invalid domain character"},
  };
  for (const auto& c : cases) {
    if (c.href) {
      EXPECT_EQ(parse_url(c.input).href, c.href) << c.input;
    } else {
      try {
        parse_url(c.input);
        // Without this line an address that wrongly parses would pass unnoticed, since no
        // exception means no comparison.
        ADD_FAILURE() << c.input << " parsed";
      } catch (const UrlError& e) {
        EXPECT_STREQ(e.what(), c.error) << c.input;
      }
    }
  }
  EXPECT_EQ(parse_url("HTTPS://x.org").scheme, "https");
  // The origin leaves out user information and a default port. A mailto address has no host, so
  // its origin is empty and its path is all that follows the colon.
  struct Parts {
    const char* input;
    const char* origin;
    const char* path;
  } parts[] = {
      {"https://U:P@X.org:8443/a/../b?q#f", "https://x.org:8443", "/b"},
      {"https://x.org:443", "https://x.org", "/"},
      {"quorva-app://localhost/crashed?x", "quorva-app://localhost", "/crashed"},
      {"mailto:a@b", "", "a@b"},
  };
  for (const auto& c : parts) {
    EXPECT_EQ(parse_url(c.input).origin(), c.origin) << c.input;
    EXPECT_EQ(parse_url(c.input).path, c.path) << c.input;
  }
}
