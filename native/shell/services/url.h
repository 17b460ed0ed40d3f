// Absolute URL parsing by the URL standard's rules, for the few places the host reads URLs
// (links to open, deep links). Answers the standard serialisation.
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
  std::string href;    // the normalised text
};

// Throws UrlError with the parser's message ("relative URL without a base", "empty host", ...).
Url parse_url(std::string_view input);

}  // namespace quorva::shell
