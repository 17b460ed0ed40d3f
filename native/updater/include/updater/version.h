// Semantic versions and the release date text of the update check result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorva::updater {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped

  static std::optional<SemVer> parse(const std::string& text);
};

// Precedence order: build metadata does not count, a pre-release sorts before its release.
int compare(const SemVer& a, const SemVer& b);

// RFC 3339 date and time to "YYYY-MM-DD H:MM:SS.f +HH:MM:SS", keeping the text's own offset;
// nothing when the text is not such a date.
std::optional<std::string> format_release_date(const std::string& rfc3339);

}  // namespace quorva::updater
