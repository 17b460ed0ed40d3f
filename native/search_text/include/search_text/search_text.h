// The search form of a text as an SQL function of every connection: the page's
// normalizeSearchText, byte for byte, so the search columns and the page's needle agree.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace quorva::sql {

inline constexpr const char* kSearchTextFunction = "normalize_search_text";

// ASCII capitals and the Russian ones (А to Я and Ё) in lower case, every other byte as it is.
std::string normalize_search_text(std::string_view text);

// Registers normalize_search_text(text) on the connection; false when SQLite refused it.
bool register_search_text(sqlite3* db);

}  // namespace quorva::sql
