// The page's second way to a command, for answers that carry bytes: a fetch() of
// `{origin}/.host?args=<JSON>` with the command's name in the X-Quorva-Command header. A file's
// piece then reaches the page as the response's body, never as Base64 inside a JSON text.
// Only a script sets that header, so a link, an image or a form can name no command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/router.h"

namespace quorva::shell {

inline constexpr const char* kFetchPath = "/.host";
inline constexpr const char* kFetchCommandHeader = "X-Quorva-Command";
// The answer's members other than its bytes, as JSON text.
inline constexpr const char* kFetchAnswerHeader = "X-Quorva-Answer";
// Arguments travel in the address; a piece's are a path and two numbers.
inline constexpr size_t kMaxFetchQueryBytes = size_t{64} << 10;

struct FetchCall {
  std::string command;
  Json args;
};

// The call a request names: its method, the command header (null when absent) and the raw
// query of its address (null when none). Nothing, with `refusal` set, when it is not a call.
std::optional<FetchCall> parse_fetch_call(const char* method, const char* command, const char* query,
                                          std::string& refusal);

struct FetchAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string answer_header;  // empty unless the body is the answer's bytes
};

// A command's answer as the response: an object whose `data` is bytes sends those bytes as the
// body and the rest in kFetchAnswerHeader; another value goes as its JSON text; a failure as its
// text with status 500.
FetchAnswer fetch_answer(bool ok, Json value);

}  // namespace quorva::shell
