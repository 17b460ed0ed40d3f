// A time as the book document writes it: written by an SQL function of every connection (a
// backup's rows are written by the database, and strftime cost more than the rest of a row), and
// read back by the restore the host writes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorva::sql {

inline constexpr const char* kIsoTimeJsonFunction = "iso_time_json";

// The last millisecond of the four-digit years: 9999-12-31T23:59:59.999Z.
inline constexpr int64_t kLastFourDigitMs = 253'402'300'799'999;

// "YYYY-MM-DDTHH:MM:SS.mmmZ" with its double quotes, as JSON.stringify writes Date's
// toISOString, for milliseconds since the epoch in 0..kLastFourDigitMs; nothing outside them.
std::optional<std::string> iso_time_json(int64_t ms);

// The milliseconds of a time in that form without its quotes (2024-03-15T10:00:00.000Z, a date
// that exists), or nullopt for any other text: what a backup's reader takes from its writers.
std::optional<double> written_iso_time(std::string_view text);

// Registers iso_time_json(ms) on the connection: that text for an integer (or a whole real) in
// range, NULL for anything else; false when SQLite refused it.
bool register_iso_time_json(sqlite3* db);

}  // namespace quorva::sql
