// A C++ reading of the page's JSON.stringify(JSON.parse(text)), for the host's restore: the text
// the page would store for a JSON object it reads from a document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorva::sql {

// The text JSON.stringify gives of the JSON value `text` (an object or array) once parsed, or
// nullopt when the page's parser would read it otherwise than as written: a duplicate name, a
// name that is an array index (such names are ordered first), a number out of range.
std::optional<std::string> stringified_json(std::string_view text);

}  // namespace quorva::sql
