// URL checks for the update feed: enough of the URL standard to validate a base or an endpoint
// and to answer the parser's message when it is not one.
#pragma once

#include <stdexcept>
#include <string>

namespace quorva::updater {

class UrlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string text;    // the serialised URL
};

// "scheme://host[:port]" of a parsed URL, empty when it has no host.
std::string origin_of(const ParsedUrl& url);

// Throws UrlError with the parser's message ("relative URL without a base", "empty host", ...).
ParsedUrl parse_url(const std::string& text);

}  // namespace quorva::updater
