// Absolute URL parsing by the URL standard's rules: the host's one URL parser (links to open, deep
// links, the update feed, the policy's origins, the web view's pages). Answers the standard
// serialisation.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorva::shell {

class UrlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Url {
  std::string scheme;  // lower case
  std::string host;    // serialised host, empty when none
  std::string port;    // ":" and the port, empty when none or the scheme's default
  std::string path;    // the normalised path ("/" at least where there is an authority)
  std::string href;    // the normalised text

  // "scheme://host[:port]", empty when the URL has no host.
  std::string origin() const { return host.empty() ? std::string() : scheme + "://" + host + port; }
};

// Throws UrlError with the parser's message ("relative URL without a base", "empty host", ...).
Url parse_url(std::string_view input);

// The origin of `input` ("https://API.example.app/v1" -> "https://api.example.app"), empty when
// it is no absolute URL with a host.
std::string origin_of(std::string_view input);

}  // namespace quorva::shell
