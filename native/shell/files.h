// Small file and text helpers every part of the host shares: one way to replace a file whole,
// one Base64 reader.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorva::shell {

// Where replacing a file stopped, with the errno of the failure.
struct ReplaceFailure {
  enum class Step { Create, Mode, Write, Replace } step;
  int error;
};

// Writes `data` to a temporary file beside `target`, flushes it to the disk and renames it into
// place, so a reader never sees half a file and a failure leaves the old one (the temporary file
// is removed). The file gets `mode` when given, else the permissions of the file it replaces,
// else the default for new files. Answers nothing when the file was replaced.
std::optional<ReplaceFailure> replace_file(const std::filesystem::path& target, std::string_view data,
                                           std::optional<mode_t> mode = std::nullopt);

// Standard Base64 with its padding (line breaks and blanks ignored); nothing when the text is
// not Base64.
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view data);

}  // namespace quorva::shell
