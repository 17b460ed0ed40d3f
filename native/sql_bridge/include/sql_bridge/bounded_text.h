// LIKE, GLOB, instr, replace, trim and printf on the page's connections, bounded so that one call cannot run
// past a statement's deadline: SQLite's own compare a pattern or a needle at every place of the
// text (LIKE '%aaa…ab' over a long text of 'a' took minutes in one call), and no deadline is
// looked at inside a call. Each gives SQLite's answer.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quorva::sql {

// The longest LIKE or GLOB pattern the page may use (SQLITE_LIMIT_LIKE_PATTERN_LENGTH): the
// application's are setting keys' prefixes of some 60 bytes.
inline constexpr int kMaxLikePatternBytes = 256;
// The longest text LIKE or GLOB may compare: a pattern is compared at every place of it.
inline constexpr size_t kMaxLikeTextBytes = size_t{1} << 20;
inline constexpr const char* kLikeTextTooLong = "LIKE or GLOB over a text longer than 1 MiB is not allowed";

// printf and format refuse a width or precision past 16 MiB: SQLite's own writes such a
// width a character at a time, a second and more for each call (and counted on to 900 million
// before it failed).
inline constexpr int64_t kMaxPrintfWidth = int64_t{16} << 20;
inline constexpr const char* kPrintfTooWide = "printf width or precision past 16 MiB is not allowed";

// Registers like (2 and 3 arguments), glob, instr, replace, trim, ltrim, rtrim, printf and
// format on `db`; each answers an interrupt once `stopped` holds (the statement passed its
// deadline). printf and format, once checked, are SQLite's own, run on a connection of their
// own in memory. False when SQLite refused one.
bool register_bounded_text(sqlite3* db, const std::atomic<bool>* stopped);

}  // namespace quorva::sql
