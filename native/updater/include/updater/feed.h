// The release feed: the endpoint text, the target keys, reading a release manifest.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "updater/http.h"
#include "updater/version.h"

namespace quorva::updater {

class FeedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One release found by a check, kept until an install takes it.
struct FoundUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // already in the result's text form
  std::string download_url;
  std::string signature;  // Base64 of the .minisig file
  Headers headers;        // sent with the download as well
};

// "linux-x86_64-appimage" then "linux-x86_64"; only the second without a package type.
std::vector<std::string> target_keys(const std::string& os, const std::string& arch,
                                     const std::string& package_type);

// Fills "{{target}}", "{{arch}}" and "{{current_version}}" in the endpoint text.
std::string fill_endpoint(std::string endpoint, const std::string& target, const std::string& arch,
                          const std::string& version);

// Nothing when the release is not newer than `current`. Throws FeedError with the texts the
// check reports.
std::optional<FoundUpdate> read_release_manifest(const std::string& body, const SemVer& current,
                                                 const std::vector<std::string>& keys);

}  // namespace quorva::updater
