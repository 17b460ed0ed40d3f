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
// else 0600: the host's files are the user's only. Answers nothing when the file was replaced.
std::optional<ReplaceFailure> replace_file(const std::filesystem::path& target, std::string_view data,
                                           std::optional<mode_t> mode = std::nullopt);
// The same for the entry `name` of the folder open as `dir`; nothing on the way is looked up by
// path again, and a link named `name` is replaced, never followed.
std::optional<ReplaceFailure> replace_file_at(int dir, const std::string& name, std::string_view data,
                                              std::optional<mode_t> mode = std::nullopt);

// A new file ".{name}.tmp-XXXXXX" in the folder `dir`, created exclusively (never through a
// link) with `mode` less the umask. Answers its descriptor and sets `temp_name`, or -1 with errno.
int create_temp_at(int dir, const std::string& name, std::string& temp_name, mode_t mode = 0600);
// Flushes and closes `fd` (the temporary file `temp_name`), renames it over `name` (with
// `no_replace`, only where no `name` is: EEXIST otherwise) and flushes the folder. Answers 0, or
// the errno of the failure with the temporary file removed.
int commit_temp_at(int dir, int fd, const std::string& temp_name, const std::string& name,
                   bool* at_rename = nullptr, bool no_replace = false);
// Writes all of `data`; false with errno on failure.
bool write_all(int fd, std::string_view data);

// Standard Base64 with its padding (line breaks and blanks ignored); nothing when the text is
// not Base64.
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view data);

}  // namespace quorva::shell
